// Whole runs through `qmtr-host sync` that Google does not let through as
// they are: a change it refuses, an entry that cannot be read, a calendar the
// account may only read, usage limits. A run that misses a change never ends
// as a success, says why in the user's terms, and the change goes with the
// next run that Google lets through; a failure of single events leaves the
// tasks to synchronize.

#include "framework/ResultCodes.h"
#include "framework/UserMessages.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "worker/HostRunFixture.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <ctime>

using qmtr::test::DayFromToday;
using qmtr::test::ProcessRun;
using qmtr::test::ResultLine;
using qmtr::test::RunSummary;

namespace {

using Texts = std::vector<std::string>;

constexpr const char* kFailuresListId = standin::GoogleStandin::kDefaultTaskListId;

class HostRunFailures : public qmtr::test::HostRunFixture {
public:
    HostRunFailures() : HostRunFixture(qmtr::test::kEventsRun) {}

    // A run in which the host reports changes of both kinds.
    ProcessRun SyncBoth() { return Host({"sync", DataFilePath(), "--events-changed", "--tasks-changed"}); }
    // One event bound on both sides by a first run.
    void BindMeeting()
    {
        const std::string date = DayFromToday(3);
        const auto add = Host({"add-event", DataFilePath(), "--subject", "Meeting", "--start", date + "T10:00", "--end",
                               date + "T11:00"});
        ASSERT_EQ(add.status, 0) << add.out;
        const auto run = Sync();
        ASSERT_EQ(run.status, 0) << run.out;
        ASSERT_EQ(GoogleSide(), Texts{"Meeting"});
        googleId = GoogleIds().at(0);
        localId = LocalList().at(0).first;
        NextSecond();
    }
    std::string AddLocalTask(const std::string& title)
    {
        const auto run = Host({"add-task", DataFilePath(), "--subject", title, "--due", "2026-12-24"});
        EXPECT_EQ(run.status, 0) << run.out;
        const auto at = run.out.find("added task ");
        return at == std::string::npos ? "" : run.out.substr(at + 11, run.out.find('\n', at) - at - 11);
    }
    void AddGoogleTask(const std::string& title)
    {
        std::string error;
        EXPECT_FALSE(standin_.PutTask(kFailuresListId, R"({"title":")" + title + R"("})", &error).empty()) << error;
    }
    Texts GoogleTasks() const
    {
        Texts titles;
        for (const auto& id : standin_.TaskIds(kFailuresListId)) {
            rapidjson::Document doc;
            doc.Parse(standin_.GetTask(kFailuresListId, id).c_str());
            if (!doc.HasParseError() && !(doc.HasMember("deleted") && doc["deleted"].GetBool()))
                titles.emplace_back(doc["title"].GetString());
        }
        std::sort(titles.begin(), titles.end());
        return titles;
    }
    Texts LocalTasks()
    {
        rapidjson::Document doc;
        doc.Parse(LocalJson().c_str());
        Texts titles;
        if (doc.HasParseError() || !doc.HasMember("tasks"))
            return titles;
        for (const auto& task : doc["tasks"].GetArray())
            titles.emplace_back(task["subject"].GetString());
        std::sort(titles.begin(), titles.end());
        return titles;
    }
    static standin::Fault MakeFault(const std::string& method, const std::string& path, int status, const char* reason,
                                    const char* message)
    {
        standin::Fault fault;
        fault.method = method;
        fault.path = path;
        fault.status = status;
        fault.reason = reason;
        fault.message = message;
        return fault;
    }
    // A further run of both kinds changes nothing on either side.
    void ExpectBothSettled(const Texts& events, const Texts& tasks)
    {
        SCOPED_TRACE("the further run");
        const auto run = SyncBoth();
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(GoogleSide(), events);
        EXPECT_EQ(LocalSide(), events);
        EXPECT_EQ(GoogleTasks(), tasks);
        EXPECT_EQ(LocalTasks(), tasks);
        // the summary lines of this call, from its banner on
        const auto texts = LogTexts();
        const auto banner =
            std::find_if(texts.rbegin(), texts.rend(), [](const auto& t) { return t.rfind("manual 0x", 0) == 0; });
        int summaries = 0;
        for (auto it = texts.rbegin(); it != banner; ++it) {
            if (it->find("Added:") == std::string::npos)
                continue;
            ++summaries;
            EXPECT_NE(it->find("Added: 0    Updated: 0    Deleted: 0"), std::string::npos) << *it;
        }
        EXPECT_EQ(summaries, 4);
    }
    static std::string EventsPath() { return std::string("/calendar/v3/calendars/") + kCalendarId + "/events/*"; }
    static std::string TasksPath() { return std::string("/tasks/v1/lists/") + kFailuresListId + "/tasks/*"; }
    bool LogHasLine(const std::string& text) const
    {
        const auto texts = LogTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

protected:
    std::vector<std::string> ConnectArguments() const override
    {
        if (!withTasks_)
            return {"--calendar", kCalendarId};
        return {"--calendar", kCalendarId, "--tasklist", kFailuresListId};
    }
    std::string AddFirstItem(bool) override { return ""; }
    std::vector<std::string> GoogleIds() const override { return standin_.EventIds(kCalendarId); }
    Texts GoogleSide() const override { return GoogleEventSummaries(); }

    // The task list is bound too (a run then asks Google for both kinds).
    bool withTasks_ = false;
};

// How the events part fails in the run after binding.
struct EventsFailure {
    const char* name;
    bool unreadable;  // else Google refuses the desktop edit once
    HRESULT code;
};

class EventsFailureRun : public HostRunFailures, public ::testing::WithParamInterface<EventsFailure> {
public:
    EventsFailureRun() { withTasks_ = true; }
};

// A change Google refuses once.
struct Refusal {
    const char* name;
    bool task;
    int status;
    const char* reason;
    const char* message;
    HRESULT code;
};

class RefusalRun : public HostRunFailures, public ::testing::WithParamInterface<Refusal> {
public:
    RefusalRun() { withTasks_ = GetParam().task; }
};

}  // namespace

// An event entry that cannot be read (named in the summary, no failure), or an
// event change Google refuses (a failure of that event, which the run reports),
// leaves the tasks, new on both sides, to synchronize in the same run.
TEST_P(EventsFailureRun, LeavesTheTasksToSynchronize)
{
    const EventsFailure& c = GetParam();
    BindMeeting();
    const std::string entry = standin_.GetEvent(kCalendarId, googleId);
    if (c.unreadable) {
        // a number where Google gives a text
        ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, googleId, R"({"created":5})"));
    } else {
        EditLocal("Local edit");
        standin_.AddFault(MakeFault("PATCH", EventsPath(), 412, "conditionNotMet", "Precondition Failed"));
    }
    AddLocalTask("Buy milk");
    AddGoogleTask("Call mom");

    auto run = SyncBoth();
    EXPECT_EQ(run.status != 0, c.code != S_OK) << run.out;
    EXPECT_NE(run.out.find(ResultLine(c.code)), std::string::npos) << run.out;
    EXPECT_EQ(GoogleTasks(), (Texts{"Buy milk", "Call mom"}));
    EXPECT_EQ(LocalTasks(), (Texts{"Buy milk", "Call mom"}));

    if (c.unreadable) {
        rapidjson::Document was;
        was.Parse(entry.c_str());
        ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, googleId,
                                         std::string(R"({"created":")") + was["created"].GetString() +
                                             R"(","updated":")" + was["updated"].GetString() + R"("})"));
    }
    run = SyncBoth();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    const Texts events{c.unreadable ? "Meeting" : "Local edit"};
    EXPECT_EQ(GoogleSide(), events);
    EXPECT_EQ(LocalSide(), events);
    EXPECT_EQ(GoogleTasks(), (Texts{"Buy milk", "Call mom"}));
    ExpectBothSettled(events, {"Buy milk", "Call mom"});
}

