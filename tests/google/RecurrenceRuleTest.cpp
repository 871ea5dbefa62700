#include "common/Dates.h"
#include "common/IcalTestSupport.h"
#include "common/TestEnv.h"
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <chrono>

using qmtr::test::Component;
using qmtr::test::Text;
using qmtr::test::WrapInEvent;

namespace {

class RecurrenceRule : public qmtr::test::WithLibical {};

struct Fields {
    int result = 0;
    COleDateTime start;
    COleDateTime end;
    DWORD word = 0;
    int16_t weekStart = 0;
    int16_t interval = 0;
    int16_t dayOfMonth = 0;
    int16_t count = 0;
};

// Reads a rule line the way the events store does: the line in a VEVENT, the
// event's local start converted to UTC as DTSTART.
Fields Read(const COleDateTime& start, const std::string& line)
{
    Fields f;
    f.start = start;
    Component event(WrapInEvent(line));
    icaltimetype dtStart;
    EXPECT_TRUE(DateToIcalTime(start, dtStart, TRUE));
    f.result = ReadRecurrenceRule(event.get(), dtStart, f.start, f.end, f.word, f.weekStart, f.interval, f.dayOfMonth,
                                  f.count);
    return f;
}

COleDateTime At(int y, int mo, int d, int h = 10, int mi = 0) { return COleDateTime(y, mo, d, h, mi, 0); }

}  // namespace

