/*
 * Checks how calendar items step through their recurrence: next, previous and on-or-after
 * occurrence for each pattern kind, counting, range bounds, and minimum intervals. Each test
 * builds its items through Series, which sets only the recurrence fields on a bare SeriesItem. The
 * tests then only query those items, so no test depends on another's state. The table tests pair a
 * query date with the exact date it must return. The last test checks weekly steps against a
 * day-by-day reference walk over every weekday mask and several week starts.
 */
#include "calendar/BaseObj.h"
#include "calendar/TaskObj.h"
#include "common/Dates.h"
#include "framework/RecurrenceDates.h"

#include <gtest/gtest.h>

#include <cmath>

using qmtr::test::D;
using qmtr::test::Text;

namespace {

// A concrete CBaseObj so tests can build items of either kind; the kind defaults to an event.
struct SeriesItem : CBaseObj {
    explicit SeriesItem(int32_t kind = kItemKindEvent) : CBaseObj(kind) {}
    // A copy starts as a fresh object of the same kind and then takes the other's data through
    // CopyFrom; the case tables copy each item that Series returns into their arrays.
    SeriesItem(const SeriesItem& other) : CBaseObj(other.GetKind()) { CopyFrom(other); }
};

// Builds an item with only its recurrence fields set. By default the week starts on day 1, and
// there is no day of month, no end date and no count. Every number is narrowed to int16_t, so
// values must fit that range.
SeriesItem Series(uint32_t word, int interval, const COleDateTime& start, int weekStart = 1, int day = 0,
                  const COleDateTime& end = COleDateTime(), int count = 0)
{
    SeriesItem item;
    item.SetRecurrenceFields(word, static_cast<int16_t>(weekStart), static_cast<int16_t>(interval),
                             static_cast<int16_t>(day), static_cast<int16_t>(count), start, end);
    return item;
}

// A pattern word is a kind flag plus a sub-kind; flags such as weekday bits, week rules and an end
// flag are ORed onto it in the cases.
constexpr uint32_t kEveryNDays = kRecurDaily | kRecurSubKind1;
constexpr uint32_t kEveryWeekday = kRecurDaily | kRecurSubKind2;
constexpr uint32_t kWeekly = kRecurWeekly | kRecurSubKind1;
constexpr uint32_t kMonthlyDay = kRecurMonthly | kRecurSubKind1;
constexpr uint32_t kMonthlyRule = kRecurMonthly | kRecurSubKind2;
constexpr uint32_t kYearlyDay = kRecurYearly | kRecurSubKind1;
constexpr uint32_t kYearlyRule = kRecurYearly | kRecurSubKind2;
// Bit n stands for weekday number n: Monday is bit 2 and Friday bit 6, while 0x02 and 0x80 are the
// weekend, as a later case notes.
constexpr uint32_t kMon = 0x04, kTue = 0x08, kThu = 0x20, kFri = 0x40;

}  // namespace

