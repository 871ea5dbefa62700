/*
 * Runs one callback on a worker thread made by CThreadBase while the calling thread keeps
 * dispatching messages, so the progress window stays live. RunJob disables the owner when asked,
 * opens the window, starts the thread and hands it to WaitForJob; after the job ends it shows
 * completion briefly, closes the window and enables and focuses the owner again.
 * RunJobWithProgressDlg wraps RunJob so that an allocation failure becomes E_OUTOFMEMORY. Two
 * helpers convert between point sizes and negative character heights.
 */
#include "support/JobRunner.h"

#include "framework/ResultCodes.h"
#include "framework/SupportUtilities.h"
#include "support/SupportLog.h"

#include <algorithm>
#include <new>

namespace {

constexpr DWORD kCompletionPauseMs = 2000;
constexpr DWORD kWakeMask = 0x1CFF;

// Waits on at most one object while messages are dispatched; a null object turns it into a plain
// pause for the whole time-out, as used after completion.
DWORD WaitDispatching(platform::WaitObject* object, DWORD timeoutMs)
{
    platform::WaitObject* objects[] = {object};
    return WaitWithMessages(object ? 1 : 0, object ? objects : nullptr, 0, timeoutMs, kWakeMask);
}

// Waits for the thread's end while messages flow; a cancel from the window
// asks the job to stop and gives it the stop time-out before the log says
// that it is left to finish.
void WaitForJob(CThreadBase& thread, CThreadHandle& handle, IProgressWindow* window)
{
    if (window) {
        platform::WaitObject* objects[] = {&handle.ended, &window->CancelRequested()};
        const DWORD signalled = WaitWithMessages(2, objects, 0, platform::kWaitInfinite, kWakeMask);
        // The result is an index into objects: 0 means the thread ended, 1 means the user asked to
        // cancel; any other result falls through to the wait without limit below.
        if (signalled == 0)
            return;
        if (signalled == 1) {
            if (IsSupportLogOpen())
                SUPPORT_MESSAGE(u"Cancel", LOG_LEVEL_WARNING);
            thread.RequestStop();
            const DWORD timeoutMs = CThreadBase::GetStopTimeout();
            if (WaitDispatching(&handle.ended, timeoutMs) == 0)
                return;
            SUPPORT_ERROR(timeoutMs, u"");
            if (IsSupportLogOpen())
                SUPPORT_MESSAGE(u"The job goes on until it ends", LOG_LEVEL_WARNING);
        }
    }
    // Reached with no window, with an unexpected wait result, or after the stop time-out ran out,
    // so the runner returns only once the job thread has ended.
    WaitDispatching(&handle.ended, platform::kWaitInfinite);
}

HRESULT RunJob(HWND owner, const std::u16string& text, CThreadBase::JobCallback callback, void* context,
               char threadMark, int disableOwner)
{
    std::unique_ptr<IProgressWindow> window = CreateProgressWindow(1, nullptr);
    CThreadBase thread(callback, context, threadMark, 1, 0);
    // Kept in one flag so that the owner is enabled again under exactly the condition that
    // disabled it.
    const bool disabled = disableOwner && owner;
    if (disabled)
        EnableKitWindow(owner, false);
    // A window that fails to open is dropped; the job still runs, and WaitForJob then waits
    // without a cancel path.
    if (!window || !window->Open(owner, text)) {
        SUPPORT_TRACE(0, LOG_LEVEL_ERROR);
        window.reset();
    }
    thread.CreateHandles();
    thread.RunOnce();
    // No handle means no thread was started; the wait is skipped and the result is read at once.
    if (std::shared_ptr<CThreadHandle> handle = thread.GetThreadHandle()) {
        if (IsSupportLogOpen())
            SUPPORT_MESSAGE(u"Thread begin", LOG_LEVEL_INFO);
        WaitForJob(thread, *handle, window.get());
        if (IsSupportLogOpen())
            SUPPORT_MESSAGE(u"Thread end", LOG_LEVEL_INFO);
    }
    const HRESULT result = thread.GetResult();
    // Only S_OK fills the bar and keeps the window, with messages flowing, for two more seconds.
    if (result == S_OK && window) {
        window->SetComplete();
        WaitDispatching(nullptr, kCompletionPauseMs);
    }
    window.reset();
    if (disabled)
        EnableKitWindow(owner, true);
    if (owner)
        FocusKitWindow(owner);
    return result;
}

}  // namespace

HRESULT RunJobWithProgressDlg(HWND owner, const std::u16string& text, CThreadBase::JobCallback callback, void* context,
                              char threadMark, int disableOwner, int)
{
    // Allocation failures from the window, thread or strings become E_OUTOFMEMORY; other
    // exceptions pass on to the caller.
    try {
        return RunJob(owner, text, callback, context, threadMark, disableOwner);
    } catch (const std::bad_alloc&) {
        return SUPPORT_ERROR(E_OUTOFMEMORY, u"");
    }
}

// Uses the larger of the two sizes; a dpi of 0 or less takes the screen's. Example: 10 and 12
// points at 96 dpi give -MulDiv(12, 96, 72) = -16.
int PointSizeToHeight(int dpiY, int pointsA, int pointsB)
{
    const int dpi = dpiY > 0 ? dpiY : platform::ui::GetScreenDpiY();
    return -MulDiv(std::max(pointsA, pointsB), dpi, 72);
}

// The inverse of the above: a height of -16 at 96 dpi gives -MulDiv(-16, 72, 96) = 12 points.
int HeightToPointSize(int dpiY, int height)
{
    const int dpi = dpiY > 0 ? dpiY : platform::ui::GetScreenDpiY();
    return -MulDiv(height, 72, dpi);
}
