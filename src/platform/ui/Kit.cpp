#include "platform/ui/Kit.h"

#include "platform/ThreadId.h"
#include "platform/Waits.h"
#include "platform/ui/KitWindows.h"
#include "platform/ui/UiScript.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace platform::ui {

namespace {

// The application the kit made when the host had none. It lives until the
// process ends: deleting it while the process exits would run after some of
// Qt's own globals are gone.
QApplication* g_ownedApplication = nullptr;
int g_argc = 1;
char g_argv0[] = "qmtri";
char* g_argv[] = {g_argv0, nullptr};

// Windows are made and ended on the UI thread; posts from other threads look them up too.
std::recursive_mutex g_windowsLock;
std::set<QWidget*>& Windows()
{
    static std::set<QWidget*> windows;
    return windows;
}

// The event loop of the UI thread as the platform's message pump, so that
// waits of the framework keep the windows alive.
class QtMessagePump : public MessagePump {
public:
    bool DispatchOne(bool& quit) override
    {
        quit = false;
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher)
            return false;
        return dispatcher->processEvents(QEventLoop::AllEvents);
    }
    void WaitForMessages(std::chrono::steady_clock::time_point until) override
    {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher)
            return;
        if (interrupted_.exchange(false))
            return;
        const auto now = std::chrono::steady_clock::now();
        if (until <= now)
            return;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(static_cast<int>(std::min<long long>(ms + 1, 60'000)));
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    }
    void Interrupt() override
    {
        interrupted_ = true;
        if (QAbstractEventDispatcher* dispatcher = uiDispatcher_.load())
            dispatcher->wakeUp();
    }
    void RepostQuit() override {}

    std::atomic<QAbstractEventDispatcher*> uiDispatcher_{nullptr};

private:
    std::atomic<bool> interrupted_{false};
};

QtMessagePump g_pump;

struct ThreadTarget {
    QPointer<QObject> receiver;
    ThreadMessageHandler handler;
};
std::mutex g_threadTargetsLock;
std::map<uint32_t, ThreadTarget>& ThreadTargets()
{
    static std::map<uint32_t, ThreadTarget> targets;
    return targets;
}

QObject* UiReceiver()
{
    static QPointer<QObject> receiver;
    if (!receiver && QCoreApplication::instance()) {
        receiver = new QObject();
        receiver->moveToThread(QCoreApplication::instance()->thread());
        QObject::connect(QCoreApplication::instance(), &QObject::destroyed, receiver, &QObject::deleteLater);
    }
    return receiver;
}

int g_waitCursorDepth = 0;

QtMessageHandler g_previousHandler = nullptr;

// The offscreen platform warns of every window it cannot size by hints; that
// is its nature, not a fault, and would bury real messages.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && text.startsWith(QStringLiteral("This plugin does not support")))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
    else
        qt_message_output(type, context, text);
}

}  // namespace

