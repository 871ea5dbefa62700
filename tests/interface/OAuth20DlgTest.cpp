// The authorization dialog against the Google stand-in, with the browser
// stand-in playing the user's browser.

#include "interface/ui/OAuth20Dlg.h"

#include "common/LogCapture.h"
#include "common/Network.h"
#include "common/UiFixture.h"
#include "framework/SettingsKeys.h"
#include "google/GoogleAccountStorage.h"
#include "google/ServiceGCal.h"
#include "platform/Launcher.h"
#include "platform/ui/MessageBox.h"

#include <GoogleStandin.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using qmtr::test::CapturedLog;
using qmtr::test::UiFixture;
using standin::GoogleStandin;

// Builds the path of the qmtr-browser program under QMTR_BINARY_DIR, or under the current
// directory when that variable is unset; with QMTR_BINARY_DIR=/b the result is
// /b/standins/browser/qmtr-browser.
std::string BrowserProgram()
{
    const char* binary = std::getenv("QMTR_BINARY_DIR");
    return std::string(binary ? binary : ".") + "/standins/browser/qmtr-browser";
}

// Dialog texts are UTF-16 while URLs and the browser log are std::string, so comparisons go
// through this lenient conversion.
std::string Utf8(const std::u16string& text) { return platform::ToUtf8Lenient(text); }

// Replaces each %XY with the byte of hex XY and copies every other character as it is, including
// '+'; for example "4%2F0A" becomes "4/0A".
std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two characters after it to be decoded; a trailing "%4" is copied literally.
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The query value of name in url, decoded; "" when absent.
std::string QueryValue(const std::string& url, const std::string& name)
{
    // Only the text after the first '?' is searched; a URL without one yields "".
    const size_t query = url.find('?');
    if (query == std::string::npos)
        return {};
    std::istringstream parts(url.substr(query + 1));
    std::string part;
    // Parameters are split on '&' and the first one starting with "name=" wins; the '=' in the
    // prefix keeps "code" from matching a "codex=" parameter.
    while (std::getline(parts, part, '&')) {
        if (part.compare(0, name.size() + 1, name + "=") == 0)
            return PercentDecode(part.substr(name.size() + 1));
    }
    return {};
}

// What the browser stand-in saw: its hops ("<status> <url>") and the last page.
struct BrowserLog {
    // Each pair is a status and the URL the browser got it for, in visiting order.
    std::vector<std::pair<int, std::string>> hops;
    // Holds only the single line that follows the "--" separator.
    std::string body;
};

// Parses lines of "<status> <url>" up to the first "--", then one body line; a missing file leaves
// both members empty because the first getline fails.
BrowserLog ReadBrowserLog(const std::filesystem::path& file)
{
    BrowserLog log;
    std::ifstream in(file);
    std::string line;
    // Reading stops at the first "--", so a file appended to by several runs yields only the first
    // run's hops.
    while (std::getline(in, line) && line != "--") {
        const size_t blank = line.find(' ');
        log.hops.emplace_back(std::stoi(line.substr(0, blank)), line.substr(blank + 1));
    }
    std::getline(in, log.body);
    return log;
}

using qmtr::test::TakenPort;

