// Whole runs through `qmtr-host sync` when the access to Google is lost or
// partial: a grant Google refuses (invalid_grant), a grant that leaves the
// Calendar or the Tasks permission out, and Google out of reach on a run after
// the first. Each run must tell the user the cause and what to do, leave the
// other kind and the token endpoint alone, and a run after the cause is gone
// must change nothing.

#include "common/Network.h"
#include "framework/ResultCodes.h"
#include "framework/UserMessages.h"
#include "google/GoogleAccountStorage.h"
#include "platform/Format.h"
#include "standins/host/HostSettings.h"
#include "worker/HostRunFixture.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>

using qmtr::test::ProcessRun;
using qmtr::test::ResultLine;

namespace {

constexpr const char* kAccessListId = standin::GoogleStandin::kDefaultTaskListId;
constexpr const char* kCalendarScope = "https://www.googleapis.com/auth/calendar";
constexpr const char* kTasksScope = "https://www.googleapis.com/auth/tasks";

// A port of this machine that nothing listens on.
// Both kinds bound: the calendar's events and the task list's tasks.
class HostAccessRun : public qmtr::test::HostRunFixture {
public:
    HostAccessRun() : HostRunFixture(qmtr::test::kEventsRun) {}

    void AddLocalEvent(const std::string& subject)
    {
        const auto run = Host({"add-event", DataFilePath(), "--subject", subject, "--start", "2026-12-24T10:00",
                               "--end", "2026-12-24T11:00"});
        EXPECT_EQ(run.status, 0) << run.out;
    }
    void AddLocalTask(const std::string& subject)
    {
        const auto run = Host({"add-task", DataFilePath(), "--subject", subject, "--due", "2026-12-24"});
        EXPECT_EQ(run.status, 0) << run.out;
    }
    ProcessRun SyncBoth(bool changed = true)
    {
        std::vector<std::string> arguments{"sync", DataFilePath()};
        if (changed) {
            arguments.push_back("--events-changed");
            arguments.push_back("--tasks-changed");
        }
        return Host(arguments);
    }
    // The grant as Google's consent screen leaves it: only these scopes ticked ("" all).
    ProcessRun Grant(const std::string& ticked)
    {
        standin_.SetConsentScopes(ticked);
        return Host({"connect", DataFilePath(), "--calendar", kCalendarId, "--tasklist", kAccessListId});
    }
    std::vector<std::string> GoogleTasks() const
    {
        std::vector<std::string> titles;
        for (const auto& id : standin_.TaskIds(kAccessListId)) {
            rapidjson::Document doc;
            doc.Parse(standin_.GetTask(kAccessListId, id).c_str());
            if (!doc.HasParseError() && !doc.HasMember("deleted"))
                titles.emplace_back(doc["title"].GetString());
        }
        std::sort(titles.begin(), titles.end());
        return titles;
    }
    int Requests(const std::string& path) const
    {
        const auto requests = standin_.Requests();
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                              [&](const auto& r) { return path.empty() || r.path == path; }));
    }
    bool LogContains(const std::string& text) const
    {
        const auto texts = LogTexts();
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    CGoogleAccountInfo StoredAccount() const
    {
        CGoogleAccountInfo stored;
        EXPECT_TRUE(ReadAccountRecord(platform::ToUtf16(AccountKey()), stored));
        return stored;
    }

protected:
    std::vector<std::string> ConnectArguments() const override
    {
        return {"--calendar", kCalendarId, "--tasklist", kAccessListId};
    }
    std::string AddFirstItem(bool) override { return ""; }
    std::vector<std::string> GoogleIds() const override { return standin_.EventIds(kCalendarId); }
    std::vector<std::string> GoogleSide() const override
    {
        std::vector<std::string> subjects;
        for (const auto& id : standin_.EventIds(kCalendarId)) {
            rapidjson::Document doc;
            doc.Parse(standin_.GetEvent(kCalendarId, id).c_str());
            if (!doc.HasParseError() && std::string(doc["status"].GetString()) != "cancelled")
                subjects.emplace_back(doc["summary"].GetString());
        }
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }
};

