// Runs the host stand-in as a person would, each command a process of its own.

#include "SiteStandin.h"
#include "common/DataFileFixture.h"
#include "common/ProcessRunner.h"
#include "common/TestEnv.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#ifndef QMTR_HOST_PATH
#error "QMTR_HOST_PATH must name the qmtr-host program"
#endif

namespace {

using HostRun = qmtr::test::ProcessRun;
using qmtr::test::ShellQuote;

// Runs the host with the arguments; prefix, when given, stands in front of them
// in place of the program (to run it as another user).
HostRun Host(const std::string& args, const std::string& prefix = "")
{
    return qmtr::test::RunShell((prefix.empty() ? ShellQuote(QMTR_HOST_PATH) + " " : prefix) + args);
}

std::string Bytes(const std::filesystem::path& path)
{
    std::string out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        std::array<char, 4096> buffer{};
        size_t n = 0;
        while ((n = fread(buffer.data(), 1, buffer.size(), f)) > 0)
            out.append(buffer.data(), n);
        fclose(f);
    }
    return out;
}

// Makes a file with a few items through the host, and gives its bytes.
std::vector<uint8_t> SmallFile(const std::filesystem::path& path)
{
    const std::string file = ShellQuote(path.string());
    EXPECT_EQ(Host("create " + file).status, 0);
    EXPECT_EQ(Host("add-event " + file + " --subject One --start 2026-12-07T10:00 --end 2026-12-07T11:00").status, 0);
    EXPECT_EQ(Host("add-event " + file + " --subject Two --start 2026-12-08T10:00 --end 2026-12-08T11:00").status, 0);
    EXPECT_EQ(Host("add-task " + file + " --subject Three").status, 0);
    return qmtr::test::ReadFileBytes(path);
}

}  // namespace

TEST(Host, DamagedFilesAreReportedAndNeverWritten)
{
    using qmtr::test::Layout;
    qmtr::test::TempDir dir;
    const auto path = dir / "d.zq0";
    const auto base = SmallFile(path);
    const Layout at(base);
    const std::string file = ShellQuote(path.string());
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool addFails;  // a task can still be added beside a damaged event
    };
    const Case cases[] = {
        {"zeroed index page pointer", [&](auto& b) { qmtr::test::Put(b, at.directory[0] + 4, 0); }, true},
        {"zeroed index entry", [&](auto& b) { std::fill_n(b.begin() + at.Entry(17), 6, 0); }, false},
        {"cut tail", [&](auto& b) { b.resize(b.size() - 100); }, true},
    };
    for (const auto& c : cases) {
        auto bytes = base;
        c.damage(bytes);
        std::filesystem::remove(path);
        qmtr::test::WriteFileBytes(path, bytes);
        const HostRun list = Host("list " + file);
        EXPECT_EQ(list.status, 1) << c.name << ": " << list.out;
        EXPECT_NE(list.out.find("0x8004052"), std::string::npos) << c.name << ": " << list.out;
        EXPECT_EQ(Host("check " + file).status, 1) << c.name;
        EXPECT_EQ(Host("compact " + file).status, 1) << c.name;
        EXPECT_EQ(qmtr::test::ReadFileBytes(path), bytes) << c.name;
        if (!c.addFails)
            continue;
        // Adds tried again and again: each fails, and not a byte changes.
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_EQ(Host("add-task " + file + " --subject Again").status, 1) << c.name;
        EXPECT_EQ(qmtr::test::ReadFileBytes(path), bytes) << c.name;
    }
}

