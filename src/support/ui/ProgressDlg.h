#pragma once

// The small modeless window of a running job: a text and a progress bar that
// moves every half second (a marquee when the job's length is unknown), in a
// thin border without a caption.

#include "platform/ui/Dialog.h"

class QTimer;

inline constexpr int IDD_PROGRESS = 394;
inline constexpr int IDC_PROGRESS_BAR = 1538;
inline constexpr int IDC_PROGRESS_TEXT = 1036;

class CProgressDlg : public platform::ui::Dialog {
    Q_OBJECT
public:
    CProgressDlg(int indeterminate, HWND parent);
    ~CProgressDlg() override;

    // Creates and shows the window with the text, centred on the owner: 1, or 0 when it cannot be shown.
    int Open(HWND owner, const std::u16string& text);
    void SetComplete();
    bool IsTimerRunning() const;

signals:
    // The user closed the window (Escape, the close box).
    void CancelRequested();

protected:
    bool OnInitDialog() override;
    // The user closing the window asks the job to stop; the window stays until it has.
    void OnCancel() override;
    void OnDestroy() override;

private:
    void OnTimer();

    int indeterminate_;
    QTimer* timer_ = nullptr;
};
