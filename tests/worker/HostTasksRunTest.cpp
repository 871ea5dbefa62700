// Whole tasks runs as the host makes them: `qmtr-host sync` over a real data
// file against the Google stand-in's task list. Each scenario binds one task on
// both sides, changes one or both sides, runs once and checks both sides and
// the run's summary lines; a further run must then change nothing, and a run
// the host reports as without local changes sends one probe and writes nothing.

#include "calendar/StorageMan.h"
#include "calendar/TaskObj.h"
#include "framework/RecurrenceDates.h"
#include "framework/ResultCodes.h"
#include "google/SupportGCal.h"
#include "platform/CompoundFile.h"
#include "platform/Text.h"
#include "standins/host/DataFileList.h"
#include "worker/HostRunFixture.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

using qmtr::test::RunSummary;

namespace {

constexpr const char* kListId = standin::GoogleStandin::kDefaultTaskListId;

// A member of Google's task as the user sees it ("" when absent).
std::string GoogleMember(const standin::GoogleStandin& standin, const std::string& id, const char* name)
{
    rapidjson::Document doc;
    doc.Parse(standin.GetTask(kListId, id).c_str());
    return doc.HasParseError() || !doc.HasMember(name) ? "" : doc[name].GetString();
}

// Each task of a Google list that is not deleted as its title, "due", and
// the day of "completed" as Google's apps show it on the computer's clock
// ("-" when absent).
std::vector<std::string> GoogleDays(const standin::GoogleStandin& standin, const std::string& list)
{
    std::vector<std::string> days;
    for (const auto& id : standin.TaskIds(list)) {
        rapidjson::Document doc;
        doc.Parse(standin.GetTask(list, id).c_str());
        if (doc.HasParseError() || (doc.HasMember("deleted") && doc["deleted"].GetBool()))
            continue;
        const auto member = [&](const char* name) {
            return doc.HasMember(name) ? std::string(doc[name].GetString()) : std::string("-");
        };
        COleDateTime completed;
        BOOL dateOnly = FALSE;
        const std::string done = member("completed");
        days.push_back(member("title") + " " + member("due") + " " +
                       (ParseIsoDateTime(platform::ToUtf16(done), completed, dateOnly, TRUE)
                            ? standin::host::IsoDay(completed)
                            : done));
    }
    std::sort(days.begin(), days.end());
    return days;
}

// A task as either side holds it: title and whether it is done.
using Tasks = std::vector<std::string>;

class HostTasksRun : public qmtr::test::HostRunFixture {
public:
    HostTasksRun() : HostRunFixture(qmtr::test::kTasksRun) {}

    std::string AddLocal(const std::string& subject, bool completed = false)
    {
        std::vector<std::string> arguments{"add-task", DataFilePath(), "--subject", subject, "--due", "2026-12-24"};
        if (completed)
            arguments.push_back("--completed");
        const auto run = Host(arguments);
        EXPECT_EQ(run.status, 0) << run.out;
        return run.out;
    }
    // Ticked done or not done in the host.
    void CompleteLocal(bool done = true)
    {
        const auto run = Host({"edit", DataFilePath(), localId, done ? "--complete" : "--uncomplete"});
        EXPECT_EQ(run.status, 0) << run.out;
    }
    void SyncNow()
    {
        const auto run = Sync();
        EXPECT_EQ(run.status, 0) << run.out;
    }
    std::string AddGoogle(const std::string& json)
    {
        std::string error;
        const std::string id = standin_.PutTask(kListId, json, &error);
        EXPECT_FALSE(id.empty()) << error;
        return id;
    }
    void ChangeGoogle(const std::string& members)
    {
        std::string error;
        EXPECT_TRUE(standin_.ChangeTask(kListId, googleId, members, &error)) << error;
    }
    // A task repeating daily from 2026-12-24, written as the host writes it,
    // and bound on both sides by a first run.
    void BindRecurring(const char16_t* subject)
    {
        CDbManager db;
        ASSERT_EQ(db.Open(platform::ToUtf16(DataFilePath()), FALSE), S_OK);
        ASSERT_EQ(db.ValidateHeader(), S_OK);
        db.SetOpen(TRUE);
        CTaskObj task;
        task.SetSubject(subject);
        const COleDateTime due(2026, 12, 24, 0, 0, 0);
        task.SetDueDate(due);
        task.SetRecurrenceFields(kRecurDaily | kRecurSubKind1, 1, 1, 0, 0, due, COleDateTime());
        ASSERT_EQ(db.SaveTask(task, FALSE), S_OK);
        db.Close();
        SyncNow();
        ASSERT_EQ(standin_.TaskIds(kListId).size(), 1u);
        googleId = standin_.TaskIds(kListId)[0];
        localId = LocalList()[0].first;
        NextSecond();
    }
    // The "due" of Google's open task with this title.
    std::string OpenGoogleDue(const std::string& title) const
    {
        for (const auto& id : standin_.TaskIds(kListId)) {
            rapidjson::Document doc;
            doc.Parse(standin_.GetTask(kListId, id).c_str());
            if (!doc.HasParseError() && doc.HasMember("title") && title == doc["title"].GetString() &&
                std::string(doc["status"].GetString()) == "needsAction" && doc.HasMember("due"))
                return doc["due"].GetString();
        }
        return {};
    }
    void DeleteGoogle() { EXPECT_TRUE(standin_.DeleteTask(kListId, googleId)); }
    // Dragged to the top of the list on Google.
    void MoveGoogle()
    {
        std::string error;
        EXPECT_TRUE(standin_.MoveTask(kListId, googleId, "", "", &error)) << error;
    }
    // A run whose read of the task list after the first skip ones waits while
    // meanwhile happens on Google.
    void SyncWhileAListReadWaits(int skip, const std::function<void()>& meanwhile)
    {
        standin::Fault stall;
        stall.method = "GET";
        stall.path = std::string("/tasks/v1/lists/") + kListId + "/tasks";
        stall.skip = skip;
        stall.kind = standin::FaultKind::StallBeforeReply;
        standin_.AddFault(stall);
        std::thread run([&] { SyncNow(); });
        for (int waited = 0; standin_.StalledRequests() == 0 && waited < 3000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(standin_.StalledRequests(), 1);
        meanwhile();
        standin_.ClearFaults();
        standin_.ReleaseStalls();
        run.join();
    }
    // Each task of the data file as its subject and when it was last changed there.
    Tasks LocalStamps()
    {
        CDbManager db;
        standin::host::Open(db, DataFilePath(), std::nullopt, true);
        Tasks stamps;
        for (const auto& task : standin::host::LoadTasks(db))
            stamps.push_back(platform::ToUtf8(task->GetSubject()) + " " + standin::host::Iso(task->GetModifiedTime()));
        std::sort(stamps.begin(), stamps.end());
        return stamps;
    }
    // Each task of the data file as its subject, due day and completion day ("-" none).
    Tasks LocalDays()
    {
        CDbManager db;
        standin::host::Open(db, DataFilePath(), std::nullopt, true);
        Tasks days;
        for (const auto& task : standin::host::LoadTasks(db))
            days.push_back(platform::ToUtf8(task->GetSubject()) + " " +
                           (task->HasStateFlags(kStateDueDate) ? standin::host::IsoDay(task->GetDueDate()) : "-") +
                           " " + (task->IsCompleted() ? standin::host::IsoDay(task->GetCompletionDate()) : "-"));
        std::sort(days.begin(), days.end());
        return days;
    }
    // Google's ids of the tasks with that title, deleted ones included.
    std::vector<std::string> GoogleIdsOf(const std::string& title) const
    {
        std::vector<std::string> ids;
        for (const auto& id : standin_.TaskIds(kListId))
            if (GoogleMember(standin_, id, "title") == title)
                ids.push_back(id);
        return ids;
    }
    // A chore made on Google and deleted there (on the phone), then made again on the desktop.
    void ChoreMadeAndDeletedOnGoogleThenOnTheDesktop(const std::string& title)
    {
        const std::string made = AddGoogle(R"({"title":")" + title + R"(","due":"2026-12-24T00:00:00.000Z"})");
        EXPECT_TRUE(standin_.DeleteTask(kListId, made));
        AddLocal(title);
    }
    // Whether the sync state holds a stream of that name for the task list.
    bool StateHolds(const char* name) const
    {
        std::unique_ptr<platform::CompoundFile> file;
        if (platform::CompoundFile::Open(StateFilePath(), platform::STGM_READ, file) != S_OK)
            return false;
        platform::CompoundFile::Storage* storage = nullptr;
        platform::CompoundFile::Stream* stream = nullptr;
        for (const std::string& list : file->Root().ElementNames())
            if (file->Root().OpenStorage(list, storage) == S_OK && storage->OpenStream(name, stream) == S_OK)
                return true;
        return false;
    }
    // A run the host is killed in as the reply to its request-th Google request comes in.
    qmtr::test::ProcessRun SyncKilledAfterRequest(int request)
    {
        setenv("QMTR_TEST_KILL_AFTER_REQUESTS", std::to_string(request).c_str(), 1);
        auto run = Sync();
        unsetenv("QMTR_TEST_KILL_AFTER_REQUESTS");
        return run;
    }
    std::string GooglePosition(const std::string& id) const
    {
        rapidjson::Document doc;
        doc.Parse(standin_.GetTask(kListId, id).c_str());
        return doc.HasParseError() || !doc.HasMember("position") ? "" : doc["position"].GetString();
    }
    // The tasks the run moved (tasks.move), each with the task it was put after ("" first).
    std::map<std::string, std::string> MovesSent() const
    {
        std::map<std::string, std::string> moves;
        const std::string tasks = std::string("/tasks/v1/lists/") + kListId + "/tasks/";
        const std::string move = "/move";
        for (const auto& request : standin_.Requests()) {
            const std::string& path = request.path;
            if (request.method == "POST" && path.size() > tasks.size() + move.size() && path.rfind(tasks, 0) == 0 &&
                path.compare(path.size() - move.size(), move.size(), move) == 0)
                moves[path.substr(tasks.size(), path.size() - tasks.size() - move.size())] = request.Query("previous");
        }
        return moves;
    }
    // A trip with its subtasks on Google, in this order, each given as its
    // title and its other members; their ids. The trip and the subtasks come
    // into the data file, and the trip is deleted there.
    std::vector<std::string> TripDeletedOnTheDesktop(const std::vector<std::pair<std::string, std::string>>& subtasks)
    {
        const std::string trip = AddGoogle(R"({"title":"Trip"})");
        std::vector<std::string> ids(subtasks.size());
        // a new task goes first
        for (size_t i = subtasks.size(); i-- > 0;)
            ids[i] = AddGoogle(R"({"title":")" + subtasks[i].first + R"(","parent":")" + trip + "\"" +
                               subtasks[i].second + "}");
        SyncNow();
        NextSecond();
        for (const auto& [id, subject] : LocalList())
            if (subject == "Trip") {
                localId = id;
                DeleteLocal();
            }
        standin_.ClearRequests();
        ids.insert(ids.begin(), trip);
        return ids;
    }

protected:
    void SetUp() override
    {
        HostRunFixture::SetUp();
        if (HasFatalFailure())
            return;
        // events stay out of these runs
        Setting("MC", "3");
    }
    std::vector<std::string> ConnectArguments() const override
    {
        return {"--calendar", kCalendarId, "--tasklist", kListId};
    }
    std::string AddFirstItem(bool onGoogle) override
    {
        if (onGoogle)
            AddGoogle(R"({"title":"Buy milk","due":"2026-12-24T00:00:00.000Z"})");
        else
            AddLocal("Buy milk");
        return "Buy milk";
    }
    std::vector<std::string> GoogleIds() const override { return standin_.TaskIds(kListId); }