// Google refuses the refresh token (the user removed the access, or it went
// unused for six months): the run asks for a new grant on the General page,
// refreshes once, and no later run sends the refused token until access is granted again.
TEST_F(HostAccessRun, ARefusedGrantAsksForANewOneAndIsNotSentAgain)
{
    AddLocalEvent("Meeting");
    ASSERT_EQ(SyncBoth().status, 0);
    ASSERT_EQ(GoogleSide(), std::vector<std::string>{"Meeting"});

    const CGoogleAccountInfo granted = StoredAccount();
    standin_.RevokeRefreshToken(platform::ToUtf8(granted.refreshToken));
    standin_.ClearRequests();
    // A run the host reports as without changes: the probe meets the refusal first.
    ProcessRun run = SyncBoth(false);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find(ResultLine(E_AUTHORIZATION_FAILED)), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"Grant Access...\" on the General page"), std::string::npos) << run.out;
    EXPECT_EQ(Requests("/o/oauth2/token"), 1) << "the token endpoint is asked once";
    EXPECT_TRUE(LogContains("\"Grant Access...\" on the General page")) << "the run's report says what to do";
    // The record keeps the choices; only the refused token is gone from it.
    const CGoogleAccountInfo refused = StoredAccount();
    EXPECT_TRUE(refused.IsRefreshTokenRefused());
    EXPECT_EQ(refused.calendarId, granted.calendarId);
    EXPECT_EQ(refused.taskListName, granted.taskListName);

    // Later runs send nothing at all until access is granted again.
    standin_.ClearRequests();
    run = SyncBoth();
    EXPECT_NE(run.out.find(ResultLine(E_AUTHORIZATION_FAILED)), std::string::npos) << run.out;
    EXPECT_EQ(Requests(""), 0);

    // A new grant: the run goes on, and a further one changes nothing.
    ASSERT_EQ(Grant("").status, 0);
    run = SyncBoth();
    EXPECT_EQ(run.status, 0) << run.out;
    run = SyncBoth(false);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(GoogleSide(), std::vector<std::string>{"Meeting"});
    EXPECT_EQ(LocalSide(), std::vector<std::string>{"Meeting"});
}

// The consent screen let the user leave one permission unticked: the other
// kind synchronizes, and the run fails with a text that names the missing
// permission and what to do, run after run, until access is granted in full.
struct PartialGrant {
    const char* ticked;
    HRESULT code;
    const char* missing;
    std::vector<std::string> events;
    std::vector<std::string> tasks;
};

void PrintTo(const PartialGrant& grant, std::ostream* out) { *out << grant.missing; }

class HostPartialGrantRun : public HostAccessRun, public ::testing::WithParamInterface<PartialGrant> {};

TEST_P(HostPartialGrantRun, TheOtherKindSynchronizesAndTheMissingPermissionIsNamed)
{
    const PartialGrant& c = GetParam();
    const ProcessRun grant = Grant(c.ticked);
    ASSERT_EQ(grant.status, 0) << grant.out;
    EXPECT_NE(grant.out.find(std::string("not granted: ") + c.missing), std::string::npos) << grant.out;
    AddLocalEvent("Meeting");
    AddLocalTask("Buy milk");

    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const ProcessRun run = SyncBoth();
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.out.find(ResultLine(c.code)), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(std::string("permission to use ") + c.missing), std::string::npos) << run.out;
        EXPECT_EQ(GoogleSide(), c.events);
        EXPECT_EQ(GoogleTasks(), c.tasks);
    }
    EXPECT_TRUE(LogContains(std::string("permission to use ") + c.missing)) << "the run's report names it";

    ASSERT_EQ(Grant("").status, 0);
    ProcessRun run = SyncBoth();
    EXPECT_EQ(run.status, 0) << run.out;
    run = SyncBoth(false);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(GoogleSide(), std::vector<std::string>{"Meeting"});
    EXPECT_EQ(GoogleTasks(), std::vector<std::string>{"Buy milk"});
    EXPECT_EQ(LocalSide(), std::vector<std::string>{"Meeting"});
}

