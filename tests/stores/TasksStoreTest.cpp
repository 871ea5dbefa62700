// The Google Tasks store against the stand-in: the check of the task list, the
// change probe, full and incremental loads over several pages, the check after
// sending, the task JSON both ways, the three requests and the save passes.

#include "StoreTestSupport.h"

#include "calendar/TaskObj.h"
#include "common/GoogleSchema.h"
#include "common/LogCapture.h"
#include "common/TestEnv.h"
#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "framework/TextConversions.h"
#include "google/ServiceGCal.h"
#include "google/SupportGCal.h"
#include "platform/Clock.h"
#include "stores/SyncStorageGoogleTasks.h"
#include "sync/SyncObj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using namespace qmtr::test;
using namespace std::chrono_literals;

constexpr const char* kListId = standin::GoogleStandin::kDefaultTaskListId;

// Only inherits the constructors.
class TestTasksStore : public CSyncStorageGoogleTasks {
public:
    using CSyncStorageGoogleTasks::CSyncStorageGoogleTasks;
};

// A manager that only keeps what the tasks store loads.
class TasksTestManager : public CSyncManBase {
public:
    // Built the same way as EventsTestManager, but for tasks: the base owns a types-only local
    // store and the tasks store, and both stores report to this manager.
    TasksTestManager(const CGoogleAccountInfo& account, CServiceGCal* service)
        : CSyncManBase(nullptr, 0, std::make_unique<TypesOnlyStore>(),
                       std::make_unique<TestTasksStore>(kItemKindTask, account, service))
    {
        kind_ = kItemKindTask;
        googleItemType_.SetName(GetProductString(24));
        GetGoogleStore()->SetRun(this);
        GetLocalStore()->SetRun(this);
    }
    TestTasksStore& Store() { return static_cast<TestTasksStore&>(*GetGoogleStore()); }
    HRESULT AddLoadedObject(std::unique_ptr<CSyncObj>& object, CSyncStorageBase& store) override
    {
        // Local loads keep the base behaviour; the tasks store's loads are kept in googleObjects_
        // for the tests to inspect.
        if (store.IsLocalStore())
            return CSyncManBase::AddLoadedObject(object, store);
        googleObjects_.push_back(std::move(object));
        return S_OK;
    }
    CSyncObj* GooglePair(WStringView id)
    {
        // First loaded pair with the given Google id, or null.
        for (auto& pair : googleObjects_)
            if (pair->GetGoogleId() == id)
                return pair.get();
        return nullptr;
    }
    CSyncObj& AddLocal(std::unique_ptr<CTaskObj> task, uint8_t googleAction, WStringView googleId = {})
    {
        // Record ids are 1-based positions in localObjects_; an empty googleId leaves the pair
        // without a Google id, as for a task not yet posted.
        const int32_t recordId = static_cast<int32_t>(localObjects_.size()) + 1;
        localObjects_.push_back(std::make_unique<CSyncObj>(kItemKindTask, recordId, googleId, std::move(task)));
        localObjects_.back()->googleAction = googleAction;
        return *localObjects_.back();
    }
    void SetDirection(int32_t direction) { direction_ = direction; }
    void SetLoadDataFileChanges(int32_t on) { loadDataFileChanges_ = on; }
};

// A member of a task as the stand-in holds it ("" when absent; a true flag as "true").
std::string MemberOf(const std::string& json, const char* name)
{
    // Empty or unparsable JSON gives "<unreadable>"; the boolean is tried first, so a flag such as
    // "deleted" reads as "true", and anything else is read as a string member.
    CParserJSON parser;
    JsonHandle root = nullptr;
    if (json.empty() || !parser.Parse(json.c_str(), &root))
        return "<unreadable>";
    if (CParserJSON::GetBool(root, name, 0))
        return "true";
    return std::string(WideToUtf8(CParserJSON::GetStringW(root, name)));
}

std::unique_ptr<CTaskObj> MakeTask(const char16_t* title, const char16_t* notes = u"")
{
    auto task = std::make_unique<CTaskObj>();
    task->SetSubject(title);
    task->SetDescription(notes, false);
    return task;
}

class TasksStore : public StandinStoreTest {
protected:
    // Starts from the calendar account and adds the default task list's id and the given list
    // name.
    CGoogleAccountInfo TaskAccount(const char16_t* name = u"My Tasks") const
    {
        CGoogleAccountInfo account = Account();
        account.taskListId = platform::ToUtf16(kListId);
        account.taskListName = name;
        return account;
    }
    TestTasksStore& MakeTasksStore(const CGoogleAccountInfo& account)
    {
        // The old manager goes before service_ is replaced, because it was handed the old
        // service's raw pointer.
        tasks_.reset();
        service_ = std::make_unique<CServiceGCal>();
        service_->SetHttps(0);
        service_->SetTokens(account.accessToken, account.refreshToken);
        tasks_ = std::make_unique<TasksTestManager>(account, service_.get());
        EXPECT_EQ(tasks_->Store().Initialize(), S_OK);
        return tasks_->Store();
    }
    TestTasksStore& Opened()
    {
        TestTasksStore& store = MakeTasksStore(TaskAccount());
        EXPECT_EQ(store.LoadOptions(), S_OK);
        EXPECT_EQ(store.OpenTaskList(), S_OK);
        // The requests of opening are cleared, so each test counts only its own.
        standin_.ClearRequests();
        return store;
    }
    void TearDown() override
    {
        // tasks_ is released before the base TearDown resets the service it points at.
        tasks_.reset();
        StandinStoreTest::TearDown();
    }
    std::vector<standin::LoggedRequest> TaskRequests() const
    {
        std::vector<standin::LoggedRequest> api;
        for (const auto& request : standin_.Requests())
            if (request.path.rfind("/tasks/", 0) == 0)
                api.push_back(request);
        return api;
    }
    std::string PutTask(const std::string& json)
    {
        std::string error;
        const std::string id = standin_.PutTask(kListId, json, &error);
        EXPECT_FALSE(id.empty()) << error << "\n" << json;
        return id;
    }
    // The reader on one entry, into a new pair.
    HRESULT Read(const std::string& json, std::unique_ptr<CSyncObj>& pair)
    {
        // The store is built only when needed; a test that made one keeps it.
        if (!tasks_)
            MakeTasksStore(TaskAccount());
        // A fresh pair with record id 0 and no Google id, so what it holds afterwards comes only
        // from the JSON.
        pair = std::make_unique<CSyncObj>(kItemKindTask, 0, u"", std::make_unique<CTaskObj>());
        CParserJSON parser;
        JsonHandle root = nullptr;
        // A parse failure is only reported; JsonToTask still runs on the root.
        EXPECT_TRUE(parser.Parse(json.c_str(), &root)) << json;
        return tasks_->Store().JsonToTask(*pair, root);
    }
    static CTaskObj& TaskIn(CSyncObj& pair) { return static_cast<CTaskObj&>(*pair.GetItem()); }

