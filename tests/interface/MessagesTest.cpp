#include "common/UiFixture.h"
#include "framework/FileLocations.h"
#include "framework/ProductConstants.h"
#include "framework/SupportRegistry.h"
#include "interface/App.h"
#include "interface/Messages.h"
#include "interface/VersionGate.h"
#include "platform/Launcher.h"
#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using platform::ui::ShownBox;

class Messages : public qmtr::test::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        app_ = std::make_unique<CApp>();
    }
    void TearDown() override
    {
        app_.reset();
        UiFixture::TearDown();
    }
    // The application log, opened on a fresh file.
    std::string OpenLog()
    {
        const std::string path = (dir_ / "app.log").string();
        EXPECT_EQ(app_->GetLog().Open(platform::ToUtf16(path), 'T', FALSE, 0, 0), 0);
        return path;
    }
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<CApp> app_;
};

TEST_F(Messages, ErrorMessageTexts)
{
    struct Case {
        uint32_t code;
        BOOL fallback;
        const char16_t* text;
        size_t beeps;
    };
    const Case cases[] = {
        {0, TRUE, u"", 0},
        {0x80040503, TRUE, u"", 0},
        {0x80040695, FALSE,
         u"Unable to connect to Google Calendar.\n\nCheck that this computer is connected to the Internet, then "
         u"synchronize again.",
         0},
        {0x80040656, FALSE, u"Error: 0x80040656", 1},
        {0x80040656, TRUE,
         u"An unexpected error has occurred, error code 0x80040656.\nPlease send a copy of this information to "
         u"support@brightfen.example.com",
         1},
        {0x80070005, FALSE, u"Permission denied. ", 0},  // the system's text, on one line
    };
    for (const auto& c : cases) {
        script_.beeps.clear();
        CString text = u"left over";
        GetErrorMessageText(static_cast<HRESULT>(c.code), text, c.fallback);
        EXPECT_EQ(text, c.text) << std::hex << c.code;
        EXPECT_EQ(script_.beeps, std::vector<UINT>(c.beeps, MB_ICONHAND)) << std::hex << c.code;
    }
}

TEST_F(Messages, UnknownOwnCodeIsLogged)
{
    const std::string log = OpenLog();
    CString text;
    GetErrorMessageText(static_cast<HRESULT>(0x80040656u), text, FALSE);
    app_->GetLog().Close();
    EXPECT_NE(ReadFile(log).find("0x80040656"), std::string::npos);
}

TEST_F(Messages, SynchronizationErrorBox)
{
    struct Case {
        uint32_t code;
        BOOL kind;
        const char16_t* text;  // null: no box
    };
    const std::u16string logPath = GetLogFilePath(0);
    const Case cases[] = {
        {0, TRUE, nullptr},
        {1, TRUE, nullptr},
        {0x80040500, TRUE, nullptr},
        {0x80040509, TRUE, nullptr},
        {0x80040695, TRUE,
         u"There is a problem with synchronization.\n\nUnable to connect to Google Calendar.\n\nCheck that this "
         u"computer is connected to the Internet, then synchronize again."},
        {0x80040695, FALSE,
         u"An error occurred while processing your request.\n\nUnable to connect to Google Calendar.\n\nCheck "
         u"that this computer is connected to the Internet, then synchronize again."},
        {0x8004067B, TRUE, u"There is a problem with synchronization.\n\n"},  // empty text, head still shown
    };
    for (const auto& c : cases) {
        script_.boxes.clear();
        ReportSyncError(static_cast<HRESULT>(c.code), nullptr, c.kind, FALSE);
        if (!c.text) {
            EXPECT_TRUE(script_.boxes.empty()) << std::hex << c.code;
            continue;
        }
        ASSERT_EQ(script_.boxes.size(), 1u) << std::hex << c.code;
        EXPECT_EQ(script_.boxes[0].text, c.text);
        EXPECT_EQ(script_.boxes[0].caption, u"Brightfen for Google");
        EXPECT_EQ(script_.boxes[0].style, MB_TOPMOST | MB_ICONEXCLAMATION | MB_OK);
    }
    script_.boxes.clear();
    ReportSyncError(static_cast<HRESULT>(0x80040656u), nullptr, TRUE, FALSE);
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(script_.boxes[0].text,
              u"There is a problem with synchronization.\n\nUnable to open log file:\n\n" + logPath);
}