// Each test gets standin_ as its Google endpoints and a BROWSER command that runs qmtr-browser
// with its log written to browserLog_ in the fixture's directory.
class OAuthDialog : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        ASSERT_TRUE(standin_.Start());
        GoogleEndpoints endpoints;
        endpoints.accountsUrl = standin_.BaseUrl();
        endpoints.apiHost = standin_.HostPort();
        endpoints.clientId = GoogleStandin::kDefaultClientId;
        endpoints.clientSecret = GoogleStandin::kDefaultClientSecret;
        // The endpoints are process-wide; TearDown puts the defaults back with
        // ResetGoogleEndpoints.
        SetGoogleEndpoints(endpoints);
        service_.SetHttps(0);
        browserLog_ = dir_.Path() / "browser.log";
        // The %s in the command takes the link; the final 1 overwrites any BROWSER already set.
        setenv("BROWSER", (BrowserProgram() + " --log " + browserLog_.string() + " %s").c_str(), 1);
    }
    void TearDown() override
    {
        // BROWSER is removed first so that later tests do not launch qmtr-browser with this test's
        // log path.
        unsetenv("BROWSER");
        standin_.Stop();
        ResetGoogleEndpoints();
        UiFixture::TearDown();
    }

    // Runs the dialog on ports beside a taken one; steps run once it is shown
    // (after the link was opened); a dialog still open after a minute is cancelled.
    int Run(COAuth20Dlg& dialog, std::function<void(COAuth20Dlg&)> steps = {})
    {
        // The range starts at a port that is held open, so the dialog's server must move on to a
        // later port within the next 100.
        dialog.SetPortRange(taken_.Port(), static_cast<uint16_t>(taken_.Port() + 100));
        // The steps are queued with a zero-delay timer so they run from the event loop after the
        // show handling has returned; the dialog is captured by reference and outlives DoModal.
        script_.onDialogShown = [&dialog, steps](QWidget&) {
            QTimer::singleShot(0, &dialog, [&dialog, steps] {
                if (steps)
                    steps(dialog);
            });
        };
        // The timer is parented to the dialog, so it goes away with it and cannot press Cancel on
        // a later dialog.
        QTimer::singleShot(60000, &dialog, [&dialog] { Press(dialog, IDCANCEL); });
        // DoModal runs the event loop until the dialog ends and returns IDOK or IDCANCEL.
        return dialog.DoModal();
    }
    void Picture(COAuth20Dlg& dialog, const char16_t* state)
    {
        platform::ui::SaveScreenshot(dialog, std::u16string(kOAuthCaption) + u" - " + state);
    }
    // The user types (or pastes) text into the code edit.
    static void TypeCode(COAuth20Dlg& dialog, const std::string& code)
    {
        // QLineEdit::setText does not emit textEdited, so the signal is emitted by hand to make
        // the dialog react as it would to typing.
        auto* edit = dialog.ItemAs<QLineEdit>(IDC_OAUTH_CODE);
        edit->setText(QString::fromStdString(code));
        emit edit->textEdited(edit->text());
    }
    // click() emits clicked just as a real press does.
    static void Press(COAuth20Dlg& dialog, int id) { dialog.ItemAs<QPushButton>(id)->click(); }
    // The user opens the link in a browser of their own.
    BrowserLog Browse(const std::u16string& link)
    {
        std::string output;
        // The program is run directly, bypassing BROWSER and any launch hook, and it logs to the
        // same file that is then read back.
        EXPECT_TRUE(platform::RunAndCapture({BrowserProgram(), "--log", browserLog_.string(), Utf8(link)}, output));
        return ReadBrowserLog(browserLog_);
    }
    std::vector<std::u16string> BoxTexts() const
    {
        std::vector<std::u16string> texts;
        // script_.boxes holds the message boxes in the order they were shown.
        for (const auto& box : script_.boxes)
            texts.push_back(box.text);
        return texts;
    }
    int TokenRequests() const
    {
        int count = 0;
        // Each request to the token path is one code exchange; the comparison adds 0 or 1.
        for (const auto& request : standin_.Requests())
            count += request.path == CServiceGCal::kTokenPath;
        return count;
    }

    CapturedLog log_;
    TakenPort taken_;
    GoogleStandin standin_;
    CServiceGCal service_;
    std::filesystem::path browserLog_;
};

