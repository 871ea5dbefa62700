/*
 * Provides the system clock behind a process-wide atomic pointer that tests can swap, plus the
 * out-of-line methods of the test clocks. GetClock reads the pointer. ScopedClock swaps its clock
 * in and puts the previous one back when it ends, so nested scopes must end in reverse order.
 */
#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {

class SystemClock : public Clock {
public:
    int64_t NowUtcTicks() override
    {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        // Whole 100-ns units since 1970, moved onto the 1601 scale by kUnixEpochTicks.
        return kUnixEpochTicks + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    }
    uint64_t TickCountMs() override
    {
        auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }
    void SleepMs(uint32_t milliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

SystemClock g_systemClock;
std::atomic<Clock*> g_clock{&g_systemClock};

}  // namespace

Clock& GetClock() { return *g_clock.load(std::memory_order_acquire); }

ScopedClock::ScopedClock(Clock& clock) : previous_(g_clock.exchange(&clock)) {}
ScopedClock::~ScopedClock() { g_clock.store(previous_); }

void ShiftedClock::SleepMs(uint32_t milliseconds)
{
    base_.SleepMs(shortWaits_ ? std::min<uint32_t>(milliseconds, 1) : milliseconds);
}

void ManualClock::SleepMs(uint32_t milliseconds)
{
    sleeps_.push_back(milliseconds);
    AdvanceMs(milliseconds);
}

void ManualClock::AdvanceMs(int64_t milliseconds)
{
    // One millisecond is 10000 ticks of 100 ns: AdvanceMs(5) adds 50000 to now_ and 5 to the tick
    // count.
    now_ += milliseconds * 10000;
    ticks_ += static_cast<uint64_t>(milliseconds);
}

}  // namespace platform
