// Whole runs of events and of tasks against the stand-in answering as Google
// documents it does: one item refused among many, rate limits and gateway
// errors, a last run further back than Google keeps changes, list pages that
// come short or empty, a list whose pages never end, and a task insert whose
// answer is lost.

#include "e2e/E2eFixture.h"
#include "framework/ResultCodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace qmtr::test {
namespace {

class GoogleAnswers : public E2eFixture, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override
    {
        E2eFixture::SetUp();
        UseKind(GetParam());
    }

    // The path of the kind's list and of its items below it ("*" at the end).
    std::string ListPath() const
    {
        return kind_ == Kind::Tasks ? std::string("/tasks/v1/lists/") + kTaskListId + "/tasks"
                                    : std::string("/calendar/v3/calendars/") + kCalendarId + "/events";
    }

    standin::Fault FaultOn(const std::string& method, const std::string& path, int status, const std::string& reason,
                           int count = 1) const
    {
        standin::Fault fault;
        fault.method = method;
        fault.path = path;
        fault.status = status;
        fault.reason = reason;
        fault.count = count;
        return fault;
    }

    // The requests of the kind's list (reads of it, and its items' writes).
    std::vector<standin::LoggedRequest> ListRequests() const
    {
        std::vector<standin::LoggedRequest> found;
        for (const auto& request : standin_.Requests())
            if (request.path.rfind(ListPath(), 0) == 0)
                found.push_back(request);
        return found;
    }
};

// Google refuses one change (400): the changes after it still reach Google,
// the run says that not all were sent, and the next run sends the refused one.
TEST_P(GoogleAnswers, OneRefusedChangeHoldsUpNoOther)
{
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();
    standin::Fault refusal = FaultOn("PATCH", ListPath() + "/*", 400, "invalid");
    refusal.message = "Invalid value.";
    standin_.AddFault(refusal);
    standin_.ClearRequests();
    // the code's text names the kind's service
    EXPECT_EQ(Run().code, kind_ == Kind::Tasks ? E_TASKS_SEND_CHANGES_FAILED : E_SEND_CHANGES_FAILED);

    const auto requests = ListRequests();
    size_t refused = requests.size();
    for (size_t i = 0; i < requests.size() && refused == requests.size(); ++i)
        if (requests[i].status == 400)
            refused = i;
    ASSERT_LT(refused, requests.size());
    bool writtenAfter = false;
    for (size_t i = refused + 1; i < requests.size(); ++i)
        writtenAfter = writtenAfter || (IsWrite(requests[i].method) && requests[i].status < 300);
    EXPECT_TRUE(writtenAfter) << "the save went on after the refused change";
    EXPECT_EQ(GoogleSubjects()["Local new"], 1);
    EXPECT_EQ(GoogleSubjects().count("Local two"), 0u);
    EXPECT_EQ(GoogleSubjects().count("Local one edited"), 0u);

    EXPECT_EQ(Run().code, S_OK);
    ExpectConverged(Expected());
}

// A first upload meets Google's rate limits in each of their forms and its
// front ends' gateway errors: all are waited out, and every item is sent once.
TEST_P(GoogleAnswers, AFirstUploadWaitsOutRateLimitsAndGatewayErrors)
{
    Subjects expected;
    for (int i = 1; i <= 8; ++i) {
        const std::string subject = "Item " + std::to_string(i);
        AddLocal(subject, i, 9);
        expected[subject] = 1;
    }
    standin::Fault tooMany = FaultOn("POST", ListPath(), 429, "rateLimitExceeded", 2);
    tooMany.retryAfter = "1";
    standin_.AddFault(tooMany);
    standin::Fault userLimit = FaultOn("POST", ListPath(), 403, "userRateLimitExceeded", 2);
    userLimit.skip = 3;
    standin_.AddFault(userLimit);
    standin::Fault gateway = FaultOn("GET", ListPath(), 502, "");
    gateway.kind = standin::FaultKind::Html;
    standin_.AddFault(gateway);
    standin::Fault timeout = FaultOn("GET", ListPath(), 504, "backendError");
    timeout.skip = 1;
    standin_.AddFault(timeout);

    EXPECT_EQ(Run().code, S_OK);
    EXPECT_EQ(standin_.PendingFaults(), 0);
    ExpectConverged(expected);
}