TEST(RecurrenceWalk, StepsPerPatternKind)
{
    // Selects which of the three walk methods a case calls.
    enum Op { OnOrAfter, Next, Previous };
    // `from` is the query date; `expected` is the exact date and time the query must give,
    // compared with IsSameDateTime.
    struct Case {
        const char* what;
        SeriesItem item;
        Op op;
        COleDateTime from;
        COleDateTime expected;
    };
    // Every 3 days from 1 January 10:00 gives the 1st, 4th, 7th and 10th, so on-or-after the 5th
    // is the 7th. Fortnightly Mon+Thu from Monday 1 January is active in the weeks of the 1st and
    // the 15th, so after Thursday the 4th comes the 15th. March 2024 ends on a Sunday, so its last
    // weekday is Friday the 29th. Where no occurrence exists, the expected date is 4001-01-01
    // going forward and 1753-01-01 going back.
    const Case cases[] = {
        {"every 3 days, between", Series(kEveryNDays, 3, D(2024, 1, 1, 10)), OnOrAfter, D(2024, 1, 5, 10),
         D(2024, 1, 7, 10)},
        {"every 3 days, on one", Series(kEveryNDays, 3, D(2024, 1, 1, 10)), OnOrAfter, D(2024, 1, 7, 10),
         D(2024, 1, 7, 10)},
        {"before the start gives the start", Series(kEveryNDays, 3, D(2024, 1, 1, 10)), OnOrAfter, D(2023, 12, 1),
         D(2024, 1, 1, 10)},
        {"every 3 days, next", Series(kEveryNDays, 3, D(2024, 1, 1, 10)), Next, D(2024, 1, 7, 10), D(2024, 1, 10, 10)},
        {"every 3 days, previous", Series(kEveryNDays, 3, D(2024, 1, 1, 10)), Previous, D(2024, 1, 10, 10),
         D(2024, 1, 7, 10)},
        {"weekdays from a Saturday", Series(kEveryWeekday, 1, D(2024, 1, 1)), OnOrAfter, D(2024, 1, 6), D(2024, 1, 8)},
        {"weekdays after a Friday", Series(kEveryWeekday, 1, D(2024, 1, 1)), Next, D(2024, 1, 5), D(2024, 1, 8)},
        {"weekdays before a Monday", Series(kEveryWeekday, 1, D(2024, 1, 1)), Previous, D(2024, 1, 8), D(2024, 1, 5)},
        {"fortnightly Mon+Thu, next in the week", Series(kWeekly | kMon | kThu, 2, D(2024, 1, 1)), Next, D(2024, 1, 1),
         D(2024, 1, 4)},
        {"fortnightly Mon+Thu, next skips a week", Series(kWeekly | kMon | kThu, 2, D(2024, 1, 1)), Next, D(2024, 1, 4),
         D(2024, 1, 15)},
        {"fortnightly Mon+Thu, inactive week", Series(kWeekly | kMon | kThu, 2, D(2024, 1, 1)), OnOrAfter,
         D(2024, 1, 9), D(2024, 1, 15)},
        {"fortnightly Mon+Thu, later in the week", Series(kWeekly | kMon | kThu, 2, D(2024, 1, 1)), OnOrAfter,
         D(2024, 1, 2), D(2024, 1, 4)},
        {"fortnightly Mon+Thu, previous", Series(kWeekly | kMon | kThu, 2, D(2024, 1, 1)), Previous, D(2024, 1, 15),
         D(2024, 1, 4)},
        {"weekly keeps the start's time", Series(kWeekly | kFri, 1, D(2024, 1, 5, 9, 30)), OnOrAfter, D(2024, 1, 6),
         D(2024, 1, 12, 9, 30)},
        {"day 31 into February", Series(kMonthlyDay, 1, D(2023, 1, 31), 1, 31), Next, D(2023, 1, 31), D(2023, 2, 28)},
        {"day 31, on or after mid-February", Series(kMonthlyDay, 1, D(2023, 1, 31), 1, 31), OnOrAfter, D(2023, 2, 15),
         D(2023, 2, 28)},
        {"day 31, on or after 1 March", Series(kMonthlyDay, 1, D(2023, 1, 31), 1, 31), OnOrAfter, D(2023, 3, 1),
         D(2023, 3, 31)},
        {"day 15 every 2 months, skipped month", Series(kMonthlyDay, 2, D(2024, 1, 15), 1, 15), OnOrAfter,
         D(2024, 2, 1), D(2024, 3, 15)},
        {"day 31 previous into February", Series(kMonthlyDay, 1, D(2023, 1, 31), 1, 31), Previous, D(2023, 3, 31, 8),
         D(2023, 2, 28)},
        {"second Tuesday, on or after", Series(kMonthlyRule | kTue | kRecurWeekSecond, 1, D(2024, 1, 9)), OnOrAfter,
         D(2024, 1, 10), D(2024, 2, 13)},
        {"second Tuesday, next", Series(kMonthlyRule | kTue | kRecurWeekSecond, 1, D(2024, 1, 9)), Next, D(2024, 1, 9),
         D(2024, 2, 13)},
        {"second Tuesday, previous", Series(kMonthlyRule | kTue | kRecurWeekSecond, 1, D(2024, 1, 9)), Previous,
         D(2024, 2, 13), D(2024, 1, 9)},
        {"last Friday, next", Series(kMonthlyRule | kFri | kRecurWeekLast, 1, D(2024, 1, 26)), Next, D(2024, 2, 23),
         D(2024, 3, 29)},
        {"last weekday, month ending on a Sunday",
         Series(kMonthlyRule | kRecurDayKindWeekday | kRecurWeekLast, 1, D(2024, 1, 31)), Next, D(2024, 2, 29),
         D(2024, 3, 29)},
        {"yearly from 29 February, next", Series(kYearlyDay, 1, D(2024, 2, 29)), Next, D(2024, 2, 29), D(2025, 2, 28)},
        {"yearly from 29 February, back to a leap year", Series(kYearlyDay, 1, D(2024, 2, 29)), Next, D(2027, 2, 28),
         D(2028, 2, 29)},
        {"yearly from 29 February, on or after", Series(kYearlyDay, 1, D(2024, 2, 29)), OnOrAfter, D(2024, 3, 1),
         D(2025, 2, 28)},
        {"yearly from 29 February, previous", Series(kYearlyDay, 1, D(2024, 2, 29)), Previous, D(2028, 2, 29),
         D(2027, 2, 28)},
        {"first Monday of September", Series(kYearlyRule | kMon | kRecurWeekFirst, 1, D(2024, 9, 2)), Next,
         D(2024, 9, 2), D(2025, 9, 1)},
        {"first Monday of September, on or after", Series(kYearlyRule | kMon | kRecurWeekFirst, 1, D(2024, 9, 2)),
         OnOrAfter, D(2024, 10, 1), D(2025, 9, 1)},
        {"monthly without interval, next stays", Series(kMonthlyDay, 0, D(2024, 1, 15), 1, 15), Next, D(2024, 1, 20, 8),
         D(2024, 1, 20, 8)},
        {"monthly without interval, previous drops the time", Series(kMonthlyDay, 0, D(2024, 1, 15), 1, 15), Previous,
         D(2024, 1, 20, 8), D(2024, 1, 20)},
        {"unknown monthly kind, previous drops the time", Series(kRecurMonthly | 0x3000, 1, D(2024, 1, 1)), Previous,
         D(2024, 1, 20, 8), D(2024, 1, 20)},
        {"unknown yearly kind, previous keeps the time", Series(kRecurYearly | 0x3000, 1, D(2024, 1, 1)), Previous,
         D(2024, 1, 20, 8), D(2024, 1, 20, 8)},
        {"unknown yearly kind, next stays", Series(kRecurYearly | 0x3000, 1, D(2024, 1, 1)), Next, D(2024, 1, 20, 8),
         D(2024, 1, 20, 8)},
        {"unknown daily kind has no next", Series(kRecurDaily | 0x3000, 1, D(2024, 1, 1)), Next, D(2024, 1, 2),
         D(4001, 1, 1)},
        {"unknown daily kind has no previous", Series(kRecurDaily | 0x3000, 1, D(2024, 1, 1)), Previous, D(2024, 1, 2),
         D(1753, 1, 1)},
        {"unknown kind never answers before the date", Series(kRecurDaily | 0x3000, 1, D(2024, 1, 1)), OnOrAfter,
         D(2024, 1, 2), D(4001, 1, 1)},
        {"weekly without days has none", Series(kWeekly, 1, D(2024, 1, 1)), OnOrAfter, D(2024, 1, 2), D(4001, 1, 1)},
        {"negative interval never answers before the date", Series(kEveryNDays, -3, D(2024, 1, 1)), OnOrAfter,
         D(2024, 1, 5), D(4001, 1, 1)},
    };
    for (const auto& c : cases) {
        COleDateTime got;
        // The item is reached through a const reference, so all three walk methods must be
        // callable on a const item.
        switch (c.op) {
        case OnOrAfter: got = c.item.GetOccurrenceOnOrAfter(c.from); break;
        case Next: got = c.item.GetNextOccurrence(c.from); break;
        case Previous: got = c.item.GetPreviousOccurrence(c.from); break;
        }
        // The message names the case and prints both dates, so a failing row can be found in the
        // long table.
        EXPECT_TRUE(IsSameDateTime(got, c.expected)) << c.what << ": " << Text(got) << " != " << Text(c.expected);
    }
}