TEST_F(RecurrenceRule, AcceptedRulesFillTheItemFields)
{
    const COleDateTime none;  // 0.0: no end
    struct Case {
        COleDateTime start;
        const char* rule;
        DWORD word;
        int16_t interval;
        int16_t dayOfMonth;
        int16_t count;
        COleDateTime placed;
        COleDateTime end;
    };
    const Case cases[] = {
        // 9 January 2024 is a Tuesday.
        {At(2024, 1, 9), "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=10", 0x200 | 0x1000 | 0x04 | 0x10 | 0x40 | 0x3000000, 1, 10,
         10, At(2024, 1, 10), At(2024, 1, 31)},
        {At(2024, 1, 13), "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR", 0x100 | 0x2000, 1, 15, 0, At(2024, 1, 15), none},
        {At(2024, 1, 9), "FREQ=DAILY;INTERVAL=2;BYDAY=TU,TH", 0x200 | 0x1000 | 0x08 | 0x20, 2, 9, 0, At(2024, 1, 9),
         none},
        {At(2024, 1, 9), "FREQ=DAILY;INTERVAL=3", 0x100 | 0x1000, 3, 9, 0, At(2024, 1, 9), none},
        {At(2024, 1, 9), "FREQ=WEEKLY", 0x200 | 0x1000 | 0x08, 1, 9, 0, At(2024, 1, 9), none},
        {At(2024, 1, 10), "FREQ=MONTHLY;BYDAY=-1FR", 0x100000 | 0x40 | 0x2000 | 0x400, 1, 26, 0, At(2024, 1, 26), none},
        // The last Friday of January is before the start: the month after.
        {At(2024, 1, 29), "FREQ=MONTHLY;BYDAY=-1FR", 0x100000 | 0x40 | 0x2000 | 0x400, 1, 23, 0, At(2024, 2, 23), none},
        {At(2024, 1, 10), "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", 0x20000000 | 0x100000 | 0x2000 | 0x400, 1,
         31, 0, At(2024, 1, 31), none},
        // The start's own day is an occurrence whatever its time.
        {At(2024, 1, 31, 18), "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", 0x20000000 | 0x100000 | 0x2000 | 0x400,
         1, 31, 0, At(2024, 1, 31, 18), none},
        {At(2024, 1, 10), "FREQ=MONTHLY;BYDAY=SA,SU;BYSETPOS=1", 0x40000000 | 0x10000 | 0x2000 | 0x400, 1, 3, 0,
         At(2024, 2, 3), none},
        {At(2024, 1, 10), "FREQ=MONTHLY;BYMONTHDAY=-1", 0x10000000 | 0x100000 | 0x2000 | 0x400, 1, 31, 0,
         At(2024, 1, 31), none},
        // Day 31, or the last day of a shorter month: the form Google is sent.
        {At(2024, 4, 10), "FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=-1", 0x1000 | 0x400, 1, 31, 0, At(2024, 4, 30),
         none},
        {At(2024, 1, 10), "FREQ=MONTHLY;BYMONTHDAY=30,28,29;BYSETPOS=-1", 0x1000 | 0x400, 1, 30, 0, At(2024, 1, 30),
         none},
        {At(2024, 1, 10), "FREQ=MONTHLY;BYMONTHDAY=20;BYSETPOS=-1", 0x1000 | 0x400, 1, 20, 0, At(2024, 1, 20), none},
        {At(2024, 1, 10), "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1", 0x1000 | 0x800, 1, 29, 0,
         At(2024, 2, 29), none},
        {At(2024, 1, 10), "FREQ=MONTHLY;INTERVAL=2", 0x1000 | 0x400, 2, 10, 0, At(2024, 1, 10), none},
        {At(2024, 1, 10), "FREQ=MONTHLY;BYDAY=2TU;INTERVAL=3", 0x20000 | 0x08 | 0x2000 | 0x400, 3, 9, 0, At(2024, 4, 9),
         none},  // 9 January is before the start: three months on
        // Second Sunday of March: the start moves to March of its year, the step is 12 months.
        {At(2024, 1, 10), "FREQ=YEARLY;BYMONTH=3;BYDAY=2SU", 0x20000 | 0x02 | 0x2000 | 0x800, 1, 10, 0, At(2024, 3, 10),
         none},
        {At(2024, 3, 20), "FREQ=YEARLY;BYMONTH=3;BYDAY=2SU", 0x20000 | 0x02 | 0x2000 | 0x800, 1, 9, 0, At(2025, 3, 9),
         none},
        {At(2023, 5, 10), "FREQ=YEARLY", 0x1000 | 0x800, 1, 10, 0, At(2023, 5, 10), none},
        {At(2024, 1, 10), "FREQ=DAILY;UNTIL=20240120T090000Z", 0x100 | 0x1000 | 0x2000000, 1, 10, 0, At(2024, 1, 10),
         At(2024, 1, 20, 9)},
        {At(2024, 1, 10, 6), "FREQ=DAILY;BYHOUR=7;BYMINUTE=45;COUNT=2", 0x100 | 0x1000 | 0x3000000, 1, 10, 2,
         At(2024, 1, 10, 7, 45), At(2024, 1, 11, 7, 45)},
    };
    for (const auto& c : cases) {
        Fields f = Read(c.start, std::string("RRULE:") + c.rule);
        SCOPED_TRACE(c.rule + std::string(" from ") + Text(c.start));
        ASSERT_EQ(f.result, 1);
        EXPECT_EQ(f.word, c.word) << std::hex << f.word;
        EXPECT_EQ(f.interval, c.interval);
        EXPECT_EQ(f.dayOfMonth, c.dayOfMonth);
        EXPECT_EQ(f.count, c.count);
        EXPECT_EQ(f.weekStart, 2);  // libical's default week start, Monday
        EXPECT_TRUE(IsSameDateTime(f.start, c.placed)) << Text(f.start);
        EXPECT_TRUE(IsSameDateTime(f.end, c.end)) << Text(f.end);
    }
}

