#include "e2e/E2eFixture.h"

#include "calendar/EventObj.h"
#include "calendar/TaskObj.h"
#include "common/DataFileFixture.h"
#include "common/ProcessRunner.h"
#include "framework/FileLocations.h"
#include "framework/ProductConstants.h"
#include "framework/RecurrenceDates.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "framework/SupportTime.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"
#include "standins/host/DataFileList.h"

#include <rapidjson/document.h>

#include <fcntl.h>
#include <spawn.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <sstream>

extern char** environ;

#ifndef QMTR_HOST_PATH
#error "QMTR_HOST_PATH must name the qmtr-host program"
#endif

namespace qmtr::test {

namespace {

// Google's back-off waits cut short inside the worker library.
void ShortWaits(int on)
{
    // The library is opened and the symbol looked up once per process. The library object is never
    // destroyed, so the hook stays valid for every later call. A missing symbol makes each call
    // fail its test.
    static auto* hook = [] {
        static platform::DynamicLibrary& library = *new platform::DynamicLibrary;
        library.Open(QMTR_WORKER_LIBRARY_PATH);
        return reinterpret_cast<void (*)(int)>(library.Symbol("qmtr_testhook_short_waits"));
    }();
    ASSERT_NE(hook, nullptr);
    hook(on);
}

std::time_t Today()
{
    const std::time_t now = std::time(nullptr);
    // Rounds down to the start of the UTC day: now = 90000 gives 86400.
    return now - now % 86400;
}

COleDateTime LocalDay(int dayOffset, int hour)
{
    const std::time_t t = Today() + static_cast<std::time_t>(dayOffset) * 86400;
    std::tm parts{};
    // The parts are read in UTC, and the data file is given those same calendar fields at the
    // requested hour.
    gmtime_r(&t, &parts);
    return COleDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, hour, 0, 0);
}

// The host's own reading of the file, as `qmtr-host list` makes it.
template <typename Load>
auto Loaded(Load load, CDbManager& db) -> decltype(load(db))
{
    try {
        // A Failure thrown by the host's reader becomes a test failure, and an empty,
        // value-initialized result is returned, so callers see no items.
        return load(db);
    } catch (const standin::host::Failure& failure) {
        ADD_FAILURE() << "cannot read the data file: 0x" << std::hex << static_cast<uint32_t>(failure.code);
        return {};
    }
}

std::vector<std::unique_ptr<CEventObj>> LocalEvents(CDbManager& db) { return Loaded(standin::host::LoadEvents, db); }

std::vector<std::unique_ptr<CTaskObj>> LocalTasks(CDbManager& db) { return Loaded(standin::host::LoadTasks, db); }

bool IsCancelledOrDeleted(const rapidjson::Document& item)
{
    // Events mark removal with status "cancelled", and tasks with a true "deleted".
    return (item.HasMember("status") && std::string(item["status"].GetString()) == "cancelled") ||
           (item.HasMember("deleted") && item["deleted"].GetBool());
}

bool IsDone(const rapidjson::Document& task)
{
    return task.HasMember("status") && std::string(task["status"].GetString()) == "completed";
}

std::string Title(const rapidjson::Document& item, const char* member)
{
    // A missing title member counts as an empty title.
    return item.HasMember(member) ? item[member].GetString() : "";
}

}  // namespace

void E2eFixture::SetUp()
{
    WorkerFixture::SetUp();
    ASSERT_TRUE(standin_.Start());
    standin_.AddTokens(kAccessToken, kRefreshToken);
    const WString install = GetSettingsKeyPath(GetProductString(PS_MAKER_NAME), GetProductKeyName(), u"Install");
    RegWriteString(GetInstallRootKey(), install, u"GoogleAccountsUrl", platform::ToUtf16(standin_.BaseUrl()));
    RegWriteString(GetInstallRootKey(), install, u"GoogleApiHost", platform::ToUtf16(standin_.HostPort()));
    RegWriteString(GetInstallRootKey(), install, u"OAuthClientId",
                   platform::ToUtf16(standin::GoogleStandin::kDefaultClientId));
    RegWriteString(GetInstallRootKey(), install, u"OAuthClientSecret",
                   platform::ToUtf16(standin::GoogleStandin::kDefaultClientSecret));
    WriteSetting(settings::GSSL, 0);
    // By default only the calendar is connected; UseKind adds the task list.
    Connect(kCalendarId, "");
    ShortWaits(1);
}

