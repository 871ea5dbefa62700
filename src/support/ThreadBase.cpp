#include "support/ThreadBase.h"

#include "framework/GlobalThreadMap.h"
#include "framework/ResultCodes.h"
#include "support/SupportLog.h"

#include <system_error>

namespace {

constexpr uint32_t kStartDelayMs = 1000;
std::atomic<DWORD> g_stopTimeoutMs{10000};

// The thread object whose job runs on this thread.
thread_local CThreadBase* t_current = nullptr;

}  // namespace

CThreadBase::CThreadBase() : result_(E_INVALID_STATE) {}

CThreadBase::CThreadBase(JobCallback callback, void* context, char threadMark, int signalAtEnd, int deleteAtEnd)
    : threadMark_(threadMark),
      signalAtEnd_(signalAtEnd),
      deleteAtEnd_(deleteAtEnd),
      result_(E_INVALID_STATE),
      callback_(callback),
      context_(context)
{}

CThreadBase::~CThreadBase()
{
    // A thread that deletes its own object is past every use of it here.
    if (handle_ && !handle_->thread.joinable())
        return;
    Stop(GetStopTimeout());
    if (IsRunning()) {
        // Its job still uses this object: the object must outlive it.
        SUPPORT_MESSAGE(u"Waiting for the job to finish", LOG_LEVEL_WARNING);
        platform::WaitForOne(handle_->ended, platform::kWaitInfinite);
    }
    ReleaseEndedHandle();
}

DWORD CThreadBase::GetStopTimeout() { return g_stopTimeoutMs.load(); }

void CThreadBase::SetStopTimeoutForTest(DWORD timeoutMs) { g_stopTimeoutMs.store(timeoutMs); }

int CThreadBase::CreateHandles()
{
    if (!stopEvent_)
        stopEvent_ = std::make_unique<platform::Event>(true, false);
    if (!startTimer_)
        startTimer_ = std::make_unique<platform::WaitableTimer>();
    return 1;
}

void CThreadBase::ReleaseEndedHandle()
{
    if (!handle_)
        return;
    if (handle_->thread.joinable())
        handle_->thread.join();
    handle_.reset();
}

int CThreadBase::Start()
{
    if (!stopEvent_ || !startTimer_) {
        SUPPORT_ERROR(ERROR_INVALID_HANDLE, u"");
        return 0;
    }
    // One thread at a time; a stop asked of a running one stays asked.
    if (IsRunning())
        return 0;
    stopEvent_->Reset();
    ReleaseEndedHandle();
    auto handle = std::make_shared<CThreadHandle>();
    try {
        handle->thread = std::thread(&CThreadBase::ThreadProc, this, handle);
    } catch (const std::system_error& e) {
        SUPPORT_MESSAGE(platform::FormatW(u"%d", e.code().value()), LOG_LEVEL_ERROR);
        return 0;
    }
    // Nobody may join a thread that deletes its own object.
    if (deleteAtEnd_)
        handle->thread.detach();
    handle_ = std::move(handle);
    return 1;
}

int CThreadBase::RunOnce()
{
    // a running thread reads the mode: it is set only for the thread to come
    if (IsRunning())
        return 0;
    oneRun_ = 1;
    return Start();
}

int CThreadBase::ArmTimer()
{
    if (!oneRun_)
        return SUPPORT_ERROR(E_NOT_IMPLEMENTED, u"");
    startTimer_->SetRelative(kStartDelayMs);
    return 0;
}

HRESULT CThreadBase::DoWork()
{
    if (!callback_)
        return SUPPORT_ERROR(E_NOT_IMPLEMENTED, u"");
    return callback_(context_);
}

void CThreadBase::ThreadLoop()
{
    if (const int armed = ArmTimer(); armed != 0) {
        SetResult(armed);
        return;
    }
    platform::WaitObject* objects[] = {startTimer_.get(), stopEvent_.get()};
    switch (const uint32_t signalled = platform::WaitForAny(objects, platform::kWaitInfinite)) {
    case 0: {
        const HRESULT result = DoWork();
        SetResult(result);
        if (FAILED(result))
            SUPPORT_ERROR(result, u"");
        return;
    }
    case 1:
        if (IsSupportLogOpen())
            SUPPORT_MESSAGE(u"stopped", LOG_LEVEL_INFO);
        return;
    default:
        SUPPORT_ERROR(signalled, u"");
        SetResult(E_ARCHIVE_ERROR);
        return;
    }
}

void CThreadBase::ThreadProc(CThreadBase* self, std::shared_ptr<CThreadHandle> handle)
{
    {
        // What the job's framework calls log goes to the application log too.
        CThreadLogScope scope = CGlobalThreadMap::SetCurrentThreadLog(GetSupportLog());
        t_current = self;
        self->ThreadLoop();
        t_current = nullptr;
    }
    if (self->signalAtEnd_ && self->stopEvent_)
        self->stopEvent_->Set();
    if (self->deleteAtEnd_) {
        if (IsSupportLogOpen())
            SUPPORT_TRACE(1, LOG_LEVEL_INFO);
        delete self;
    }
    // Last: from here on the object may be gone.
    handle->ended.Set();
}

void CThreadBase::RequestStop()
{
    if (startTimer_)
        startTimer_->Cancel();
    if (stopEvent_)
        stopEvent_->Set();
}

bool CThreadBase::IsStopRequested()
{
    CThreadBase* current = t_current;
    return current && current->stopEvent_ && current->stopEvent_->IsSet();
}

void CThreadBase::Stop(DWORD timeoutMs)
{
    if (!handle_)
        return;
    if (!IsRunning()) {
        ReleaseEndedHandle();
        return;
    }
    RequestStop();
    if (timeoutMs != platform::kWaitInfinite && IsSupportLogOpen())
        SUPPORT_TRACE(timeoutMs, LOG_LEVEL_INFO);
    if (platform::WaitForOne(handle_->ended, timeoutMs) != platform::kWaitObject0) {
        // Killing it could leave the log or a file half written: it is left to finish.
        SUPPORT_ERROR(timeoutMs, u"");
        if (IsSupportLogOpen())
            SUPPORT_MESSAGE(u"The job goes on until it ends", LOG_LEVEL_WARNING);
        return;
    }
    ReleaseEndedHandle();
}
