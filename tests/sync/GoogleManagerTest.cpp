/*
 * Tests the run-level decisions of CSyncManGoogle against in-memory local and Google stores, with
 * settings written to the test registry before each manager is made. TestManager wires a
 * MemoryLocalStore and a MemoryGoogleStore into the base manager and exposes them, the full-run
 * flags and the stores' sync times. VerifyingManager replaces the pairing passes the verify step
 * starts with counters. The cases cover how direction, conflict, diagnostic, DBI and defer
 * settings are read, when CheckSyncNeeded asks Google or defers, when VerifyUploadedChanges
 * reloads Google, and where SaveLastSyncTime puts the tasks' time in the data file.
 */
#include "common/DataFileFixture.h"
#include "common/RegistryFixture.h"
#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "sync/SyncManGoogle.h"
#include "sync/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using qmtr::test::kAccount;
using qmtr::test::MemoryGoogleStore;
using qmtr::test::MemoryLocalStore;

namespace {

// The kind is set after the base constructor, and LoadSettings and CheckSyncNeeded see it. Local
// and Google cast back to the store types this constructor passes in.
class TestManager : public CSyncManGoogle {
public:
    TestManager(int32_t kind, int32_t automatic)
        : CSyncManGoogle(nullptr, automatic, std::make_unique<MemoryLocalStore>(),
                         std::make_unique<MemoryGoogleStore>(Account()))
    {
        kind_ = kind;
    }
    static CGoogleAccountInfo Account()
    {
        CGoogleAccountInfo account;
        account.accountKey = kAccount;
        return account;
    }
    MemoryLocalStore& Local() { return static_cast<MemoryLocalStore&>(*localStore_); }
    MemoryGoogleStore& Google() { return static_cast<MemoryGoogleStore&>(*googleStore_); }
    void RequestFullSync() { (kind_ == kItemKindEvent ? resyncAllEvents_ : resyncAllTasks_) = 1; }
    // Both stores get the same sync time, the given number of minutes before now. The deferral of
    // automatic task runs in CheckSyncNeeded is measured from it.
    void SyncedMinutesAgo(int minutes)
    {
        const FILETIME time = DateTimeToFileTime(GetCurrentDateTime() - COleDateTimeSpan(0, 0, minutes, 0));
        localStore_->SetSyncTime(time);
        googleStore_->SetSyncTime(time);
    }
};

class GoogleManager : public qmtr::test::ProductRegistryFixture {};

}  // namespace

// Direction 0 and any unknown value mean two-way. Conflict values above 3 or below 0 become newer
// wins, and to Google forces data file wins even with 3 stored. Each row rewrites both settings,
// so no row leaks into the next.
TEST_F(GoogleManager, SettingsOfTheRun)
{
    struct Case {
        const char* name;
        int32_t direction;
        int32_t conflicts;
        int32_t expectedDirection;
        int32_t expectedConflicts;
    };
    const Case cases[] = {
        {"data file wins from 0", 0, 0, kDirectionTwoWay, kConflictDataFileWins},
        {"above 3 is newer wins", 0, 7, kDirectionTwoWay, kConflictNewerWins},
        {"negative is newer wins", 0, -2, kDirectionTwoWay, kConflictNewerWins},
        {"to Google: the data file wins", 1, 3, kDirectionToGoogle, kConflictDataFileWins},
        {"from Google: Google wins", 2, 1, kDirectionFromGoogle, kConflictGoogleWins},
        {"unknown direction is two-way", 3, 2, kDirectionTwoWay, kConflictGoogleWins},
    };
    for (const auto& c : cases) {
        WriteSetting(settings::SDIR, c.direction, kAccount);
        WriteSetting(settings::Conflicts, c.conflicts, kAccount);
        TestManager manager(kItemKindEvent, 0);
        ASSERT_EQ(manager.LoadSettings(), S_OK) << c.name;
        EXPECT_EQ(manager.GetDirection(), c.expectedDirection) << c.name;
        EXPECT_EQ(manager.GetConflictMode(), c.expectedConflicts) << c.name;
    }

    // Diagnostic Mode turns the per-item lines on
    WriteSetting(settings::GSDM, 1);
    TestManager diagnostic(kItemKindEvent, 0);
    ASSERT_EQ(diagnostic.LoadSettings(), S_OK);
    EXPECT_TRUE(diagnostic.ItemLinesOn());

    // "DBI" 10 stays and still asks every run to drop the stored state
    WriteSetting(settings::DBI, 10);
    TestManager dbi(kItemKindTask, 0);
    ASSERT_EQ(dbi.LoadSettings(), S_OK);
    EXPECT_EQ(dbi.GetDbiRequest(), 1);
    EXPECT_EQ(ReadStoredSetting(settings::DBI, -1), 10);

    // without the account key there are no settings to read
    CSyncManGoogle keyless(nullptr, 0, std::make_unique<MemoryLocalStore>(), std::make_unique<MemoryGoogleStore>());
    EXPECT_EQ(keyless.LoadSettings(), E_INVALID_VALUE);
}

