// Whole events runs of the manager over a real data file and an in-memory
// Google calendar: what the data file, the sync state and Google hold after a
// run, a run that ends early after its Google save, and the next run.

#include "common/RegistryFixture.h"
#include "framework/ProductConstants.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportRegistry.h"
#include "platform/Clock.h"
#include "sync/DataFileRun.h"
#include "sync/EventsManagerFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

using namespace qmtr::test;

namespace {

// One Google calendar in memory: events by id with the time Google last
// changed them, its own clock, and the requests a run made.
class MemoryCalendar {
public:
    // One calendar entry. A deleted entry stays in the map, so a later load can still report it as
    // deleted.
    struct Entry {
        std::unique_ptr<CEventObj> event;
        FILETIME updated;
        bool deleted = false;
    };

    // Each call moves the calendar's clock one second past a base set one day before construction,
    // so every add, edit, save and load gets a distinct, later time. For example, the third call
    // returns the base plus three seconds.
    FILETIME Tick()
    {
        ++ticks_;
        return DateTimeToFileTime(base_ + COleDateTimeSpan(0, 0, 0, ticks_));
    }
    // Ids are g1, g2 and so on from a per-calendar counter. The event's modified time is set to
    // the entry's Google time so both agree.
    WString Add(const char16_t* subject, const COleDateTime& start)
    {
        const WString id = u"g" + platform::ToUtf16(std::to_string(++lastId_));
        entries[id] = Entry{MakeEvent(subject, start), Tick()};
        entries[id].event->SetModifiedTime(FileTimeToDateTime(entries[id].updated));
        return id;
    }
    // Changes the subject and gives the entry a fresh, later Google time, which is what HasChanges
    // and an incremental LoadItems look at. An unknown id throws from map::at.
    void Edit(const WString& id, const char16_t* subject)
    {
        Entry& entry = entries.at(id);
        entry.event->SetSubject(subject);
        entry.updated = Tick();
        entry.event->SetModifiedTime(FileTimeToDateTime(entry.updated));
    }
    int Live() const
    {
        int count = 0;
        for (const auto& [id, entry] : entries)
            count += entry.deleted ? 0 : 1;
        return count;
    }
    // Subjects of live entries, sorted so tests can compare them without depending on id order, in
    // which g10 sorts before g2.
    std::vector<WString> Subjects() const
    {
        std::vector<WString> subjects;
        for (const auto& [id, entry] : entries)
            if (!entry.deleted)
                subjects.emplace_back(entry.event->GetSubject());
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }

