// Comparing a local event with a Google event, and merging Google's version
// into the local one.

#include "common/TestEnv.h"
#include "sync/BackupItem.h"
#include "sync/EventsManagerFixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qmtr::test;

namespace {

const COleDateTime kStart = Day(2030, 1, 20, 9);

using Change = std::function<void(CEventObj&)>;

std::unique_ptr<CSyncObj> PairOf(std::unique_ptr<CEventObj> event, const char16_t* googleId = u"G1")
{
    return std::make_unique<CSyncObj>(kItemKindEvent, 0, googleId, std::move(event));
}

CEventObj& EventIn(CSyncObj& pair) { return static_cast<CEventObj&>(*pair.GetItem()); }

COleDateTimeSpan Minutes(int minutes) { return COleDateTimeSpan(0, 0, minutes, 0); }

void Remind(CEventObj& event, std::initializer_list<int> minutes)
{
    CEventObj::ReminderList leads;
    for (int m : minutes)
        leads.push_back(Minutes(m));
    event.SetReminder(1, &leads);
}

// A monthly series on day 31: in shorter months the occurrence moves back.
void MakeMonthlyOn31(CEventObj& event)
{
    const COleDateTime day(2030, 1, 31, 0, 0, 0);
    event.SetStart(Day(2030, 1, 31, 9));
    event.SetRecurrence(kRecurMonthly | kRecurSubKind1, 1, 1, 31, 0, day, COleDateTime());
}

// A monthly series on the second Tuesday.
void MakeSecondTuesday(CEventObj& event)
{
    const COleDateTime day(2030, 1, 8, 0, 0, 0);
    event.SetStart(Day(2030, 1, 8, 9));
    event.SetRecurrence(kRecurMonthly | kRecurSubKind2 | (0x02u << (3 - 1)) | kRecurWeekSecond, 1, 1, 0, 0, day,
                        COleDateTime());
}

void AddOverride(CEventObj& event, const COleDateTime& date, const char16_t* subject)
{
    CEventInstance instance;
    instance.SetSubject(1, subject);
    ASSERT_GE(event.InsertInstance(date, instance), 0);
}

}  // namespace

