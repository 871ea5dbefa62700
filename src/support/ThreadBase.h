#pragma once

// A worker thread that runs one job away from the UI thread: a callback with
// a context, or an override of DoWork. The job starts one second after
// RunOnce, so that a Stop in that second cancels it before it ran.
//
// Threads stop cooperatively: Stop signals the stop event (a job may look at
// IsStopRequested) and waits; a thread that does not end in time is left to
// finish, never killed. Whoever waits for the thread holds a handle of its
// own (GetThreadHandle), so the thread ending never pulls the handle away from
// under a waiter; the object's destructor waits for its thread to be gone.

#include "platform/Waits.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <memory>
#include <thread>

// The running thread; its ended event is set once the thread no longer
// touches its object.
class CThreadHandle {
public:
    platform::Event ended{true};
    std::thread thread;
};

class CThreadBase {
public:
    using JobCallback = HRESULT (*)(void* context);

    // Used by derived threads: no callback, neither end flag.
    CThreadBase();
    CThreadBase(JobCallback callback, void* context, char threadMark, int signalAtEnd, int deleteAtEnd);
    virtual ~CThreadBase();
    CThreadBase(const CThreadBase&) = delete;
    CThreadBase& operator=(const CThreadBase&) = delete;

    // Creates the stop event and the start timer when missing: 1, or 0 on failure.
    int CreateHandles();
    // Starts the thread when none runs: 1 started, 0 not.
    int Start();
    // A thread that runs its job once, a second from now.
    int RunOnce();
    // Asks the thread to stop and waits up to timeoutMs (kWaitInfinite: no limit).
    void Stop(DWORD timeoutMs);
    // Asks the thread to stop without waiting: a job not yet started never
    // starts, a running one sees IsStopRequested.
    void RequestStop();

    platform::Event* GetStopEvent() { return stopEvent_.get(); }
    // The running thread's handle, shared with the caller; null when none runs.
    std::shared_ptr<CThreadHandle> GetThreadHandle() const { return handle_; }
    bool IsRunning() const { return handle_ && !handle_->ended.IsSet(); }
    // What the last job returned; E_INVALID_STATE until a job ran.
    HRESULT GetResult() const { return result_.load(); }

    // The job: the callback with its context.
    virtual HRESULT DoWork();
    // The thread's wait for the start timer or the stop event.
    virtual void ThreadLoop();

    // On a job thread: whether its Stop was asked for. False on other threads.
    static bool IsStopRequested();

    // How long a stop waits for a running job before the log says that it goes
    // on: 10 seconds (tests shorten it). The destructor then waits on.
    static DWORD GetStopTimeout();
    static void SetStopTimeoutForTest(DWORD timeoutMs);

protected:
    int ArmTimer();
    void SetResult(HRESULT result) { result_.store(result); }

private:
    static void ThreadProc(CThreadBase* self, std::shared_ptr<CThreadHandle> handle);
    // Joins an ended thread and forgets its handle.
    void ReleaseEndedHandle();

    char threadMark_ = 0;
    int signalAtEnd_ = 0;
    int deleteAtEnd_ = 0;
    std::atomic<HRESULT> result_;
    int oneRun_ = 0;
    std::unique_ptr<platform::Event> stopEvent_;
    std::unique_ptr<platform::WaitableTimer> startTimer_;
    std::shared_ptr<CThreadHandle> handle_;
    JobCallback callback_ = nullptr;
    void* context_ = nullptr;
};
