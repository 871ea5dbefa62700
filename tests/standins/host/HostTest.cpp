// Runs the host stand-in as a person would, each command a process of its own.

#include "common/TestEnv.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#ifndef QMTR_HOST_PATH
#error "QMTR_HOST_PATH must name the qmtr-host program"
#endif

namespace {

struct HostRun {
    int status = -1;
    std::string out;
};

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

HostRun Host(const std::string& args)
{
    HostRun run;
    const std::string command = Quote(QMTR_HOST_PATH) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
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

}  // namespace

TEST(Host, CreateAddListAndDeleteAcrossProcesses)
{
    qmtr::test::TempDir dir;
    const std::string file = Quote((dir / "cal.zq0").string());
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
    const std::string file = Quote(path.string());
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
        {"missing file", "list " + Quote((dir / "none.zq0").string()), "0x80070002"},
    };
    for (const auto& c : cases) {
        const HostRun run = Host(c.args);
        EXPECT_NE(run.status, 0) << c.what;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.what << ": " << run.out;
        EXPECT_EQ(Bytes(path), before) << c.what;
    }
}