// TWM is clamped to 1 through 10 minutes: -3 and 0 give 1, values in range stay, and 60 gives 10.
TEST_F(GoogleManager, DeferMinutesOfAutomaticTaskRuns)
{
    struct Case {
        int32_t stored;
        int32_t minutes;
    };
    const Case cases[] = {{-3, 1}, {0, 1}, {5, 5}, {9, 9}, {10, 10}, {60, 10}};
    for (const auto& c : cases) {
        WriteSetting(settings::TWM, c.stored);
        TestManager manager(kItemKindTask, 1);
        ASSERT_EQ(manager.LoadSettings(), S_OK);
        EXPECT_EQ(manager.GetDeferMinutes(), c.minutes) << c.stored;
    }
}

// To Google decides on the data file's flag alone and never probes Google. Two-way and from Google
// probe once, and from Google ignores local changes. An automatic tasks run within TWM minutes (at
// most 10) of the last sync is deferred before any probe and disables the range. Manual runs,
// stores never synchronized and event runs are not deferred.
TEST_F(GoogleManager, WhenARunIsNeeded)
{
    struct Case {
        const char* name;
        int32_t kind;
        int32_t automatic;
        int32_t direction;
        int32_t twm;
        int32_t localChanged;
        int32_t googleChanged;
        int syncedMinutesAgo;  // 0: never synchronized
        HRESULT expected;
        int probes;
    };
    const Case cases[] = {
        {"to Google, data file unchanged: Google is not asked", kItemKindEvent, 0, 1, 10, 0, 1, 0, E_SYNC_NOT_NEEDED,
         0},
        {"to Google, data file changed", kItemKindEvent, 0, 1, 10, 1, 0, 0, S_OK, 0},
        {"two-way, nothing changed", kItemKindEvent, 0, 0, 10, 0, 0, 0, E_SYNC_NOT_NEEDED, 1},
        {"two-way, Google changed", kItemKindEvent, 0, 0, 10, 0, 1, 0, S_OK, 1},
        {"from Google: local changes do not matter", kItemKindEvent, 0, 2, 10, 1, 0, 0, E_SYNC_NOT_NEEDED, 1},
        {"automatic tasks within 5 minutes", kItemKindTask, 1, 0, 5, 0, 1, 4, E_SYNC_DEFERRED, 0},
        {"automatic tasks after 5 minutes", kItemKindTask, 1, 0, 5, 0, 1, 6, S_OK, 1},
        {"limit stays at 10 minutes", kItemKindTask, 1, 0, 60, 0, 1, 9, E_SYNC_DEFERRED, 0},
        {"a manual run is never deferred", kItemKindTask, 0, 0, 5, 0, 1, 1, S_OK, 1},
        {"never synchronized: not deferred", kItemKindTask, 1, 0, 5, 0, 1, 0, S_OK, 1},
        {"automatic events are not deferred", kItemKindEvent, 1, 0, 5, 0, 1, 1, S_OK, 1},
    };
    for (const auto& c : cases) {
        WriteSetting(settings::SDIR, c.direction, kAccount);
        WriteSetting(settings::TWM, c.twm);
        TestManager manager(c.kind, c.automatic);
        ASSERT_EQ(manager.LoadSettings(), S_OK);
        manager.Local().changed = c.localChanged;
        manager.Google().changed = c.googleChanged;
        // A 0 here leaves both sync times unset, which counts as never synchronized.
        if (c.syncedMinutesAgo)
            manager.SyncedMinutesAgo(c.syncedMinutesAgo);
        EXPECT_EQ(manager.CheckSyncNeeded(c.kind), c.expected) << c.name;
        EXPECT_EQ(manager.Google().probes, c.probes) << c.name;
        if (c.expected == E_SYNC_DEFERRED) {
            EXPECT_EQ(manager.GetRangeMode(), kRangeDisabled) << c.name;
        }
    }
}

namespace {

// A manager whose rest pass and Google handler count their calls.
class VerifyingManager : public TestManager {
public:
    explicit VerifyingManager(int32_t kind = kItemKindTask) : TestManager(kind, 0) {}
    HRESULT SyncClientObjTwoWay(int32_t, CSyncObj&) override
    {
        ++clientHandled;
        return S_OK;
    }
    HRESULT SyncRemainingObjects(int32_t) override
    {
        ++restPasses;
        return S_OK;
    }
    int clientHandled = 0;
    int restPasses = 0;
};

}  // namespace

