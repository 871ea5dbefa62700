// The event JSON against Google's semantics as the stand-in keeps them: a
// series read into an item walks to exactly the occurrences Google lists, and
// an event written and read back through Google is the same event.

#include "StoreTestSupport.h"

#include "calendar/EventInstance.h"
#include "common/IcalTestSupport.h"
#include "common/TestEnv.h"
#include "framework/RecurrenceDates.h"
#include "sync/SyncObj.h"

#include "StandinRecurrence.h"
#include "StandinUtil.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cmath>

namespace {

using namespace qmtr::test;
using standin::GoogleStandin;

constexpr const char* kCalendar = "berlin@example.com";
// This is the OLE day number of 1970-01-01, since OLE dates count days from 1899-12-30;
// subtracting it turns an OLE date into days since the Unix epoch.
constexpr double kUnixEpochOleDate = 25569.0;
// This caps every occurrence list, so open-ended series such as plain FREQ=WEEKLY are compared
// over a finite prefix on both sides.
constexpr size_t kCompared = 40;

// Converts Berlin wall time to UTC, then scales days to milliseconds and rounds so fractional-day
// float error is dropped; for example, OLE 25570.0 UTC gives 86400000.
int64_t UtcMs(const COleDateTime& local)
{
    const COleDateTime utc = LocalOleDateToUtc(local);
    return static_cast<int64_t>(std::llround((utc.m_dt - kUnixEpochOleDate) * 86400000.0));
}

// All-day starts keep only the date, with no zone conversion, so the value is that date's midnight
// counted as milliseconds since the epoch.
int64_t DateMs(const COleDateTime& date)
{
    return static_cast<int64_t>(std::llround((GetDatePart(date).m_dt - kUnixEpochOleDate) * 86400000.0));
}

// Writes one RFC 3339 line per start, so a failed EXPECT_EQ prints both lists as readable,
// line-aligned times.
std::string Text(const std::vector<int64_t>& starts)
{
    std::string text;
    for (int64_t ms : starts)
        text += standin::FormatRfc3339(ms) + "\n";
    return text;
}

class EventJsonStandin : public WithLibical {
protected:
    void SetUp() override
    {
        WithLibical::SetUp();
        standin::CalendarSpec calendar;
        calendar.id = kCalendar;
        calendar.summary = "Berlin";
        calendar.timeZone = "Europe/Berlin";
        standin_.AddCalendar(calendar);
        store_.SetChosenZone(u"Europe/Berlin");
        store_.SetReminderMethods(0x111, 0x1);
        store_.SetHiddenFlag(1);
    }

    // The event as Google keeps it after the client (or the user) put it there.
    std::string Stored(const std::string& json)
    {
        std::string error;
        const std::string id = standin_.PutEvent(kCalendar, json, &error);
        EXPECT_FALSE(id.empty()) << error << "\n" << json;
        return standin_.GetEvent(kCalendar, id);
    }

    std::unique_ptr<CSyncObj> ReadBack(const std::string& stored)
    {
        // The pair starts with an empty event, which JsonToEvent fills from the parsed root.
        auto pair = std::make_unique<CSyncObj>(kItemKindEvent, 0, u"", std::make_unique<CEventObj>());
        JsonHandle root = nullptr;
        EXPECT_EQ(parser_.Parse(stored.c_str(), &root), 1);
        EXPECT_EQ(store_.JsonToEvent(*pair, root), S_OK) << stored;
        return pair;
    }

    // The starts of the item's shown occurrences, as Google counts them.
    static std::vector<int64_t> ItemStarts(const CSyncObj& pair, size_t limit)
    {
        const auto& event = static_cast<const CEventObj&>(*pair.GetItem());
        const bool allDay = pair.itemFlags & kSyncItemAllDay;
        std::vector<int64_t> starts;
        COleDateTime date = event.GetPatternStart();
        const bool hasEnd = event.GetRecurrenceWord() & kRecurHasEnd;
        for (int guard = 0; starts.size() < limit && guard < 1000; ++guard) {
            if (hasEnd && event.GetPatternEnd() < date)
                break;
            const CEventInstance* override = event.FindInstance(date);
            if (!override || !override->IsDeleted()) {
                const COleDateTime start = CombineDateAndTime(date, event.GetStart());
                starts.push_back(allDay ? DateMs(start) : UtcMs(start));
            }
            date = event.GetNextOccurrence(date);
        }
        return starts;
    }

