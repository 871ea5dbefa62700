#include "framework/FileLocations.h"
#include "framework/SupportRegistry.h"
#include "platform/Format.h"
#include "platform/Launcher.h"
#include "platform/OsRecord.h"
#include "platform/ThreadId.h"
#include "support/SendEmail.h"
#include "support/SupportFixture.h"

#include <QCoreApplication>

#include <sys/stat.h>

#include <regex>
#include <thread>

namespace qmtr::test {
namespace {

constexpr const char* kAddress = "support@brightfen.example.com";

// The mail thread of the application with the desktop played by the test:
// the default mailto handler it names, launches recorded, the test mail
// library beside the plug-in.
class SupportMail : public SupportFixture {
protected:
    void SetUp() override
    {
        SupportFixture::SetUp();
        // Starts from the real system record but reports a process that is not elevated; this
        // record stays in force until os_ is reset in TearDown.
        platform::OsRecord os = platform::GetOsRecord();
        os.elevated = false;
        os_ = std::make_unique<platform::ScopedOsRecord>(os);
        // Records each launch and reports it as successful, so nothing is started. The lock is
        // needed because the mail thread calls this while the test thread reads launched_ through
        // Launched().
        launches_ = std::make_unique<platform::ScopedLaunchHook>([this](const std::vector<std::string>& argv) {
            std::lock_guard guard(lock_);
            launched_.push_back(argv);
            return true;
        });
        // Answers only the four-argument xdg-mime query for the mailto handler, with mailClient_
        // and a newline, so an empty mailClient_ gives a bare newline and stands for no mail
        // program. Every other capture succeeds with its output left as it was.
        captures_ = std::make_unique<platform::ScopedCaptureHook>(
            [this](const std::vector<std::string>& argv, std::string& output) {
                if (argv.size() == 4 && argv[0] == "xdg-mime" && argv[3] == "x-scheme-handler/mailto")
                    output = mailClient_ + "\n";
                return true;
            });
        std::filesystem::create_directories(dir_ / "install");
        ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(u"Install"), u"Path",
                                 platform::ToUtf16((dir_ / "install").string())),
                  0u);
        mailRecord_ = dir_ / "mail-record.txt";
        setenv("QMTR_MAIL_STANDIN_RECORD", mailRecord_.c_str(), 1);
        unsetenv("QMTR_MAIL_STANDIN_RESULT");
        unsetenv("BROWSER");
        // PATH holds only a folder of our own, where xdg-email may be placed.
        savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        std::filesystem::create_directories(dir_ / "bin");
        setenv("PATH", (dir_ / "bin").c_str(), 1);
        // A small placeholder stands for the log package. Its name and folder appear in the
        // expected bodies, links and texts, and one test deletes it to get a missing attachment.
        package_ = dir_ / "pkg" / "qmtr-logs-2026-12-14-1705.zip";
        std::filesystem::create_directories(package_.parent_path());
        WriteFileText(package_, "zip");
    }
    void TearDown() override
    {
        // Restores PATH first, then drops the hooks and the OS record in the reverse order of
        // SetUp, before the base fixture ends the application.
        setenv("PATH", savedPath_.c_str(), 1);
        unsetenv("QMTR_MAIL_STANDIN_RECORD");
        unsetenv("QMTR_MAIL_STANDIN_RESULT");
        captures_.reset();
        launches_.reset();
        os_.reset();
        SupportFixture::TearDown();
    }

    // copy_file with default options fails if the target exists, so this is called at most once
    // per test.
    void InstallMailLibrary() { std::filesystem::copy_file(QMTR_MAIL_STANDIN_FILE, dir_ / "install" / "libmapi32.so"); }
    // The script only exits 0. With it on PATH, the tests expect a mail program that is not served
    // by the library to get its link through xdg-email.
    void InstallXdgEmail()
    {
        const auto helper = dir_ / "bin" / "xdg-email";
        WriteFileText(helper, "#!/bin/sh\nexit 0\n");
        chmod(helper.c_str(), 0755);
    }

