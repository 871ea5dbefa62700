// The tasks' decision rules on single pairs: the check after sending keeps a
// local task whose Google copy this run deleted itself ("DCT", "DFT") while a
// deletion made by someone else on Google still removes it, and from the data
// file to Google a task that is gone from Google is sent again; two-way, a
// task without its Google copy and one that goes once done; and the rest pass
// binds a new Google task to an equal unsent one or adds it to the data file;
// and a table of what each direction decides for the states of both sides.

#include "calendar/TaskObj.h"
#include "framework/RecurrenceDates.h"
#include "framework/SupportTime.h"
#include "sync/SyncManGoogleTasks.h"
#include "sync/SyncObj.h"
#include "sync/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>

using namespace qmtr::test;

namespace {

class RulesManager : public CSyncManGoogleTasks {
public:
    RulesManager()
        : CSyncManGoogleTasks(nullptr, 0, std::make_unique<MemoryLocalStore>(), std::make_unique<MemoryGoogleStore>())
    {
        localStore_->SetRun(this);
        googleStore_->SetRun(this);
    }
    void SetDirection(int32_t direction) { direction_ = direction; }
    void SetFullSync(int32_t on) { fullSync_ = on; }
    // Only open tasks are kept, and completed ones leave Google ("MT" 1, "DCT").
    void KeepOpenTasksOnly()
    {
        rangeMode_ = kRangeFromPast;
        completedDelete_ = 1;
    }
    // Hidden tasks stay out, and leave Google ("DFT") unless told.
    void LeaveHiddenOut(bool offGoogle = true)
    {
        includeHidden_ = 0;
        filterDelete_ = offGoogle ? 1 : 0;
    }
    // Private items stay off Google ("Private" 0).
    void KeepPrivateOff() { includePrivate_ = 0; }

    CSyncObj& AddLocal(std::unique_ptr<CTaskObj> task, uint8_t localState)
    {
        localObjects_.push_back(std::make_unique<CSyncObj>(kItemKindTask, 7, u"g1", std::move(task)));
        CSyncObj& local = *localObjects_.back();
        local.localState = localState;
        local.googleTime = Stamp(1);
        return local;
    }
    // A task the data file holds that was never sent to Google.
    CSyncObj& AddUnsent(std::unique_ptr<CTaskObj> task, int32_t recordId, uint8_t localState)
    {
        localObjects_.push_back(std::make_unique<CSyncObj>(kItemKindTask, recordId, u"", std::move(task)));
        CSyncObj& local = *localObjects_.back();
        local.localState = localState;
        return local;
    }
    CSyncObj& AddGoogle(std::unique_ptr<CTaskObj> task, uint8_t googleState, int second, const char16_t* id = u"g1")
    {
        googleObjects_.push_back(std::make_unique<CSyncObj>(kItemKindTask, 0, id, std::move(task)));
        CSyncObj& google = *googleObjects_.back();
        google.googleState = googleState;
        google.googleTime = Stamp(second);
        return google;
    }
    // What the Google save leaves behind, and Google's copy read again by the check after sending.
    CSyncObj& SaveAndReload(CSyncObj& local)
    {
        local.resultFlags |= kSyncResultSaved;
        googleObjects_.clear();
        runFlags_ |= kRunFlagVerifying;
        auto gone = std::make_unique<CTaskObj>();
        gone->SetStateFlags(kStateDeleted);
        return AddGoogle(std::move(gone), kSyncStateDeleted, 3);
    }

    // The direction's rule for one local pair.
    HRESULT DecideFor(CSyncObj& local)
    {
        switch (direction_) {
        case kDirectionToGoogle: return SyncServerObjServerToClient(kItemKindTask, local);
        case kDirectionFromGoogle: return SyncServerObjClientToServer(kItemKindTask, local);
        default: return SyncServerObjTwoWay(kItemKindTask, local);
        }
    }
    // The pass over the local pairs, then the rest pass.
    HRESULT Decide()
    {
        HRESULT hr = SyncServerObjects(kind_);
        if (hr == S_OK)
            hr = SyncRemainingObjects(kind_);
        return hr;
    }