    std::unique_ptr<TasksTestManager> tasks_;
};

// ---- the task list

TEST_F(TasksStore, OpenTaskListTakesGooglesTitle)
{
    // The account's stale list name must give way to the title Google returns.
    TestTasksStore& store = MakeTasksStore(TaskAccount(u"Old name"));
    ASSERT_EQ(store.OpenTaskList(), S_OK);
    EXPECT_EQ(store.GetListName(), u"My Tasks");
    // The account record is updated too, not only the store's name.
    EXPECT_EQ(store.GetAccount().taskListName, u"My Tasks");
    const auto requests = TaskRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, std::string("/tasks/v1/users/@me/lists/") + kListId);
    // A single GET of the list that asks for its title alone.
    EXPECT_EQ(requests[0].Query("fields"), "title");
}

TEST_F(TasksStore, GoneTaskListIsMarkedOnce)
{
    CGoogleAccountInfo account = TaskAccount(u"Groceries");
    account.taskListId = u"gone-list";
    TestTasksStore& store = MakeTasksStore(account);
    EXPECT_EQ(store.OpenTaskList(), E_INVALID_GOOGLE_LIST);
    // The stored name takes a leading newline as the mark of a gone list, while the run error
    // shows the name without it.
    EXPECT_EQ(store.GetListName(), u"\nGroceries");
    EXPECT_EQ(tasks_->GetRunErrorText(),
              u"Invalid Google task list: Groceries\nUse Brightfen for Google Settings to select a Google task list.");
    // A second failure shows the name without the mark and leaves the mark as it is.
    account.taskListName = u"\nGroceries";
    TestTasksStore& again = MakeTasksStore(account);
    int32_t changed = 0;
    // A non-zero sync time makes HasChanges ask Google; with a zero one it answers without a
    // request.
    again.SetSyncTime(StandinNow());
    EXPECT_EQ(again.HasChanges(kItemKindTask, changed), E_INVALID_GOOGLE_LIST);
    // The name already carries the mark and does not get a second one.
    EXPECT_EQ(again.GetListName(), u"\nGroceries");
    EXPECT_EQ(tasks_->GetRunErrorText(),
              u"Invalid Google task list: Groceries\nUse Brightfen for Google Settings to select a Google task list.");
}

TEST_F(TasksStore, ClockOffGooglesByMoreThanTenMinutesFails)
{
    // The cases bracket the limit: a skew of exactly ten minutes either way is accepted, while 11
    // min 1 s ahead and 11 min behind are refused.
    const struct {
        std::chrono::milliseconds skew;
        HRESULT expected;
    } cases[] = {{10min, S_OK}, {-10min, S_OK}, {11min + 1s, E_SYSTEM_TIME_INVALID}, {-11min, E_SYSTEM_TIME_INVALID}};
    for (const auto& c : cases) {
        standin_.SetClockSkew(c.skew);
        EXPECT_EQ(MakeTasksStore(TaskAccount()).OpenTaskList(), c.expected) << c.skew.count();
    }
}

TEST_F(TasksStore, OpenTaskListWithoutAConnectionSetsTheRunError)
{
    // A manual clock replaces the platform clock for the scope of this test.
    platform::ManualClock clock(platform::kUnixEpochTicks);
    platform::ScopedClock scoped(clock);
    // Google is reached but drops every reply.
    standin_.AddFault(
        {"GET", std::string("/tasks/v1/users/@me/lists/") + kListId, 20, 0, "", "", standin::FaultKind::Drop});
    // The failure is reported to the run, hence E_ALREADY_REPORTED, with E_CANNOT_CONNECT as its
    // code.
    EXPECT_EQ(MakeTasksStore(TaskAccount()).OpenTaskList(), E_ALREADY_REPORTED);
    EXPECT_EQ(tasks_->GetRunErrorCode(), E_CANNOT_CONNECT);
    EXPECT_EQ(tasks_->GetRunErrorText(), u"Unable to connect to Google Tasks.");
    // Nothing answers at all.
    standin_.Stop();
    EXPECT_EQ(MakeTasksStore(TaskAccount()).OpenTaskList(), E_ALREADY_REPORTED);
    EXPECT_EQ(tasks_->GetRunErrorCode(), E_CANNOT_CONNECT);
    EXPECT_EQ(tasks_->GetRunErrorText(), u"Please connect to the internet to use Brightfen for Google.");
}

// ---- the probe