TEST_F(OAuthDialog, FullGrantThroughTheBrowserEndsWithBothTokensStored)
{
    // No launch hook is installed, so the dialog itself runs the BROWSER command and qmtr-browser
    // follows the whole redirect chain.
    COAuth20Dlg dialog(&service_, nullptr);
    // Without steps, nothing presses OK; an IDOK result means the dialog closed itself after the
    // code arrived.
    ASSERT_EQ(Run(dialog), IDOK);

    const BrowserLog browser = ReadBrowserLog(browserLog_);
    const std::string redirectUri = dialog.GetRedirectUri();
    // The three hops are the authorization link, the redirect server's answer to the code, and the
    // /success page.
    ASSERT_EQ(browser.hops.size(), 3u);
    EXPECT_EQ(browser.hops[0].first, 302);  // Google's authorization page
    EXPECT_EQ(browser.hops[0].second, Utf8(dialog.GetAuthLink()));
    const std::string ending = "&redirect_uri=" + redirectUri;
    // redirect_uri is expected as the last parameter of the link, unencoded.
    EXPECT_EQ(browser.hops[0].second.substr(browser.hops[0].second.size() - ending.size()), ending);
    EXPECT_EQ(browser.hops[1].first, 302);  // the redirect with the code, sent on to /success
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(browser.hops[1].second.rfind(redirectUri + "/?code=", 0), 0u) << browser.hops[1].second;
    EXPECT_EQ(browser.hops[2], std::make_pair(200, redirectUri + "/success"));
    EXPECT_EQ(browser.body, COAuthRedirectServer::kClosingPage);
    EXPECT_TRUE(script_.boxes.empty());
    // The code the redirect server received is shown in the edit.
    EXPECT_EQ(Utf8(dialog.GetItemText(IDC_OAUTH_CODE)), QueryValue(browser.hops[1].second, "code"));

    WString access, refresh;
    service_.GetTokens(access, refresh);
    ASSERT_FALSE(access.empty());
    ASSERT_FALSE(refresh.empty());
    EXPECT_EQ(Utf8(access), standin_.IssuedAccessTokens().back());
    // What the General page then stores.
    CGoogleAccountInfo account;
    // The record is written under a key made from a calendar path, then read back by that key.
    account.accountKey = MakeAccountKey(u"/home/user/calendar.vdf");
    account.accessToken = access;
    account.refreshToken = refresh;
    ASSERT_TRUE(WriteAccountRecord(account));
    CGoogleAccountInfo stored;
    ASSERT_TRUE(ReadAccountRecord(account.accountKey, stored));
    EXPECT_EQ(stored.accessToken, access);
    EXPECT_EQ(stored.refreshToken, refresh);
    // No secret in the log.
    const std::string text = log_.Text();
    EXPECT_NE(text.find("Get Access OK"), std::string::npos);
    for (const std::string& secret : {Utf8(access), Utf8(refresh), QueryValue(browser.hops[1].second, "code"),
                                      std::string(GoogleStandin::kDefaultClientSecret)})
        EXPECT_EQ(text.find(secret), std::string::npos);
}

