// What the Darwin notify center of one device knows about who observes
// what, for the device's tools and for tests.
//
// Beside the sockets, <root>/run/notify/ holds "registry", which names a
// table in shared memory, attached by every process of the device, of
// (observing pid, hash of a name) pairs. A process records each name it
// observes there once its socket is bound, and a post sends only to the
// processes recorded for its name. The pairs of a process that is gone are
// removed by the first poster that finds its socket dead, and by every
// process that starts observing. A registry file that names no usable
// table, or a table found damaged, is replaced, and every observer records
// its names in the new one; while a table is full, or not yet known to
// hold every observer, a post goes to every process of the device.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace cfnotify {

// The processes, other than this one, recorded as observing `name` on the
// device root in use now (a hash match: a process may be listed for a name
// whose hash it shares), each once. Empty without a root or when nobody
// observes.
std::vector<pid_t> observingProcesses(const std::string& name);

// Datagrams this process's notify socket has read so far, whatever they
// held: a process that observes nothing a post names reads none.
unsigned long datagramsRead();

} // namespace cfnotify
