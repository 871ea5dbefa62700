/*
 * Tests conversion between local time and UTC for OLE dates and FILETIME stamps, under zones set
 * through ScopedTimeZone. Table-driven cases convert a local date to UTC and back, which shows how
 * skipped and repeated hours are resolved. UtcOleDateToLocal is compared bit for bit with a
 * conversion through SYSTEMTIME. Other tests check that each kind of TZ change is seen at the next
 * call, and that invalid, null and out-of-range input is reported through the converted flag. The
 * last test checks that local stamps in a repeated stretch map to its start.
 */
#include "framework/SupportTime.h"

#include "common/Dates.h"
#include "common/TestEnv.h"
#include "platform/TimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

using platform::ToUtf8;

namespace {

using qmtr::test::D;
using qmtr::test::Stamp;
using qmtr::test::Text;

// One conversion: zone name, local input, expected UTC text and expected local text after
// converting back; back differs from the input only where the local time was skipped.
struct ZoneCase {
    const char* zone;
    COleDateTime local;
    const char* utc;
    const char* back;  // local again from the UTC result
};

void CheckCases(const ZoneCase* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const auto& c = cases[i];
        // Each case sets its own zone, restored when zone leaves scope at the end of the
        // iteration.
        qmtr::test::ScopedTimeZone zone(c.zone);
        // Starts false so that a conversion that never sets the flag fails the check.
        bool converted = false;
        const COleDateTime utc = LocalOleDateToUtc(c.local, &converted);
        EXPECT_TRUE(converted) << c.zone << " " << Text(c.local);
        EXPECT_EQ(Text(utc), c.utc) << c.zone << " " << Text(c.local);
        EXPECT_EQ(Text(UtcOleDateToLocal(utc)), c.back) << c.zone << " " << Text(c.local);
    }
}

}  // namespace

TEST(LocalUtc, FixedZones)
{
    // Etc/GMT-1 is one hour ahead of UTC, since the sign in these names is inverted, so 10:00
    // local is 09:00 UTC; the next case crosses midnight and the year back into 2019. Kolkata, at
    // UTC+5:30, crosses to the previous day. Berlin in 1890 uses local mean time, not a whole-hour
    // offset.
    const ZoneCase cases[] = {
        {"UTC", D(2020, 3, 1, 10, 0, 0), "2020-03-01 10:00:00", "2020-03-01 10:00:00"},
        {"Etc/GMT-1", D(2020, 3, 1, 10, 0, 0), "2020-03-01 09:00:00", "2020-03-01 10:00:00"},
        {"Etc/GMT-1", D(2020, 1, 1, 0, 30, 0), "2019-12-31 23:30:00", "2020-01-01 00:30:00"},
        {"Asia/Kolkata", D(2021, 6, 1, 5, 0, 0), "2021-05-31 23:30:00", "2021-06-01 05:00:00"},
        {"Asia/Tokyo", D(1899, 12, 29, 6, 0, 0), "1899-12-28 21:00:00", "1899-12-29 06:00:00"},
        {"Europe/Berlin", D(1890, 1, 1, 12, 0, 0), "1890-01-01 11:06:32", "1890-01-01 12:00:00"},  // local mean time
    };
    CheckCases(cases, std::size(cases));
}