    // Google's tasks that are not deleted, as "title" or "title (done)".
    Tasks GoogleSide() const override
    {
        Tasks tasks;
        for (const auto& id : standin_.TaskIds(kListId)) {
            rapidjson::Document doc;
            doc.Parse(standin_.GetTask(kListId, id).c_str());
            if (doc.HasParseError() || (doc.HasMember("deleted") && doc["deleted"].GetBool()))
                continue;
            const bool done = doc.HasMember("status") && std::string(doc["status"].GetString()) == "completed";
            tasks.push_back(std::string(doc.HasMember("title") ? doc["title"].GetString() : "") +
                            (done ? " (done)" : ""));
        }
        std::sort(tasks.begin(), tasks.end());
        return tasks;
    }
};

using TasksScenario = qmtr::test::HostScenario<HostTasksRun>;

// clang-format off
const TasksScenario kTasksScenarios[] = {
    {"NewLocally", "", "", "", [](HostTasksRun& t) { t.AddLocal("Lunch"); },
     {"Buy milk", "Lunch"}, {"Buy milk", "Lunch"}, {{1, 0, 0}, {0, 0, 0}}},
    {"NewCompletedLocally", "", "", "", [](HostTasksRun& t) { t.AddLocal("Done", true); },
     {"Buy milk", "Done (done)"}, {"Buy milk", "Done (done)"}, {{1, 0, 0}, {0, 0, 0}}},
    {"NewOnGoogle", "", "", "", [](HostTasksRun& t) { t.AddGoogle(R"({"title":"Call","notes":"at noon"})"); },
     {"Buy milk", "Call"}, {"Buy milk", "Call"}, {{0, 0, 0}, {1, 0, 0}}},
    {"EmptyTaskOnGoogleStaysThere", "", "", "", [](HostTasksRun& t) { t.AddGoogle(R"({"title":""})"); },
     {"Buy milk"}, {"", "Buy milk"}, {{0, 0, 0}, {0, 0, 0}}},
    {"EditedLocally", "", "", "", [](HostTasksRun& t) { t.EditLocal("Buy bread"); },
     {"Buy bread"}, {"Buy bread"}, {{0, 1, 0}, {0, 0, 0}}},
    {"EditedOnGoogle", "", "", "", [](HostTasksRun& t) { t.ChangeGoogle(R"({"title":"Buy tea"})"); },
     {"Buy tea"}, {"Buy tea"}, {{0, 0, 0}, {0, 1, 0}}},
    {"CompletedOnGoogle", "", "", "", [](HostTasksRun& t) { t.ChangeGoogle(R"({"status":"completed","completed":"2026-12-14T12:00:00.000Z"})"); },
     {"Buy milk (done)"}, {"Buy milk (done)"}, {{0, 0, 0}, {0, 1, 0}}},
    {"CompletionDayChangedOnGoogle", "", "", "", [](HostTasksRun& t) { t.ChangeGoogle(R"({"status":"completed","completed":"2026-12-14T12:00:00.000Z"})"); t.SyncNow(); t.NextSecond(); t.ChangeGoogle(R"({"completed":"2026-12-10T12:00:00.000Z"})"); },
     {"Buy milk (done)"}, {"Buy milk (done)"}, {{0, 0, 0}, {0, 1, 0}}},
    {"CompletionDayChangedOnGoogleInAFullRun", "", "", "", [](HostTasksRun& t) { t.ChangeGoogle(R"({"status":"completed","completed":"2026-12-14T12:00:00.000Z"})"); t.SyncNow(); t.NextSecond(); t.ChangeGoogle(R"({"completed":"2026-12-10T12:00:00.000Z"})"); t.Setting("SAT", "1"); },
     {"Buy milk (done)"}, {"Buy milk (done)"}, {{0, 0, 0}, {0, 1, 0}}},
    {"FromGoogleTakesACompletionDayChangedOnGoogle", "2", "", "", [](HostTasksRun& t) { t.ChangeGoogle(R"({"status":"completed","completed":"2026-12-14T12:00:00.000Z"})"); t.SyncNow(); t.NextSecond(); t.ChangeGoogle(R"({"completed":"2026-12-10T12:00:00.000Z"})"); },
     {"Buy milk (done)"}, {"Buy milk (done)"}, {{-1, -1, -1}, {0, 1, 0}}},
    {"UncompletedOnGoogle", "", "", "", [](HostTasksRun& t) { t.ChangeGoogle(R"({"status":"completed","completed":"2026-12-14T12:00:00.000Z"})"); t.SyncNow(); t.NextSecond(); t.ChangeGoogle(R"({"status":"needsAction"})"); },
     {"Buy milk"}, {"Buy milk"}, {{0, 0, 0}, {0, 1, 0}}},
    {"CompletedLocally", "", "", "", [](HostTasksRun& t) { t.CompleteLocal(); },
     {"Buy milk (done)"}, {"Buy milk (done)"}, {{0, 1, 0}, {0, 0, 0}}},
    {"UncompletedLocally", "", "", "", [](HostTasksRun& t) { t.CompleteLocal(); t.SyncNow(); t.NextSecond(); t.CompleteLocal(false); },
     {"Buy milk"}, {"Buy milk"}, {{0, 1, 0}, {0, 0, 0}}},
    // with only open tasks kept, the deletion this run sends leaves the local task alone
    {"CompletedLocallyLeavesGoogleWhenOnlyOpenOnesAreKept", "", "", "", [](HostTasksRun& t) { t.Setting("MT", "1"); t.CompleteLocal(); },
     {"Buy milk (done)"}, {}, {{0, 0, 1}, {0, 0, 0}}},
    // the deletion the run sent is no deletion of the user's when a full run meets it on Google
    {"CompletedLocallyLeftGoogleAndStaysThroughAFullRun", "", "", "", [](HostTasksRun& t) {
         t.Setting("MT", "1"); t.CompleteLocal(); t.SyncNow(); t.NextSecond(); t.Setting("SAT", "1"); },
     {"Buy milk (done)"}, {}, {{0, 0, 0}, {0, 0, 0}}},
    {"CompletedOnGoogleComesInAndLeavesGoogleWhenOnlyOpenOnesAreKept", "", "", "", [](HostTasksRun& t) { t.Setting("MT", "1"); t.AddGoogle(R"({"title":"Done","status":"completed","completed":"2026-12-14T12:00:00.000Z"})"); },
     {"Buy milk", "Done (done)"}, {"Buy milk"}, {{0, 0, 1}, {1, 0, 0}}},
    {"BothEditedDataFileWins", "", "1", "", [](HostTasksRun& t) { t.EditLocal("Local edit"); t.NextSecond(); t.ChangeGoogle(R"({"title":"Google edit"})"); },
     {"Local edit"}, {"Local edit"}, {{0, 1, 0}, {0, 0, 0}}},
    {"BothEditedGoogleWins", "", "2", "", [](HostTasksRun& t) { t.ChangeGoogle(R"({"title":"Google edit"})"); t.NextSecond(); t.EditLocal("Local edit"); },
     {"Google edit"}, {"Google edit"}, {{0, 0, 0}, {0, 1, 0}}},
    {"BothEditedGoogleNewer", "", "3", "", [](HostTasksRun& t) { t.EditLocal("Local edit"); t.NextSecond(); t.ChangeGoogle(R"({"title":"Google edit"})"); },
     {"Google edit"}, {"Google edit"}, {{0, 0, 0}, {0, 1, 0}}},
    {"BothEditedLocalNewer", "", "3", "", [](HostTasksRun& t) { t.ChangeGoogle(R"({"title":"Google edit"})"); t.NextSecond(); t.EditLocal("Local edit"); },
     {"Local edit"}, {"Local edit"}, {{0, 1, 0}, {0, 0, 0}}},
    // Google changed only what the data file does not hold: the data file's change is no conflict
    {"RenamedLocallyWhileDraggedOnGoogle", "", "3", "", [](HostTasksRun& t) { t.EditLocal("Local edit"); t.NextSecond(); t.MoveGoogle(); },
     {"Local edit"}, {"Local edit"}, {{0, 1, 0}, {0, 0, 0}}},
    {"CompletedLocallyWhileDraggedOnGoogle", "", "3", "", [](HostTasksRun& t) { t.CompleteLocal(); t.NextSecond(); t.MoveGoogle(); },
     {"Buy milk (done)"}, {"Buy milk (done)"}, {{0, 1, 0}, {0, 0, 0}}},
    {"DeletedLocally", "", "", "", [](HostTasksRun& t) { t.DeleteLocal(); },
     {}, {}, {{0, 0, 1}, {0, 0, 0}}},
    {"DeletedOnGoogle", "", "", "", [](HostTasksRun& t) { t.DeleteGoogle(); },
     {}, {}, {{0, 0, 0}, {0, 0, 1}}},
    {"DeletedOnGoogleEditedLocallyComesBack", "", "", "", [](HostTasksRun& t) { t.DeleteGoogle(); t.EditLocal("Local edit"); },
     {"Local edit"}, {"Local edit"}, {{1, 0, 0}, {0, 0, 0}}},
    {"ToGoogleLeavesGooglesEdit", "1", "", "", [](HostTasksRun& t) { t.ChangeGoogle(R"({"title":"Google edit"})"); },
     {"Buy milk"}, {"Google edit"}, {{0, 0, 0}, {-1, -1, -1}}},
    {"ToGoogleSendsALocalEdit", "1", "", "", [](HostTasksRun& t) { t.EditLocal("Local edit"); },
     {"Local edit"}, {"Local edit"}, {{0, 1, 0}, {-1, -1, -1}}},
    {"ToGoogleAddsAgainAnEditedTaskDeletedOnGoogle", "1", "", "", [](HostTasksRun& t) { t.DeleteGoogle(); t.EditLocal("Local edit"); },
     {"Local edit"}, {"Local edit"}, {{1, 0, 0}, {-1, -1, -1}}},
    {"ToGoogleFullRunAddsAgainATaskDeletedOnGoogle", "1", "", "", [](HostTasksRun& t) { t.DeleteGoogle(); t.Setting("SAT", "1"); },
     {"Buy milk"}, {"Buy milk"}, {{1, 0, 0}, {-1, -1, -1}}},
    // Google stamps its copy anew though what the data file holds stays the same
    {"FullRunLeavesEqualTasksAlone", "", "", "1", [](HostTasksRun& t) { t.ChangeGoogle(R"({"title":"Buy milk"})"); },
     {"Buy milk"}, {"Buy milk"}, {{0, 0, 0}, {0, 0, 0}}},
    // A private task stays in the data file and off Google, as one the filter
    // leaves out: its copy leaves Google with "DFT", and neither that copy nor
    // its deletion on Google changes it.
    {"PrivateTaskLeavesGoogle", "", "", "", [](HostTasksRun& t) { t.EditLocalPrivately("Secret plan"); },
     {"Secret plan"}, {}, {{0, 0, 1}, {0, 0, 0}}},
    {"PrivateTaskStaysOnGoogleWithoutDFT", "", "", "", [](HostTasksRun& t) { t.Setting("DFT", "0"); t.EditLocalPrivately("Secret plan"); },
     {"Secret plan"}, {"Buy milk"}, {{0, 0, 0}, {0, 0, 0}}},
    {"PrivateTaskKeepsItsOwnAgainstGooglesEdit", "", "", "", [](HostTasksRun& t) {
         t.Setting("DFT", "0"); t.EditLocalPrivately("Secret plan"); t.SyncNow(); t.NextSecond(); t.ChangeGoogle(R"({"title":"Google edit"})"); },
     {"Secret plan"}, {"Google edit"}, {{0, 0, 0}, {0, 0, 0}}},
    {"PrivateTaskKeptThoughDeletedOnGoogle", "", "", "", [](HostTasksRun& t) {
         t.Setting("DFT", "0"); t.EditLocalPrivately("Secret plan"); t.SyncNow(); t.NextSecond(); t.DeleteGoogle(); },
     {"Secret plan"}, {}, {{0, 0, 0}, {0, 0, 0}}},
    {"PrivateTaskDeletedOnGoogleIsNotAddedAgain", "", "", "", [](HostTasksRun& t) { t.DeleteGoogle(); t.EditLocalPrivately("Secret plan"); },
     {"Secret plan"}, {}, {{0, 0, 0}, {0, 0, 0}}},
    {"ToGooglePrivateTaskLeavesGoogle", "1", "", "", [](HostTasksRun& t) { t.EditLocalPrivately("Secret plan"); },
     {"Secret plan"}, {}, {{0, 0, 1}, {-1, -1, -1}}},
    {"FromGooglePrivateTaskKeepsItsOwnAgainstGooglesEdit", "2", "", "", [](HostTasksRun& t) {
         t.EditLocalPrivately("Secret plan"); t.SyncNow(); t.NextSecond(); t.ChangeGoogle(R"({"title":"Google edit"})"); },
     {"Secret plan"}, {"Google edit"}, {{-1, -1, -1}, {0, 0, 0}}},
    {"ToGooglePrivateTaskDeletedOnGoogleIsNotAddedAgain", "1", "", "", [](HostTasksRun& t) { t.DeleteGoogle(); t.EditLocalPrivately("Secret plan"); },
     {"Secret plan"}, {}, {{0, 0, 0}, {-1, -1, -1}}},
    {"ToGoogleFullRunPrivateTaskGoneFromGoogleIsNotAddedAgain", "1", "", "1", [](HostTasksRun& t) { t.DeleteGoogle(); t.EditLocalPrivately("Secret plan"); },
     {"Secret plan"}, {}, {{0, 0, 0}, {-1, -1, -1}}},
    // from Google only, a run is needed only when Google changed: the summary of one that is not
    {"FromGoogleKeepsALocalEditFromGoogle", "2", "", "", [](HostTasksRun& t) { t.EditLocal("Local edit"); },
     {"Local edit"}, {"Buy milk"}, {{-1, -1, -1}, {0, 0, 0}}},
    {"FromGoogleTakesGooglesEdit", "2", "", "", [](HostTasksRun& t) { t.ChangeGoogle(R"({"title":"Google edit"})"); },
     {"Google edit"}, {"Google edit"}, {{-1, -1, -1}, {0, 1, 0}}},
};
// clang-format on

class HostTasksScenario : public HostTasksRun, public ::testing::WithParamInterface<TasksScenario> {};

}  // namespace

