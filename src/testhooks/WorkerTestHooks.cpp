// Hooks of the worker library's test build: the host stand-in and the
// whole-run tests load that build as a host loads the library, and call these
// to shorten waits, move the clock, end the process at a chosen point, take the
// computer to another zone mid-run or make the sync state's folder refuse its
// files. The shipped library has none.
#include "google/HttpTransport.h"
#include "google/ServiceBase.h"
#include "google/ServiceGCal.h"
#include "platform/Clock.h"
#include "platform/CompoundFile.h"
#include "sync/StopRequest.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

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

std::atomic<int> g_killAtStageEnd{0};
std::atomic<bool> g_killCounting{false};
std::atomic<int> g_zoneAtStageEnd{0};
std::mutex g_zoneLock;
std::string g_zoneThen;
std::atomic<int> g_stageEnds{0};

void CountStageEnd()
{
    const int end = ++g_stageEnds;
    if (end == g_zoneAtStageEnd.load()) {
        // the laptop lands: the process's zone changes, and nothing more is done about it
        const std::lock_guard<std::mutex> guard(g_zoneLock);
        ::setenv("TZ", g_zoneThen.c_str(), 1);
    }
    if (end == g_killAtStageEnd.load())
        ::raise(SIGKILL);
}

void CountStageEndsWhileAsked()
{
    SetSyncStageEndHook(g_killCounting || g_zoneAtStageEnd > 0 ? &CountStageEnd : nullptr);
}

std::atomic<int> g_killAfterRequests{0};
std::atomic<int> g_replies{0};

void CountReply()
{
    if (++g_replies == g_killAfterRequests.load())
        ::raise(SIGKILL);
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

// The ends of the stages of the runs from now on are counted; at the n-th
// (n > 0) the process ends itself as a kill would, so that tests can end a run
// at each stage in turn. n < 0 stops the counting.
extern "C" __attribute__((visibility("default"))) void qmtr_testhook_kill_at_stage_end(int n)
{
    g_stageEnds = 0;
    g_killAtStageEnd = n;
    g_killCounting = n >= 0;
    CountStageEndsWhileAsked();
}

// At the n-th (n > 0) end of a stage of the runs from now on, counted as above,
// the process's TZ becomes zone (setenv alone), as on a computer taken to
// another zone while a run goes. n <= 0 ends it.
extern "C" __attribute__((visibility("default"))) void qmtr_testhook_zone_at_stage_end(int n, const char* zone)
{
    {
        const std::lock_guard<std::mutex> guard(g_zoneLock);
        g_zoneThen = zone ? zone : "";
    }
    g_stageEnds = 0;
    g_zoneAtStageEnd = n;
    CountStageEndsWhileAsked();
}

// The ends of stages counted since the hook above was set.
extern "C" __attribute__((visibility("default"))) int qmtr_testhook_stage_ends() { return g_stageEnds.load(); }

// The replies to Google requests from now on are counted; as the n-th (n > 0)
// comes in, before the run reads it, the process ends itself as a kill would,
// so that tests can end a run between any two of its requests. n < 0 stops the counting.
extern "C" __attribute__((visibility("default"))) void qmtr_testhook_kill_after_requests(int n)
{
    g_replies = 0;
    g_killAfterRequests = n;
    CServiceBase::SetReplyHookForTests(n >= 0 ? &CountReply : nullptr);
}

// The sync state's new files in folder fail with error (an errno value), as in
// a folder the user may not write (EACCES) or on a full disk (ENOSPC); a null
// or empty folder ends it. Tests run as root, whom no folder's mode stops.
extern "C" __attribute__((visibility("default"))) void qmtr_testhook_folder_fault(const char* folder, int error)
{
    platform::CompoundFile::SetFolderFaultForTests(folder ? folder : "", error);
}