// CountOccurrences(limit, from, to) includes both ends: daily over 1 to 10 January gives 10. A
// limit of 999 stops at 1000 over a 2000-day range, -1 gives the full count in these cases, and a
// from after to gives 0.
TEST(RecurrenceWalk, CountingStopsAtTheLimitTheEndAndAStandstill)
{
    const SeriesItem daily = Series(kEveryNDays, 1, D(2024, 1, 1));
    COleDateTime far = D(2024, 1, 1);
    AddDays(far, 1999);
    EXPECT_EQ(daily.CountOccurrences(999, D(2024, 1, 1), far), 1000);
    EXPECT_EQ(daily.CountOccurrences(999, D(2024, 1, 1), D(2024, 1, 10)), 10);
    EXPECT_EQ(daily.CountOccurrences(-1, D(2024, 1, 5), D(2024, 1, 10)), 6);
    EXPECT_EQ(daily.CountOccurrences(-1, D(2024, 1, 11), D(2024, 1, 10)), 0);
    // steps that do not move count the date once instead of for ever
    EXPECT_EQ(Series(kEveryNDays, 0, D(2024, 1, 1)).CountOccurrences(-1, D(2024, 1, 1), D(2024, 2, 1)), 1);
    EXPECT_EQ(Series(kMonthlyDay, 0, D(2024, 1, 1), 1, 1).CountOccurrences(-1, D(2024, 1, 1), D(2024, 2, 1)), 1);
    EXPECT_EQ(Series(kRecurMonthly | 0x3000, 1, D(2024, 1, 1)).CountOccurrences(-1, D(2024, 1, 1), D(2024, 2, 1)), 1);
    COleDateTime nth;
    // GetNthOccurrence counts the from date as the first occurrence. From 3 January, the third
    // daily occurrence is the 5th (3rd, 4th, 5th), and an n of 0 gives the from date back.
    daily.GetNthOccurrence(nth, D(2024, 1, 3), 3);
    EXPECT_TRUE(IsSameDateTime(nth, D(2024, 1, 5)));
    daily.GetNthOccurrence(nth, D(2024, 1, 3), 0);
    EXPECT_TRUE(IsSameDateTime(nth, D(2024, 1, 3)));
}

