#pragma once
// The desktop tests run with a tray host on the bus, as most desktops have: this test process
// owns the watcher's well-known name from its start. A test of a desktop without one gives it up.

namespace qevo::e2e {

// Releases the watcher's name for the rest of this test process.
void release_tray_host();

} // namespace qevo::e2e
