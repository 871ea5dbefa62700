#pragma once

// A dialog of the kit, modal or modeless, in the shape dialog code expects:
// controls by id, OnInitDialog before the first show, OnOK and OnCancel for
// the OK and Cancel buttons (and Escape and the close box), OnCommand for the
// other buttons, EndDialog with a result. A modeless dialog can delete itself
// when it ends. Its handle (HWND) is the widget itself while it lives.

#include "platform/ui/Controls.h"
#include "platform/ui/Kit.h"

#include <QDialog>

class QAbstractButton;
class QBoxLayout;

namespace platform::ui {

// The Help command, as a Help button or F1 sends it.
inline constexpr int ID_HELP = 0xE146;

class Dialog : public QDialog, public ControlMap {
    Q_OBJECT
public:
    explicit Dialog(HWND owner = nullptr, const std::u16string& caption = {});
    ~Dialog() override;

    HWND Handle() { return static_cast<HWND>(static_cast<QWidget*>(this)); }
    // The owner given at construction (a kit window or a foreign handle).
    HWND Owner() const { return owner_; }

    // Runs the dialog modally: the EndDialog result (IDOK, IDCANCEL, ...), or -1
    // when it cannot run (no display, or OnInitDialog refused).
    int RunModal();
    // Shows the dialog and returns at once; false when it cannot be shown.
    bool ShowModeless(bool deleteWhenEnded);
    bool IsModeless() const { return modeless_; }
    void EndDialog(int result);

    // Buttons registered with an id: IDOK and IDCANCEL go to OnOK and OnCancel,
    // any other id to OnCommand.
    QAbstractButton* AddButton(int id, QAbstractButton* button);
    // As if the button with this id were pressed.
    void SendCommand(int id);

    void SetTopmost(bool on);
    std::u16string GetCaption() const;
    void SetCaption(const std::u16string& caption);

signals:
    // After every end of the dialog, with its result.
    void Ended(int result);

protected:
    // Once, before the dialog is first shown; false stops the run.
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK() { EndDialog(1); }
    virtual void OnCancel() { EndDialog(2); }
    virtual void OnCommand(int id) { (void)id; }
    // F1; true when the dialog handled the request for help.
    virtual bool OnHelpInfo() { return false; }
    // When the dialog's window goes (its end, or its deletion).
    virtual void OnDestroy() {}

    // A standard row of buttons at the bottom right of a vertical layout.
    QBoxLayout* MakeButtonRow(std::initializer_list<QAbstractButton*> buttons);

    void reject() override;
    void accept() override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool Initialize();
    void Shown();

    HWND owner_ = nullptr;
    bool initialized_ = false;
    bool modeless_ = false;
    bool deleteWhenEnded_ = false;
    bool destroyed_ = false;
};

}  // namespace platform::ui