TEST(LocalUtc, DaylightSavingAndItsChanges)
{
    // Berlin is UTC+1 in winter and UTC+2 in summer. Skipped times are read with the offset in
    // force before the change, so 02:30 on spring day becomes 01:30 UTC and reads back as 03:30.
    // Repeated times take the first, summer reading. New York does the same: 02:15 skipped gives
    // 07:15 UTC and 03:15 back, and 01:30 repeated gives 05:30 UTC. In Sydney, 02:30 on 4 April is
    // repeated and resolves to summer time, UTC+11, giving 15:30 the day before.
    const ZoneCase cases[] = {
        {"Europe/Berlin", D(2020, 1, 15, 12, 0, 0), "2020-01-15 11:00:00", "2020-01-15 12:00:00"},
        {"Europe/Berlin", D(2020, 7, 15, 12, 0, 0), "2020-07-15 10:00:00", "2020-07-15 12:00:00"},
        // spring forward on 29 March 2020 at 02:00: the skipped 02:30 moves forward to 03:30
        {"Europe/Berlin", D(2020, 3, 29, 1, 59, 59), "2020-03-29 00:59:59", "2020-03-29 01:59:59"},
        {"Europe/Berlin", D(2020, 3, 29, 2, 30, 0), "2020-03-29 01:30:00", "2020-03-29 03:30:00"},
        {"Europe/Berlin", D(2020, 3, 29, 3, 0, 0), "2020-03-29 01:00:00", "2020-03-29 03:00:00"},
        // fall back on 25 October 2020 at 03:00: the repeated 02:30 is the first one (summer time)
        {"Europe/Berlin", D(2020, 10, 25, 2, 30, 0), "2020-10-25 00:30:00", "2020-10-25 02:30:00"},
        {"Europe/Berlin", D(2020, 10, 25, 3, 0, 0), "2020-10-25 02:00:00", "2020-10-25 03:00:00"},
        {"America/New_York", D(2021, 3, 14, 2, 15, 0), "2021-03-14 07:15:00", "2021-03-14 03:15:00"},
        {"America/New_York", D(2021, 11, 7, 1, 30, 0), "2021-11-07 05:30:00", "2021-11-07 01:30:00"},
        // southern hemisphere: summer time over new year
        {"Australia/Sydney", D(2021, 1, 10, 12, 0, 0), "2021-01-10 01:00:00", "2021-01-10 12:00:00"},
        {"Australia/Sydney", D(2021, 4, 4, 2, 30, 0), "2021-04-03 15:30:00", "2021-04-04 02:30:00"},
        // history of the zone, not this year's rules: no summer time in Berlin in 1975
        {"Europe/Berlin", D(1975, 7, 1, 12, 0, 0), "1975-07-01 11:00:00", "1975-07-01 12:00:00"},
    };
    // Each case runs under its own zone, so the order of the cases does not matter.
    CheckCases(cases, std::size(cases));
}