    // Sends one mail as the support sequence does and lets the UI thread show what it was sent.
    void Send(int kind, const char16_t* subject = nullptr, const char16_t* extra = nullptr)
    {
        CThreadSendEmail& mail = app_->GetMailThread();
        const std::vector<WString> files{platform::ToUtf16(package_.string())};
        // files is passed by address, so it must outlive the thread; Send does not return until
        // the thread's ended event is set.
        mail.Init(nullptr, platform::GetCurrentThreadId(), kind, &files, subject, extra);
        ASSERT_EQ(mail.RunOnce(), 1);
        mail.Wait(10000);
        const auto handle = mail.GetThreadHandle();
        ASSERT_TRUE(handle);
        // Gives the thread up to 20 seconds more, after Wait allowed 10, to set its ended event; a
        // timeout fails the test.
        ASSERT_EQ(platform::WaitForOne(handle->ended, 20000), platform::kWaitObject0);
        // Runs the UI thread's queue so a message box posted by the mail thread is shown and
        // caught in script_.boxes before the test looks.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    std::vector<std::vector<std::string>> Launched()
    {
        std::lock_guard guard(lock_);
        return launched_;
    }
    std::string MailRecord() const { return ReadWholeFile(mailRecord_); }
    std::string Folder() const { return package_.parent_path().string() + "/"; }
    // The text the application shows when the file still has to be attached by hand. Folder() ends
    // with a slash, so the path shown is the folder, not the file.
    std::string PendingText() const
    {
        return "Use File Explorer that opens to attach the prepared file " + package_.filename().string() +
               " to an email, and then send it to " + kAddress + "\n\nPath to the file: " + Folder();
    }
    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& box : script_.boxes)
            texts.push_back(platform::ToUtf8Lenient(box.text));
        return texts;
    }

    std::string mailClient_;
    std::filesystem::path mailRecord_;
    std::filesystem::path package_;

private:
    std::string savedPath_;
    std::unique_ptr<platform::ScopedOsRecord> os_;
    std::unique_ptr<platform::ScopedLaunchHook> launches_;
    std::unique_ptr<platform::ScopedCaptureHook> captures_;
    std::mutex lock_;
    std::vector<std::vector<std::string>> launched_;
};

TEST_F(SupportMail, OutlookOrNoClientHandsTheMailToTheMailLibrary)
{
    InstallMailLibrary();
    // Both the named handler and no handler at all take the library path. The record is removed
    // first so it holds only this send.
    for (const char* client : {"outlook.desktop", ""}) {
        std::filesystem::remove(mailRecord_);
        mailClient_ = client;
        Send(2);
        // The record shows the body's line breaks as the two characters backslash and n. It names
        // the attachment by its full path and by its file name in upper case.
        const std::string expected =
            "call MAPISendMailW\nflags 9\nsubject Bug Report for Brightfen for Google 6.3.5\n"
            "body Please *attach* the prepared file " +
            package_.filename().string() +
            " to the email manually, if your email client did not do that automatically.\\n\\nUse File Explorer "
            "that opens to attach the file.\\nPath to the file: " +
            Folder() + "\nrecipient 1\t" + kAddress + "\t" + kAddress + "\nfile -1\t" + package_.string() +
            "\tQMTR-LOGS-2026-12-14-1705.ZIP\nend\n";
        EXPECT_EQ(MailRecord(), expected) << client;
        // The mail program attached the file: no link, no folder, no text for the user.
        EXPECT_TRUE(Launched().empty()) << client;
        EXPECT_TRUE(script_.boxes.empty()) << client;
    }
    EXPECT_TRUE(LogHas("- 0"));
}

TEST_F(SupportMail, ACancelledMailEndsThereAndAFailedOneFallsBack)
{
    InstallMailLibrary();
    mailClient_ = "outlook.desktop";
    // A result of 1 makes the library answer as cancelled: the caller's subject is sent, nothing
    // is launched and the log gets a warning.
    setenv("QMTR_MAIL_STANDIN_RESULT", "1", 1);
    Send(0, u"My own subject");
    EXPECT_NE(MailRecord().find("subject My own subject\n"), std::string::npos);
    EXPECT_TRUE(Launched().empty());
    EXPECT_TRUE(LogHas("W abort"));

    // A failing mail library: the mailto link to the mail program that is registered.
    setenv("QMTR_MAIL_STANDIN_RESULT", "2", 1);
    // Launches count from the start of the test. The cancelled send launched nothing, so both
    // entries come from this send: first the mailto link through xdg-open, since xdg-email is not
    // on PATH, then the package folder.
    Send(1);
    const auto launched = Launched();
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched[0][0], "xdg-open");
    // rfind at position 0 tests that the link starts with this prefix. Kind 1 gives a Feedback
    // subject, where kind 2 gives a Bug Report one.
    EXPECT_EQ(launched[0][1].rfind(std::string("mailto:") + kAddress + "?Subject=Feedback%20for%20", 0), 0u);
    EXPECT_EQ(launched[1], (std::vector<std::string>{"xdg-open", Folder()}));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{PendingText()});
}

