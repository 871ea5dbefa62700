#include "interface/HelperAuth.h"

#include "framework/GlobalThreadMap.h"
#include "framework/LogMan.h"
#include "framework/ResultCodes.h"
#include "platform/Format.h"

namespace {

constexpr uint32_t kPeriodMs = 1000;
constexpr char16_t kSuccessMark[] = u"Success code=";
constexpr char16_t kDeniedMark[] = u"Denied error=";

}  // namespace

CThreadAuth::CThreadAuth(IWindowTitleSource& source) : source_(source) {}

CThreadAuth::~CThreadAuth()
{
    // The thread ends before the objects it waits on go.
    if (timer_)
        timer_->Cancel();
    if (stopEvent_)
        stopEvent_->Set();
    if (thread_.joinable())
        thread_.join();
    holding_ = false;
}

BOOL CThreadAuth::Create()
{
    try {
        if (!stopEvent_)
            stopEvent_ = std::make_unique<platform::Event>(false);
        if (!timer_)
            timer_ = std::make_unique<platform::WaitableTimer>();
    } catch (const std::bad_alloc&) {
        LOG_ERROR(E_OUTOFMEMORY);
        return 0;
    }
    return 1;
}

BOOL CThreadAuth::Start()
{
    if (!stopEvent_ || !timer_) {
        LOG_ERROR(E_INVALID_VALUE);
        return 0;
    }
    if (holding_)
        return 1;
    if (thread_.joinable()) {
        // A thread that was forgotten without the flag is told to end now.
        stopEvent_->Set();
        thread_.join();
    }
    stopEvent_->Reset();
    CLogMan* log = GetThreadLog();
    try {
        status_ = kStatusRunning;
        thread_ = std::thread([this, log] {
            CThreadLogScope scope(CGlobalThreadMap::SetCurrentThreadLog(log));
            Run();
        });
    } catch (const std::system_error&) {
        status_ = kStatusNotStarted;
        LOG_ERROR(E_INVALID_VALUE);
        return 0;
    }
    holding_ = true;
    return 1;
}

bool CThreadAuth::IsRunning() const { return holding_; }

void CThreadAuth::Stop(BOOL stopFlag)
{
    if (!holding_)
        return;
    timer_->Cancel();
    if (stopFlag) {
        stopEvent_->Set();
        status_ = E_BAD_ARGUMENTS;
    }
    holding_ = false;
}

HWND CThreadAuth::GetAnswerWindow() const
{
    std::lock_guard guard(lock_);
    return answerWindow_;
}

BOOL CThreadAuth::GetSuccess() const
{
    std::lock_guard guard(lock_);
    return success_;
}

std::u16string CThreadAuth::GetAnswer() const
{
    std::lock_guard guard(lock_);
    return answer_;
}

bool CThreadAuth::ArmTimer()
{
    if (!timer_)
        return false;
    timer_->SetRelative(kPeriodMs);
    return true;
}

void CThreadAuth::Run()
{
    status_ = kStatusRunning;
    if (!ArmTimer()) {
        LOG_ERROR(kStatusTimerFailed);
        status_ = kStatusTimerFailed;
    }
    platform::WaitObject* objects[] = {timer_.get(), stopEvent_.get()};
    for (;;) {
        const uint32_t wait = platform::WaitForAny(objects, platform::kWaitInfinite);
        if (wait == platform::kWaitObject0) {
            if (FindAnswerWindow()) {
                status_ = S_OK;
                return;
            }
            // The timer fires once a second until the thread ends.
            ArmTimer();
            continue;
        }
        if (wait == platform::kWaitObject0 + 1)
            return;
        if (wait == platform::kWaitFailed) {
            LOG_ERROR(kStatusTimerFailed);
            status_ = kStatusTimerFailed;
        } else {
            LOG_LINE(platform::FormatW(u"%#010x", wait), LOG_LEVEL_ERROR);
            status_ = kStatusOtherWait;
        }
        return;
    }
}

bool CThreadAuth::FindAnswerWindow()
{
    std::vector<WindowTitle> windows;
    if (!source_.ListWindowTitles(windows))
        return false;
    for (const WindowTitle& window : windows) {
        if (CheckWindowTitle(window))
            return true;
    }
    return false;
}

bool CThreadAuth::CheckWindowTitle(const WindowTitle& window)
{
    std::u16string answer;
    BOOL success = 0;
    if (!ParseTitle(window.title.substr(0, kMaxTitle), answer, success))
        return false;
    std::lock_guard guard(lock_);
    answerWindow_ = window.window;
    success_ = success;
    answer_ = std::move(answer);
    return true;
}

bool CThreadAuth::ParseTitle(const std::u16string& title, std::u16string& answer, BOOL& success)
{
    const auto after = [&title](std::u16string_view mark, size_t at) {
        std::u16string rest = title.substr(at + mark.size());
        return rest.substr(0, rest.find(u' '));
    };
    if (const size_t at = title.find(kSuccessMark); at != std::u16string::npos) {
        answer = after(kSuccessMark, at);
        answer = answer.substr(0, answer.find(u'&'));
        success = 1;
        return true;
    }
    if (const size_t at = title.find(kDeniedMark); at != std::u16string::npos) {
        answer = after(kDeniedMark, at);
        success = 0;
        return true;
    }
    return false;
}