TEST(RecurrenceWalk, OccurrenceTestAndRangeBounds)
{
    // Every 2 days from 1 January 10:00 with an end at 9 January 10:00 gives 1, 3, 5, 7 and 9
    // January. Dates before the start, between steps or after the end are not occurrences.
    const SeriesItem series = Series(kEveryNDays | kRecurHasEnd, 2, D(2024, 1, 1, 10), 1, 0, D(2024, 1, 9, 10));
    EXPECT_EQ(series.IsOccurrenceDate(D(2023, 12, 30, 10)), 0);
    EXPECT_EQ(series.IsOccurrenceDate(D(2024, 1, 3, 10)), 1);
    EXPECT_EQ(series.IsOccurrenceDate(D(2024, 1, 4, 10)), 0);
    EXPECT_EQ(series.IsOccurrenceDate(D(2024, 1, 11, 10)), 0);

    SeriesItem task(kItemKindTask);
    // This task with daily sub-kind 4 reports a date four years before its start as an occurrence.
    task.SetRecurrenceFields(kRecurDaily | kRecurSubKind4, 0, 1, 0, 0, D(2024, 1, 1), COleDateTime());
    EXPECT_EQ(task.IsOccurrenceDate(D(2020, 5, 5)), 1);

    COleDateTime out;
    // The range queries return 1 and write the date to out, or return 0. After 9 January nothing
    // is left before the end, and the start has no previous occurrence.
    EXPECT_EQ(series.GetNextOccurrenceInRange(D(2024, 1, 7, 10), out), 1);
    EXPECT_TRUE(IsSameDateTime(out, D(2024, 1, 9, 10)));
    EXPECT_EQ(series.GetNextOccurrenceInRange(D(2024, 1, 9, 10), out), 0);
    EXPECT_EQ(series.FindPreviousOccurrence(D(2024, 1, 1, 10), out), 0);
    EXPECT_EQ(series.FindPreviousOccurrence(D(2024, 1, 5, 10), out), 1);
    EXPECT_TRUE(IsSameDateTime(out, D(2024, 1, 3, 10)));
    // A default item with no recurrence set has no next occurrence in range.
    SeriesItem plain;
    EXPECT_EQ(plain.GetNextOccurrenceInRange(D(2024, 1, 1), out), 0);
}

