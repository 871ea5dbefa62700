#include "common/Dates.h"
#include "framework/RecurrenceDates.h"

#include <gtest/gtest.h>

#include <string>

using platform::ToUtf8;
using qmtr::test::D;

namespace {

std::string WeekdayText(const COleDateTime& date) { return ToUtf8(FormatDateTime(date, u"%Y-%m-%d %H:%M %a")); }

constexpr DWORD kSunday = 0x02, kMonday = 0x04, kTuesday = 0x08, kThursday = 0x20, kFriday = 0x40;

}  // namespace

TEST(RecurrenceDates, WeekOfMonthDayByDayKind)
{
    struct Case {
        COleDateTime month;
        DWORD pattern;
        const char* expected;
    };
    const Case cases[] = {
        // May 2020 runs Friday 1st to Sunday 31st
        {D(2020, 5, 17, 9, 0, 0), kRecurDayKindWeekday | kRecurWeekLast, "2020-05-29 00:00 Fri"},
        {D(2020, 5, 17), kRecurDayKindWeekday | kRecurWeekNextToLast, "2020-05-28 00:00 Thu"},
        {D(2020, 5, 17), kRecurDayKindWeekday | kRecurWeekFirst, "2020-05-01 00:00 Fri"},
        {D(2020, 5, 17), kRecurDayKindWeekday | kRecurWeekFifth, "2020-05-07 00:00 Thu"},
        {D(2020, 5, 17), kRecurDayKindWeekendDay | kRecurWeekFirst, "2020-05-02 00:00 Sat"},
        {D(2020, 5, 17), kRecurDayKindWeekendDay | kRecurWeekLast, "2020-05-31 00:00 Sun"},
        {D(2020, 5, 17), kRecurDayKindWeekendDay | kRecurWeekNextToLast, "2020-05-30 00:00 Sat"},
        {D(2020, 5, 17), kRecurDayKindDay | kRecurWeekThird, "2020-05-03 00:00 Sun"},
        {D(2020, 5, 17), kRecurDayKindDay | kRecurWeekLast, "2020-05-31 00:00 Sun"},
        {D(2020, 2, 3), kRecurDayKindDay | kRecurWeekNextToLast, "2020-02-28 00:00 Fri"},
        {D(2020, 5, 17), kRecurDayKindDay, "2020-05-01 00:00 Fri"},
        // June 2020 begins on a Monday
        {D(2020, 6, 20), kRecurDayKindWeekendDay | kRecurWeekFirst, "2020-06-06 00:00 Sat"},
        {D(2020, 6, 20), 0x70000000 | kRecurWeekLast, "2020-06-01 00:00 Mon"},  // unknown kind
    };
    for (const auto& c : cases) {
        COleDateTime date = c.month;
        SetWeekOfMonthDay(date, c.pattern);
        EXPECT_EQ(WeekdayText(date), c.expected) << std::hex << c.pattern;
    }
}

TEST(RecurrenceDates, WeekdayOfMonth)
{
    struct Case {
        COleDateTime month;
        DWORD pattern;
        int months;
        const char* expected;
    };
    const Case cases[] = {
        {D(2020, 8, 12, 10, 30, 0), kSunday | kRecurWeekLast, 1, "2020-08-30 10:30 Sun"},  // five Sundays
        {D(2020, 9, 12, 10, 30, 0), kSunday | kRecurWeekLast, 1, "2020-09-27 10:30 Sun"},  // four
        {D(2020, 9, 12), kSunday | kRecurWeekNextToLast, 1, "2020-09-20 00:00 Sun"},
        {D(2020, 8, 12), kSunday | kRecurWeekNextToLast, 1, "2020-08-23 00:00 Sun"},
        {D(2020, 3, 31), kTuesday | kRecurWeekSecond, 1, "2020-03-10 00:00 Tue"},
        {D(2020, 3, 31), kTuesday | kRecurWeekFirst, 1, "2020-03-03 00:00 Tue"},
        // fifth Sunday: September and October 2020 have none, November has
        {D(2020, 9, 12), kSunday | kRecurWeekFifth, 1, "2020-11-29 00:00 Sun"},
        {D(2020, 9, 12), kSunday | kRecurWeekFifth, 3,
         "2023-12-31 00:00 Sun"},  // quarterly: first fifth Sunday in 2023
        {D(2020, 8, 12), kSunday | kRecurWeekFifth, 1, "2020-08-30 00:00 Sun"},
    };
    for (const auto& c : cases) {
        COleDateTime date = c.month;
        AdvanceToWeekdayOfMonth(date, c.pattern, c.months);
        EXPECT_EQ(WeekdayText(date), c.expected) << std::hex << c.pattern << " " << std::dec << c.months;
    }
}

