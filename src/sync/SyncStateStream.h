#pragma once

// A stream of the sync-state file as its reader and writer see it: reads and
// writes that report how many bytes they moved.

#include "platform/WinTypes.h"

#include <cstdint>

class ISyncStateStream {
public:
    virtual ~ISyncStateStream() = default;
    // 0 and the bytes read in done (fewer than size at the end), or a failure code.
    virtual HRESULT Read(void* buffer, uint32_t size, uint32_t& done) = 0;
    // 0 and the bytes written in done, or a failure code.
    virtual HRESULT Write(const void* buffer, uint32_t size, uint32_t& done) = 0;
    // The bytes a reader can still get; counts read from the stream are checked against it.
    virtual uint64_t Remaining() const = 0;
};