TEST(RecurrenceWalk, MinimumIntervals)
{
    struct Case {
        uint32_t word;
        int interval;
        double days;
    };
    // Mon+Fri weekly gives 3 days, Friday to Monday, and Tuesday every 2 weeks gives 14. A weekly
    // word without days gives 64000 days, and Sunday plus Saturday, adjacent across the week's
    // turn, give 1. Monthly every 2 gives 56 days, yearly gives 336 days plus one second, and a
    // word of 0 gives 0.
    const Case cases[] = {
        {kWeekly | kMon | kFri, 1, 3.0}, {kWeekly | kTue, 2, 14.0},
        {kWeekly, 1, 64000.0},           {kWeekly | 0x02 | 0x80, 1, 1.0},  // Saturday and Sunday
        {kMonthlyDay, 2, 56.0},          {kYearlyDay, 1, 336.0 + 1.0 / 86400.0},
        {kEveryNDays, 4, 4.0},           {0, 4, 0.0},
    };
    for (const auto& c : cases) {
        const COleDateTimeSpan span = GetPatternMinimumInterval(c.word, c.interval);
        // The raw day count must match within the four units in the last place that
        // EXPECT_DOUBLE_EQ allows, which keeps the yearly case's extra second significant.
        EXPECT_DOUBLE_EQ(span.m_span, c.days) << std::hex << c.word;
        EXPECT_EQ(span.GetStatus(), COleDateTimeSpan::valid);
    }
    // An interval this large gives an invalid span instead of a valid one.
    EXPECT_EQ(GetPatternMinimumInterval(kYearlyDay, 20000).GetStatus(), COleDateTimeSpan::invalid);
}

TEST(RecurrenceWalk, DayKindSeriesWithATimeOfDayStartsOnItsStart)
{
    struct Case {
        const char* what;
        SeriesItem item;
        COleDateTime second;
    };
    // The last weekday of January 2024 is Wednesday the 31st, and that of February is Thursday the
    // 29th. The last weekend day of March is Sunday the 31st in 2024 and Sunday the 30th in 2025.
    // Every expected date keeps the start's time of day.
    const Case cases[] = {
        {"last weekday monthly", Series(kMonthlyRule | kRecurDayKindWeekday | kRecurWeekLast, 1, D(2024, 1, 31, 9, 30)),
         D(2024, 2, 29, 9, 30)},
        {"second day monthly", Series(kMonthlyRule | kRecurDayKindDay | kRecurWeekSecond, 1, D(2024, 1, 2, 18)),
         D(2024, 2, 2, 18)},
        {"last weekend day yearly",
         Series(kYearlyRule | kRecurDayKindWeekendDay | kRecurWeekLast, 1, D(2024, 3, 31, 7)), D(2025, 3, 30, 7)},
        {"second Tuesday monthly", Series(kMonthlyRule | kTue | kRecurWeekSecond, 1, D(2024, 1, 9, 14)),
         D(2024, 2, 13, 14)},
    };
    for (const auto& c : cases) {
        const COleDateTime start = c.item.GetPatternStart();
        // The start itself must be an occurrence of its own pattern, time included.
        EXPECT_TRUE(IsSameDateTime(c.item.GetOccurrenceOnOrAfter(start), start)) << c.what;
        EXPECT_EQ(c.item.IsOccurrenceDate(start), 1) << c.what;
        COleDateTime got = c.item.GetNextOccurrence(start);
        EXPECT_TRUE(IsSameDateTime(got, c.second)) << c.what << ": " << Text(got);
        // At 23:00 on the start's day, that day's occurrence already lies behind, so on-or-after
        // must give the second occurrence, not the same day again.
        got = c.item.GetOccurrenceOnOrAfter(D(start.GetYear(), start.GetMonth(), start.GetDay(), 23));
        EXPECT_TRUE(IsSameDateTime(got, c.second)) << c.what << " later that day: " << Text(got);
        EXPECT_EQ(c.item.IsOccurrenceDate(c.second), 1) << c.what;
        COleDateTime previous;
        EXPECT_EQ(c.item.FindPreviousOccurrence(c.second, previous), 1) << c.what;
        // Only the day of month is compared, so the time that FindPreviousOccurrence returns is
        // not checked here.
        EXPECT_EQ(GetDatePart(previous).GetDay(), start.GetDay()) << c.what;
    }
}

