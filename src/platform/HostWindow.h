#pragma once

// The host program's notification window: the host registers a callback with
// the window record it passes to the exports, and posting a message calls it.

#include "qmtr/qmtr.h"

#include <cstdint>

namespace platform {

using HostWindow = QmtrHostWindow*;

// Calls the window's callback; nothing for a null window or a window without one.
void PostHostMessage(HostWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace platform
