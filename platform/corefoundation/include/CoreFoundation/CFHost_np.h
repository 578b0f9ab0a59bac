// Core Foundation's host hooks: what the process that hosts the platform
// (the device's SpringBoard, app and panel hosts, its command line, a test)
// sets before the code it runs starts, and what it calls on its behalf. The
// main run loop, which a host turns (cf::RunLoop::main()), comes with it.
//
// A set of functions, not a table of hooks: each is set or called at its
// own moment (the root and the name before anything else, the settle hook
// once the screen exists, a settle whenever the command line waits), and a
// host uses only the few it needs.
#pragma once

#include <CoreFoundation/CFRunLoop_np.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// The device root (CFDeviceRoot_np.h): the folder that stands for "/" of the
// simulated device. Taken from $INKWISP_DEVICE_ROOT at start; hosts and
// tests may set it (before other threads use it). Trailing slashes are
// dropped; an empty root means no device.
void CFDeviceRootSet_np(const std::string& root);

// The process name in system log lines (CFSystemLog_np.h): an app's
// CFBundleExecutable, "SpringBoard". Defaults to the executable's name.
void CFSystemLogSetProcessName_np(const std::string& name);

// The Darwin notify center of one device (CFNotificationCenter_np.h).
//
// Layout under the device root: <root>/run/notify/ (mode 0700) holds one
// Unix datagram socket per observing process, named "<pid>.sock", the file
// naming the registry of who observes which names ("registry"), and the
// short-lived reply sockets of settling processes, "settle-<pid>-<n>.reply".
// A datagram is one type byte and its text: 'N' + name is a notification,
// 'P' + "<token> <reply socket name>" a question, 'A' + "<token> <pid> <count>"
// an answer, where count is how many notifications the answerer handled
// since its previous answer.
//
// The registry names a table in shared memory, attached by every process
// of the device, of (observing pid, hash of a name) pairs. A process records
// each name it observes there once its socket is bound, and a post sends
// only to the processes recorded for its name. The pairs of a process that
// is gone are removed by the first poster that finds its socket dead, and
// by every process that starts observing. A registry file that names no
// usable table, or a table found damaged, is replaced, and every observer
// records its names in the new one; while a table is full, or not yet known
// to hold every observer, a post goes to every process of the device.
namespace cfnotify {

// Settling: asks every live observing process of the device, other than
// this one, "have you handled everything sent to you before this
// question?" and waits for their answers, in rounds, until a round in which
// nobody had handled anything since the round before (so notifications that
// handlers posted in turn are covered too). A process answers only from its
// main run loop, after every datagram that reached it before the question.
// Processes that die meanwhile count as settled. Delayed performs and other
// timers are not waited for. True when settled within `timeoutSeconds`;
// true at once without a device root or when nobody observes. Blocks the
// caller; never runs the caller's run loop.
bool settleAll(double timeoutSeconds);

// Runs on the main run loop right before this process answers a question,
// e.g. to commit the screen so that what the notifications changed is
// visible. Replaces any earlier hook; an empty function removes it.
void setSettleHook(std::function<void()> hook);

// The processes, other than this one, recorded as observing `name` on the
// device root in use now (a hash match: a process may be listed for a name
// whose hash it shares), each once. Empty without a root or when nobody
// observes.
std::vector<pid_t> observingProcesses(const std::string& name);

// Datagrams this process's notify socket has read so far, whatever they
// held: a process that observes nothing a post names reads none.
unsigned long datagramsRead();

} // namespace cfnotify
