#include "framework/SupportTime.h"

#include "common/Dates.h"
#include "common/TestEnv.h"
#include "platform/Clock.h"
#include "platform/SystemTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using platform::ToUtf8;

namespace {

using qmtr::test::D;
using qmtr::test::Stamp;
using qmtr::test::Text;

constexpr double kSecond = 1.0 / 86400.0;

}  // namespace

TEST(OleDate, FieldsAndDayNumbers)
{
    struct Case {
        int y, mo, d, h, mi, s;
        double value;
    };
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},       {1899, 12, 30, 12, 0, 0, 0.5},
        {1899, 12, 29, 6, 0, 0, -1.25},  // the fraction runs forward below zero
        {1899, 12, 28, 18, 0, 0, -2.75},    {1900, 1, 1, 0, 0, 0, 2.0},
        {2000, 2, 29, 18, 0, 0, 36585.75},  {100, 1, 1, 0, 0, 0, -657434.0},
        {9999, 12, 31, 0, 0, 0, 2958465.0},
    };
    for (const auto& c : cases) {
        COleDateTime date(c.y, c.mo, c.d, c.h, c.mi, c.s);
        ASSERT_EQ(date.GetStatus(), COleDateTime::valid) << c.y;
        EXPECT_DOUBLE_EQ(date.m_dt, c.value) << c.y << "-" << c.mo << "-" << c.d;
        COleDateTime back(c.value);
        EXPECT_EQ(back.GetYear(), c.y);
        EXPECT_EQ(back.GetMonth(), c.mo);
        EXPECT_EQ(back.GetDay(), c.d);
        EXPECT_EQ(back.GetHour(), c.h);
    }
    EXPECT_EQ(Text(COleDateTime(-0.5)), "1899-12-30 12:00:00");
    EXPECT_EQ(Text(COleDateTime(1.0 - 0.4 * kSecond)), "1899-12-31 00:00:00");  // nearest second
    EXPECT_EQ(D(2020, 3, 1).GetDayOfWeek(), 1);                                 // Sunday
    EXPECT_EQ(D(2020, 2, 29).GetDayOfWeek(), 7);                                // Saturday
    EXPECT_EQ(D(2020, 12, 31).GetDayOfYear(), 366);
}

TEST(OleDate, FieldsOutOfRangeAreInvalid)
{
    struct Case {
        int y, mo, d, h, mi, s;
    };
    const Case cases[] = {
        {2021, 2, 29, 0, 0, 0}, {2020, 2, 30, 0, 0, 0}, {2020, 13, 1, 0, 0, 0}, {2020, 0, 1, 0, 0, 0},
        {2020, 1, 1, 24, 0, 0}, {2020, 1, 1, 0, 60, 0}, {2020, 1, 1, 0, 0, 60}, {99, 12, 31, 0, 0, 0},
        {10000, 1, 1, 0, 0, 0}, {2020, -1, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        COleDateTime date;
        EXPECT_EQ(date.SetDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s), 1) << c.y << "-" << c.mo << "-" << c.d;
        EXPECT_EQ(date.GetStatus(), COleDateTime::invalid);
        EXPECT_EQ(date.GetYear(), -1);
    }
    SYSTEMTIME feb30{};
    feb30.wYear = 2020;
    feb30.wMonth = 2;
    feb30.wDay = 30;
    EXPECT_EQ(COleDateTime(feb30).GetStatus(), COleDateTime::invalid);
}

// The weekday is read without the calendar date: it must agree with the full
// conversion, also where that fails (years 100 and 9999 at their edges, the
// fraction running forward below zero, rounding into the next day).
TEST(OleDate, WeekdayAgreesWithTheFullConversion)
{
    const double first = -657434.0;  // 0100-01-01
    const double last = 2958465.0;   // 9999-12-31
    const double dates[] = {
        0.0,   -0.25,        -1.0,        -1.75,     1.5,     43890.0,        43890.99999,      43890.9999999,
        first, first - 1e-9, first - 0.5, first - 1, last,    last + 0.99999, last + 0.9999999, last + 1,
        3e6,   -7e5,         1e300,       NAN,       -2.5e-6,
    };
    for (double date : dates) {
        SYSTEMTIME st{};
        const bool converted = platform::VariantTimeToSystemTime(date, st);
        int weekday = -1;
        EXPECT_EQ(platform::VariantTimeToWeekday(date, weekday), converted) << date;
        if (converted) {
            EXPECT_EQ(weekday, st.wDayOfWeek) << date;
        }
        const COleDateTime ole(date);
        SYSTEMTIME fields{};
        EXPECT_EQ(ole.GetDayOfWeek(), ole.GetAsSystemTime(fields) ? fields.wDayOfWeek + 1 : -1) << date;
    }
}