TEST_F(OAuthDialog, ManualModeCopiesTheLinkAndExchangesThePastedCode)
{
    // Runs once with R2S set to 1 and once with 0; in both rounds the dialog must not launch
    // anything and the link goes through the clipboard.
    for (int redirect : {1, 0}) {
        SCOPED_TRACE(redirect);
        WriteSetting(settings::GAL, 1);
        WriteSetting(settings::R2S, redirect);
        // The log is removed so that Browse reads only this round's hops.
        std::filesystem::remove(browserLog_);
        script_.boxes.clear();
        std::vector<std::vector<std::string>> launches;
        platform::ScopedLaunchHook hook([&launches](const std::vector<std::string>& argv) {
            launches.push_back(argv);
            return true;
        });
        // A fresh service per round keeps the first round's tokens from satisfying the second
        // round's checks.
        CServiceGCal service;
        service.SetHttps(0);
        COAuth20Dlg dialog(&service, nullptr);
        BrowserLog browser;
        const int result = Run(dialog, [&](COAuth20Dlg& dlg) {
            EXPECT_FALSE(dlg.IsItemEnabled(IDOK));
            Press(dlg, IDC_OAUTH_GET_LINK);
            EXPECT_EQ(platform::ui::GetClipboardText(), dlg.GetAuthLink());
            browser = Browse(platform::ui::GetClipboardText());
            // With R2S at 1 the code is answered with a redirect to /success, adding a third hop;
            // with 0 the code request itself gets the closing page.
            ASSERT_EQ(browser.hops.size(), redirect ? 3u : 2u);
            const std::string code = QueryValue(browser.hops[1].second, "code");
            TypeCode(dlg, code);
            EXPECT_TRUE(dlg.IsItemEnabled(IDOK));
            Picture(dlg, redirect ? u"code pasted" : u"code pasted, no redirect");
            Press(dlg, IDOK);
        });
        ASSERT_EQ(result, IDOK);
        EXPECT_TRUE(launches.empty());
        // The first box comes from the dialog and the second from pressing the link button.
        EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{kOAuthPressLinkButton, kOAuthLinkCopied}));
        // The redirect server's replies, as the browser received them.
        const std::string uri = dialog.GetRedirectUri();
        if (redirect) {
            EXPECT_EQ(browser.hops[1].first, 302);
            EXPECT_EQ(browser.hops[2], std::make_pair(200, uri + "/success"));
        } else {
            EXPECT_EQ(browser.hops[1].first, 200);
            EXPECT_EQ(browser.hops[1].second.rfind(uri + "/?code=", 0), 0u);
        }
        EXPECT_EQ(browser.body,
                  "<html><body>The authorization code from the web browser has been processed. You can close your "
                  "web browser now.</body></html>");
        WString access, refresh;
        service.GetTokens(access, refresh);
        EXPECT_FALSE(access.empty());
        EXPECT_FALSE(refresh.empty());
        // The server has stopped with the dialog.
        std::string output;
        // The browser program fails because nothing listens on the redirect URI once DoModal has
        // returned.
        EXPECT_FALSE(platform::RunAndCapture({BrowserProgram(), uri + "/success"}, output));
    }
}

TEST_F(OAuthDialog, ADenialInTheBrowserLeavesTheDialogWaiting)
{
    // standin_ now answers the authorization link with an error instead of a code.
    standin_.SetDenyAuthorization(true);
    COAuth20Dlg dialog(&service_, nullptr);
    std::atomic<bool> done{false};
    std::thread browser;
    // Polls every 20 ms through the dialog's event loop until the browser thread is done, then
    // checks that the dialog is still open and cancels it.
    std::function<void()> check = [&] {
        if (!done) {
            QTimer::singleShot(20, &dialog, check);
            return;
        }
        // The browser has its closing page; the dialog still waits for a code.
        EXPECT_TRUE(dialog.isVisible());
        Press(dialog, IDCANCEL);
    };
    platform::ScopedLaunchHook hook([&](const std::vector<std::string>& argv) {
        // The browser runs on its own thread because RunAndCapture blocks; on the GUI thread it
        // would stall the modal event loop.
        browser = std::thread([&, argv] {
            std::string output;
            platform::RunAndCapture(argv, output);
            done = true;
        });
        QTimer::singleShot(20, &dialog, check);
        return true;
    });
    EXPECT_EQ(Run(dialog), IDCANCEL);
    // The thread must be joined before it is destroyed, or std::terminate is called.
    browser.join();
    const BrowserLog log = ReadBrowserLog(browserLog_);
    // The two hops are the authorization link and the redirect server's 200 reply carrying
    // error=access_denied.
    ASSERT_EQ(log.hops.size(), 2u);
    EXPECT_EQ(log.hops[1].first, 200);
    EXPECT_EQ(QueryValue(log.hops[1].second, "error"), "access_denied");
    EXPECT_EQ(log.body, COAuthRedirectServer::kClosingPage);
    EXPECT_TRUE(script_.boxes.empty());
    // A denial must not lead to any code exchange.
    EXPECT_EQ(TokenRequests(), 0);
}

