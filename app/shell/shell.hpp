// The window application: start-up, the main window with its native menu and web view.
#pragma once

namespace tessork::app {

/// Runs the window application until its last window closes. Returns the process's exit
/// status: 0, or 101 when the application context cannot be built or the application cannot
/// run.
int run();

}  // namespace tessork::app
