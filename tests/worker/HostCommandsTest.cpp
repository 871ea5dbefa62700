// The host stand-in's synchronization commands, each a process of its own.

#include "GoogleStandin.h"
#include "common/ProcessRunner.h"
#include "framework/FileLocations.h"
#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "google/GoogleAccountStorage.h"
#include "standins/host/DataFileList.h"
#include "worker/HostRunFixture.h"
#include "worker/WorkerFixture.h"

#include <gtest/gtest.h>

#ifndef QMTR_HOST_PATH
#error "QMTR_HOST_PATH must name the qmtr-host program"
#endif

using qmtr::test::ProcessRun;
using qmtr::test::RunProgram;

namespace {

class HostCommands : public qmtr::test::WorkerFixture {
protected:
    ProcessRun Host(const std::vector<std::string>& arguments) { return RunProgram(QMTR_HOST_PATH, arguments); }

    // The stand-in as the configured Google, as an installer and the settings sheet would set it up.
    void UseStandin()
    {
        ASSERT_TRUE(standin_.Start());
        const auto run = Host({"install", "--google-accounts", standin_.BaseUrl(), "--google-api", standin_.HostPort(),
                               "--client-id", standin::GoogleStandin::kDefaultClientId, "--client-secret",
                               standin::GoogleStandin::kDefaultClientSecret});
        ASSERT_EQ(run.status, 0) << run.out;
        ASSERT_EQ(Host({"setting", "GSSL", "0"}).status, 0);
    }

    standin::GoogleStandin standin_;
};

}  // namespace