TEST_F(OAuthDialog, AForgedRedirectIsRefusedAndTheGrantGoesOn)
{
    std::thread browser;
    platform::ScopedLaunchHook hook([&browser, this](const std::vector<std::string>& argv) {
        const std::string link = argv.back();
        browser = std::thread([this, link] {
            // Another page sends the browser to the server with a code of its own first.
            const std::string redirect = QueryValue(link, "redirect_uri");
            std::string output;
            platform::RunAndCapture({BrowserProgram(), "--log", (dir_.Path() / "forged.log").string(),
                                     redirect + "/?code=4/0Aforged&state=guessed"},
                                    output);
            platform::RunAndCapture({BrowserProgram(), "--log", (dir_.Path() / "forged.log").string(),
                                     redirect + "/success?code=4/0Aforged"},
                                    output);
            // The real link is opened only after both forged requests, so a refused forgery must
            // not end the wait.
            platform::RunAndCapture({BrowserProgram(), "--log", browserLog_.string(), link}, output);
        });
        return true;
    });
    COAuth20Dlg dialog(&service_, nullptr);
    EXPECT_EQ(Run(dialog), IDOK);
    browser.join();
    const BrowserLog forged = ReadBrowserLog(dir_.Path() / "forged.log");
    // Both forged runs append to one file, and ReadBrowserLog stops at the first "--", so only the
    // first run's single hop is parsed.
    ASSERT_EQ(forged.hops.size(), 1u);  // the first run's hops end at its first "--"
    std::ifstream in(dir_.Path() / "forged.log");
    // The whole file is read so that the second run's line can also be found.
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("400 " + dialog.GetRedirectUri() + "/?code=4/0Aforged&state=guessed"), std::string::npos);
    EXPECT_NE(all.find("400 " + dialog.GetRedirectUri() + "/success?code=4/0Aforged"), std::string::npos);
    EXPECT_NE(all.find(COAuthRedirectServer::kRefusedPage), std::string::npos);
    // Only the real code was exchanged.
    EXPECT_EQ(TokenRequests(), 1);
    EXPECT_NE(Utf8(dialog.GetItemText(IDC_OAUTH_CODE)), "4/0Aforged");
}

