#include "common/Dates.h"
#include "sync/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>

using qmtr::test::D;
using qmtr::test::MemoryGoogleStore;
using qmtr::test::MemoryLocalStore;
using qmtr::test::RecordingManager;
using qmtr::test::ScopedStopEvent;

namespace {

std::unique_ptr<CSyncObj> ItemlessPair(int32_t recordId, const char16_t* googleId = u"")
{
    return std::make_unique<CSyncObj>(kItemKindEvent, recordId, googleId, nullptr);
}

std::unique_ptr<CSyncObj> EventPair(int32_t recordId, const char16_t* googleId, const char16_t* key)
{
    auto event = std::make_unique<CEventObj>();
    event->SetSyncKey(key);
    event->SetSubject(u"Meeting");
    event->SetModifiedTime(D(2024, 3, 1, 12));
    auto pair = std::make_unique<CSyncObj>(kItemKindEvent, recordId, googleId, std::move(event));
    pair->keyText = key;
    return pair;
}

}  // namespace

TEST(StorageInterface, BaseAnswers)
{
    CSyncStorageBase store(kStoreKindFile);
    int32_t changed = 7;
    int32_t counts[2] = {5, 6};
    uint32_t status = 0;
    CSyncObj pair;
    CEventObj a;
    CEventObj b;
    SYNC_STATISTICS stats;
    EXPECT_EQ(store.HasChanges(1, changed), E_NOT_IMPLEMENTED);
    EXPECT_EQ(store.FindByUid(pair, 0, status), E_NOT_IMPLEMENTED);
    EXPECT_EQ(store.GetItemCount(1, 2, counts), S_OK);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(store.Initialize(), S_OK);
    EXPECT_EQ(store.Connect(), S_OK);
    EXPECT_EQ(store.LoadItems(1), S_OK);
    EXPECT_EQ(store.SaveChanges(stats), S_OK);
    EXPECT_EQ(store.LoadChangedSince(1, changed), S_OK);
    EXPECT_EQ(store.Open(u"x", u"", nullptr), S_OK);
    EXPECT_EQ(store.PrepareItemTypes(u"Google record"), S_OK);
    EXPECT_EQ(store.MergeExceptionDates(a, b), 0);
    EXPECT_EQ(store.PrepareStamp(1), S_OK);
    EXPECT_EQ(store.EndSession(), S_OK);
    EXPECT_EQ(store.FindItemType(u"Google record"), nullptr);
    EXPECT_EQ(store.GetDbManager(), nullptr);
    EXPECT_EQ(store.GetCreationTime(), 0.0);
    EXPECT_TRUE(store.GetSyncStateFileName().empty());

    store.AddObjectInfo(kItemKindEvent, 17, u"key-1");
    ASSERT_NE(store.FindObjectInfo(u"key-1"), nullptr);
    EXPECT_EQ(store.FindObjectInfo(u"key-1")->value, 17);
    store.RemoveObjectInfo(kItemKindEvent, 17, u"key-1");
    EXPECT_EQ(store.FindObjectInfo(u"key-1"), nullptr);

    // the common Google class leaves the kind's work to the kinds
    CSyncStorageGoogle google(kStoreKindGoogle, CGoogleAccountInfo(), nullptr);
    EXPECT_EQ(google.Initialize(), E_NOT_IMPLEMENTED);
    EXPECT_EQ(google.HasChanges(1, changed), E_NOT_IMPLEMENTED);
    EXPECT_EQ(google.Connect(), E_NOT_IMPLEMENTED);
    EXPECT_EQ(google.LoadItems(1), E_NOT_IMPLEMENTED);
    EXPECT_EQ(google.SaveStandard(stats), E_NOT_IMPLEMENTED);
}