// Nothing sent: no probe. Sent, with only the run's own changes on Google: one probe and no load.
// With foreign changes: one load, the local pair's Google action cleared, the Google list left
// empty, conflicts set to Google wins, one rest pass, and the sync time set to the Google time. A
// failed reload is returned and stored with a message naming the kind.
TEST_F(GoogleManager, VerifyReloadsOnlyWhenGoogleHoldsForeignChanges)
{
    SYNC_STATISTICS local;
    SYNC_STATISTICS google;

    // nothing was sent: Google is not asked
    VerifyingManager quiet;
    EXPECT_EQ(quiet.VerifyUploadedChanges(local, google), S_OK);
    EXPECT_EQ(quiet.Google().verifyProbes, 0);

    // sent, and Google holds only the run's own changes
    google.updated = 1;
    VerifyingManager own;
    EXPECT_EQ(own.VerifyUploadedChanges(local, google), S_OK);
    EXPECT_EQ(own.Google().verifyProbes, 1);
    EXPECT_EQ(own.Google().loads, 0);

    // someone else changed Google meanwhile: reload, pair again, Google wins
    VerifyingManager foreign;
    foreign.Google().changedSince = 1;
    // The Google time the store reports. After the reload, the Google sync time must equal it.
    FILETIME googleTime = DateTimeToFileTime(COleDateTime(2024, 3, 1, 12, 0, 0));
    foreign.Google().SetGoogleTime(googleTime);
    auto pair = std::make_unique<CSyncObj>(kItemKindTask, 1, u"g", nullptr);
    pair->googleAction = kSyncActionUpdate;
    foreign.GetLocalObjects().push_back(std::move(pair));
    // A Google object from before the verify, which the reload leaves out.
    foreign.GetGoogleObjects().push_back(std::make_unique<CSyncObj>());
    EXPECT_EQ(foreign.VerifyUploadedChanges(local, google), S_OK);
    EXPECT_EQ(foreign.Google().loads, 1);
    EXPECT_EQ(foreign.GetLocalObjects().front()->googleAction, kSyncActionNone);
    EXPECT_TRUE(foreign.GetGoogleObjects().empty());
    EXPECT_EQ(foreign.GetConflictMode(), kConflictGoogleWins);
    EXPECT_EQ(foreign.restPasses, 1);
    EXPECT_TRUE(FileTimeEquals(foreign.Google().GetSyncTime(), googleTime));

    // a reload that fails is stored for the report
    VerifyingManager failing;
    failing.Google().changedSince = 1;
    failing.Google().loadResult = E_SERVICE_UNAVAILABLE;
    EXPECT_EQ(failing.VerifyUploadedChanges(local, google), E_SERVICE_UNAVAILABLE);
    EXPECT_EQ(failing.GetRunErrorCode(), E_SERVICE_UNAVAILABLE);
    EXPECT_EQ(platform::ToUtf8(failing.GetRunErrorText()), "Cannot load tasks from Google Tasks...");
    EXPECT_EQ(failing.restPasses, 0);
    // an events run names its own kind
    VerifyingManager events(kItemKindEvent);
    events.Google().changedSince = 1;
    events.Google().loadResult = E_SERVICE_UNAVAILABLE;
    EXPECT_EQ(events.VerifyUploadedChanges(local, google), E_SERVICE_UNAVAILABLE);
    EXPECT_EQ(platform::ToUtf8(events.GetRunErrorText()), "Cannot load events from Google Calendar...");
}

// A full tasks run with SAT 2 saves its time into header block 2 at bytes 16..23, little-endian,
// and leaves the events' bytes 8..15 at zero. Reading it back returns the same time. Saving also
// ends the Google session once and resets SAT to 0, while a kept request of 10 stays.
TEST_F(GoogleManager, SyncTimesGoIntoTheDataFilesHeaderBlock)
{
    CDbManager db;
    qmtr::test::CreateAndOpen(db, dir_.Path() / "times.zq0");
    db.SetOpen(TRUE);
    WriteSetting(settings::SAT, 2, kAccount);

    TestManager manager(kItemKindTask, 0);
    // The local store writes through to this data file.
    manager.Local().db = &db;
    manager.RequestFullSync();
    const FILETIME time{0x89ABCDEFu, 0x01234567u};
    manager.Local().SetSyncTime(time);
    ASSERT_EQ(manager.SaveLastSyncTime(kItemKindTask), S_OK);

    uint8_t block[88] = {};
    ASSERT_EQ(db.ReadHeaderBlock(2, block, sizeof block), S_OK);
    const uint8_t expected[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};  // little-endian FILETIME
    EXPECT_EQ(std::memcmp(block + 16, expected, 8), 0) << "the tasks' time at bytes 16..23";
    EXPECT_EQ(std::count(block + 8, block + 16, 0), 8) << "the events' time untouched";
    FILETIME back;
    ASSERT_EQ(manager.ReadDataFileSyncTime(kItemKindTask, back), S_OK);
    EXPECT_TRUE(FileTimeEquals(back, time));
    EXPECT_EQ(manager.Google().sessionsEnded, 1);
    // the data file's full-synchronization request is done; a kept request stays
    EXPECT_EQ(ReadStoredSetting(settings::SAT, -1, kAccount), 0);
    WriteSetting(settings::SAT, 10, kAccount);
    ASSERT_EQ(manager.SaveLastSyncTime(kItemKindTask), S_OK);
    EXPECT_EQ(ReadStoredSetting(settings::SAT, -1, kAccount), 10);
    db.Close();
}