INSTANTIATE_TEST_SUITE_P(
    Grants, HostPartialGrantRun,
    ::testing::Values(PartialGrant{kCalendarScope, E_TASKS_NOT_GRANTED, "Google Tasks", {"Meeting"}, {}},
                      PartialGrant{kTasksScope, E_CALENDAR_NOT_GRANTED, "Google Calendar", {}, {"Buy milk"}}),
    [](const ::testing::TestParamInfo<PartialGrant>& info) {
        return std::string(info.param.code == E_TASKS_NOT_GRANTED ? "WithoutTasks" : "WithoutCalendar");
    });

// The chosen calendar or task list deleted on Google (or no longer the
// account's): run after run, the other kind synchronizes and the run says which
// one is gone and to select another in the settings, asking nothing of
// support; with another one chosen, the run goes through and a further one
// changes nothing.
struct GoneList {
    const char* name;
    bool tasks;
    HRESULT code;
    const char* says;
};

void PrintTo(const GoneList& gone, std::ostream* out) { *out << gone.name; }

class HostGoneListRun : public HostAccessRun, public ::testing::WithParamInterface<GoneList> {};

TEST_P(HostGoneListRun, EachRunSaysToSelectAnother)
{
    const GoneList& c = GetParam();
    standin::CalendarSpec work;
    work.id = "work@group.calendar.google.com";
    work.summary = "Work";
    standin_.AddCalendar(work);
    const std::string chores = standin_.AddTaskList("Chores");
    ProcessRun run = Host({"connect", DataFilePath(), "--calendar", work.id, "--tasklist", chores});
    ASSERT_EQ(run.status, 0) << run.out;
    AddLocalEvent("Meeting");
    AddLocalTask("Buy milk");
    ASSERT_EQ(SyncBoth().status, 0);
    ASSERT_TRUE(c.tasks ? standin_.RemoveTaskList(chores) : standin_.RemoveCalendar(work.id));
    // a change of the kind whose list is still there
    if (c.tasks)
        AddLocalEvent("Dentist");
    else
        AddLocalTask("Call mom");

    const std::string text = platform::ToUtf8(GetUserMessageForCode(c.code, FALSE));
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    for (const char* asksSupport : {"support", "unexpected"})
        EXPECT_EQ(text.find(asksSupport), std::string::npos) << text;
    for (bool changed : {true, false}) {
        SCOPED_TRACE(changed ? "a run with changes" : "a run the host reports as without changes");
        run = SyncBoth(changed);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.out.find(ResultLine(c.code)), std::string::npos) << run.out;
    }
    EXPECT_FALSE(LogContains("Please send a copy"));
    if (c.tasks) {
        EXPECT_EQ(standin_.EventIds(work.id).size(), 2u) << "the events still go";
    } else {
        EXPECT_EQ(standin_.TaskIds(chores).size(), 2u) << "the tasks still go";
    }

    // another one chosen in the settings
    run = Host({"connect", DataFilePath(), "--calendar", kCalendarId, "--tasklist", kAccessListId});
    ASSERT_EQ(run.status, 0) << run.out;
    run = SyncBoth();
    EXPECT_EQ(run.status, 0) << run.out;
    run = SyncBoth(false);
    EXPECT_EQ(run.status, 0) << run.out;
    const std::vector<std::string> events =
        c.tasks ? std::vector<std::string>{"Dentist", "Meeting"} : std::vector<std::string>{"Meeting"};
    const std::vector<std::string> tasks =
        c.tasks ? std::vector<std::string>{"Buy milk"} : std::vector<std::string>{"Buy milk", "Call mom"};
    EXPECT_EQ(GoogleSide(), events);
    EXPECT_EQ(LocalSide(), events);
    EXPECT_EQ(GoogleTasks(), tasks);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, HostGoneListRun,
    ::testing::Values(GoneList{"Calendar", false, E_INVALID_GOOGLE_LIST, "select a Google calendar"},
                      GoneList{"TaskList", true, E_TASKS_INVALID_LIST, "select a Google task list"}),
    [](const ::testing::TestParamInfo<GoneList>& info) { return std::string(info.param.name); });

