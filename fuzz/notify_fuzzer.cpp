// Notification datagrams as another process of the device sends them: each
// input is sent to this process's own notify socket and read by the
// center on the main run loop, as any delivery is. A datagram that is
// exactly a notification of an observed name reaches its observer once;
// nothing else does.
#include "FuzzSupport.h"

#include <CoreFoundation/CFHost_np.h>
#include <CoreFoundation/CFNotificationCenter_np.h>
#include <CoreFoundation/CFRunLoop_np.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>

#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const std::string kObserved = "com.example.fuzzinkwispapply";
int deliveries = 0;
int sendFd = -1;
sockaddr_un ownSocket {};

void observed(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef) { ++deliveries; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CFDeviceRootSet_np(fuzz::scratchFolder());
    AutoreleaseScope scope;
    CFNotificationCenterAddObserver(CFNotificationCenterGetDarwinNotifyCenter(), nullptr, &observed,
                                    NSString::stringWithStdString(kObserved), nullptr,
                                    CFNotificationSuspensionBehaviorCoalesce);
    std::string path = fuzz::scratchFolder() + "/run/notify/" + std::to_string(::getpid()) + ".sock";
    if (path.size() >= sizeof ownSocket.sun_path || ::access(path.c_str(), F_OK) != 0) {
        std::fprintf(stderr, "notify_fuzzer: the center bound no socket at %s\n", path.c_str());
        std::abort();
    }
    ownSocket.sun_family = AF_UNIX;
    std::memcpy(ownSocket.sun_path, path.c_str(), path.size() + 1);
    sendFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    int before = deliveries;
    ssize_t sent = ::sendto(sendFd, data, size, 0, reinterpret_cast<const sockaddr*>(&ownSocket), sizeof ownSocket);
    cf::RunLoop::main().drain();
    if (sent < 0)
        return 0;
    std::string datagram(reinterpret_cast<const char*>(data), size);
    bool exact = datagram == "N" + kObserved;
    FUZZ_CHECK(deliveries - before == (exact ? 1 : 0),
               exact ? "a notification of the observed name was not delivered once"
                     : "a datagram that is not the observed name was delivered");
    return 0;
}