INSTANTIATE_TEST_SUITE_P(Events, EventsFailureRun,
                         ::testing::Values(EventsFailure{"Unreadable", true, S_OK},
                                           EventsFailure{"Refused", false, E_SEND_CHANGES_FAILED}),
                         qmtr::test::ScenarioName());

// Google refuses one change: the run fails with the service's own words and
// counts the change as not taken; the next run sends it again and Google
// takes it. Then nothing is left to do.
TEST_P(RefusalRun, FailsTheRunAndTheChangeGoesWithTheNextOne)
{
    const Refusal& c = GetParam();
    BindMeeting();
    std::string taskId;
    if (c.task) {
        taskId = AddLocalTask("Buy milk");
        ASSERT_EQ(SyncBoth().status, 0);
        NextSecond();
        ASSERT_EQ(Host({"edit", DataFilePath(), taskId, "--subject", "Buy oat milk"}).status, 0);
    } else {
        EditLocal("Local edit");
    }
    standin_.AddFault(MakeFault("PATCH", c.task ? TasksPath() : EventsPath(), c.status, c.reason, c.message));

    auto run = SyncBoth();
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(ResultLine(c.code)), std::string::npos) << run.out;
    EXPECT_TRUE(LogHasLine(c.task ? "Google Tasks:      Not taken: 1" : "Google Calendar:   Not taken: 1"));
    EXPECT_EQ(GoogleSide(), Texts{"Meeting"});

    run = SyncBoth();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    if (c.task) {
        EXPECT_EQ(GoogleTasks(), Texts{"Buy oat milk"});
        ExpectBothSettled({"Meeting"}, {"Buy oat milk"});
    } else {
        EXPECT_EQ(GoogleSide(), Texts{"Local edit"});
        ExpectSummary(LastSummary(), RunSummary{{0, 1, 0}, {0, 0, 0}});
        ExpectSettled({"Local edit"}, {"Local edit"}, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RefusalRun,
    ::testing::Values(Refusal{"EventForbidden", false, 403, "forbidden", "Forbidden", E_SEND_CHANGES_FAILED},
                      Refusal{"EventNotFound", false, 404, "notFound", "Not Found", E_SEND_CHANGES_FAILED},
                      Refusal{"TaskForbidden", true, 403, "forbidden", "Forbidden", E_TASKS_SEND_CHANGES_FAILED}),
    qmtr::test::ScenarioName());

// An event no longer on Google at all (not even cancelled) answers the desktop
// edit 404: the edit becomes a new event, as a full run would send it.
TEST_F(HostRunFailures, AnEditOfAnEventGoneFromGoogleMakesItAnew)
{
    BindMeeting();
    EditLocal("Local edit");
    ASSERT_TRUE(standin_.PurgeEvent(kCalendarId, googleId));
    const auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    EXPECT_EQ(GoogleSide(), Texts{"Local edit"});
    EXPECT_EQ(LocalSide(), Texts{"Local edit"});
    ExpectSettled({"Local edit"}, {"Local edit"}, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

// A calendar the account may now only read: runs with nothing to send succeed
// and take Google's changes; a desktop change fails the run with a text that
// says the calendar is read-only, whether the run knew the role or Google
// answered 403 requiredAccessLevel; once the account may write, it goes.
TEST_F(HostRunFailures, AReadOnlyCalendarFailsOnlyARunWithChangesAndSaysSo)
{
    BindMeeting();
    ASSERT_TRUE(standin_.SetAccessRole(kCalendarId, "reader"));
    auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, googleId, R"({"summary":"Google edit"})"));
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(LocalSide(), Texts{"Google edit"});

    NextSecond();
    EditLocal("Local edit");
    const std::string readOnly = ResultLine(E_HTTP_WRITER_ACCESS_REQUIRED);
    EXPECT_NE(readOnly.find("read-only"), std::string::npos) << readOnly;
    run = Sync();
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(readOnly), std::string::npos) << run.out;
    ASSERT_TRUE(standin_.SetAccessRole(kCalendarId, "writer"));
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(GoogleSide(), Texts{"Local edit"});

    // Only to Google, without reading the calendar after the new direction's
    // first run: the run does not know the role, and the change meets Google's
    // own refusal.
    Setting("SDIR", "1");
    GlobalSetting("LDC", "0");
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_TRUE(standin_.SetAccessRole(kCalendarId, "reader"));
    NextSecond();
    EditLocal("Second edit");
    standin_.ClearRequests();
    run = Sync();
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(readOnly), std::string::npos) << run.out;
    const auto requests = standin_.Requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.status == 403; }));
    EXPECT_EQ(GoogleSide(), Texts{"Local edit"});

    ASSERT_TRUE(standin_.SetAccessRole(kCalendarId, "writer"));
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(GoogleSide(), Texts{"Second edit"});
    ExpectSettled({"Second edit"}, {"Second edit"}, RunSummary{{0, 0, 0}, {-1, -1, -1}}, "1");
}