    // Keyed by id. Entries are never erased, only marked deleted.
    std::map<WString, Entry> entries;
    // These count HasChanges calls, LoadItems calls, and add, update or delete requests in
    // SaveStandard. Tests reset them by hand between runs.
    int probes = 0;
    int loads = 0;
    int requests = 0;
    // The request with this number (from 1) fails with failure; a stop is asked for before stopAt.
    int failAt = 0;
    HRESULT failure = S_OK;
    // A value of 0 for stopAt or failAt never matches, because the request count is incremented
    // before it is compared.
    int stopAt = 0;

private:
    // Base of the calendar clock: one day before the calendar was made.
    COleDateTime base_ = GetCurrentDateTime() - COleDateTimeSpan(1.0);
    int ticks_ = 0;
    int lastId_ = 0;
};

// A Google events store over a MemoryCalendar, used in place of the network store. It holds no
// events itself and reads and writes the referenced calendar, which must outlive it.
class CalendarStore : public CSyncStorageGoogleEvents {
public:
    CalendarStore(MemoryCalendar& calendar, const CGoogleAccountInfo& account)
        : CSyncStorageGoogleEvents(kItemKindEvent, account, nullptr), calendar_(calendar)
    {}
    HRESULT Connect() override
    {
        SetAccessRole(u"owner");
        return S_OK;
    }
    // Reports a change when the store has never synchronized (zero sync time), or when any entry,
    // deleted ones included, was updated after the sync time. Each call counts as one probe.
    HRESULT HasChanges(int32_t, int32_t& changed) override
    {
        ++calendar_.probes;
        changed = IsZeroFileTime(GetSyncTime()) ? 1 : 0;
        for (const auto& [id, entry] : calendar_.entries)
            if (FileTimeIsLater(entry.updated, GetSyncTime()))
                changed = 1;
        return S_OK;
    }
    // A full run or a first run hands over every entry; otherwise only entries updated after the
    // sync time. Each entry is copied into a new pair that carries its Google time, deleted ones
    // are marked kSyncStateDeleted, and the pair is given to the run. The Google time is then set
    // to a new tick, later than any entry's.
    HRESULT LoadItems(int32_t) override
    {
        ++calendar_.loads;
        const bool all = GetRun()->IsFullSync() || IsZeroFileTime(GetSyncTime());
        for (const auto& [id, entry] : calendar_.entries) {
            if (!all && !FileTimeIsLater(entry.updated, GetSyncTime()))
                continue;
            auto event = std::make_unique<CEventObj>(*entry.event);
            auto pair = std::make_unique<CSyncObj>(kItemKindEvent, 0, id, std::move(event));
            pair->googleTime = entry.updated;
            if (entry.deleted)
                pair->googleState = kSyncStateDeleted;
            GetRun()->AddLoadedObject(pair, *this);
        }
        SetGoogleTime(calendar_.Tick());
        return S_OK;
    }
    // Reports no changes made by others and moves both the Google time and the sync time to a new
    // tick, so the next HasChanges sees only edits made after this point.
    HRESULT LoadChangedSince(int32_t, int32_t& changed) override
    {
        changed = 0;
        const FILETIME now = calendar_.Tick();
        SetGoogleTime(now);
        SetSyncTime(now);
        return S_OK;
    }
    // Sends each local pair whose Google action is add, update or delete, one request each. At
    // request stopAt the stop event is set before the stop check, so that request returns
    // E_STOP_REQUESTED and the earlier ones stay applied. At request failAt the configured failure
    // is returned. With stopAt 2, the first pair is saved and the second is not.
    HRESULT SaveStandard(SYNC_STATISTICS& stats) override
    {
        for (const auto& object : GetRun()->GetLocalObjects()) {
            CSyncObj& pair = *object;
            const uint8_t action = pair.googleAction;
            if (action != kSyncActionAdd && action != kSyncActionUpdate && action != kSyncActionDelete)
                continue;
            ++calendar_.requests;
            if (calendar_.requests == calendar_.stopAt)
                GetSyncStopEvent()->Set();
            if (IsSyncStopRequested())
                return E_STOP_REQUESTED;
            if (calendar_.requests == calendar_.failAt)
                return calendar_.failure;
            if (action == kSyncActionDelete) {
                calendar_.entries.at(pair.GetGoogleId()).deleted = true;
                pair.itemFlags |= kSyncItemGoogleDeleted;
                ++stats.deleted;
            } else {
                WString id = pair.GetGoogleId();
                // A pair with no Google id gets a new entry first. Its placeholder event is
                // replaced by a copy of the pair's item just below.
                if (id.empty())
                    id = calendar_.Add(u"", COleDateTime());
                MemoryCalendar::Entry& entry = calendar_.entries.at(id);
                entry.event = std::make_unique<CEventObj>(static_cast<CEventObj&>(*pair.GetItem()));
                // A fresh tick, so the saved version's Google time is later than the run's load.
                entry.updated = calendar_.Tick();
                entry.event->SetModifiedTime(FileTimeToDateTime(entry.updated));
                // The pair takes the id and the Google time, so the stored state can match
                // Google's next report of this entry.
                pair.SetGoogleId(id);
                pair.googleTime = entry.updated;
                ++(action == kSyncActionAdd ? stats.added : stats.updated);
            }
            // Only requests that were carried out reach this line. A stop or a failure returns
            // before the pair is marked saved.
            pair.resultFlags |= kSyncResultSaved;
        }
        return S_OK;
    }

private:
    MemoryCalendar& calendar_;
};

// Runs whole synchronizations against a real data file and a MemoryCalendar. A new manager is
// built for each run, so everything a later run knows comes from the data file, its state file,
// the registry and the calendar.
class EventsRun : public ProductRegistryFixture {
protected:
    void SetUp() override
    {
        ProductRegistryFixture::SetUp();
        // The account key is derived from the data file's path, so settings written under
        // account_.accountKey are the ones the runs read.
        account_.accountKey = MakeAccountKey(platform::ToUtf16(file_.Path().string()));
        account_.calendarId = u"cal@example.com";
        account_.calendarName = u"Calendar";
    }

