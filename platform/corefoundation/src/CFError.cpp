/*
 * Pairs an errno value with the message strerror gives for it.
 */
#include <CoreFoundation/CFError_np.h>

#include <cstring>

CFError_np CFError_np::system(int code) { return { code, std::strerror(code) }; }