void E2eFixture::TearDown()
{
    ShortWaits(0);
    standin_.ReleaseStalls();
    standin_.Stop();
    WorkerFixture::TearDown();
}

const char* KindName(Kind kind) { return kind == Kind::Events ? "Events" : "Tasks"; }

int ChangedRunRequests(Kind kind, const std::string& method)
{
    struct Count {
        Kind kind;
        const char* method;
        int requests;
    };
    // An empty method gives the total number of requests of a run after ChangeBothSides; "GET"
    // counts only its reads. Any kind and method not in the table gives 0. Example: Tasks with
    // "GET" gives 4.
    static constexpr Count kCounts[] = {
        // an event or task changed only locally is compared with what both
        // sides held at the end of the last run (no read of Google's copy),
        // and the first deletion of a task reads which tasks are subtasks,
        // whose parent's deletion moves one of them to the top level first
        {Kind::Events, "", 7},
        {Kind::Events, "GET", 4},
        {Kind::Tasks, "", 10},
        {Kind::Tasks, "GET", 4},
    };
    for (const auto& count : kCounts)
        if (count.kind == kind && method == count.method)
            return count.requests;
    return 0;
}

void E2eFixture::UseKind(Kind kind)
{
    kind_ = kind;
    if (kind == Kind::Events)
        return;
    // Task tests connect both the calendar and the task list, and the setting below keeps events
    // out.
    Connect(kCalendarId, kTaskListId);
    // events stay out of the runs
    WriteSetting(settings::MC, 3, platform::ToUtf16(AccountKey()));
}

std::string E2eFixture::DayText(int dayOffset)
{
    const std::time_t t = Today() + static_cast<std::time_t>(dayOffset) * 86400;
    std::tm parts{};
    gmtime_r(&t, &parts);
    // "YYYY-MM-DD" takes 10 characters plus the terminator, which fits in 16.
    char text[16];
    std::strftime(text, sizeof(text), "%Y-%m-%d", &parts);
    return text;
}

void E2eFixture::AddLocal(const std::string& subject, int dayOffset, int hour, int minutes, int dailyCount)
{
    // A task gets only a due date at the start of the day; hour, minutes and dailyCount are not
    // used for tasks.
    if (kind_ == Kind::Tasks) {
        CTaskObj task;
        task.SetSubject(platform::ToUtf16(subject));
        task.SetDueDate(LocalDay(dayOffset, 0));
        ASSERT_EQ(db_->SaveTask(task, FALSE), S_OK);
        return;
    }
    CEventObj event;
    event.SetSubject(platform::ToUtf16(subject));
    event.SetStart(LocalDay(dayOffset, hour));
    event.SetDuration(COleDateTimeSpan(0, 0, minutes, 0));
    if (dailyCount > 0) {
        const COleDateTime day = GetDatePart(event.GetStart());
        COleDateTime end;
        // A first, open-ended daily rule lets GetNthOccurrence give the date of occurrence
        // dailyCount in `end`. The rule is then set again, ending by that count.
        event.SetRecurrence(kRecurDaily | kRecurSubKind1, 1, 1, 0, 0, day, end);
        event.GetNthOccurrence(end, day, dailyCount);
        event.SetRecurrence(kRecurDaily | kRecurSubKind1 | kRecurHasEnd | kRecurEndByCount, 1, 1, 0,
                            static_cast<int16_t>(dailyCount), day, end);
        // The second occurrence is removed, so the series carries an exception; the Google series
        // in Seed has one at the same position.
        ASSERT_EQ(event.DeleteOccurrence(day + COleDateTimeSpan(1.0)), 1);
    }
    ASSERT_EQ(db_->SaveEvent(event, FALSE), S_OK);
}