TEST_F(TasksStore, ProbeWithoutChangesIsOneRequestFromTheLastSyncTime)
{
    PutTask(R"({"title":"Old"})");
    std::this_thread::sleep_for(5ms);
    TestTasksStore& store = Opened();
    const FILETIME last = StandinNow();
    store.SetSyncTime(last);
    // Starting at -1 proves that the probe writes the 0 checked below.
    int32_t changed = -1;
    ASSERT_EQ(store.HasChanges(kItemKindTask, changed), S_OK);
    EXPECT_EQ(changed, 0);
    const auto requests = TaskRequests();
    ASSERT_EQ(requests.size(), 1u);
    // One page of one id, with deleted and hidden tasks included, so a deletion also counts as a
    // change.
    EXPECT_EQ(requests[0].path, std::string("/tasks/v1/lists/") + kListId + "/tasks");
    EXPECT_EQ(requests[0].Query("maxResults"), "1");
    EXPECT_EQ(requests[0].Query("showDeleted"), "true");
    EXPECT_EQ(requests[0].Query("showHidden"), "true");
    EXPECT_EQ(requests[0].Query("fields"), "nextPageToken,items(id)");
    // From the last sync time itself: a change in the same second is not missed.
    WString lastText;
    // updatedMin must be exactly the sync time in RFC 3339 form.
    ASSERT_EQ(FormatFileTimeRfc3339(last, lastText), S_OK);
    EXPECT_EQ(requests[0].Query("updatedMin"), std::string(WideToUtf8(lastText)));
    EXPECT_FALSE(IsZeroFileTime(store.GetSyncTime()));
    // After the probe the sync time is still set and equal to the Google time.
    EXPECT_TRUE(FileTimeEquals(store.GetSyncTime(), store.GetGoogleTime()));
}

TEST_F(TasksStore, ProbeSeesAChangeOfTheSameInstant)
{
    TestTasksStore& store = Opened();
    const FILETIME last = StandinNow();
    // The task is put right after the time is read, with no pause, so its stamp can equal the sync
    // time; the probe must still count it.
    PutTask(R"({"title":"New"})");
    store.SetSyncTime(last);
    int32_t changed = 0;
    ASSERT_EQ(store.HasChanges(kItemKindTask, changed), S_OK);
    EXPECT_EQ(changed, 1);
}

TEST_F(TasksStore, ProbeAsksOnlyWithinTwentyWholeDays)
{
    TestTasksStore& store = Opened();
    // A stamp the given number of days before now; 20 days 23 hours is just inside the window and
    // 21 days is outside.
    const auto daysAgo = [&](double days) {
        FILETIME stamp = DateTimeToFileTime(GetCurrentDateTime() - COleDateTimeSpan(days));
        return stamp;
    };
    const struct {
        double days;
        size_t requests;
    } cases[] = {{20.0 + 23.0 / 24.0, 1}, {21.0, 0}};
    for (const auto& c : cases) {
        standin_.ClearRequests();
        store.SetSyncTime(daysAgo(c.days));
        int32_t changed = 0;
        ASSERT_EQ(store.HasChanges(kItemKindTask, changed), S_OK);
        // A sync time 21 days old makes no request, while one 20 days 23 hours old makes one.
        EXPECT_EQ(TaskRequests().size(), c.requests) << c.days;
    }
    // No last sync: changed without asking.
    store.SetSyncTime(FILETIME{});
    standin_.ClearRequests();
    int32_t changed = 0;
    ASSERT_EQ(store.HasChanges(kItemKindTask, changed), S_OK);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(TaskRequests().empty());
}

// ---- loading

TEST_F(TasksStore, FullLoadReadsEveryPage)
{
    for (int i = 0; i < 5; ++i)
        PutTask(R"({"title":"Task )" + std::to_string(i) + R"("})");
    const std::string gone = PutTask(R"({"title":"Gone"})");
    standin_.DeleteTask(kListId, gone);
    // Five live tasks and one deleted one make six, so a cap of two per page gives three pages and
    // three requests.
    standin_.SetPageCap(2);
    TestTasksStore& store = Opened();
    ASSERT_EQ(store.LoadItems(kItemKindTask), S_OK);
    // The deleted task is loaded too, as a pair in the deleted state.
    EXPECT_EQ(tasks_->GetGoogleObjects().size(), 6u);
    const auto requests = TaskRequests();
    ASSERT_EQ(requests.size(), 3u);
    // A full load has no updatedMin, and the field list names every member the reader takes.
    EXPECT_FALSE(requests[0].HasQuery("updatedMin"));
    EXPECT_EQ(requests[0].Query("fields"), "nextPageToken,items(id,updated,title,notes,status,due,completed,deleted)");
    // The third page is asked for with the token the second page returned.
    EXPECT_TRUE(requests[2].HasQuery("pageToken"));
    CSyncObj* deleted = tasks_->GooglePair(platform::ToUtf16(gone));
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->googleState, kSyncStateDeleted);
    EXPECT_FALSE(IsZeroFileTime(store.GetGoogleTime()));
}

TEST_F(TasksStore, UnreadableDatesSkipOnlyTheirTask)
{
    const std::string good = PutTask(R"({"title":"Good"})");
    const struct {
        const char* members;
    } bad[] = {
        {R"({"due":"soon"})"},
        {R"({"status":"completed","completed":"later"})"},
    };
    std::vector<std::string> badIds;
    // Each bad task is first put readable, then given an unreadable due or completion date.
    for (const auto& c : bad) {
        badIds.push_back(PutTask(R"({"title":"Bad"})"));
        std::string error;
        ASSERT_TRUE(standin_.ChangeTask(kListId, badIds.back(), c.members, &error)) << error;
    }
    TestTasksStore& store = Opened();
    ASSERT_EQ(store.LoadItems(kItemKindTask), S_OK);
    // Only the good task becomes a pair; the bad ones are skipped and do not fail the load.
    ASSERT_EQ(tasks_->GetGoogleObjects().size(), 1u);
    EXPECT_NE(tasks_->GooglePair(platform::ToUtf16(good)), nullptr);
    EXPECT_FALSE(store.IsUnreadableId(platform::ToUtf16(good)));
    // The run must not take them for deleted on Google.
    for (const std::string& id : badIds)
        EXPECT_TRUE(store.IsUnreadableId(platform::ToUtf16(id))) << id;
    // The Google time is still recorded after a load that skipped entries.
    EXPECT_FALSE(IsZeroFileTime(store.GetGoogleTime()));
}