// Past Calendar's usage limits Google takes no change for hours: the run says
// that the changes wait, and the next run after the limits sends them.
TEST_F(HostRunFailures, UsageLimitsLetTheChangesWaitForALaterRun)
{
    // Google's back-off for the limit is waited out in a millisecond
    const qmtr::test::ScopedEnv shortWaits("QMTR_TEST_SHORT_WAITS", "1");
    BindMeeting();
    EditLocal("Local edit");
    standin_.SetUsageLimitsExceeded(true);
    auto run = Sync();
    EXPECT_NE(run.status, 0) << run.out;
    const std::string limited = ResultLine(E_HTTP_QUOTA_EXCEEDED);
    EXPECT_NE(limited.find("for a while"), std::string::npos) << limited;
    EXPECT_NE(limited.find("wait for the next synchronization"), std::string::npos) << limited;
    EXPECT_NE(run.out.find(limited), std::string::npos) << run.out;
    EXPECT_EQ(GoogleSide(), Texts{"Meeting"});

    standin_.SetUsageLimitsExceeded(false);
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(GoogleSide(), Texts{"Local edit"});
    ExpectSettled({"Local edit"}, {"Local edit"}, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

namespace {

// A failure the user can mend, and what the run's text tells them to do.
enum class Mendable { Cancelled, RateLimit, TasksUserRateLimit, TasksForbidden, FreeBusyOnly };

struct MendableFailure {
    const char* name;
    Mendable cause;
    HRESULT code;
    const char* says;
};

class MendableRun : public HostRunFailures, public ::testing::WithParamInterface<MendableFailure> {
public:
    MendableRun() { withTasks_ = true; }
};

}  // namespace

// The run says what happened and what the user does about it, and asks
// nothing of support; once the cause is gone the next run sends what waited,
// and a further one has nothing to do.
TEST_P(MendableRun, SaysWhatToDoAndTheNextRunGoesThrough)
{
    const MendableFailure& c = GetParam();
    // Google's back-off for a rate limit is waited out in a millisecond
    const qmtr::test::ScopedEnv shortWaits("QMTR_TEST_SHORT_WAITS", "1");
    BindMeeting();
    EditLocal("Local edit");
    AddLocalTask("Buy milk");
    // Google answers so past every retry.
    const auto always = [this](const char* method, const std::string& path, int status, const char* reason,
                               const char* message) {
        standin::Fault fault = MakeFault(method, path, status, reason, message);
        fault.count = 1000;
        standin_.AddFault(fault);
    };
    switch (c.cause) {
    case Mendable::Cancelled: Stop().Set(); break;
    case Mendable::RateLimit:
        // as the edit is sent
        always("PATCH", EventsPath(), 429, "rateLimitExceeded", "Rate Limit Exceeded");
        break;
    case Mendable::TasksUserRateLimit:
        // as the list is read
        always("GET", std::string("/tasks/v1/lists/") + kFailuresListId + "/tasks", 403, "userRateLimitExceeded",
               "User Rate Limit Exceeded");
        break;
    case Mendable::TasksForbidden:
        always("GET", std::string("/tasks/v1/users/@me/lists/") + kFailuresListId, 403, "forbidden", "Forbidden");
        break;
    case Mendable::FreeBusyOnly: ASSERT_TRUE(standin_.SetAccessRole(kCalendarId, "freeBusyReader")); break;
    }

    auto run = SyncBoth();
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(ResultLine(c.code)), std::string::npos) << run.out;
    const std::string text = platform::ToUtf8(GetUserMessageForCode(c.code, FALSE));
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    for (const char* asksSupport : {"support", "unexpected", "read-only"})
        EXPECT_EQ(text.find(asksSupport), std::string::npos) << text;
    for (const auto& line : LogTexts())
        EXPECT_EQ(line.find("Please send a copy"), std::string::npos) << line;

    switch (c.cause) {
    case Mendable::Cancelled: Stop().Reset(); break;
    case Mendable::FreeBusyOnly: ASSERT_TRUE(standin_.SetAccessRole(kCalendarId, "owner")); break;
    default: standin_.ClearFaults(); break;
    }
    run = SyncBoth();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(GoogleSide(), Texts{"Local edit"});
    EXPECT_EQ(GoogleTasks(), Texts{"Buy milk"});
    ExpectBothSettled({"Local edit"}, {"Buy milk"});
}

INSTANTIATE_TEST_SUITE_P(
    Causes, MendableRun,
    ::testing::Values(MendableFailure{"Cancelled", Mendable::Cancelled, E_STOP_REQUESTED, "next synchronization"},
                      MendableFailure{"RateLimit", Mendable::RateLimit, E_HTTP_RATE_LIMIT, "again in a few minutes"},
                      MendableFailure{"TasksUserRateLimit", Mendable::TasksUserRateLimit, E_TASKS_RATE_LIMIT,
                                      "again in a few minutes"},
                      MendableFailure{"TasksForbidden", Mendable::TasksForbidden, E_TASKS_FORBIDDEN,
                                      "select another task list"},
                      MendableFailure{"FreeBusyOnly", Mendable::FreeBusyOnly, E_CALENDAR_FREE_BUSY_ONLY,
                                      "select another Google calendar"}),
    qmtr::test::ScenarioName());

namespace {

// The desktop renames an event Google deleted meanwhile, and Google fails the
// run at that event's read or at its restore: the run says so, nothing it
// decided for the pair was carried out, and the next run decides it again
// (the rename wins over the deletion, as in a clean run).
class FailedOnTheRestoredEvent : public HostRunFailures, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailedOnTheRestoredEvent, TheNextRunRestoresIt)
{
    // the retries' waits in a millisecond
    const qmtr::test::ScopedEnv shortWaits("QMTR_TEST_SHORT_WAITS", "1");
    BindMeeting();
    EditLocal("Local edit");
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, googleId));
    standin::Fault fault = MakeFault(GetParam(), EventsPath(), 503, "backendError", "Backend Error");
    fault.count = 1000;
    standin_.AddFault(fault);
    const auto failed = Sync();
    EXPECT_NE(failed.out.find(ResultLine(E_SERVICE_UNAVAILABLE)), std::string::npos) << failed.out;
    EXPECT_EQ(GoogleSide(), Texts{});

    standin_.ClearFaults();
    NextSecond();
    const auto run = Sync();
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    EXPECT_EQ(GoogleSide(), Texts{"Local edit"});
    EXPECT_EQ(LocalSide(), Texts{"Local edit"});
    ExpectSettled({"Local edit"}, {"Local edit"}, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

INSTANTIATE_TEST_SUITE_P(Events, FailedOnTheRestoredEvent, ::testing::Values("GET", "PATCH"));

}  // namespace

