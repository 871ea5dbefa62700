#include "platform/ui/Dialog.h"

#include "platform/ui/KitWindows.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/UiScript.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

namespace platform::ui {

Dialog::Dialog(HWND owner, const std::u16string& caption)
    : QDialog(WidgetFromHandle(GetLastActivePopup(owner))), owner_(owner)
{
    // No "?" button in the frame; the system's dialogs have none either.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    if (!caption.empty())
        setWindowTitle(ToQString(caption));
    RegisterWindow(this);
}

Dialog::~Dialog()
{
    if (!destroyed_) {
        destroyed_ = true;
        OnDestroy();
    }
    UnregisterWindow(this);
}

bool Dialog::Initialize()
{
    if (initialized_)
        return true;
    initialized_ = true;
    return OnInitDialog();
}

void Dialog::Shown()
{
    UiScript* script = GetUiScript();
    if (!script)
        return;
    const std::u16string caption = GetCaption();
    script->dialogs.push_back(caption);
    // Let the layout settle before the picture is taken.
    QPointer<Dialog> self(this);
    QTimer::singleShot(0, this, [self, caption] {
        if (!self || !self->isVisible())
            return;
        SaveScreenshot(*self, caption);
        UiScript* current = GetUiScript();
        if (current && current->onDialogShown)
            current->onDialogShown(*self);
        else if (self->isVisible())
            self->EndDialog(IDCANCEL);
    });
}

int Dialog::RunModal()
{
    if (!EnsureApplication())
        return -1;
    modeless_ = false;
    destroyed_ = false;
    if (!Initialize())
        return -1;
    setModal(true);
    Shown();
    return exec();
}

bool Dialog::ShowModeless(bool deleteWhenEnded)
{
    if (!EnsureApplication())
        return false;
    modeless_ = true;
    deleteWhenEnded_ = deleteWhenEnded;
    destroyed_ = false;
    if (!Initialize())
        return false;
    setModal(false);
    show();
    Shown();
    return true;
}

void Dialog::EndDialog(int result)
{
    if (!modeless_) {
        done(result);
    } else {
        hide();
        if (deleteWhenEnded_)
            deleteLater();
    }
    if (!destroyed_) {
        destroyed_ = true;
        OnDestroy();
    }
    emit Ended(result);
}

QAbstractButton* Dialog::AddButton(int id, QAbstractButton* button)
{
    Register(id, button);
    connect(button, &QAbstractButton::clicked, this, [this, id] { SendCommand(id); });
    return button;
}

void Dialog::SendCommand(int id)
{
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
    else
        OnCommand(id);
}

void Dialog::SetTopmost(bool on)
{
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible)
        show();
}

std::u16string Dialog::GetCaption() const { return FromQString(windowTitle()); }

void Dialog::SetCaption(const std::u16string& caption) { setWindowTitle(ToQString(caption)); }

QBoxLayout* Dialog::MakeButtonRow(std::initializer_list<QAbstractButton*> buttons)
{
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    for (QAbstractButton* button : buttons)
        row->addWidget(button);
    return row;
}

void Dialog::reject() { OnCancel(); }

void Dialog::accept() { OnOK(); }

void Dialog::closeEvent(QCloseEvent* event)
{
    // The close box is Cancel; the dialog decides whether it really ends.
    event->ignore();
    OnCancel();
}

void Dialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier && OnHelpInfo())
        return;
    QDialog::keyPressEvent(event);
}

}  // namespace platform::ui

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_Dialog.cpp"
