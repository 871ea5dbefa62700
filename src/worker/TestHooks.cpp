// The test seams the shipped worker library keeps: the host stand-in and the
// whole-run tests load this library as a host does and call them. Hooks that
// only the worker tests need are in its test build (src/testhooks).
#include "google/HttpTransport.h"
#include "google/ServiceGCal.h"
#include "platform/Clock.h"

#include <algorithm>
#include <memory>

namespace {

// The system's time with every wait cut to at most a millisecond, so that tests
// of many failing runs need not wait out Google's back-off.
class ShortWaitClock : public platform::Clock {
public:
    explicit ShortWaitClock(platform::Clock& real) : real_(real) {}
    int64_t NowUtcTicks() override { return real_.NowUtcTicks(); }
    uint64_t TickCountMs() override { return real_.TickCountMs(); }
    void SleepMs(uint32_t milliseconds) override { real_.SleepMs(std::min<uint32_t>(milliseconds, 1)); }

private:
    platform::Clock& real_;
};

}  // namespace

// Back-off waits cut short, and a stalled reply given up after two seconds.
extern "C" __attribute__((visibility("default"))) void qmtr_testhook_short_waits(int on)
{
    HttpTransport::SetLowSpeedSecondsForTests(on ? 2 : 0);
    static ShortWaitClock clock(platform::GetClock());
    static std::unique_ptr<platform::ScopedClock> installed;
    if (on && !installed)
        installed = std::make_unique<platform::ScopedClock>(clock);
    else if (!on)
        installed.reset();
}

// The library's clock moved by so many seconds (a host run at a chosen hour).
extern "C" __attribute__((visibility("default"))) void qmtr_testhook_shift_clock(int64_t seconds)
{
    static std::unique_ptr<platform::ShiftedClock> clock;
    static std::unique_ptr<platform::ScopedClock> installed;
    installed.reset();
    clock.reset();
    if (seconds == 0)
        return;
    clock = std::make_unique<platform::ShiftedClock>(platform::GetClock(), seconds * 10000000);
    installed = std::make_unique<platform::ScopedClock>(*clock);
}

// Google's addresses are read afresh at the next run, as in a new process (each
// whole-run test has a stand-in of its own).
extern "C" __attribute__((visibility("default"))) void qmtr_testhook_reset_endpoints() { ResetGoogleEndpoints(); }