TEST_F(OAuthDialog, AFailingExchangeShowsTheTextKeepsTheCodeAndLogsNoSecret)
{
    // With GAL set to 1 the dialog starts with the press-link box and waits for a code typed by
    // hand.
    WriteSetting(settings::GAL, 1);
    COAuth20Dlg dialog(&service_, nullptr);
    const int result = Run(dialog, [&](COAuth20Dlg& dlg) {
        // OK is there only while the edit holds text.
        TypeCode(dlg, "4");
        EXPECT_TRUE(dlg.IsItemEnabled(IDOK));
        TypeCode(dlg, "");
        EXPECT_FALSE(dlg.IsItemEnabled(IDOK));
        // standin_ rejects this code, which gives the first invalid-code box and the only token
        // request.
        TypeCode(dlg, "4/0AnotAValidCode");
        Press(dlg, IDOK);
        // A code with characters Google never uses does not reach Google.
        TypeCode(dlg, "4/0A bad<code>");
        Press(dlg, IDOK);
        EXPECT_EQ(Utf8(dlg.GetItemText(IDC_OAUTH_CODE)), "4/0A bad<code>");
        EXPECT_TRUE(dlg.isVisible());
        Picture(dlg, u"invalid code");
        Press(dlg, IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{kOAuthPressLinkButton, kOAuthInvalidCode, kOAuthInvalidCode}));
    EXPECT_EQ(TokenRequests(), 1);
    WString access, refresh;
    service_.GetTokens(access, refresh);
    // Neither failure stored an access token.
    EXPECT_TRUE(access.empty());
    const std::string text = log_.Text();
    // Neither rejected code nor the client secret may appear in the log.
    for (const char* secret : {"AnotAValidCode", "bad<code>", GoogleStandin::kDefaultClientSecret})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(OAuthDialog, WithoutAFreePortTheDialogShowsTheErrorAndCancels)
{
    std::vector<std::vector<std::string>> launches;
    platform::ScopedLaunchHook hook([&launches](const std::vector<std::string>& argv) {
        launches.push_back(argv);
        return true;
    });
    COAuth20Dlg dialog(&service_, nullptr);
    // The range is the single taken port, so the redirect server cannot start.
    dialog.SetPortRange(taken_.Port(), taken_.Port());
    // Run is not used here, and nothing needs to be done once the dialog is shown.
    script_.onDialogShown = [](QWidget&) {};
    // The dialog ends by itself with IDCANCEL after showing one stop-icon box whose text includes
    // that value, without building a link or launching anything.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(dialog.GetAuthLink().empty());
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(script_.boxes[0].style & MB_ICONMASK, MB_ICONSTOP);
    EXPECT_NE(script_.boxes[0].text.find(u"0x8004050c"), std::u16string::npos) << Utf8(script_.boxes[0].text);
    EXPECT_TRUE(launches.empty());
}

TEST_F(OAuthDialog, WithoutABrowserTheLinkButtonComesBack)
{
    unsetenv("BROWSER");
    // BROWSER is unset and every captured command reports failure, so no way to open the link is
    // found.
    platform::ScopedCaptureHook noDesktop([](const std::vector<std::string>&, std::string&) { return false; });
    COAuth20Dlg dialog(&service_, nullptr);
    const int result = Run(dialog, [&](COAuth20Dlg& dlg) {
        // The dialog shows a no-browser box and offers the link button again, visible and enabled.
        EXPECT_TRUE(dlg.Item(IDC_OAUTH_GET_LINK)->isVisibleTo(&dlg));
        EXPECT_TRUE(dlg.IsItemEnabled(IDC_OAUTH_GET_LINK));
        Picture(dlg, u"no browser");
        Press(dlg, IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{kOAuthNoBrowser});
}

TEST_F(OAuthDialog, CancelDuringTheWaitEndsItAndStopsTheServer)
{
    // The launch reports success without opening anything, so the dialog waits with the link
    // button hidden.
    platform::ScopedLaunchHook hook([](const std::vector<std::string>&) { return true; });
    COAuth20Dlg dialog(&service_, nullptr);
    std::string uri;
    const int result = Run(dialog, [&](COAuth20Dlg& dlg) {
        uri = dlg.GetRedirectUri();
        EXPECT_FALSE(dlg.Item(IDC_OAUTH_GET_LINK)->isVisibleTo(&dlg));
        Picture(dlg, u"waiting");
        Press(dlg, IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    std::string output;
    // After the cancel, nothing answers on the redirect URI.
    EXPECT_FALSE(platform::RunAndCapture({BrowserProgram(), uri + "/success"}, output));
}

TEST(OAuthBrowserCommand, PlaceholderTakesTheLink)
{
    // The link contains '+' and ':' and must reach argv unchanged.
    const std::u16string link = u"http://127.0.0.1:9/o/oauth2/auth?scope=a+b&redirect_uri=http://127.0.0.1:8888";
    const std::string url = platform::ToUtf8Lenient(link);
    struct Case {
        const char* browser;
        bool found;
        std::vector<std::string> argv;
    };
    // The table shows how BROWSER is parsed: %s or %u is replaced by the link, even inside a word,
    // and a quoted path stays one argument.
    const Case cases[] = {
        {"firefox %s", true, {"firefox", url}},
        {"\"/opt/my browser/run\" --new-window \"%u\"", true, {"/opt/my browser/run", "--new-window", url}},
        {"chromium --app=%s", true, {"chromium", "--app=" + url}},
        {"lynx", true, {"lynx", url}},
        {"b %s %U", false, {}},
        {"b %s%s", false, {}},
        {"first %s:second", true, {"first", url}},
    };
    for (const Case& c : cases) {
        setenv("BROWSER", c.browser, 1);
        std::vector<std::string> argv;
        EXPECT_EQ(OpenLinkInDefaultBrowser(link, argv), c.found) << c.browser;
        EXPECT_EQ(argv, c.argv) << c.browser;
    }
    unsetenv("BROWSER");
}

}  // namespace
