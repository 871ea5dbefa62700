#pragma once

// The injectable clock, tick count and sleeper. Everything that asks for "now"
// or waits goes through here, so tests can be exact and fast.

#include <cstdint>
#include <vector>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // UTC now as 100-nanosecond units since 1601-01-01 (the FILETIME scale).
    virtual int64_t NowUtcTicks() = 0;
    // Milliseconds since an arbitrary start, monotonic (GetTickCount64).
    virtual uint64_t TickCountMs() = 0;
    // Blocks the calling thread.
    virtual void SleepMs(uint32_t milliseconds) = 0;
};

// The process-wide clock: the system's unless a test installs its own.
Clock& GetClock();

// Installs a clock for the life of the object (tests); not thread-safe against
// concurrent installs, which no test does.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

// A clock that stands still until told to move; SleepMs advances it and records the wait.
class ManualClock : public Clock {
public:
    explicit ManualClock(int64_t utcTicks = 0) : now_(utcTicks) {}
    int64_t NowUtcTicks() override { return now_; }
    uint64_t TickCountMs() override { return ticks_; }
    void SleepMs(uint32_t milliseconds) override;
    void AdvanceMs(int64_t milliseconds);
    void SetUtcTicks(int64_t utcTicks) { now_ = utcTicks; }
    const auto& Sleeps() const { return sleeps_; }

private:
    int64_t now_;
    uint64_t ticks_ = 0;
    std::vector<uint32_t> sleeps_;
};

// Another clock moved by a fixed offset: a given day and hour on a clock that still runs.
class ShiftedClock : public Clock {
public:
    ShiftedClock(Clock& base, int64_t offsetTicks) : base_(base), offset_(offsetTicks) {}
    int64_t NowUtcTicks() override { return base_.NowUtcTicks() + offset_; }
    uint64_t TickCountMs() override { return base_.TickCountMs(); }
    void SleepMs(uint32_t milliseconds) override { base_.SleepMs(milliseconds); }

private:
    Clock& base_;
    int64_t offset_;
};

// 100-ns units between 1601-01-01 and 1970-01-01.
inline constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

}  // namespace platform
