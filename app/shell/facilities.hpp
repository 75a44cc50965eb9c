// The shell facilities behind the allow-list: native dialogs, the desktop's opener, revealing
// a file in the file manager, the window's title and zoom. Main thread only.
#pragma once

#include "shell/bridge.hpp"
#include "shell/shell_facility.hpp"

namespace tessork::app::shell {

/// Carries out one checked facility call and answers it through `responder` (at once, or when
/// the user closes a dialog). Paths picked in the open and save dialogs are recorded.
void call_facility(const FacilityTarget& target, facility::Call call, Responder responder);

}  // namespace tessork::app::shell