TEST_F(TasksStore, IncrementalLoadAsksFromTheLastSyncAndGsagDropsTheFields)
{
    PutTask(R"({"title":"Before"})");
    // The pause puts "Before" earlier than the sync time set below, so only "After" is loaded.
    std::this_thread::sleep_for(5ms);
    // With GSAG written as 1, requests go out without a field selector.
    WriteSetting(settings::GSAG, 1);
    CapturedLog log;
    TestTasksStore& store = Opened();
    const auto texts = log.Texts();
    // The run log records the option as "GSAG 1".
    EXPECT_NE(std::find(texts.begin(), texts.end(), "GSAG 1"), texts.end()) << "the run log names the option";
    store.SetSyncTime(StandinNow());
    PutTask(R"({"title":"After"})");
    ASSERT_EQ(store.LoadItems(kItemKindTask), S_OK);
    ASSERT_EQ(tasks_->GetGoogleObjects().size(), 1u);
    EXPECT_EQ(WString(tasks_->GetGoogleObjects()[0]->GetItem()->GetSubject()), u"After");
    const auto requests = TaskRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].HasQuery("updatedMin"));
    // The incremental request carries updatedMin and no fields parameter.
    EXPECT_FALSE(requests[0].HasQuery("fields"));

    // Direction 1 loads nothing in an incremental run.
    standin_.ClearRequests();
    // Toward Google only, with data-file changes not loaded, an incremental load makes no request.
    tasks_->SetDirection(kDirectionToGoogle);
    tasks_->SetLoadDataFileChanges(0);
    ASSERT_EQ(store.LoadItems(kItemKindTask), S_OK);
    EXPECT_TRUE(TaskRequests().empty());
}

TEST_F(TasksStore, CheckAfterSendingFindsOnlyOthersChanges)
{
    const std::string id = PutTask(R"({"title":"Mine"})");
    TestTasksStore& store = Opened();
    ASSERT_EQ(store.LoadItems(kItemKindTask), S_OK);
    ASSERT_EQ(tasks_->GetGoogleObjects().size(), 1u);
    // The local pair is bound to the loaded task and given its stamp, as though this run had just
    // sent it.
    CSyncObj& mine = tasks_->AddLocal(MakeTask(u"Mine"), kSyncActionNone, platform::ToUtf16(id));
    mine.googleTime = tasks_->GetGoogleObjects()[0]->googleTime;
    // The Google time is set one second before the task's stamp, so the task falls inside the
    // check.
    store.SetGoogleTime(DateTimeToFileTime(FileTimeToDateTime(mine.googleTime) - COleDateTimeSpan(0, 0, 0, 1)));
    int32_t changed = 1;
    ASSERT_EQ(store.LoadChangedSince(kItemKindTask, changed), S_OK);
    // The only change listed carries this run's own stamp, so it does not count.
    EXPECT_EQ(changed, 0);
    // Nothing changed up to the newest stamp listed.
    EXPECT_FALSE(FileTimeIsEarlier(store.GetSyncTime(), mine.googleTime));

    store.SetGoogleTime(DateTimeToFileTime(FileTimeToDateTime(mine.googleTime) - COleDateTimeSpan(0, 0, 0, 1)));
    // A task put by someone else after the reset is counted.
    PutTask(R"({"title":"Theirs"})");
    ASSERT_EQ(store.LoadChangedSince(kItemKindTask, changed), S_OK);
    EXPECT_EQ(changed, 1);
}

// ---- task JSON