TEST_P(HostTasksScenario, EndsAsTheRulesSayAndAFurtherRunChangesNothing) { ExpectScenario(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Tasks, HostTasksScenario, ::testing::ValuesIn(kTasksScenarios), qmtr::test::ScenarioName());

TEST_F(HostTasksRun, PagedListComesWholeIntoTheDataFile)
{
    standin_.SetPageCap(2);
    for (int i = 0; i < 5; ++i)
        AddGoogle(R"({"title":"Task )" + std::to_string(i) + R"("})");
    const auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(LocalSide(), (Tasks{"Task 0", "Task 1", "Task 2", "Task 3", "Task 4"}));
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {5, 0, 0}});
}

// Google lists a task that changes while the list is read page by page once
// more on a later page: the data file takes it once, as its newer copy.
TEST_F(HostTasksRun, ATaskListedTwiceInOneLoadIsOneTask)
{
    AddGoogle(R"({"title":"Third"})");
    AddGoogle(R"({"title":"Second"})");
    // a new task goes to the top of the list: this one comes on the first page
    const std::string first = AddGoogle(R"({"title":"First"})");
    standin_.SetPageCap(1);
    standin_.SetRelistChanged(true);
    // the load's second page waits while the first task changes on Google
    SyncWhileAListReadWaits(1, [&] {
        std::string error;
        EXPECT_TRUE(standin_.ChangeTask(kListId, first, R"({"title":"First changed"})", &error)) << error;
    });
    const Tasks both{"First changed", "Second", "Third"};
    EXPECT_EQ(LocalSide(), both);
    EXPECT_EQ(GoogleSide(), both);
    ExpectSettled(both, both, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

TEST_F(HostTasksRun, CompletedTasksLeaveGoogleWhileOnlyOpenOnesAreKept)
{
    AddLocal("Open");
    AddLocal("Done", true);
    Setting("MT", "1");
    const auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(GoogleSide(), Tasks{"Open"});
    EXPECT_EQ(LocalSide(), (Tasks{"Done (done)", "Open"}));
}

TEST_F(HostTasksRun, AutomaticRunSoonAfterTheLastIsDeferredWithoutAskingGoogle)
{
    AddLocal("Buy milk");
    auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    standin_.ClearRequests();
    run = Host({"sync", DataFilePath(), "--auto"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    for (const auto& request : standin_.Requests())
        EXPECT_NE(request.path.rfind("/tasks/", 0), 0u) << request.path;
    bool deferred = false;
    for (const auto& text : LogTexts())
        deferred = deferred || text.rfind("Google Tasks synchronization processed", 0) == 0;
    EXPECT_TRUE(deferred);
}

// Done in either place, a recurring task's current occurrence is split off as
// a completed task on both sides, and the series stays open at its next one.
TEST_F(HostTasksRun, RecurringTaskCompletedLocallySplitsOffTheDoneOccurrence)
{
    BindRecurring(u"Water plants");
    CompleteLocal();
    SyncNow();
    const Tasks both{"Water plants", "Water plants (done)"};
    EXPECT_EQ(LocalSide(), both);
    EXPECT_EQ(GoogleSide(), both);
    EXPECT_EQ(OpenGoogleDue("Water plants"), "2026-12-25T00:00:00.000Z");
    const RunSummary summary{{1, 1, 0}, {0, 0, 0}};
    ExpectSummary(LastSummary(), summary);
    ExpectSettled(both, both, Unchanged(summary), "");
}

TEST_F(HostTasksRun, RecurringTaskCompletedOnGoogleSplitsOffTheDoneOccurrence)
{
    BindRecurring(u"Water plants");
    ChangeGoogle(R"({"status":"completed","completed":"2026-12-14T12:00:00.000Z"})");
    SyncNow();
    const Tasks both{"Water plants", "Water plants (done)"};
    EXPECT_EQ(LocalSide(), both);
    EXPECT_EQ(GoogleSide(), both);
    EXPECT_EQ(OpenGoogleDue("Water plants"), "2026-12-25T00:00:00.000Z");
    const RunSummary summary{{1, 1, 0}, {1, 1, 0}};
    ExpectSummary(LastSummary(), summary);
    ExpectSettled(both, both, Unchanged(summary), "");
}

// An edit changes what the task owns and leaves what only Google keeps: the
// task's parent, position and links.
TEST_F(HostTasksRun, ADesktopEditKeepsGooglesOwnMembers)
{
    const std::string parent = AddGoogle(R"({"title":"Trip"})");
    googleId = AddGoogle(R"({"title":"Pack","status":"completed","completed":"2026-12-14T12:00:00.000Z","parent":")" +
                         parent + R"(","links":[{"type":"email","link":"https://mail.google.com/x"}]})");
    SyncNow();
    rapidjson::Document before;
    before.Parse(standin_.GetTask(kListId, googleId).c_str());
    for (const auto& [id, subject] : LocalList())
        if (subject == "Pack (done)")
            localId = id;
    NextSecond();
    CompleteLocal(false);
    const auto edit = Host({"edit", DataFilePath(), localId, "--subject", "Pack bags", "--description", "socks"});
    ASSERT_EQ(edit.status, 0) << edit.out;

    SyncNow();
    rapidjson::Document task;
    task.Parse(standin_.GetTask(kListId, googleId).c_str());
    EXPECT_STREQ(task["title"].GetString(), "Pack bags");
    EXPECT_STREQ(task["notes"].GetString(), "socks\n");
    EXPECT_STREQ(task["status"].GetString(), "needsAction");
    EXPECT_FALSE(task.HasMember("completed"));
    EXPECT_STREQ(task["parent"].GetString(), parent.c_str());
    EXPECT_STREQ(task["position"].GetString(), before["position"].GetString());
    EXPECT_EQ(task["links"], before["links"]);
    ExpectSettled({"Pack bags", "Trip"}, {"Pack bags", "Trip"}, {{0, 0, 0}, {0, 0, 0}}, "");
}

// Notes longer than Google takes go cut, and the run ends well every time.
TEST_F(HostTasksRun, NotesLongerThanGoogleTakesGoCut)
{
    AddLocal("Read");
    localId = LocalList()[0].first;
    const auto edit = Host({"edit", DataFilePath(), localId, "--description", std::string(9000, 'n')});
    ASSERT_EQ(edit.status, 0) << edit.out;
    SyncNow();
    ASSERT_EQ(standin_.TaskIds(kListId).size(), 1u);
    rapidjson::Document task;
    task.Parse(standin_.GetTask(kListId, standin_.TaskIds(kListId)[0]).c_str());
    EXPECT_EQ(task["notes"].GetStringLength(), 8192u);
    ExpectSummary(LastSummary(), {{1, 0, 0}, {0, 0, 0}});
    ExpectSettled({"Read"}, {"Read"}, {{0, 0, 0}, {0, 0, 0}}, "");
}

// A task Google sends that cannot be read is counted and named in the run's
// summary, and later runs read it again, though its "updated" stays, until it
// reads; the run does not fail for it.
TEST_F(HostTasksRun, AnUnreadableTaskIsCountedAndReadAgainUntilItReads)
{
    AddLocal("Buy milk");
    SyncNow();
    googleId = standin_.TaskIds(kListId).at(0);
    NextSecond();
    ChangeGoogle(R"({"title":"Buy tea","due":"soon"})");
    rapidjson::Document task;
    task.Parse(standin_.GetTask(kListId, googleId).c_str());
    const std::string updated = task["updated"].GetString();

    auto run = Sync(false);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(LogHas("Google Tasks:      Unreadable: 1"));
    EXPECT_TRUE(
        LogHas("Google Tasks:      \"Buy tea\" cannot be read from Google: its copy in Veltrane stays as it "
               "is, and Google's is read again on the next run. Save it again on Google; if it still cannot "
               "be read, send the log to support."));
    EXPECT_EQ(LocalSide(), Tasks{"Buy milk"});

    ChangeGoogle(R"({"due":"2026-12-24T00:00:00.000Z","updated":")" + updated + R"("})");
    run = Sync(false);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(LocalSide(), Tasks{"Buy tea"});
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 1, 0}});
}

