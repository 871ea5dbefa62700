#include "calendar/BaseObj.h"
#include "calendar/ItemTypeObj.h"
#include "framework/ResultCodes.h"
#include "sync/SyncOutcome.h"
#include "sync/SyncRun.h"
#include "sync/SyncStorageBase.h"

#include <gtest/gtest.h>

// The outcome rules that depend on the run: what follows when a Google
// request of a save deleted an item, or found it gone.

namespace {

class FakeRun : public ISyncRun {
public:
    FakeRun(int32_t direction, int32_t fullSync) : direction_(direction), fullSync_(fullSync) {}
    int32_t GetKind() const override { return kItemKindEvent; }
    int32_t GetDirection() const override { return direction_; }
    int32_t IsFullSync() const override { return fullSync_; }
    int32_t GetLoadDataFileChanges() const override { return 0; }
    const CTypeObj& GetGoogleItemType() const override { return type_; }
    SyncObjList& GetLocalObjects() override { return pairs_; }
    SyncObjList& GetGoogleObjects() override { return pairs_; }
    CSyncStorageBase* GetLocalStore() const override { return nullptr; }
    HRESULT AddLoadedObject(std::unique_ptr<CSyncObj>&, CSyncStorageBase&) override { return E_NOT_IMPLEMENTED; }
    void SetStatusText(WStringView) override {}
    void SetStepText(WStringView) override {}
    void SetRunError(HRESULT, WStringView) override {}
    void LogSyncObjLine(int, WStringView, const CSyncObj&, uint8_t, const char*, int) override {}
    void LogSyncActionLine(int, WStringView, const CSyncObj&, uint8_t, const char*, int) override {}

private:
    int32_t direction_;
    int32_t fullSync_;
    CTypeObj type_;
    SyncObjList pairs_;
};

CSyncObj Pair(int32_t recordId) { return CSyncObj(kItemKindEvent, recordId, u"g1", nullptr); }

}  // namespace

TEST(SyncOutcome, ADeletedItemsRecordGoesOnlyWhenTheLocalItemIsGoneToo)
{
    struct Case {
        int32_t recordId;
        uint8_t localState;
        int32_t direction;  // -1: no run
        uint8_t recordBefore;
        uint8_t expected;
    };
    const Case cases[] = {
        {0, kSyncStateDeleted, kDirectionTwoWay, kSyncActionNone, kSyncActionDelete},
        {0, kSyncStateNone, kDirectionToGoogle, kSyncActionNone, kSyncActionDelete},
        {0, kSyncStateNone, kDirectionTwoWay, kSyncActionNone, kSyncActionUpdate},       // kept
        {0, kSyncStateNone, -1, kSyncActionNone, kSyncActionUpdate},                     // kept
        {5, kSyncStateDeleted, kDirectionToGoogle, kSyncActionNone, kSyncActionUpdate},  // local record stays
        {5, kSyncStateNone, kDirectionTwoWay, kSyncActionAdd, kSyncActionAdd},           // a new record stays new
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.recordId << " " << int(c.localState) << " " << c.direction);
        FakeRun run(c.direction, 0);
        CSyncObj pair = Pair(c.recordId);
        pair.localState = c.localState;
        pair.recordAction = c.recordBefore;
        TakeDeleteOutcome(pair, c.direction < 0 ? nullptr : &run, kSyncActionUpdate);
        EXPECT_EQ(pair.recordAction, c.expected);
    }
}

TEST(SyncOutcome, NotFoundOnDeleteIsWhatTheRequestAskedForOnlyForADeleteOrAFullRun)
{
    struct Case {
        HRESULT hr;
        uint8_t googleAction;
        int32_t fullSync;
        bool taken;
    };
    const Case cases[] = {
        {E_HTTP_NOT_FOUND, kSyncActionDelete, 0, true},  {E_HTTP_NOT_FOUND, kSyncActionUpdate, 1, true},
        {E_HTTP_NOT_FOUND, kSyncActionUpdate, 0, false}, {E_HTTP_GONE, kSyncActionDelete, 1, false},
        {E_HTTP_FORBIDDEN, kSyncActionDelete, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.hr << " " << int(c.googleAction) << " " << c.fullSync);
        FakeRun run(kDirectionTwoWay, c.fullSync);
        CSyncObj pair = Pair(5);
        pair.googleAction = c.googleAction;
        EXPECT_EQ(TakeDeleteFailure(pair, &run, c.hr), c.taken);
        EXPECT_EQ(pair.recordAction, c.taken ? kSyncActionDelete : kSyncActionNone);
    }
}