TEST_F(TasksStore, WrittenBodiesFollowGooglesSchema)
{
    // Google's discovery document, which each written body is checked against.
    const rapidjson::Document discovery = LoadGoogleDiscovery("tasks-v1-discovery.json");
    MakeTasksStore(TaskAccount());
    auto plain = MakeTask(u"Plain", u"one\rtwo");
    CSyncObj plainPair(kItemKindTask, 1, u"", std::move(plain));
    std::string body;
    ASSERT_EQ(tasks_->Store().TaskToJson(plainPair, body), S_OK);
    // A new task has no id, its status is needsAction, and its "\r" line break is written as "\n".
    EXPECT_EQ(body, R"({"kind":"tasks#task","status":"needsAction","title":"Plain","notes":"one\ntwo"})");
    EXPECT_EQ(SchemaProblems(body, discovery, "Task"), std::vector<std::string>{});

    // Auckland is UTC+13 in December, so local midnight on 14 December is 11:00 UTC on the 13th.
    ScopedTimeZone zone("Pacific/Auckland");
    auto done = MakeTask(u"Done");
    done->SetDueDate(COleDateTime(2026, 12, 20, 0, 0, 0));
    done->MarkCompleted(COleDateTime(2026, 12, 14, 0, 0, 0));
    CSyncObj donePair(kItemKindTask, 2, u"abc", std::move(done));
    ASSERT_EQ(tasks_->Store().TaskToJson(donePair, body), S_OK);
    // The due date is written as midnight UTC on its own day whatever the zone, while completion
    // is the local instant in UTC.
    EXPECT_EQ(body, R"({"id":"abc","kind":"tasks#task","due":"2026-12-20T00:00:00.000Z","status":"completed",)"
                    R"("completed":"2026-12-13T11:00:00.000Z","title":"Done","notes":""})");
    EXPECT_EQ(SchemaProblems(body, discovery, "Task"), std::vector<std::string>{});

    // An update removes the dates the task no longer has.
    ASSERT_EQ(tasks_->Store().TaskToJson(plainPair, body, true), S_OK);
    EXPECT_EQ(body, R"({"kind":"tasks#task","due":null,"status":"needsAction","completed":null,"title":"Plain",)"
                    R"("notes":"one\ntwo"})");
    EXPECT_EQ(SchemaProblems(body, discovery, "Task", true), std::vector<std::string>{});
}

// Google takes notes of 8192 characters at most; longer ones go cut (never
// inside a surrogate pair).
TEST_F(TasksStore, LongNotesAreCutToGooglesLimit)
{
    MakeTasksStore(TaskAccount());
    // One character outside the BMP, which takes two UTF-16 units.
    const std::u16string smile = u"\U0001F600";
    struct Case {
        std::u16string notes;
        size_t sent;
    } cases[] = {
        {std::u16string(8192, u'n'), 8192},
        {std::u16string(9000, u'n'), 8192},
        {std::u16string(8191, u'n') + smile, 8191},
    };
    for (const Case& c : cases) {
        CSyncObj pair(kItemKindTask, 1, u"", MakeTask(u"T", c.notes.c_str()));
        std::string body;
        ASSERT_EQ(tasks_->Store().TaskToJson(pair, body), S_OK);
        CParserJSON parser;
        JsonHandle root = nullptr;
        ASSERT_TRUE(parser.Parse(body.c_str(), &root));
        // The size is counted in UTF-16 units.
        EXPECT_EQ(CParserJSON::GetStringW(root, "notes").size(), c.sent);
    }
}

TEST_F(TasksStore, DatesKeepTheirDayEastAndWestOfUtc)
{
    // One zone east of UTC and one west, so a date shifted by the offset would change day in one
    // direction or the other.
    for (const char* tz : {"Pacific/Auckland", "America/Los_Angeles"}) {
        ScopedTimeZone zone(tz);
        // The completion day written and read back.
        auto task = MakeTask(u"T");
        task->MarkCompleted(COleDateTime(2026, 12, 14, 0, 0, 0));
        CSyncObj pair(kItemKindTask, 1, u"", std::move(task));
        MakeTasksStore(TaskAccount());
        std::string body;
        ASSERT_EQ(tasks_->Store().TaskToJson(pair, body), S_OK);
        CParserJSON parser;
        JsonHandle root = nullptr;
        ASSERT_TRUE(parser.Parse(body.c_str(), &root));
        // The completion stamp is read back from the written body before it is fed to the reader.
        const std::string completed(WideToUtf8(CParserJSON::GetStringW(root, "completed")));
        std::unique_ptr<CSyncObj> read;
        ASSERT_EQ(Read(R"({"id":"a","updated":"2026-12-14T10:00:00.000Z","status":"completed","completed":")" +
                           completed + R"(","due":"2026-12-20T00:00:00.000Z"})",
                       read),
                  S_OK);
        // Written and read in the same zone, the completion day comes back as the 14th.
        EXPECT_TRUE(IsSameDay(TaskIn(*read).GetCompletionDate(), COleDateTime(2026, 12, 14, 0, 0, 0))) << tz;
        EXPECT_TRUE(TaskIn(*read).IsCompleted());
        // A due date at midnight UTC is the day written, whatever the zone.
        EXPECT_TRUE(IsSameDay(TaskIn(*read).GetDueDate(), COleDateTime(2026, 12, 20, 0, 0, 0))) << tz;
        EXPECT_TRUE(TaskIn(*read).HasStateFlags(kStateDueDate));
    }
}

TEST_F(TasksStore, ReaderTakesMembersAndRefusesBrokenEntries)
{
    std::unique_ptr<CSyncObj> pair;
    // An entry flagged deleted needs only its id and stamp, and comes back as a deleted pair.
    ASSERT_EQ(Read(R"({"id":"d","updated":"2026-12-14T10:00:00.000Z","deleted":true})", pair), S_OK);
    EXPECT_EQ(pair->googleState, kSyncStateDeleted);
    EXPECT_TRUE(TaskIn(*pair).IsDeleted());

    ASSERT_EQ(Read(R"({"id":"t","updated":"2026-12-14T10:00:00.000Z","title":"Buy","notes":"a\nb",)"
                   R"("status":"needsAction"})",
                   pair),
              S_OK);
    EXPECT_EQ(pair->GetGoogleId(), u"t");
    EXPECT_EQ(WString(TaskIn(*pair).GetSubject()), u"Buy");
    // The notes are compared in the form NormaliseDescription gives.
    EXPECT_EQ(TaskIn(*pair).GetDescription(), NormaliseDescription(u"a\nb"));
    EXPECT_FALSE(TaskIn(*pair).IsCompleted());
    // With no due member, the due-date flag stays clear.
    EXPECT_FALSE(TaskIn(*pair).HasStateFlags(kStateDueDate));

    const struct {
        const char* json;
        HRESULT expected;
    } broken[] = {
        {R"({"updated":"2026-12-14T10:00:00.000Z"})", E_MISSING_MEMBER},
        {R"({"id":"x"})", E_MISSING_MEMBER},
        {R"({"id":"x","updated":"yesterday"})", E_MISSING_MEMBER},
        {R"({"id":"x","updated":"2026-12-14T10:00:00.000Z","due":"soon"})", E_INVALID_VALUE},
        {R"({"id":"x","updated":"2026-12-14T10:00:00.000Z","completed":"later"})", E_INVALID_VALUE},
    };
    for (const auto& c : broken)
        EXPECT_EQ(Read(c.json, pair), c.expected) << c.json;
}

// ---- requests and saving

