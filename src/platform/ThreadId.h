#pragma once

#include <cstdint>

namespace platform {

// The calling thread's system-wide id (GetCurrentThreadId); 32 bits, never 0.
uint32_t GetCurrentThreadId();

}  // namespace platform
