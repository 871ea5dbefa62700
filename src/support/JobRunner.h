#pragma once

// One job on a worker thread behind a small progress window, while the UI
// thread keeps dispatching its messages; and the two font-size conversions of
// the support module. Qt-free: the window itself lives in support/ui.

#include "platform/Text.h"
#include "platform/Waits.h"
#include "platform/WinTypes.h"
#include "platform/ui/Kit.h"
#include "support/ThreadBase.h"

#include <memory>

// The progress window as the runner drives it.
class IProgressWindow {
public:
    virtual ~IProgressWindow() = default;
    // Shows the window with the text, centred on the owner: 1 shown, 0 failed.
    virtual int Open(HWND owner, const std::u16string& text) = 0;
    // Stops the timer and fills a determinate bar.
    virtual void SetComplete() = 0;
    // Set when the user closes the window (Escape, the close box): a request to cancel the job.
    virtual platform::Event& CancelRequested() = 0;
};

// The progress window of the dialog kit (support/ui).
std::unique_ptr<IProgressWindow> CreateProgressWindow(int indeterminate, HWND parent);
// Enables or disables a kit window; other handles are left alone.
void EnableKitWindow(HWND window, bool enable);
void FocusKitWindow(HWND window);

// Runs callback(context) on a job thread with the progress window showing the
// text and returns the job's result. A successful job leaves the window two
// more seconds. Closing the window asks the job to stop; a job that does not
// end within CThreadBase::GetStopTimeout is left to finish, and the runner
// returns only once it has. Without a window the job still runs.
HRESULT RunJobWithProgressDlg(HWND owner, const std::u16string& text, CThreadBase::JobCallback callback, void* context,
                              char threadMark, int disableOwner, int unused);

// The negative character height of the larger point size at a vertical
// resolution (0: the screen's), and back.
int PointSizeToHeight(int dpiY, int pointsA, int pointsB);
int HeightToPointSize(int dpiY, int height);