TEST_F(RecurrenceRule, RulesTheItemModelCannotHoldAreRefused)
{
    const char* const notSupported[] = {
        "FREQ=HOURLY",
        "FREQ=MINUTELY;COUNT=30000",
        "FREQ=SECONDLY",
        "FREQ=YEARLY;BYYEARDAY=100",
        "FREQ=YEARLY;BYWEEKNO=20",
        "FREQ=MONTHLY;BYMONTH=2",
        "FREQ=DAILY;BYMONTHDAY=1",
        "FREQ=DAILY;BYMONTH=1",
        "FREQ=DAILY;BYDAY=1MO",
        "FREQ=WEEKLY;BYDAY=MO;BYSETPOS=1",
        "FREQ=WEEKLY;BYDAY=-1FR",
        "FREQ=WEEKLY;BYMONTHDAY=5",
        "FREQ=MONTHLY;BYMONTHDAY=1,15",
        "FREQ=MONTHLY;BYMONTHDAY=-3",
        "FREQ=YEARLY;BYMONTH=1,7",
        "FREQ=MONTHLY;BYDAY=1MO,2TU",
        "FREQ=MONTHLY;BYDAY=MO,1TU",
        "FREQ=MONTHLY;BYDAY=1MO,1TU",
        "FREQ=MONTHLY;BYDAY=MO,TU;BYSETPOS=1",
        "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=1,2",
        "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=3,-1",
        "FREQ=MONTHLY;BYDAY=-3MO",
        "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=-3",
        "FREQ=DAILY;BYHOUR=9,17",
        "FREQ=DAILY;BYMINUTE=0,30",
        // Friday the 13th, and positions counted through a whole year.
        "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13",
        "FREQ=YEARLY;BYDAY=1MO",
        "FREQ=YEARLY;BYDAY=-1FR",
        // More occurrences than the item's count field holds.
        "FREQ=DAILY;COUNT=32768",
        "FREQ=DAILY;COUNT=1000000",
    };
    for (const char* rule : notSupported)
        EXPECT_EQ(Read(At(2024, 1, 10), std::string("RRULE:") + rule).result, -2) << rule;

    // Day sets other than the item model's, and days no month of the rule has.
    struct Case {
        COleDateTime start;
        const char* rule;
    };
    const Case shortMonths[] = {
        {At(2024, 1, 10), "FREQ=YEARLY;BYMONTH=4;BYMONTHDAY=31"},
        {At(2024, 4, 10), "FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=31"},
        {At(2025, 2, 10), "FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYMONTHDAY=29"},
        {At(2024, 1, 10), "FREQ=MONTHLY;BYMONTHDAY=29,30,31;BYSETPOS=-1"},
        {At(2024, 1, 10), "FREQ=MONTHLY;BYMONTHDAY=28,30,31;BYSETPOS=-1"},
        {At(2024, 1, 10), "FREQ=MONTHLY;BYMONTHDAY=28,29;BYSETPOS=1"},
        {At(2024, 1, 10), "FREQ=MONTHLY;BYMONTHDAY=-1;BYSETPOS=-1"},
        {At(2024, 1, 10), "FREQ=MONTHLY;BYSETPOS=-1"},
    };
    for (const auto& c : shortMonths)
        EXPECT_EQ(Read(c.start, std::string("RRULE:") + c.rule).result, -2) << c.rule << " from " << Text(c.start);
}

// A day some months (years) of the rule lack: RFC 5545 skips those, the item
// model's pattern places them on their last day. The start moves on to the
// first month that has the day, and an end by count is the date it reaches.
TEST_F(RecurrenceRule, ADaySomeMonthsLackReadsAsTheNearestPattern)
{
    const COleDateTime none;
    struct Case {
        COleDateTime start;
        const char* rule;
        DWORD word;
        int16_t dayOfMonth;
        COleDateTime placed;
        COleDateTime end;
    };
    const Case cases[] = {
        {At(2024, 1, 10), "FREQ=MONTHLY;BYMONTHDAY=31", 0x1000 | 0x400, 31, At(2024, 1, 31), none},
        {At(2024, 4, 10), "FREQ=MONTHLY;BYMONTHDAY=31", 0x1000 | 0x400, 31, At(2024, 5, 31), none},
        {At(2023, 1, 10), "FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=29", 0x1000 | 0x400, 29, At(2023, 1, 29), none},
        {At(2024, 1, 30), "FREQ=MONTHLY", 0x1000 | 0x400, 30, At(2024, 1, 30), none},
        {At(2024, 1, 31), "FREQ=MONTHLY;COUNT=3", 0x1000 | 0x400 | 0x2000000, 31, At(2024, 1, 31), At(2024, 5, 31)},
        {At(2024, 1, 10), "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", 0x1000 | 0x800, 29, At(2024, 2, 29), none},
        {At(2025, 1, 10), "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", 0x1000 | 0x800, 29, At(2028, 2, 29), none},
        {At(2024, 2, 29), "FREQ=YEARLY;COUNT=2", 0x1000 | 0x800 | 0x2000000, 29, At(2024, 2, 29), At(2028, 2, 29)},
    };
    for (const auto& c : cases) {
        Fields f = Read(c.start, std::string("RRULE:") + c.rule);
        SCOPED_TRACE(c.rule + std::string(" from ") + Text(c.start));
        ASSERT_EQ(f.result, kRecurrenceRuleNearest);
        EXPECT_EQ(f.word, c.word) << std::hex << f.word;
        EXPECT_EQ(f.dayOfMonth, c.dayOfMonth);
        EXPECT_EQ(f.count, 0);
        EXPECT_TRUE(IsSameDateTime(f.start, c.placed)) << Text(f.start);
        EXPECT_TRUE(IsSameDateTime(f.end, c.end)) << Text(f.end);
    }
}