TEST_F(Messages, QuietReportOnlyWritesTheLog)
{
    const std::string log = OpenLog();
    ReportSyncError(static_cast<HRESULT>(0x80040695u), nullptr, TRUE, TRUE);
    ReportSyncError(static_cast<HRESULT>(0x80040675u), nullptr, TRUE, TRUE);
    app_->GetLog().Close();
    EXPECT_TRUE(script_.boxes.empty());
    // Each report: the message, a line holding a blank, the failure, and what to do.
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(log));
    for (std::string line; std::getline(in, line);) {
        const size_t mark = line.find(" - ");
        if (mark == std::string::npos)
            continue;
        std::string text = line.substr(mark + 3);
        text = text.substr(0, text.find("  [")).substr(0, text.find("[Messages"));
        while (!text.empty() && (text.back() == ' ' || text.back() == '\r'))
            text.pop_back();
        lines.push_back(text);
    }
    // a failure the user mends asks nothing of support
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0], "Unable to connect to Google Calendar.");
    EXPECT_EQ(lines[1], "Check that this computer is connected to the Internet, then synchronize again.");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Synchronization failed [0x80040695]");
    EXPECT_EQ(lines[6], "Synchronization failed [0x80040675]");
    EXPECT_EQ(lines[8], "   -- Unable to work with calendar data file created by another version of Veltrane.");
}

TEST_F(Messages, OfferOfLogFilesStartsTheSupportPackageOnYes)
{
    struct Case {
        bool stop;
        int answer;
        UINT style;
        size_t requests;
    };
    const Case cases[] = {
        {false, IDYES, MB_ICONEXCLAMATION | MB_YESNO, 1},
        {false, IDNO, MB_ICONEXCLAMATION | MB_YESNO, 0},
        {true, IDYES, MB_TOPMOST | MB_ICONSTOP | MB_YESNO, 1},
        {true, IDNO, MB_TOPMOST | MB_ICONSTOP | MB_YESNO, 0},
    };
    for (const auto& c : cases) {
        // one application at a time, as in the product: the old one ends its mail thread first
        app_.reset();
        app_ = std::make_unique<CApp>();
        script_.boxes.clear();
        script_.boxAnswers = {c.answer};
        const int answer =
            c.stop ? ShowStopErrorText(u"It failed.", nullptr, TRUE) : ShowErrorText(u"It failed.", nullptr, TRUE);
        EXPECT_EQ(answer, c.answer);
        ASSERT_GE(script_.boxes.size(), 1u);  // Yes goes on to the support mail, which may show more
        EXPECT_EQ(script_.boxes[0].text, u"It failed.\n\nDo you want to prepare log files?");
        EXPECT_EQ(script_.boxes[0].style, c.style);
        const auto requests = app_->GetSupportRequests();
        ASSERT_EQ(requests.size(), c.requests);
        if (c.requests) {
            EXPECT_EQ(requests[0].kind, 2);
            EXPECT_EQ(requests[0].mode, 1);
            EXPECT_EQ(requests[0].settings, 1);
            EXPECT_EQ(requests[0].dump, 0);
            EXPECT_EQ(requests[0].openFolder, 1);
        }
    }
    // Without the offer there is no question.
    script_.boxes.clear();
    ShowErrorText(u"It failed.", nullptr, FALSE);
    EXPECT_EQ(script_.boxes[0].style, MB_ICONEXCLAMATION);
    EXPECT_EQ(script_.boxes[0].text, u"It failed.");
}

TEST_F(Messages, ErrorCodeBoxesShowOnlyTexts)
{
    EXPECT_EQ(ShowErrorCode(static_cast<HRESULT>(0x80040503u)), 0);
    EXPECT_EQ(ShowStopErrorCode(static_cast<HRESULT>(0x8004067Bu)), 0);
    EXPECT_TRUE(script_.boxes.empty());
    ShowStopErrorCode(static_cast<HRESULT>(0x80040691u));
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(script_.boxes[0].text, u"Google Calendar is temporarily unavailable. Please try back later.");
    EXPECT_EQ(script_.boxes[0].style, MB_TOPMOST | MB_ICONSTOP);
}

TEST_F(Messages, VersionTextLosesOnlyATrailingR)
{
    EXPECT_EQ(GetVersionTextWithoutR(u"6.3.5.1r"), u"6.3.5.1");
    EXPECT_EQ(GetVersionTextWithoutR(u"6.3.5.1"), u"6.3.5.1");
    EXPECT_EQ(GetVersionTextWithoutR(u"r6.3"), u"r6.3");
    EXPECT_EQ(BuildProductPageUrl(u"about"),
              u"https://brightfen.example.com/google-calendar/?src=qmtrabout&version=6.3.5.1r");
}

TEST_F(Messages, IncompatiblePluginOffersTheProductSite)
{
    std::vector<std::vector<std::string>> launched;
    platform::ScopedLaunchHook hook([&](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        return true;
    });
    unsetenv("BROWSER");
    script_.boxAnswers = {IDYES};
    EXPECT_EQ(ShowIncompatiblePluginVersion(nullptr, 0x000C0000), static_cast<HRESULT>(0x800405E3u));
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(script_.boxes[0].text,
              u"Incompatible version of Brightfen for Google.\n\nPlease visit https://brightfen.example.com and "
              u"download\nthe latest version of the program.\n\nDo you want to visit the web site now?");
    EXPECT_EQ(script_.boxes[0].style, 0x40033u);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open",
                                                     "https://brightfen.example.com/t/info_request?"
                                                     "src=rel&product=qmtr&version=6.3.5.1&qmtrver=c0000"}));
}

}  // namespace
