// What a device process inherits: every program of the device is started
// by one of its own (the command starts SpringBoard, SpringBoard starts the
// apps), and each is handed only the descriptors it needs. Anything else
// the starter held, close-on-exec or not, would keep a pipe of whoever ran
// `boot` open until shutdown, or a socket of SpringBoard's alive in an app.
#pragma once

namespace simdev {

// Closes every descriptor from `first` up. Async-signal-safe, for use
// between fork and exec.
void closeDescriptorsFrom(int first);

} // namespace simdev
