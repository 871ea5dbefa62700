/*
 * Implements the progress window over the Qt dialog kit. The constructor builds a framed text and
 * a hidden bar, OnInitDialog picks the bar's mode and starts the half-second timer, Open
 * reparents, shows and centres the window, and SetComplete stops the timer. KitProgressWindow
 * wraps the dialog for jobs and turns its cancel signal into an event they can wait on.
 */
#include "support/ui/ProgressDlg.h"

#include "framework/ResultCodes.h"
#include "platform/ui/KitWindows.h"
#include "support/JobRunner.h"
#include "support/SupportLog.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kTimerIntervalMs = 500;
// The window's size in dialog units.
constexpr int kWidthUnits = 198;
constexpr int kHeightUnits = 33;

}  // namespace

CProgressDlg::CProgressDlg(int indeterminate, HWND parent) : Dialog(parent), indeterminate_(indeterminate)
{
    setObjectName(QStringLiteral("ProgressDlg"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    using namespace platform::ui;
    auto* frame = new QFrame();
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain);
    // The bar stays hidden until OnInitDialog has chosen its mode.
    auto* text = Add(IDC_PROGRESS_TEXT, MakeStatic(u"Static"));
    auto* bar = Add(IDC_PROGRESS_BAR, MakeProgress());
    bar->hide();
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(10, 6, 10, 8);
    inner->setSpacing(6);
    inner->addWidget(text);
    inner->addWidget(bar);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    // Dialog units of the window's font: a quarter of the average width, an eighth of the height.
    const QFontMetrics metrics(font());
    // Example: with an average character width of 7 and a height of 16, the window is 198×7/4 =
    // 346 by 33×16/8 = 66 pixels.
    setFixedSize(kWidthUnits * metrics.averageCharWidth() / 4, kHeightUnits * metrics.height() / 8);
}

CProgressDlg::~CProgressDlg() = default;

bool CProgressDlg::OnInitDialog()
{
    auto* bar = ItemAs<QProgressBar>(IDC_PROGRESS_BAR);
    platform::ui::SetMarquee(bar, indeterminate_ != 0);
    bar->show();
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &CProgressDlg::OnTimer);
    timer_->start(kTimerIntervalMs);
    return true;
}

void CProgressDlg::OnTimer()
{
    auto* bar = ItemAs<QProgressBar>(IDC_PROGRESS_BAR);
    // A marquee bar has a maximum no greater than its minimum.
    if (bar->maximum() <= bar->minimum())
        return;  // a marquee moves by itself
    // A step past the end starts again, as the system's bar does.
    const int next = bar->value() + 1;
    // Example: with a range of 0 to 100 and a value of 100, next is 101, so the bar returns to 0.
    bar->setValue(next > bar->maximum() ? bar->minimum() : next);
}

int CProgressDlg::Open(HWND owner, const std::u16string& text)
{
    // The existing flags are passed with the new parent, so the window stays frameless.
    if (QWidget* parent = platform::ui::WidgetFromHandle(owner))
        setParent(parent, windowFlags());
    SetItemText(IDC_PROGRESS_TEXT, text);
    if (!ShowModeless(false)) {
        SUPPORT_ERROR(E_INVALID_STATE, u"");
        return 0;
    }
    QRect area;
    if (QWidget* parent = platform::ui::WidgetFromHandle(owner))
        area = parent->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // With no owner and no screen, the area stays invalid and the window keeps its position.
    if (area.isValid())
        move(area.center() - rect().center());
    update();
    // Events are handled once, so the window paints even before the caller returns to the event
    // loop.
    QCoreApplication::processEvents();
    return 1;
}

void CProgressDlg::SetComplete()
{
    if (timer_)
        timer_->stop();
    auto* bar = ItemAs<QProgressBar>(IDC_PROGRESS_BAR);
    // A marquee is left as it is; a determinate bar is filled and repainted at once.
    if (!indeterminate_) {
        bar->setValue(bar->maximum());
        bar->repaint();
    }
}

bool CProgressDlg::IsTimerRunning() const { return timer_ && timer_->isActive(); }

// Only the signal is sent; the window does not close.
void CProgressDlg::OnCancel() { emit CancelRequested(); }

void CProgressDlg::OnDestroy()
{
    if (timer_)
        timer_->stop();
}

namespace {

class KitProgressWindow : public IProgressWindow {
public:
    KitProgressWindow(int indeterminate, HWND parent) : dialog_(new CProgressDlg(indeterminate, parent))
    {
        // The dialog's cancel signal sets the event, so a job waiting on CancelRequested sees the
        // user's cancel.
        QObject::connect(dialog_.data(), &CProgressDlg::CancelRequested, dialog_.data(), [this] { cancel_.Set(); });
    }
    // QPointer becomes null once the dialog is destroyed elsewhere, and deleting null does
    // nothing.
    ~KitProgressWindow() override { delete dialog_.data(); }

    int Open(HWND owner, const std::u16string& text) override { return dialog_ ? dialog_->Open(owner, text) : 0; }
    void SetComplete() override
    {
        if (dialog_)
            dialog_->SetComplete();
    }
    platform::Event& CancelRequested() override { return cancel_; }

private:
    QPointer<CProgressDlg> dialog_;
    platform::Event cancel_{true};
};

}  // namespace

std::unique_ptr<IProgressWindow> CreateProgressWindow(int indeterminate, HWND parent)
{
    // Without the application object, no window can be made and the caller gets null.
    if (!platform::ui::EnsureApplication())
        return nullptr;
    return std::make_unique<KitProgressWindow>(indeterminate, parent);
}

void EnableKitWindow(HWND window, bool enable)
{
    if (QWidget* widget = platform::ui::WidgetFromHandle(window))
        widget->setEnabled(enable);
}

void FocusKitWindow(HWND window)
{
    if (QWidget* widget = platform::ui::WidgetFromHandle(window)) {
        widget->activateWindow();
        widget->setFocus();
    }
}

// The meta-object code stays with its class, so that a program links only what it uses.
#include "moc_ProgressDlg.cpp"