TEST(PairingPasses, EachDirectionReachesItsHandlers)
{
    ScopedStopEvent stop;
    struct Case {
        int32_t direction;
        const char* server;
        const char* client;
    };
    const Case cases[] = {
        {kDirectionTwoWay, "server two-way 1", "client two-way 2"},
        {kDirectionToGoogle, "server to Google 1", "client to Google 2"},
        {kDirectionFromGoogle, "server from Google 1", "client from Google 2"},
    };
    for (const auto& c : cases) {
        RecordingManager manager;
        manager.SetDirection(c.direction);
        manager.GetLocalObjects().push_back(ItemlessPair(1));
        manager.GetGoogleObjects().push_back(ItemlessPair(2));
        EXPECT_EQ(manager.SyncServerObjects(kItemKindEvent), S_OK);
        EXPECT_EQ(manager.SyncClientObjects(kItemKindEvent), S_OK);
        EXPECT_EQ(manager.calls, (std::vector<std::string>{c.server, c.client})) << c.direction;
    }

    // an unknown direction: the local pass refuses, the Google pass runs two-way
    RecordingManager manager;
    manager.SetDirection(7);
    manager.GetLocalObjects().push_back(ItemlessPair(1));
    manager.GetGoogleObjects().push_back(ItemlessPair(2));
    EXPECT_EQ(manager.SyncServerObjects(kItemKindEvent), E_INVALID_STATE);
    EXPECT_EQ(manager.SyncClientObjects(kItemKindEvent), S_OK);
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"client two-way 2"}));
}

TEST(PairingPasses, FirstFailureEndsAndAppendedPairsWait)
{
    ScopedStopEvent stop;
    RecordingManager manager;
    for (int id = 1; id <= 3; ++id)
        manager.GetLocalObjects().push_back(ItemlessPair(id));
    manager.failFor = 2;
    EXPECT_EQ(manager.SyncServerObjects(kItemKindEvent), E_INVALID_VALUE);
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"server two-way 1", "server two-way 2"}));

    RecordingManager appending;
    appending.GetLocalObjects().push_back(ItemlessPair(1));
    appending.GetLocalObjects().push_back(ItemlessPair(2));
    appending.appendWhileWalking = true;
    EXPECT_EQ(appending.SyncServerObjects(kItemKindEvent), S_OK);
    EXPECT_EQ(appending.calls.size(), 2u);
    EXPECT_EQ(appending.GetLocalObjects().size(), 4u);
}

TEST(PairingPasses, StopEndsTheLocalPassBeforeTheFirstPair)
{
    ScopedStopEvent stop;
    stop.Event().Set();
    RecordingManager empty;
    EXPECT_EQ(empty.SyncServerObjects(kItemKindEvent), E_STOP_REQUESTED);

    RecordingManager manager;
    manager.GetLocalObjects().push_back(ItemlessPair(1));
    manager.GetGoogleObjects().push_back(ItemlessPair(2));
    EXPECT_EQ(manager.SyncServerObjects(kItemKindEvent), E_STOP_REQUESTED);
    // the Google pass makes no stop test of its own
    EXPECT_EQ(manager.SyncClientObjects(kItemKindEvent), S_OK);
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"client two-way 2"}));
    stop.Event().Reset();
    EXPECT_EQ(manager.SyncServerObjects(kItemKindEvent), S_OK);
}

TEST(PairingPasses, FindPairsByKeyAndGoogleId)
{
    RecordingManager manager;
    manager.GetLocalObjects().push_back(EventPair(1, u"g-1", u"Key-A"));
    manager.GetLocalObjects().push_back(EventPair(2, u"g-2", u"Key-B"));
    auto itemless = ItemlessPair(3, u"g-3");
    itemless->keyText = u"Key-C";
    manager.GetGoogleObjects().push_back(std::move(itemless));
    manager.GetGoogleObjects().push_back(EventPair(4, u"g-4", u"Key-D"));

    EXPECT_EQ(manager.FindServerObj(u"", u""), nullptr);
    EXPECT_EQ(manager.FindServerObj(u"key-b", u"")->recordId, 2);
    EXPECT_EQ(manager.FindServerObj(u"", u"g-1")->recordId, 1);
    EXPECT_EQ(manager.FindServerObj(u"key-a", u"g-2"), nullptr);  // both criteria must hold
    EXPECT_EQ(manager.FindServerObj(u"", u"G-1"), nullptr);       // Google ids are exact
    // a Google pair is found by its item's key; one without item never by a key
    EXPECT_EQ(manager.FindClientObj(u"KEY-D", u"")->recordId, 4);
    EXPECT_EQ(manager.FindClientObj(u"Key-C", u""), nullptr);
    EXPECT_EQ(manager.FindClientObj(u"", u"g-3")->recordId, 3);
}