// Dates round to the second as std::llround would, halves away from zero.
// Seconds from 1970 and back without the fields are what the fields and a
// FILETIME give: across the range, about the years 1601 and 9999, fractions
// that round to the next day, and values below zero.
TEST(OleDate, UnixSecondsAreThoseOfTheFieldsAndAFileTime)
{
    const auto byFields = [](double date, int64_t& seconds) {
        SYSTEMTIME st;
        FILETIME ft;
        if (!platform::VariantTimeToSystemTime(date, st) || !platform::SystemTimeToFileTime(st, ft))
            return false;
        seconds = (static_cast<int64_t>(platform::FileTimeToTicks(ft)) - platform::kUnixEpochTicks) /
                  platform::kTicksPerSecond;
        return true;
    };
    const auto backByFields = [](int64_t seconds, double& date) {
        SYSTEMTIME st;
        const int64_t ticks = seconds * platform::kTicksPerSecond + platform::kUnixEpochTicks;
        return ticks >= 0 &&
               platform::FileTimeToSystemTime(platform::TicksToFileTime(static_cast<uint64_t>(ticks)), st) &&
               platform::SystemTimeToVariantTime(st, date);
    };
    std::vector<double> dates = {0.0,
                                 -0.5,
                                 -1.75,
                                 1.0 - kSecond / 2,
                                 -1.0 + kSecond / 3,
                                 45000.99999999,
                                 D(1601, 1, 1).m_dt,
                                 D(1601, 1, 1).m_dt - kSecond,
                                 D(1600, 12, 31, 23, 59, 59).m_dt,
                                 D(9999, 12, 31, 23, 59, 59).m_dt,
                                 D(9999, 12, 31, 23, 59, 59).m_dt + kSecond / 2,
                                 -700000.0,
                                 3000000.0};
    for (double value = -700000.0; value < 3000000.0; value += 1234.56789)
        dates.push_back(value);
    for (const double date : dates) {
        int64_t wanted = 0, seconds = 0;
        const bool known = byFields(date, wanted);
        ASSERT_EQ(platform::VariantTimeToUnixSeconds(date, seconds), known) << date;
        if (!known)
            continue;
        EXPECT_EQ(seconds, wanted) << date;
        for (const int64_t shift : {int64_t{0}, int64_t{-1}, int64_t{1}, int64_t{-50400}, int64_t{50400}}) {
            double back = 0, wantedBack = 0;
            const bool knownBack = backByFields(seconds + shift, wantedBack);
            ASSERT_EQ(platform::UnixSecondsToVariantTime(seconds + shift, back), knownBack) << date << " " << shift;
            if (knownBack) {
                EXPECT_EQ(back, wantedBack) << date << " " << shift;
            }
        }
    }
}

TEST(OleDate, RoundingToTheSecondIsTheLibrarysRounding)
{
    const double values[] = {0.0,
                             0.5,
                             -0.5,
                             1.5,
                             -1.5,
                             2.5,
                             -2.5,
                             std::nextafter(0.5, 0.0),
                             std::nextafter(-0.5, 0.0),
                             std::nextafter(1.5, 2.0),
                             0.49999999999999994,
                             86399.5,
                             -86399.5,
                             2958465.0 * 86400.0 + 0.5,
                             -657434.0 * 86400.0 - 0.5,
                             4503599627370495.5,
                             -4503599627370495.5,
                             9007199254740992.0,
                             -9007199254740992.0,
                             43890.9999999 * 86400.0,
                             -0.25 * 86400.0};
    for (double value : values)
        EXPECT_EQ(platform::RoundHalfAway(value), std::llround(value)) << value;
}