TEST_F(TasksStore, InsertUpdateAndDeleteReachGoogle)
{
    TestTasksStore& store = Opened();
    auto task = MakeTask(u"Call", u"first\rsecond");
    task->SetDueDate(COleDateTime(2026, 12, 24, 0, 0, 0));
    CSyncObj& pair = tasks_->AddLocal(std::move(task), kSyncActionAdd);
    // The insert binds the pair to Google's new id and stamp and records the add.
    ASSERT_EQ(store.InsertTask(pair), S_OK);
    ASSERT_FALSE(pair.HasNoGoogleId());
    EXPECT_EQ(pair.recordAction, kSyncActionAdd);
    EXPECT_FALSE(IsZeroFileTime(pair.googleTime));
    const std::string id(WideToUtf8(pair.GetGoogleId()));
    const std::string stored = standin_.GetTask(kListId, id);
    // The "\r" in the notes reaches Google as "\n", and the due date as midnight UTC.
    EXPECT_EQ(MemberOf(stored, "notes"), "first\nsecond");
    EXPECT_EQ(MemberOf(stored, "due"), "2026-12-24T00:00:00.000Z");

    static_cast<CTaskObj*>(pair.GetItem())->SetSubject(u"Call back");
    // The update finds the new title different from Google's copy and sends it.
    ASSERT_EQ(store.UpdateTask(pair), S_OK);
    EXPECT_EQ(MemberOf(standin_.GetTask(kListId, id), "title"), "Call back");

    pair.googleAction = kSyncActionDelete;
    pair.recordAction = kSyncActionNone;
    // Deleting records the action on the pair, and Google keeps the task flagged deleted.
    ASSERT_EQ(store.DeleteTask(pair), S_OK);
    EXPECT_EQ(pair.recordAction, kSyncActionDelete);
    EXPECT_EQ(MemberOf(standin_.GetTask(kListId, id), "deleted"), "true");
    // Google no longer has it at all: what the deletion asked for.
    standin_.PurgeTask(kListId, id);
    pair.recordAction = kSyncActionNone;
    ASSERT_EQ(store.DeleteTask(pair), S_OK);
    EXPECT_EQ(pair.recordAction, kSyncActionDelete);

    // the update reads Google's copy first: nothing of this run's load holds
    // it; the first deletion reads which tasks are subtasks
    const auto requests = TaskRequests();
    // Six requests: POST, the GET of Google's copy, PATCH, the GET of subtasks, then the two
    // DELETEs.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].method, "POST");
    // The insert asks back only for the id and stamp.
    EXPECT_EQ(requests[0].Query("fields"), "id,updated");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[2].method, "PATCH");
    EXPECT_EQ(requests[2].Query("fields"), "updated");
    // The PATCH names the id, the kind and only the title that changed.
    EXPECT_EQ(requests[2].body, R"({"id":")" + id + R"(","kind":"tasks#task","title":"Call back"})");
    EXPECT_EQ(requests[3].method, "GET");
    EXPECT_EQ(requests[4].method, "DELETE");
    // The second delete goes out without a GET of subtasks before it.
    EXPECT_EQ(requests[5].method, "DELETE");
}