TEST(RecurrenceDates, NextMaskedWeekdayAndWeekOfMonth)
{
    COleDateTime date = D(2020, 3, 5);  // Thursday
    EXPECT_EQ(MoveToNextMaskedWeekday(date, kSunday), 1);
    EXPECT_EQ(WeekdayText(date), "2020-03-08 00:00 Sun");
    EXPECT_EQ(MoveToNextMaskedWeekday(date, kSunday), 1);  // already there
    EXPECT_EQ(WeekdayText(date), "2020-03-08 00:00 Sun");
    EXPECT_EQ(MoveToNextMaskedWeekday(date, kSunday | kMonday), 0);
    EXPECT_EQ(MoveToNextMaskedWeekday(date, 0), 0);
    EXPECT_EQ(WeekdayText(date), "2020-03-08 00:00 Sun");

    COleDateTime firstSunday = D(2020, 9, 6);
    EXPECT_EQ(AdvanceToWeekOfMonth(firstSunday, kRecurWeekFifth, 0), 0);  // September 2020 has four
    EXPECT_EQ(WeekdayText(firstSunday), "2020-09-06 00:00 Sun");
    EXPECT_EQ(AdvanceToWeekOfMonth(firstSunday, kRecurWeekLast, 0), 1);
    EXPECT_EQ(WeekdayText(firstSunday), "2020-09-27 00:00 Sun");
    COleDateTime other = D(2020, 9, 6);
    EXPECT_EQ(AdvanceToWeekOfMonth(other, kRecurWeekFirst | kRecurWeekLast, 0), 0);
}

TEST(RecurrenceDates, FirstAndLastMaskedWeekdayOfWeek)
{
    const COleDateTime wednesday = D(2020, 3, 4);
    const DWORD mondayFriday = kMonday | kFriday;
    EXPECT_EQ(WeekdayText(MoveToFirstMaskedWeekday(wednesday, mondayFriday, 1, FALSE)), "2020-03-02 00:00 Mon");
    EXPECT_EQ(WeekdayText(MoveToLastMaskedWeekday(wednesday, mondayFriday, 1, FALSE)), "2020-03-06 00:00 Fri");
    EXPECT_EQ(WeekdayText(MoveToFirstMaskedWeekday(wednesday, mondayFriday, 1, TRUE)), "2020-03-04 00:00 Wed");
    // a week beginning on Thursday: Thursday 27 February to Wednesday 4 March
    EXPECT_EQ(WeekdayText(MoveToFirstMaskedWeekday(wednesday, mondayFriday, 5, FALSE)), "2020-02-28 00:00 Fri");
    EXPECT_EQ(WeekdayText(MoveToLastMaskedWeekday(wednesday, mondayFriday, 5, FALSE)), "2020-03-02 00:00 Mon");
    EXPECT_EQ(WeekdayText(MoveToFirstMaskedWeekday(wednesday, 0, 1, FALSE)), "2020-03-01 00:00 Sun");

    EXPECT_EQ(GetWeekdayOffset(wednesday, 1), 3);
    EXPECT_EQ(GetWeekdayOffset(wednesday, 5), 6);
    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(GetWeekdayOffset(invalid, 1), 5);  // weekday -1
    EXPECT_EQ(GetWeekdayDistance(7, 1), 1);
    EXPECT_EQ(GetWeekdayDistance(2, 2), 0);
    EXPECT_EQ(GetWeekdayDistance(3, 1), 5);
}