// A weekly step lands where a walk reading each day's own weekday lands, for
// every weekday mask and week start: times at the rounding edge of the last
// second of a day, dates about the scale's zero, and the ends of the range.
TEST(RecurrenceWalk, WeeklyStepsAreThoseOfADayByDayWalk)
{
    // The reference walk steps one day at a time through the rest of the current week in the given
    // direction and takes the first day whose weekday bit is in the mask. Failing that, it moves
    // to the first or last masked weekday of the week and jumps interval whole weeks on. Its
    // result is always marked valid.
    const auto dayByDay = [](const COleDateTime& date, uint32_t mask, int weekStart, int interval, int direction) {
        // For an invalid date, the offset makes the inner loop run zero times: 6 - 6 going
        // forward, 0 going back.
        const int offset = IsValidDate(date) ? GetWeekdayOffset(date, weekStart) : (direction > 0 ? 6 : 0);
        for (int k = 1; k <= (direction > 0 ? 6 - offset : offset); ++k) {
            COleDateTime step = date;
            AddDays(step, direction * k);
            const int weekday = GetWeekdayNumber(step);
            // Days whose weekday number is not positive are passed over.
            if (weekday > 0 && (mask & (1u << weekday))) {
                step.SetStatus(COleDateTime::valid);
                return step;
            }
        }
        COleDateTime step = direction > 0 ? MoveToFirstMaskedWeekday(date, mask, weekStart, FALSE)
                                          : MoveToLastMaskedWeekday(date, mask, weekStart, FALSE);
        AddDays(step, 7 * interval * direction);
        step.SetStatus(COleDateTime::valid);
        return step;
    };
    // Dates on both sides of the OLE scale's zero, 30 December 1899, and near the ends of the
    // range, the years 100 and 9999.
    const COleDateTime days[] = {D(2024, 1, 1),   D(2024, 3, 9),   D(1950, 6, 15), D(1900, 1, 7),  D(1900, 1, 1),
                                 D(1899, 12, 30), D(1899, 12, 25), D(100, 1, 9),   D(9999, 12, 20)};
    // Seconds into the day, many of them just below 86400, at the edge of the day's last second.
    const double seconds[] = {0, 1e-7, 43200, 86398.9, 86399, 86399.4, 86399.4999, 86399.5, 86399.7, 86399.99999};
    for (const COleDateTime& day : days) {
        for (const double second : seconds) {
            const double fraction = second / 86400.0;
            // Before the zero, an OLE date's time is a fraction away from zero, so it is
            // subtracted. For example, 29 December 1899 at noon is -1 - 0.5 = -1.5.
            double value = day.m_dt >= 0 ? day.m_dt + fraction : day.m_dt - fraction;
            // a few units of the last place either side, where a sum's rounding can cross the edge
            for (int i = 0; i < 4; ++i)
                value = std::nextafter(value, -1e9);
            // Walks nine neighbouring doubles, from four below the value to four above.
            for (int ulps = -4; ulps <= 4; ++ulps, value = std::nextafter(value, 1e9)) {
                const COleDateTime date(value);
                // Only even masks are used, so bit 0 stays clear and the loop covers every subset
                // of the seven weekday bits, 128 masks including the empty one.
                for (uint32_t mask = 0; mask <= 0xFE; mask += 0x02) {
                    for (const int weekStart : {1, 2, 5, 7}) {
                        for (const int interval : {1, 3}) {
                            // The series starts in year 100, on or before every tested date.
                            const SeriesItem item = Series(kWeekly | mask, interval, D(100, 1, 1), weekStart);
                            const COleDateTime next = item.GetNextOccurrence(date);
                            const COleDateTime previous = item.GetPreviousOccurrence(date);
                            const COleDateTime wantedNext = dayByDay(date, mask, weekStart, interval, 1);
                            const COleDateTime wantedPrevious = dayByDay(date, mask, weekStart, interval, -1);
                            // ASSERT stops at the first mismatch; the loops cover 9 × 10 × 9 × 128
                            // × 4 × 2 = 829,440 combinations.
                            ASSERT_EQ(next.m_dt, wantedNext.m_dt) << Text(date) << " " << second << " " << mask;
                            ASSERT_EQ(previous.m_dt, wantedPrevious.m_dt) << Text(date) << " " << second << " " << mask;
                            ASSERT_EQ(next.GetStatus(), wantedNext.GetStatus());
                        }
                    }
                }
            }
        }
    }
}