// An update names only the members whose value differs from Google's copy as
// the load reads it; with none, nothing is sent and the pair takes Google's stamp.
TEST_F(TasksStore, AnUpdateNamesOnlyWhatDiffersFromGooglesCopy)
{
    // A 300-character title held on Google.
    const std::string longTitle = std::string(300, 't');
    struct Case {
        const char* name;
        std::string google;
        void (*change)(CTaskObj&);
        std::string patch;  // the members the PATCH names, "" when none is sent
    } cases[] = {
        {"title", R"({"title":"A","notes":"x","due":"2026-12-24T15:30:00.000Z"})",
         [](CTaskObj& t) { t.SetSubject(u"B"); }, R"("title":"B")"},
        {"due removed", R"({"title":"A","notes":"x","due":"2026-12-24T00:00:00.000Z"})",
         [](CTaskObj& t) { t.ClearStateFlags(kStateDueDate); }, R"("due":null)"},
        {"done", R"({"title":"A","notes":"x"})",
         [](CTaskObj& t) { t.MarkCompleted(COleDateTime(2026, 12, 14, 0, 0, 0)); },
         R"("status":"completed","completed":"2026-12-14T00:00:00.000Z")"},
        {"not done", R"({"title":"A","notes":"x","status":"completed","completed":"2026-12-14T12:00:00.000Z"})",
         [](CTaskObj& t) { t.MarkNotCompleted(); }, R"("status":"needsAction","completed":null)"},
        {"a title Google holds longer", R"({"title":")" + longTitle + R"(","notes":"x"})", [](CTaskObj&) {}, ""},
        {"notes Google holds cut", R"({"title":"A","notes":")" + std::string(8192, 'n') + R"("})",
         [](CTaskObj& t) { t.SetDescription(std::u16string(9000, u'n'), false); }, ""},
        {"notes", R"({"title":"A","notes":"x"})", [](CTaskObj& t) { t.SetDescription(u"y\rz", true); },
         R"("notes":"y\nz\n")"},
    };
    // In UTC, local midnight on the 14th is written as T00:00:00.000Z.
    ScopedTimeZone zone("UTC");
    for (const Case& c : cases) {
        // Each case puts its own task and opens a fresh store, so no case sees another's pairs.
        const std::string id = PutTask(c.google);
        TestTasksStore& store = Opened();
        std::unique_ptr<CSyncObj> read;
        ASSERT_EQ(Read(standin_.GetTask(kListId, id), read), S_OK) << c.name;
        // The local task starts as a copy of what the reader makes of Google's copy, so only the
        // change applied next can differ.
        auto task = std::make_unique<CTaskObj>(TaskIn(*read));
        c.change(*task);
        CSyncObj& pair = tasks_->AddLocal(std::move(task), kSyncActionUpdate, platform::ToUtf16(id));
        // The requests are cleared, so the PATCH found below is this update's own.
        standin_.ClearRequests();
        // S_FALSE when no member differs and no PATCH is sent.
        EXPECT_EQ(store.UpdateTask(pair), c.patch.empty() ? S_FALSE : S_OK) << c.name;
        std::string sent;
        for (const auto& request : TaskRequests())
            if (request.method == "PATCH")
                sent = request.body;
        EXPECT_EQ(sent, c.patch.empty() ? "" : R"({"id":")" + id + R"(","kind":"tasks#task",)" + c.patch + "}")
            << c.name;
        // The pair takes a Google stamp even when nothing was sent.
        EXPECT_FALSE(IsZeroFileTime(pair.googleTime)) << c.name;
    }
}

// Google's copy cannot be had: the task is not sent, and the change waits for
// the next run. An unreadable copy lets the pass go on; a failed read ends it.
TEST_F(TasksStore, AnUpdateWithoutGooglesCopySendsNothing)
{
    const std::string broken = PutTask(R"({"title":"A"})");
    const std::string unreachable = PutTask(R"({"title":"B"})");
    TestTasksStore& store = Opened();
    // the service's waits between its retries pass at once
    platform::ManualClock clock(platform::kUnixEpochTicks + 20000000000000000LL);
    platform::ScopedClock scoped(clock);
    CSyncObj& first = tasks_->AddLocal(MakeTask(u"A2"), kSyncActionUpdate, platform::ToUtf16(broken));
    CSyncObj& second = tasks_->AddLocal(MakeTask(u"B2"), kSyncActionUpdate, platform::ToUtf16(unreachable));
    // The first task's copy is made unreadable with a due date the reader refuses.
    ASSERT_TRUE(standin_.ChangeTask(kListId, broken, R"({"due":"soon"})"));
    standin::Fault fault;
    fault.method = "GET";
    fault.path = std::string("/tasks/v1/lists/") + kListId + "/tasks/" + unreachable;
    fault.status = 503;
    fault.reason = "backendError";
    // The second task's GET answers 503 on every try the service makes.
    fault.count = 100;
    standin_.AddFault(fault);
    standin_.ClearRequests();
    SYNC_STATISTICS stats{};
    // The pass does not end in S_OK, since one read failed outright.
    EXPECT_NE(store.SaveChanges(stats), S_OK);
    EXPECT_EQ(stats.updated, 0);
    EXPECT_EQ(stats.failed, 1);  // the unreadable one; a service that is down is not counted
    // Only GETs go out: neither task is patched.
    for (const auto& request : TaskRequests())
        EXPECT_EQ(request.method, "GET") << request.path;
    EXPECT_FALSE(first.resultFlags & kSyncResultSaved);
    EXPECT_FALSE(second.resultFlags & kSyncResultSaved);
    // Both tasks keep their titles on Google.
    EXPECT_EQ(MemberOf(standin_.GetTask(kListId, broken), "title"), "A");
    EXPECT_EQ(MemberOf(standin_.GetTask(kListId, unreachable), "title"), "B");
}

// Google chooses a task's id: an insert whose outcome is unknown is never sent
// again; the task Google made of it, if any, is found and bound.
TEST_F(TasksStore, AnInsertOfUnknownOutcomeIsSentOnceAndFoundWhenItLanded)
{
    struct Case {
        const char* name;
        standin::FaultKind kind;
        int status;
        HRESULT result;
        bool landed;
    };
    // When the POST was applied, the insert succeeds whatever the answer, while a refusal that was
    // not applied and a dropped connection fail.
    const Case cases[] = {
        {"applied then 500", standin::FaultKind::Applied, 500, S_OK, true},
        {"applied then 503", standin::FaultKind::Applied, 503, S_OK, true},
        {"applied, answer unreadable", standin::FaultKind::Applied, 200, S_OK, true},
        {"not applied, 500", standin::FaultKind::Json, 500, E_SERVICE_UNAVAILABLE, false},
        {"connection dropped", standin::FaultKind::Drop, 0, E_TRANSPORT_FAILED, false},
    };
    // The same task made by the user on Google a moment before is left alone.
    const std::string users = PutTask(R"({"title":"Call"})");
    TestTasksStore& store = Opened();
    tasks_->AddLocal(MakeTask(u"Call"), kSyncActionNone, platform::ToUtf16(users));
    for (const Case& c : cases) {
        const auto before = standin_.TaskIds(kListId).size();
        CSyncObj& pair = tasks_->AddLocal(MakeTask(u"Call"), kSyncActionAdd);
        standin::Fault fault;
        fault.method = "POST";
        fault.path = "/tasks/v1/lists/*";
        fault.status = c.status;
        fault.reason = "backendError";
        fault.kind = c.kind;
        fault.count = 3;
        // The fault is cleared after each case, so it touches only that case's POST.
        standin_.AddFault(fault);
        standin_.ClearRequests();
        EXPECT_EQ(store.InsertTask(pair), c.result) << c.name;
        standin_.ClearFaults();
        size_t posts = 0;
        for (const auto& request : TaskRequests())
            posts += request.method == "POST";
        // Exactly one POST per case: an insert of unknown outcome is not resent.
        EXPECT_EQ(posts, 1u) << c.name;
        EXPECT_EQ(standin_.TaskIds(kListId).size(), before + (c.landed ? 1 : 0)) << c.name;
        EXPECT_EQ(pair.HasNoGoogleId(), !c.landed) << c.name;
        if (c.landed) {
            // The pair is bound to the newest task in the list, not to the user's task of the same
            // title.
            EXPECT_EQ(pair.GetGoogleId(), platform::ToUtf16(standin_.TaskIds(kListId).back())) << c.name;
            EXPECT_EQ(pair.recordAction, kSyncActionAdd) << c.name;
        }
    }
}

// A deleted task's subtasks move to the top level first, in their order, after
// it where it can be a place: Google would delete them with it.
TEST_F(TasksStore, ADeletedTasksSubtasksMoveToTheTopLevelFirst)
{
    struct Case {
        const char* name;
        const char* task;  // the task deleted, with its own place
        bool under;        // itself a subtask
    } cases[] = {
        {"at the top level", R"({"title":"Trip"})", false},
        {"hidden", R"({"title":"Trip","status":"completed","hidden":true})", false},
        {"a subtask itself", R"({"title":"Trip"})", true},
    };
    for (const Case& c : cases) {
        const std::string top = PutTask(R"({"title":"Top"})");
        // The task to delete, either at the top level, completed and hidden, or moved under "Top"
        // to make it a subtask itself.
        const std::string task = PutTask(c.task);
        if (c.under) {
            ASSERT_TRUE(standin_.MoveTask(kListId, task, "", top));
        }
        // Two subtasks of the task to delete.
        const std::string one = PutTask(R"({"title":"One","parent":")" + task + R"("})");
        const std::string other = PutTask(R"({"title":"Other","parent":")" + task + R"("})");
        const auto position = [&](const std::string& id) {
            return MemberOf(standin_.GetTask(kListId, id), "position");
        };
        const bool oneFirst = position(one) < position(other);
        const std::string first = oneFirst ? one : other;
        const std::string second = oneFirst ? other : one;
        TestTasksStore& store = Opened();
        CSyncObj& pair = tasks_->AddLocal(MakeTask(u"Trip"), kSyncActionDelete, platform::ToUtf16(task));
        // A single DeleteTask first moves the subtasks out, then deletes the task.
        ASSERT_EQ(store.DeleteTask(pair), S_OK) << c.name;
        EXPECT_EQ(MemberOf(standin_.GetTask(kListId, task), "deleted"), "true") << c.name;
        for (const std::string& id : {first, second}) {
            // Each subtask survives, now without a parent.
            EXPECT_EQ(MemberOf(standin_.GetTask(kListId, id), "deleted"), "") << c.name;
            EXPECT_EQ(MemberOf(standin_.GetTask(kListId, id), "parent"), "") << c.name;
        }
        // The two subtasks keep their order after the move.
        EXPECT_LT(position(first), position(second)) << c.name;
    }
}

TEST_F(TasksStore, SaveCountsEachOutcome)
{
    const std::string kept = PutTask(R"({"title":"Kept"})");
    const std::string gone = PutTask(R"({"title":"Gone"})");
    // "Gone" is purged, so an update of it is answered 404.
    standin_.PurgeTask(kListId, gone);
    TestTasksStore& store = Opened();
    CSyncObj& add = tasks_->AddLocal(MakeTask(u"New"), kSyncActionAdd);
    CSyncObj& update = tasks_->AddLocal(MakeTask(u"Gone"), kSyncActionUpdate, platform::ToUtf16(gone));
    CSyncObj& remove = tasks_->AddLocal(MakeTask(u"Kept"), kSyncActionDelete, platform::ToUtf16(kept));
    SYNC_STATISTICS stats{};
    ASSERT_EQ(store.SaveChanges(stats), S_OK);
    // An update answered 404 is skipped, and the change is posted as a new task.
    EXPECT_EQ(stats.added, 2);
    EXPECT_EQ(stats.deleted, 1);
    EXPECT_EQ(stats.skipped, 1);
    EXPECT_EQ(stats.failed, 0);
    EXPECT_EQ(add.recordAction, kSyncActionAdd);
    EXPECT_EQ(update.recordAction, kSyncActionAdd);
    EXPECT_FALSE(update.HasNoGoogleId());
    // The reposted task has a new id, not the purged one.
    EXPECT_NE(update.GetGoogleId(), platform::ToUtf16(gone));
    EXPECT_EQ(remove.recordAction, kSyncActionDelete);
}

TEST_F(TasksStore, RefusedInsertFailsAndThePassGoesOn)
{
    TestTasksStore& store = Opened();
    tasks_->AddLocal(MakeTask(u"First"), kSyncActionAdd);
    tasks_->AddLocal(MakeTask(u"Second"), kSyncActionAdd);
    standin::Fault fault;
    fault.method = "POST";
    fault.path = "/tasks/v1/lists/*";
    // A 403 with no count set; the pass still ends in S_OK.
    fault.status = 403;
    fault.reason = "forbidden";
    standin_.AddFault(fault);
    SYNC_STATISTICS stats{};
    EXPECT_EQ(store.SaveChanges(stats), S_OK);
    EXPECT_EQ(stats.failed, 1);
    // Of two POSTs, one is refused and counted as failed, the other is added.
    EXPECT_EQ(stats.added, 1);
    EXPECT_EQ(TaskRequests().size(), 2u);
}

TEST_F(TasksStore, UnknownActionEndsThePassAndRequeuedTaskIsPostedAnew)
{
    const std::string id = PutTask(R"({"title":"Again"})");
    TestTasksStore& store = Opened();
    CSyncObj& again = tasks_->AddLocal(MakeTask(u"Again"), kSyncActionUpdate, platform::ToUtf16(id));
    // With these pass flags, the update pair is sent as a new task, and its old task on Google
    // ends up deleted.
    again.passFlags = 0x3000000;
    SYNC_STATISTICS stats{};
    ASSERT_EQ(store.SaveChanges(stats), S_OK);
    EXPECT_EQ(stats.added, 1);
    EXPECT_FALSE(again.HasNoGoogleId());
    EXPECT_NE(again.GetGoogleId(), platform::ToUtf16(id));
    EXPECT_EQ(MemberOf(standin_.GetTask(kListId, id), "deleted"), "true");

    // An action value the pass does not handle.
    CSyncObj& odd = tasks_->AddLocal(MakeTask(u"Odd"), 7);
    tasks_->AddLocal(MakeTask(u"Never"), kSyncActionAdd);
    odd.passFlags = 0;
    // "again" is reset, so it is not sent in the second pass.
    again.googleAction = kSyncActionNone;
    again.passFlags = 0;
    stats = SYNC_STATISTICS{};
    standin_.ClearRequests();
    // The pass ends with E_INVALID_VALUE and marks the odd pair failed.
    EXPECT_EQ(store.SaveChanges(stats), E_INVALID_VALUE);
    EXPECT_TRUE(odd.resultFlags & kSyncResultFailed);
    EXPECT_TRUE(TaskRequests().empty());
}

}  // namespace
