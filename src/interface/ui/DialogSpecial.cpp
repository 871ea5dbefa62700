#include "interface/ui/DialogSpecial.h"

#include "interface/DialogHelpers.h"
#include "interface/Messages.h"
#include "interface/ui/DialogHelpersUi.h"
#include "platform/ui/KitWindows.h"
#include "platform/ui/MessageBox.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
CDialogSpecial* g_running = nullptr;
constexpr HRESULT kRunFailed = 0xE;
}  // namespace

CDialogSpecial::CDialogSpecial(int templateId, HWND owner, int iconId)
    : Dialog(owner), templateId_(templateId), iconId_(iconId)
{}

CDialogSpecial::~CDialogSpecial()
{
    if (g_running == this)
        g_running = nullptr;
}

CDialogSpecial* CDialogSpecial::GetRunning() { return g_running; }

int CDialogSpecial::RunModalSpecial()
{
    g_running = this;
    const int result = RunModal();
    if (result == -1 || result == IDABORT)
        ShowStopErrorCode(kRunFailed, Owner());
    return result;
}

bool CDialogSpecial::CreateModelessSpecial() { return ShowModeless(true); }

bool CDialogSpecial::OnInitDialog()
{
    ApplyRtlLayout(this);
    if (iconId_) {
        LoadDialogIcons(iconId_, largeIcon_, smallIcon_);
        SetDialogIcons(this, largeIcon_, smallIcon_);
    }
    for (int id : GetControlIds()) {
        const std::u16string tip = GetControlToolTipText(static_cast<unsigned>(id));
        if (!tip.empty())
            SetToolTip(id, tip);
    }
    return true;
}

void CDialogSpecial::OnOK()
{
    resultFlag_ = 1;
    EndDialog(IDOK);
}

void CDialogSpecial::OnCancel()
{
    resultFlag_ = 0;
    EndDialog(IDCANCEL);
}

void CDialogSpecial::OnDestroy()
{
    if (g_running == this)
        g_running = nullptr;
}

void CDialogSpecial::CenterOnMonitor(HWND window)
{
    QWidget* other = platform::ui::WidgetFromHandle(window);
    QScreen* screen = other ? other->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame = frameGeometry();
    frame.moveCenter(area.center());
    if (frame.right() > area.right())
        frame.moveRight(area.right());
    if (frame.bottom() > area.bottom())
        frame.moveBottom(area.bottom());
    if (frame.left() < area.left())
        frame.moveLeft(area.left());
    if (frame.top() < area.top())
        frame.moveTop(area.top());
    move(frame.topLeft());
}

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_DialogSpecial.cpp"