// A date with milliseconds becomes the stamp its fields give.
TEST(OleDate, StampsAreThoseOfTheFields)
{
    const double first = -109205.0;  // 1601-01-01
    const double dates[] = {0.0,          -0.25,         1.5,          46000.375,           46000.9999942,
                            46000.99999,  first,         first - 1e-9, first - 0.5 / 86400, first + 0.99999,
                            -1.0 / 86400, 2958465.99999, 2958466.0,    -700000.0,           NAN};
    for (const double date : dates) {
        for (const WORD milliseconds : {0, 1, 999, 1000}) {
            SYSTEMTIME st{};
            FILETIME expected{}, stamp{};
            const bool fields = platform::VariantTimeToSystemTime(date, st);
            st.wMilliseconds = milliseconds;
            const bool converted = fields && platform::SystemTimeToFileTime(st, expected);
            EXPECT_EQ(platform::VariantTimeToFileTime(date, milliseconds, stamp), converted) << date;
            if (converted) {
                EXPECT_EQ(platform::FileTimeToTicks(stamp), platform::FileTimeToTicks(expected)) << date;
            }
        }
    }
}

TEST(OleDate, ArithmeticAcrossZero)
{
    COleDateTime date(-1.25);  // 29 December 1899 06:00
    AddDays(date, 1);
    EXPECT_DOUBLE_EQ(date.m_dt, 0.25);
    AddDays(date, -1);
    EXPECT_DOUBLE_EQ(date.m_dt, -1.25);
    AddDays(date, -1);
    EXPECT_DOUBLE_EQ(date.m_dt, -2.25);

    EXPECT_DOUBLE_EQ((COleDateTime(0.25) - COleDateTimeSpan(0, 12, 0, 0)).m_dt, -1.75);  // 29 Dec 18:00
    EXPECT_DOUBLE_EQ((COleDateTime(-1.75) + COleDateTimeSpan(0, 6, 0, 0)).m_dt, 0.0);
    EXPECT_DOUBLE_EQ((COleDateTime(0.25) - COleDateTime(-1.25)).GetTotalDays(), 1.0);
    // order follows the continuous scale: 06:00 is before 18:00 on 29 December
    EXPECT_TRUE(COleDateTime(-1.25) < COleDateTime(-1.75));
    EXPECT_FALSE(COleDateTime(-1.75) < COleDateTime(-1.25));

    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    AddDays(invalid, 3);
    EXPECT_EQ(invalid.GetStatus(), COleDateTime::invalid);  // the status is kept
    EXPECT_FALSE(invalid < D(2020, 1, 1));
    EXPECT_FALSE(D(2020, 1, 1) < invalid);
    EXPECT_EQ((invalid + COleDateTimeSpan(1, 0, 0, 0)).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ((D(9999, 12, 31) + COleDateTimeSpan(1, 0, 0, 0)).GetStatus(), COleDateTime::invalid);
}

TEST(OleDate, Spans)
{
    const COleDateTimeSpan span(1, 12, 30, 15);
    EXPECT_DOUBLE_EQ(span.GetTotalDays(), 1.0 + 12 / 24.0 + 30 / 1440.0 + 15 / 86400.0);
    EXPECT_EQ(span.GetDays(), 1);
    EXPECT_EQ(span.GetHours(), 12);
    EXPECT_EQ(span.GetMinutes(), 30);
    EXPECT_EQ(span.GetSeconds(), 15);
    EXPECT_EQ(COleDateTimeSpan(3615897, 0, 0, 0).GetStatus(), COleDateTimeSpan::valid);
    EXPECT_EQ(COleDateTimeSpan(3615898, 0, 0, 0).GetStatus(), COleDateTimeSpan::invalid);
    EXPECT_EQ(COleDateTimeSpan(-3615898, 0, 0, 0).GetStatus(), COleDateTimeSpan::invalid);

    struct Case {
        double days;
        bool whole;
    };
    const Case cases[] = {
        {1.0, true},  {3.0, true},  {2.0 - 0.3 * kSecond, true}, {2.0 + 0.3 * kSecond, true},
        {0.0, false}, {0.5, false}, {1.0 + 1.0 / 1440, false},   {-1.0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWholeDaysSpan(COleDateTimeSpan(c.days)), c.whole) << c.days;
    // half a second is added before the minutes are cut
    EXPECT_EQ(SpanMinutes(COleDateTimeSpan((29 * 60 + 59.6) / 86400.0)), 30);
    EXPECT_EQ(SpanMinutes(COleDateTimeSpan((29 * 60 + 59.4) / 86400.0)), 29);
    EXPECT_EQ(SpanMinutes(-COleDateTimeSpan(0, 1, 0, 0)), -60);
}

TEST(OleDate, SameDateTimeWithinHalfASecond)
{
    COleDateTime nullDate, invalid;
    nullDate.SetStatus(COleDateTime::null);
    invalid.SetStatus(COleDateTime::invalid);
    const COleDateTime noon = D(2020, 5, 4, 12, 0, 0);
    struct Case {
        COleDateTime a, b;
        bool same;
    };
    const Case cases[] = {
        {noon, COleDateTime(noon.m_dt + 0.4 * kSecond), true},
        {noon, COleDateTime(noon.m_dt + 0.6 * kSecond), false},
        {COleDateTime(-1.25), COleDateTime(-1.25 - 0.4 * kSecond), true},
        {COleDateTime(-1.0), COleDateTime(-0.99999), false},  // two days apart, close as numbers
        {nullDate, nullDate, true},
        {invalid, invalid, false},
        {noon, nullDate, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSameDateTime(c.a, c.b), c.same) << c.a.m_dt << " " << c.b.m_dt;
        EXPECT_EQ(c.a == c.b, c.same);
    }
    EXPECT_TRUE(nullDate <= nullDate);
    EXPECT_FALSE(nullDate < nullDate);
    EXPECT_TRUE(IsSameDay(D(2020, 5, 4, 0, 0, 0), D(2020, 5, 4, 23, 59, 59)));
    EXPECT_FALSE(IsSameDay(D(2020, 5, 4), invalid));
}

TEST(OleDate, AddMonths)
{
    struct Case {
        COleDateTime from;
        int day, months;
        int result;
        const char* expected;
    };
    const Case cases[] = {
        {D(2021, 1, 31, 9, 30, 0), 31, 1, 1, "2021-02-28 09:30:00"},
        {D(2020, 1, 31), 31, 1, 1, "2020-02-29 00:00:00"},
        {D(2020, 11, 15), 15, 3, 1, "2021-02-15 00:00:00"},
        {D(2020, 1, 10), 10, -1, 1, "2019-12-10 00:00:00"},
        {D(2020, 3, 31), 31, -13, 1, "2019-02-28 00:00:00"},
        {D(2020, 5, 5), 5, 24, 1, "2022-05-05 00:00:00"},
        {D(2020, 5, 5), 0, 1, 0, "2020-05-05 00:00:00"},  // day 0 leaves the date
        {D(2020, 5, 5), 40, 1, 1, "2020-06-30 00:00:00"},
        {D(9999, 12, 5), 5, 1, 0, "<unk>"},
    };
    for (const auto& c : cases) {
        COleDateTime date = c.from;
        EXPECT_EQ(AddMonths(date, c.day, c.months), c.result) << c.expected;
        EXPECT_EQ(Text(date), c.expected);
    }
}

TEST(OleDate, WholeYearsBetween)
{
    struct Case {
        COleDateTime from, to;
        int years;
    };
    const Case cases[] = {
        {D(2000, 2, 29), D(2001, 2, 28), 1},  {D(2000, 2, 29), D(2004, 2, 28), 3},
        {D(2000, 2, 29), D(2004, 2, 29), 4},  {D(2000, 2, 29), D(2001, 2, 27), 0},
        {D(1990, 6, 15), D(2020, 6, 14), 29}, {D(1990, 6, 15), D(2020, 6, 15), 30},
        {D(2020, 6, 15), D(1990, 6, 15), 0},  {COleDateTime(-400.0), COleDateTime(-10.0), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetWholeYearsBetween(c.from, c.to), c.years) << Text(c.from) << " " << Text(c.to);
}

TEST(OleDate, DateAndTimeParts)
{
    const COleDateTime date = D(2020, 3, 1, 10, 5, 7);
    EXPECT_EQ(Text(GetDatePart(date)), "2020-03-01 00:00:00");
    EXPECT_EQ(Text(GetDatePart(COleDateTime(-1.75))), "1899-12-29 00:00:00");
    EXPECT_DOUBLE_EQ(GetTimePart(date).m_dt, (10 * 60 + 5) / 1440.0);  // seconds dropped
    EXPECT_EQ(Text(CombineDateAndTime(D(2021, 7, 4), date)), "2021-07-04 10:05:07");
    EXPECT_TRUE(IsMidnight(D(2021, 7, 4)));
    EXPECT_FALSE(IsMidnight(date));

    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(Text(CombineDateAndTime(D(2021, 7, 4), invalid)), "2021-07-04 00:00:00");
    EXPECT_EQ(GetDatePart(invalid).GetStatus(), COleDateTime::invalid);
    COleDateTime target = D(2021, 7, 4);
    SetTimeOfDay(target, invalid);
    EXPECT_EQ(Text(target), "2021-07-04 00:00:00");
    SetTimeOfDay(target, date);
    EXPECT_EQ(Text(target), "2021-07-04 10:05:07");

    COleDateTime time;
    EXPECT_EQ(SetTimeValue(time, 23, 59, 59), 0);
    EXPECT_EQ(Text(time), "1899-12-30 23:59:59");
    EXPECT_EQ(SetTimeValue(time, 24, 0, 0), 1);
    EXPECT_EQ(time.GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(GetWeekdayNumber(time), -1);
    EXPECT_EQ(GetDateYear(date), 2020);
}

// The parts taken from the day and second give what the calendar fields give,
// bit for bit, over fractions below zero, rounding to the next day, leap days,
// the ends of the range and dates that are not valid.
TEST(OleDate, PartsAgreeWithTheFields)
{
    const auto byFields = [](const COleDateTime& date, const COleDateTime& time, int part) {
        SYSTEMTIME d, t;
        if (!date.GetAsSystemTime(d) || (part == 2 && !time.GetAsSystemTime(t)))
            return date;
        if (part == 0)
            return COleDateTime(d.wYear, d.wMonth, d.wDay, 0, 0, 0);
        if (part == 1)
            return COleDateTime(1899, 12, 30, d.wHour, d.wMinute, 0);
        return COleDateTime(d.wYear, d.wMonth, d.wDay, t.wHour, t.wMinute, t.wSecond);
    };
    std::vector<COleDateTime> dates = {D(2000, 2, 29, 23, 59, 59),
                                       D(2024, 2, 29),
                                       D(1900, 2, 28, 12, 0, 1),
                                       COleDateTime(-1.75),
                                       COleDateTime(-0.5),
                                       COleDateTime(-1.0 + kSecond / 3),
                                       COleDateTime(1.0 - kSecond / 3),
                                       COleDateTime(45000.9999999),
                                       COleDateTime(-657434.0),
                                       COleDateTime(2958465.99999),
                                       COleDateTime(0.0)};
    for (double value = -700000.0; value < 3000000.0; value += 12345.678901)
        dates.emplace_back(value);
    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    COleDateTime null;
    null.SetStatus(COleDateTime::null);
    dates.push_back(invalid);
    dates.push_back(null);
    for (const COleDateTime& date : dates) {
        for (const COleDateTime& time : {dates[0], dates[3], dates[6], invalid, date}) {
            const COleDateTime parts[] = {GetDatePart(date), GetTimePart(date), CombineDateAndTime(date, time)};
            for (int part = 0; part < 3; ++part) {
                const COleDateTime expected = byFields(date, time, part);
                EXPECT_EQ(parts[part].GetStatus(), expected.GetStatus()) << date.m_dt << " " << part;
                EXPECT_EQ(parts[part].m_dt, expected.m_dt) << date.m_dt << " " << time.m_dt << " " << part;
            }
        }
    }
}

TEST(FileTimeValue, DatesAreThoseOfTheFields)
{
    // The stamp's date as its fields give it, milliseconds dropped; what the
    // fields refuse (the top bit set, years past 9999) is invalid.
    auto byFields = [](const FILETIME& stamp) {
        COleDateTime date;
        SYSTEMTIME st;
        if (IsZeroFileTime(stamp) || !platform::FileTimeToSystemTime(stamp, st))
            date.SetStatus(COleDateTime::invalid);
        else
            date = st;
        return date;
    };
    const uint64_t kYear10000 = platform::FileTimeToTicks(Stamp(9999, 12, 31, 23, 59, 59, 999)) + 10000;
    std::vector<uint64_t> ticks = {1,
                                   platform::kTicksPerSecond - 1,
                                   platform::kTicksPerSecond,
                                   uint64_t(platform::kUnixEpochTicks) - 1,
                                   uint64_t(platform::kUnixEpochTicks),
                                   platform::FileTimeToTicks(Stamp(1899, 12, 29, 23, 59, 59, 999)),
                                   platform::FileTimeToTicks(Stamp(1899, 12, 30, 0, 0, 0, 500)),
                                   platform::FileTimeToTicks(Stamp(2026, 3, 29, 1, 59, 59, 999)),
                                   kYear10000 - 1,
                                   kYear10000,
                                   0x7FFFFFFFFFFFFFFFull,
                                   0x8000000000000000ull,
                                   ~0ull};
    std::mt19937_64 random(1601);
    for (int i = 0; i < 2000; ++i)
        ticks.push_back(random() % (kYear10000 + kYear10000 / 8));
    for (const uint64_t t : ticks) {
        const FILETIME stamp = platform::TicksToFileTime(t);
        const COleDateTime expected = byFields(stamp);
        const COleDateTime date = FileTimeToDateTime(stamp);
        EXPECT_EQ(date.GetStatus(), expected.GetStatus()) << t;
        EXPECT_EQ(date.m_dt, expected.m_dt) << t;
    }
}

TEST(FileTimeValue, ConversionsWithDates)
{
    const FILETIME stamp = Stamp(2020, 3, 1, 10, 5, 7, 250);
    const COleDateTime date = FileTimeToDateTime(stamp);
    EXPECT_EQ(Text(date), "2020-03-01 10:05:07");  // whole seconds
    EXPECT_TRUE(FileTimeEquals(DateTimeToFileTime(date), Stamp(2020, 3, 1, 10, 5, 7, 0)));

    FILETIME zero{};
    // "no time" and the invalid stamp never become a real date
    EXPECT_EQ(FileTimeToDateTime(zero).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(FileTimeToDateTime(kInvalidFileTime).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(FileTimeToDateTime(platform::TicksToFileTime(0x8000000000000000ull)).GetStatus(), COleDateTime::invalid);

    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    EXPECT_FALSE(IsValidFileTime(OleDateToFileTime(invalid)));
    EXPECT_FALSE(IsValidFileTime(OleDateToFileTime(D(1600, 12, 31))));  // before the stamp's epoch
    EXPECT_TRUE(IsValidFileTime(OleDateToFileTime(D(1601, 1, 1))));
    EXPECT_FALSE(IsValidFileTime(FILETIME{0, 0xFFFFFFFFu}));
    EXPECT_FALSE(IsValidFileTime(FILETIME{0xFFFFFFFFu, 0}));

    FILETIME copy;
    CopyFileTimeValue(copy, stamp);
    EXPECT_TRUE(FileTimeEquals(copy, stamp));
    ClearFileTime(copy);
    EXPECT_TRUE(IsZeroFileTime(copy));
}

TEST(FileTimeValue, Comparisons)
{
    const FILETIME early = Stamp(2020, 1, 1, 0, 0, 0, 0), late = Stamp(2020, 1, 1, 0, 0, 0, 1);
    struct Case {
        FILETIME a, b;
        bool eq, ne, earlier, notLater, later, notEarlier;
    };
    const Case cases[] = {
        {early, late, false, true, true, true, false, false},
        {late, early, false, true, false, false, true, true},
        {early, early, true, false, false, true, false, true},
        {FILETIME{0, 1}, FILETIME{0xFFFFFFFFu, 0}, false, true, false, false, true, true},  // high half first
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileTimeEquals(c.a, c.b), c.eq);
        EXPECT_EQ(FileTimeDiffers(c.a, c.b), c.ne);
        EXPECT_EQ(FileTimeIsEarlier(c.a, c.b), c.earlier);
        EXPECT_EQ(FileTimeIsNotLater(c.a, c.b), c.notLater);
        EXPECT_EQ(FileTimeIsLater(c.a, c.b), c.later);
        EXPECT_EQ(FileTimeIsNotEarlier(c.a, c.b), c.notEarlier);
    }
}

TEST(FileTimeValue, AddMilliseconds)
{
    FILETIME stamp = Stamp(2020, 12, 31, 23, 59, 59, 999);
    AddFileTimeMilliseconds(stamp, 1);
    EXPECT_TRUE(FileTimeEquals(stamp, Stamp(2021, 1, 1, 0, 0, 0, 0)));

    // below a millisecond is cut, as the SYSTEMTIME round trip does
    stamp = platform::TicksToFileTime(platform::FileTimeToTicks(Stamp(2020, 1, 1, 0, 0, 0, 5)) + 7);
    AddFileTimeMilliseconds(stamp, 1);
    EXPECT_TRUE(FileTimeEquals(stamp, Stamp(2020, 1, 1, 0, 0, 0, 6)));

    stamp = Stamp(2020, 1, 1, 0, 0, 0, 500);
    AddFileTimeMilliseconds(stamp, 2500);
    EXPECT_TRUE(FileTimeEquals(stamp, Stamp(2020, 1, 1, 0, 0, 3, 0)));

    stamp = kInvalidFileTime;
    AddFileTimeMilliseconds(stamp, 1);
    EXPECT_TRUE(FileTimeEquals(stamp, kInvalidFileTime));

    stamp = Stamp(30827, 12, 31, 23, 59, 59, 999);
    AddFileTimeMilliseconds(stamp, 1);
    EXPECT_FALSE(IsValidFileTime(stamp));
}

TEST(FileTimeValue, IsoText)
{
    qmtr::test::ScopedTimeZone zone("Etc/GMT-1");  // one hour east of UTC
    EXPECT_EQ(ToUtf8(FileTimeToIsoText(FILETIME{})), "zero 1601-01-01T00:00:00.000Z");
    EXPECT_EQ(ToUtf8(FileTimeToIsoText(kInvalidFileTime)), "inv 0000-00-00T00:00:00.000Z");
    EXPECT_EQ(ToUtf8(FileTimeToIsoText(Stamp(2020, 3, 1, 10, 0, 0, 123))), "2020-03-01T09:00:00.123Z");
    EXPECT_EQ(ToUtf8(FileTimeToIsoText(Stamp(2020, 1, 1, 0, 30, 0, 999))), "2019-12-31T23:30:00.999Z");
    EXPECT_EQ(ToUtf8(FileTimeToIsoText(Stamp(10000, 1, 1, 0, 0, 0, 0))), "<unk>");  // no OLE date

    qmtr::test::ScopedTimeZone berlin("Europe/Berlin");
    EXPECT_EQ(ToUtf8(FileTimeToIsoText(Stamp(2020, 7, 1, 12, 0, 0, 500))), "2020-07-01T10:00:00.500Z");
    EXPECT_EQ(ToUtf8(FileTimeToIsoText(Stamp(2020, 3, 29, 2, 30, 0, 0))), "2020-03-29T01:30:00.000Z");  // skipped hour
}

TEST(DateFormat, Conversions)
{
    const COleDateTime date = D(2020, 3, 1, 14, 5, 7);  // a Sunday
    struct Case {
        const char16_t* format;
        const char* expected;
    };
    const Case cases[] = {
        {u"%c", "03/01/20 14:05:07"},
        {u"%x", "03/01/20"},
        {u"%X", "14:05:07"},
        {u"%#x", "Sunday, March 1, 2020"},
        {u"%#c", "Sunday, March 1, 2020 14:05:07"},
        {u"%a %A %b %B", "Sun Sunday Mar March"},
        {u"%d.%m.%y %I %p %j", "01.03.20 02 PM 061"},
        {u"%#d/%#m %#H", "1/3 14"},
        {u"%U %W %w", "09 08 0"},
        {u"%Y-%m-%dT%H:%M:%S.", "2020-03-01T14:05:07."},
        {u"100%% %q", "100% %q"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToUtf8(FormatDateTime(date, c.format)), c.expected) << ToUtf8(c.format);

    // Padding to the width, and none with '#'.
    EXPECT_EQ(ToUtf8(FormatDateTime(D(105, 1, 2, 3, 4, 5), u"%Y %#Y %j %C")), "0105 105 002 01");
    EXPECT_EQ(ToUtf8(FormatDateTimeLocale(date)), "03/01/20 14:05:07");
    EXPECT_EQ(ToUtf8(FormatDateForLog(date)), "03/01/2020");
    EXPECT_EQ(ToUtf8(FormatDateTimeForLog(date)), "03/01/2020 14:05:07");
    EXPECT_EQ(ToUtf8(FormatFileTimeForLog(Stamp(2020, 3, 1, 14, 5, 7, 900))), "03/01/2020 14:05:07");
    EXPECT_EQ(ToUtf8(FormatFileTimeForLog(FILETIME{})), "<unk>");
}

TEST(DateFormat, EarlyDatesAndInvalid)
{
    const COleDateTime newYear1900 = D(1900, 1, 1);  // value 2.0
    EXPECT_EQ(ToUtf8(FormatDateTime(newYear1900, u"%c")), "01/01/1900 00:00:00");
    // only the first applicable rewrite is made
    EXPECT_EQ(ToUtf8(FormatDateTime(newYear1900, u"%x|%c")), "01/01/00|01/01/1900 00:00:00");
    EXPECT_EQ(ToUtf8(FormatDateTime(newYear1900, u"%x")), "01/01/1900");
    EXPECT_EQ(ToUtf8(FormatDateTime(newYear1900, u"%y")), "1900");
    EXPECT_EQ(ToUtf8(FormatDateTime(D(1900, 1, 2), u"%y %x")), "00 01/02/00");  // after the rewrite range

    COleDateTime invalid, nullDate;
    invalid.SetStatus(COleDateTime::invalid);
    nullDate.SetStatus(COleDateTime::null);
    for (const COleDateTime& d : {invalid, nullDate}) {
        EXPECT_EQ(ToUtf8(FormatDateTime(d, u"%Y")), "<unk>");
        EXPECT_EQ(ToUtf8(FormatDateForLog(d)), "<unk>");
        EXPECT_EQ(ToUtf8(FormatDateTimeForLog(d)), "<unk>");
    }
}

// Now in local time is what the clock's time fields turned into local time
// give, whatever the fraction of its second, around changes of offset, and at
// the ends of the dates' range.
TEST(CurrentTime, IsTheLocalTimeOfTheClocksFields)
{
    const char* zones[] = {"Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns", "UTC"};
    const uint64_t stamps[] = {
        platform::FileTimeToTicks(Stamp(2026, 3, 29, 0, 59, 59, 999)),
        platform::FileTimeToTicks(Stamp(2026, 3, 29, 1, 0, 0, 0)),
        platform::FileTimeToTicks(Stamp(2026, 10, 25, 0, 59, 59, 500)),
        platform::FileTimeToTicks(Stamp(2026, 4, 4, 14, 59, 59, 999)),
        platform::FileTimeToTicks(Stamp(2026, 4, 4, 15, 0, 0, 1)),
        platform::FileTimeToTicks(Stamp(1601, 1, 1, 0, 0, 0, 0)),
        platform::FileTimeToTicks(Stamp(1601, 1, 2, 12, 0, 0, 0)),
        platform::FileTimeToTicks(Stamp(9999, 12, 31, 23, 59, 59, 999)),
        platform::FileTimeToTicks(Stamp(1969, 12, 31, 23, 59, 59, 999)),
        0,
        9999999,
    };
    for (const char* name : zones) {
        qmtr::test::ScopedTimeZone zone(name);
        for (const uint64_t ticks : stamps) {
            platform::ManualClock clock(static_cast<int64_t>(ticks));
            platform::ScopedClock installed(clock);
            SYSTEMTIME st;
            platform::GetLocalTime(st);
            const COleDateTime expected(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
            const COleDateTime now = GetCurrentDateTime();
            EXPECT_EQ(now.GetStatus(), expected.GetStatus()) << name << " " << ticks;
            EXPECT_EQ(now.m_dt, expected.m_dt) << name << " " << ticks << " " << Text(now) << " " << Text(expected);
        }
    }
}

TEST(CurrentTime, FollowsTheClockAndZone)
{
    qmtr::test::ScopedTimeZone zone("America/New_York");
    // 2020-03-01 03:30:15.700 UTC is 2020-02-29 22:30:15 in New York
    platform::ManualClock clock(platform::FileTimeToTicks(Stamp(2020, 3, 1, 3, 30, 15, 700)));
    platform::ScopedClock installed(clock);
    EXPECT_EQ(Text(GetCurrentDateTime()), "2020-02-29 22:30:15");
    EXPECT_EQ(Text(GetToday()), "2020-02-29 00:00:00");
}