bool EnsureApplication()
{
    if (!QCoreApplication::instance()) {
        g_ownedApplication = new QApplication(g_argc, g_argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    static bool filtered = false;
    if (!filtered && QGuiApplication::platformName() == QStringLiteral("offscreen")) {
        filtered = true;
        g_previousHandler = qInstallMessageHandler(&FilterMessages);
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    if (IsUiThread() && GetThreadMessagePump() == nullptr) {
        g_pump.uiDispatcher_ = QAbstractEventDispatcher::instance();
        SetThreadMessagePump(&g_pump);
    }
    UiReceiver();
    return true;
}

bool IsUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool PostToUiThread(std::function<void()> call)
{
    if (!QCoreApplication::instance())
        return false;
    QObject* receiver = UiReceiver();
    if (!receiver)
        return false;
    return QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
}

ThreadMessageRegistration::ThreadMessageRegistration(ThreadMessageHandler handler)
    : threadId_(platform::GetCurrentThreadId())
{
    auto* receiver = new QObject();
    std::lock_guard guard(g_threadTargetsLock);
    auto& target = ThreadTargets()[threadId_];
    delete target.receiver.data();
    target.receiver = receiver;
    target.handler = std::move(handler);
}

ThreadMessageRegistration::~ThreadMessageRegistration()
{
    std::lock_guard guard(g_threadTargetsLock);
    auto it = ThreadTargets().find(threadId_);
    if (it == ThreadTargets().end())
        return;
    delete it->second.receiver.data();
    ThreadTargets().erase(it);
}

bool PostThreadMessage(uint32_t threadId, UINT message, uintptr_t wParam, intptr_t lParam)
{
    std::lock_guard guard(g_threadTargetsLock);
    auto it = ThreadTargets().find(threadId);
    if (it == ThreadTargets().end() || !it->second.receiver)
        return false;
    QPointer<QObject> receiver = it->second.receiver;
    // The handler is looked up again on arrival: the registration may be gone by then.
    return QMetaObject::invokeMethod(
        receiver.data(),
        [threadId, message, wParam, lParam] {
            ThreadMessageHandler handler;
            {
                std::lock_guard inner(g_threadTargetsLock);
                auto found = ThreadTargets().find(threadId);
                if (found == ThreadTargets().end())
                    return;
                handler = found->second.handler;
            }
            if (handler)
                handler(message, wParam, lParam);
        },
        Qt::QueuedConnection);
}

void RegisterWindow(QWidget* widget)
{
    std::lock_guard guard(g_windowsLock);
    if (widget)
        Windows().insert(widget);
}

void UnregisterWindow(QWidget* widget)
{
    std::lock_guard guard(g_windowsLock);
    Windows().erase(widget);
}

QWidget* WidgetFromHandle(HWND window)
{
    std::lock_guard guard(g_windowsLock);
    auto* widget = static_cast<QWidget*>(window);
    return window && Windows().count(widget) ? widget : nullptr;
}

bool PostToWindow(HWND window, std::function<void()> call)
{
    // Under the lock the window cannot end before the call is queued; Qt
    // drops queued calls of an object that is deleted later.
    std::lock_guard guard(g_windowsLock);
    auto* widget = static_cast<QWidget*>(window);
    if (!window || !Windows().count(widget))
        return false;
    return QMetaObject::invokeMethod(widget, std::move(call), Qt::QueuedConnection);
}

bool IsKitWindow(HWND window) { return WidgetFromHandle(window) != nullptr; }

HWND GetLastActivePopup(HWND window)
{
    QWidget* widget = WidgetFromHandle(window);
    if (!widget)
        return window;
    // The innermost modal kit window that this window (directly or through others) owns.
    QWidget* popup = widget;
    for (bool found = true; found;) {
        found = false;
        for (QWidget* candidate : Windows()) {
            if (candidate != popup && candidate->isVisible() && candidate->parentWidget() == popup &&
                candidate->isModal()) {
                popup = candidate;
                found = true;
                break;
            }
        }
    }
    return HandleOf(popup);
}

HWND GetMainWindow()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    QWidget* active = QApplication::activeWindow();
    if (!active)
        active = QApplication::activeModalWidget();
    while (active && active->parentWidget())
        active = active->parentWidget()->window();
    return active && Windows().count(active) ? HandleOf(active) : nullptr;
}

void BringToForeground(HWND window)
{
    if (QWidget* widget = WidgetFromHandle(window)) {
        widget->raise();
        widget->activateWindow();
    }
}

void EnableModelessWindows(bool enable)
{
    for (QWidget* widget : Windows()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && !dialog->isModal() && dialog->isVisible())
            dialog->setEnabled(enable);
    }
}

void Beep(UINT type)
{
    if (UiScript* script = GetUiScript())
        script->beeps.push_back(type);
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::beep();
}

void BeginWaitCursor()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    if (g_waitCursorDepth++ == 0)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void EndWaitCursor()
{
    if (g_waitCursorDepth == 0)
        return;
    if (--g_waitCursorDepth == 0 && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::restoreOverrideCursor();
}

std::u16string GetClipboardText()
{
    if (!EnsureApplication())
        return {};
    return FromQString(QGuiApplication::clipboard()->text());
}

bool SetClipboardText(const std::u16string& text)
{
    if (!EnsureApplication())
        return false;
    QGuiApplication::clipboard()->setText(ToQString(text));
    return true;
}

namespace {
QScreen* PrimaryScreen()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
}
}  // namespace

int GetScreenDpiX()
{
    QScreen* screen = PrimaryScreen();
    return screen ? static_cast<int>(screen->logicalDotsPerInchX() + 0.5) : 96;
}

int GetScreenDpiY()
{
    QScreen* screen = PrimaryScreen();
    return screen ? static_cast<int>(screen->logicalDotsPerInchY() + 0.5) : 96;
}

int GetScreenDepth()
{
    QScreen* screen = PrimaryScreen();
    return screen ? screen->depth() : 32;
}

}  // namespace platform::ui
