#pragma once

// The reminder options block that an item carries and an item type holds as the
// default for its items. Carried for the host; the system does not interpret it.

#include "platform/Text.h"

#include <cstdint>

struct ReminderOptions {
    int16_t word = 0;
    uint8_t byte1 = 0;
    uint8_t byte2 = 30;
    CString text;
    // Each a pair of 16-bit numbers: low 16 bits the first, high 16 bits the second.
    int32_t value1 = 0;
    int32_t value2 = 0;

    // (high << 16) | (low & 0xFFFF) when enabled, else 0.
    static int32_t PackPair(bool enable, int low, int high)
    {
        return enable
                   ? static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFFu))
                   : 0;
    }
};
