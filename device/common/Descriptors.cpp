/*
 * Closes descriptors in one close_range call, or one by one where that fails.
 */
#include "Descriptors.h"

#include <climits>

#include <sys/resource.h>
#include <unistd.h>

namespace simdev {

void closeDescriptorsFrom(int first)
{
    if (close_range(static_cast<unsigned>(first), UINT_MAX, 0) == 0)
        return;
    // Kernels without close_range: every descriptor the limit allows.
    rlimit limit {};
    // The loop needs a finite end: the soft limit, at most 1048576, or 65536 when it is unknown or
    // unlimited.
    int last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? static_cast<int>(limit.rlim_cur < 1048576 ? limit.rlim_cur : 1048576)
        : 65536;
    for (int fd = first; fd < last; ++fd)
        close(fd);
}

} // namespace simdev
