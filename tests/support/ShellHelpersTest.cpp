/*
 * Checks the shell helpers that open addresses, files, text files and mail clients, without
 * starting any program. A launch hook records each argv in launched_ and reports a start only for
 * programs listed in startable_. A capture hook answers command output from answers_, keyed by
 * every argument followed by one blank. The browser and editor variables are cleared and the XDG
 * data folders point into the test folder, so the host's setup does not change the results. A CApp
 * exists unless a test removes it, and any message boxes shown are collected in script_.boxes.
 */
#include "common/UiFixture.h"
#include "interface/App.h"
#include "platform/Launcher.h"
#include "platform/ui/MessageBox.h"
#include "support/ShellHelpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

namespace {

using Argv = std::vector<std::string>;

// Records every launch and answers the desktop's questions from a table.
class ShellHelpers : public qmtr::test::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // Cleared so the host's own choices do not steer the helpers.
        for (const char* name : {"BROWSER", "EDITOR", "VISUAL"})
            unsetenv(name);
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (dir_ / "system").c_str(), 1);
        app_ = std::make_unique<CApp>();
        // Success depends only on argv[0] being in startable_, so a listed program starts whatever
        // its arguments.
        launches_ = std::make_unique<platform::ScopedLaunchHook>([this](const Argv& argv) {
            launched_.push_back(argv);
            return startable_.count(argv[0]) != 0;
        });
        captures_ = std::make_unique<platform::ScopedCaptureHook>([this](const Argv& argv, std::string& output) {
            // For xdg-mime query default text/plain the key is "xdg-mime query default text/plain
            // " with a trailing blank, matching the keys in answers_.
            std::string key;
            for (const auto& arg : argv)
                key += arg + " ";
            auto it = answers_.find(key);
            // An unknown command reports failure, as if it could not run.
            if (it == answers_.end())
                return false;
            output = it->second;
            return true;
        });
    }
    void TearDown() override
    {
        // The hooks are removed before the application and the fixture are torn down.
        captures_.reset();
        launches_.reset();
        for (const char* name : {"BROWSER", "EDITOR", "VISUAL", "XDG_DATA_DIRS"})
            unsetenv(name);
        app_.reset();
        UiFixture::TearDown();
    }
    void WriteFile(const std::filesystem::path& path, const std::string& text)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    // Only xdg-open starts unless a test adds more.
    std::set<std::string> startable_ = {"xdg-open"};
    std::map<std::string, std::string> answers_;
    std::vector<Argv> launched_;
    std::unique_ptr<CApp> app_;
    std::unique_ptr<platform::ScopedLaunchHook> launches_;
    std::unique_ptr<platform::ScopedCaptureHook> captures_;
};

TEST_F(ShellHelpers, WebAddressesGoToTheBrowser)
{
    // With no BROWSER set, the address goes to xdg-open unchanged, blanks included.
    EXPECT_TRUE(ShellOpen(u"https://example.com/a b", FALSE, nullptr));
    // BROWSER holds candidates separated by colons, tried in order until one starts; %s is
    // replaced by the address.
    setenv("BROWSER", "missing-browser:firefox --new-tab %s:chromium", 1);
    startable_.insert("firefox");
    EXPECT_TRUE(ShellOpen(u"http://example.com/x", FALSE, nullptr));
    // A candidate without %s gets the address as its last argument.
    setenv("BROWSER", "chromium", 1);
    startable_.insert("chromium");
    // The scheme is matched without regard to case.
    EXPECT_TRUE(ShellOpen(u"HTTPS://example.com/y", FALSE, nullptr));
    EXPECT_TRUE(ShellOpen(u"mailto:someone@example.com", FALSE, nullptr));  // not a web address
    const std::vector<Argv> expected = {
        {"xdg-open", "https://example.com/a b"},          {"missing-browser", "http://example.com/x"},
        {"firefox", "--new-tab", "http://example.com/x"}, {"chromium", "HTTPS://example.com/y"},
        {"xdg-open", "mailto:someone@example.com"},
    };
    // missing-browser was tried and failed before firefox started.
    EXPECT_EQ(launched_, expected);
    EXPECT_TRUE(script_.boxes.empty());
}

TEST_F(ShellHelpers, MissingFileIsReportedWithTheSystemsMessage)
{
    uint32_t error = 0;
    // The error code comes back even when no message is shown.
    EXPECT_FALSE(ShellOpen(u"/no/such/file.txt", FALSE, nullptr, &error));
    EXPECT_EQ(error, 2u);
    EXPECT_TRUE(script_.boxes.empty());
    // With the show flag set, the system's text for the error appears in a box and nothing is
    // launched.
    EXPECT_FALSE(ShellOpen(u"/no/such/file.txt", TRUE, nullptr));
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(script_.boxes[0].text, u"No such file or directory. ");
    EXPECT_TRUE(launched_.empty());
    // A folder that exists goes to its handler.
    EXPECT_TRUE(ShellOpen(platform::ToUtf16(dir_.Path().string()), TRUE, nullptr));
    EXPECT_EQ(launched_, (std::vector<Argv>{{"xdg-open", dir_.Path().string()}}));
    // Without any handler the request fails.
    startable_.clear();
    // With nothing startable, the launch fails and a different error code comes back.
    EXPECT_FALSE(ShellOpen(u"https://example.com", TRUE, nullptr, &error));
    EXPECT_EQ(error, 1155u);
}

TEST_F(ShellHelpers, WithoutAnApplicationFailuresAreNeitherLoggedNorShown)
{
    // The show flag is TRUE below, yet no box appears once the application is gone; the code is
    // still returned.
    app_.reset();
    uint32_t error = 0;
    EXPECT_FALSE(ShellOpen(u"/no/such/file.txt", TRUE, nullptr, &error));
    EXPECT_EQ(error, 2u);
    EXPECT_TRUE(script_.boxes.empty());
}