namespace {

// The desktop's change of an event Google deleted meanwhile, and Google's
// answer to the run's read of it or to its PATCH.
struct GoneCase {
    const char* name;
    bool series;  // a skipped occurrence of a weekly series, else a rename
    // Google lists the deletion (the event is cancelled), else it is purged and listed no more
    bool listed;
    const char* method;  // "PATCH", or "" every request about the event, its read first
    int status;          // 404 purged, 410 deleted; 0 as Google answers (a cancelled event comes back)
};

class EditOfAnEventGoogleNoLongerHas : public HostRunFailures, public ::testing::WithParamInterface<GoneCase> {
public:
    // Google's events and series that it has not cancelled, without the exceptions of a series.
    Texts LiveIds() const
    {
        Texts live;
        for (const auto& id : GoogleIds()) {
            rapidjson::Document doc;
            doc.Parse(standin_.GetEvent(kCalendarId, id).c_str());
            if (!doc.HasParseError() && std::string(doc["status"].GetString()) != "cancelled" &&
                !doc.HasMember("recurringEventId"))
                live.push_back(id);
        }
        return live;
    }
    // The occurrences of those that Google has not cancelled, a single event's one.
    size_t GoogleOccurrences() const
    {
        size_t count = 0;
        for (const auto& id : LiveIds())
            count += std::max<size_t>(standin_.EventInstances(kCalendarId, id, 20).size(), 1);
        return count;
    }
};

}  // namespace

