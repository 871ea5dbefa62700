#pragma once

// Single-byte range locks of one open file, in place of LockFileEx/UnlockFile.
// Open-file-description locks belong to the descriptor's open file, so two
// stores on one file in one process exclude each other as two processes do.
// Locks of one store nest: each byte keeps a count and is released with its
// last unlock.

#include "platform/WinTypes.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace platform {

class FileLock {
public:
    enum class Kind { Shared, Exclusive };

    // readOnly: the descriptor cannot take write locks, so exclusive requests
    // become shared ones (a reader still waits for every writer).
    void Bind(int fd, bool readOnly);
    // Forgets every count; the locks themselves go with the descriptor's close.
    void Reset();

    // Waits until granted when wait is set; otherwise ERROR_LOCK_VIOLATION at once.
    HRESULT Lock(uint64_t offset, Kind kind, bool wait = true);
    // Unlocking a byte this store does not hold does nothing.
    void Unlock(uint64_t offset);
    // The same for length bytes from offset, counted byte by byte; the bytes
    // not yet held are taken in one request, so nothing is held while it waits.
    HRESULT LockRange(uint64_t offset, uint64_t length, Kind kind, bool wait = true);
    void UnlockRange(uint64_t offset, uint64_t length);
    int Count(uint64_t offset) const;

private:
    // Counts of the header's bytes, locked around every operation, are kept
    // in place; the others (the entries' bytes) in the map.
    static constexpr uint64_t kDirect = 1024;
    int* Find(uint64_t offset);
    int& At(uint64_t offset);
    void Erase(uint64_t offset);

    mutable std::mutex mutex_;
    std::array<int, kDirect> direct_{};
    std::unordered_map<uint64_t, int> counts_;
    int fd_ = -1;
    bool readOnly_ = false;
};

}  // namespace platform
