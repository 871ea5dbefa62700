// The tasks manager's own stages: the settings of a tasks run and the Google
// half of loading.

#include "calendar/TaskObj.h"
#include "common/RegistryFixture.h"
#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "framework/SupportTime.h"
#include "sync/BackupItem.h"
#include "sync/SyncManGoogleTasks.h"
#include "sync/SyncObj.h"
#include "sync/SyncTestSupport.h"

#include <gtest/gtest.h>

using namespace qmtr::test;

namespace {

class TasksManager : public CSyncManGoogleTasks {
public:
    explicit TasksManager(int32_t direction = kDirectionTwoWay)
        : CSyncManGoogleTasks(nullptr, 0, std::make_unique<MemoryLocalStore>(), std::make_unique<MemoryGoogleStore>())
    {
        localStore_->SetRun(this);
        googleStore_->SetRun(this);
        static_cast<CSyncStorageGoogle&>(*googleStore_).GetAccount().accountKey = kAccount;
        direction_ = direction;
    }
    int32_t GetFullSyncRequest() const { return resyncAllTasks_; }
    const COleDateTime& GetRangeStart() const { return rangeStart_; }
    const COleDateTime& GetRangeEnd() const { return rangeEnd_; }
    void SetGoogleTypeFlags(uint32_t flags) { googleItemType_.AssignFlags(flags); }
    void Store(const char16_t* googleId, const FILETIME& googleTime)
    {
        auto stored = std::make_unique<CBackupItem>();
        stored->recordId = 100;
        stored->googleId = googleId;
        stored->googleTime = googleTime;
        backupItems_.push_back(std::move(stored));
    }
    HRESULT Load(std::unique_ptr<CSyncObj> pair) { return AddLoadedObject(pair, *googleStore_); }
};

class TasksSettings : public ProductRegistryFixture {};

FILETIME At(int second) { return DateTimeToFileTime(COleDateTime(2026, 12, 1, 10, 0, second)); }

std::unique_ptr<CSyncObj> GoogleTaskPair(const char16_t* googleId, int second, bool deleted = false)
{
    auto task = std::make_unique<CTaskObj>();
    task->SetSubject(u"Buy milk");
    auto pair = std::make_unique<CSyncObj>(kItemKindTask, 0, googleId, std::move(task));
    pair->googleTime = At(second);
    if (deleted)
        pair->googleState = kSyncStateDeleted;
    return pair;
}

}  // namespace

TEST_F(TasksSettings, RangeDeletesAndRequests)
{
    struct Case {
        const char* name;
        int32_t direction;
        int32_t mt;
        int32_t dct;
        int32_t globalSat;
        int32_t fileSat;
        int32_t mode;
        int32_t completedDelete;
        int32_t filterDelete;
        int32_t request;
    };
    const Case cases[] = {
        {"defaults", 0, 0, 1, 0, 0, kRangeAll, 0, 1, 0},
        {"open tasks only delete completed ones", 0, 1, 1, 0, 0, kRangeFromPast, 1, 1, 0},
        {"unless told not to", 0, 1, 0, 0, 0, kRangeFromPast, 0, 1, 0},
        {"a window deletes no completed ones", 0, 2, 1, 0, 0, kRangeWindow, 0, 1, 0},
        {"out of range clamps", 0, 9, 1, 0, 0, kRangeDisabled, 0, 1, 0},
        {"from Google: every task, no deletes", 2, 1, 1, 0, 0, kRangeAll, 0, 0, 0},
        {"from Google: no window either", 2, 2, 1, 0, 0, kRangeAll, 0, 0, 0},
        {"full request of the file", 0, 0, 1, 0, 1, kRangeAll, 0, 1, 1},
        {"the global request", 0, 0, 1, 1, 0, kRangeAll, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSetting(settings::MT, c.mt, kAccount);
        WriteSetting(settings::DCT, c.dct, kAccount);
        WriteSetting(settings::SAT, c.globalSat);
        WriteSetting(settings::SAT, c.fileSat, kAccount);
        TasksManager m(c.direction);
        ASSERT_EQ(m.LoadRangeSettings(kItemKindTask), S_OK);
        EXPECT_EQ(m.GetRangeMode(), c.mode);
        EXPECT_EQ(m.GetCompletedDelete(), c.completedDelete);
        EXPECT_EQ(m.GetFilterDelete(), c.filterDelete);
        EXPECT_EQ(m.GetFullSyncRequest(), c.request);
    }
}

TEST_F(TasksSettings, WindowOfDaysBackAndAhead)
{
    WriteSetting(settings::MT, 2, kAccount);
    WriteSetting(settings::TPast, 3, kAccount);
    WriteSetting(settings::TFuture, 5, kAccount);
    TasksManager m;
    ASSERT_EQ(m.LoadRangeSettings(kItemKindTask), S_OK);
    COleDateTime start = GetToday();
    AddDays(start, -3);
    COleDateTime end = GetToday();
    AddDays(end, 5);
    EXPECT_TRUE(IsSameDateTime(m.GetRangeStart(), start));
    EXPECT_TRUE(IsSameDateTime(m.GetRangeEnd(), end + COleDateTimeSpan(0, 23, 59, 0)));
}

TEST(TasksLoading, GoogleTasksMeetTheirStoredRecords)
{
    TasksManager m;
    m.Store(u"known", At(5));
    m.Store(u"changed", At(5));

    // nothing to delete for a task never synchronized
    EXPECT_EQ(m.Load(GoogleTaskPair(u"gone", 9, true)), E_NO_STORED_RECORD);
    // equal times: the task is known; later: changed on Google
    ASSERT_EQ(m.Load(GoogleTaskPair(u"known", 5)), S_OK);
    ASSERT_EQ(m.Load(GoogleTaskPair(u"changed", 7)), S_OK);
    ASSERT_EQ(m.Load(GoogleTaskPair(u"new", 7)), S_OK);
    const auto& loaded = m.GetGoogleObjects();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0]->googleState, kSyncStateUnchanged);
    EXPECT_EQ(loaded[0]->recordId, 100);
    EXPECT_EQ(loaded[1]->googleState, kSyncStateModified);
    EXPECT_EQ(loaded[2]->googleState, kSyncStateNew);
    EXPECT_FALSE(loaded[2]->GetItem()->HasStateFlags(kStateHidden));

    // a new Google task is hidden when the "Google record" item type says so
    TasksManager hidden;
    hidden.SetGoogleTypeFlags(0x1000);
    ASSERT_EQ(hidden.Load(GoogleTaskPair(u"new", 7)), S_OK);
    EXPECT_TRUE(hidden.GetGoogleObjects()[0]->GetItem()->HasStateFlags(kStateHidden));
}