TEST_F(SupportMail, AnotherMailProgramGetsAnEncodedMailtoLinkThroughXdgEmail)
{
    InstallMailLibrary();  // present, but the user's mail program is not Outlook
    InstallXdgEmail();
    mailClient_ = "thunderbird.desktop";
    Send(2, nullptr, u"Sync failed & stopped?");
    // For this handler the library is not called even though it is installed, so nothing is
    // recorded.
    EXPECT_EQ(MailRecord(), "");
    const std::string name = package_.filename().string();
    std::string folderEncoded;
    // Every byte except an ASCII letter or digit becomes % and two upper-case hex digits, so '/'
    // gives %2F, '-' gives %2D and '.' gives %2E.
    for (char c : Folder()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        folderEncoded += plain ? std::string(1, c) : platform::Format("%%%02X", static_cast<unsigned char>(c));
    }
    std::string nameEncoded;
    for (char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        nameEncoded += plain ? std::string(1, c) : platform::Format("%%%02X", static_cast<unsigned char>(c));
    }
    // The extra text comes first in the body, so its '&' and '?' appear as %26 and %3F; line
    // breaks are sent as %0D%0A.
    const std::string link =
        std::string("mailto:") + kAddress +
        "?Subject=Bug%20Report%20for%20Brightfen%20for%20Google%206%2E3%2E5"
        "&body=Sync%20failed%20%26%20stopped%3F%20Please%20%2Aattach%2A%20the%20prepared%20file%20" +
        nameEncoded +
        "%20to%20the%20email%20manually%2E%0D%0AUse%20File%20Explorer%20that%20opens%20to%20attach%"
        "20the%20file%2E%0D%0APath%20to%20the%20file%3A%20" +
        folderEncoded;
    const auto launched = Launched();
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-email", link}));
    EXPECT_EQ(launched[1], (std::vector<std::string>{"xdg-open", Folder()}));
    // The pending text reached the UI thread as the application's message.
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(platform::ToUtf8Lenient(script_.boxes[0].text), PendingText());
    EXPECT_EQ(script_.boxes[0].style, 0x50040u);
    EXPECT_TRUE(LogHas("* 0x00000009 0x00000000"));
}

// The page is told the system the user runs and its width: a 64-bit process,
// or a 32-bit one on a 64-bit system, gives x64.
TEST_F(SupportMail, TheSupportPageNamesTheRealSystemAndItsWidth)
{
    struct Case {
        uint32_t processBits;
        bool system64Bit;
        const char* ending;
    };
    // pa=x86 appears only when both the process and the system are 32-bit. The release string
    // keeps its three numbers and drops the suffix, so the os field is 6%2E12%2E3.
    const Case cases[] = {{64, true, "&os=6%2E12%2E3&pa=x64"},
                          {32, true, "&os=6%2E12%2E3&pa=x64"},
                          {32, false, "&os=6%2E12%2E3&pa=x86"}};
    for (const Case& c : cases) {
        platform::OsRecord os = platform::GetOsRecord();
        platform::ParseReleaseNumbers(u"6.12.3-arch1-1", os.systemMajor, os.systemMinor, os.systemBuild);
        os.processBits = c.processBits;
        os.system64Bit = c.system64Bit;
        // The scoped record lasts one pass of the loop, so each case starts again from the real
        // record.
        platform::ScopedOsRecord scoped(os);
        const std::string link = platform::ToUtf8Lenient(BuildSupportPageLink());
        // Compares only the end of the link, where the os and pa fields sit.
        EXPECT_EQ(link.substr(link.size() - std::string(c.ending).size()), c.ending) << link;
    }
}

