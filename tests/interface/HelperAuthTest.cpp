// The authorization watcher: titles read once a second on its own thread.

#include "interface/HelperAuth.h"
#include "interface/ui/WindowTitleSource.h"

#include "common/UiFixture.h"
#include "framework/ResultCodes.h"
#include "platform/ui/KitWindows.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Titles a test changes while the watcher reads them.
class ScriptedTitles : public IWindowTitleSource {
public:
    bool ListWindowTitles(std::vector<WindowTitle>& windows) override
    {
        std::lock_guard guard(lock_);
        ++reads_;
        windows = windows_;
        return true;
    }
    void Set(std::vector<WindowTitle> windows)
    {
        std::lock_guard guard(lock_);
        windows_ = std::move(windows);
    }
    int Reads()
    {
        std::lock_guard guard(lock_);
        return reads_;
    }

private:
    std::mutex lock_;
    std::vector<WindowTitle> windows_;
    int reads_ = 0;
};

HWND Window(uintptr_t n) { return reinterpret_cast<HWND>(n); }

// Waits (dispatching the UI thread's events) until the status leaves "running".
bool WaitForAnswer(CThreadAuth& watcher, std::chrono::milliseconds limit = 5s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (watcher.GetStatus() == CThreadAuth::kStatusRunning && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return watcher.GetStatus() != CThreadAuth::kStatusRunning;
}

TEST(AuthorizationTitle, AnswersOfTitles)
{
    struct Case {
        const char16_t* title;
        bool found;
        const char16_t* answer;
        BOOL success;
    };
    const Case cases[] = {
        {u"Success code=4/0AbCd-Ef_9 - Mozilla Firefox", true, u"4/0AbCd-Ef_9", 1},
        {u"Success code=xyz&scope=calendar tasks", true, u"xyz", 1},
        {u"Browser: Success code=abc&state=1 Success code=other", true, u"abc", 1},
        {u"Denied error=access_denied - Chromium", true, u"access_denied", 0},
        {u"Denied error=access_denied&x=1", true, u"access_denied&x=1", 0},
        {u"Success code=", true, u"", 1},
        {u"Authorization Required", false, u"", 0},
        {u"success code=lower case", false, u"", 0},
    };
    for (const Case& c : cases) {
        std::u16string answer;
        BOOL success = 0;
        EXPECT_EQ(CThreadAuth::ParseTitle(c.title, answer, success), c.found) << platform::ToUtf8(c.title);
        if (c.found) {
            EXPECT_EQ(answer, c.answer) << platform::ToUtf8(c.title);
            EXPECT_EQ(success, c.success) << platform::ToUtf8(c.title);
        }
    }
}

TEST(AuthorizationWatcher, FindsTheFirstAnswerOfTheFrontmostWindow)
{
    ScriptedTitles titles;
    titles.Set({{Window(1), u"Calendar"}});
    CThreadAuth watcher(titles);
    EXPECT_EQ(watcher.GetStatus(), CThreadAuth::kStatusNotStarted);
    ASSERT_EQ(watcher.Create(), 1);
    ASSERT_EQ(watcher.Start(), 1);
    EXPECT_TRUE(watcher.IsRunning());
    // Nothing yet after the first look; then two answers appear.
    while (titles.Reads() == 0)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(watcher.GetStatus(), CThreadAuth::kStatusRunning);
    titles.Set({{Window(1), u"Calendar"},
                {Window(2), u"Denied error=access_denied - Browser"},
                {Window(3), u"Success code=later - Browser"}});
    ASSERT_TRUE(WaitForAnswer(watcher));
    EXPECT_EQ(watcher.GetStatus(), S_OK);
    EXPECT_EQ(watcher.GetAnswerWindow(), Window(2));
    EXPECT_EQ(watcher.GetSuccess(), 0);
    EXPECT_EQ(watcher.GetAnswer(), u"access_denied");
    // The handle is kept until Stop, although the thread has ended.
    EXPECT_TRUE(watcher.IsRunning());
    EXPECT_EQ(watcher.Start(), 1);
    watcher.Stop(FALSE);
    EXPECT_FALSE(watcher.IsRunning());
    EXPECT_EQ(watcher.GetStatus(), S_OK);
}

TEST(AuthorizationWatcher, StopWithTheFlagEndsTheThread)
{
    ScriptedTitles titles;
    CThreadAuth watcher(titles);
    ASSERT_EQ(watcher.Create(), 1);
    ASSERT_EQ(watcher.Start(), 1);
    watcher.Stop(TRUE);
    EXPECT_EQ(watcher.GetStatus(), E_BAD_ARGUMENTS);
    EXPECT_FALSE(watcher.IsRunning());
    // It can start again, and its destructor ends a thread that still runs.
    ASSERT_EQ(watcher.Start(), 1);
    EXPECT_EQ(watcher.GetStatus(), CThreadAuth::kStatusRunning);
}

TEST(AuthorizationWatcher, StartWithoutCreateFails)
{
    ScriptedTitles titles;
    CThreadAuth watcher(titles);
    EXPECT_EQ(watcher.Start(), 0);
    EXPECT_FALSE(watcher.IsRunning());
    watcher.Stop(TRUE);
    EXPECT_EQ(watcher.GetStatus(), CThreadAuth::kStatusNotStarted);
}

class AppWindowTitles : public qmtr::test::UiFixture {};

TEST_F(AppWindowTitles, TheWatcherReadsTheApplicationsOwnWindows)
{
    QWidget other;
    other.setWindowTitle(QStringLiteral("Calendar"));
    other.show();
    QWidget page;
    page.setWindowTitle(QStringLiteral("Success code=4/0Aqt&scope=x - Browser"));
    page.show();
    CAppWindowTitles source;
    std::vector<WindowTitle> windows;
    ASSERT_TRUE(source.ListWindowTitles(windows));
    EXPECT_GE(windows.size(), 2u);

    CThreadAuth watcher(source);
    ASSERT_EQ(watcher.Create(), 1);
    ASSERT_EQ(watcher.Start(), 1);
    ASSERT_TRUE(WaitForAnswer(watcher));
    EXPECT_EQ(watcher.GetStatus(), S_OK);
    EXPECT_EQ(watcher.GetAnswerWindow(), static_cast<HWND>(&page));
    EXPECT_EQ(watcher.GetAnswer(), u"4/0Aqt");
    EXPECT_EQ(watcher.GetSuccess(), 1);
    watcher.Stop(TRUE);
}

TEST_F(AppWindowTitles, AUiThreadThatDoesNotAnswerIsNoAnswer)
{
    CAppWindowTitles source(50);
    std::vector<WindowTitle> windows{{nullptr, u"x"}};
    bool listed = true;
    // The UI thread (this one) is busy joining, so the call times out.
    std::thread reader([&] { listed = source.ListWindowTitles(windows); });
    reader.join();
    EXPECT_FALSE(listed);
    EXPECT_TRUE(windows.empty());
    QCoreApplication::processEvents();  // the late call runs harmlessly
}

}  // namespace