// The direct conversion of UTC dates gives what the conversion through
// SYSTEMTIME gives, to the bit: around the changes of several zones, on leap
// days, for fractions of a second either side of the rounding, before 1899
// (where the fraction runs the other way) and near the ends of the range.
TEST(LocalUtc, UtcToLocalMatchesTheSystemTimePath)
{
    // The last entry is a POSIX rule string rather than a named zone.
    const char* const zones[] = {"Europe/Berlin", "America/New_York",      "Australia/Lord_Howe",
                                 "Asia/Kolkata",  "Pacific/Chatham",       "America/St_Johns",
                                 "UTC",           "EST5EDT,M3.2.0,M11.1.0"};
    // One second as a fraction of a day, the unit of m_dt; the last dates sit 0.4, 0.5 and 0.6
    // seconds from a value to probe rounding on either side of half a second.
    const double second = 1.0 / 86400;
    // Pairs one second apart straddle the changes of the listed zones; negative values lie before
    // 1899-12-30, where the fraction counts the other way.
    const COleDateTime dates[] = {
        D(2026, 3, 29, 0, 59, 59),
        D(2026, 3, 29, 1, 0, 0),
        D(2026, 10, 25, 0, 59, 59),
        D(2026, 10, 25, 1, 0, 0),
        D(2026, 3, 8, 6, 59, 59),
        D(2026, 3, 8, 7, 0, 0),
        D(2026, 11, 1, 5, 59, 59),
        D(2026, 11, 1, 6, 0, 0),
        D(2026, 4, 4, 14, 59, 59),
        D(2026, 4, 4, 15, 0, 0),
        D(2026, 9, 26, 14, 0, 0),
        D(2024, 2, 29, 23, 30, 0),
        D(2024, 2, 28, 23, 30, 0),
        D(2000, 2, 29, 12, 0, 0),
        D(1900, 2, 28, 23, 0, 0),
        D(1899, 12, 29, 22, 0, 0),
        D(1899, 12, 30, 0, 0, 0),
        D(1850, 6, 1, 12, 0, 1),
        D(1890, 1, 1, 11, 6, 32),
        D(1975, 7, 1, 12, 0, 0),
        D(1601, 1, 1, 0, 30, 0),
        D(1601, 1, 2, 0, 0, 0),
        D(1601, 1, 3, 12, 0, 0),
        D(9999, 12, 29, 12, 0, 0),
        D(9999, 12, 30, 23, 0, 0),
        D(9999, 12, 31, 23, 30, 0),
        D(1500, 6, 1, 12, 0, 0),
        COleDateTime(46000.5 + 0.4 * second),
        COleDateTime(46000.5 + 0.5 * second),
        COleDateTime(46000.5 + 0.6 * second),
        COleDateTime(-18000.25 - 0.5 * second),
        COleDateTime(-0.5 - 0.4 * second),
    };
    for (const char* zoneName : zones) {
        qmtr::test::ScopedTimeZone zone(zoneName);
        for (const COleDateTime& utc : dates) {
            // the path through SYSTEMTIME, as the conversion took it before
            bool expectedConverted = false;
            COleDateTime expected = utc;
            SYSTEMTIME in, out;
            // If either step fails, expected keeps the UTC input and expectedConverted stays
            // false.
            if (utc.GetAsSystemTime(in) && platform::SystemTimeToTzSpecificLocalTime(nullptr, in, out)) {
                expected = COleDateTime(out);
                expectedConverted = expected.GetStatus() == COleDateTime::valid;
            }
            // Seeded with the opposite of the expected flag, so a function that leaves the flag
            // untouched is caught.
            bool converted = !expectedConverted;
            const COleDateTime local = UtcOleDateToLocal(utc, &converted);
            EXPECT_EQ(converted, expectedConverted) << zoneName << " " << Text(utc);
            // Only a successful conversion's value is compared, and comparing m_dt with EXPECT_EQ
            // demands the exact same double.
            if (expectedConverted) {
                EXPECT_EQ(local.GetStatus(), COleDateTime::valid) << zoneName << " " << Text(utc);
                EXPECT_EQ(local.m_dt, expected.m_dt) << zoneName << " " << Text(utc);
            }
        }
    }
}

TEST(LocalUtc, ZoneChangeIsSeenAtTheNextConversion)
{
    const COleDateTime local = D(2020, 7, 1, 12, 0, 0);
    qmtr::test::ScopedTimeZone berlin("Europe/Berlin");
    EXPECT_EQ(Text(LocalOleDateToUtc(local)), "2020-07-01 10:00:00");
    // The second zone object changes TZ while the first is still alive; the next conversion
    // already follows Tokyo, UTC+9.
    qmtr::test::ScopedTimeZone tokyo("Asia/Tokyo");
    EXPECT_EQ(Text(LocalOleDateToUtc(local)), "2020-07-01 03:00:00");
}

