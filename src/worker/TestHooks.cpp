// The test seams the shipped worker library keeps: the host stand-in and the
// whole-run tests load this library as a host does and call them. Hooks that
// only the worker tests need are in its test build (src/testhooks).
#include "google/HttpTransport.h"
#include "google/ServiceGCal.h"
#include "platform/Clock.h"

#include <memory>

namespace {

// The system's time moved by the tests' offset, with waits cut short on request;
// installed while either is in use.
struct TestClock {
    platform::ShiftedClock clock{platform::GetClock()};
    std::unique_ptr<platform::ScopedClock> installed;
    bool shortWaits = false;

    void Update()
    {
        clock.SetShortWaits(shortWaits);
        const bool needed = shortWaits || clock.OffsetMs() != 0;
        if (needed && !installed)
            installed = std::make_unique<platform::ScopedClock>(clock);
        else if (!needed)
            installed.reset();
    }
};

TestClock& GetTestClock()
{
    static TestClock testClock;
    return testClock;
}

}  // namespace

// Back-off waits cut to a millisecond, so that tests of many failing runs need
// not wait out Google's back-off, and a stalled reply given up after two seconds.
extern "C" __attribute__((visibility("default"))) void qmtr_testhook_short_waits(int on)
{
    HttpTransport::SetLowSpeedSecondsForTests(on ? 2 : 0);
    GetTestClock().shortWaits = on != 0;
    GetTestClock().Update();
}

// The library's clock moved forward by so many milliseconds (0: the system's
// time), so that tests let time pass between runs without waiting for it.
extern "C" __attribute__((visibility("default"))) void qmtr_testhook_clock_offset(long long milliseconds)
{
    GetTestClock().clock.SetOffsetMs(milliseconds);
    GetTestClock().Update();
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