void E2eFixture::RenameLocal(const std::string& from, const std::string& to)
{
    if (kind_ == Kind::Tasks) {
        for (auto& task : LocalTasks(*db_)) {
            if (platform::ToUtf8(task->GetSubject()) != from)
                continue;
            task->SetSubject(platform::ToUtf16(to));
            ASSERT_EQ(db_->SaveTask(*task, FALSE), S_OK);
            return;
        }
        // FAIL returns from this function, so a task search never goes on to the events below.
        FAIL() << "no local task " << from;
    }
    for (auto& event : LocalEvents(*db_)) {
        if (platform::ToUtf8(event->GetSubject()) != from)
            continue;
        event->SetSubject(platform::ToUtf16(to));
        ASSERT_EQ(db_->SaveEvent(*event, FALSE), S_OK);
        return;
    }
    FAIL() << "no local event " << from;
}

void E2eFixture::DeleteLocal(const std::string& subject)
{
    if (kind_ == Kind::Tasks) {
        for (auto& task : LocalTasks(*db_)) {
            if (platform::ToUtf8(task->GetSubject()) != subject)
                continue;
            ASSERT_EQ(db_->DeleteTask(*task, nullptr, FALSE, FALSE, 1), S_OK);
            return;
        }
        FAIL() << "no local task " << subject;
    }
    for (auto& event : LocalEvents(*db_)) {
        if (platform::ToUtf8(event->GetSubject()) != subject)
            continue;
        ASSERT_EQ(db_->DeleteEvent(*event, nullptr, FALSE, FALSE, 1), S_OK);
        return;
    }
    FAIL() << "no local event " << subject;
}

// Works on tasks whatever kind_ is, marking the task done as of today.
void E2eFixture::CompleteLocal(const std::string& subject)
{
    for (auto& task : LocalTasks(*db_)) {
        if (platform::ToUtf8(task->GetSubject()) != subject)
            continue;
        task->MarkCompleted(GetToday());
        ASSERT_EQ(db_->SaveTask(*task, FALSE), S_OK);
        return;
    }
    FAIL() << "no local task " << subject;
}

void E2eFixture::AddGoogle(const std::string& subject, int dayOffset, int hour)
{
    const std::string day = DayText(dayOffset);
    // Pads to two digits: hour 9 becomes "09". The event then runs from :00 to :30 of that hour in
    // UTC.
    const std::string hh = (hour < 10 ? "0" : "") + std::to_string(hour);
    std::string error;
    if (kind_ == Kind::Tasks) {
        // PutTask returns the new id, or an empty string with `error` filled in.
        ASSERT_FALSE(
            standin_
                .PutTask(kTaskListId, "{\"title\":\"" + subject + "\",\"due\":\"" + day + "T00:00:00.000Z\"}", &error)
                .empty())
            << error;
        return;
    }
    ASSERT_FALSE(standin_
                     .PutEvent(kCalendarId,
                               "{\"summary\":\"" + subject + "\",\"start\":{\"dateTime\":\"" + day + "T" + hh +
                                   ":00:00Z\"},\"end\":{\"dateTime\":\"" + day + "T" + hh + ":30:00Z\"}}",
                               &error)
                     .empty())
        << error;
}