// A yearly rule's BY parts as Google expands them: BYMONTHDAY without BYMONTH
// names a day of the start's month (RFC 5545 takes the month a rule leaves
// out from its start); what no pattern holds is refused, never read as
// another series.
TEST_F(RecurrenceRule, YearlyRulesReadAsGoogleExpandsTheirByParts)
{
    const COleDateTime none;
    constexpr DWORD kYearly = 0x1000 | 0x800;
    struct Case {
        COleDateTime start;
        const char* rule;
        int result;
        DWORD word = 0;  // and the rest only when read
        int16_t interval = 0;
        int16_t dayOfMonth = 0;
        COleDateTime placed = {};
        COleDateTime end = {};
    };
    const Case cases[] = {
        {At(2024, 1, 10), "FREQ=YEARLY;BYMONTHDAY=15", 1, kYearly, 1, 15, At(2024, 1, 15), none},
        {At(2024, 8, 15), "FREQ=YEARLY;WKST=SU;INTERVAL=1;BYMONTHDAY=20;COUNT=3", 1, kYearly | 0x3000000, 1, 20,
         At(2024, 8, 20), At(2026, 8, 20)},
        {At(2024, 1, 10), "FREQ=YEARLY;INTERVAL=2;BYMONTHDAY=15", 1, kYearly, 2, 15, At(2024, 1, 15), none},
        {At(2024, 1, 10), "FREQ=YEARLY;BYMONTHDAY=-1", 1, 0x10000000 | 0x100000 | 0x2000 | 0x800, 1, 31,
         At(2024, 1, 31), none},
        {At(2025, 2, 10), "FREQ=YEARLY;BYMONTHDAY=29", kRecurrenceRuleNearest, kYearly, 1, 29, At(2028, 2, 29), none},
        {At(2024, 1, 10), "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15", 1, kYearly, 1, 15, At(2024, 3, 15), none},
        {At(2024, 1, 10), "FREQ=YEARLY;BYMONTH=3;BYDAY=MO;BYSETPOS=2", 1, 0x20000 | 0x04 | 0x2000 | 0x800, 1, 11,
         At(2024, 3, 11), none},
        // A day the start's month lacks, several days, a day that must also be a Friday.
        {At(2024, 4, 10), "FREQ=YEARLY;BYMONTHDAY=31", -2},
        {At(2024, 1, 10), "FREQ=YEARLY;BYMONTHDAY=1,15", -2},
        {At(2024, 1, 10), "FREQ=YEARLY;BYMONTHDAY=13;BYDAY=FR", -2},
        // Two months, every Monday of a year, the first Monday of a year.
        {At(2024, 1, 10), "FREQ=YEARLY;BYMONTH=1,7", -2},
        {At(2024, 1, 10), "FREQ=YEARLY;BYDAY=MO", -2},
        {At(2024, 1, 10), "FREQ=YEARLY;BYDAY=1MO", -2},
        // Every Monday of March: no position to place.
        {At(2024, 1, 10), "FREQ=YEARLY;BYMONTH=3;BYDAY=MO", -1},
    };
    for (const auto& c : cases) {
        Fields f = Read(c.start, std::string("RRULE:") + c.rule);
        SCOPED_TRACE(c.rule + std::string(" from ") + Text(c.start));
        ASSERT_EQ(f.result, c.result);
        if (c.result < 0)
            continue;
        EXPECT_EQ(f.word, c.word) << std::hex << f.word;
        EXPECT_EQ(f.interval, c.interval);
        EXPECT_EQ(f.dayOfMonth, c.dayOfMonth);
        EXPECT_TRUE(IsSameDateTime(f.start, c.placed)) << Text(f.start);
        EXPECT_TRUE(IsSameDateTime(f.end, c.end)) << Text(f.end);
    }
}