// The last run lies further back than Google keeps changes (410
// updatedMinTooLongAgo): the run reads the list whole, and the next run again.
TEST_P(GoogleAnswers, ALastRunBeyondGooglesHorizonReadsTheWholeList)
{
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();
    if (kind_ == Kind::Events) {
        standin_.SetUpdatedMinHorizon(std::chrono::seconds(1));
    } else {
        // Google documents the refusal for calendars; the tasks of a list are read alike.
        standin::Fault tooOld = FaultOn("GET", ListPath(), 410, "updatedMinTooLongAgo");
        standin_.AddFault(tooOld);
    }
    standin_.ClearRequests();
    EXPECT_EQ(Run().code, S_OK);
    ExpectConverged(Expected());

    bool refused = false;
    bool wholeAfter = false;
    for (const auto& request : ListRequests()) {
        if (request.status == 410)
            refused = true;
        else if (refused && request.method == "GET" && !request.HasQuery("updatedMin"))
            wholeAfter = true;
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(wholeAfter);

    WaitPastSyncTime();
    RenameGoogle("Google new", "Google new again");
    Subjects expected = Expected();
    expected.erase("Google new");
    expected["Google new again"] = 1;
    EXPECT_EQ(Run().code, S_OK);
    ExpectConverged(expected);
}

// Google may answer a page with fewer items than asked for, or none, while
// more follow: the probe of a run the host reports without local changes
// takes a next page for a possible change, and every walk reads on to the end.
TEST_P(GoogleAnswers, ShortAndEmptyPagesLoseNoChange)
{
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();
    standin_.SetEmptyPages(true);
    standin_.SetPageCap(2);
    EXPECT_EQ(Run(0, 0, 0).code, S_OK);
    ExpectConverged(Expected());
    EXPECT_EQ(Run(0, 0, 0).code, S_OK);
    ExpectConverged(Expected());
}

// Pages whose token comes again would be read for ever: the walk ends with a
// clear code, nothing is taken as deleted on either side, and once Google
// answers as it should the next run converges.
TEST_P(GoogleAnswers, AListWhosePagesNeverEndEndsTheRunAndDeletesNothing)
{
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();
    const Subjects googleBefore = GoogleSubjects();
    const Subjects localBefore = LocalSubjects();
    standin_.SetPageCap(1);
    standin_.SetRepeatPageToken(true);
    standin_.ClearRequests();
    EXPECT_EQ(Run().code, E_GOOGLE_LIST_ENDLESS);
    EXPECT_LT(ListRequests().size(), 10u);
    EXPECT_EQ(GoogleSubjects(), googleBefore);
    EXPECT_EQ(LocalSubjects(), localBefore);
    bool logged = false;
    for (const std::string& text : LogTexts())
        logged = logged || text.rfind("The Google list does not end (a page token came again)", 0) == 0;
    EXPECT_TRUE(logged);

    standin_.SetRepeatPageToken(false);
    EXPECT_EQ(Run().code, S_OK);
    ExpectConverged(Expected());
}

INSTANTIATE_TEST_SUITE_P(BothKinds, GoogleAnswers, ::testing::Values(Kind::Events, Kind::Tasks),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

class ListWalk : public E2eFixture {};

// A stop set while a page of the load is on its way ends the walk before the
// next page is asked for.
TEST_F(ListWalk, AStopEndsTheWalkBeforeTheNextPage)
{
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();
    standin_.SetPageCap(1);
    const std::string list = std::string("/calendar/v3/calendars/") + kCalendarId + "/events";
    standin::Fault stall;
    stall.method = "GET";
    stall.path = list;
    stall.kind = standin::FaultKind::StallBeforeReply;
    stall.skip = 1;  // the load's first page passes, its second waits
    standin_.AddFault(stall);
    standin_.ClearRequests();
    auto run = std::async(std::launch::async, [this] { return Run(); });
    while (run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        if (standin_.StalledRequests() > 0) {
            Stop().Set();
            standin_.ReleaseStalls();
            break;
        }
    }
    EXPECT_EQ(run.get().code, E_STOP_REQUESTED);
    Stop().Reset();
    int pages = 0;
    for (const auto& request : standin_.Requests())
        pages += request.method == "GET" && request.path == list;
    EXPECT_EQ(pages, 2);

    EXPECT_EQ(Run().code, S_OK);
    ExpectConverged(Expected());
}

class TaskInsert : public E2eFixture {
protected:
    void SetUp() override
    {
        E2eFixture::SetUp();
        UseKind(Kind::Tasks);
        Seed();
        WaitPastSyncTime();
        AddLocal("Local new", 7, 0);
    }
    // A request of the task list answered with status after (for an insert) it took effect.
    standin::Fault OnTasks(const char* method, int status, standin::FaultKind kind) const
    {
        standin::Fault fault;
        fault.method = method;
        fault.path = std::string("/tasks/v1/lists/") + kTaskListId + "/tasks";
        fault.status = status;
        fault.reason = "backendError";
        fault.kind = kind;
        return fault;
    }
    void ExpectOneCopyOnEachSide()
    {
        EXPECT_EQ(GoogleSubjects()["Local new"], 1);
        EXPECT_EQ(LocalSubjects()["Local new"], 1);
    }
};

// Google applies a task insert and answers 500: the insert is not sent again,
// the task Google made is found and bound, one copy on each side.
TEST_F(TaskInsert, AppliedBeforeA500IsBoundNotSentAgain)
{
    standin_.AddFault(OnTasks("POST", 500, standin::FaultKind::Applied));
    EXPECT_EQ(Run().code, S_OK);
    ExpectOneCopyOnEachSide();
    EXPECT_EQ(Run().code, S_OK);
    ExpectOneCopyOnEachSide();
}

// The look-up fails too: the run reports the failure, and the next run binds
// the task Google made instead of sending it again.
TEST_F(TaskInsert, AppliedAndNotFoundIsBoundByTheNextRun)
{
    standin_.AddFault(OnTasks("POST", 503, standin::FaultKind::Applied));
    standin::Fault lookup = OnTasks("GET", 503, standin::FaultKind::Json);
    lookup.count = 3;
    lookup.skip = 1;  // the load passes, the look-up after the insert fails
    standin_.AddFault(lookup);
    EXPECT_TRUE(FAILED(Run().code));
    EXPECT_EQ(GoogleSubjects()["Local new"], 1);
    standin_.ClearFaults();
    EXPECT_EQ(Run().code, S_OK);
    ExpectOneCopyOnEachSide();
    EXPECT_EQ(Run().code, S_OK);
    ExpectOneCopyOnEachSide();
}

}  // namespace
}  // namespace qmtr::test