std::string E2eFixture::GoogleId(const std::string& subject) const
{
    const bool tasks = kind_ == Kind::Tasks;
    for (const auto& id : tasks ? standin_.TaskIds(kTaskListId) : standin_.EventIds(kCalendarId)) {
        rapidjson::Document item;
        item.Parse((tasks ? standin_.GetTask(kTaskListId, id) : standin_.GetEvent(kCalendarId, id)).c_str());
        if (item.IsObject() && Title(item, tasks ? "title" : "summary") == subject &&
            !item.HasMember("recurringEventId") && !IsCancelledOrDeleted(item))
            return id;
    }
    return "";
}

void E2eFixture::RenameGoogle(const std::string& from, const std::string& to)
{
    const std::string id = GoogleId(from);
    ASSERT_FALSE(id.empty()) << from;
    if (kind_ == Kind::Tasks)
        ASSERT_TRUE(standin_.ChangeTask(kTaskListId, id, "{\"title\":\"" + to + "\"}"));
    else
        ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, "{\"summary\":\"" + to + "\"}"));
}

void E2eFixture::DeleteGoogle(const std::string& subject)
{
    const std::string id = GoogleId(subject);
    ASSERT_FALSE(id.empty()) << subject;
    if (kind_ == Kind::Tasks)
        ASSERT_TRUE(standin_.DeleteTask(kTaskListId, id));
    else
        ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, id));
}

void E2eFixture::CompleteGoogle(const std::string& subject)
{
    const std::string id = GoogleId(subject);
    ASSERT_FALSE(id.empty()) << subject;
    ASSERT_TRUE(standin_.ChangeTask(kTaskListId, id,
                                    "{\"status\":\"completed\",\"completed\":\"" + DayText(0) + "T12:00:00.000Z\"}"));
}

E2eFixture::Subjects E2eFixture::LocalSubjects()
{
    Subjects subjects;
    if (kind_ == Kind::Tasks) {
        for (const auto& task : LocalTasks(*db_))
            ++subjects[platform::ToUtf8(task->GetSubject()) + (task->IsCompleted() ? " (done)" : "")];
        return subjects;
    }
    for (const auto& event : LocalEvents(*db_))
        ++subjects[platform::ToUtf8(event->GetSubject())];
    return subjects;
}

E2eFixture::Subjects E2eFixture::GoogleSubjects() const
{
    Subjects subjects;
    const bool tasks = kind_ == Kind::Tasks;
    for (const auto& id : tasks ? standin_.TaskIds(kTaskListId) : standin_.EventIds(kCalendarId)) {
        rapidjson::Document item;
        item.Parse((tasks ? standin_.GetTask(kTaskListId, id) : standin_.GetEvent(kCalendarId, id)).c_str());
        // Instances of a series are skipped, so a series counts once and its cancelled instance is
        // not counted as an item.
        if (!item.IsObject() || item.HasMember("recurringEventId") || IsCancelledOrDeleted(item))
            continue;
        ++subjects[tasks ? Title(item, "title") + (IsDone(item) ? " (done)" : "") : Title(item, "summary")];
    }
    return subjects;
}

void E2eFixture::ExpectDataFileSound()
{
    {
        // The lock is held only for the heap check and released before the raw file is read and
        // walked.
        CDbManager::ScopedLock lock(*db_);
        ASSERT_EQ(lock.Result(), S_OK);
        EXPECT_EQ(db_->GetStore().CheckHeap(), S_OK);
    }
    EXPECT_EQ(IntegrityWalk(ReadFileBytes(DataFilePath())), "");
    // Both loads go through Loaded, so a file the host cannot read fails the test.
    LocalEvents(*db_);
    LocalTasks(*db_);
}

namespace {

// What a side holds beyond or short of the expected subjects.
std::string Difference(const std::map<std::string, int>& found, const std::map<std::string, int>& expected)
{
    std::string text;
    // Example: found {"A": 2} with expected {"A": 1} gives ` has "A" x2;`. An expected subject
    // absent from found adds ` lacks`. Equal maps give "".
    for (const auto& [subject, count] : found)
        if (!expected.count(subject) || expected.at(subject) != count)
            text += " has \"" + subject + "\" x" + std::to_string(count) + ";";
    for (const auto& [subject, count] : expected)
        if (!found.count(subject))
            text += " lacks \"" + subject + "\";";
    return text;
}

}  // namespace