TEST_F(ShellHelpers, TextFilesOpenInTheUsersEditorElseTheirHandler)
{
    const std::string path = (dir_ / "my logs" / "log.txt").string();
    // No editor named: the file's handler.
    OpenTextFileInEditor(platform::ToUtf16(path));
    // An editor named: it gets the path as one argument, quotes or not.
    setenv("EDITOR", "gedit --new-window", 1);
    startable_.insert("gedit");
    OpenTextFileInEditor(platform::ToUtf16(path));
    // Surrounding quotes are removed from the path before it is passed on.
    OpenTextFileInEditor(platform::ToUtf16("\"" + path + "\""));
    // An editor that cannot start: the handler after all.
    setenv("VISUAL", "no-such-editor", 1);
    // VISUAL is tried before EDITOR; when it cannot start, the file goes to xdg-open rather than
    // to EDITOR.
    OpenTextFileInEditor(platform::ToUtf16(path));
    const std::vector<Argv> expected = {
        {"xdg-open", path}, {"gedit", "--new-window", path}, {"gedit", "--new-window", path}, {"no-such-editor", path},
        {"xdg-open", path},
    };
    EXPECT_EQ(launched_, expected);
}

TEST_F(ShellHelpers, TextFileOfAnEditPlusUserGoesToItsAssociation)
{
    setenv("EDITOR", "gedit", 1);
    startable_.insert("gedit");
    // When the desktop's default for text/plain is this entry, .txt files go to xdg-open instead
    // of EDITOR.
    answers_["xdg-mime query default text/plain "] = "EditPlus.desktop\n";
    // The extension check ignores case.
    OpenTextFileInEditor(u"/tmp/a.TXT");
    OpenTextFileInEditor(u"/tmp/a.log");  // other extensions never ask
    EXPECT_EQ(launched_, (std::vector<Argv>{{"xdg-open", "/tmp/a.TXT"}, {"gedit", "/tmp/a.log"}}));
}

TEST_F(ShellHelpers, DefaultMailClient)
{
    // A stale value shows that a failed lookup clears client.
    std::u16string client = u"stale";
    // Nothing known.
    EXPECT_FALSE(FindDefaultMailClient(client, TRUE));
    EXPECT_EQ(client, u"");
    // The user's choice is taken as it is.
    answers_["xdg-mime query default x-scheme-handler/mailto "] = "thunderbird.desktop\n";
    // The answer's trailing newline is dropped.
    EXPECT_TRUE(FindDefaultMailClient(client, TRUE));
    EXPECT_EQ(client, u"thunderbird.desktop");
    // Without one, the handler applications register, when its program exists.
    answers_["xdg-mime query default x-scheme-handler/mailto "] = "";
    const auto apps = dir_ / "data" / "applications";
    // The fallback is the first mailto handler listed in mimeinfo.cache under XDG_DATA_HOME; its
    // Exec line is returned when its program exists.
    WriteFile(apps / "mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/mailto=mailer.desktop;other.desktop;\n");
    WriteFile(apps / "mailer.desktop", "[Desktop Entry]\nName=Mailer\nExec=/bin/true --compose %u\n");
    EXPECT_TRUE(FindDefaultMailClient(client, TRUE));
    EXPECT_EQ(client, u"/bin/true --compose %u");
    // A quoted program path that does not exist is rejected.
    WriteFile(apps / "mailer.desktop", "[Desktop Entry]\nExec=\"/no/such/mailer\" %u\n");
    EXPECT_FALSE(FindDefaultMailClient(client, TRUE));
    WriteFile(apps / "mailer.desktop", "[Desktop Entry]\nExec=true\n");  // no blank: no program path
    EXPECT_FALSE(FindDefaultMailClient(client, TRUE));
}

TEST_F(ShellHelpers, ProgramPathOfACommand)
{
    struct Case {
        const char16_t* command;
        const char16_t* path;
    };
    // A command starting with a quote yields the quoted part, any other command yields everything
    // before its first blank, and the result is empty when neither can be found.
    const Case cases[] = {
        {u"\"/opt/mail app/mail\" -compose %u", u"/opt/mail app/mail"},
        {u"/usr/bin/mail -compose", u"/usr/bin/mail"},
        {u"mail", u""},            // no blank
        {u"\"", u""},              // one character
        {u"\"/opt/mail -x", u""},  // no closing quote
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetCommandProgramPath(c.command), c.path) << platform::ToUtf8(c.command);
}

TEST_F(ShellHelpers, AssociationOrTheDesktopsChoice)
{
    // Each file's type is asked first, then the default handler for that type.
    answers_["xdg-mime query filetype /tmp/report.pdf "] = "application/pdf\n";
    answers_["xdg-mime query default application/pdf "] = "evince.desktop\n";
    answers_["xdg-mime query filetype /tmp/blob.xyz "] = "application/x-xyz\n";
    // A blank answer means no handler is registered.
    answers_["xdg-mime query default application/x-xyz "] = "\n";
    OpenWithAssociation(u"/tmp/report.pdf", FALSE);
    OpenWithAssociation(u"/tmp/blob.xyz", FALSE);  // no handler and no choice allowed: nothing starts
    // When the desktop may choose, the unhandled file still goes to xdg-open.
    OpenWithAssociation(u"/tmp/blob.xyz", TRUE);
    EXPECT_EQ(launched_, (std::vector<Argv>{{"xdg-open", "/tmp/report.pdf"}, {"xdg-open", "/tmp/blob.xyz"}}));
}

}  // namespace