// Google answers that it no longer has the event (404 purged, 410 deleted):
// the pair is decided in that run as the rules decide a desktop change against
// Google's deletion: the change brings the event back, here as a new event, as
// it cannot come back under its id. A cancelled event Google still holds comes
// back under its id. A further run changes nothing.
TEST_P(EditOfAnEventGoogleNoLongerHas, TheChangeComesBackAsANewEvent)
{
    const GoneCase& c = GetParam();
    const std::string first = DayFromToday(3);
    if (c.series) {
        const auto add = Host({"add-event", DataFilePath(), "--subject", "Meeting", "--start", first + "T10:00",
                               "--end", first + "T11:00", "--repeat", "weekly", "--count", "4"});
        ASSERT_EQ(add.status, 0) << add.out;
        ASSERT_EQ(Sync().status, 0);
        googleId = GoogleIds().at(0);
        localId = LocalList().at(0).first;
        ASSERT_EQ(GoogleOccurrences(), 4u);
        NextSecond();
        const auto skip = Host({"edit", DataFilePath(), localId, "--skip", DayFromToday(10)});
        ASSERT_EQ(skip.status, 0) << skip.out;
    } else {
        BindMeeting();
        EditLocal("Local edit");
    }
    const std::string subject = c.series ? "Meeting" : "Local edit";
    ASSERT_TRUE(c.listed ? standin_.DeleteEvent(kCalendarId, googleId) : standin_.PurgeEvent(kCalendarId, googleId));
    if (c.status) {
        const bool purged = c.status == 404;
        standin::Fault fault =
            MakeFault(c.method, std::string("/calendar/v3/calendars/") + kCalendarId + "/events/" + googleId, c.status,
                      purged ? "notFound" : "deleted", purged ? "Not Found" : "Resource has been deleted");
        fault.count = 1000;
        standin_.AddFault(fault);
    }

    standin_.ClearRequests();
    const auto run = Sync();
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    EXPECT_EQ(GoogleSide(), Texts{subject});
    EXPECT_EQ(LocalSide(), Texts{subject});
    const auto live = LiveIds();
    ASSERT_EQ(live.size(), 1u);
    const auto requests = standin_.Requests();
    const bool posted = std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.method == "POST"; });
    // a cancelled event Google still holds is brought back by a PATCH, under its id
    const bool restored = c.listed && !c.status;
    EXPECT_EQ(posted, !restored);
    // (a purged event's id is free again, and the new event may take it)
    if (c.listed) {
        EXPECT_EQ(live[0] == googleId, restored);
    }
    EXPECT_EQ(GoogleOccurrences(), c.series ? 3u : 1u);
    ExpectSettled({subject}, {subject}, Unchanged(LastSummary()), "");
    EXPECT_EQ(GoogleOccurrences(), c.series ? 3u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Events, EditOfAnEventGoogleNoLongerHas,
                         ::testing::Values(GoneCase{"RenameReadPurged", false, true, "", 404},
                                           GoneCase{"RenameReadDeleted", false, true, "", 410},
                                           GoneCase{"RenamePatchPurged", false, true, "PATCH", 404},
                                           GoneCase{"RenamePatchDeleted", false, true, "PATCH", 410},
                                           GoneCase{"RenameUnlistedDeleted", false, false, "PATCH", 410},
                                           GoneCase{"SkipReadPurged", true, true, "", 404},
                                           GoneCase{"SkipReadDeleted", true, true, "", 410},
                                           GoneCase{"SkipPatchPurged", true, true, "PATCH", 404},
                                           GoneCase{"SkipPatchDeleted", true, true, "PATCH", 410},
                                           GoneCase{"SkipUnlistedPurged", true, false, "", 0},
                                           GoneCase{"SkipUnlistedDeleted", true, false, "", 410},
                                           GoneCase{"RenameRestored", false, true, "", 0},
                                           GoneCase{"SkipRestored", true, true, "", 0}),
                         qmtr::test::ScenarioName());

