#pragma once

// For tests that show windows: a Qt application (offscreen), a script that
// answers every box and dialog, and a picture of each window in the folder
// $QMTR_SCREENSHOTS names (named after the test), with fresh registry hives.
// A test leaves nothing behind for the next one in the same process: what its
// jobs posted to the UI thread is shown (and answered) within the test, and a
// window left open or a thread still running at its end fails it.
// Only test programs that link the dialog kit include it.

#include "common/RegistryFixture.h"
#include "platform/ui/Kit.h"
#include "platform/ui/UiScript.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QThreadPool>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace qmtr::test {

// Threads of this process now.
inline size_t CountProcessThreads()
{
    std::error_code ec;
    size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return count;
}

// Their names, for a failure message.
inline std::string ProcessThreadNames()
{
    std::error_code ec;
    std::string names;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        std::getline(comm, name);
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

// Runs what was posted to the UI thread until a round finds nothing new.
inline void DrainUiThread()
{
    if (!QCoreApplication::instance())
        return;
    QAbstractEventDispatcher* dispatcher = QCoreApplication::instance()->eventDispatcher();
    for (int round = 0; round < 100; ++round) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents))
            break;
    }
}

// Fails the running test for every top-level window still shown, and closes it.
inline void ExpectNoWindowLeft()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        ADD_FAILURE() << "a window is left open: " << window->metaObject()->className() << " \""
                      << window->windowTitle().toStdString() << "\"";
        window->close();
    }
}

// Waits (up to ten seconds) for the process to be back at `threads`; fails the
// running test otherwise.
inline void ExpectThreadsBackTo(size_t threads)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t now = CountProcessThreads();
    while (now > threads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = CountProcessThreads();
    }
    EXPECT_LE(now, threads) << "threads started by the test are still running: " << ProcessThreadNames();
}

class UiFixture : public RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        ASSERT_TRUE(platform::ui::EnsureApplication());
        if (const char* dir = std::getenv("QMTR_SCREENSHOTS"))
            script_.screenshotDir = dir;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        script_.screenshotPrefix = std::string(info->test_suite_name()) + "-" + info->name();
        scope_ = std::make_unique<platform::ui::ScopedUiScript>(script_);
        // Qt's own pool keeps idle threads for half a minute: here they end with their task.
        QThreadPool::globalInstance()->setExpiryTimeout(0);
        threads_ = CountProcessThreads();
    }
    void TearDown() override
    {
        DrainUiThread();
        QThreadPool::globalInstance()->waitForDone();
        ExpectNoWindowLeft();
        ExpectThreadsBackTo(threads_);
        scope_.reset();
        RegistryFixture::TearDown();
    }

    platform::ui::UiScript script_;

private:
    std::unique_ptr<platform::ui::ScopedUiScript> scope_;
    size_t threads_ = 0;
};

}  // namespace qmtr::test