TEST_F(HostCommands, ConnectBindsTheDataFileWithoutShowingATokenAndSyncRuns)
{
    UseStandin();
    // The installer's client secret is at rest only in its protected form, which
    // the code exchange below reads.
    const WString install = GetSettingsKeyPath(GetProductString(PS_MAKER_NAME), GetProductKeyName(), u"Install");
    std::vector<uint8_t> stored;
    ASSERT_TRUE(RegReadValue(GetInstallRootKey(), install, u"OAuthClientSecret", stored));
    const std::string secret = standin::GoogleStandin::kDefaultClientSecret;
    EXPECT_EQ(std::string(stored.begin(), stored.end()).find(secret.substr(0, 8)), std::string::npos);
    EXPECT_EQ(platform::ToUtf8(ReadSettingText(settings::InstallClientSecret)), secret);
    db_->Close();
    auto run = Host({"connect", DataFilePath(), "--calendar", kCalendarId, "--tasklist", "@default"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("connected " + AccountKey()), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("task list @default \"My Tasks\""), std::string::npos) << run.out;

    CGoogleAccountInfo account;
    ASSERT_TRUE(ReadAccountRecord(platform::ToUtf16(AccountKey()), account));
    EXPECT_EQ(platform::ToUtf8(account.calendarId), kCalendarId);
    const auto issued = standin_.IssuedAccessTokens();
    ASSERT_FALSE(issued.empty());
    EXPECT_EQ(platform::ToUtf8(account.accessToken), issued.back());
    EXPECT_EQ(run.out.find(issued.back()), std::string::npos);
    EXPECT_EQ(run.out.find(platform::ToUtf8(account.refreshToken)), std::string::npos);
    EXPECT_EQ(platform::ToUtf8(ReadSettingText(settings::Path, account.accountKey)), DataFilePath());

    // A second data file of the same user: Google shows the consent screen
    // again because the link asks for it, and so grants a refresh token again.
    const std::string second = (dir_->Path() / "second.zq0").string();
    ASSERT_EQ(Host({"create", second}).status, 0);
    run = Host({"connect", second, "--calendar", kCalendarId});
    ASSERT_EQ(run.status, 0) << run.out;
    CGoogleAccountInfo secondAccount;
    ASSERT_TRUE(ReadAccountRecord(MakeAccountKey(platform::ToUtf16(second)), secondAccount));
    EXPECT_FALSE(secondAccount.refreshToken.empty());
    EXPECT_NE(secondAccount.refreshToken, account.refreshToken);
    // bound again in this process, as the whole-run tests bind: what the process showed
    const auto again = qmtr::test::HostCommandHere({"connect", second, "--calendar", kCalendarId});
    EXPECT_EQ(again.status, run.status);
    EXPECT_EQ(again.out, run.out);
    CGoogleAccountInfo rebound;
    ASSERT_TRUE(ReadAccountRecord(MakeAccountKey(platform::ToUtf16(second)), rebound));
    EXPECT_NE(rebound.refreshToken, secondAccount.refreshToken);
    // the tests read a data file in their own process as this command shows it
    run = Host({"add-event", second, "--subject", "Call", "--start", "2026-12-24T10:00", "--end", "2026-12-24T11:00"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string added = run.out;
    run = Host({"list", second, "--json"});
    ASSERT_EQ(run.status, 0) << run.out;
    CDbManager db;
    standin::host::Open(db, second, std::nullopt, true);
    EXPECT_EQ(run.out, standin::host::ListJson(db, 0) + "\n");
    EXPECT_NE(run.out.find("\"subject\": \"Call\""), std::string::npos) << run.out;
    db.Close();
    // and change it in their own process as the command changes it
    const std::string recordId = added.substr(added.rfind(' ') + 1, added.find('\n') - added.rfind(' ') - 1);
    struct Edit {
        std::string id;
        std::vector<std::string> options;
    };
    const Edit edits[] = {
        {recordId, {"--subject", "Call back", "--location", "Office"}},
        {recordId, {"--complete"}},        // only a task can: usage
        {"999", {"--subject", "Nobody"}},  // no such record
    };
    const std::string here = (dir_->Path() / "here.zq0").string();
    for (const auto& e : edits) {
        SCOPED_TRACE(e.id + " " + e.options[0]);
        std::filesystem::copy_file(second, here, std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> edit{"edit", second, e.id};
        edit.insert(edit.end(), e.options.begin(), e.options.end());
        const auto process = Host(edit);
        edit[1] = here;
        const auto inProcess = qmtr::test::HostCommandHere(edit);
        // closed again, as at a process's exit, before the next command meets it
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            EXPECT_NE(std::filesystem::read_symlink(fd.path(), error), here);
        }
        EXPECT_EQ(inProcess.status, process.status);
        EXPECT_EQ(inProcess.out, process.out);
        CDbManager processDb, hereDb;
        standin::host::Open(processDb, second, std::nullopt, true);
        standin::host::Open(hereDb, here, std::nullopt, true);
        EXPECT_EQ(standin::host::ListJson(hereDb, 0), standin::host::ListJson(processDb, 0));
    }
    EXPECT_EQ(qmtr::test::ReadWholeFile(second).size(), qmtr::test::ReadWholeFile(here).size());

    // a calendar Google does not know binds nothing
    const std::string other = (dir_->Path() / "other.zq0").string();
    ASSERT_EQ(Host({"create", other}).status, 0);
    run = Host({"connect", other, "--calendar", "nobody@example.com"});
    EXPECT_NE(run.status, 0) << run.out;
    const auto refusedHere = qmtr::test::HostCommandHere({"connect", other, "--calendar", "nobody@example.com"});
    EXPECT_EQ(refusedHere.status, run.status);
    EXPECT_EQ(refusedHere.out, run.out);
    CGoogleAccountInfo none;
    EXPECT_FALSE(ReadAccountRecord(MakeAccountKey(platform::ToUtf16(other)), none));
}

TEST_F(HostCommands, SyncReportsResultChangesAndLog)
{
    db_->Close();
    // no account bound to the file
    auto run = Host({"sync", DataFilePath()});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("result 0x80040690"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("changes 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("log " + platform::ToUtf8(GetLogFilePath(0))), std::string::npos) << run.out;

    // bound, with nothing chosen: both kinds are skipped
    Connect("", "");
    run = Host({"sync", DataFilePath(), "--auto"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    EXPECT_TRUE(LogHas("auto 0x00000001"));
    EXPECT_TRUE(LogHas("Google Tasks synchronization skipped. Select a Google task list."));
}

TEST_F(HostCommands, StopSetsAndResetsTheEvent)
{
    auto run = Host({"stop"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Stop().IsSet());
    run = Host({"stop", "--reset"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_FALSE(Stop().IsSet());
}