    // One events run as the host starts it; eventsChanged is the host's flag.
    HRESULT Run(int32_t eventsChanged)
    {
        // The file store gets eventsChanged in the place the host's change flag takes. With 0 and
        // nothing changed on Google, a run ends with E_SYNC_NOT_NEEDED.
        CSyncManGoogleEvents manager(
            nullptr, 0,
            std::make_unique<CSyncStorageFile>(kStoreKindFile, &file_.db, &file_.types, 0, eventsChanged, 0),
            std::make_unique<CalendarStore>(calendar_, account_));
        return manager.Synchronize();
    }
    // An event written an hour ago: modified times count whole seconds, and an
    // edit within the same second would not show.
    uint32_t AddOldEvent(const char16_t* subject)
    {
        // The event is written while the clock is set back, so its modified time falls in an
        // earlier second than any edit made afterwards at the current time.
        platform::ManualClock past(platform::GetClock().NowUtcTicks() - 36000000000LL);
        platform::ScopedClock scoped(past);
        return file_.AddEvent(subject);
    }
    // A run during which the host renames the record right after the run loaded the data file.
    HRESULT RunWithHostEdit(uint32_t record, const std::string& subject)
    {
        class HostEditsDuringTheRun : public CSyncManGoogleEvents {
        public:
            using CSyncManGoogleEvents::CSyncManGoogleEvents;
            // The host's edit runs once the base LoadServerStore has returned, and that call's
            // result is still passed on. EXPECT_EQ reports a failing command without ending the
            // run.
            HRESULT LoadServerStore(int32_t kind) override
            {
                const HRESULT hr = CSyncManGoogleEvents::LoadServerStore(kind);
                EXPECT_EQ(RunHost(edit), 0);
                return hr;
            }
            std::string edit;
        } manager(nullptr, 0, std::make_unique<CSyncStorageFile>(kStoreKindFile, &file_.db, &file_.types, 0, 1, 0),
                  std::make_unique<CalendarStore>(calendar_, account_));
        // The command names the data file, the record number and the new subject.
        manager.edit =
            "edit '" + file_.Path().string() + "' " + std::to_string(record) + " --subject '" + subject + "'";
        return manager.Synchronize();
    }
    // Raw bytes of the state file and the data file, used to check that a run left them unchanged.
    std::string StateBytes() const
    {
        std::ifstream in(file_.StatePath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string DataFileBytes() const
    {
        std::ifstream in(file_.Path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    DataFileRun file_;
    MemoryCalendar calendar_;
    CGoogleAccountInfo account_;
    // The stop event that runs check. A test that stops a run resets it before the next run.
    ScopedStopEvent stop_;
};

}  // namespace

// The first run sends the local event and brings the Google one in, using one request. A second
// run with the host's flag at 0 probes Google once, loads nothing, and leaves both files byte for
// byte as they were.
TEST_F(EventsRun, ASecondRunWithoutChangesOnlyProbes)
{
    file_.AddEvent(u"Local meeting");
    calendar_.Add(u"Google meeting", Day(2030, 1, 21, 9));
    ASSERT_EQ(Run(1), S_OK);
    EXPECT_EQ(calendar_.Live(), 2);
    EXPECT_EQ(calendar_.requests, 1);

    const std::string state = StateBytes();
    const std::string data = DataFileBytes();
    // Counters are cleared so that only the next run's calls are counted.
    calendar_.probes = calendar_.loads = calendar_.requests = 0;
    EXPECT_EQ(Run(0), E_SYNC_NOT_NEEDED);
    EXPECT_EQ(calendar_.probes, 1);
    EXPECT_EQ(calendar_.loads, 0);
    EXPECT_EQ(StateBytes(), state);
    EXPECT_EQ(DataFileBytes(), data);

    // the host's change flag alone: the run's own writes are no user's edits
    EXPECT_EQ(Run(1), S_OK);
    // The flag makes the run go ahead, but the data file holds only what the first run wrote, so
    // nothing is sent.
    EXPECT_EQ(calendar_.requests, 0);
}

// After the first run pairs the event, the data file and Google both change it. With Google wins,
// the data file takes Google's subject and Google keeps its own. The next run sends nothing, and a
// run after that with the flag at 0 is not needed.
TEST_F(EventsRun, EditsOnBothSidesMeetAsTheConflictRuleSays)
{
    const uint32_t record = AddOldEvent(u"Meeting");
    ASSERT_EQ(Run(1), S_OK);
    // The calendar was empty before, so its only entry is the one the first run sent.
    const WString id = calendar_.entries.begin()->first;

    WriteSetting(settings::Conflicts, kConflictGoogleWins, account_.accountKey);
    ASSERT_EQ(RunHost("edit '" + file_.Path().string() + "' " + std::to_string(record) + " --subject 'Local edit'"), 0);
    calendar_.Edit(id, u"Google edit");
    ASSERT_EQ(Run(1), S_OK);
    EXPECT_EQ(file_.SubjectOnDisk(record), u"Google edit");
    EXPECT_EQ(calendar_.Subjects(), std::vector<WString>{u"Google edit"});

    calendar_.requests = 0;
    EXPECT_EQ(Run(1), S_OK);
    EXPECT_EQ(Run(0), E_SYNC_NOT_NEEDED);
    EXPECT_EQ(calendar_.requests, 0);
    EXPECT_EQ(file_.SubjectOnDisk(record), u"Google edit");
}

// The edit lands after the run loaded the record, so that run does not send it. The next run sends
// exactly that one change.
TEST_F(EventsRun, AHostEditDuringARunIsSentByTheNext)
{
    const uint32_t record = AddOldEvent(u"Meeting");
    ASSERT_EQ(Run(1), S_OK);
    ASSERT_EQ(RunWithHostEdit(record, "Edited during the run"), S_OK);
    calendar_.requests = 0;
    ASSERT_EQ(Run(1), S_OK);
    EXPECT_EQ(calendar_.requests, 1);
    EXPECT_EQ(calendar_.Subjects(), std::vector<WString>{u"Edited during the run"});
}

// Modified times count whole seconds: the host's edit made in the same second
// as the version a run recorded, one the run loaded or one it wrote itself, is
// sent by the next run, a full one too; without an edit the next run sends nothing.
TEST_F(EventsRun, AnEditWithinTheSecondOfTheRecordedVersionIsSent)
{
    // Each row uses its own data file and calendar, and freezes the clock so the first run and the
    // host's edit share one second of modified time. An edit then becomes one request in the next
    // run, full or not; with no edit there is none.
    struct Case {
        const char* name;
        bool fromGoogle;
        const char16_t* edit;
        bool fullRun;
    };
    const Case cases[] = {{"loaded, edited", false, u"Host edit", false},
                          {"written by the run, edited", true, u"Host edit", false},
                          {"loaded, left alone", false, nullptr, false},
                          {"written by the run, left alone", true, nullptr, false},
                          {"loaded, edited, full run", false, u"Host edit", true},
                          {"written by the run, edited, full run", true, u"Host edit", true},
                          {"loaded, left alone, full run", false, nullptr, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataFileRun file;
        MemoryCalendar calendar;
        CGoogleAccountInfo account = account_;
        // A fresh key for this row's file, so settings written for the fixture's file or for
        // earlier rows do not reach it.
        account.accountKey = MakeAccountKey(platform::ToUtf16(file.Path().string()));
        auto run = [&] {
            CSyncManGoogleEvents manager(
                nullptr, 0, std::make_unique<CSyncStorageFile>(kStoreKindFile, &file.db, &file.types, 0, 1, 0),
                std::make_unique<CalendarStore>(calendar, account));
            return manager.Synchronize();
        };

        // Every modified time written from here on falls in the same second.
        platform::ManualClock frozen(platform::GetClock().NowUtcTicks());
        platform::ScopedClock scoped(frozen);
        if (c.fromGoogle)
            calendar.Add(u"Meeting", Day(2030, 1, 21, 9));
        else
            file.AddEvent(u"Meeting");
        ASSERT_EQ(run(), S_OK);
        ASSERT_EQ(calendar.Subjects(), std::vector<WString>{u"Meeting"});

        if (c.edit) {
            std::vector<uint32_t> records;
            // Captureless, so it converts to the plain function pointer EnumerateEvents takes.
            // Data points to records.
            auto collect = [](uint32_t id, int, void* data) {
                static_cast<std::vector<uint32_t>*>(data)->push_back(id);
                return S_OK;
            };
            // The single event, whether from the file or from Google, is edited directly in the
            // data file, as the host would edit it.
            ASSERT_EQ(file.db.EnumerateEvents(collect, &records, 0), S_OK);
            ASSERT_EQ(records.size(), 1u);
            CEventObj event(records[0]);
            ASSERT_EQ(file.db.LoadEvent(event), S_OK);
            event.SetSubject(c.edit);
            ASSERT_EQ(file.db.SaveEvent(event), S_OK);
        }
        if (c.fullRun) {
            // An account SAA of 1 asks for a full run, in which LoadItems hands over every Google
            // entry.
            WriteSetting(settings::SAA, 1, account.accountKey);
        }
        calendar.requests = 0;
        ASSERT_EQ(run(), S_OK);
        EXPECT_EQ(calendar.requests, c.edit ? 1 : 0);
        EXPECT_EQ(calendar.Subjects(), std::vector<WString>{c.edit ? c.edit : u"Meeting"});
    }
}

// With stopAt 2, the first request is saved and the second ends the run, so Google holds one
// event. The next run sends only the missing one, as one request, and Google then holds both.
TEST_F(EventsRun, StopDuringTheGoogleSaveKeepsWhatGoogleGot)
{
    file_.AddEvent(u"First");
    file_.AddEvent(u"Second");
    calendar_.stopAt = 2;
    EXPECT_EQ(Run(1), E_STOP_REQUESTED);
    EXPECT_EQ(calendar_.Live(), 1);

    // the next run sends only what is missing
    stop_.Event().Reset();
    calendar_.stopAt = 0;
    calendar_.requests = 0;
    ASSERT_EQ(Run(1), S_OK);
    EXPECT_EQ(calendar_.requests, 1);
    EXPECT_EQ(calendar_.Subjects(), (std::vector<WString>{u"First", u"Second"}));
}

// The host's edit between the run's load and its save stays, and the run goes on.
TEST_F(EventsRun, AHostEditDuringTheRunMeetsGooglesChangeInTheNextRun)
{
    AddOldEvent(u"Sent");
    const uint32_t taken = AddOldEvent(u"Taken");
    ASSERT_EQ(Run(1), S_OK);
    // Taken is found by its subject, because ids follow the order in which the first run sent the
    // events.
    WString takenId;
    for (const auto& [id, entry] : calendar_.entries)
        if (WString(entry.event->GetSubject()) == u"Taken")
            takenId = id;

    // Google changes one event while the host changes it too, between the
    // run's load and its save; another event is new in the data file.
    file_.AddEvent(u"New");
    calendar_.Edit(takenId, u"Taken on Google");
    calendar_.requests = 0;
    // The run sends New and keeps the host's edit on disk, even though Google's change to Taken
    // was loaded. Google then holds three live events.
    EXPECT_EQ(RunWithHostEdit(taken, "Host edit"), S_OK);
    EXPECT_EQ(calendar_.Live(), 3);
    EXPECT_EQ(file_.SubjectOnDisk(taken), u"Host edit");

    // nothing is sent twice; the host's edit and Google's meet in the next run, by the conflict rule
    calendar_.requests = 0;
    WriteSetting(settings::Conflicts, kConflictGoogleWins, account_.accountKey);
    // With Google wins, the next run takes Google's subject into the data file and sends nothing.
    ASSERT_EQ(Run(1), S_OK);
    EXPECT_EQ(calendar_.Live(), 3);
    EXPECT_EQ(file_.SubjectOnDisk(taken), u"Taken on Google");
    EXPECT_EQ(calendar_.requests, 0);
}

// The second request fails with E_SERVICE_UNAVAILABLE, which becomes the run's result while the
// first event stays on Google. The next run sends only the second event.
TEST_F(EventsRun, GoogleUnavailableDuringTheSaveIsARunError)
{
    file_.AddEvent(u"First");
    file_.AddEvent(u"Second");
    calendar_.failAt = 2;
    calendar_.failure = E_SERVICE_UNAVAILABLE;
    EXPECT_EQ(Run(1), E_SERVICE_UNAVAILABLE);
    EXPECT_EQ(calendar_.Live(), 1);

    calendar_.failAt = 0;
    calendar_.requests = 0;
    ASSERT_EQ(Run(1), S_OK);
    EXPECT_EQ(calendar_.requests, 1);
    EXPECT_EQ(calendar_.Live(), 2);
}