// Google out of reach on a run after the first (a laptop offline, the host
// reporting no change): the same text as on a first run, and the run after
// the connection is back changes nothing.
TEST_F(HostAccessRun, GoogleOutOfReachAfterTheFirstRunSaysSo)
{
    struct Case {
        const char* name;
        bool tokenExpired;  // the run must first refresh its access
        bool apiReachable;  // only the accounts host is out of reach
    };
    const Case cases[] = {
        {"offline", false, false},
        {"offline after the access expired", true, false},
        {"accounts host out of reach after the access expired", true, true},
    };
    const qmtr::test::ScopedEnv shortWaits("QMTR_TEST_SHORT_WAITS", "1");
    AddLocalEvent("Meeting");
    ASSERT_EQ(SyncBoth().status, 0);
    const std::string unreachable = "127.0.0.1:" + std::to_string(qmtr::test::ClosedPort());
    auto point = [](const std::string& accounts, const std::string& api) {
        standin::host::WriteInstallValues({{"--google-accounts", accounts}, {"--google-api", api}});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tokenExpired)
            standin_.ExpireAccessTokens();
        point("http://" + unreachable, c.apiReachable ? standin_.HostPort() : unreachable);
        ProcessRun run = SyncBoth(false);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.out.find(ResultLine(E_CANNOT_CONNECT)), std::string::npos) << run.out;
        EXPECT_TRUE(LogContains("Please connect to the internet to use Brightfen for Google."));

        point(standin_.BaseUrl(), standin_.HostPort());
        run = SyncBoth(false);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(GoogleSide(), std::vector<std::string>{"Meeting"});
        EXPECT_EQ(LocalSide(), std::vector<std::string>{"Meeting"});
    }
}

// The connection lost in the middle of a run, while a kind reads its list:
// the text of a connection that cannot be made, naming the kind's own
// service, and the run after the connection is back takes the change.
TEST_F(HostAccessRun, AConnectionLostDuringARunSaysSo)
{
    struct Case {
        const char* name;
        bool tasks;
        HRESULT code;
    };
    const Case cases[] = {
        {"events", false, E_CANNOT_CONNECT},
        {"tasks", true, E_TASKS_CANNOT_CONNECT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SyncBoth().status, 0);
        NextSecond();
        if (c.tasks)
            AddLocalTask("Buy milk");
        else
            AddLocalEvent("Meeting");
        standin::Fault drop;
        drop.method = "GET";
        drop.path = c.tasks ? std::string("/tasks/v1/lists/") + kAccessListId + "/tasks"
                            : std::string("/calendar/v3/calendars/") + kCalendarId + "/events";
        drop.kind = standin::FaultKind::Drop;
        drop.count = 1000;
        standin_.AddFault(drop);
        ProcessRun run = SyncBoth();
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.out.find(ResultLine(c.code)), std::string::npos) << run.out;

        standin_.ClearFaults();
        run = SyncBoth();
        EXPECT_EQ(run.status, 0) << run.out;
        if (c.tasks) {
            EXPECT_EQ(GoogleTasks(), std::vector<std::string>{"Buy milk"});
        } else {
            EXPECT_EQ(GoogleSide(), std::vector<std::string>{"Meeting"});
            EXPECT_EQ(LocalSide(), std::vector<std::string>{"Meeting"});
        }
    }
}

}  // namespace