TEST(Host, ReadOnlyFilesAreListed)
{
    qmtr::test::TempDir dir;
    const auto path = dir / "r.zq0";
    const auto bytes = SmallFile(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    // File modes do not stop root: then the host runs as nobody, who may only read.
    std::string as;
    const auto root = qmtr::test::IsolatedEnvironment::Root();
    const auto traverse = std::filesystem::perms::others_exec;
    if (geteuid() == 0) {
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        std::filesystem::permissions(root, traverse, std::filesystem::perm_options::add);
        std::filesystem::permissions(dir.Path(), traverse, std::filesystem::perm_options::add);
    }
    const std::string file = ShellQuote(path.string());
    const HostRun list = Host(file + " --json", as + ShellQuote(QMTR_HOST_PATH) + " list ");
    EXPECT_EQ(list.status, 0) << list.out;
    EXPECT_NE(list.out.find("\"Two\""), std::string::npos) << list.out;
    EXPECT_EQ(Host("check " + file, as + ShellQuote(QMTR_HOST_PATH) + " ").status, 0);
    EXPECT_EQ(Host("add-task " + file + " --subject No", as + ShellQuote(QMTR_HOST_PATH) + " ").status, 1);
    EXPECT_EQ(qmtr::test::ReadFileBytes(path), bytes);
    if (geteuid() == 0)
        std::filesystem::permissions(root, traverse, std::filesystem::perm_options::remove);
}

TEST(Host, CompactGivesFreedSpaceBack)
{
    qmtr::test::TempDir dir;
    const auto path = dir / "c.zq0";
    const std::string file = ShellQuote(path.string());
    ASSERT_EQ(Host("create " + file).status, 0);
    const std::string text(4000, 'x');
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(Host("add-event " + file + " --subject E" + std::to_string(i) +
                       " --start 2026-12-07T10:00 --end 2026-12-07T11:00 --description " + text)
                      .status,
                  0);
    const auto grown = std::filesystem::file_size(path);
    for (int id = 19; id < 24; ++id)
        ASSERT_EQ(Host("delete " + file + " " + std::to_string(id)).status, 0);
    EXPECT_GE(std::filesystem::file_size(path), grown);  // deleting alone gives nothing back
    const HostRun compact = Host("compact " + file);
    ASSERT_EQ(compact.status, 0) << compact.out;
    EXPECT_LT(std::filesystem::file_size(path), grown - 5 * 8000);
    const HostRun check = Host("check " + file);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("sound, 3 events, 0 tasks"), std::string::npos) << check.out;
    EXPECT_EQ(qmtr::test::IntegrityWalk(qmtr::test::ReadFileBytes(path)), "");
}

TEST(Host, CreateAddListAndDeleteAcrossProcesses)
{
    qmtr::test::TempDir dir;
    const std::string file = ShellQuote((dir / "cal.zq0").string());
    ASSERT_EQ(Host("create " + file).status, 0);
    ASSERT_EQ(Host("add-event " + file +
                   " --subject 'Team meeting' --start 2026-12-07T10:00 --end 2026-12-07T11:00 --location 'Room 2'"
                   " --description 'line one' --repeat weekly --count 6 --skip 2026-12-21")
                  .status,
              0);
    ASSERT_EQ(Host("add-task " + file + " --subject Report --due 2026-12-18").status, 0);

    const HostRun list = Host("list " + file + " --json");
    ASSERT_EQ(list.status, 0) << list.out;
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(list.out.c_str()).HasParseError()) << list.out;
    const auto& events = doc["events"];
    ASSERT_EQ(events.Size(), 1u);
    const auto& e = events[0];
    EXPECT_EQ(e["id"].GetUint(), 16u);
    EXPECT_STREQ(e["subject"].GetString(), "Team meeting");
    EXPECT_STREQ(e["start"].GetString(), "2026-12-07T10:00:00");
    EXPECT_STREQ(e["end"].GetString(), "2026-12-07T11:00:00");
    EXPECT_FALSE(e["allDay"].GetBool());
    EXPECT_STREQ(e["location"].GetString(), "Room 2");
    EXPECT_STREQ(e["description"].GetString(), "line one\r");
    EXPECT_STREQ(e["recurrence"]["frequency"].GetString(), "weekly");
    EXPECT_EQ(e["recurrence"]["count"].GetInt(), 6);
    ASSERT_EQ(e["skipped"].Size(), 1u);
    EXPECT_STREQ(e["skipped"][0].GetString(), "2026-12-21");
    ASSERT_EQ(doc["tasks"].Size(), 1u);
    EXPECT_STREQ(doc["tasks"][0]["due"].GetString(), "2026-12-18");
    EXPECT_FALSE(doc["tasks"][0]["completed"].GetBool());

    const std::string taskId = std::to_string(doc["tasks"][0]["id"].GetUint());
    ASSERT_EQ(Host("delete " + file + " " + taskId).status, 0);
    const HostRun after = Host("list " + file);
    EXPECT_EQ(after.status, 0);
    EXPECT_NE(after.out.find("Team meeting"), std::string::npos);
    EXPECT_EQ(after.out.find("Report"), std::string::npos);
}

TEST(Host, FailedCommandsSayWhyAndChangeNothing)
{
    qmtr::test::TempDir dir;
    const auto path = dir / "p.zq0";
    const std::string file = ShellQuote(path.string());
    ASSERT_EQ(Host("create " + file + " --password s3cret").status, 0);
    ASSERT_EQ(Host("add-task " + file + " --subject One --password s3cret").status, 0);
    const std::string before = Bytes(path);

    struct Case {
        const char* what;
        std::string args;
        const char* says;
    };
    const Case cases[] = {
        {"wrong password", "add-task " + file + " --subject Two --password nope", "Invalid password"},
        {"no password", "list " + file, "Invalid password"},
        {"not an occurrence",
         "add-event " + file +
             " --subject X --start 2026-12-07T10:00 --end 2026-12-07T11:00"
             " --repeat weekly --skip 2026-12-08 --password s3cret",
         "not an occurrence"},
        {"no such record", "delete " + file + " 99 --password s3cret", "0x80040560"},
        {"existing file", "create " + file, "0x80070050"},
        {"missing file", "list " + ShellQuote((dir / "none.zq0").string()), "0x80070002"},
    };
    for (const auto& c : cases) {
        const HostRun run = Host(c.args);
        EXPECT_NE(run.status, 0) << c.what;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.what << ": " << run.out;
        EXPECT_EQ(Bytes(path), before) << c.what;
    }
}

