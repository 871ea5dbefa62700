// qmtr-host settings: the sheet as the host shows it, through the library's
// export, with a picture of every page of a data file bound to an account.

#include "SettingsFixture.h"
#include "common/ProcessRunner.h"
#include "framework/SettingsKeys.h"
#include "google/GoogleAccountStorage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using qmtr::test::RunProgram;
using qmtr::test::SettingsFixture;

TEST_F(SettingsFixture, HostShowsEveryPageAndPrintsTheResultAndWhetherTheSheetChangedTheFile)
{
    OpenDataFile();
    const WString key = MakeAccountKey(db_.GetPath());
    db_.Close();
    CGoogleAccountInfo account;
    account.accountKey = key;
    account.accessToken = u"ya29.host";
    account.refreshToken = u"1//host";
    account.calendarId = u"work@group.example.com";
    account.calendarName = u"Work";
    account.taskListId = u"errands";
    account.taskListName = u"Errands";
    ASSERT_TRUE(WriteAccountRecord(account));
    const auto pictures = dir_ / "pictures";
    // The host loads Qt, whose font library keeps what it allocated until the
    // process ends; that is no leak of ours.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string savedAsan = asan ? asan : "";
    setenv("ASAN_OPTIONS", (savedAsan.empty() ? std::string() : savedAsan + ":").append("detect_leaks=0").c_str(), 1);
    const auto run = RunProgram(QMTR_HOST_PATH, {"settings", dataFile_.string(), "--screenshot", pictures.string()});
    // OK marks the data file changed for the host; opening it is no change of the sheet's.
    const auto ok =
        RunProgram(QMTR_HOST_PATH, {"settings", dataFile_.string(), "--screenshot", pictures.string(), "--ok"});
    if (asan)
        setenv("ASAN_OPTIONS", savedAsan.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x80040502"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("changed no"), std::string::npos) << run.out;
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_NE(ok.out.find("result 0x00000000"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("changed yes"), std::string::npos) << ok.out;
    for (const char* page : {"settings.png", "settings-calendar.png", "settings-task-list.png"})
        EXPECT_TRUE(std::filesystem::exists(pictures / ("host-brightfen-for-google-" + std::string(page))))
            << page << "\n"
            << run.out;
    // No box: every page opened.
    EXPECT_EQ(run.out.find("host-brightfen-for-google.png"), std::string::npos) << run.out;
}

}  // namespace