namespace {

// Google's answer to the run's read and PATCH of a task the desktop changed
// and Google no longer lists in the bound list.
struct GoneTaskCase {
    const char* name;
    int status;  // 404 purged, 410 deleted, 0 moved to another list by the user
};

class EditOfATaskGoogleNoLongerHas : public HostRunFailures, public ::testing::WithParamInterface<GoneTaskCase> {
public:
    EditOfATaskGoogleNoLongerHas() { withTasks_ = true; }
};

}  // namespace

// Google no longer has the task the desktop changed (its read and its PATCH
// answered 404 purged or 410 deleted, or the user moved it to another list
// before the edit): as for a task Google lists deleted, the edit brings it
// back as a new task in that run, and a further run changes nothing.
TEST_P(EditOfATaskGoogleNoLongerHas, BringsTheEditBackAsANewTask)
{
    const GoneTaskCase& c = GetParam();
    BindMeeting();
    const std::string taskId = AddLocalTask("Buy milk");
    ASSERT_EQ(SyncBoth().status, 0);
    const auto ids = standin_.TaskIds(kFailuresListId);
    ASSERT_EQ(ids.size(), 1u);
    NextSecond();
    const std::string errands = standin_.AddTaskList("Errands");
    if (!c.status) {
        ASSERT_TRUE(standin_.MoveTaskToList(kFailuresListId, ids[0], errands));
    }
    ASSERT_EQ(Host({"edit", DataFilePath(), taskId, "--subject", "Buy oat milk"}).status, 0);
    if (c.status) {
        ASSERT_TRUE(standin_.PurgeTask(kFailuresListId, ids[0]));
        standin::Fault fault = MakeFault("", std::string("/tasks/v1/lists/") + kFailuresListId + "/tasks/" + ids[0],
                                         c.status, c.status == 404 ? "notFound" : "deleted",
                                         c.status == 404 ? "Not Found" : "Resource has been deleted");
        fault.count = 1000;
        standin_.AddFault(fault);
    }

    const auto run = SyncBoth();
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    EXPECT_EQ(GoogleTasks(), Texts{"Buy oat milk"});
    EXPECT_EQ(LocalTasks(), Texts{"Buy oat milk"});
    const auto texts = LogTexts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const auto& t) {
        return t.find("Added: 1    Updated: 0    Deleted: 0") != std::string::npos;
    }));
    // the task the user moved stays where it went
    EXPECT_EQ(standin_.TaskIds(errands).size(), c.status ? 0u : 1u);
    ExpectBothSettled({"Meeting"}, {"Buy oat milk"});
}

INSTANTIATE_TEST_SUITE_P(Tasks, EditOfATaskGoogleNoLongerHas,
                         ::testing::Values(GoneTaskCase{"Purged", 404}, GoneTaskCase{"Deleted", 410},
                                           GoneTaskCase{"MovedAway", 0}),
                         qmtr::test::ScenarioName());