    // Members are built in declaration order, so the Berlin zone is in force before the store
    // exists, and manager_ must precede store_, which refers into it.
    ScopedTimeZone zone_{"Europe/Berlin"};
    GoogleStandin standin_;
    EventsTestManager manager_{CGoogleAccountInfo(), nullptr};
    TestEventsStore& store_ = manager_.Store();
    CParserJSON parser_;
};

TEST_F(EventJsonStandin, SeriesWalkToTheOccurrencesGoogleLists)
{
    struct Case {
        const char* start;  // a date (all-day) or a Berlin wall time
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // Across the change to summer time.
        {"2027-03-25T09:00:00", {"RRULE:FREQ=DAILY;COUNT=10"}},
        {"2027-03-22T07:00:00", {"RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=12"}},
        // Late in the evening: a day later in UTC. The last one on the UNTIL day stays.
        {"2026-12-14T23:30:00", {"RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20270115T235959Z"}},
        // UNTIL exactly on an occurrence.
        {"2026-12-01T08:30:00", {"RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=TU;UNTIL=20270202T073000Z"}},
        {"2026-12-19T00:00:00",
         {"RRULE:FREQ=WEEKLY;BYDAY=SA,SU;COUNT=8", "EXDATE;TZID=Europe/Berlin:20261227T000000",
          "EXDATE:20270102T230000Z"}},
        {"2026-12-25T18:00:00", {"RRULE:FREQ=MONTHLY;BYDAY=-1FR;COUNT=5"}},
        {"2026-12-08T00:30:00", {"RRULE:FREQ=MONTHLY;BYDAY=2TU;UNTIL=20270713T223000Z"}},
        {"2026-12-31T12:00:00", {"RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=6"}},
        {"2026-12-15T09:00:00", {"RRULE:FREQ=MONTHLY;BYMONTHDAY=15", "EXDATE:20270315T080000Z"}},
        {"2026-11-26T16:00:00", {"RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=4TH;COUNT=4"}},
        {"2027-10-28T02:30:00", {"RRULE:FREQ=WEEKLY"}},
        {"2026-12-24", {"RRULE:FREQ=YEARLY;COUNT=3", "EXDATE;VALUE=DATE:20271224"}},
        {"2026-12-31", {"RRULE:FREQ=DAILY;INTERVAL=3;UNTIL=20270110"}},
        {"2027-01-01", {"RRULE:FREQ=WEEKLY;BYDAY=FR;UNTIL=20270129"}},
    };
    for (const auto& c : cases) {
        const std::string start = c.start;
        // A bare date such as "2026-12-24" is 10 characters, while a wall time such as
        // "2026-12-14T23:30:00" is 19, so length alone picks the all-day path.
        const bool allDay = start.size() == 10;
        rapidjson::Document doc(rapidjson::kObjectType);
        auto& a = doc.GetAllocator();
        rapidjson::Value startValue(rapidjson::kObjectType);
        rapidjson::Value endValue(rapidjson::kObjectType);
        int64_t startMs = 0;
        if (allDay) {
            startMs = *standin::ParseDate(start);
            startValue.AddMember("date", rapidjson::Value(start.c_str(), a), a);
            // The end date is the next day, one day of 86400000 ms later, giving a one-day all-day
            // event with an exclusive end.
            endValue.AddMember("date", rapidjson::Value(standin::FormatDate(startMs + 86400000).c_str(), a), a);
        } else {
            // The wall time is first parsed as if it were UTC by appending Z, then LocalToUtc
            // reinterprets it as Berlin time. For example, 2026-12-14T23:30 in winter (UTC+1)
            // becomes 22:30Z.
            startMs = standin::LocalToUtc("Europe/Berlin", *standin::ParseRfc3339(start + "Z"));
            startValue.AddMember("dateTime", rapidjson::Value(standin::FormatRfc3339(startMs).c_str(), a), a);
            startValue.AddMember("timeZone", "Europe/Berlin", a);
            // Timed series last one hour.
            endValue.AddMember("dateTime", rapidjson::Value(standin::FormatRfc3339(startMs + 3600000).c_str(), a), a);
            endValue.AddMember("timeZone", "Europe/Berlin", a);
        }
        doc.AddMember("summary", "Series", a);
        doc.AddMember("start", startValue, a);
        doc.AddMember("end", endValue, a);
        rapidjson::Value lines(rapidjson::kArrayType);
        for (const auto& line : c.lines)
            lines.PushBack(rapidjson::Value(line.c_str(), a), a);
        doc.AddMember("recurrence", lines, a);

        auto pair = ReadBack(Stored(standin::WriteJson(doc)));
        const std::vector<int64_t> google =
            standin::Occurrences(c.lines, standin::SeriesStart{allDay, startMs, "Europe/Berlin"}, kCompared);
        const std::vector<int64_t> item = ItemStarts(*pair, kCompared);
        // Requiring at least two expected starts makes each case exercise recurrence rather than a
        // single event.
        EXPECT_GE(google.size(), 2u) << start;
        EXPECT_EQ(Text(item), Text(google)) << start << " " << c.lines[0];
    }
}

// What write then read must keep of an event.
void ExpectSameEvent(const CEventObj& sent, const CEventObj& read, const char* name)
{
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsSameDateTime(read.GetStart(), sent.GetStart()));
    // Durations are double-based spans, so minutes are compared with a tolerance instead of
    // exactly.
    EXPECT_NEAR(read.GetDuration().GetTotalMinutes(), sent.GetDuration().GetTotalMinutes(), 1e-6);
    EXPECT_EQ(read.GetSubject(), sent.GetSubject());
    EXPECT_EQ(read.GetLocation(), sent.GetLocation());
    EXPECT_EQ(read.GetDescription(), sent.GetDescription());
    EXPECT_EQ(read.GetShowTimeAs(), sent.GetShowTimeAs());
    EXPECT_EQ(read.GetItemTypeName(), sent.GetItemTypeName());
    EXPECT_EQ(read.GetTags(), sent.GetTags());
    const uint32_t flags = kStateRecurring | kStateReminder | kStateHidden | kStateLocked;
    EXPECT_EQ(read.GetStateFlags() & flags, sent.GetStateFlags() & flags);
    if (sent.HasStateFlags(kStateReminder)) {
        EXPECT_EQ(read.GetReminders(), sent.GetReminders());
    }
    if (sent.HasStateFlags(kStateRecurring)) {
        EXPECT_EQ(read.GetRecurrenceWord(), sent.GetRecurrenceWord());
        EXPECT_EQ(read.GetInterval(), sent.GetInterval());
        EXPECT_EQ(read.GetOccurrenceCount(), sent.GetOccurrenceCount());
        EXPECT_TRUE(IsSameDateTime(read.GetPatternStart(), sent.GetPatternStart()));
        if (sent.GetRecurrenceWord() & kRecurHasEnd) {
            EXPECT_TRUE(IsSameDateTime(read.GetPatternEnd(), sent.GetPatternEnd()));
        }
    }
}