// The zone is read again after any change of TZ however the environment was
// changed: a value replaced, one set before, TZ moved in the list, removed and
// added again, or its entry's text changed where it lies.
TEST(LocalUtc, EveryWayOfChangingTzIsSeen)
{
    const COleDateTime local = D(2020, 7, 1, 12, 0, 0);
    // Sets UTC for the test and undoes the zone change when the test ends.
    const qmtr::test::ScopedTimeZone restore("UTC");
    // putenv keeps a pointer to this buffer rather than a copy, so it must outlive the call and
    // sits in static storage; rewriting it in place later changes TZ with no call at all.
    static char ownEntry[] = "TZ=Europe/Berlin";
    // A variable placed before TZ lets later steps move TZ's position in the environment list by
    // removing or adding it.
    setenv("QMTR_TEST_BEFORE_TZ", "1", 1);
    unsetenv("TZ");
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* utc;
    };
    // Steps run in order, each starting from the environment the one before left. On this summer
    // date Berlin is UTC+2, Tokyo UTC+9 and New York UTC-4, which gives 10:00, 03:00 and 16:00.
    // Steps that only touch other variables must keep the previous zone.
    const Step steps[] = {
        {"added", [] { setenv("TZ", "Europe/Berlin", 1); }, "2020-07-01 10:00:00"},
        {"replaced", [] { setenv("TZ", "Asia/Tokyo", 1); }, "2020-07-01 03:00:00"},
        {"set as before", [] { setenv("TZ", "Europe/Berlin", 1); }, "2020-07-01 10:00:00"},
        {"other added", [] { setenv("QMTR_TEST_AFTER_TZ", "1", 1); }, "2020-07-01 10:00:00"},
        {"moved", [] { unsetenv("QMTR_TEST_BEFORE_TZ"); }, "2020-07-01 10:00:00"},
        {"moved and replaced",
         [] {
             setenv("QMTR_TEST_BEFORE_TZ", "1", 1);
             unsetenv("QMTR_TEST_AFTER_TZ");
             setenv("TZ", "America/New_York", 1);
         },
         "2020-07-01 16:00:00"},
        {"removed and added",
         [] {
             unsetenv("TZ");
             setenv("TZ", "Asia/Tokyo", 1);
         },
         "2020-07-01 03:00:00"},
        {"own entry", [] { putenv(ownEntry); }, "2020-07-01 10:00:00"},
        {"own entry rewritten", [] { std::strcpy(ownEntry, "TZ=Asia/Tokyo"); }, "2020-07-01 03:00:00"},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(Text(LocalOleDateToUtc(local)), step.utc) << step.what;
        // Converting back to the same local text shows that both directions read the new zone.
        EXPECT_EQ(Text(UtcOleDateToLocal(LocalOleDateToUtc(local))), Text(local)) << step.what;
    }
    // Drops the helper variable and sets TZ through setenv, so TZ no longer refers to ownEntry.
    unsetenv("QMTR_TEST_BEFORE_TZ");
    setenv("TZ", "UTC", 1);
}

TEST(LocalUtc, FailuresAreReported)
{
    qmtr::test::ScopedTimeZone zone("Europe/Berlin");
    COleDateTime invalid, nullDate;
    invalid.SetStatus(COleDateTime::invalid);
    nullDate.SetStatus(COleDateTime::null);
    bool converted = true;
    // Invalid and null inputs come back with their status unchanged and converted false.
    EXPECT_EQ(LocalOleDateToUtc(invalid, &converted).GetStatus(), COleDateTime::invalid);
    EXPECT_FALSE(converted);
    converted = true;
    EXPECT_EQ(UtcOleDateToLocal(nullDate, &converted).GetStatus(), COleDateTime::null);
    EXPECT_FALSE(converted);

    // a valid date without a UTC form is not handed back as if converted
    const COleDateTime early = D(1500, 6, 1, 12, 0, 0);
    converted = true;
    // 1500 is outside the range the conversion handles: the result is marked invalid but keeps the
    // original m_dt rather than a converted value.
    const COleDateTime result = LocalOleDateToUtc(early, &converted);
    EXPECT_FALSE(converted);
    EXPECT_EQ(result.GetStatus(), COleDateTime::invalid);
    EXPECT_DOUBLE_EQ(result.m_dt, early.m_dt);
    // 23:30 UTC on the last day is the next day in Berlin, past the end of the range, so the
    // result is invalid.
    EXPECT_EQ(UtcOleDateToLocal(D(9999, 12, 31, 23, 30, 0)).GetStatus(), COleDateTime::invalid);
}

