/*
 * Forwards a message to the callback the host registered with its window record.
 */
#include "platform/HostWindow.h"

namespace platform {

void PostHostMessage(HostWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (window && window->post)
        window->post(window, message, wParam, lParam);
}

}  // namespace platform