void E2eFixture::ExpectConverged(const Subjects& expected)
{
    EXPECT_EQ(Difference(LocalSubjects(), expected), "") << "the data file";
    EXPECT_EQ(Difference(GoogleSubjects(), expected), "") << "Google";
    ExpectDataFileSound();
}

void E2eFixture::RunOnOneConnection()
{
    // Only this run's requests are compared, and each must share the first one's connection.
    standin_.ClearRequests();
    ASSERT_EQ(Run().code, S_OK);
    const auto requests = standin_.Requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests)
        EXPECT_EQ(request.connection, requests.front().connection) << request.method << " " << request.path;
}

void E2eFixture::Seed()
{
    if (kind_ == Kind::Tasks) {
        // The map is visited in subject order, and each added item takes the next day: Google one
        // gets day 1, Google parent day 2, Google three day 3, and so on. Google sub is skipped
        // here.
        const Subjects seeded = {{"Local one", 1},  {"Local two", 1},    {"Local three", 1},   {"Google one", 1},
                                 {"Google two", 1}, {"Google three", 1}, {"Google parent", 1}, {"Google sub", 1}};
        int day = 0;
        for (const auto& [subject, count] : seeded) {
            if (subject.rfind("Local", 0) == 0)
                AddLocal(subject, ++day, 0);
            else if (subject != "Google sub")
                AddGoogle(subject, ++day, 0);
        }
        // a subtask, which the data file holds as a task of its own
        std::string error;
        ASSERT_FALSE(standin_
                         .PutTask(kTaskListId,
                                  R"({"title":"Google sub","parent":")" + GoogleId("Google parent") + R"("})", &error)
                         .empty())
            << error;
        RunOnOneConnection();
        ExpectConverged(seeded);
        return;
    }
    AddLocal("Local one", 1, 9);
    AddLocal("Local two", 2, 10);
    AddLocal("Local series", 3, 8, 30, 5);
    AddLocal("Local all day", 4, 0, 24 * 60);
    AddGoogle("Google one", 1, 14);
    AddGoogle("Google two", 2, 15);
    std::string error;
    const std::string day = DayText(5);
    ASSERT_EQ(standin_.PutEvent(kCalendarId,
                                "{\"id\":\"e2eseries1\",\"summary\":\"Google series\",\"start\":{\"dateTime\":\"" +
                                    day + "T16:00:00Z\",\"timeZone\":\"UTC\"},\"end\":{\"dateTime\":\"" + day +
                                    "T17:00:00Z\",\"timeZone\":\"UTC\"},\"recurrence\":[\"RRULE:FREQ=DAILY;COUNT=4\"]}",
                                &error),
              "e2eseries1")
        << error;
    std::string instance = DayText(6);
    // "YYYY-MM-DD" becomes "YYYYMMDD", giving the instance id of day 6 at 16:00, the series'
    // second occurrence.
    instance.erase(std::remove(instance.begin(), instance.end(), '-'), instance.end());
    ASSERT_FALSE(
        standin_
            .PutEvent(kCalendarId, "{\"id\":\"e2eseries1_" + instance + "T160000Z\",\"status\":\"cancelled\"}", &error)
            .empty())
        << error;

    RunOnOneConnection();
    const Subjects seeded = {{"Local one", 1},  {"Local two", 1},  {"Local series", 1}, {"Local all day", 1},
                             {"Google one", 1}, {"Google two", 1}, {"Google series", 1}};
    ExpectConverged(seeded);
}

void E2eFixture::WaitPastSyncTime() { standin_.SetClockSkew(std::chrono::milliseconds(AdvanceClocks(2100))); }

