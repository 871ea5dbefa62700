/*
 * Lists the application's own visible top-level windows and their titles, reading the widgets only
 * on the UI thread. A call from that thread collects the titles directly. A call from any other
 * thread posts the collection to the UI thread and waits for it, bounded by the timeout given at
 * construction.
 */
#include "interface/ui/WindowTitleSource.h"

#include "platform/ui/Kit.h"
#include "platform/ui/KitWindows.h"

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

std::vector<WindowTitle> CollectTitles()
{
    std::vector<WindowTitle> windows;
    // The active window goes in first; the loop below skips it so it is not listed twice.
    QWidget* active = QApplication::activeWindow();
    if (active && active->isVisible())
        windows.push_back({static_cast<HWND>(active), platform::ui::FromQString(active->windowTitle())});
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != active && widget->isVisible())
            windows.push_back({static_cast<HWND>(widget), platform::ui::FromQString(widget->windowTitle())});
    }
    return windows;
}

}  // namespace

bool CAppWindowTitles::ListWindowTitles(std::vector<WindowTitle>& windows)
{
    // Cleared first so that every false return leaves an empty list.
    windows.clear();
    if (platform::ui::IsUiThread()) {
        windows = CollectTitles();
        return true;
    }
    // Shared with the queued call, which may run after this wait gave up.
    struct Answer {
        std::mutex lock;
        std::condition_variable ready;
        bool done = false;
        std::vector<WindowTitle> windows;
    };
    auto answer = std::make_shared<Answer>();
    const bool posted = platform::ui::PostToUiThread([answer] {
        std::vector<WindowTitle> titles = CollectTitles();
        std::lock_guard guard(answer->lock);
        answer->windows = std::move(titles);
        answer->done = true;
        answer->ready.notify_all();
    });
    if (!posted)
        return false;
    std::unique_lock guard(answer->lock);
    // The predicate ignores spurious wakeups and also accepts an answer that arrived before the
    // wait began.
    if (!answer->ready.wait_for(guard, std::chrono::milliseconds(timeoutMs_), [&answer] { return answer->done; }))
        return false;
    windows = std::move(answer->windows);
    return true;
}
