// How the tasks manager takes a Google task into a local one: a completed
// occurrence of a recurring task is split off and goes to both sides while the
// series stays open at its next occurrence, and a local start date survives a
// Google due date it still fits. A full run leaves alone a pair whose Google
// task could not be read.

#include "calendar/TaskObj.h"
#include "common/Dates.h"
#include "framework/RecurrenceDates.h"
#include "platform/Text.h"
#include "stores/SyncStorageGoogleTasks.h"
#include "sync/SyncManGoogleTasks.h"
#include "sync/SyncObj.h"
#include "sync/SyncStorageBase.h"

#include <gtest/gtest.h>

using qmtr::test::D;

namespace {

class LocalOnly : public CSyncStorageBase {
public:
    LocalOnly() : CSyncStorageBase(kStoreKindFile) {}
};

class TaskMerge : public ::testing::Test {
protected:
    CSyncManGoogleTasks manager_{
        nullptr, 0, std::make_unique<LocalOnly>(),
        std::make_unique<CSyncStorageGoogleTasks>(kItemKindTask, CGoogleAccountInfo{}, nullptr)};

    CSyncObj& AddLocal(std::unique_ptr<CTaskObj> task)
    {
        auto& list = manager_.GetLocalObjects();
        list.push_back(std::make_unique<CSyncObj>(kItemKindTask, 5, u"g1", std::move(task)));
        return *list.back();
    }
    static CTaskObj& TaskIn(CSyncObj& pair) { return static_cast<CTaskObj&>(*pair.GetItem()); }
};

TEST_F(TaskMerge, CompletedOccurrenceIsSplitOffAndTheSeriesStaysOpen)
{
    auto series = std::make_unique<CTaskObj>();
    series->SetSubject(u"Water plants");
    series->SetDueDate(D(2024, 1, 10));
    series->SetRecurrenceFields(kRecurDaily | kRecurSubKind1, 1, 2, 0, 0, D(2024, 1, 10), COleDateTime());
    series->SetRecordId(5);
    CSyncObj& local = AddLocal(std::move(series));
    auto done = std::make_unique<CTaskObj>();
    done->SetSubject(u"Water plants");
    done->SetDueDate(D(2024, 1, 10));
    done->MarkCompleted(D(2024, 1, 10));
    CSyncObj google(kItemKindTask, 0, u"g1", std::move(done));

    EXPECT_EQ(manager_.MergeGoogleTask(local, google), 2);
    // the series: its next occurrence, open, still the same record
    EXPECT_FALSE(TaskIn(local).IsCompleted());
    EXPECT_TRUE(IsSameDateTime(TaskIn(local).GetDueDate(), D(2024, 1, 12)));
    EXPECT_EQ(TaskIn(local).GetRecordId(), 5u);
    // the occurrence done: a new pair at the end of the list, added on both sides
    auto& list = manager_.GetLocalObjects();
    ASSERT_EQ(list.size(), 2u);
    CSyncObj& split = *list.back();
    EXPECT_EQ(split.recordId, 0);
    EXPECT_TRUE(split.HasNoGoogleId());
    EXPECT_EQ(split.localState, kSyncStateNew);
    EXPECT_EQ(split.localAction, kSyncActionAdd);
    EXPECT_EQ(split.googleAction, kSyncActionAdd);
    EXPECT_TRUE(split.IsHandled());
    EXPECT_TRUE(TaskIn(split).IsCompleted());
    EXPECT_TRUE(TaskIn(split).HasStateFlags(kStateSplitOccurrence));
    EXPECT_TRUE(IsSameDateTime(TaskIn(split).GetDueDate(), D(2024, 1, 10)));
    EXPECT_EQ(TaskIn(split).GetRecordId(), 0u);

    // the series goes back to Google as it now stands
    std::string body;
    CSyncStorageGoogleTasks writer(kItemKindTask, CGoogleAccountInfo{}, nullptr);
    ASSERT_EQ(writer.TaskToJson(local, body), S_OK);
    EXPECT_NE(body.find(R"("status":"needsAction")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("due":"2024-01-12T00:00:00.000Z")"), std::string::npos) << body;
}

TEST_F(TaskMerge, GoogleDueDateKeepsALocalStartThatStillFits)
{
    const struct {
        COleDateTime googleDue;
        bool startKept;
    } cases[] = {{D(2024, 1, 20), true}, {D(2024, 1, 3), false}};
    for (const auto& c : cases) {
        auto task = std::make_unique<CTaskObj>();
        task->SetDueDate(D(2024, 1, 10));
        ASSERT_EQ(task->SetStartDate(D(2024, 1, 5)), 1);
        CSyncObj& local = AddLocal(std::move(task));
        auto edited = std::make_unique<CTaskObj>();
        edited->SetDueDate(c.googleDue);
        CSyncObj google(kItemKindTask, 0, u"g1", std::move(edited));
        EXPECT_EQ(manager_.MergeGoogleTask(local, google), 1);
        EXPECT_TRUE(IsSameDateTime(TaskIn(local).GetDueDate(), c.googleDue));
        EXPECT_EQ(TaskIn(local).HasStateFlags(kStateStartDate), c.startKept);
    }
}

TEST_F(TaskMerge, CompareAndDifferLookAtWhatTasksKeep)
{
    auto a = std::make_unique<CTaskObj>();
    a->SetSubject(u"Call");
    a->SetDescription(u"about it", false);
    a->SetDueDate(D(2024, 1, 10));
    CSyncObj local(kItemKindTask, 1, u"g", std::move(a));
    auto b = std::make_unique<CTaskObj>(TaskIn(local));
    CSyncObj google(kItemKindTask, 0, u"g", std::move(b));
    EXPECT_EQ(manager_.CompareTasks(local, google), kCompareTasksSame);
    EXPECT_EQ(manager_.TasksDiffer(TaskIn(local), TaskIn(google)), 0);
    TaskIn(google).SetDescription(u"other", false);
    EXPECT_EQ(manager_.CompareTasks(local, google), 0);
    TaskIn(google).SetDescription(u"about it", false);
    TaskIn(google).MarkCompleted(D(2024, 1, 9));
    EXPECT_EQ(manager_.CompareTasks(local, google), 0);
    EXPECT_EQ(manager_.TasksDiffer(TaskIn(local), TaskIn(google)), 1);
}

// Google keeps a completion the desktop sent as the start of its day in the
// zone that sent it, from UTC-12 to UTC+14: that instant is the desktop's day,
// whatever day it shows on the clock that reads it now.
TEST_F(TaskMerge, ACompletionIsTheDayGooglesInstantStartsInSomeZone)
{
    const struct {
        const char* name;
        FILETIME instant;
        bool same;
    } cases[] = {
        {"Berlin", DateTimeToFileTime(D(2026, 12, 16, 23)), true},
        {"NewYork", DateTimeToFileTime(D(2026, 12, 17, 5)), true},
        {"Kiribati", DateTimeToFileTime(D(2026, 12, 16, 10)), true},
        {"BakerIsland", DateTimeToFileTime(D(2026, 12, 17, 12)), true},
        {"EastOfEveryZone", DateTimeToFileTime(D(2026, 12, 16, 9, 59)), false},
        {"WestOfEveryZone", DateTimeToFileTime(D(2026, 12, 17, 12, 1)), false},
        {"NotKnown", FILETIME{}, false},
    };
    auto done = std::make_unique<CTaskObj>();
    done->SetSubject(u"Buy milk");
    done->MarkCompleted(D(2026, 12, 17));
    CSyncObj local(kItemKindTask, 1, u"g", std::move(done));
    for (const auto& c : cases) {
        // the day Google's instant shows on this clock
        auto theirs = std::make_unique<CTaskObj>(TaskIn(local));
        theirs->MarkNotCompleted();
        theirs->MarkCompleted(D(2026, 12, 16));
        CSyncObj google(kItemKindTask, 0, u"g", std::move(theirs));
        google.googleCompleted = c.instant;
        EXPECT_EQ(manager_.CompareTasks(local, google), c.same ? kCompareTasksSame : 0) << c.name;
        EXPECT_EQ(manager_.TasksDiffer(TaskIn(local), TaskIn(google), {c.instant}), c.same ? 0 : 1) << c.name;
    }
}

// Google keeps 8,192 characters of a task's notes: its cut copy of longer
// notes is the data file's whole text to every comparison and to the hash of
// what both sides held; any other copy is not.
TEST_F(TaskMerge, GooglesCutCopyOfLongNotesIsTheWholeText)
{
    std::u16string sent;
    for (int line = 0; sent.size() < 12000; ++line)
        sent += u"line " + platform::ToUtf16(std::to_string(line)) + u"\n";
    std::u16string changed = sent;
    changed[100] = u'X';
    const struct {
        const char* name;
        std::u16string google;  // Google's notes as it sends them
        bool same;
    } cases[] = {
        {"the same text", sent, true},
        {"the text cut where Google keeps no more", sent.substr(0, 8192), true},
        {"the text cut shorter", sent.substr(0, 5000), false},
        {"changed before the cut", changed.substr(0, 8192), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = std::make_unique<CTaskObj>();
        a->SetSubject(u"Read");
        a->SetDescription(sent, true);
        CSyncObj local(kItemKindTask, 1, u"g", std::move(a));
        auto b = std::make_unique<CTaskObj>(TaskIn(local));
        b->SetDescription(c.google, true);
        CSyncObj google(kItemKindTask, 0, u"g", std::move(b));
        EXPECT_EQ(manager_.CompareTasks(local, google), c.same ? kCompareTasksSame : 0);
        EXPECT_EQ(manager_.TasksDiffer(TaskIn(local), TaskIn(google)), c.same ? 0 : 1);
        EXPECT_EQ(manager_.HeldHashOf(local) == manager_.HeldHashOf(google), c.same);
    }
}

}  // namespace

TEST_F(TaskMerge, FullRunLeavesAPairWhoseGoogleTaskWasUnreadable)
{
    manager_.SetFullSync(1);
    for (const bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable);
        manager_.GetLocalObjects().clear();
        CSyncObj& local = AddLocal(std::make_unique<CTaskObj>());
        if (unreadable)
            static_cast<CSyncStorageGoogleTasks*>(manager_.GetGoogleStore())->AddUnreadableId(u"g1");
        ASSERT_EQ(manager_.SyncServerObjTwoWay(kItemKindTask, local), S_OK);
        EXPECT_TRUE(local.IsHandled());
        // Only a task missing from Google is taken for deleted there.
        EXPECT_EQ(local.localAction, unreadable ? kSyncActionNone : kSyncActionDelete);
        EXPECT_EQ(local.googleState == kSyncStateDeleted, !unreadable);
    }
}
