// A process of the test device. It reports through stdout, one line each:
//
//   cfnotify_helper observe NAME...     "ready", then "got NAME" per delivery
//                                       and "hook" before each settle answer
//   cfnotify_helper tally NAME...       "ready", then "got NAME after N
//                                       datagrams" per delivery: how many
//                                       datagrams its socket has read in all
//   cfnotify_helper relay IN OUT        "ready", then on each IN posts OUT
//                                       and reports "relayed"
//   cfnotify_helper count NAME          "ready", then per delivery "alive N":
//                                       how many objects earlier deliveries
//                                       autoreleased are still alive
//   cfnotify_helper post NAME [COUNT]   posts NAME once (or COUNT times) and
//                                       exits
//   cfnotify_helper many PREFIX N       waits for a byte on stdin, then
//                                       observes PREFIX.0 to PREFIX.N-1 and
//                                       reports "ready" and "got NAME"
//
// A handler for a name that starts with "slow." takes 200 ms before it
// reports, as a busy process would.
//
// The device root comes from INKWISP_DEVICE_ROOT. An observing helper runs
// its main run loop until killed, and ends itself after a minute in case
// the test that started it is gone.
#include <CoreFoundation/CFHost_np.h>
#include <CoreFoundation/CFNotificationCenter.h>
#include <CoreFoundation/CFRunLoop_np.h>

#include "CFTestText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

std::string relayOut;

void report(const std::string& line)
{
    std::string text = line + "\n";
    ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    (void)written;
}

void onNotification(CFNotificationCenterRef, void*, CFStringRef name, const void*, CFDictionaryRef)
{
    if (name->str().starts_with("slow."))
        ::usleep(200 * 1000);
    report("got " + name->str());
}

void onTally(CFNotificationCenterRef, void*, CFStringRef name, const void*, CFDictionaryRef)
{
    report("got " + name->str() + " after " + std::to_string(cfnotify::datagramsRead()) + " datagrams");
}

Class temporaryClass = nullptr;

// Reports how many of the objects earlier deliveries autoreleased are still
// alive, then autoreleases one more, as a handler's temporaries would be.
void onCount(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef)
{
    report("alive " + std::to_string(objc_liveInstanceCount(temporaryClass)));
    objc_autorelease(class_createInstance(temporaryClass, 0));
}

void onRelay(CFNotificationCenterRef center, void*, CFStringRef, const void*, CFDictionaryRef)
{
    CFNotificationCenterPostNotification(center, autoreleasedText(relayOut), nullptr, nullptr, false);
    report("relayed");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    ::alarm(60);
    AutoreleaseScope scope;
    CFNotificationCenterRef center = CFNotificationCenterGetDarwinNotifyCenter();
    std::string mode = argv[1];
    if (mode == "post") {
        int count = argc > 3 ? std::atoi(argv[3]) : 1;
        for (int i = 0; i < count; ++i)
            CFNotificationCenterPostNotification(center, autoreleasedText(argv[2]), nullptr, nullptr, false);
        return 0;
    }
    if (mode == "observe" || mode == "tally") {
        for (int i = 2; i < argc; ++i)
            CFNotificationCenterAddObserver(center, nullptr, mode == "tally" ? &onTally : &onNotification,
                                            autoreleasedText(argv[i]), nullptr,
                                            CFNotificationSuspensionBehaviorCoalesce);
    } else if (mode == "many" && argc == 4) {
        char go = 0;
        if (::read(STDIN_FILENO, &go, 1) != 1)
            return 2;
        for (int i = 0, n = std::atoi(argv[3]); i < n; ++i)
            CFNotificationCenterAddObserver(center, nullptr, &onNotification,
                                            autoreleasedText(std::string(argv[2]) + "." + std::to_string(i)), nullptr,
                                            CFNotificationSuspensionBehaviorCoalesce);
    } else if (mode == "count") {
        temporaryClass = objc_allocateClassPair(NSObject::class_(), "HandlerTemporary", 0);
        objc_registerClassPair(temporaryClass);
        CFNotificationCenterAddObserver(center, nullptr, &onCount, autoreleasedText(argv[2]), nullptr,
                                        CFNotificationSuspensionBehaviorCoalesce);
    } else if (mode == "relay" && argc == 4) {
        relayOut = argv[3];
        CFNotificationCenterAddObserver(center, nullptr, &onRelay, autoreleasedText(argv[2]), nullptr,
                                        CFNotificationSuspensionBehaviorCoalesce);
    } else {
        return 2;
    }
    cfnotify::setSettleHook([] { report("hook"); });
    report("ready");
    cf::RunLoop::main().run();
    return 0;
}