TEST_F(RecurrenceRule, MalformedAndUnplaceableRulesFail)
{
    struct Case {
        COleDateTime start;
        const char* line;
        int result;
    };
    const Case cases[] = {
        {At(2024, 1, 10), "RRULE:FREQ=WEEKLY;BYDAY=XX", -1},  // libical drops the rule
        {At(2024, 1, 10), "RRULE:FREQ=DAILY;INTERVAL=0", -1},
        {At(2024, 1, 10), "RRULE:FREQ=DAILY;COUNT=abc", -1},
        {At(2024, 1, 10), "RRULE:", -1},
        {At(2024, 1, 10), "RRULE:FREQ=MONTHLY;BYDAY=MO", -1},  // a weekday without a position
        {At(2024, 1, 10), "RRULE:FREQ=DAILY;BYHOUR=24", -1},   // no such time of day
        {At(2580, 6, 1), "RRULE:FREQ=YEARLY;COUNT=5", -1},     // libical stops before the fifth
        {At(2024, 1, 10), "SUMMARY:no rule", 0},
        {At(2024, 1, 10), "EXDATE:20240110T100000Z", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Read(c.start, c.line).result, c.result) << c.line;
}

TEST_F(RecurrenceRule, ArgumentsThatCannotBeRead)
{
    Fields f;
    f.start = At(2024, 1, 10);
    icaltimetype dtStart;
    ASSERT_TRUE(DateToIcalTime(f.start, dtStart, TRUE));
    auto read = [&](icalcomponent* component, const icaltimetype& start) {
        return ReadRecurrenceRule(component, start, f.start, f.end, f.word, f.weekStart, f.interval, f.dayOfMonth,
                                  f.count);
    };
    EXPECT_EQ(read(nullptr, dtStart), -1);
    {
        Component event(WrapInEvent("RRULE:FREQ=DAILY"));
        EXPECT_EQ(read(event.get(), icaltimetype{}), -1);  // null DTSTART
        icaltimetype outOfRange = qmtr::test::IcalTime(1700, 1, 1, 0, 0, 0, true);
        EXPECT_EQ(read(event.get(), outOfRange), -1);
        f.start.SetStatus(COleDateTime::invalid);
        EXPECT_EQ(read(event.get(), dtStart), -2);  // pattern start not valid
        f.start = At(2024, 1, 10);

        // An interval of 0 reaches the reader only as a built rule: libical's parser refuses it.
        const auto& ical = Libical();
        icalrecurrencetype rule =
            ical.icalproperty_get_rrule(ical.icalcomponent_get_first_property(event.get(), ICAL_RRULE_PROPERTY));
        rule.interval = 0;
        Component built(ical.icalcomponent_new(ICAL_VEVENT_COMPONENT));
        ical.icalcomponent_add_property(built.get(), ical.icalproperty_new_rrule(rule));
        EXPECT_EQ(read(built.get(), dtStart), -2);
    }

    // Without the library nothing is read.
    UnloadLibical();
    ASSERT_FALSE(IsLibicalLoaded());
    EXPECT_EQ(read(nullptr, dtStart), -1);
}

TEST_F(RecurrenceRule, OccurrencesAreCountedInTheEventsWallTime)
{
    // 07:00 on a Monday in Tokyo is 22:00 on the Sunday in UTC: counted in UTC,
    // BYDAY=MO would pick the Tuesdays.
    qmtr::test::ScopedTimeZone zone("Asia/Tokyo");
    Fields f = Read(At(2024, 1, 8, 7), "RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=3");
    ASSERT_EQ(f.result, 1);
    EXPECT_TRUE(IsSameDateTime(f.start, At(2024, 1, 8, 7))) << Text(f.start);
    EXPECT_TRUE(IsSameDateTime(f.end, At(2024, 1, 22, 7))) << Text(f.end);

    // Across a change to summer time the occurrences keep their wall time.
    qmtr::test::ScopedTimeZone berlin("Europe/Berlin");
    f = Read(At(2024, 3, 29, 9), "RRULE:FREQ=DAILY;COUNT=4");
    ASSERT_EQ(f.result, 1);
    EXPECT_TRUE(IsSameDateTime(f.end, At(2024, 4, 1, 9))) << Text(f.end);

    // UNTIL is UTC and ends the series at its local time.
    f = Read(At(2024, 3, 29, 9), "RRULE:FREQ=DAILY;UNTIL=20240331T070000Z");
    ASSERT_EQ(f.result, 1);
    EXPECT_TRUE(IsSameDateTime(f.end, At(2024, 3, 31, 9))) << Text(f.end);
}

TEST_F(RecurrenceRule, TheLargestCountIsReadQuickly)
{
    const auto started = std::chrono::steady_clock::now();
    Fields f = Read(At(2024, 1, 10), "RRULE:FREQ=DAILY;COUNT=32767");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(f.result, 1);
    EXPECT_EQ(f.count, 32767);
    EXPECT_TRUE(IsSameDateTime(f.end, At(2113, 9, 26))) << Text(f.end);
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(RecurrenceRule, WeeklyIntervalsCountFromTheStartsOwnWeek)
{
    // 10 January 2024 is a Wednesday; with WKST=SU its week ends on Saturday the 13th.
    struct Case {
        const char* rule;
        int16_t weekStart;
        COleDateTime placed;
    };
    const Case cases[] = {
        {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,SU;WKST=SU", 1, At(2024, 1, 21)},  // the 14th is in the skipped week
        {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,SU;WKST=MO", 2, At(2024, 1, 14)},  // the 14th ends the start's week
        {"FREQ=WEEKLY;INTERVAL=3;BYDAY=MO", 2, At(2024, 1, 29)},
        {"FREQ=WEEKLY;BYDAY=MO", 2, At(2024, 1, 15)},  // every week: the next Monday
    };
    for (const auto& c : cases) {
        Fields f = Read(At(2024, 1, 10), std::string("RRULE:") + c.rule);
        ASSERT_EQ(f.result, 1) << c.rule;
        EXPECT_EQ(f.weekStart, c.weekStart) << c.rule;
        EXPECT_TRUE(IsSameDateTime(f.start, c.placed)) << c.rule << ": " << Text(f.start);
        EXPECT_EQ(f.dayOfMonth, c.placed.GetDay()) << c.rule;
    }
}

// Leaving the count walk to the caller changes nothing but the pattern end:
// every rule the walk accepts or refuses is accepted or refused alike.
TEST_F(RecurrenceRule, CountedEndLeftToTheCallerReadsAsTheWalk)
{
    auto check = [](const std::string& rule, const COleDateTime& start, int count) {
        const std::string line = "RRULE:" + rule + ";COUNT=" + std::to_string(count);
        SCOPED_TRACE(line + " from " + Text(start));
        Fields walked = Read(start, line);
        Fields left;
        left.start = start;
        Component event(WrapInEvent(line));
        icaltimetype dtStart;
        ASSERT_TRUE(DateToIcalTime(start, dtStart, TRUE));
        left.result = ReadRecurrenceRule(event.get(), dtStart, left.start, left.end, left.word, left.weekStart,
                                         left.interval, left.dayOfMonth, left.count, CountedEnd::ByCaller);
        ASSERT_EQ(left.result, walked.result);
        EXPECT_EQ(left.word, walked.word);
        EXPECT_EQ(left.interval, walked.interval);
        EXPECT_EQ(left.dayOfMonth, walked.dayOfMonth);
        EXPECT_EQ(left.count, walked.count);
        EXPECT_TRUE(IsSameDateTime(left.start, walked.start)) << Text(left.start);
        if (left.end.m_dt != 0.0) {
            EXPECT_TRUE(IsSameDateTime(left.end, walked.end)) << Text(left.end);
        }
    };
    const char* const rules[] = {
        "FREQ=DAILY",
        "FREQ=DAILY;INTERVAL=3",
        "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR",
        "FREQ=DAILY;BYHOUR=7;BYMINUTE=45",
        "FREQ=WEEKLY",
        "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,SA",
        "FREQ=MONTHLY",
        "FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=-1",
        "FREQ=MONTHLY;BYMONTHDAY=-2",
        "FREQ=MONTHLY;BYDAY=5MO",
        "FREQ=MONTHLY;BYDAY=-1FR;INTERVAL=5",
        "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
        "FREQ=YEARLY",
        "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1",
        "FREQ=YEARLY;BYMONTH=3;BYDAY=2SU",
        "FREQ=YEARLY;INTERVAL=100",
        "FREQ=DAILY;UNTIL=20240120T090000Z",
    };
    // 8 January 2024 is a Monday; the last start is near the year libical stops at.
    const COleDateTime starts[] = {At(2024, 1, 8), At(2024, 1, 31, 23, 30), At(2024, 2, 29), At(2024, 4, 30),
                                   At(2570, 3, 5)};
    for (const char* rule : rules)
        for (const COleDateTime& start : starts)
            for (int count : {1, 6, 13, 400})
                check(rule, start, count);
    // Rules that never repeat: libical walks to its last year and fails.
    check("FREQ=DAILY;INTERVAL=7;BYDAY=MO", At(2024, 1, 9), 2);
    check("FREQ=YEARLY;BYMONTH=4;BYMONTHDAY=31", At(2024, 1, 9), 2);
}