TEST(PairingPasses, GoogleIdLookUpInAPassFollowsTheList)
{
    SyncObjList list;
    for (const auto& [recordId, id] : {std::pair{1, u"g-1"}, {2, u"g-2"}, {3, u"g-1"}})
        list.push_back(ItemlessPair(recordId, id));
    CSyncObjIdIndex index(list);
    const CSyncObjIdIndex::Scope open(index);
    EXPECT_EQ(index.Find(u"g-1")->recordId, 1);  // the first of a repeated id
    EXPECT_EQ(index.Find(u""), nullptr);
    list[0]->ClearGoogleId();
    EXPECT_EQ(index.Find(u"g-1")->recordId, 3);  // the next one once the first lost it
    list[1]->SetGoogleId(u"g-1");
    EXPECT_EQ(index.Find(u"g-1")->recordId, 2);  // an earlier pair that took it
    EXPECT_EQ(index.Find(u"g-2"), nullptr);
    list.push_back(ItemlessPair(4, u"g-4"));
    EXPECT_EQ(index.Find(u"g-4")->recordId, 4);  // appended during the pass
    list[1] = ItemlessPair(5, u"g-5");           // replaced behind the index's back
    EXPECT_EQ(index.Find(u"g-1")->recordId, 3);
    EXPECT_EQ(index.Find(u"g-5")->recordId, 5);
}

// The index as a multimap of hash to position answered it before: each
// hash's positions newest first, the first whose pair has the id wins.
class MultimapPositions {
public:
    void AddFirst(const SyncObjList& list, WStringView id, size_t position)
    {
        size_t found = 0;
        if (Find(list, id, found) != CSyncObjIdPositions::Lookup::kFound)
            AddNew(id, position);
    }
    void AddNew(WStringView id, size_t position) { positions_.emplace(std::hash<WStringView>{}(id), position); }
    CSyncObjIdPositions::Lookup Find(const SyncObjList& list, WStringView id, size_t& position) const
    {
        const auto [begin, end] = positions_.equal_range(std::hash<WStringView>{}(id));
        if (begin == end)
            return CSyncObjIdPositions::Lookup::kMissing;
        for (auto it = begin; it != end; ++it)
            if (it->second < list.size() && list[it->second]->GetGoogleId() == id) {
                position = it->second;
                return CSyncObjIdPositions::Lookup::kFound;
            }
        return CSyncObjIdPositions::Lookup::kStale;
    }
    void Clear() { positions_.clear(); }

private:
    std::unordered_multimap<size_t, size_t> positions_;
};

TEST(PairingPasses, IdPositionsAnswerAsAMultimapOfHashes)
{
    // Few ids over many positions, ids that change after they were taken and
    // positions past the list's end give repeated ids, stale hashes and long
    // probe runs through every growth of the table.
    std::mt19937 random(34);
    for (int round = 0; round < 20; ++round) {
        SyncObjList list;
        CSyncObjIdPositions index;
        MultimapPositions reference;
        if (round % 2)
            index.Reserve(round * 50);
        const int ids = 5 + round * 20;
        auto someId = [&] { return u"g-" + platform::ToUtf16Lenient(std::to_string(random() % ids)); };
        for (int step = 0; step < 3000; ++step) {
            const WString id = someId();
            const size_t position = random() % (list.size() + 2);
            size_t got = SIZE_MAX;
            size_t expected = SIZE_MAX;
            switch (random() % 8) {
            case 0:
            case 1:
                list.push_back(ItemlessPair(step, id.c_str()));
                index.AddNew(id, list.size() - 1);
                reference.AddNew(id, list.size() - 1);
                break;
            case 2:
                index.AddFirst(list, id, position);
                reference.AddFirst(list, id, position);
                break;
            case 3:
                if (!list.empty())
                    list[random() % list.size()]->SetGoogleId(id);
                break;
            case 4:
                if (random() % 200 == 0) {
                    index.Clear();
                    reference.Clear();
                }
                break;
            default:
                ASSERT_EQ(index.Find(list, id, got), reference.Find(list, id, expected)) << round << " " << step;
                ASSERT_EQ(got, expected) << round << " " << step;
            }
        }
    }
}