// ---- the interface library's commands

// These commands load Qt, whose font library keeps what it allocated until the
// process ends: the leak check of a sanitizer build is left out for them.
HostRun QtHost(const std::string& args)
{
    return Host(args, "ASAN_OPTIONS=detect_leaks=0 " + ShellQuote(QMTR_HOST_PATH) + " ");
}

TEST(HostInterface, LogFileNamesTheLibrarysLog)
{
    const HostRun run = QtHost("log-file");
    ASSERT_EQ(run.status, 0) << run.out;
    const char* state = std::getenv("XDG_STATE_HOME");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(run.out, std::string(state) + "/Corvane Software/Logs/qmtr_logs/qmtr_log_full.txt\n");
}

TEST(HostInterface, ErrorReportAndAboutBoxOffscreen)
{
    qmtr::test::TempDir dir;
    const std::string pictures = ShellQuote((dir / "pictures").string());
    HostRun run = QtHost("report-error 0x80040695 --screenshot " + pictures);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("box \"Brightfen for Google\" (style 0x40030) answered 1:\n  There is a problem with "
                           "synchronization.\n  \n  Unable to connect to Google Calendar.\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(std::filesystem::exists(dir / "pictures" / "report-error-0x80040695-brightfen-for-google.png"));

    run = QtHost("about --screenshot " + pictures);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("dialog \"About Brightfen for Google\""), std::string::npos) << run.out;
    EXPECT_TRUE(std::filesystem::exists(dir / "pictures" / "about-brightfen-for-google.png"));

    EXPECT_EQ(Host("report-error nope").status, 2);
    EXPECT_EQ(Host("about --answer yes").status, 2);  // answers need the offscreen script
}

TEST(HostInterface, UpdateCheckAgainstTheSiteStandin)
{
    standin::SiteStandin site;
    ASSERT_TRUE(site.Start());
    site.SetLatestVersion("6.3.6.0");
    unsetenv("BROWSER");
    ASSERT_EQ(Host("install --product-site " + site.BaseUrl()).status, 0);
    qmtr::test::TempDir dir;
    const HostRun run = QtHost("check-updates --screenshot " + ShellQuote(dir.Path().string()) + " --answer yes");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Version 6.3.6.0 is available for downloading."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("would start: xdg-open " + site.BaseUrl() +
                           "/cgi-bin/versionupdate.pl?product=qmtr&version=6.3.5.1&src=rel\n"),
              std::string::npos)
        << run.out;
    ASSERT_EQ(site.Requests().size(), 1u);
    EXPECT_EQ(site.Requests()[0].rawQuery, "product=qmtr&version=6.3.5.1&src=rel&type=m");
}

// Without QMTR_MACHINE_DIR the installer's values go beside the interface
// library, where the library itself looks for them.
TEST(HostInterface, InstallWritesWhereTheLibraryReads)
{
    standin::SiteStandin site;
    ASSERT_TRUE(site.Start());
    site.SetLatestVersion("6.3.6.0");
    unsetenv("BROWSER");
    qmtr::test::TempDir dir;
    std::filesystem::create_directories(dir / "lib");
    // its test build, whose hooks answer the update check's box
    std::filesystem::copy_file(std::string(STANDIN_TEST_BINARY_DIR) + "/libqmtri_test.so",
                               dir / "lib" / "libqmtri_test.so");
    const std::string prefix =
        "env -u QMTR_MACHINE_DIR QMTR_INTERFACE_LIBRARY=" + ShellQuote((dir / "lib" / "libqmtri_test.so").string()) +
        " ASAN_OPTIONS=detect_leaks=0 " + ShellQuote(QMTR_HOST_PATH) + " ";
    ASSERT_EQ(Host("install --product-site " + site.BaseUrl(), prefix).status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "lib" / "qmtr-machine-registry.db"));

    const HostRun run =
        Host("check-updates --screenshot " + ShellQuote((dir / "shots").string()) + " --answer no", prefix);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Version 6.3.6.0 is available for downloading."), std::string::npos) << run.out;
    EXPECT_EQ(site.Requests().size(), 1u);
}
