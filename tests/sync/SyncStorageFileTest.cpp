/*
 * Tests the file-backed sync store through FileRunManager. The store loads each record of a data
 * file as a local pair, saves the adds, updates and deletes a run chose, and declines to overwrite
 * edits the host made between load and save. Most tests build a DataFileRun and call
 * LoadServerStore. They then set each pair's localAction and call SaveServerStore, and check its
 * statistics, the pairs' result flags and the subjects on disk. Later tests call CSyncStorageFile
 * directly for key collisions, reminder times, small getters and opening plain, password-protected
 * or backup files. The password prompt is global state, so the test that sets it resets it at the
 * end.
 */
#include "sync/DataFileRun.h"

#include "calendar/PasswordPrompt.h"
#include "common/RegistryFixture.h"
#include "framework/RecurrenceDates.h"
#include "framework/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qmtr::test;

namespace {

// Compares as int32_t because pairs hold signed record ids. On a miss it records a non-fatal
// failure and returns a static default object, so the caller still gets a reference and the test
// goes on.
CSyncObj& FindPair(FileRunManager& manager, uint32_t recordId)
{
    for (auto& object : manager.GetLocalObjects())
        if (object->recordId == static_cast<int32_t>(recordId))
            return *object;
    ADD_FAILURE() << "no pair for record " << recordId;
    static CSyncObj none;
    return none;
}

// The pair took Google's subject: the run is to update its local record.
void UpdateFromGoogle(CSyncObj& object, const char16_t* subject)
{
    object.GetItem()->SetSubject(subject);
    // The save pass picks its work from localAction, so a changed subject without this action
    // would never be written.
    object.localAction = kSyncActionUpdate;
}

// The save pass of one run, its statistics fresh.
HRESULT SaveRun(FileRunManager& manager, SYNC_STATISTICS& stats)
{
    // Statistics are set up afresh for each save, so counts from an earlier save in the same test
    // cannot leak into the expectations.
    InitSyncStatistics(stats, &manager, kItemKindEvent);
    return manager.SaveServerStore(stats);
}

// The pair starts with record id 0 and the add action. The save then writes the event and puts the
// new record's id into the pair, which callers read back.
std::unique_ptr<CSyncObj> NewEventPair(const char16_t* subject, const char16_t* googleId)
{
    auto event = std::make_unique<CEventObj>();
    event->SetSubject(subject);
    event->SetStart(COleDateTime(2026, 3, 12, 9, 0, 0));
    event->SetDuration(COleDateTimeSpan(0, 0, 30, 0));
    auto object = std::make_unique<CSyncObj>(kItemKindEvent, 0, googleId, std::move(event));
    object->localAction = kSyncActionAdd;
    return object;
}

// Quoting keeps a path that contains spaces as one argument of the host command line.
std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

TEST(SyncStorageFile, LoadsEveryRecordAsAPair)
{
    DataFileRun run;
    const uint32_t a = run.AddEvent(u"A");
    const uint32_t gone = run.AddEvent(u"Deleted, never sent");
    const uint32_t sent = run.AddEvent(u"Deleted, known to Google");
    const uint32_t task = run.AddTask(u"Task");
    // Both records are deleted, but only `sent` gets a backup item below. The load must therefore
    // tell a deletion Google knew of from one it never saw.
    for (uint32_t id : {gone, sent}) {
        CEventObj event(id);
        ASSERT_EQ(run.db.LoadEvent(event), S_OK);
        ASSERT_EQ(run.db.DeleteEvent(event, nullptr, FALSE, FALSE, 0), S_OK);  // kept as a deleted record
    }
    // Read after the deletion, so the backup item's key text is the key the deleted record
    // carries.
    CEventObj sentEvent(sent);
    ASSERT_EQ(run.db.LoadEvent(sentEvent), S_OK);

    FileRunManager manager(kItemKindEvent, run.db, run.types);
    // A backup item with the deleted record's id and key text stands for a pair kept by an earlier
    // run. This item is what keeps `sent` as a deleted pair instead of dropping it.
    auto stored = std::make_unique<CBackupItem>();
    stored->recordId = static_cast<int32_t>(sent);
    stored->keyText = sentEvent.GetSyncKey();
    stored->googleId = u"g-sent";
    manager.GetBackupItems().push_back(std::move(stored));

    ASSERT_EQ(manager.LoadServerStore(kItemKindEvent), S_OK);
    ASSERT_EQ(manager.GetLocalObjects().size(), 2u);  // the deleted record no one else knew is dropped
    // A record loaded for the first time carries its own sync key as key text and its modified
    // time as local time, and the store indexes it under that key.
    const CSyncObj& first = FindPair(manager, a);
    EXPECT_EQ(first.localState, kSyncStateNew);
    EXPECT_EQ(first.keyText, first.GetItem()->GetSyncKey());
    EXPECT_TRUE(FileTimeEquals(first.localTime, DateTimeToFileTime(first.GetItem()->GetModifiedTime())));
    EXPECT_NE(manager.File().FindObjectInfo(first.keyText), nullptr);
    const CSyncObj& deleted = FindPair(manager, sent);
    EXPECT_EQ(deleted.localState, kSyncStateDeleted);
    EXPECT_EQ(deleted.GetGoogleId(), u"g-sent");

    // A second manager over the same database, for tasks, finds only the task record, so each load
    // keeps only records of its own item kind.
    FileRunManager tasks(kItemKindTask, run.db, run.types);
    ASSERT_EQ(tasks.LoadServerStore(kItemKindTask), S_OK);
    ASSERT_EQ(tasks.GetLocalObjects().size(), 1u);
    EXPECT_EQ(tasks.GetLocalObjects()[0]->recordId, static_cast<int32_t>(task));
}

TEST(SyncStorageFile, AFileThatCannotBeReadLoadsNothing)
{
    // a closed file or a damaged record is an error, never an empty calendar
    // whose stored pairs would all turn into deletions on Google
    DataFileRun run;
    run.AddEvent(u"A");
    const uint32_t damaged = run.AddEvent(u"B");
    // A database manager that was never opened makes the load fail with E_INVALID_STATE before
    // anything is read.
    CDbManager closed;
    CItemTypeMan noTypes;
    FileRunManager notOpen(kItemKindEvent, closed, noTypes);
    EXPECT_EQ(notOpen.LoadServerStore(kItemKindEvent), E_INVALID_STATE);

    // A buffer of a three-word head followed by filler bytes replaces B's record. The load must
    // then fail as a whole instead of skipping that one record.
    std::vector<uint8_t> garbage(12 + 32, 0x5A);
    const uint32_t head[3] = {0x12345678u, static_cast<uint32_t>(garbage.size()), 12u};
    std::memcpy(garbage.data(), head, sizeof head);
    ASSERT_EQ(run.db.WriteRecord(damaged, garbage.data(), static_cast<uint32_t>(garbage.size())), S_OK);
    FileRunManager manager(kItemKindEvent, run.db, run.types);
    EXPECT_TRUE(FAILED(manager.LoadServerStore(kItemKindEvent)));
    // On an open file, a kind other than events or tasks fails with E_FAIL.
    EXPECT_EQ(FileRunManager(kItemKindEvent, run.db, run.types).LoadServerStore(3), E_FAIL);
}

TEST(SyncStorageFile, SavesAddsUpdatesAndDeletes)
{
    // The manual clock pins the time, so the added pair's local time and the stored sync time can
    // be compared exactly against kNow.
    platform::ManualClock clock(TicksOf(kNow));
    platform::ScopedClock useClock(clock);
    DataFileRun run;
    const uint32_t a = run.AddEvent(u"A");
    const uint32_t b = run.AddEvent(u"B");
    FileRunManager manager(kItemKindEvent, run.db, run.types);
    ASSERT_EQ(manager.LoadServerStore(kItemKindEvent), S_OK);

    UpdateFromGoogle(FindPair(manager, a), u"A from Google");
    FindPair(manager, b).localAction = kSyncActionDelete;
    manager.GetLocalObjects().push_back(NewEventPair(u"New from Google", u"g-new"));
    CSyncObj& added = *manager.GetLocalObjects().back();
    // This pair has no item and action 7, which is none of the known actions. It must end with
    // kSyncResultFailed alone while the save of the others still returns S_OK.
    manager.GetLocalObjects().push_back(std::make_unique<CSyncObj>(kItemKindEvent, 0, u"", nullptr));
    CSyncObj& unknownAction = *manager.GetLocalObjects().back();
    unknownAction.localAction = 7;

    SYNC_STATISTICS stats;
    ASSERT_EQ(SaveRun(manager, stats), S_OK);
    EXPECT_EQ(stats.added, 1);
    EXPECT_EQ(stats.updated, 1);
    EXPECT_EQ(stats.deleted, 1);
    // Three changes are recorded, one each for the add, the update and the delete. The pair with
    // the unknown action adds none.
    EXPECT_EQ(manager.File().GetChangeCount(), 3);

    EXPECT_EQ(run.SubjectOnDisk(a), u"A from Google");
    // The delete keeps the record on disk, marked as deleted, and SubjectOnDisk shows that mark as
    // a prefix.
    EXPECT_EQ(run.SubjectOnDisk(b), u"<deleted> B");
    ASSERT_NE(added.recordId, 0);
    EXPECT_EQ(run.SubjectOnDisk(static_cast<uint32_t>(added.recordId)), u"New from Google");
    EXPECT_FALSE(added.GetItem()->GetSyncKey().empty());
    EXPECT_NE(manager.File().FindObjectInfo(added.GetItem()->GetSyncKey()), nullptr);
    // An added pair's local time is the clock's time at the save, kNow here.
    EXPECT_TRUE(FileTimeEquals(added.localTime, DateTimeToFileTime(kNow)));

    const CSyncObj& deleted = FindPair(manager, b);
    EXPECT_EQ(deleted.localState, kSyncStateDeleted);
    // the pair is done with: no record is kept of it
    EXPECT_EQ(deleted.recordAction, kSyncActionDelete);
    for (const CSyncObj* done : std::initializer_list<const CSyncObj*>{&FindPair(manager, a), &deleted, &added})
        EXPECT_TRUE(done->resultFlags & kSyncResultSaved);
    EXPECT_EQ(unknownAction.resultFlags, kSyncResultFailed);

    // The sync time stored in the file is kNow plus 1000 milliseconds, not kNow itself.
    FILETIME expected = DateTimeToFileTime(kNow);
    AddFileTimeMilliseconds(expected, 1000);
    EXPECT_TRUE(FileTimeEquals(manager.File().GetSyncTime(), expected));
    // The save leaves the database set to flush after each write.
    EXPECT_TRUE(run.db.GetFlushAfterWrite());
}

TEST(SyncStorageFile, HostEditsBetweenLoadAndSaveAreNeverOverwritten)
{
    DataFileRun run;
    // written at a time of their own, so the host's edits (at the real time) are later
    uint32_t editedThenDeleted = 0, deleted = 0, editedThenUpdated = 0, notReached = 0;
    {
        platform::ManualClock clock(TicksOf(kNow));
        platform::ScopedClock useClock(clock);
        editedThenDeleted = run.AddEvent(u"C");
        deleted = run.AddEvent(u"D");
        editedThenUpdated = run.AddEvent(u"A");
        notReached = run.AddEvent(u"B");
    }
    // The manual clock's scope has ended, so the host edits below carry the real, later time.
    FileRunManager manager(kItemKindEvent, run.db, run.types);
    ASSERT_EQ(manager.LoadServerStore(kItemKindEvent), S_OK);

    const std::string file = Quoted(run.Path());
    // The host runs as separate processes on the same file between load and save. It edits two of
    // the four records, one later deleted and one later updated.
    ASSERT_EQ(RunHost("edit " + file + " " + std::to_string(editedThenDeleted) + " --subject 'C by host'"), 0);
    ASSERT_EQ(RunHost("edit " + file + " " + std::to_string(editedThenUpdated) + " --subject 'A by host'"), 0);

    // Each record gets an action, so the save meets both an edited and an untouched record, for
    // delete and for update alike.
    FindPair(manager, editedThenDeleted).localAction = kSyncActionDelete;
    FindPair(manager, deleted).localAction = kSyncActionDelete;
    UpdateFromGoogle(FindPair(manager, editedThenUpdated), u"A from Google");
    UpdateFromGoogle(FindPair(manager, notReached), u"B from Google");

    SYNC_STATISTICS stats;
    EXPECT_EQ(SaveRun(manager, stats), S_OK);

    // everything the host wrote is still there, and the save went on past it
    EXPECT_EQ(run.SubjectOnDisk(editedThenDeleted), u"C by host");
    EXPECT_EQ(run.SubjectOnDisk(deleted), u"<deleted> D");
    EXPECT_EQ(run.SubjectOnDisk(editedThenUpdated), u"A by host");
    EXPECT_EQ(run.SubjectOnDisk(notReached), u"B from Google");

    // a skipped deletion keeps the host's item; a skipped update is never counted as done
    const CSyncObj& skipped = FindPair(manager, editedThenDeleted);
    EXPECT_EQ(skipped.localState, kSyncStateModified);
    EXPECT_EQ(skipped.recordAction, kSyncActionDelete);
    // Only D is deleted and only B updated. The refused update below ends with kSyncResultFailed
    // and without kSyncResultSaved, so it is never counted as done.
    EXPECT_EQ(stats.deleted, 1);
    EXPECT_EQ(stats.updated, 1);
    EXPECT_EQ(stats.skipped, 1);
    EXPECT_EQ(FindPair(manager, editedThenUpdated).resultFlags & (kSyncResultSaved | kSyncResultFailed),
              kSyncResultFailed);
    EXPECT_EQ(FindPair(manager, notReached).resultFlags & (kSyncResultSaved | kSyncResultFailed), kSyncResultSaved);
    // After a save that left changes unwritten, the database's change flag for events is set.
    EXPECT_TRUE(run.db.IsChangeFlagSet(2, kItemKindEvent));
    EXPECT_FALSE(run.db.GetStampCheck());  // left as the manager's owner had it
}

// Modified times count whole seconds: the host's edits made within the second
// the records were loaded in are found by the records' checksums.
TEST(SyncStorageFile, HostEditsWithinTheSecondOfTheLoadAreNeverOverwritten)
{
    DataFileRun run;
    // The clock stays frozen for the whole test, so the host's edits share the load's second.
    // Modified times cannot tell them apart and only checksums can.
    platform::ManualClock clock(TicksOf(kNow));
    platform::ScopedClock useClock(clock);
    const uint32_t editedThenDeleted = run.AddEvent(u"D");
    const uint32_t untouched = run.AddEvent(u"E");
    const uint32_t editedThenUpdated = run.AddEvent(u"C");
    FileRunManager manager(kItemKindEvent, run.db, run.types);
    ASSERT_EQ(manager.LoadServerStore(kItemKindEvent), S_OK);

    // The edits go through the same database object after the load. Each appends " by host" to the
    // subject.
    for (uint32_t id : {editedThenDeleted, editedThenUpdated}) {
        CEventObj event(id);
        ASSERT_EQ(run.db.LoadEvent(event), S_OK);
        event.SetSubject(WString(event.GetSubject()) + u" by host");
        ASSERT_EQ(run.db.SaveEvent(event), S_OK);
    }
    FindPair(manager, editedThenDeleted).localAction = kSyncActionDelete;
    UpdateFromGoogle(FindPair(manager, untouched), u"E from Google");
    UpdateFromGoogle(FindPair(manager, editedThenUpdated), u"C from Google");

    SYNC_STATISTICS stats;
    EXPECT_EQ(SaveRun(manager, stats), S_OK);
    EXPECT_EQ(run.SubjectOnDisk(editedThenDeleted), u"D by host");
    EXPECT_EQ(run.SubjectOnDisk(untouched), u"E from Google");
    EXPECT_EQ(run.SubjectOnDisk(editedThenUpdated), u"C by host");
    // No deletion happens, because the only record marked for deletion was edited. The one update
    // is the untouched record E.
    EXPECT_EQ(stats.deleted, 0);
    EXPECT_EQ(stats.updated, 1);
    EXPECT_EQ(stats.skipped, 1);
    EXPECT_TRUE(run.db.IsChangeFlagSet(2, kItemKindEvent));
}

// Fixture that provides WriteSetting, used here to set the store's settings before it initializes.
class SyncStorageFileSettings : public RegistryFixture {};

TEST_F(SyncStorageFileSettings, ForcedDeletionsIgnoreHostEdits)
{
    ASSERT_TRUE(WriteSetting(settings::DDD, 1));
    DataFileRun run;
    uint32_t id = 0;
    {
        platform::ManualClock clock(TicksOf(kNow));
        platform::ScopedClock useClock(clock);
        id = run.AddEvent(u"C");
    }
    FileRunManager manager(kItemKindEvent, run.db, run.types);
    // Initialize reads the setting written above, and GetForceDelete then reports 1.
    ASSERT_EQ(manager.File().Initialize(), S_OK);
    EXPECT_EQ(manager.File().GetForceDelete(), 1);
    ASSERT_EQ(manager.LoadServerStore(kItemKindEvent), S_OK);
    ASSERT_EQ(RunHost("edit " + Quoted(run.Path()) + " " + std::to_string(id) + " --subject 'C by host'"), 0);
    FindPair(manager, id).localAction = kSyncActionDelete;
    SYNC_STATISTICS stats;
    ASSERT_EQ(manager.SaveServerStore(stats), S_OK);
    // With forced deletion, the delete goes through despite the host's edit, and the deleted
    // record keeps the host's subject.
    EXPECT_EQ(run.SubjectOnDisk(id), u"<deleted> C by host");
}

// The user's deletion stands: the item is not written back as a new record.
TEST(SyncStorageFile, AnUpdateOfARecordRemovedMeanwhileLeavesItRemoved)
{
    DataFileRun run;
    const uint32_t id = run.AddEvent(u"A");
    FileRunManager manager(kItemKindEvent, run.db, run.types);
    ASSERT_EQ(manager.LoadServerStore(kItemKindEvent), S_OK);
    // the host removes the record and a new one of its own takes the slot
    const std::string file = Quoted(run.Path());
    ASSERT_EQ(RunHost("delete " + file + " " + std::to_string(id)), 0);
    ASSERT_EQ(RunHost("add-event " + file + " --subject Other --start 2026-03-04T10:00 --end 2026-03-04T11:00"), 0);

    CSyncObj& object = FindPair(manager, id);
    UpdateFromGoogle(object, u"A from Google");
    SYNC_STATISTICS stats;
    ASSERT_EQ(SaveRun(manager, stats), S_OK);
    // The update is skipped, not written back as an add, so neither count moves.
    EXPECT_EQ(stats.added + stats.updated, 0);
    EXPECT_EQ(stats.skipped, 1);
    EXPECT_EQ(object.resultFlags & (kSyncResultSaved | kSyncResultFailed), kSyncResultFailed);
    EXPECT_EQ(run.SubjectOnDisk(id), u"Other");
    // Counted after the save, the file holds just the host's new event in the first count.
    int32_t counts[2] = {};
    ASSERT_EQ(run.db.CountRecords(kItemKindEvent, 2, counts), S_OK);
    EXPECT_EQ(counts[0], 1) << "the host's own event alone";
    EXPECT_TRUE(run.db.IsChangeFlagSet(2, kItemKindEvent));
}

namespace {

// Hands out the same key text every time.
class FixedKeyStore : public CSyncStorageFile {
public:
    // Passes the database and item types to the base store with the remaining arguments zero, and
    // keeps the key text it will hand out.
    FixedKeyStore(CDbManager& db, CItemTypeMan& types, const char16_t* key)
        : CSyncStorageFile(kStoreKindFile, &db, &types, 0, 0, 0), key_(key)
    {}

protected:
    // Overriding NewKeyText lets each case decide whether the replacement key still collides.
    WString NewKeyText() const override { return key_; }

private:
    WString key_;
};

}  // namespace

TEST(SyncStorageFile, NewItemsNeverShareAKeyText)
{
    DataFileRun run;
    CEventObj existing;
    existing.SetSubject(u"Existing");
    // A stored event already holds K-1, so any new item that arrives with K-1 collides.
    existing.SetSyncKey(u"K-1");
    ASSERT_EQ(run.db.SaveEvent(existing), S_OK);

    struct Case {
        const char16_t* offered;
        HRESULT expected;
        const char16_t* key;
    };
    const Case cases[] = {
        {u"K-2", S_OK, u"K-2"},    // the taken key is replaced
        {u"K-1", E_FAIL, u"K-1"},  // no free key: nothing is written
    };
    for (const auto& c : cases) {
        // This manager is built around a store it owns, the FixedKeyStore, instead of the run's
        // database and types.
        FileRunManager manager(kItemKindEvent, std::make_unique<FixedKeyStore>(run.db, run.types, c.offered));
        ASSERT_EQ(manager.LoadServerStore(kItemKindEvent), S_OK);
        auto object = NewEventPair(u"From Google", u"g-1");
        // Each case's item arrives with the taken key K-1, so WriteItem must ask NewKeyText for
        // another.
        object->GetItem()->SetSyncKey(u"K-1");
        int32_t before[2] = {};
        ASSERT_EQ(run.db.CountRecords(kItemKindEvent, 2, before), S_OK);
        EXPECT_EQ(manager.File().WriteItem(kItemKindEvent, *object), c.expected);
        EXPECT_EQ(object->GetItem()->GetSyncKey(), c.key);
        int32_t after[2] = {};
        ASSERT_EQ(run.db.CountRecords(kItemKindEvent, 2, after), S_OK);
        // Example: offered K-2 gives S_OK, the item's key becomes K-2 and one record is added.
        // Offered K-1 still collides, so the result is E_FAIL, the key stays K-1 and the count is
        // unchanged.
        EXPECT_EQ(after[0] - before[0], c.expected == S_OK ? 1 : 0);
    }
}

TEST(SyncStorageFile, NextReminderTimeOfWrittenEvents)
{
    platform::ManualClock clock(TicksOf(kNow));
    platform::ScopedClock useClock(clock);
    DataFileRun run;
    FileRunManager manager(kItemKindEvent, run.db, run.types);

    struct Case {
        const char* name;
        int hour;
        int minute;
        bool recurring;
        COleDateTime expected;
    };
    const Case cases[] = {
        {"single", 10, 0, false, kNow},
        // yesterday's occurrence reminds after the start of yesterday: now
        {"daily at 10:00", 10, 0, true, kNow},
        // yesterday's 00:10 reminds before it: the occurrence before, less the lead
        {"daily at 00:10", 0, 10, true, COleDateTime(2026, 3, 7, 23, 55, 0)},
    };
    for (const auto& c : cases) {
        auto object = NewEventPair(u"Series", u"g-1");
        auto& event = static_cast<CEventObj&>(*object->GetItem());
        const COleDateTime first(2026, 1, 1, c.hour, c.minute, 0);
        event.SetStart(first);
        // Turns the reminder on with one 15-minute lead, which WriteItem uses to set the event's
        // reminder time.
        event.SetReminder(1, nullptr);
        event.SetReminders({COleDateTimeSpan(0, 0, 15, 0)});
        if (c.recurring)
            event.SetRecurrence(kRecurDaily | kRecurSubKind1, 1, 1, 0, 0, GetDatePart(first), COleDateTime());
        ASSERT_EQ(manager.File().WriteItem(kItemKindEvent, *object), S_OK) << c.name;
        // Example for daily at 00:10: the occurrence at 00:10 minus the 15-minute lead gives 23:55
        // on the day before. The case expects 2026-03-07 23:55, while the single event and the
        // series at 10:00 both expect kNow.
        EXPECT_TRUE(IsSameDateTime(event.GetReminderTime(), c.expected))
            << c.name << " " << platform::ToUtf8(FormatDateTimeForLog(event.GetReminderTime()));
    }
}

TEST(SyncStorageFile, SimpleAnswers)
{
    DataFileRun run;
    // HasChanges answers S_OK for every kind here, with 1 for events and for kind 3 and 0 for
    // tasks.
    CSyncStorageFile store(kStoreKindFile, &run.db, &run.types, 0, 1, 0);
    struct Kind {
        int32_t kind;
        int32_t changed;
    };
    for (const Kind k : {Kind{kItemKindEvent, 1}, Kind{kItemKindTask, 0}, Kind{3, 1}}) {
        int32_t changed = -1;
        EXPECT_EQ(store.HasChanges(k.kind, changed), S_OK);
        EXPECT_EQ(changed, k.changed) << k.kind;
    }
    EXPECT_EQ(store.GetCreationTime(), run.db.GetCreationTime());
    // PrepareStamp sets the stamp text to the database creation time formatted with %f.
    ASSERT_EQ(store.PrepareStamp(kItemKindEvent), S_OK);
    EXPECT_EQ(store.GetStampText(), platform::FormatW(u"%f", run.db.GetCreationTime()));

    // only the last path component's extension goes
    struct Name {
        const char* file;
        const char* state;
    };
    // Example: "cal.v1.zq0" loses only ".zq0" and becomes "cal.v1_qmtr.qsb". "dir.x/cal" has no
    // extension in its last component, so the dot in the directory stays.
    const Name names[] = {
        {"cal.zq0", "cal_qmtr.qsb"},
        {"cal.v1.zq0", "cal.v1_qmtr.qsb"},
        {"dir.x/cal", "dir.x/cal_qmtr.qsb"},
    };
    for (const auto& n : names) {
        std::filesystem::create_directories((run.dir / n.file).parent_path());
        CDbManager db;
        const WString path = platform::ToUtf16((run.dir / n.file).string());
        ASSERT_EQ(db.CreateDataFile(path, u"Test", u"", nullptr, FALSE), S_OK);
        ASSERT_EQ(db.Open(path, FALSE), S_OK);
        CSyncStorageFile named(kStoreKindFile, &db, nullptr, 0, 0, 0);
        EXPECT_EQ(platform::ToUtf8(named.GetSyncStateFileName()), (run.dir / n.state).string());
    }

    // A pair flagged as occurrence-only gets the checksum -1.
    CSyncObj occurrenceOnly(kItemKindEvent, 1, u"g", std::make_unique<CEventObj>());
    occurrenceOnly.extraFlags = kSyncExtraOccurrenceOnly;
    store.ComputeObjectChecksum(occurrenceOnly);
    EXPECT_EQ(occurrenceOnly.checksum, -1);
    // A plain event's checksum changes with its subject. This is what lets an edit made within the
    // load's second be found.
    CSyncObj single(kItemKindEvent, 1, u"g", std::make_unique<CEventObj>());
    store.ComputeObjectChecksum(single);
    const int32_t before = single.checksum;
    single.GetItem()->SetSubject(u"changed");
    store.ComputeObjectChecksum(single);
    EXPECT_NE(single.checksum, before);
}

namespace {

// The prompt as a user who knows the password answers it: OK only once it opened the file.
int AcceptSecret(void*, const std::u16string&, const std::u16string&, CDbManager* db)
{
    const std::u16string typed = u"secret";
    // The byte length is the character count times sizeof(char16_t). The answer is 1 only when the
    // check passed, and 2 otherwise, the same value the cancelling prompt below returns.
    return db->CheckPassword(typed.data(), typed.size() * sizeof(char16_t)) == S_OK ? 1 : 2;
}

}  // namespace

TEST(SyncStorageFile, OpensTheDataFileItselfWhenTheHostHasNone)
{
    qmtr::test::TempDir dir;
    const WString plain = platform::ToUtf16((dir / "plain.zq0").string());
    const WString locked = platform::ToUtf16((dir / "locked.zq0").string());
    const WString backup = platform::ToUtf16((dir / "backup.zq0").string());
    {
        // Creates the three files and marks the third as a backup. The maker goes out of scope
        // before the store opens any of them.
        CDbManager maker;
        ASSERT_EQ(maker.CreateDataFile(plain, u"Plain", u"", nullptr, FALSE), S_OK);
        ASSERT_EQ(maker.CreateDataFile(locked, u"Locked", u"secret", nullptr, FALSE), S_OK);
        ASSERT_EQ(maker.CreateDataFile(backup, u"Backup", u"", nullptr, FALSE), S_OK);
        ASSERT_EQ(maker.Open(backup, FALSE), S_OK);
        ASSERT_EQ(maker.SetBackupFlag(TRUE), S_OK);
    }

    CDbManager db;
    CItemTypeMan types;
    CSyncStorageFile store(kStoreKindFile, &db, &types, 0, 0, 0);
    // The store's database has no file open, so the store opens the file itself and reports that
    // it did.
    ASSERT_EQ(store.Open(plain, u"", nullptr), S_OK);
    EXPECT_TRUE(store.IsOpenedHere());
    EXPECT_TRUE(db.IsOpen());

    // the plug-in's own item type is created, synchronized, in the file itself
    ASSERT_EQ(store.PrepareItemTypes(u"Google record"), S_OK);
    CItemTypeMan reread;
    ASSERT_EQ(reread.Load(&db), S_OK);
    ASSERT_NE(reread.FindByName(u"Google record"), nullptr);
    EXPECT_TRUE(reread.FindByName(u"Google record")->GetFlags() & kItemTypeSynchronized);
    // A second Open while a file is open through this store is refused with E_INVALID_VALUE.
    EXPECT_EQ(store.Open(locked, u"", nullptr), E_INVALID_VALUE);  // another file is open

    // The user who cancels the prompt is told of a wrong password; the file is closed.
    int cancelled = 0;
    // Counts its calls, so the test can check that only the case which installs it reaches a
    // prompt.
    const DataFilePasswordPrompt cancel = [&cancelled](void*, const std::u16string&, const std::u16string&,
                                                       CDbManager*) {
        ++cancelled;
        return 2;
    };
    struct Case {
        const WString* path;
        const char16_t* password;
        DataFilePasswordPrompt prompt;
        HRESULT expected;
    };
    // Without a prompt, a blank or wrong password fails. The right password, or a prompt that
    // checks it, opens the file. A backup file is refused with its own code.
    const Case cases[] = {
        {&locked, u"", {}, E_INVALID_PASSWORD},
        {&locked, u"wrong", {}, E_INVALID_PASSWORD},
        {&locked, u"secret", {}, S_OK},
        {&locked, u"", &AcceptSecret, S_OK},
        {&locked, u"", cancel, E_INVALID_PASSWORD},
        {&backup, u"", {}, E_BACKUP_DATA_FILE},
    };
    for (const auto& c : cases) {
        SetDataFilePasswordPrompt(c.prompt);
        CDbManager other;
        CItemTypeMan otherTypes;
        CSyncStorageFile opener(kStoreKindFile, &other, &otherTypes, 0, 0, 0);
        EXPECT_EQ(opener.Open(*c.path, c.password, nullptr), c.expected) << platform::ToUtf8(c.password);
        // On any failure, neither the store nor the file stays open.
        EXPECT_EQ(other.IsStoreOpen(), c.expected == S_OK);
        EXPECT_FALSE(other.IsOpen() && c.expected != S_OK);
    }
    EXPECT_EQ(cancelled, 1);
    // Clears the global prompt so that later tests run without one.
    SetDataFilePasswordPrompt({});
}

TEST(SyncStorageFile, TheHostsItemTypesAreLeftAlone)
{
    DataFileRun run;
    CSyncStorageFile store(kStoreKindFile, &run.db, &run.types, 0, 0, 0);
    ASSERT_EQ(store.Open(platform::ToUtf16(run.Path().string()), u"", nullptr), S_OK);
    // The run's database already has this file open, so the store reports that it did not open it.
    EXPECT_FALSE(store.IsOpenedHere());
    ASSERT_EQ(store.PrepareItemTypes(u"Google record"), S_OK);
    // Because the store did not open the file, PrepareItemTypes leaves the host's item types
    // without the plug-in's type.
    EXPECT_EQ(run.types.FindByName(u"Google record"), nullptr);
}
