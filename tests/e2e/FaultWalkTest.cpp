// A two-way run of events or of tasks with changes on both sides meets one of
// Google's failures at each request position in turn; a clean run afterwards must converge: no edit
// lost, no event twice on either side, nothing the user kept deleted.

#include "e2e/E2eFixture.h"
#include "framework/ResultCodes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace qmtr::test {
namespace {

struct FaultCase {
    const char* name;
    standin::FaultKind kind;
    int status;
    const char* reason;
    int count;           // requests from the position on that answer it, retries included
    const char* method;  // "" every request; else positions count that method's requests only
};

// Failures the retries wear out hold until the retries give up; a 401 is answered
// by a token refresh. A 404 and a 410 answer reads (a calendar gone, a sync time
// too old): on a write they say the event is gone, which the stand-in would not
// bear out, and the run rightly takes Google's word for it.
const FaultCase kFaults[] = {
    {"Unauthorized", standin::FaultKind::Json, 401, "authError", 1, ""},
    {"RateLimit", standin::FaultKind::Json, 403, "rateLimitExceeded", 7, ""},
    {"Quota", standin::FaultKind::Json, 403, "quotaExceeded", 6, ""},
    {"NotFound", standin::FaultKind::Json, 404, "notFound", 1, "GET"},
    {"Gone", standin::FaultKind::Json, 410, "deleted", 1, "GET"},
    {"BackendError", standin::FaultKind::Json, 500, "backendError", 3, ""},
    {"Unavailable", standin::FaultKind::Json, 503, "backendError", 3, ""},
    {"Dropped", standin::FaultKind::Drop, 0, "", 3, ""},
    {"Stalled", standin::FaultKind::StallBeforeReply, 0, "", 1, ""},
    {"AppliedThenBackendError", standin::FaultKind::Applied, 500, "backendError", 1, ""},
};

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsInsert(const standin::LoggedRequest& request)
{
    return request.method == "POST" && (EndsWith(request.path, "/events") || EndsWith(request.path, "/tasks"));
}

class FaultWalk : public E2eFixture, public ::testing::WithParamInterface<std::tuple<Kind, int, int>> {};

TEST_P(FaultWalk, ACleanRunAfterTheFailureConverges)
{
    UseKind(std::get<0>(GetParam()));
    const FaultCase& fault = kFaults[std::get<1>(GetParam())];
    const int position = std::get<2>(GetParam());
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();

    standin::Fault script;
    script.method = fault.method;
    script.skip = position;
    script.count = fault.count;
    script.status = fault.status;
    script.reason = fault.reason;
    script.kind = fault.kind;
    standin_.ClearRequests();
    standin_.AddFault(script);
    const auto faulty = Run();
    standin_.ClearFaults();
    std::optional<standin::LoggedRequest> failed;
    for (const auto& request : standin_.Requests()) {
        if (request.status == fault.status && (!*fault.method || request.method == fault.method)) {
            failed = request;
            break;
        }
    }
    ASSERT_TRUE(failed) << "the run sent " << standin_.RequestCount() << " requests";
    // Google chooses a task's id: an insert it applied before its error is not sent again.
    if (fault.kind == standin::FaultKind::Applied && IsInsert(*failed) && kind_ == Kind::Tasks) {
        int inserts = 0;
        for (const auto& request : standin_.Requests())
            inserts += IsInsert(request);
        EXPECT_EQ(inserts, 1);
        EXPECT_EQ(GoogleSubjects()["Local new"], 1);
    }
    // A write that failed through all its retries is never reported as success.
    if (fault.count > 1 && IsWrite(failed->method)) {
        EXPECT_TRUE(FAILED(faulty.code)) << failed->method << " " << failed->path;
    }

    const auto clean = Run();
    EXPECT_EQ(clean.code, S_OK);
    ExpectConverged(Expected());
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Kind, int, int>>& info)
{
    return std::string(KindName(std::get<0>(info.param))) + "_" + kFaults[std::get<1>(info.param)].name + "_at_" +
           std::to_string(std::get<2>(info.param));
}

// Each fault at each position of the requests it counts.
std::vector<std::tuple<Kind, int, int>> EveryPosition()
{
    std::vector<std::tuple<Kind, int, int>> cases;
    for (Kind kind : {Kind::Events, Kind::Tasks})
        for (int fault = 0; fault < static_cast<int>(std::size(kFaults)); ++fault)
            for (int position = 0; position < ChangedRunRequests(kind, kFaults[fault].method); ++position)
                cases.emplace_back(kind, fault, position);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPosition, FaultWalk, ::testing::ValuesIn(EveryPosition()), CaseName);

// The walks cover every request of the run, and no position past its end.
class ChangedRun : public E2eFixture, public ::testing::WithParamInterface<Kind> {};

TEST_P(ChangedRun, SendsTheRequestsTheWalksCover)
{
    UseKind(GetParam());
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();
    standin_.ClearRequests();
    ASSERT_EQ(Run().code, S_OK);
    int gets = 0;
    for (const auto& request : standin_.Requests())
        gets += request.method == "GET";
    EXPECT_EQ(static_cast<int>(standin_.RequestCount()), ChangedRunRequests(GetParam()));
    EXPECT_EQ(gets, ChangedRunRequests(GetParam(), "GET"));
}

INSTANTIATE_TEST_SUITE_P(BothKinds, ChangedRun, ::testing::Values(Kind::Events, Kind::Tasks),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace
}  // namespace qmtr::test

namespace qmtr::test {
namespace {

// Google applies an insert and answers 500: the retry sends the same id, and
// the event Google made is the insert's result, not a second copy.
class FaultOnInsert : public E2eFixture {};

TEST_F(FaultOnInsert, AnInsertAppliedBeforeA500IsNotDuplicated)
{
    Seed();
    WaitPastSyncTime();
    AddLocal("Local new", 7, 11);
    standin::Fault script;
    script.method = "POST";
    script.path = std::string("/calendar/v3/calendars/") + kCalendarId + "/events";
    script.status = 500;
    script.reason = "backendError";
    script.kind = standin::FaultKind::Applied;
    standin_.AddFault(script);
    EXPECT_EQ(Run().code, S_OK);
    EXPECT_EQ(GoogleSubjects()["Local new"], 1);
    EXPECT_EQ(Run().code, S_OK);
    EXPECT_EQ(GoogleSubjects()["Local new"], 1);
    EXPECT_EQ(LocalSubjects()["Local new"], 1);
}

// The host's run is killed once Google applied an insert, before the sync
// state recorded the pair, and the item is renamed before the next run: that
// run finds the event by the id the insert sent and adds no copy on either side.
TEST_F(FaultOnInsert, AKillAfterGoogleAppliedAnInsertLeavesNoDuplicate)
{
    Seed();
    WaitPastSyncTime();
    AddLocal("Local new", 7, 11);
    Subjects expected = LocalSubjects();
    standin::Fault applied;
    applied.method = "POST";
    applied.path = std::string("/calendar/v3/calendars/") + kCalendarId + "/events";
    applied.status = 500;
    applied.reason = "backendError";
    applied.kind = standin::FaultKind::Applied;
    standin::Fault stalled = applied;
    stalled.skip = 1;
    stalled.kind = standin::FaultKind::StallBeforeReply;
    // The first fault that a request matches and does not skip answers it.
    standin_.AddFault(stalled);
    standin_.AddFault(applied);
    const pid_t pid = StartHostSync();
    ASSERT_GT(pid, 0);
    // The retry of the insert waits for an answer until the kill.
    for (int i = 0; i < 300 && standin_.StalledRequests() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(standin_.StalledRequests(), 1);
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    standin_.ClearFaults();
    standin_.ReleaseStalls();
    ASSERT_EQ(GoogleSubjects()["Local new"], 1);

    WaitPastSyncTime();
    RenameLocal("Local new", "Local renamed");
    expected.erase("Local new");
    expected["Local renamed"] = 1;
    EXPECT_EQ(HostSync(), 0);
    ExpectConverged(expected);
    EXPECT_EQ(HostSync(), 0);
    ExpectConverged(expected);
}

}  // namespace
}  // namespace qmtr::test

namespace qmtr::test {
namespace {

struct AppliedInsertCase {
    Kind kind;
    int status;
    const char* reason;
};

void PrintTo(const AppliedInsertCase& c, std::ostream* out) { *out << KindName(c.kind) << "/" << c.status; }

class AppliedInsertAnsweredWithAnError : public E2eFixture, public ::testing::WithParamInterface<AppliedInsertCase> {};

// Google makes a new item and answers its insert with an error, in a run that
// also deletes an item and so reads Google's changes again after sending: the
// item Google made is the one sent, once on each side.
TEST_P(AppliedInsertAnsweredWithAnError, IsTheItemSent)
{
    const AppliedInsertCase& c = GetParam();
    UseKind(c.kind);
    Seed();
    WaitPastSyncTime();
    AddLocal("Local new", 7, 11);
    DeleteLocal("Local one");
    standin::Fault applied;
    applied.method = "POST";
    applied.path = c.kind == Kind::Tasks ? std::string("/tasks/v1/lists/") + kTaskListId + "/tasks"
                                         : std::string("/calendar/v3/calendars/") + kCalendarId + "/events";
    applied.status = c.status;
    applied.reason = c.reason;
    applied.kind = standin::FaultKind::Applied;
    standin_.AddFault(applied);
    const ProcessRun failed = HostSyncWith({});
    standin_.ClearFaults();
    EXPECT_NE(Reported(failed, "result"), "0x00000000") << failed.out;

    Subjects expected = LocalSubjects();
    expected["Local new"] = 1;
    ExpectConverged(expected);
    ExpectTheNextRunsConverge(expected);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, AppliedInsertAnsweredWithAnError,
                         ::testing::Values(AppliedInsertCase{Kind::Events, 403, "forbidden"},
                                           AppliedInsertCase{Kind::Events, 404, "notFound"},
                                           AppliedInsertCase{Kind::Tasks, 403, "forbidden"},
                                           AppliedInsertCase{Kind::Tasks, 404, "notFound"}),
                         [](const auto& info) {
                             return std::string(KindName(info.param.kind)) + "_" + std::to_string(info.param.status);
                         });

}  // namespace
}  // namespace qmtr::test
