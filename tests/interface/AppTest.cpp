#include "common/UiFixture.h"
#include "interface/App.h"
#include "platform/Launcher.h"
#include "platform/ThreadId.h"
#include "platform/Waits.h"
#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class Application : public qmtr::test::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        unsetenv("BROWSER");
        app_ = std::make_unique<CApp>();
    }
    void TearDown() override
    {
        app_.reset();
        UiFixture::TearDown();
    }
    std::unique_ptr<CApp> app_;
};

TEST_F(Application, OnlineHelpPagesCarryTheModuleVersion)
{
    std::vector<std::vector<std::string>> launched;
    platform::ScopedLaunchHook hook([&](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        return true;
    });
    app_->ShowHelp(-10, 0);
    app_->ShowHelp(-11, 0);
    // Without a help file beside the library the online help stands in.
    app_->ShowHelp(42, 0);
    const std::string base = "https://brightfen.example.com/t/";
    ASSERT_EQ(launched.size(), 3u);
    EXPECT_EQ(launched[0],
              (std::vector<std::string>{"xdg-open", base + "support-wlr?product=qmtr&version=6%2E3%2E5%2E1"}));
    EXPECT_EQ(launched[1],
              (std::vector<std::string>{"xdg-open", base + "support-tsv?product=qmtr&version=6%2E3%2E5%2E1"}));
    EXPECT_EQ(launched[2], launched[0]);
    EXPECT_TRUE(script_.boxes.empty());
}

TEST_F(Application, OnlineHelpWithoutBrowserSaysSo)
{
    platform::ScopedLaunchHook hook([](const std::vector<std::string>&) { return false; });
    app_->ShowHelp(-10, 0);
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(script_.boxes[0].text, u"Unable to open the default browser.");
    EXPECT_EQ(script_.boxes[0].caption, u"Brightfen for Google");
    EXPECT_EQ(script_.boxes[0].style, MB_ICONEXCLAMATION);
}

TEST_F(Application, FinishedMailMessageShowsThePendingText)
{
    ASSERT_TRUE(app_->InitInstance());
    app_->SetPendingMailText(u"The logs were sent.");
    const uint32_t uiThread = platform::GetCurrentThreadId();
    // Posted from another thread, handled on this one while it waits.
    std::thread([&] { EXPECT_TRUE(platform::ui::PostThreadMessage(uiThread, WM_APP, 9, 0)); }).join();
    platform::Event never(true);
    platform::WaitObject* objects[] = {&never};
    for (int i = 0; i < 50 && script_.boxes.empty(); ++i)
        platform::WaitWithPump(objects, 20);
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(script_.boxes[0].text, u"The logs were sent.");
    EXPECT_EQ(script_.boxes[0].style, MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST);
    // Other words only reach the log.
    app_->OnThreadAppMessage(3, 0);
    EXPECT_EQ(script_.boxes.size(), 1u);
    app_->ExitInstance();
}

}  // namespace