TEST(SyncOutcome, AnEventGoneOnRestoreIsAddedAnewWhereTheRunSendsAChangeElseDeletedLocally)
{
    enum Result { Untouched, AddedAnew, DeletedLocally };
    struct Case {
        HRESULT hr;
        int32_t direction;
        int32_t fullSync;
        uint8_t localState;
        Result expected;
    };
    constexpr uint8_t kChanged = kSyncStateModified;
    constexpr uint8_t kSame = kSyncStateUnchanged;
    const Case cases[] = {
        {E_HTTP_GONE, kDirectionToGoogle, 0, kSame, AddedAnew},
        {E_HTTP_NOT_FOUND, kDirectionToGoogle, 0, kSame, AddedAnew},
        {E_HTTP_GONE, kDirectionTwoWay, 0, kChanged, AddedAnew},
        {E_HTTP_NOT_FOUND, kDirectionTwoWay, 0, kChanged, AddedAnew},
        {E_HTTP_GONE, kDirectionTwoWay, 1, kChanged, AddedAnew},
        {E_HTTP_GONE, kDirectionTwoWay, 0, kSame, DeletedLocally},
        {E_HTTP_NOT_FOUND, kDirectionTwoWay, 0, kSame, DeletedLocally},
        {E_HTTP_GONE, kDirectionTwoWay, 1, kSame, DeletedLocally},
        {E_HTTP_NOT_FOUND, kDirectionTwoWay, 1, kSame, AddedAnew},
        {E_HTTP_NOT_FOUND, kDirectionFromGoogle, 1, kSame, DeletedLocally},
        // Google failing the request, or refusing it, says nothing of the event
        {E_SERVICE_UNAVAILABLE, kDirectionTwoWay, 0, kChanged, Untouched},
        {E_HTTP_FORBIDDEN, kDirectionToGoogle, 0, kChanged, Untouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.hr << std::dec << " " << c.direction << " " << c.fullSync
                                        << " " << int(c.localState));
        FakeRun run(c.direction, c.fullSync);
        CSyncObj pair = Pair(5);
        pair.localState = c.localState;
        pair.googleAction = kSyncActionUpdate;
        pair.itemFlags = kSyncItemGoogleDeleted;
        EXPECT_EQ(TakeGoneOnRestore(pair, &run, c.hr), c.expected != Untouched);
        switch (c.expected) {
        case Untouched:
            EXPECT_EQ(pair.GetGoogleId(), u"g1");
            EXPECT_EQ(pair.googleAction, kSyncActionUpdate);
            EXPECT_EQ(pair.itemFlags, kSyncItemGoogleDeleted);
            break;
        case AddedAnew:
            EXPECT_TRUE(pair.HasNoGoogleId());
            EXPECT_EQ(pair.googleAction, kSyncActionAdd);
            EXPECT_EQ(pair.localAction, kSyncActionNone);
            EXPECT_EQ(pair.passFlags, kSyncPassRequeued);
            EXPECT_EQ(pair.googleState, kSyncStateDeleted);
            EXPECT_EQ(pair.itemFlags, 0u);
            break;
        case DeletedLocally:
            EXPECT_TRUE(pair.HasNoGoogleId());
            EXPECT_EQ(pair.googleAction, kSyncActionNone);
            EXPECT_EQ(pair.localAction, kSyncActionDelete);
            EXPECT_EQ(pair.passFlags, 0u);
            EXPECT_EQ(pair.itemFlags, 0u);
            break;
        }
    }
}
