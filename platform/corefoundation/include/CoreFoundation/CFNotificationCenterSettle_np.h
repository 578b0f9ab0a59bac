// Settling the Darwin notify center of one device: asking every process
// that observes notifications "have you handled everything sent to you
// before this question?". The device's tools use it to wait until a burst
// of notifications, and what their handlers posted in turn, has been
// handled everywhere.
//
// Layout under the device root: <root>/run/notify/ (mode 0700) holds one
// Unix datagram socket per observing process, named "<pid>.sock", the
// file naming the registry of who observes which names ("registry", see
// CFNotificationCenterRegistry_np.h), and the short-lived reply sockets of
// settling processes, "settle-<pid>-<n>.reply".
// A datagram is one type byte and its text: 'N' + name is a notification,
// 'P' + "<token> <reply socket name>" a question, 'A' + "<token> <pid> <count>"
// an answer, where count is how many notifications the answerer handled
// since its previous answer.
#pragma once

#include <functional>

namespace cfnotify {

// Asks every live observing process of the device, other than this one,
// and waits for their answers, in rounds, until a round in which nobody had
// handled anything since the round before (so notifications that handlers
// posted in turn are covered too). A process answers only from its main run
// loop, after every datagram that reached it before the question. Processes
// that die meanwhile count as settled. Delayed performs and other timers are
// not waited for. True when settled within `timeoutSeconds`; true at once
// without a device root or when nobody observes. Blocks the caller; never
// runs the caller's run loop.
bool settleAll(double timeoutSeconds);

// Runs on the main run loop right before this process answers a question,
// e.g. to commit the screen so that what the notifications changed is
// visible. Replaces any earlier hook; an empty function removes it.
void setSettleHook(std::function<void()> hook);

} // namespace cfnotify