TEST(EventComparison, WhatCountsAsADifference)
{
    struct Case {
        const char* name;
        Change local;
        Change google;
        int mode;
        int expected;
        bool full = false;
    };
    auto nothing = [](CEventObj&) {};
    const Case cases[] = {
        {"same", nothing, nothing, 1, kCompareSame},
        {"blanks and line breaks around the texts",
         [](CEventObj& e) {
             e.SetSubject(u"  Meeting\r\n");
             e.SetDescription(u"\tAgenda \r\n", false);
         },
         [](CEventObj& e) { e.SetDescription(u"Agenda", false); }, 1, kCompareSame},
        {"another subject", [](CEventObj& e) { e.SetSubject(u"Other"); }, nothing, 1, 0},
        {"another start", [](CEventObj& e) { e.SetStart(kStart + Minutes(30)); }, nothing, 1, 0},
        {"seconds of duration only", [](CEventObj& e) { e.SetDuration(COleDateTimeSpan(0, 1, 0, 20)); }, nothing, 1,
         kCompareSame},
        // as Google holds it in its transparency and status
        {"tentative against busy", [](CEventObj& e) { e.SetShowTimeAs(kShowTimeAsTentative); }, nothing, 1, 0},
        {"tentative on both sides", [](CEventObj& e) { e.SetShowTimeAs(kShowTimeAsTentative); },
         [](CEventObj& e) { e.SetShowTimeAs(kShowTimeAsTentative); }, 1, kCompareSame},
        {"a show-time-as Google has no word for against busy", [](CEventObj& e) { e.SetShowTimeAs(0); }, nothing, 1,
         kCompareSame},
        {"busy against free", nothing, [](CEventObj& e) { e.SetShowTimeAs(kShowTimeAsFree); }, 1, 0},
        {"free against busy", [](CEventObj& e) { e.SetShowTimeAs(kShowTimeAsFree); }, nothing, 1, 0},
        {"free against busy, mode 0", [](CEventObj& e) { e.SetShowTimeAs(kShowTimeAsFree); }, nothing, 0, kCompareSame},
        {"another item type", [](CEventObj& e) { e.SetItemTypeName(nullptr, u"Work"); }, nothing, 1, 0},
        {"another item type, mode 0", [](CEventObj& e) { e.SetItemTypeName(nullptr, u"Work"); }, nothing, 0,
         kCompareSame},
        {"no local item type against Google's default type", [](CEventObj& e) { e.SetItemTypeName(nullptr, u""); },
         nothing, 1, kCompareSame},
        {"no local item type against another Google type", [](CEventObj& e) { e.SetItemTypeName(nullptr, u""); },
         [](CEventObj& e) { e.SetItemTypeName(nullptr, u"Work"); }, 1, 0},
        {"other tags", [](CEventObj& e) { e.SetTags(u"red"); }, nothing, 1, 0},
        {"five-week reminder against Google's four-week cap", [](CEventObj& e) { Remind(e, {50400}); },
         [](CEventObj& e) { Remind(e, {40320}); }, 1, kCompareSame},
        {"other lead times", [](CEventObj& e) { Remind(e, {15}); }, [](CEventObj& e) { Remind(e, {30}); }, 1,
         kCompareMainEqual | kCompareOverridesEqual},
        {"only the local reminder, Google's event over",
         [](CEventObj& e) {
             e.SetStart(Day(2020, 1, 1, 9));
             Remind(e, {15});
         },
         [](CEventObj& e) { e.SetStart(Day(2020, 1, 1, 9)); }, 1, kCompareSame},
        {"only the local reminder, Google's event ahead", [](CEventObj& e) { Remind(e, {15}); }, nothing, 1,
         kCompareMainEqual | kCompareOverridesEqual},
        {"only Google's reminder", nothing, [](CEventObj& e) { Remind(e, {15}); }, 1,
         kCompareMainEqual | kCompareOverridesEqual},
        {"series on one side only", [](CEventObj& e) { MakeDaily(e, 3); }, nothing, 1, 0},
        {"local override on a date Google's day-31 series does not have",
         [](CEventObj& e) {
             MakeMonthlyOn31(e);
             AddOverride(e, Day(2030, 2, 28), u"Moved");
         },
         [](CEventObj& e) { MakeMonthlyOn31(e); }, 1, kCompareSame},
        {"local daily override without Google's",
         [](CEventObj& e) {
             MakeDaily(e, 5);
             AddOverride(e, Day(2030, 1, 21), u"Moved");
         },
         [](CEventObj& e) { MakeDaily(e, 5); }, 1, kCompareMainEqual | kCompareRemindersEqual},
        {"local second-Tuesday override without Google's",
         [](CEventObj& e) {
             MakeSecondTuesday(e);
             AddOverride(e, Day(2030, 2, 12), u"Moved");
         },
         [](CEventObj& e) { MakeSecondTuesday(e); }, 1, kCompareMainEqual | kCompareRemindersEqual},
        {"overrides equal",
         [](CEventObj& e) {
             MakeDaily(e, 5);
             AddOverride(e, Day(2030, 1, 21), u"Moved");
         },
         [](CEventObj& e) {
             MakeDaily(e, 5);
             AddOverride(e, Day(2030, 1, 21), u"Moved ");
         },
         1, kCompareSame},
        {"full run, other override counts",
         [](CEventObj& e) {
             MakeMonthlyOn31(e);
             AddOverride(e, Day(2030, 2, 28), u"Moved");
         },
         [](CEventObj& e) { MakeMonthlyOn31(e); }, 1, kCompareMainEqual | kCompareRemindersEqual, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventsManager m;
        m.SetFullSync(c.full ? 1 : 0);
        auto local = PairOf(MakeEvent(u"Meeting", kStart));
        auto google = PairOf(MakeEvent(u"Meeting", kStart));
        c.local(EventIn(*local));
        c.google(EventIn(*google));
        EXPECT_EQ(m.CompareObjects(*local, *google, c.mode), c.expected);
    }
}

TEST(EventComparison, DifferenceSeenInTheCheckOfWhatWasSent)
{
    EventsManager m;
    auto single = MakeEvent(u"Meeting", kStart);
    auto series = MakeEvent(u"Meeting", kStart);
    MakeDaily(*series, 3);
    EXPECT_EQ(m.EventsDiffer(*single, *series, nullptr), 1);
    EXPECT_EQ(m.EventsDiffer(*series, *single, nullptr), 1);
    auto trimmed = MakeEvent(u" Meeting ", kStart);
    EXPECT_EQ(m.EventsDiffer(*single, *trimmed, nullptr), 0);
    auto free = MakeEvent(u"Meeting", kStart);
    free->SetShowTimeAs(kShowTimeAsFree);
    EXPECT_EQ(m.EventsDiffer(*free, *single, nullptr), 1);
    EXPECT_EQ(m.EventsDiffer(*single, *free, nullptr), 1);
}

// Google keeps an exception for what the data file does not hold (a guest's
// answer to one occurrence): one that shows the occurrence as the local series
// has it holds nothing, to the check of a change, to a full run's count of
// overrides and to the hash of what both sides held.
TEST(EventComparison, AnExceptionThatShowsTheSeriesOccurrenceHoldsNothing)
{
    struct Case {
        const char* name;
        COleDateTime date;
        std::function<void(CEventInstance&)> change;
        bool same;
    };
    auto nothing = [](CEventInstance&) {};
    const Case cases[] = {
        {"as the series has it", Day(2030, 1, 22), nothing, true},
        {"another subject", Day(2030, 1, 22), [](CEventInstance& o) { o.SetSubject(1, u"Moved"); }, false},
        {"another start", Day(2030, 1, 22), [](CEventInstance& o) { o.SetStart(Day(2030, 1, 22, 10)); }, false},
        {"another length", Day(2030, 1, 22), [](CEventInstance& o) { o.SetDuration(Minutes(30)); }, false},
        {"skipped", Day(2030, 1, 22), [](CEventInstance& o) { o.SetDeleted(true); }, false},
        {"a day the local series has no occurrence on", Day(2030, 1, 26), nothing, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventsManager m;
        auto local = PairOf(MakeEvent(u"Meeting", kStart));
        MakeDaily(EventIn(*local), 5);
        auto googleWith = [&](int count) {
            auto google = PairOf(MakeEvent(u"Meeting", kStart));
            MakeDaily(EventIn(*google), count);
            CEventInstance exception;
            EXPECT_GE(EventIn(*google).InsertInstance(c.date, exception), 0);
            c.change(*EventIn(*google).GetInstance(0));
            return google;
        };
        EXPECT_EQ(m.CompareExceptionLists(EventIn(*local), EventIn(*googleWith(7)), nullptr), c.same ? 0 : 1);
        if (!EventIn(*local).IsOccurrenceDate(c.date))
            continue;
        // the same pattern, for a full run's count of overrides and the held hash
        const auto google = googleWith(5);
        m.SetFullSync(1);
        EXPECT_EQ(m.CompareObjects(*local, *google, 1) == kCompareSame, c.same);
        EXPECT_EQ(m.HeldHashOf(*local) == m.HeldHashOf(*google), c.same);
    }
}

// A daily series at 09:00 UTC on a Berlin computer, from the winter on: from
// the 31 March the clock puts its occurrences at 11:00 here, not at the
// series' 10:00. Google's exception for a guest's answer shows the occurrence
// where the clock puts it, and holds nothing when the run knows the series'
// zone, to the check of a change, a full run's count of overrides and the
// hash of what both sides held.
TEST(EventComparison, AnExceptionWhereTheSeriesClockPutsTheOccurrenceHoldsNothing)
{
    const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
    struct Case {
        const char* name;
        const char16_t* zone;  // as the sync state keeps it, "" not known
        COleDateTime start;    // of the exception
        bool same;
    };
    const Case cases[] = {
        {"where the clock puts it", u"UTC", Day(2030, 4, 1, 11), true},
        {"at the series' time of day", u"UTC", Day(2030, 4, 1, 10), false},
        {"a day the clock puts at the series' time", u"UTC", Day(2030, 3, 29, 10), true},
        {"the zone not known", u"", Day(2030, 4, 1, 11), false},
        {"on the computer's own clock", u"Europe/Berlin", Day(2030, 4, 1, 10), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventsManager m;
        auto stored = std::make_unique<CBackupItem>();
        stored->googleId = u"G1";
        stored->seriesZone = c.zone;
        m.AddStored(std::move(stored));
        auto local = PairOf(MakeEvent(u"Meeting", Day(2030, 3, 28, 10), 30));
        MakeDaily(EventIn(*local), 7);
        auto google = PairOf(MakeEvent(u"Meeting", Day(2030, 3, 28, 10), 30));
        MakeDaily(EventIn(*google), 7);
        CEventInstance exception;
        ASSERT_GE(EventIn(*google).InsertInstance(GetDatePart(c.start), exception), 0);
        EventIn(*google).GetInstance(0)->SetStart(c.start);

        SeriesClock clock;
        EXPECT_EQ(m.CompareExceptionLists(EventIn(*local), EventIn(*google), m.ClockOfSeries(*local, clock)),
                  c.same ? 0 : 1);
        m.SetFullSync(1);
        EXPECT_EQ(m.CompareObjects(*local, *google, 1) == kCompareSame, c.same);
        EXPECT_EQ(m.HeldHashOf(*local) == m.HeldHashOf(*google), c.same);
    }
}

// Google keeps only about 8,192 characters of a description: its cut copy of
// a longer one is what both sides held, any other copy is not, also one that
// differs only past what the hash of what both held takes of it.
TEST(EventComparison, GooglesCutCopyOfALongDescriptionIsWhatBothHeld)
{
    std::u16string text;
    for (int line = 0; text.size() < 3000; ++line)
        text += u"agenda item " + platform::ToUtf16(std::to_string(line)) + u"\r";
    auto changedAt = [&](size_t at) {
        std::u16string changed = text;
        changed[at] = u'X';
        return changed;
    };
    const struct {
        const char* name;
        std::u16string google;
        bool held;
    } cases[] = {
        {"the same text", text, true},
        {"cut", text.substr(0, 2500), true},
        {"changed before the cut", changedAt(100).substr(0, 2500), false},
        {"changed past what the hash takes", changedAt(2400).substr(0, 2500), false},
        {"changed past the cut", changedAt(2800), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventsManager m;
        auto local = PairOf(MakeEvent(u"Fair", kStart));
        EventIn(*local).SetDescription(text, false);
        auto google = PairOf(MakeEvent(u"Fair", kStart));
        EventIn(*google).SetDescription(c.google, false);
        EXPECT_EQ(m.HeldHashOf(*local) == m.HeldHashOf(*google) && m.HeldHashTakesAllOf(*local, *google), c.held);
    }
}

TEST(EventMerge, GoogleVersionTakesTheLocalEvent)
{
    EventsManager m;
    auto local = MakeEvent(u"Meeting", kStart);
    local->SetLocation(u"Room 1");
    local->SetTags(u"mine");
    auto google = MakeEvent(u"Planning", kStart + Minutes(60), 30);
    google->SetLocation(u"Room 2");
    google->SetDescription(u"Agenda", false);
    google->SetShowTimeAs(kShowTimeAsFree);
    google->SetStateFlags(kStateHidden);
    google->SetTags(u"red");
    MakeDaily(*google, 4);
    AddOverride(*google, Day(2030, 1, 22), u"Moved");

    EXPECT_EQ(m.MergeGoogleEvent(*local, *google, 0), kMergeTookGoogle);
    EXPECT_EQ(WString(local->GetSubject()), u"Planning");
    EXPECT_EQ(WString(local->GetLocation()), u"Room 2");
    EXPECT_EQ(WString(local->GetDescription()), u"Agenda");
    EXPECT_EQ(local->GetStart(), kStart + Minutes(60));
    EXPECT_EQ(SpanMinutes(local->GetDuration()), 30);
    EXPECT_EQ(local->GetShowTimeAs(), kShowTimeAsFree);
    EXPECT_EQ(m.IsSameRecurrence(*local, *google), 1);
    ASSERT_EQ(local->GetInstanceCount(), 1);
    EXPECT_EQ(WString(local->GetSubject(local->GetInstance(0))), u"Moved");
    // tags and item type only when Google carried them
    EXPECT_EQ(WString(local->GetTags()), u"mine");
    google->SetChangeFlags(0x4000);
    m.MergeGoogleEvent(*local, *google, 0);
    EXPECT_EQ(WString(local->GetTags()), u"red");
    // the hidden mark only while it travels ("HF")
    EXPECT_FALSE(local->HasStateFlags(kStateHidden));
    m.Google().CarryHiddenFlag(true);
    m.MergeGoogleEvent(*local, *google, 0);
    EXPECT_TRUE(local->HasStateFlags(kStateHidden));
}

// What the comparison counts as the same, the merge leaves as the data file
// has it: a test that skips the merge of events that compare the same skips no
// change.
TEST(EventMerge, WhatComparesTheSameStaysAsTheDataFileHasIt)
{
    struct Case {
        const char* name;
        Change local;
        Change google;
        bool same;  // whether the two compare the same; else the merge takes Google's
    };
    auto nothing = [](CEventObj&) {};
    const Case cases[] = {
        {"blanks around the texts", [](CEventObj& e) { e.SetSubject(u"Meeting "); }, nothing, true},
        {"a show-time-as Google has no word for", [](CEventObj& e) { e.SetShowTimeAs(0); }, nothing, true},
        {"a hidden mark that does not travel", [](CEventObj& e) { e.SetStateFlags(kStateHidden); }, nothing, true},
        {"the reminder of an event that is over",
         [](CEventObj& e) {
             e.SetStart(Day(2020, 1, 1, 9));
             Remind(e, {15});
         },
         [](CEventObj& e) { e.SetStart(Day(2020, 1, 1, 9)); }, true},
        {"tentative on Google", nothing, [](CEventObj& e) { e.SetShowTimeAs(kShowTimeAsTentative); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventsManager m;
        // reminders go both ways, so Google's having none could clear one
        m.Google().SetReminderMethods(1, 1);
        auto local = PairOf(MakeEvent(u"Meeting", kStart));
        auto google = PairOf(MakeEvent(u"Meeting", kStart));
        c.local(EventIn(*local));
        c.google(EventIn(*google));
        EXPECT_EQ(m.CompareObjects(*local, *google, 1) == kCompareSame, c.same);
        const CEventObj before(EventIn(*local));
        const CEventObj& from = c.same ? before : EventIn(*google);
        m.MergeGoogleEvent(EventIn(*local), EventIn(*google), 0);
        const CEventObj& after = EventIn(*local);
        EXPECT_EQ(WString(after.GetSubject()), WString(from.GetSubject()));
        EXPECT_EQ(after.GetShowTimeAs(), from.GetShowTimeAs());
        EXPECT_EQ(after.HasStateFlags(kStateHidden), before.HasStateFlags(kStateHidden));
        EXPECT_EQ(after.HasStateFlags(kStateReminder), before.HasStateFlags(kStateReminder));
    }
}

TEST(EventMerge, RemindersGoogleCannotHold)
{
    struct Case {
        const char* name;
        std::vector<int> local;
        std::vector<int> google;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"longer local lead times stay", {10, 50400, 60480}, {10, 40320}, {10, 50400, 60480}},
        {"exactly four weeks stays", {10}, {40320}, {40320}},
        {"four weeks on both sides", {40320}, {40320}, {40320}},
        {"shorter ones come from Google", {50400}, {15}, {15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventsManager m;
        auto local = MakeEvent(u"Meeting", kStart);
        auto google = MakeEvent(u"Meeting", kStart);
        CEventObj::ReminderList leads;
        for (int minutes : c.local)
            leads.push_back(Minutes(minutes));
        local->SetReminder(1, &leads);
        leads.clear();
        for (int minutes : c.google)
            leads.push_back(Minutes(minutes));
        google->SetReminder(1, &leads);

        m.MergeGoogleEvent(*local, *google, 0);
        std::vector<int> merged;
        for (const auto& lead : local->GetReminders())
            merged.push_back(SpanMinutes(lead));
        EXPECT_EQ(merged, c.expected);
        EXPECT_TRUE(local->HasStateFlags(kStateReminder));
    }
}

TEST(EventMerge, NoReminderOnGoogleClearsOnlyWhenRemindersTravelBothWays)
{
    for (const uint16_t read : {uint16_t(0), uint16_t(1)}) {
        EventsManager m;
        m.Google().SetReminderMethods(read, 1);
        auto local = MakeEvent(u"Meeting", kStart);
        Remind(*local, {15});
        auto google = MakeEvent(u"Meeting", kStart);
        m.MergeGoogleEvent(*local, *google, 0);
        EXPECT_EQ(local->HasStateFlags(kStateReminder), read == 0) << read;
    }
}

TEST(EventMerge, OverridesByWhoChangedThem)
{
    // The last run was at noon on both sides.
    const COleDateTime before = Day(2030, 1, 10, 11);
    const COleDateTime after = Day(2030, 1, 10, 13);
    const COleDateTime later = Day(2030, 1, 10, 14);
    struct Case {
        const char* name;
        COleDateTime localChanged;
        COleDateTime googleChanged;
        int32_t conflicts;
        const char16_t* expectedSubject;
        int expectedResult;
    };
    const Case cases[] = {
        {"only Google changed it", before, after, kConflictDataFileWins, u"Google", kMergeTookGoogle},
        {"only the data file changed it", after, before, kConflictGoogleWins, u"Local", kMergeLocalOverridesKept},
        {"both changed, data file wins", later, after, kConflictDataFileWins, u"Local", kMergeLocalOverridesKept},
        {"both changed, Google wins", later, after, kConflictGoogleWins, u"Google", kMergeTookGoogle},
        {"both changed, Google's newer", after, later, kConflictNewerWins, u"Google", kMergeTookGoogle},
        {"both changed, the data file's newer", later, after, kConflictNewerWins, u"Local", kMergeLocalOverridesKept},
    };
    const FILETIME noon = DateTimeToFileTime(Day(2030, 1, 10, 12));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventsManager m;
        m.SetConflictMode(c.conflicts);
        m.SetSyncTimes(noon, noon);
        auto local = MakeEvent(u"Meeting", kStart);
        auto google = MakeEvent(u"Meeting", kStart);
        MakeDaily(*local, 5);
        MakeDaily(*google, 5);
        AddOverride(*local, Day(2030, 1, 21), u"Local");
        local->GetInstance(0)->SetChangeStamp(c.localChanged);
        AddOverride(*google, Day(2030, 1, 21), u"Google");
        google->GetInstance(0)->SetChangeStamp(c.googleChanged);

        EXPECT_EQ(m.MergeInstances(*local, *google, 1, 0), c.expectedResult);
        EXPECT_EQ(WString(local->GetSubject(local->GetInstance(0))), WString(c.expectedSubject));
    }

    // with removal, overrides Google does not have go
    EventsManager m;
    auto local = MakeEvent(u"Meeting", kStart);
    auto google = MakeEvent(u"Meeting", kStart);
    MakeDaily(*local, 5);
    MakeDaily(*google, 5);
    AddOverride(*local, Day(2030, 1, 22), u"Only local");
    EXPECT_EQ(m.MergeInstances(*local, *google, 0, 1), kMergeTookGoogle);
    EXPECT_EQ(local->GetInstanceCount(), 0);
}

TEST(EventConflict, NewerWinsWithEqualTimesKeepsTheLocalVersion)
{
    EventsManager m;
    m.SetConflictMode(kConflictNewerWins);
    auto local = PairOf(MakeEvent(u"Local", kStart));
    auto google = PairOf(MakeEvent(u"Google", kStart));
    EventIn(*local).SetModifiedTime(Day(2030, 1, 10, 13));
    EventIn(*google).SetModifiedTime(Day(2030, 1, 10, 13));
    local->localState = kSyncStateModified;
    google->googleState = kSyncStateModified;
    EXPECT_EQ(m.ResolveConflict(*local, *google), kMergeLocalKept);
    EXPECT_EQ(WString(EventIn(*local).GetSubject()), u"Local");
}

TEST(EventConflict, FailedSeriesLookupLeavesThePairAsItWas)
{
    EventsManager m;
    m.SetConflictMode(kConflictGoogleWins);
    m.Google().lookupResult = E_SERVICE_UNAVAILABLE;
    auto local = PairOf(MakeEvent(u"Local", kStart));
    MakeDaily(EventIn(*local), 5);
    auto google = PairOf(MakeEvent(u"Google", kStart));
    MakeDaily(EventIn(*google), 5);
    google->extraFlags |= kSyncExtraOccurrenceOnly;
    local->localState = kSyncStateUnchanged;
    google->googleState = kSyncStateModified;
    local->googleTime = DateTimeToFileTime(Day(2030, 1, 10, 10));
    google->googleTime = DateTimeToFileTime(Day(2030, 1, 10, 14));
    // an occurrence the local series cannot place asks for the whole series
    AddOverride(EventIn(*google), Day(2030, 3, 1), u"Far");

    m.MergeSyncObjState(*local, *google, TRUE);
    EXPECT_EQ(m.GetLookupFailure(), E_SERVICE_UNAVAILABLE);
    EXPECT_EQ(m.Google().lookups, 1);
    EXPECT_EQ(+local->googleAction, +kSyncActionNone);
    EXPECT_EQ(+local->recordAction, +kSyncActionNone);
    EXPECT_TRUE(FileTimeEquals(local->googleTime, DateTimeToFileTime(Day(2030, 1, 10, 10))));
    EXPECT_EQ(WString(EventIn(*local).GetSubject()), u"Local");
}

TEST(EventAttributes, OnlyOverridesThatExistLocallyTakeGooglesRecord)
{
    EventsManager m;
    auto local = PairOf(MakeEvent(u"Meeting", kStart));
    auto google = PairOf(MakeEvent(u"Meeting", kStart));
    MakeDaily(EventIn(*local), 5);
    MakeDaily(EventIn(*google), 5);
    google->sequence = 4;
    google->colorId = 7;
    google->googleTime = DateTimeToFileTime(Day(2030, 1, 10, 14));
    google->itemFlags = 0x80 | 0x10;
    AddOverride(EventIn(*local), Day(2030, 1, 21), u"Kept");
    for (const COleDateTime& date : {Day(2030, 1, 21), Day(2030, 1, 22)}) {
        AddOverride(EventIn(*google), date, u"Google");
        CSyncExtraInfo* info = EventIn(*google).FindInstance(date)->GetSyncExtraInfo();
        info->SetNumber(3);
        info->SetTimeStamp(google->googleTime);
    }

    EXPECT_EQ(m.CopyGoogleAttributes(*local, *google), 1);
    EXPECT_EQ(local->sequence, 4);
    EXPECT_EQ(local->colorId, 7);
    EXPECT_EQ(local->itemFlags, 0x80u | 0x10u);
    EXPECT_TRUE(local->HasExtraFlags(kSyncExtraGoogleAttributes));
    // the override the user removed (22nd) is not brought back
    ASSERT_EQ(EventIn(*local).GetInstanceCount(), 1);
    EXPECT_EQ(EventIn(*local).GetInstance(0)->GetSyncExtraInfo()->GetNumber(), 3);
    EXPECT_EQ(+local->localAction, +kSyncActionNone);
}