TEST_F(SupportMail, NoMailProgramAndNoMailLibraryOpenTheSupportPage)
{
    // An empty answer to the mailto query and no library installed leave only the support page.
    mailClient_ = "";
    platform::OsRecord os = platform::GetOsRecord();
    os.systemMajor = 6;
    os.systemMinor = 1;
    os.systemBuild = 76;
    os.processBits = 64;
    os.system64Bit = true;
    platform::ScopedOsRecord linux64(os);
    // A Stamp value is written under Install. The pattern below accepts any ins value without '&'
    // rather than pinning its form.
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(u"Install"), u"Stamp", u"240305123456"), 0u);
    // Kind 3 shows the text at once, from the UI thread, and asks for a description.
    Send(3);
    const auto launched = Launched();
    ASSERT_EQ(launched.size(), 2u);
    ASSERT_EQ(launched[0].size(), 2u);
    EXPECT_EQ(launched[0][0], "xdg-open");
    // The version is the running build's four parts with encoded dots. m=0, and the os and pa
    // fields come from the record set above.
    EXPECT_TRUE(std::regex_match(launched[0][1],
                                 std::regex(R"(https://brightfen\.example\.com/t/qmtr-support\?&version=6%2E3%2E5%2E1)"
                                            R"(&ins=[^&]+&m=0&os=6%2E1%2E76&pa=x64)")))
        << launched[0][1];
    EXPECT_EQ(launched[1], (std::vector<std::string>{"xdg-open", Folder()}));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{PendingText()});
    EXPECT_FALSE(LogHas("* 0x00000009 0x00000000"));

    // "MAPI" off in "Common": never the mail library, even for Outlook.
    InstallMailLibrary();
    mailClient_ = "outlook.desktop";
    ASSERT_TRUE(WriteProfileInt(u"Common", u"MAPI", 0));
    // With MAPI at 0 under Common the library records nothing. The send adds two launches to the
    // two from the first send.
    Send(2);
    EXPECT_EQ(MailRecord(), "");
    EXPECT_EQ(Launched().size(), 4u);
}

TEST_F(SupportMail, AMissingAttachmentLeavesNoTextForTheUser)
{
    // Without the package, xdg-email gets a link with no body, the folder is not opened and no
    // text is shown. The log names the missing path.
    std::filesystem::remove(package_);
    InstallXdgEmail();
    mailClient_ = "thunderbird.desktop";
    Send(2);
    const auto launched = Launched();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0][0], "xdg-email");
    EXPECT_EQ(launched[0][1].find("&body="), std::string::npos);
    EXPECT_TRUE(script_.boxes.empty());
    EXPECT_TRUE(LogHas("* " + package_.string()));
}

TEST_F(SupportMail, TheErrorBoxYesPacksTheLogsAndMailsThem)
{
    InstallMailLibrary();
    mailClient_ = "outlook.desktop";
    // Runs the whole sequence, packing included, so the fixture's placeholder package plays no
    // part in this test.
    app_->SendLogsToSupport(nullptr, 2, 1, 1, 0, 1, 0, nullptr, nullptr, nullptr);
    // The mail thread may still run after the ten seconds; here it ends soon.
    const auto handle = app_->GetMailThread().GetThreadHandle();
    ASSERT_TRUE(handle);
    ASSERT_EQ(platform::WaitForOne(handle->ended, 20000), platform::kWaitObject0);
    const std::string record = MailRecord();
    // Takes the packed zip's full path from the record's file line, so the archive read back is
    // the one the mail thread attached.
    const std::regex attached(R"(file -1\t(.*/Brightfen for Google Log Files/qmtr-logs-[0-9-]+\.zip)\tQMTR-LOGS-)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(record, match, attached)) << record;
    // Python must read the archive and find exactly these two entries, in this order.
    EXPECT_EQ(ZipNames(ReadZipWithPython(match[1].str())), (std::vector<std::string>{"settings.txt", "baselog.txt"}));
    // The package's folder was opened first, as the error box asks.
    const auto launched = Launched();
    // Only the folder is opened; the mail went through the library, so no link was launched.
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0][0], "xdg-open");
    EXPECT_EQ(script_.dialogs.size(), 1u);  // the progress window
    for (const char* trace : {"- 0", "- 1", "- 10", "- 11"})
        EXPECT_TRUE(LogHas(trace)) << trace;
}

}  // namespace
}  // namespace qmtr::test