// Google stamps a task anew though nothing the data file holds of it changed:
// the user drags it to another place in the list, or another client saves it
// with the values it had. The run takes nothing and sends nothing: the data
// file keeps its tasks as they were and the summary counts nothing.
TEST_F(HostTasksRun, GooglesNewStampWithEqualContentsChangesNothing)
{
    AddLocal("Buy milk");
    AddLocal("Call mum");
    AddLocal("Pay bills", true);
    SyncNow();
    const Tasks both{"Buy milk", "Call mum", "Pay bills (done)"};
    ASSERT_EQ(GoogleSide(), both);
    std::map<std::string, std::string> ids;
    for (const auto& id : standin_.TaskIds(kListId)) {
        rapidjson::Document doc;
        doc.Parse(standin_.GetTask(kListId, id).c_str());
        ids[doc["title"].GetString()] = id;
    }
    const bool milkOnTop = GooglePosition(ids["Buy milk"]) < GooglePosition(ids["Call mum"]);
    const std::string top = milkOnTop ? ids["Buy milk"] : ids["Call mum"];
    const std::string below = milkOnTop ? ids["Call mum"] : ids["Buy milk"];

    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"dragged below the other",
         [&] {
             std::string error;
             EXPECT_TRUE(standin_.MoveTask(kListId, top, below, "", &error)) << error;
             EXPECT_GT(GooglePosition(top), GooglePosition(below));
         }},
        {"done, dragged to the top",
         [&] {
             std::string error;
             EXPECT_TRUE(standin_.MoveTask(kListId, ids["Pay bills"], "", "", &error)) << error;
         }},
        {"saved with the values it had",
         [&] {
             std::string error;
             EXPECT_TRUE(standin_.ChangeTask(kListId, below, R"({"status":"needsAction"})", &error)) << error;
         }},
    };
    for (const auto& step : changes) {
        SCOPED_TRACE(step.what);
        NextSecond();
        const Tasks stamps = LocalStamps();
        step.change();
        standin_.ClearRequests();
        SyncNow();
        EXPECT_EQ(LocalSide(), both);
        EXPECT_EQ(GoogleSide(), both);
        EXPECT_EQ(LocalStamps(), stamps);
        for (const auto& request : standin_.Requests())
            EXPECT_EQ(request.method, "GET") << request.path;
        ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 0}});
    }
    ExpectSettled(both, both, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

// A desktop edit sends Google only what the user changed: what Google holds
// richer than the data file (a time of day set in Google's apps, a title longer
// than the data file keeps) stays as it is. Each edit is one request: the
// task is compared with what both sides held at the end of the last run, as
// Google did not list it since; a sync state from before those copies reads
// Google's first.
class TaskEdits : public HostTasksRun, public ::testing::WithParamInterface<bool> {};

TEST_P(TaskEdits, SendOnlyWhatTheUserChanged)
{
    const bool olderState = GetParam();
    // the data file keeps 255 units: the emoji at the limit is left out whole
    const std::string longTitle = std::string(254, 'a') + "\xF0\x9F\x98\x80" + std::string(45, 'b');
    struct Case {
        const char* name;
        std::string google;   // as the user made the task on Google
        std::string subject;  // the task's subject in the data file
        std::vector<std::string> edit;
        std::map<std::string, std::string> after;  // Google's members after the run
    } cases[] = {
        {"renamed keeps the time of day",
         R"({"title":"Dentist","due":"2026-12-24T15:30:00.000Z"})",
         "Dentist",
         {"--subject", "Dentist at three"},
         {{"title", "Dentist at three"}, {"due", "2026-12-24T15:30:00.000Z"}, {"status", "needsAction"}}},
        {"done keeps the time of day",
         R"({"title":"Call","due":"2026-12-24T09:15:00.000Z"})",
         "Call",
         {"--complete"},
         {{"title", "Call"}, {"due", "2026-12-24T09:15:00.000Z"}, {"status", "completed"}}},
        {"another day drops it, as Google does",
         R"({"title":"Gym","due":"2026-12-24T18:00:00.000Z"})",
         "Gym",
         {"--due", "2026-12-27"},
         {{"title", "Gym"}, {"due", "2026-12-27T00:00:00.000Z"}}},
        {"done keeps a title longer than the data file's",
         R"({"title":")" + longTitle + R"("})",
         std::string(254, 'a'),
         {"--complete"},
         {{"title", longTitle}, {"status", "completed"}}},
    };
    std::vector<std::string> ids;
    for (const Case& c : cases)
        ids.push_back(AddGoogle(c.google));
    SyncNow();
    NextSecond();
    for (const Case& c : cases)
        for (const auto& [id, subject] : LocalList())
            if (subject == c.subject) {
                std::vector<std::string> arguments{"edit", DataFilePath(), id};
                arguments.insert(arguments.end(), c.edit.begin(), c.edit.end());
                const auto edit = Host(arguments);
                EXPECT_EQ(edit.status, 0) << c.name << "\n" << edit.out;
            }
    if (olderState)
        DropStateStream("TSK.held");
    standin_.ClearRequests();
    SyncNow();
    size_t reads = 0;
    size_t patches = 0;
    for (const auto& request : standin_.Requests()) {
        // a read of one task, not of the list
        const size_t list = request.path.find("/lists/");
        reads += request.method == "GET" && list != std::string::npos &&
                 request.path.find("/tasks/", list) != std::string::npos;
        patches += request.method == "PATCH";
    }
    EXPECT_EQ(reads, olderState ? std::size(cases) : 0u);
    EXPECT_EQ(patches, std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        for (const auto& [name, value] : cases[i].after)
            EXPECT_EQ(GoogleMember(standin_, ids[i], name.c_str()), value) << cases[i].name << ": " << name;
    const RunSummary summary{{0, 4, 0}, {0, 0, 0}};
    ExpectSummary(LastSummary(), summary);
    const Tasks local{"Call (done)", "Dentist at three", "Gym", std::string(254, 'a') + " (done)"};
    const Tasks google{"Call (done)", "Dentist at three", "Gym", longTitle + " (done)"};
    ExpectSettled(local, google, Unchanged(summary), "");
}

INSTANTIATE_TEST_SUITE_P(Tasks, TaskEdits, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "FromAnOlderState" : "InARunOfChanges";
});

// What a run sent and Google took is what both sides hold after it: an edit
// of the same task in each of the next runs goes at once, and what Google
// holds richer than the data file (the time of day) stays until the due day
// itself changes.
TEST_F(HostTasksRun, AnEditEachRunGoesAtOnceAndKeepsWhatGoogleHoldsRicher)
{
    const std::string id = AddGoogle(R"({"title":"Dentist","due":"2026-12-24T15:30:00.000Z"})");
    SyncNow();
    const std::string local = LocalList()[0].first;
    struct Step {
        std::vector<std::string> edit;
        const char* title;
        const char* due;
        const char* status;
    } steps[] = {
        {{"--subject", "Dentist at three"}, "Dentist at three", "2026-12-24T15:30:00.000Z", "needsAction"},
        {{"--complete"}, "Dentist at three", "2026-12-24T15:30:00.000Z", "completed"},
        {{"--due", "2026-12-27"}, "Dentist at three", "2026-12-27T00:00:00.000Z", "completed"},
    };
    for (const Step& step : steps) {
        NextSecond();
        std::vector<std::string> arguments{"edit", DataFilePath(), local};
        arguments.insert(arguments.end(), step.edit.begin(), step.edit.end());
        const auto edit = Host(arguments);
        ASSERT_EQ(edit.status, 0) << edit.out;
        standin_.ClearRequests();
        SyncNow();
        size_t reads = 0;
        size_t patches = 0;
        for (const auto& request : standin_.Requests()) {
            reads += request.method == "GET" && request.path.find("/tasks/" + id) != std::string::npos;
            patches += request.method == "PATCH";
        }
        EXPECT_EQ(reads, 0u) << step.edit[0];
        EXPECT_EQ(patches, 1u) << step.edit[0];
        EXPECT_EQ(GoogleMember(standin_, id, "title"), step.title);
        EXPECT_EQ(GoogleMember(standin_, id, "due"), step.due) << step.edit[0];
        EXPECT_EQ(GoogleMember(standin_, id, "status"), step.status);
    }
    const Tasks both{"Dentist at three (done)"};
    ExpectSettled(both, both, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

// Google keeps 8,192 characters of a task's notes: the data file's longer text
// goes cut, and Google's cut copy never replaces it, neither in a full run nor
// when Google's copy changes otherwise. Its cut copy is what both sides hold,
// so a rename on the desktop while the task is only dragged on Google is no
// conflict either, nor a change to take when it is dragged while the run
// sends the rename.
TEST_F(HostTasksRun, NotesGoogleHoldsCutStayWholeInTheDataFile)
{
    std::string notes;
    for (int line = 0; notes.size() < 12000; ++line)
        notes += "line " + std::to_string(line) + "\n";
    AddLocal("Read");
    localId = LocalList()[0].first;
    const auto edit = Host({"edit", DataFilePath(), localId, "--description", notes});
    ASSERT_EQ(edit.status, 0) << edit.out;
    SyncNow();
    googleId = standin_.TaskIds(kListId).at(0);
    ASSERT_EQ(GoogleMember(standin_, googleId, "notes").size(), 8192u);
    const auto localNotes = [&] {
        CDbManager db;
        standin::host::Open(db, DataFilePath(), std::nullopt, true);
        const auto tasks = standin::host::LoadTasks(db);
        return tasks.empty() ? WString() : WString(tasks[0]->GetDescription());
    };
    const WString whole = localNotes();
    ASSERT_GE(whole.size(), 12000u);

    const struct {
        const char* name;
        std::function<void()> change;
        RunSummary summary;
        const char* local;
        // done on Google while the run's check after sending waits
        std::function<void()> whileSending = nullptr;
    } steps[] = {
        {"a full run", [&] { Setting("SAT", "1"); }, {{0, 0, 0}, {0, 0, 0}}, "Read"},
        {"done on Google",
         [&] { ChangeGoogle(R"({"status":"completed","completed":"2026-12-14T12:00:00.000Z"})"); },
         {{0, 0, 0}, {0, 1, 0}},
         "Read (done)"},
        {"renamed on the desktop while dragged on Google",
         [&] {
             Setting("Conflicts", "3");
             EditLocal("Read again");
             NextSecond();
             MoveGoogle();
         },
         {{0, 1, 0}, {0, 0, 0}},
         "Read again (done)"},
        {"renamed on the desktop, dragged on Google while the run sends it",
         [&] { EditLocal("Read later"); },
         {{0, 1, 0}, {0, 0, 0}},
         "Read later (done)",
         [&] { MoveGoogle(); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        NextSecond();
        step.change();
        if (step.whileSending)
            SyncWhileAListReadWaits(1, step.whileSending);  // the read after the one that loads the list
        else
            SyncNow();
        EXPECT_EQ(localNotes(), whole);
        EXPECT_EQ(LocalSide(), Tasks{step.local});
        ExpectSummary(LastSummary(), step.summary);
    }
    EXPECT_EQ(GoogleMember(standin_, googleId, "notes").size(), 8192u);
    ExpectSettled({"Read later (done)"}, {"Read later (done)"}, {{0, 0, 0}, {0, 0, 0}}, "");
    EXPECT_EQ(localNotes(), whole);
}

// Google deletes a task's subtasks with it, while the data file holds them as
// tasks of their own: a task deleted on the desktop leaves its subtasks, which
// the user never touched, on both sides, at the top level where it was.
TEST_F(HostTasksRun, ATaskDeletedOnTheDesktopLeavesItsSubtasks)
{
    const std::string trip = AddGoogle(R"({"title":"Trip"})");
    const std::string pack = AddGoogle(R"({"title":"Pack","parent":")" + trip + R"("})");
    const std::string book = AddGoogle(R"({"title":"Book hotel","parent":")" + trip + R"("})");
    std::string error;
    ASSERT_TRUE(standin_.MoveTask(kListId, book, pack, trip, &error)) << error;
    AddGoogle(R"({"title":"Call"})");
    SyncNow();
    ASSERT_EQ(LocalSide(), (Tasks{"Book hotel", "Call", "Pack", "Trip"}));
    NextSecond();
    for (const auto& [id, subject] : LocalList())
        if (subject == "Trip") {
            localId = id;
            DeleteLocal();
        }

    SyncNow();
    const Tasks left{"Book hotel", "Call", "Pack"};
    EXPECT_EQ(LocalSide(), left);
    EXPECT_EQ(GoogleSide(), left);
    EXPECT_EQ(GoogleMember(standin_, pack, "parent"), "");
    EXPECT_EQ(GoogleMember(standin_, book, "parent"), "");
    EXPECT_LT(GooglePosition(pack), GooglePosition(book));
    const RunSummary summary{{0, 0, 1}, {0, 0, 0}};
    ExpectSummary(LastSummary(), summary);
    ExpectSettled(left, left, Unchanged(summary), "");
}

// A subtask done in Google's apps is completed and hidden there, and Google
// moves such a task only to the first place at the top level: it goes there,
// while the open and the shown done subtasks beside it keep their order after
// the task's place, and the task goes.
TEST_F(HostTasksRun, ATaskDeletedOnTheDesktopLeavesItsSubtasksDoneInGooglesApps)
{
    const auto ids = TripDeletedOnTheDesktop(
        {{"Pack", ""}, {"Visa", R"(,"status":"completed","hidden":true)"}, {"Book hotel", R"(,"status":"completed")"}});
    const std::string &trip = ids[0], &pack = ids[1], &visa = ids[2], &book = ids[3];

    SyncNow();
    EXPECT_EQ(MovesSent(), (std::map<std::string, std::string>{{pack, trip}, {visa, ""}, {book, pack}}));
    const Tasks left{"Book hotel (done)", "Pack", "Visa (done)"};
    EXPECT_EQ(LocalSide(), left);
    EXPECT_EQ(GoogleSide(), left);
    for (const std::string& id : {pack, visa, book})
        EXPECT_EQ(GoogleMember(standin_, id, "parent"), "");
    EXPECT_LT(GooglePosition(visa), GooglePosition(pack));
    EXPECT_LT(GooglePosition(pack), GooglePosition(book));
    EXPECT_EQ(NoteLines(), Tasks{});
    const RunSummary summary{{0, 0, 1}, {0, 0, 0}};
    ExpectSummary(LastSummary(), summary);
    ExpectSettled(left, left, Unchanged(summary), "");
}

// A move Google refuses names its subtask, which stays in the task the user
// deleted: the task stays on Google, or Google would delete the subtask with
// it. The other subtasks and the run's other changes go on, and once Google
// takes the move the next run deletes the task.
TEST_F(HostTasksRun, ASubtaskGoogleWillNotMoveIsNamedAndKeepsItsTaskOnGoogle)
{
    const auto ids = TripDeletedOnTheDesktop({{"Pack", ""}, {"Book hotel", ""}});
    const std::string &trip = ids[0], &pack = ids[1], &book = ids[2];
    AddLocal("Call");
    standin::Fault refusal;
    refusal.method = "POST";
    refusal.path = std::string("/tasks/v1/lists/") + kListId + "/tasks/" + pack + "/move";
    refusal.status = 400;
    refusal.reason = "invalid";
    refusal.message = "Invalid Value";
    standin_.AddFault(refusal);

    const auto run = Sync();
    EXPECT_NE(run.out.find(qmtr::test::ResultLine(E_TASKS_SEND_CHANGES_FAILED)), std::string::npos) << run.out;
    EXPECT_EQ(LocalSide(), (Tasks{"Book hotel", "Call", "Pack"}));
    EXPECT_EQ(GoogleSide(), (Tasks{"Book hotel", "Call", "Pack", "Trip"}));
    EXPECT_EQ(GoogleMember(standin_, pack, "parent"), trip);
    EXPECT_EQ(GoogleMember(standin_, book, "parent"), "");
    EXPECT_EQ(NoteLines(),
              Tasks{"Google Tasks:      \"Pack\": Google refused to move it out of \"Trip\", so \"Trip\", deleted in "
                    "Veltrane, stays on Google for now (Google deletes a task's subtasks with it). Move \"Pack\" out "
                    "of \"Trip\" in Google Tasks, or delete it there, and the next run deletes \"Trip\"."});
    EXPECT_TRUE(LogHas("Google Tasks:      Not taken: 1"));
    ExpectSummary(LastSummary(), RunSummary{{1, 0, 0}, {0, 0, 0}});

    SyncNow();
    const Tasks left{"Book hotel", "Call", "Pack"};
    EXPECT_EQ(LocalSide(), left);
    EXPECT_EQ(GoogleSide(), left);
    EXPECT_EQ(GoogleMember(standin_, pack, "parent"), "");
    EXPECT_EQ(NoteLines(), Tasks{});
    const RunSummary summary{{0, 0, 1}, {0, 0, 0}};
    ExpectSummary(LastSummary(), summary);
    ExpectSettled(left, left, Unchanged(summary), "");
}

// The user edits a task again within the second the last run recorded its
// version in, and the next run is a full one, with Google's clock ahead of the
// computer's: the edit is the user's and goes to Google.
TEST_F(HostTasksRun, AnEditInTheSecondOfTheRecordedVersionReachesGoogleInAFullRun)
{
    AddLocal("Call Ann");
    ASSERT_EQ(Sync().status, 0);
    localId = LocalList().at(0).first;
    ClocksAtASecondsStart(4000);
    EditLocal("Call Ann today");
    ASSERT_EQ(Sync().status, 0);
    EditLocal("Call Ann tomorrow");
    Setting("SAT", "1");
    const auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    ExpectSummary(LastSummary(), RunSummary{{0, 1, 0}, {0, 0, 0}});
    EXPECT_EQ(GoogleSide(), Tasks{"Call Ann tomorrow"});
    ExpectSettled(LocalSide(), GoogleSide(), RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

// The run in Berlin records its sync times at 13:00 there, which is 07:00 in
// New York: a task completed on Google an hour later, in New York's morning,
// is completed after that time though before 13:00 there, and the next run
// takes it.
TEST_F(HostTasksRun, ATaskCompletedOnGoogleSoonAfterAMoveWestwardsIsTaken)
{
    {
        const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
        ClocksAt("2027-01-10T12:00:00Z");
        AddLocal("Buy milk");
        SyncNow();
    }
    googleId = standin_.TaskIds(kListId).at(0);
    const qmtr::test::ScopedTimeZone computer("America/New_York");
    ClocksAt("2027-01-10T13:00:00Z");
    ChangeGoogle(R"({"status":"completed"})");
    SyncNow();
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 1, 0}});
    const Tasks done{"Buy milk (done)"};
    EXPECT_EQ(LocalSide(), done);
    ExpectSettled(done, done, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

class TaskDoneWhileTheClockWasWrong : public HostTasksRun,
                                      public ::testing::WithParamInterface<qmtr::test::ClockApartCase> {};

// A task ticked done on the desktop while its clock stood before the last
// run's time (behind it, or after a run made while the clock was ahead) is
// stamped before that run: it is done on Google once the clock is right, and
// a full run after it keeps it done.
TEST_P(TaskDoneWhileTheClockWasWrong, IsDoneOnGoogleAndStays)
{
    ClocksAt("2027-01-10T12:00:00Z");
    AddLocal("Buy milk");
    SyncNow();
    localId = LocalList().at(0).first;
    EditWhileClockApart(GetParam(), [&] { CompleteLocal(); });
    SyncNow();
    ExpectSummary(LastSummary(), RunSummary{{0, 1, 0}, {0, 0, 0}});
    const Tasks done{"Buy milk (done)"};
    EXPECT_EQ(GoogleSide(), done);

    NextSecond();
    Setting("SAT", "1");
    SyncNow();
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(LocalSide(), done);
    ExpectSettled(done, done, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

INSTANTIATE_TEST_SUITE_P(Tasks, TaskDoneWhileTheClockWasWrong, ::testing::ValuesIn(qmtr::test::kClockApartCases),
                         qmtr::test::ScenarioName());

// Chores repeat: a task the user made on Google and deleted there, then made
// again on the desktop before the next run, is the desktop's new task. No run
// that sent inserts ended unfinished, so the task reaches Google.
TEST_F(HostTasksRun, ANewDesktopTaskEqualToOneDeletedOnGoogleReachesGoogle)
{
    AddLocal("Buy milk");
    SyncNow();
    NextSecond();
    ChoreMadeAndDeletedOnGoogleThenOnTheDesktop("Water plants");
    SyncNow();
    const Tasks both{"Buy milk", "Water plants"};
    EXPECT_EQ(LocalSide(), both);
    EXPECT_EQ(GoogleSide(), both);
    const RunSummary summary{{1, 0, 0}, {0, 0, 0}};
    ExpectSummary(LastSummary(), summary);
    ExpectSettled(both, both, Unchanged(summary), "");
}

// A run killed as Google answers the insert of a new desktop task, before the
// run records it, and the user deletes that task on Google: the next run takes
// the deletion as the user's and the task leaves the desktop too. Only what
// that run sent is taken so: a chore made and deleted on Google meanwhile and
// made again on the desktop reaches Google.
TEST_F(HostTasksRun, OnlyWhatAKilledRunSentIsTakenForATaskDeletedOnGoogle)
{
    AddLocal("Buy milk");
    SyncNow();
    NextSecond();
    AddLocal("Water plants");
    standin_.ClearRequests();
    // the task list, the load, the insert
    const auto killed = SyncKilledAfterRequest(3);
    ASSERT_EQ(killed.out.find("result "), std::string::npos) << "the run outlived its insert:\n" << killed.out;
    const auto requests = standin_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    ASSERT_EQ(requests.back().method, "POST");
    ASSERT_EQ(GoogleIdsOf("Water plants").size(), 1u);
    // the note of what the run sent went before its insert
    ASSERT_TRUE(StateHolds("TSK.sent"));

    NextSecond();
    EXPECT_TRUE(standin_.DeleteTask(kListId, GoogleIdsOf("Water plants")[0]));
    ChoreMadeAndDeletedOnGoogleThenOnTheDesktop("Feed cat");
    SyncNow();
    const Tasks both{"Buy milk", "Feed cat"};
    // and went with the state of the run that finished
    EXPECT_FALSE(StateHolds("TSK.sent"));
    EXPECT_EQ(LocalSide(), both);
    EXPECT_EQ(GoogleSide(), both);
    const RunSummary summary{{1, 0, 0}, {0, 0, 1}};
    ExpectSummary(LastSummary(), summary);
    ExpectSettled(both, both, Unchanged(summary), "");
}

namespace {

// ---- the data file and its sync state apart after a move

// Tasks bound in Berlin, the computer then taken to New York, and the sync
// state lost before any run there. The data file's tasks tell the zone of its
// times: those completed on the desktop, which Google holds as the starts of
// their days. Each completed task pairs again once, a task Google deleted
// after the move leaves the data file, and one Google renamed then keeps
// Google's title: the data file's times are compared as the instants they are.
TEST_F(HostTasksRun, AStateLostAfterAMoveComparesTheTasksAsInstants)
{
    std::string plants;
    {
        const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
        ClocksAt("2027-01-10T12:00:00Z");
        AddLocal("Buy milk", true);
        AddLocal("Call mum", true);
        googleId = AddGoogle(R"({"title":"Post letter","due":"2027-01-13T00:00:00.000Z"})");
        plants = AddGoogle(R"({"title":"Water plants"})");
        SyncNow();
        ASSERT_EQ(LocalSide(), (Tasks{"Buy milk (done)", "Call mum (done)", "Post letter", "Water plants"}));
    }
    const qmtr::test::ScopedTimeZone computer("America/New_York");
    ClocksAt("2027-01-10T13:00:00Z");
    DeleteGoogle();
    std::string error;
    ASSERT_TRUE(standin_.ChangeTask(kListId, plants, R"({"title":"Water the plants"})", &error)) << error;
    ASSERT_TRUE(std::filesystem::remove(StateFilePath()));
    SyncNow();
    const Tasks expected{"Buy milk (done)", "Call mum (done)", "Water the plants"};
    EXPECT_EQ(LocalSide(), expected);
    EXPECT_EQ(GoogleSide(), expected);
    ExpectSettled(expected, expected, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

// The bytes of the data file's header block beside the two sync times are the
// host's: a tasks run neither reads nor writes them.
TEST_F(HostTasksRun, TheHostsBytesBesideTheSyncTimesAreLeftAlone)
{
    ClocksAt("2027-01-10T12:00:00Z");
    AddLocal("Buy milk");
    SyncNow();
    localId = LocalList()[0].first;
    FillHostBytes();
    NextSecond();
    EditLocal("Buy oat milk");
    SyncNow();
    EXPECT_EQ(GoogleSide(), Tasks{"Buy oat milk"});
    ExpectSettled({"Buy oat milk"}, {"Buy oat milk"}, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
    EXPECT_EQ(HostBytes(), HostPattern());
}

// The ordinary case beside it: the state lost without a move. A task the user
// completed today pairs with Google's copy, whatever the hour.
TEST_F(HostTasksRun, AStateLostWithoutAMoveKeepsTheCompletedTasksPaired)
{
    const qmtr::test::ScopedTimeZone computer("America/New_York");
    ClocksAt("2027-01-11T03:30:00Z");
    AddLocal("Buy milk", true);
    AddLocal("Call mum", true);
    SyncNow();
    NextSecond();
    ASSERT_TRUE(std::filesystem::remove(StateFilePath()));
    SyncNow();
    const Tasks expected{"Buy milk (done)", "Call mum (done)"};
    EXPECT_EQ(LocalSide(), expected);
    EXPECT_EQ(GoogleSide(), expected);
    ExpectSettled(expected, expected, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

// A copy of the data file made in Berlin, put back after runs in another zone
// with the sync state of now: the task added since stays on both sides, and
// a task Google completed since the copy stays completed, whichever way the
// computer went.
struct CarriedCase {
    const char* name;
    const char* zone;
};

void PrintTo(const CarriedCase& c, std::ostream* out) { *out << c.name; }

class CopyPutBackAfterAMove : public HostTasksRun, public ::testing::WithParamInterface<CarriedCase> {};

TEST_P(CopyPutBackAfterAMove, GetsBackWhatCameSince)
{
    const std::string copy = DataFilePath() + ".copy";
    {
        const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
        ClocksAt("2027-01-10T12:00:00Z");
        AddLocal("Buy milk");
        googleId = AddGoogle(R"({"title":"Post letter"})");
        SyncNow();
        std::filesystem::copy_file(DataFilePath(), copy);
    }
    const qmtr::test::ScopedTimeZone computer(GetParam().zone);
    ClocksAt("2027-01-10T13:00:00Z");
    AddLocal("Call mum");
    SyncNow();
    NextSecond();
    ChangeGoogle(R"({"status":"completed","completed":"2027-01-10T13:00:01.000Z"})");
    const Tasks since{"Buy milk", "Call mum", "Post letter (done)"};
    ASSERT_EQ(GoogleSide(), since);

    NextSecond();
    std::filesystem::copy_file(copy, DataFilePath(), std::filesystem::copy_options::overwrite_existing);
    SyncNow();
    EXPECT_EQ(LocalSide(), since);
    EXPECT_EQ(GoogleSide(), since);
    ExpectSettled(since, since, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

INSTANTIATE_TEST_SUITE_P(Tasks, CopyPutBackAfterAMove,
                         ::testing::Values(CarriedCase{"West", "America/New_York"}, CarriedCase{"East", "Asia/Tokyo"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A task completed on the desktop in Berlin, which Google holds as the start
// of its day there, then runs in another zone, and the sync state lost after
// one of them: the desktop's completion day and Google's instant are the same
// day, and the task stays one on each side.
class CompletionDayAfterAMove : public HostTasksRun, public ::testing::WithParamInterface<CarriedCase> {};

TEST_P(CompletionDayAfterAMove, KeepsTheTaskPairedWhenTheStateIsLost)
{
    {
        const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
        ClocksAt("2026-12-17T09:00:00Z");
        AddLocal("Buy milk", true);
        SyncNow();
    }
    googleId = standin_.TaskIds(kListId).at(0);
    ASSERT_EQ(GoogleMember(standin_, googleId, "completed"), "2026-12-16T23:00:00.000Z");
    const qmtr::test::ScopedTimeZone computer(GetParam().zone);
    ClocksAt("2026-12-17T16:00:00Z");
    SyncNow();
    ClocksAt("2026-12-18T21:00:00Z");
    ASSERT_TRUE(std::filesystem::remove(StateFilePath()));
    SyncNow();
    const Tasks done{"Buy milk (done)"};
    EXPECT_EQ(LocalSide(), done);
    EXPECT_EQ(GoogleSide(), done);
    ExpectSettled(done, done, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

INSTANTIATE_TEST_SUITE_P(Tasks, CompletionDayAfterAMove,
                         ::testing::Values(CarriedCase{"NewYork", "America/New_York"},
                                           CarriedCase{"LosAngeles", "America/Los_Angeles"},
                                           CarriedCase{"Tokyo", "Asia/Tokyo"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A task completed on the desktop in Berlin, which Google holds as the start
// of its day there, a run in another zone, then the task renamed on the
// desktop: the completion is the same day, and only the title goes, whether
// the rename is compared with Google's copy read for it (the record kept from
// Berlin holds no copy of what both sides held) or as a full run lists it.
struct RenameCase {
    const char* name;
    const char* zone;
    bool fullRun;
};

void PrintTo(const RenameCase& c, std::ostream* out) { *out << c.name; }

class RenameAfterAMove : public HostTasksRun, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameAfterAMove, SendsTheTitleAlone)
{
    const RenameCase& c = GetParam();
    {
        const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
        ClocksAt("2026-12-17T09:00:00Z");
        AddLocal("Buy milk", true);
        SyncNow();
    }
    googleId = standin_.TaskIds(kListId).at(0);
    localId = LocalList().at(0).first;
    const std::string completed = GoogleMember(standin_, googleId, "completed");
    ASSERT_EQ(completed, "2026-12-16T23:00:00.000Z");
    const qmtr::test::ScopedTimeZone computer(c.zone);
    ClocksAt("2026-12-17T16:00:00Z");
    SyncNow();
    NextSecond();
    EditLocal("Buy oat milk");
    if (c.fullRun)
        Setting("SAT", "1");
    standin_.ClearRequests();
    SyncNow();
    std::vector<std::string> sent;
    for (const auto& request : standin_.Requests())
        if (request.method == "PATCH") {
            rapidjson::Document body;
            body.Parse(request.body.c_str());
            ASSERT_TRUE(body.IsObject()) << request.body;
            for (const auto& member : body.GetObject())
                sent.push_back(member.name.GetString());
        }
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"id", "kind", "title"}));
    EXPECT_EQ(GoogleMember(standin_, googleId, "completed"), completed);
    EXPECT_EQ(LocalDays(), Tasks{"Buy oat milk 2026-12-24 2026-12-17"});
    const Tasks done{"Buy oat milk (done)"};
    EXPECT_EQ(GoogleSide(), done);
    ExpectSettled(done, done, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

INSTANTIATE_TEST_SUITE_P(Tasks, RenameAfterAMove,
                         ::testing::Values(RenameCase{"NewYork", "America/New_York", false},
                                           RenameCase{"LosAngeles", "America/Los_Angeles", false},
                                           RenameCase{"NewYorkInAFullRun", "America/New_York", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- another task list chosen after a trip

// In Berlin, "Buy milk" completed and "Post letter" due on the desktop and
// "Water plants" due on Google, one run with the task list "Home"; the
// computer then goes to New York, where the user chooses another task list
// before any run there, with an event in the data file or without. The data
// file's days are its own, whichever list it is bound to: each task reaches
// the new list with its due day and the day it was done, the data file keeps
// its days and its event's instant, and a further run changes nothing.
class AnotherTaskListAfterATrip : public HostTasksRun, public ::testing::WithParamInterface<bool> {
protected:
    void SyncBoth()
    {
        const auto run = Host({"sync", DataFilePath(), "--events-changed", "--tasks-changed"});
        EXPECT_EQ(run.status, 0) << run.out;
    }
};

TEST_P(AnotherTaskListAfterATrip, KeepsTheDays)
{
    const bool withEvent = GetParam();
    const std::string home = standin_.AddTaskList("Home");
    std::vector<std::string> dentist;
    {
        const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
        ClocksAt("2027-01-10T12:00:00Z");
        const auto run = Host({"connect", DataFilePath(), "--calendar", kCalendarId, "--tasklist", home});
        ASSERT_EQ(run.status, 0) << run.out;
        AddLocal("Buy milk", true);
        AddLocal("Post letter");
        ASSERT_NE(standin_.PutTask(home, R"({"title":"Water plants","due":"2027-01-13T00:00:00.000Z"})"), "");
        if (withEvent) {
            Setting("MC", "0");
            AddLocalEvent("Dentist", "2027-01-13T10:00", "2027-01-13T10:30");
            dentist = {"Dentist " + qmtr::test::WallInstant("Europe/Berlin", "2027-01-13", "10:00") + " "};
        }
        SyncBoth();
        ASSERT_EQ(GoogleInstants(), dentist);
    }
    const Tasks local{"Buy milk 2026-12-24 2027-01-10", "Post letter 2026-12-24 -", "Water plants 2027-01-13 -"};
    const Tasks google{"Buy milk 2026-12-24T00:00:00.000Z 2027-01-10", "Post letter 2026-12-24T00:00:00.000Z -",
                       "Water plants 2027-01-13T00:00:00.000Z -"};
    ASSERT_EQ(LocalDays(), local);
    const qmtr::test::ScopedTimeZone computer("America/New_York");
    NextSecond();
    const auto run = Host({"connect", DataFilePath(), "--calendar", kCalendarId, "--tasklist", kListId});
    ASSERT_EQ(run.status, 0) << run.out;
    SyncBoth();
    EXPECT_EQ(LocalDays(), local);
    EXPECT_EQ(GoogleDays(standin_, kListId), google);
    EXPECT_EQ(GoogleInstants(), dentist);
    EXPECT_EQ(LocalInstants(), dentist);
    const Tasks titles{"Buy milk (done)", "Post letter", "Water plants"};
    ExpectSettled(titles, titles, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
    EXPECT_EQ(LocalDays(), local);
    EXPECT_EQ(GoogleDays(standin_, kListId), google);
}

INSTANTIATE_TEST_SUITE_P(Tasks, AnotherTaskListAfterATrip, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithAnEvent" : "TasksAlone"; });

}  // namespace

namespace {

// A task completed on Google and renamed on the desktop later: the desktop's
// newer version goes to Google whole. Google refusing that update once (400)
// fails the run, and the next run decides the pair again and ends as a run
// that Google let through does, with both sides alike.
class ConflictUpdate : public HostTasksRun, public ::testing::WithParamInterface<int> {};

TEST_P(ConflictUpdate, ARefusalOnceIsDecidedAgainByTheNextRun)
{
    AddLocal("Buy milk");
    SyncNow();
    googleId = standin_.TaskIds(kListId).at(0);
    localId = LocalList().at(0).first;
    NextSecond();
    ChangeGoogle(R"({"status":"completed"})");
    NextSecond();
    EditLocal("Buy oat milk");
    standin::Fault refusal;
    refusal.method = "PATCH";
    refusal.path = std::string("/tasks/v1/lists/") + kListId + "/tasks/" + googleId;
    refusal.status = 400;
    refusal.reason = "invalid";
    refusal.message = "Invalid Value";
    refusal.count = GetParam();
    standin_.AddFault(refusal);
    const auto first = Sync();
    EXPECT_EQ(first.status != 0, GetParam() != 0) << first.out;
    if (GetParam()) {
        const auto texts = LogTexts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Google Tasks:      Not taken: 1"), texts.end());
        NextSecond();
        SyncNow();
    }
    const Tasks renamed{"Buy oat milk"};
    EXPECT_EQ(LocalSide(), renamed);
    EXPECT_EQ(GoogleSide(), renamed);
    ExpectSummary(LastSummary(), RunSummary{{0, 1, 0}, {0, 0, 0}});
    ExpectSettled(renamed, renamed, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

INSTANTIATE_TEST_SUITE_P(Tasks, ConflictUpdate, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "RefusedOnce" : "Taken"; });

// A task made on the desktop and completed on Google, the same on both sides
// after a run: with the sync state lost, the two copies pair again.
TEST_F(HostTasksRun, EqualTasksPairAgainWhenTheStateIsLost)
{
    AddLocal("Buy milk");
    SyncNow();
    googleId = standin_.TaskIds(kListId).at(0);
    NextSecond();
    ChangeGoogle(R"({"status":"completed"})");
    SyncNow();
    const Tasks done{"Buy milk (done)"};
    ASSERT_EQ(LocalSide(), done);

    NextSecond();
    ASSERT_TRUE(std::filesystem::remove(StateFilePath()));
    SyncNow();
    EXPECT_EQ(LocalSide(), done);
    EXPECT_EQ(GoogleSide(), done);
    ExpectSettled(done, done, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

// The ordinary case beside it: two tasks of one title that never met, one
// open on the desktop and one completed on Google, stay two.
TEST_F(HostTasksRun, TasksOfOneTitleOpenAndDoneStayTwo)
{
    AddLocal("Buy milk");
    AddGoogle(R"({"title":"Buy milk","due":"2026-12-24T00:00:00.000Z","status":"completed"})");
    SyncNow();
    const Tasks two{"Buy milk", "Buy milk (done)"};
    EXPECT_EQ(LocalSide(), two);
    EXPECT_EQ(GoogleSide(), two);
    ExpectSettled(two, two, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

}  // namespace

namespace {

// A run of desktop task edits alone writes its sync state once, after its data
// file's save (which changes nothing): ended at any stage end from its Google
// save on, the next run finds Google holding the edit and both sides settled.
// The last three stage ends of such a run come after its Google save.
constexpr int kStageEndsOfARunOfTaskEdits = 19;

class TaskEditsAloneEndedAfterTheirGoogleSave : public HostTasksRun, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        HostTasksRun::SetUp();
        AddLocal("Buy milk");
        SyncNow();
        localId = LocalList().at(0).first;
        NextSecond();
        ASSERT_EQ(Host({"edit", DataFilePath(), localId, "--subject", "Buy oat milk"}).status, 0);
    }
};

TEST_F(TaskEditsAloneEndedAfterTheirGoogleSave, TheWalkCoversTheRunsLastStageEnds)
{
    const qmtr::test::ScopedEnv count("QMTR_TEST_KILL_AT_STAGE_END", "0");
    const auto run = Sync();
    EXPECT_NE(run.out.find("stage ends " + std::to_string(kStageEndsOfARunOfTaskEdits) + "\n"), std::string::npos)
        << run.out;
}

TEST_P(TaskEditsAloneEndedAfterTheirGoogleSave, TheNextRunFindsTheEditDone)
{
    {
        const qmtr::test::ScopedEnv kill("QMTR_TEST_KILL_AT_STAGE_END", std::to_string(GetParam()));
        const auto killed = Sync();
        ASSERT_EQ(killed.out.find("result "), std::string::npos) << killed.out;
    }
    const Tasks edited{"Buy oat milk"};
    EXPECT_EQ(GoogleSide(), edited);
    NextSecond();
    SyncNow();
    EXPECT_EQ(LocalSide(), edited);
    EXPECT_EQ(GoogleSide(), edited);
    ExpectSettled(edited, edited, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

INSTANTIATE_TEST_SUITE_P(LastStageEnds, TaskEditsAloneEndedAfterTheirGoogleSave,
                         ::testing::Range(kStageEndsOfARunOfTaskEdits - 3, kStageEndsOfARunOfTaskEdits));

}  // namespace