TEST(PairingPasses, LoadedLocalPairsGetTheirState)
{
    RecordingManager manager;
    manager.Local().AddType(u"Private", 0);  // not synchronized
    manager.Local().AddType(u"Work", 0x20);  // synchronized
    FILETIME lastSync = DateTimeToFileTime(D(2024, 3, 1, 10));
    manager.GetLocalStore()->SetSyncTime(lastSync);

    struct Case {
        const char* name;
        const char16_t* googleId;
        bool deleted;
        bool hidden;
        const char16_t* type;
        COleDateTime modified;
        bool kept;
        uint8_t state;
    };
    const Case cases[] = {
        {"deleted, never on Google", u"", true, false, u"", D(2024, 3, 2), false, kSyncStateDeleted},
        {"deleted, on Google", u"g", true, false, u"", D(2024, 3, 2), true, kSyncStateDeleted},
        {"new", u"", false, false, u"Work", D(2024, 3, 2), true, kSyncStateNew},
        {"type not synchronized, new", u"", false, false, u"Private", D(2024, 3, 2), false, 0},
        {"type not synchronized, on Google", u"g", false, false, u"Private", D(2024, 3, 2), true, kSyncStateModified},
        {"hidden, new", u"", false, true, u"", D(2024, 3, 2), false, 0},
        {"changed after the last run", u"g", false, false, u"", D(2024, 3, 2), true, kSyncStateModified},
        {"unchanged", u"g", false, false, u"", D(2024, 2, 1), true, kSyncStateUnchanged},
    };
    manager.SetIncludeHidden(0);
    int32_t id = 0;
    for (const auto& c : cases) {
        auto event = std::make_unique<CEventObj>();
        event->SetSyncKey(platform::ToUtf16(c.name));
        event->SetModifiedTime(c.modified);
        if (c.deleted)
            event->SetStateFlags(kStateDeleted);
        if (c.hidden)
            event->SetStateFlags(kStateHidden);
        if (*c.type)
            event->SetItemTypeName(nullptr, c.type);
        auto pair = std::make_unique<CSyncObj>(kItemKindEvent, ++id, c.googleId, std::move(event));
        const size_t before = manager.GetLocalObjects().size();
        EXPECT_EQ(manager.AddLoadedObject(pair, *manager.GetLocalStore()), S_OK) << c.name;
        EXPECT_EQ(pair == nullptr, true) << c.name;  // taken or dropped, never left with the caller
        EXPECT_EQ(manager.GetLocalObjects().size(), before + (c.kept ? 1 : 0)) << c.name;
        if (c.kept) {
            EXPECT_EQ(manager.GetLocalObjects().back()->localState, c.state) << c.name;
        }
        // the store knows every loaded record, kept or not
        EXPECT_NE(manager.GetLocalStore()->FindObjectInfo(platform::ToUtf16(c.name)), nullptr) << c.name;
    }
}

TEST(PairingPasses, StoredStateBindsToLoadedPair)
{
    RecordingManager manager;
    auto stored = std::make_unique<CBackupItem>();
    stored->recordId = 5;
    stored->keyText = u"KEY-1";
    stored->googleId = u"g-1";
    stored->checksum = 1234;
    stored->sequence = 3;
    stored->pendingMark = kSyncStateModified;
    manager.AddBackupItem(std::move(stored));

    auto pair = EventPair(9, u"", u"key-1");
    ASSERT_EQ(manager.AddLoadedObject(pair, *manager.GetLocalStore()), S_OK);
    const CSyncObj& bound = *manager.GetLocalObjects().back();
    EXPECT_EQ(platform::ToUtf8(bound.GetGoogleId()), "g-1");
    EXPECT_EQ(bound.checksum, 1234);
    EXPECT_EQ(bound.sequence, 3);
    // a pending save makes the pair modified again
    EXPECT_EQ(bound.localState, kSyncStateModified);
    EXPECT_EQ(bound.passFlags, 0x220000u);
    // the stored record follows the item's new record id
    EXPECT_EQ(manager.GetBackupItems().front()->recordId, 9);
    EXPECT_EQ(manager.FindBackupItem(nullptr, u"G-1"), manager.GetBackupItems().front().get());
    EXPECT_EQ(manager.FindBackupItem(nullptr, u""), nullptr);
}