void E2eFixture::ChangeBothSides()
{
    // Tasks also get one completion on each side and the deletion of the parent, whose subtask
    // stays on both sides.
    if (kind_ == Kind::Tasks) {
        CompleteLocal("Local three");
        CompleteGoogle("Google three");
        // its subtask stays, on both sides
        DeleteLocal("Google parent");
    }
    RenameLocal("Local one", "Local one edited");
    DeleteLocal("Local two");
    AddLocal("Local new", 7, 11);
    RenameGoogle("Google one", "Google one edited");
    DeleteGoogle("Google two");
    AddGoogle("Google new", 8, 12);
}

E2eFixture::Subjects E2eFixture::Expected() const
{
    if (kind_ == Kind::Tasks)
        return {{"Local one edited", 1},    {"Local three (done)", 1}, {"Local new", 1}, {"Google one edited", 1},
                {"Google three (done)", 1}, {"Google new", 1},         {"Google sub", 1}};
    return {{"Local one edited", 1},  {"Local series", 1},  {"Local all day", 1}, {"Local new", 1},
            {"Google one edited", 1}, {"Google series", 1}, {"Google new", 1}};
}

std::vector<std::string> E2eFixture::HostSyncArguments() const
{
    // The flag tells the host which kind of items changed, matching kind_.
    return {QMTR_HOST_PATH, "sync", DataFilePath(), kind_ == Kind::Tasks ? "--tasks-changed" : "--events-changed"};
}

int E2eFixture::HostSync()
{
    const auto arguments = HostSyncArguments();
    return RunProgram(arguments[0], {arguments.begin() + 1, arguments.end()}).status;
}

ProcessRun E2eFixture::HostSyncWith(const std::vector<std::pair<std::string, std::string>>& variables)
{
    // The variables are set in this process's environment, which the child inherits, and unset
    // after the run.
    for (const auto& [name, value] : variables)
        setenv(name.c_str(), value.c_str(), 1);
    const auto arguments = HostSyncArguments();
    ProcessRun run = RunProgram(arguments[0], {arguments.begin() + 1, arguments.end()});
    for (const auto& [name, value] : variables)
        unsetenv(name.c_str());
    return run;
}

std::string E2eFixture::ReportedLine(const ProcessRun& run, const std::string& what)
{
    std::istringstream lines(run.out);
    // Returns the rest of the first output line that starts with `what` and a space. With what =
    // "result", the line "result 0x00000000 ok" gives "0x00000000 ok". No such line gives "".
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(what + " ", 0) == 0)
            return line.substr(what.size() + 1);
    return "";
}

std::string E2eFixture::Reported(const ProcessRun& run, const std::string& what)
{
    const std::string line = ReportedLine(run, what);
    // Keeps the first word. A line without a space is returned whole, because find gives npos.
    return line.substr(0, line.find(' '));
}

void E2eFixture::ExpectTheNextRunsConverge(const Subjects& expected)
{
    // The first run must converge. A second run must report success and no changes, and send no
    // write request.
    EXPECT_EQ(HostSync(), 0);
    ExpectConverged(expected);
    standin_.ClearRequests();
    const ProcessRun again = HostSyncWith({});
    EXPECT_EQ(Reported(again, "result"), "0x00000000") << again.out;
    EXPECT_EQ(Reported(again, "changes"), "0") << again.out;
    for (const auto& request : standin_.Requests())
        EXPECT_FALSE(IsWrite(request.method)) << request.method << " " << request.path;
    ExpectConverged(expected);
}

pid_t E2eFixture::StartHostSync()
{
    const auto arguments = HostSyncArguments();
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output and errors go to /dev/null. The caller must reap the returned pid with
    // waitpid.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The child gets this process's environment, including the isolated folders. The argv pointers
    // stay valid because `arguments` outlives the call.
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0);
    return error == 0 ? pid : -1;
}

}  // namespace qmtr::test