TEST(LocalUtc, Stamps)
{
    qmtr::test::ScopedTimeZone zone("Europe/Berlin");
    bool converted = false;
    // The 345 milliseconds survive both directions.
    const FILETIME utc = LocalFileTimeToUtc(Stamp(2020, 7, 1, 12, 0, 0, 345), &converted);
    EXPECT_TRUE(converted);
    EXPECT_TRUE(FileTimeEquals(utc, Stamp(2020, 7, 1, 10, 0, 0, 345)));
    EXPECT_TRUE(FileTimeEquals(UtcFileTimeToLocal(utc), Stamp(2020, 7, 1, 12, 0, 0, 345)));

    // A zero FILETIME stays zero and still counts as converted, unlike kInvalidFileTime.
    EXPECT_TRUE(IsZeroFileTime(LocalFileTimeToUtc(FILETIME{}, &converted)));
    EXPECT_TRUE(converted);
    EXPECT_FALSE(IsValidFileTime(LocalFileTimeToUtc(kInvalidFileTime, &converted)));
    EXPECT_FALSE(converted);
    // 1601-01-01 00:30 local is before the first stamp in UTC
    EXPECT_FALSE(IsValidFileTime(LocalFileTimeToUtc(Stamp(1601, 1, 1, 0, 30, 0, 0), &converted)));
    EXPECT_FALSE(converted);
}

TEST(LocalUtc, StampsInAStretchTheClocksRepeatStandForItsStart)
{
    // A local stamp and the first local stamp of the stretch of repeated clock time it falls in.
    struct Case {
        const char* zone;
        FILETIME local;
        FILETIME earliest;
    };
    // In a repeated stretch a local stamp is ambiguous, and the function returns the stretch's
    // first local time: New York 01:40 on 1 November gives 01:00. The stretch's own start, the
    // second before it and the moment after it are returned unchanged. So are stamps where the
    // clocks skip forward and stamps in a zone with no change that day.
    const Case cases[] = {
        // New York: 02:00 back to 01:00 on 1 November 2026
        {"America/New_York", Stamp(2026, 11, 1, 1, 40, 0, 0), Stamp(2026, 11, 1, 1, 0, 0, 0)},
        {"America/New_York", Stamp(2026, 11, 1, 1, 0, 0, 0), Stamp(2026, 11, 1, 1, 0, 0, 0)},
        {"America/New_York", Stamp(2026, 11, 1, 0, 59, 59, 0), Stamp(2026, 11, 1, 0, 59, 59, 0)},
        {"America/New_York", Stamp(2026, 11, 1, 2, 0, 0, 0), Stamp(2026, 11, 1, 2, 0, 0, 0)},
        // spring forward repeats nothing
        {"America/New_York", Stamp(2026, 3, 8, 3, 30, 0, 0), Stamp(2026, 3, 8, 3, 30, 0, 0)},
        // Berlin: 03:00 back to 02:00 on 25 October 2026
        {"Europe/Berlin", Stamp(2026, 10, 25, 2, 59, 0, 500), Stamp(2026, 10, 25, 2, 0, 0, 0)},
        // Lord Howe sets its clocks back half an hour: 02:00 to 01:30 on 5 April 2026
        {"Australia/Lord_Howe", Stamp(2026, 4, 5, 1, 45, 0, 0), Stamp(2026, 4, 5, 1, 30, 0, 0)},
        {"Australia/Lord_Howe", Stamp(2026, 4, 5, 1, 29, 0, 0), Stamp(2026, 4, 5, 1, 29, 0, 0)},
        {"Asia/Tokyo", Stamp(2026, 11, 1, 1, 40, 0, 0), Stamp(2026, 11, 1, 1, 40, 0, 0)},
    };
    for (const auto& c : cases) {
        qmtr::test::ScopedTimeZone zone(c.zone);
        EXPECT_TRUE(FileTimeEquals(EarliestLocalTimeOfStretch(c.local), c.earliest))
            << c.zone << " " << ToUtf8(FormatFileTimeForLog(c.local));
    }
    // A zero stamp stays zero.
    EXPECT_TRUE(IsZeroFileTime(EarliestLocalTimeOfStretch(FILETIME{})));
}