TEST(PairingPasses, StoredStateLookUpAnswersTheFirstMatchAsTheListChanges)
{
    RecordingManager manager;
    auto add = [&](const char16_t* key, const char16_t* googleId) {
        auto stored = std::make_unique<CBackupItem>();
        stored->keyText = key;
        stored->googleId = googleId;
        manager.AddBackupItem(std::move(stored));
        return manager.GetBackupItems().back().get();
    };
    CBackupItem* first = add(u"Stra\u00dfe-1", u"g-A");
    add(u"STRASSE-1", u"G-a");  // the same key and id ignoring case: never the answer
    EXPECT_EQ(manager.FindBackupItem(nullptr, u"g-a"), first);
    const WString key = u"strasse-1";
    EXPECT_EQ(manager.FindBackupItem(&key, {}), first);

    // records read after a look-up are found too
    CBackupItem* later = add(u"\u00c9t\u00e9", u"g-b");
    const WString accented = u"\u00e9T\u00c9";
    EXPECT_EQ(manager.FindBackupItem(&accented, {}), later);
    EXPECT_EQ(manager.FindBackupItem(nullptr, u"G-B"), later);
    // both criteria must hold; an empty key matches only an empty key
    EXPECT_EQ(manager.FindBackupItem(&accented, u"g-a"), nullptr);
    EXPECT_EQ(manager.FindBackupItem(&accented, u"g-b"), later);
    const WString none;
    EXPECT_EQ(manager.FindBackupItem(&none, u"g-b"), nullptr);
    EXPECT_EQ(manager.FindBackupItem(&none, {}), nullptr);

    // after a reset only the new records answer
    manager.ResetBackupItems();
    EXPECT_EQ(manager.FindBackupItem(nullptr, u"g-a"), nullptr);
    CBackupItem* fresh = add(u"k", u"g-a");
    EXPECT_EQ(manager.FindBackupItem(nullptr, u"g-a"), fresh);
}

TEST(PairingPasses, MergeTakesGoogleFieldsAndMarksTheRecord)
{
    RecordingManager manager;
    CSyncObj target(kItemKindEvent, 1, u"g-old", nullptr);
    target.googleTime = DateTimeToFileTime(D(2024, 3, 2));
    auto source = EventPair(2, u"g-new", u"k");
    source->googleTime = DateTimeToFileTime(D(2024, 3, 1));  // older: not taken
    source->checksum = 77;
    source->sequence = 4;

    manager.MergeSyncObjState(target, *source, TRUE);
    ASSERT_NE(target.GetItem(), nullptr);  // an item-less target takes the item
    EXPECT_EQ(source->GetItem(), nullptr);
    EXPECT_EQ(platform::ToUtf8(target.GetGoogleId()), "g-new");
    EXPECT_EQ(target.checksum, 77);
    EXPECT_EQ(target.sequence, 4);
    EXPECT_TRUE(FileTimeEquals(target.googleTime, DateTimeToFileTime(D(2024, 3, 2))));
    EXPECT_EQ(target.recordAction, kSyncActionUpdate);

    // a target with an item asks the kind's conflict rule; unless it merged, Google is updated
    auto other = EventPair(3, u"g-new", u"k");
    other->sequence = 4;
    manager.conflictAnswer = 2;
    manager.MergeSyncObjState(target, *other, TRUE);
    EXPECT_EQ(target.googleAction, kSyncActionUpdate);

    // a removal stays a removal
    CSyncObj removed(kItemKindEvent, 4, u"", nullptr);
    removed.recordAction = kSyncActionDelete;
    auto newer = EventPair(5, u"g-5", u"k5");
    manager.MergeSyncObjState(removed, *newer, FALSE);
    EXPECT_EQ(removed.recordAction, kSyncActionDelete);
    EXPECT_EQ(removed.GetItem(), nullptr);
}

