#pragma once

// The base of the interface library's own dialogs: right-to-left layout and
// the dialog's icons at initialisation, tool tips from the string table, a
// result flag, a failed run reported to the user, and centring on a monitor.
// A modeless one deletes itself when it ends.

#include "platform/ui/Dialog.h"

#include <QPixmap>

class CDialogSpecial : public platform::ui::Dialog {
    Q_OBJECT
public:
    CDialogSpecial(int templateId, HWND owner, int iconId = 0);
    ~CDialogSpecial() override;

    // Modal run: the dialog's result; a run that fails (-1, or IDABORT) is
    // told to the user with the message of code 0xE.
    int RunModalSpecial();
    // Modeless: shown at once; the dialog deletes itself after it ends.
    bool CreateModelessSpecial();
    // Centres the dialog on the work area of the screen of window (none: the
    // primary), kept inside it.
    void CenterOnMonitor(HWND window);

    int GetTemplateId() const { return templateId_; }
    // 1 after OK, 0 after Cancel.
    int GetResultFlag() const { return resultFlag_; }
    // The special dialog running now, or null.
    static CDialogSpecial* GetRunning();

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnDestroy() override;

private:
    int templateId_;
    int iconId_;
    int resultFlag_ = 0;
    QPixmap largeIcon_;
    QPixmap smallIcon_;
};