    static FILETIME Stamp(int second) { return DateTimeToFileTime(COleDateTime(2026, 12, 1, 10, 0, second)); }
};

std::unique_ptr<CTaskObj> Task(const char16_t* subject, bool completed = false)
{
    auto task = std::make_unique<CTaskObj>();
    task->SetSubject(subject);
    task->SetDueDate(COleDateTime(2026, 12, 24, 0, 0, 0));
    if (completed)
        task->MarkCompleted(COleDateTime(2026, 12, 2, 0, 0, 0));
    return task;
}

}  // namespace

TEST(TaskRules, CheckAfterSendingKeepsATaskWhoseGoogleDeletionThisRunSent)
{
    struct Case {
        const char* name;
        bool completed;
        bool hidden;
        void (*settings)(RulesManager&);
        uint8_t sent;       // the Google action the two-way pass chose
        uint8_t afterward;  // the local action once Google's copy is seen deleted
    };
    const Case cases[] = {
        {"completed, while only open tasks are kept", true, false, [](RulesManager& m) { m.KeepOpenTasksOnly(); },
         kSyncActionDelete, kSyncActionNone},
        {"hidden, while hidden tasks stay out", false, true, [](RulesManager& m) { m.LeaveHiddenOut(); },
         kSyncActionDelete, kSyncActionNone},
        // an update this run sent, and someone deleted the task on Google meanwhile
        {"sent as an update", true, false, [](RulesManager&) {}, kSyncActionUpdate, kSyncActionDelete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RulesManager manager;
        c.settings(manager);
        auto task = Task(u"Buy milk", c.completed);
        if (c.hidden)
            task->SetStateFlags(kStateHidden);
        CSyncObj& local = manager.AddLocal(std::move(task), kSyncStateModified);
        manager.AddGoogle(Task(u"Buy milk"), kSyncStateUnchanged, 1);
        ASSERT_EQ(manager.SyncServerObjTwoWay(kItemKindTask, local), S_OK);
        EXPECT_EQ(local.googleAction, c.sent);

        CSyncObj& reloaded = manager.SaveAndReload(local);
        ASSERT_EQ(manager.SyncClientObjTwoWay(kItemKindTask, reloaded), S_OK);
        EXPECT_EQ(local.localAction, c.afterward);
        EXPECT_EQ(local.googleAction, kSyncActionNone);
        EXPECT_EQ(local.recordAction, kSyncActionDelete);
    }
}

TEST(TaskRules, DataFileToGoogleSendsAgainATaskGoneFromGoogle)
{
    struct Case {
        const char* name;
        int32_t fullSync;
        uint8_t localState;
        int googleCopy;  // 0 none, 1 deleted, 2 there
        uint8_t googleAction;
        bool idKept;
    };
    const Case cases[] = {
        {"full run, unchanged, gone", 1, kSyncStateUnchanged, 0, kSyncActionAdd, false},
        {"full run, edited, gone", 1, kSyncStateModified, 0, kSyncActionAdd, false},
        {"edited, deleted on Google", 0, kSyncStateModified, 1, kSyncActionAdd, false},
        {"edited, still on Google", 0, kSyncStateModified, 2, kSyncActionUpdate, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RulesManager manager;
        manager.SetDirection(kDirectionToGoogle);
        manager.SetFullSync(c.fullSync);
        CSyncObj& local = manager.AddLocal(Task(u"Local edit"), c.localState);
        if (c.googleCopy == 1) {
            auto gone = Task(u"Buy milk");
            gone->SetStateFlags(kStateDeleted);
            manager.AddGoogle(std::move(gone), kSyncStateDeleted, 2);
        } else if (c.googleCopy == 2) {
            manager.AddGoogle(Task(u"Buy milk"), kSyncStateUnchanged, 1);
        }
        ASSERT_EQ(manager.SyncServerObjServerToClient(kItemKindTask, local), S_OK);
        EXPECT_EQ(local.googleAction, c.googleAction);
        EXPECT_EQ(!local.HasNoGoogleId(), c.idKept);
        EXPECT_EQ(local.localAction, kSyncActionNone) << "the data file keeps its task";
        EXPECT_TRUE(local.IsHandled());
    }
}

TEST(TaskRules, TwoWayPairsWithoutAGoogleCopyAndTasksThatGoWhenDone)
{
    struct Case {
        const char* name;
        int32_t fullSync;
        uint8_t localState;
        bool completed;
        bool keepOpenOnly;
        uint8_t localAction;
        uint8_t googleAction;
        uint8_t recordAction;
    };
    const Case cases[] = {
        // not among the Google tasks of a full run: the task left Google
        {"full run, gone from Google", 1, kSyncStateUnchanged, false, false, kSyncActionDelete, kSyncActionNone,
         kSyncActionDelete},
        // an incremental load brings only what changed on Google
        {"edited, unchanged on Google", 0, kSyncStateModified, false, false, kSyncActionNone, kSyncActionUpdate,
         kSyncActionUpdate},
        {"completed while only open tasks are kept", 0, kSyncStateModified, true, true, kSyncActionNone,
         kSyncActionDelete, kSyncActionDelete},
        {"deleted locally", 0, kSyncStateDeleted, false, false, kSyncActionNone, kSyncActionDelete, kSyncActionNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RulesManager manager;
        manager.SetFullSync(c.fullSync);
        if (c.keepOpenOnly)
            manager.KeepOpenTasksOnly();
        CSyncObj& local = manager.AddLocal(Task(u"Buy milk", c.completed), c.localState);
        ASSERT_EQ(manager.SyncServerObjTwoWay(kItemKindTask, local), S_OK);
        EXPECT_EQ(local.localAction, c.localAction);
        EXPECT_EQ(local.googleAction, c.googleAction);
        EXPECT_EQ(local.recordAction, c.recordAction);
    }

    // A task marked to go once done leaves both sides when Google completes it.
    RulesManager manager;
    auto task = Task(u"Buy milk");
    task->SetStateFlags(kTaskFlagRemoveWhenDone);
    CSyncObj& local = manager.AddLocal(std::move(task), kSyncStateUnchanged);
    manager.AddGoogle(Task(u"Buy milk", true), kSyncStateModified, 2);
    ASSERT_EQ(manager.SyncServerObjTwoWay(kItemKindTask, local), S_OK);
    EXPECT_EQ(local.localAction, kSyncActionDelete);
    EXPECT_EQ(local.googleAction, kSyncActionDelete);
    EXPECT_EQ(local.recordAction, kSyncActionDelete);
}

TEST(TaskRules, RestPassBindsANewGoogleTaskToAnEqualUnsentOneOrAddsItLocally)
{
    struct Case {
        const char* name;
        const char16_t* localSubject;
        int32_t recordId;  // 0: not saved in the data file yet
        uint8_t localState;
        bool bound;
    };
    const Case cases[] = {
        {"equal and saved", u"Buy milk", 7, kSyncStateNew, true},
        {"equal, not saved yet", u"Buy milk", 0, kSyncStateNew, false},
        {"equal, deleted locally", u"Buy milk", 7, kSyncStateDeleted, false},
        {"different", u"Buy bread", 7, kSyncStateNew, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RulesManager manager;
        CSyncObj& local = manager.AddUnsent(Task(c.localSubject), c.recordId, c.localState);
        CSyncObj& google = manager.AddGoogle(Task(u"Buy milk"), kSyncStateNew, 2);
        ASSERT_EQ(manager.SyncRemainingObjects(kItemKindTask), S_OK);
        EXPECT_TRUE(google.IsHandled());
        const auto& locals = manager.GetLocalObjects();
        if (c.bound) {
            EXPECT_EQ(locals.size(), 1u);
            EXPECT_EQ(local.GetGoogleId(), u"g1");
            EXPECT_EQ(local.recordAction, kSyncActionAdd);
            EXPECT_EQ(local.googleAction, kSyncActionNone);
            continue;
        }
        EXPECT_TRUE(local.HasNoGoogleId());
        ASSERT_EQ(locals.size(), 2u);
        const CSyncObj& added = *locals.back();
        EXPECT_EQ(added.GetGoogleId(), u"g1");
        ASSERT_NE(added.GetItem(), nullptr);
        EXPECT_EQ(added.GetItem()->GetKind(), kItemKindTask);
        EXPECT_EQ(added.GetItem()->GetSubject(), u"Buy milk");
        EXPECT_EQ(added.localAction, kSyncActionAdd);
        EXPECT_EQ(added.recordAction, kSyncActionAdd);
        EXPECT_TRUE(added.IsHandled());
    }
}

TEST(TaskRules, DecisionsPerDirectionAndStates)
{
    enum GoogleCopy { kNone, kSame, kEdited, kGone };
    constexpr uint8_t A = kSyncActionAdd;
    constexpr uint8_t U = kSyncActionUpdate;
    constexpr uint8_t D = kSyncActionDelete;
    constexpr uint8_t kMod = kSyncStateModified;
    constexpr uint8_t kDel = kSyncStateDeleted;
    constexpr uint8_t kSame4 = kSyncStateUnchanged;
    struct Case {
        const char* name;
        int32_t direction;
        int32_t fullSync;
        uint8_t localState;
        GoogleCopy google;
        bool knownGone;  // the stored record knows Google's copy deleted
        uint8_t localAction;
        uint8_t googleAction;
        uint8_t recordAction;
    };
    // clang-format off
    const Case cases[] = {
        {"two-way, full, deleted locally, gone from Google", kDirectionTwoWay, 1, kDel, kNone, false, 0, 0, D},
        {"two-way, deleted locally, known deleted on Google", kDirectionTwoWay, 0, kDel, kNone, true, 0, 0, D},
        {"two-way, unchanged, not loaded", kDirectionTwoWay, 0, kSame4, kNone, false, 0, 0, 0},
        {"two-way, deleted on both sides", kDirectionTwoWay, 0, kDel, kGone, false, 0, 0, D},
        {"two-way, deleted locally", kDirectionTwoWay, 0, kDel, kSame, false, 0, D, 0},
        {"two-way, edited, deleted on Google: sent as new", kDirectionTwoWay, 0, kMod, kGone, false, 0, A, U},
        {"two-way, unchanged, deleted on Google", kDirectionTwoWay, 0, kSame4, kGone, false, D, 0, D},
        {"two-way, edited on Google", kDirectionTwoWay, 0, kSame4, kEdited, false, U, 0, U},
        {"two-way, edited on both sides", kDirectionTwoWay, 0, kMod, kEdited, false, 0, U, U},
        {"two-way, edited locally, equal to Google: nothing sent", kDirectionTwoWay, 0, kMod, kSame, false, 0, 0, 0},
        {"two-way, full, nothing changed", kDirectionTwoWay, 1, kSame4, kSame, false, 0, 0, 0},
        {"to Google, full, deleted locally, gone from Google", kDirectionToGoogle, 1, kDel, kNone, false, 0, 0, D},
        {"to Google, deleted locally, not loaded", kDirectionToGoogle, 0, kDel, kNone, false, 0, D, D},
        {"to Google, unchanged, not loaded", kDirectionToGoogle, 0, kSame4, kNone, false, 0, 0, 0},
        {"to Google, deleted on both sides", kDirectionToGoogle, 0, kDel, kGone, false, 0, 0, D},
        {"to Google, deleted locally", kDirectionToGoogle, 0, kDel, kSame, false, 0, D, 0},
        {"to Google, Google's edit left until a full run", kDirectionToGoogle, 0, kSame4, kEdited, false, 0, 0, U},
        {"to Google, full, Google's edit overwritten", kDirectionToGoogle, 1, kSame4, kEdited, false, 0, U, U},
        {"from Google, full, gone from Google", kDirectionFromGoogle, 1, kSame4, kNone, false, D, 0, D},
        {"from Google, not loaded", kDirectionFromGoogle, 0, kSame4, kNone, false, 0, 0, 0},
        {"from Google, deleted on both sides", kDirectionFromGoogle, 0, kDel, kGone, false, 0, 0, D},
        {"from Google, deleted on Google", kDirectionFromGoogle, 0, kSame4, kGone, false, D, 0, D},
        {"from Google, edited on Google", kDirectionFromGoogle, 0, kSame4, kEdited, false, U, 0, U},
        {"from Google, local edit neither sent nor undone", kDirectionFromGoogle, 0, kMod, kSame, false, 0, 0, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RulesManager manager;
        manager.SetDirection(c.direction);
        manager.SetFullSync(c.fullSync);
        CSyncObj& local = manager.AddLocal(Task(u"Buy milk"), c.localState);
        if (c.knownGone)
            local.itemFlags |= kSyncItemGoogleDeleted;
        if (c.google == kSame || c.google == kEdited) {
            manager.AddGoogle(Task(c.google == kSame ? u"Buy milk" : u"Buy bread"), c.google == kSame ? kSame4 : kMod,
                              c.google == kSame ? 1 : 2);
        } else if (c.google == kGone) {
            auto gone = Task(u"Buy milk");
            gone->SetStateFlags(kStateDeleted);
            manager.AddGoogle(std::move(gone), kDel, 2);
        }
        ASSERT_EQ(manager.DecideFor(local), S_OK);
        EXPECT_EQ(+local.localAction, +c.localAction);
        EXPECT_EQ(+local.googleAction, +c.googleAction);
        EXPECT_EQ(+local.recordAction, +c.recordAction);
        EXPECT_TRUE(local.IsHandled());
    }
}

TEST(TaskRules, RestPassBindsEachNewGoogleTaskToTheFirstEqualUnsentOneLeft)
{
    RulesManager manager;
    CSyncObj& deleted = manager.AddUnsent(Task(u"Buy milk"), 5, kSyncStateDeleted);
    CSyncObj& first = manager.AddUnsent(Task(u"Buy milk"), 6, kSyncStateNew);
    CSyncObj& other = manager.AddUnsent(Task(u"Buy bread"), 7, kSyncStateNew);
    CSyncObj& second = manager.AddUnsent(Task(u"Buy milk"), 8, kSyncStateNew);
    for (const char16_t* id : {u"g1", u"g2", u"g3"})
        manager.AddGoogle(Task(u"Buy milk"), kSyncStateNew, 2, id);
    manager.AddGoogle(Task(u"Buy bread"), kSyncStateNew, 2, u"g4");
    ASSERT_EQ(manager.SyncRemainingObjects(kItemKindTask), S_OK);
    EXPECT_TRUE(deleted.HasNoGoogleId());
    EXPECT_EQ(first.GetGoogleId(), u"g1");
    EXPECT_EQ(second.GetGoogleId(), u"g2");
    EXPECT_EQ(other.GetGoogleId(), u"g4");
    // no equal task was left for the third: it is added to the data file
    ASSERT_EQ(manager.GetLocalObjects().size(), 5u);
    EXPECT_EQ(manager.GetLocalObjects().back()->GetGoogleId(), u"g3");
    EXPECT_EQ(manager.GetLocalObjects().back()->localAction, kSyncActionAdd);
}

TEST(TaskRules, NewGoogleTaskTheFilterLeavesOutIsAddedLocallyAndLeavesGoogleInTheSameRun)
{
    struct Case {
        const char* name;
        bool hidden;
        bool completed;
        void (*settings)(RulesManager&);
        uint8_t googleAction;
        uint8_t recordAction;
    };
    const Case cases[] = {
        {"included", false, false, [](RulesManager&) {}, kSyncActionNone, kSyncActionAdd},
        {"hidden, while hidden tasks stay out", true, false, [](RulesManager& m) { m.LeaveHiddenOut(); },
         kSyncActionDelete, kSyncActionDelete},
        {"hidden, while hidden tasks stay out but are left on Google", true, false,
         [](RulesManager& m) { m.LeaveHiddenOut(false); }, kSyncActionNone, kSyncActionAdd},
        {"completed, while only open tasks are kept", false, true, [](RulesManager& m) { m.KeepOpenTasksOnly(); },
         kSyncActionDelete, kSyncActionDelete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RulesManager manager;
        c.settings(manager);
        auto task = Task(u"Buy milk", c.completed);
        if (c.hidden)
            task->SetStateFlags(kStateHidden);
        CSyncObj& google = manager.AddGoogle(std::move(task), kSyncStateNew, 2);
        ASSERT_EQ(manager.SyncRemainingObjects(kItemKindTask), S_OK);
        EXPECT_TRUE(google.IsHandled());
        ASSERT_EQ(manager.GetLocalObjects().size(), 1u);
        const CSyncObj& added = *manager.GetLocalObjects().back();
        EXPECT_EQ(added.GetGoogleId(), u"g1");
        EXPECT_EQ(+added.localAction, +kSyncActionAdd) << "the data file takes the task";
        EXPECT_EQ(+added.googleAction, +c.googleAction);
        EXPECT_EQ(+added.recordAction, +c.recordAction);
    }
}

// Whatever the direction, the run and the states of both sides, a private task
// is never added to or updated on Google while "Private" is 0; the same cases
// with a task that is not private send it in many ways.
TEST(TaskRules, PrivateTaskIsNeverSentToGoogle)
{
    enum GoogleCopy { kNone, kSame, kEdited, kDone, kGone };
    const int32_t directions[] = {kDirectionTwoWay, kDirectionToGoogle, kDirectionFromGoogle};
    const uint8_t localStates[] = {kSyncStateModified, kSyncStateUnchanged, kSyncStateDeleted};
    // direction, full run, local state, Google's copy, known gone, recurring, only open tasks kept
    const int sizes[] = {3, 2, 3, 5, 2, 2, 2};
    int count = 1;
    for (const int size : sizes)
        count *= size;
    int sentIfPublic = 0;
    for (int n = 0; n < count; ++n) {
        int at[std::size(sizes)];
        for (size_t i = 0, rest = static_cast<size_t>(n); i < std::size(sizes); rest /= sizes[i], ++i)
            at[i] = static_cast<int>(rest % sizes[i]);
        const int copy = at[3];
        for (const bool isPrivate : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "direction " << directions[at[0]] << ", full " << at[1] << ", local state "
                         << +localStates[at[2]] << ", Google copy " << copy << ", known gone " << at[4]
                         << ", recurring " << at[5] << ", open only " << at[6] << ", private " << isPrivate);
            RulesManager manager;
            manager.SetDirection(directions[at[0]]);
            manager.SetFullSync(at[1]);
            manager.KeepPrivateOff();
            if (at[6])
                manager.KeepOpenTasksOnly();
            auto task = Task(u"Secret plan");
            if (at[5]) {
                const COleDateTime due = task->GetDueDate();
                task->SetRecurrenceFields(kRecurDaily | kRecurSubKind1, 1, 1, 0, 0, due, COleDateTime());
            }
            if (isPrivate)
                task->SetThirdByte(kPrivacyPrivate);
            CSyncObj& local = manager.AddLocal(std::move(task), localStates[at[2]]);
            if (at[4])
                local.itemFlags |= kSyncItemGoogleDeleted;
            if (copy == kSame) {
                manager.AddGoogle(Task(u"Secret plan"), kSyncStateUnchanged, 1);
            } else if (copy == kEdited || copy == kDone) {
                // a done copy splits the done occurrence off a series
                manager.AddGoogle(Task(u"Buy milk", copy == kDone), kSyncStateModified, 2);
            } else if (copy == kGone) {
                auto gone = Task(u"Buy milk");
                gone->SetStateFlags(kStateDeleted);
                manager.AddGoogle(std::move(gone), kSyncStateDeleted, 2);
            }
            ASSERT_EQ(manager.Decide(), S_OK);
            bool sent = false;
            for (const auto& pair : manager.GetLocalObjects())
                sent = sent || pair->googleAction == kSyncActionAdd || pair->googleAction == kSyncActionUpdate;
            if (isPrivate)
                EXPECT_FALSE(sent);
            else if (sent)
                ++sentIfPublic;
        }
    }
    EXPECT_GT(sentIfPublic, count / 10);
}

// Google stamped the task anew: what a merge takes of it is taken in every run
// kind and direction, and the test that finds both sides equal skips only a
// merge that would change nothing.
TEST(TaskRules, WhatAMergeTakesOfAStampedTaskIsTaken)
{
    constexpr uint8_t U = kSyncActionUpdate;
    constexpr uint8_t D = kSyncActionDelete;
    struct Case {
        const char* name;
        int32_t direction;
        int32_t fullSync;
        int googleDay;        // the day Google's copy was done
        bool removeWhenDone;  // the local task goes once done
        uint8_t localAction;
        uint8_t googleAction;
        uint8_t recordAction;
    };
    const Case cases[] = {
        {"two-way, the day it was done changed on Google", kDirectionTwoWay, 0, 5, false, U, 0, U},
        {"two-way, full, the day it was done changed on Google", kDirectionTwoWay, 1, 5, false, U, 0, U},
        {"from Google, the day it was done changed on Google", kDirectionFromGoogle, 0, 5, false, U, 0, U},
        {"to Google, full, the day it was done changed on Google", kDirectionToGoogle, 1, 5, false, 0, U, U},
        {"two-way, done on the same day", kDirectionTwoWay, 0, 2, false, 0, 0, U},
        {"two-way, done on the same day, goes once done", kDirectionTwoWay, 0, 2, true, D, D, D},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RulesManager manager;
        manager.SetDirection(c.direction);
        manager.SetFullSync(c.fullSync);
        auto task = Task(u"Buy milk", true);
        if (c.removeWhenDone)
            task->SetStateFlags(kTaskFlagRemoveWhenDone);
        CSyncObj& local = manager.AddLocal(std::move(task), kSyncStateUnchanged);
        auto copy = Task(u"Buy milk", true);
        copy->MarkCompleted(COleDateTime(2026, 12, c.googleDay, 0, 0, 0));
        manager.AddGoogle(std::move(copy), kSyncStateModified, 2);
        ASSERT_EQ(manager.DecideFor(local), S_OK);
        EXPECT_EQ(+local.localAction, +c.localAction);
        EXPECT_EQ(+local.googleAction, +c.googleAction);
        EXPECT_EQ(+local.recordAction, +c.recordAction);
    }
}

// Both sides changed the task, but Google's copy holds what both held when the
// pair was last recorded (the task was only dragged on Google): the data
// file's change goes to Google, though Google's stamp is the newer. Any other
// change of Google's, or a pair recorded before what both held was kept, goes
// by the conflict rule.
TEST(TaskRules, AGoogleChangeOfWhatTheDataFileDoesNotHoldIsNoConflict)
{
    struct Case {
        const char* name;
        const char16_t* googleTitle;
        bool recorded;  // the sync state keeps what both held
        uint8_t localAction;
        uint8_t googleAction;
        const char16_t* title;  // the local task's after the decision
    };
    const Case cases[] = {
        {"dragged on Google", u"Buy milk", true, 0, kSyncActionUpdate, u"Buy bread"},
        {"renamed on Google", u"Buy tea", true, kSyncActionUpdate, 0, u"Buy tea"},
        {"recorded before what both held was kept", u"Buy milk", false, kSyncActionUpdate, 0, u"Buy milk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RulesManager manager;
        auto task = Task(u"Buy bread");
        task->SetModifiedTime(COleDateTime(2026, 12, 1, 9, 0, 0));
        CSyncObj& local = manager.AddLocal(std::move(task), kSyncStateModified);
        auto copy = Task(c.googleTitle);
        copy->SetModifiedTime(COleDateTime(2026, 12, 1, 9, 0, 1));
        manager.AddGoogle(std::move(copy), kSyncStateModified, 2);
        if (c.recorded) {
            CSyncObj held(kItemKindTask, 7, u"g1", Task(u"Buy milk"));
            local.heldHash = manager.HeldHashOf(held);
        }
        ASSERT_EQ(manager.SyncServerObjTwoWay(kItemKindTask, local), S_OK);
        EXPECT_EQ(+local.localAction, +c.localAction);
        EXPECT_EQ(+local.googleAction, +c.googleAction);
        EXPECT_EQ(WString(local.GetItem()->GetSubject()), WString(c.title));
    }
}