TEST(DateWindow, EventsAndTasks)
{
    RecordingManager manager;
    const COleDateTime start = D(2024, 3, 10);
    const COleDateTime end = D(2024, 3, 20, 23, 59);

    auto event = [](const COleDateTime& at, int minutes) {
        auto e = std::make_unique<CEventObj>();
        e->SetStart(at);
        e->SetDuration(COleDateTimeSpan(0, 0, minutes, 0));
        return e;
    };
    auto task = [](const COleDateTime* due, const COleDateTime* taskStart, bool completed) {
        auto t = std::make_unique<CTaskObj>();
        if (due)
            t->SetDueDate(*due);
        if (taskStart)
            t->SetStartDate(*taskStart);
        if (completed)
            t->SetStateFlags(kStateCompleted);
        return t;
    };
    const COleDateTime late = D(2024, 3, 25);
    const COleDateTime early = D(2024, 3, 1);
    const COleDateTime inside = D(2024, 3, 15);

    struct Case {
        const char* name;
        int32_t mode;
        std::unique_ptr<CBaseObj> item;
        int expected;
    };
    Case cases[] = {
        {"event ending at the window's start", kRangeFromPast, event(D(2024, 3, 9, 23), 60), 0},
        {"zero-length event at the window's start", kRangeFromPast, event(start, 0), 1},
        {"event before the window", kRangeWindow, event(D(2024, 3, 5, 9), 60), 0},
        {"event after the window", kRangeWindow, event(D(2024, 3, 21, 9), 60), 0},
        {"event inside", kRangeWindow, event(inside, 60), 1},
        {"all items", kRangeAll, event(early, 60), 1},
        {"not synchronized", kRangeDisabled, event(inside, 60), 0},
        {"task due after the window, no start", kRangeWindow, task(&late, nullptr, false), 1},
        {"task due after the window, starts after it", kRangeWindow, task(&late, &late, false), 0},
        {"task due before the window", kRangeWindow, task(&early, nullptr, false), 0},
        {"task without due date", kRangeWindow, task(nullptr, nullptr, false), 1},
        {"completed task in the window", kRangeWindow, task(&inside, nullptr, true), 0},
        {"incomplete tasks only: open", kRangeFromPast, task(nullptr, nullptr, false), 1},
        {"incomplete tasks only: done", kRangeFromPast, task(nullptr, nullptr, true), 0},
    };
    for (const auto& c : cases) {
        manager.SetRange(c.mode, start, c.mode == kRangeWindow ? end : COleDateTime());
        EXPECT_EQ(manager.IsInDateRange(*c.item), c.expected) << c.name;
    }
}

TEST(ItemFilter, FlagsTypesCompletionAndWindow)
{
    RecordingManager manager;
    manager.Local().AddType(u"Private", 0);
    manager.SetIncludeHidden(0);
    manager.SetRange(kRangeFromPast, D(2024, 3, 10), COleDateTime());

    auto event = [](const COleDateTime& at, bool hidden, const char16_t* type) {
        auto e = std::make_unique<CEventObj>();
        e->SetStart(at);
        e->SetDuration(COleDateTimeSpan(0, 1, 0, 0));
        if (hidden)
            e->SetStateFlags(kStateHidden);
        if (type)
            e->SetItemTypeName(nullptr, type);
        return e;
    };
    auto doneTask = std::make_unique<CTaskObj>();
    doneTask->SetStateFlags(kStateCompleted);

    EXPECT_EQ(manager.CheckItemFilter(*event(D(2024, 3, 11), false, nullptr)), kFilterInclude);
    EXPECT_EQ(manager.CheckItemFilter(*event(D(2024, 3, 11), true, nullptr)), kFilterExcluded);
    EXPECT_EQ(manager.CheckItemFilter(*event(D(2024, 3, 11), false, u"Private")), kFilterExcluded);
    EXPECT_EQ(manager.CheckItemFilter(*doneTask), kFilterCompletedTask);
    EXPECT_EQ(manager.CheckItemFilter(*event(D(2024, 3, 1), false, nullptr)), kFilterOutsideRange);
    // towards the data file nothing is filtered
    manager.SetDirection(kDirectionFromGoogle);
    EXPECT_EQ(manager.CheckItemFilter(*event(D(2024, 3, 1), true, u"Private")), kFilterInclude);
}