TEST(RecurrenceDates, FirstOccurrence)
{
    const DWORD daily = kRecurDaily, weekly = kRecurWeekly, monthly = kRecurMonthly, yearly = kRecurYearly;
    const DWORD dayOfMonth = kRecurSubKind1, weekRule = kRecurSubKind2;
    struct Case {
        COleDateTime start;
        DWORD pattern;
        int interval, day, month, result;
        const char* expected;
    };
    const Case cases[] = {
        {D(2020, 3, 7, 15, 0, 0), daily | kRecurSubKind2, 1, 0, 0, 1, "2020-03-09 00:00 Mon"},  // from a Saturday
        {D(2020, 3, 8), daily | kRecurSubKind2, 1, 0, 0, 1, "2020-03-09 00:00 Mon"},
        {D(2020, 3, 10, 8, 0, 0), daily | dayOfMonth, 3, 0, 0, 1, "2020-03-10 00:00 Tue"},
        {D(2020, 3, 10), weekly | dayOfMonth, 1, 0, 0, 1, "2020-03-10 00:00 Tue"},
        {D(2020, 3, 10), weekly | weekRule, 1, 0, 0, 0, "2020-03-10 00:00 Tue"},
        {D(2020, 3, 10), daily, 1, 0, 0, 0, "2020-03-10 00:00 Tue"},
        // day N of every `interval` months
        {D(2020, 3, 10), monthly | dayOfMonth, 1, 20, 0, 1, "2020-03-20 00:00 Fri"},
        {D(2020, 3, 10), monthly | dayOfMonth, 2, 20, 0, 1, "2020-03-20 00:00 Fri"},  // kept for interval 2
        {D(2020, 3, 25), monthly | dayOfMonth, 2, 20, 0, 1, "2020-05-20 00:00 Wed"},
        {D(2020, 3, 20, 18, 0, 0), monthly | dayOfMonth, 3, 20, 0, 1, "2020-03-20 00:00 Fri"},
        {D(2021, 2, 10), monthly | dayOfMonth, 1, 31, 0, 1, "2021-02-28 00:00 Sun"},
        {D(2021, 1, 31, 1, 0, 0), monthly | dayOfMonth, 1, 30, 0, 1, "2021-02-28 00:00 Sun"},
        // week-of-month rule: second Tuesday
        {D(2020, 3, 5), monthly | weekRule | kTuesday | kRecurWeekSecond, 1, 0, 0, 1, "2020-03-10 00:00 Tue"},
        {D(2020, 3, 15), monthly | weekRule | kTuesday | kRecurWeekSecond, 1, 0, 0, 1, "2020-04-14 00:00 Tue"},
        {D(2020, 3, 15), monthly | weekRule | kTuesday | kRecurWeekSecond, 2, 0, 0, 1, "2020-05-12 00:00 Tue"},
        {D(2020, 3, 15), monthly | weekRule | kRecurDayKindWeekday | kRecurWeekLast, 1, 0, 0, 1,
         "2020-03-31 00:00 Tue"},
        {D(2020, 3, 15), monthly | weekRule | kSunday | kMonday | kRecurWeekFirst, 1, 0, 0, 0,
         "2020-03-01 00:00 Sun"},  // two weekdays in the mask
        // yearly
        {D(2020, 3, 15), yearly | dayOfMonth, 1, 31, 4, 1, "2020-04-30 00:00 Thu"},
        {D(2020, 5, 15), yearly | dayOfMonth, 1, 31, 4, 1, "2021-04-30 00:00 Fri"},
        {D(2020, 5, 15), yearly | dayOfMonth, 2, 29, 2, 1, "2022-02-28 00:00 Mon"},
        {D(2020, 6, 1), yearly | weekRule | kMonday | kRecurWeekLast, 1, 0, 5, 1, "2021-05-31 00:00 Mon"},
        {D(2020, 5, 1), yearly | weekRule | kThursday | kRecurWeekFourth, 1, 0, 11, 1, "2020-11-26 00:00 Thu"},
        {D(2020, 5, 1), yearly | kRecurSubKind4, 1, 0, 11, 1, "2020-05-01 00:00 Fri"},
        {D(2020, 5, 1), yearly | dayOfMonth, 1, 5, 13, 0, "2020-05-01 00:00 Fri"},
    };
    for (const auto& c : cases) {
        COleDateTime first;
        EXPECT_EQ(GetFirstOccurrence(first, c.start, c.pattern, 0, c.interval, c.day, c.month), c.result)
            << std::hex << c.pattern << " " << c.expected;
        EXPECT_EQ(WeekdayText(first), c.expected) << std::hex << c.pattern;
    }
}
