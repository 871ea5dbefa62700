#pragma once

// The run-time library's invalid-parameter handler: each library installs its
// own at its borders; a parameter fault found by the platform layer is
// reported to it, and the process goes on.

namespace platform {

using InvalidParameterHandler = void (*)(const char16_t* expression, const char16_t* function, const char16_t* file,
                                         unsigned line);

// Returns the handler that was installed before; null is allowed.
InvalidParameterHandler SetInvalidParameterHandler(InvalidParameterHandler handler);
void ReportInvalidParameter(const char16_t* expression, const char16_t* function, const char16_t* file, unsigned line);

}  // namespace platform