TEST_F(EventJsonStandin, WriteThenReadGivesTheSameEvent)
{
    struct Case {
        const char* name;
        std::unique_ptr<CEventObj> event;
    };
    std::vector<Case> cases;
    // Each case owns its event, and add moves the pointer into the list.
    auto add = [&](const char* name, std::unique_ptr<CEventObj> event) { cases.push_back({name, std::move(event)}); };

    auto timed = MakeEvent(Local(2026, 12, 14, 9, 15), 1.5, u"Timed");
    timed->SetLocation(u"Room 1");
    timed->SetDescription(u"Line 1\r\nLine 2 \u00e4\u20ac", true);
    add("timed", std::move(timed));
    // 72 hours makes this all-day event span three days.
    auto allDay = MakeEvent(Local(2026, 12, 24), 72.0, u"All day");
    allDay->SetShowTimeAs(kShowTimeAsFree);
    add("all day, free", std::move(allDay));
    auto reminded = MakeEvent(Local(2027, 6, 1, 8), 1.0, u"Reminded");
    // The leads are 10 minutes (10/1440 of a day) and one day.
    CEventObj::ReminderList leads{COleDateTimeSpan(10.0 / 1440), COleDateTimeSpan(1.0)};
    reminded->SetReminder(1, &leads);
    add("reminders", std::move(reminded));
    auto marked = MakeEvent(Local(2027, 6, 1, 8), 1.0, u"Marked");
    marked->SetItemTypeName(nullptr, u"Work");
    marked->SetTags(u"x;y");
    marked->SetStateFlags(kStateHidden | kStateLocked);
    add("typed, tagged, hidden, locked", std::move(marked));

    struct SeriesCase {
        const char* name;
        COleDateTime start;
        double hours;
        uint32_t word;
        int16_t interval;
        int16_t dayOfMonth;
        int16_t count;
        COleDateTime end;
    };
    // A default COleDateTime is passed as the end for rows that carry no end date.
    const COleDateTime none;
    const SeriesCase series[] = {
        {"daily, count", Local(2026, 12, 14, 9), 1, kRecurDaily | kRecurSubKind1 | kRecurEndBits, 2, 14, 5, none},
        {"workdays, no end", Local(2026, 12, 14, 7, 30), 1, kRecurDaily | kRecurSubKind2, 1, 14, 0, none},
        {"weekly, end date", Local(2026, 12, 14, 23, 30), 1,
         kRecurWeekly | kRecurSubKind1 | 0x4 | 0x10 | 0x40 | kRecurHasEnd, 1, 14, 0, Local(2027, 1, 8)},
        {"monthly on the 15th, all day", Local(2026, 12, 15), 24, kRecurMonthly | kRecurSubKind1 | kRecurEndBits, 1, 15,
         10, none},
        {"last Friday", Local(2026, 12, 25, 18), 3, kRecurMonthly | kRecurSubKind2 | kRecurWeekLast | 0x40, 1, 25, 0,
         none},
        {"yearly, fourth Thursday of November", Local(2026, 11, 26, 16), 4,
         kRecurYearly | kRecurSubKind2 | kRecurWeekFourth | 0x20, 1, 26, 0, none},
        {"yearly on a day, to 2030", Local(2026, 12, 24, 0, 30), 1, kRecurYearly | kRecurSubKind1 | kRecurHasEnd, 1, 24,
         0, Local(2030, 12, 24)},
    };
    for (const auto& s : series) {
        auto event = MakeEvent(s.start, s.hours, u"Series");
        event->SetRecurrence(s.word, 1, s.interval, s.dayOfMonth, s.count, GetDatePart(s.start), s.end);
        // For series ended by count, the pattern end is reset to the occurrence GetNthOccurrence
        // finds for the count. This gives the sent event a concrete end for ExpectSameEvent and
        // the ItemStarts end check.
        if (s.word & kRecurEndByCount) {
            COleDateTime last;
            event->GetNthOccurrence(last, GetDatePart(s.start), s.count);
            event->SetRecurrence(s.word, 1, s.interval, s.dayOfMonth, s.count, GetDatePart(s.start), last);
        }
        add(s.name, std::move(event));
    }

    for (auto& c : cases) {
        // A copy is taken before the event moves into the pair, because the pair takes ownership
        // of the original.
        const CEventObj sent(*c.event);
        CSyncObj pair(kItemKindEvent, 0, u"", std::move(c.event));
        // Every case uses the same sync flags, so any difference in the result comes from the
        // event alone.
        pair.itemFlags = kSyncItemOrganizerSelf | kSyncItemGuestsCanInvite | kSyncItemGuestsCanSeeGuests;
        std::string body;
        CSyncStorageGoogleEvents::EventBody plan;
        // ASSERT stops the test here, because a failed compose leaves no body to store.
        ASSERT_EQ(store_.ComposeEventBody(pair, plan, body, nullptr, false), S_OK) << c.name;
        auto read = ReadBack(Stored(body));
        ExpectSameEvent(sent, static_cast<const CEventObj&>(*read->GetItem()), c.name);
        if (sent.HasStateFlags(kStateRecurring)) {
            // Both sides are expanded with ItemStarts, so the series must produce the same
            // occurrences even if its fields are encoded differently after the round trip.
            EXPECT_EQ(Text(ItemStarts(*read, kCompared)), Text(ItemStarts(pair, kCompared))) << c.name;
        }
    }
}

}  // namespace
