// Google's date texts: formatting towards Google with refusals, and the four
// parsers under two zones.

#include "common/TestEnv.h"
#include "framework/ResultCodes.h"
#include "google/SupportGCal.h"
#include "platform/SystemTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using qmtr::test::ScopedTimeZone;

// Converts to UTF-8 so gtest messages can print the text.
std::string U8(const WString& text) { return platform::ToUtf8(text); }

// Time parts default to zero, so Date(y, mo, d) is midnight.
COleDateTime Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return COleDateTime(y, mo, d, h, mi, s); }

// Builds a FILETIME from wall-clock parts. The tests below compare stamps as local times: in
// Berlin winter, "10:00:00.123Z" must equal Stamp(..., 11, 0, 0, 123). EXPECT_TRUE reports a
// failed conversion without ending the test.
FILETIME Stamp(int y, int mo, int d, int h, int mi, int s, int ms)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    st.wMilliseconds = static_cast<WORD>(ms);
    FILETIME ft{};
    EXPECT_TRUE(platform::SystemTimeToFileTime(st, ft));
    return ft;
}

TEST(WireDates, FormatsLocalDatesAsUtcUnlessDateOnly)
{
    // The zone is scoped, so it is restored when the test ends.
    ScopedTimeZone zone("Europe/Berlin");  // UTC+1 in January
    const COleDateTime local = Date(2024, 1, 15, 0, 30, 0);
    WString text;
    ASSERT_EQ(FormatRfc3339(local, FALSE, text), S_OK);
    // 00:30 local minus one hour is 23:30 UTC on the previous day, 14 January.
    EXPECT_EQ(U8(text), "2024-01-14T23:30:00.000Z");
    ASSERT_EQ(FormatRfc3339(local, TRUE, text), S_OK);
    // Date-only forms keep the local day, so the earlier UTC day never shows.
    EXPECT_EQ(U8(text), "2024-01-15");  // the local day, unconverted
    ASSERT_EQ(FormatICalDate(local, FALSE, text), S_OK);
    EXPECT_EQ(U8(text), "20240114T233000Z");
    ASSERT_EQ(FormatICalDate(local, TRUE, text), S_OK);
    EXPECT_EQ(U8(text), "20240115");
    ASSERT_EQ(FormatHttpDate(local, text), S_OK);
    // The HTTP form carries the UTC day, the Sunday of 14 January.
    EXPECT_EQ(U8(text), "Sun, 14 Jan 2024 23:30:00 GMT");
    ASSERT_EQ(FormatFileTimeRfc3339(Stamp(2024, 7, 1, 12, 0, 5, 123), text), S_OK);
    // Milliseconds are kept: local 12:00:05.123 minus two hours gives 10:00:05.123Z.
    EXPECT_EQ(U8(text), "2024-07-01T10:00:05.123Z");  // summer time, UTC+2
}

// An invalid status, a null status and the zero value are each refused with E_INVALID_VALUE by
// every formatter, whether date-only or not.
TEST(WireDates, FormattersRefuseValuesThatAreNoTime)
{
    COleDateTime invalid = Date(2024, 1, 1);
    invalid.SetStatus(COleDateTime::invalid);
    COleDateTime null = Date(2024, 1, 1);
    null.SetStatus(COleDateTime::null);
    const COleDateTime zero;  // 30 December 1899, never a real date
    for (const COleDateTime& bad : {invalid, null, zero}) {
        for (BOOL dateOnly : {FALSE, TRUE}) {
            WString text = u"old";
            EXPECT_EQ(FormatRfc3339(bad, dateOnly, text), E_INVALID_VALUE);
            // A refused RFC 3339 format empties its output instead of leaving the old text.
            EXPECT_TRUE(text.empty());
            EXPECT_EQ(FormatICalDate(bad, dateOnly, text), E_INVALID_VALUE);
        }
        WString text;
        EXPECT_EQ(FormatHttpDate(bad, text), E_INVALID_VALUE);
    }
    WString text = u"old";
    // The zero FILETIME and kInvalidFileTime are refused the same way.
    EXPECT_EQ(FormatFileTimeRfc3339(FILETIME{0, 0}, text), E_INVALID_VALUE);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(FormatFileTimeRfc3339(kInvalidFileTime, text), E_INVALID_VALUE);
}

TEST(WireDates, IsoDateTimesInEveryOffsetForm)
{
    // Running under UTC and New York shows that, with toLocal FALSE, the result is UTC and does
    // not depend on the machine's zone.
    for (const char* tz : {"UTC", "America/New_York"}) {
        ScopedTimeZone zone(tz);
        struct Case {
            const char16_t* text;
            bool ok;
        };
        // Every accepted text means 08:00 UTC. For example, 10:00+02:00 minus 2 h gives 08:00, and
        // 02:30-0530 plus 5 h 30 min gives 08:00. Refused are a single-digit "+2", an offset with
        // seconds, 31 April, hour 24, text with no zone and empty text.
        const Case cases[] = {
            {u"2024-01-15T10:00:00+02:00", true},
            {u"2024-01-15T10:00:00+0200", true},
            {u"2024-01-15T10:00:00+02", true},
            {u"2024-01-15T08:00:00Z", true},
            {u"2024-01-15t08:00:00z", false},     // a lower-case t is no date-time
            {u"2024-01-15T08:00:00.987Z", true},  // fraction dropped
            {u"2024-01-15T03:00:00-05:00", true},
            {u"2024-01-15T02:30:00-0530", true},
            {u"2024-01-15T08:00:00", false},  // no zone
            {u"2024-01-15T08:00:00+2", false},
            {u"2024-01-15T10:00:00+02:00:00", false},
            {u"2024-04-31T08:00:00Z", false},
            {u"2024-01-15T24:00:00Z", false},
            {u"", false},
        };
        for (const Case& c : cases) {
            COleDateTime date;
            // Seeding TRUE proves that the parser clears dateOnly for a date-time.
            BOOL dateOnly = TRUE;
            const bool ok = ParseIsoDateTime(c.text, date, dateOnly, FALSE);
            EXPECT_EQ(ok, c.ok) << U8(c.text) << " " << tz;
            if (ok && c.ok) {
                EXPECT_EQ(date, Date(2024, 1, 15, 8, 0, 0)) << U8(c.text);
                EXPECT_FALSE(dateOnly);
            }
        }
        COleDateTime local;
        BOOL dateOnly = TRUE;
        ASSERT_TRUE(ParseIsoDateTime(u"2024-01-15T08:00:00Z", local, dateOnly, TRUE));
        // With toLocal TRUE, 08:00Z becomes 03:00 in New York's winter time, UTC-5.
        EXPECT_EQ(local, std::string(tz) == "UTC" ? Date(2024, 1, 15, 8) : Date(2024, 1, 15, 3));

        COleDateTime day;
        ASSERT_TRUE(ParseIsoDateTime(u"2024-01-15", day, dateOnly, TRUE));
        EXPECT_TRUE(dateOnly);
        // A date alone sets dateOnly and stays at midnight even when toLocal asks for conversion.
        EXPECT_EQ(day, Date(2024, 1, 15));  // midnight, never converted
        EXPECT_FALSE(ParseIsoDateTime(u"2024-02-30", day, dateOnly, FALSE));
    }
}

// Google takes a "dateTime" without an offset as the wall time in the event's
// "timeZone"; one with an offset keeps it, and a date stays a date.
TEST(WireDates, WallTimesInAnEventsZone)
{
    // The machine zone matters here only when toLocal is TRUE. Without an offset, the named event
    // zone decides the time.
    ScopedTimeZone local("America/New_York");
    struct Case {
        const char16_t* text;
        const char16_t* zone;
        bool ok;
        COleDateTime utc;
    };
    // Berlin is UTC+2 in summer (10:00 gives 08:00 UTC) and UTC+1 in winter (10:00.250 gives
    // 09:00, fraction dropped). On 29 March, 02:30 does not exist and is read with the winter
    // offset, giving 01:30 UTC. On 25 October, 02:30 happens twice and the earlier, summer one is
    // taken, giving 00:30 UTC. Kolkata's +5:30 turns 10:00 into 04:30 UTC.
    const Case cases[] = {
        {u"2026-07-01T10:00:00", u"Europe/Berlin", true, Date(2026, 7, 1, 8)},  // summer time
        {u"2026-01-15T10:00:00.250", u"Europe/Berlin", true, Date(2026, 1, 15, 9)},
        {u"2026-03-29T02:30:00", u"Europe/Berlin", true, Date(2026, 3, 29, 1, 30)},   // skipped: moved forward
        {u"2026-10-25T02:30:00", u"Europe/Berlin", true, Date(2026, 10, 25, 0, 30)},  // repeated: the earlier
        {u"2026-07-01T10:00:00", u"Asia/Kolkata", true, Date(2026, 7, 1, 4, 30)},
        {u"2026-07-01T10:00:00+01:00", u"Europe/Berlin", true, Date(2026, 7, 1, 9)},  // the offset holds
        {u"2026-07-01T10:00:00Z", u"Asia/Kolkata", true, Date(2026, 7, 1, 10)},
        {u"2026-07-01T10:00:00", u"", false, {}},
        {u"2026-07-01T10:00:00", u"Mars/Olympus_Mons", false, {}},
        {u"2026-07-32T10:00:00", u"Europe/Berlin", false, {}},
    };
    for (const Case& c : cases) {
        COleDateTime date;
        BOOL dateOnly = TRUE;
        const bool ok = ParseIsoDateTimeInZone(c.text, c.zone, date, dateOnly, FALSE);
        EXPECT_EQ(ok, c.ok) << U8(c.text) << " " << U8(c.zone);
        if (ok && c.ok) {
            EXPECT_EQ(date, c.utc) << U8(c.text) << " " << U8(c.zone);
            EXPECT_FALSE(dateOnly);
        }
    }
    COleDateTime date;
    BOOL dateOnly = FALSE;
    ASSERT_TRUE(ParseIsoDateTimeInZone(u"2026-07-01T10:00:00", u"Europe/Berlin", date, dateOnly, TRUE));
    // 10:00 Berlin summer is 08:00 UTC; New York is UTC-4 in July, so the result is 04:00.
    EXPECT_EQ(date, Date(2026, 7, 1, 4));  // 08:00 UTC in New York's summer time
    ASSERT_TRUE(ParseIsoDateTimeInZone(u"2026-07-01", u"Europe/Berlin", date, dateOnly, TRUE));
    EXPECT_TRUE(dateOnly);
    // A date alone with a zone still comes back as that day at midnight, with dateOnly set.
    EXPECT_EQ(date, Date(2026, 7, 1));
}

TEST(WireDates, OffsetTextsKeepTheWallClock)
{
    COleDateTime date;
    int offset = 1;
    BOOL utc = TRUE;
    // The wall clock stays at 10:00 and the offset is returned in minutes: -(5 * 60 + 30) = -330.
    // The utc flag is cleared for a numeric offset.
    ASSERT_TRUE(ParseIsoDateTimeOffset(u"2024-01-15T10:00:00-05:30", date, offset, utc));
    EXPECT_EQ(date, Date(2024, 1, 15, 10));
    EXPECT_EQ(offset, -330);
    EXPECT_FALSE(utc);
    ASSERT_TRUE(ParseIsoDateTimeOffset(u"2024-01-15T10:00:00Z", date, offset, utc));
    EXPECT_EQ(offset, 0);
    // Z gives offset 0 and sets the utc flag.
    EXPECT_TRUE(utc);
}

// Every written form of an offset, and those refused.
TEST(WireDates, OffsetForms)
{
    struct Case {
        const char16_t* offset;
        bool ok;
        int minutes;
    };
    // Worked values: "+05:30" gives 5 * 60 + 30 = 330, "-05" gives -300, and "+23:59" gives 1439.
    // "+24:00", "+05:60", "+99" and trailing letters are refused.
    const Case cases[] = {
        {u"+05:30", true, 330}, {u"-05:30", true, -330}, {u"+0530", true, 330},  {u"-05", true, -300},
        {u"+5:30", false, 0},   {u"+5:3", true, 303},    {u"+05:3", false, 0},   {u"+00:00", true, 0},
        {u"-00:00", true, 0},   {u"+23:59", true, 1439}, {u"+14:00", true, 840}, {u"+05:30:59", false, 0},
        {u"+24:00", false, 0},  {u"+05:60", false, 0},   {u"+053", false, 0},    {u"+0530x", false, 0},
        {u"+123456", false, 0}, {u"+", false, 0},        {u"+:30", false, 0},    {u"+05:", false, 0},
        {u"+ 5:30", true, 330}, {u"+5:30 ", true, 330},  {u"+5 30", false, 0},   {u"+05.30", false, 0},
        {u"+1:2:3", true, 62},  {u"+1:2:60", false, 0},  {u"+99", false, 0},     {u"+-5", false, 0},
    };
    for (const Case& c : cases) {
        // Each offset follows the same wall time, so every accepted case must keep the date at
        // 10:00. The offset is seeded with 1 to show it gets overwritten.
        const WString text = WString(u"2024-01-15T10:00:00") + c.offset;
        COleDateTime date;
        int offset = 1;
        BOOL utc = TRUE;
        const bool ok = ParseIsoDateTimeOffset(text, date, offset, utc);
        EXPECT_EQ(ok, c.ok) << U8(text);
        if (ok && c.ok) {
            EXPECT_EQ(offset, c.minutes) << U8(text);
            EXPECT_EQ(date, Date(2024, 1, 15, 10)) << U8(text);
        }
    }
}

// "Updated" stamps must have a fraction of at least three digits and end in Z. Six digits are cut
// to milliseconds (.123456 gives .123). A two-digit fraction, a numeric offset, a blank instead of
// T, month 13 and empty text are refused. In Berlin winter, the stamp holds local 11:00:00.123.
TEST(WireDates, UpdatedStampsNeedFractionAndZ)
{
    ScopedTimeZone zone("Europe/Berlin");
    FILETIME stamp{};
    ASSERT_TRUE(ParseRfc3339DateTime(u"2024-01-15T10:00:00.123Z", stamp));
    EXPECT_EQ(platform::FileTimeToTicks(stamp), platform::FileTimeToTicks(Stamp(2024, 1, 15, 11, 0, 0, 123)));
    ASSERT_TRUE(ParseRfc3339DateTime(u"2024-01-15T10:00:00.123456Z", stamp));
    EXPECT_EQ(platform::FileTimeToTicks(stamp), platform::FileTimeToTicks(Stamp(2024, 1, 15, 11, 0, 0, 123)));
    for (const char16_t* bad : {u"2024-01-15T10:00:00Z", u"2024-01-15T10:00:00.123+01:00", u"2024-01-15T10:00:00.12Z",
                                u"2024-01-15 10:00:00.123Z", u"2024-13-15T10:00:00.123Z", u""})
        EXPECT_FALSE(ParseRfc3339DateTime(bad, stamp)) << U8(bad);
}

TEST(WireDates, OccurrenceIdSuffixes)
{
    ScopedTimeZone zone("Europe/Berlin");
    COleDateTime date;
    BOOL dateOnly = TRUE;
    ASSERT_TRUE(ParseIcalDateTime(u"20240115T100030Z", date, dateOnly, FALSE));
    // 10:00:30 comes back as 10:00:00 because seconds are not kept.
    EXPECT_EQ(date, Date(2024, 1, 15, 10, 0, 0));  // seconds dropped
    EXPECT_FALSE(dateOnly);
    ASSERT_TRUE(ParseIcalDateTime(u"20240115T100030Z", date, dateOnly, TRUE));
    // With toLocal TRUE, 10:00Z becomes 11:00 in Berlin winter.
    EXPECT_EQ(date, Date(2024, 1, 15, 11, 0, 0));
    ASSERT_TRUE(ParseIcalDateTime(u"20240115", date, dateOnly, TRUE));
    EXPECT_TRUE(dateOnly);
    EXPECT_EQ(date, Date(2024, 1, 15));
    // A second Z, 30 February, missing seconds and empty text are refused.
    for (const char16_t* bad : {u"20240115T100030ZZ", u"20240230", u"20240115T1000", u""})
        EXPECT_FALSE(ParseIcalDateTime(bad, date, dateOnly, FALSE)) << U8(bad);
}

TEST(WireDates, HttpDatesInAnyLetterCase)
{
    ScopedTimeZone zone("Europe/Berlin");
    COleDateTime date;
    // Letter case is ignored in the day name, month and zone. 10:00:05 GMT becomes 11:00:05 in
    // Berlin winter.
    ASSERT_TRUE(ParseHttpDate("mon, 15 JAN 2024 10:00:05 gmt", date));
    EXPECT_EQ(date, Date(2024, 1, 15, 11, 0, 5));
    ASSERT_TRUE(ParseHttpDate("Sat, 29 Feb 2020 23:59:59 GMT", date));
    // Converting to local can roll over the date: 23:59:59 GMT on the leap day becomes 00:59:59 on
    // 1 March.
    EXPECT_EQ(date, Date(2020, 3, 1, 0, 59, 59));
    // Only GMT is taken as the zone. An unknown month, 30 February, missing seconds, empty text
    // and a null pointer are refused.
    for (const char* bad :
         std::initializer_list<const char*>{"Mon, 15 Jan 2024 10:00:05 UTC", "Mon, 15 Foo 2024 10:00:05 GMT",
                                            "Mon, 30 Feb 2024 10:00:05 GMT", "Mon, 15 Jan 2024 10:00 GMT", "", nullptr})
        EXPECT_FALSE(ParseHttpDate(bad, date)) << (bad ? bad : "null");
}

}  // namespace

// Dates in the forms Google writes are read at their fixed places; the result
// is the general reading's, which a leading blank asks for, whether the text
// is a date or not.
TEST(WireDates, FixedFormsReadAsTheGeneralReadingDoes)
{
    // The texts cover year limits (0099 against 0100, 9999), field overflow (hour 24, minute 60,
    // second 60, month 0 or 13), impossible leap days, and wrong separators, widths and
    // characters.
    const char16_t* texts[] = {
        u"2026-03-29",          u"2026-03-29 02:30:00",  u"2024-02-29 23:59:59", u"2023-02-29",
        u"2026-13-01",          u"2026-00-10",           u"0099-12-31",          u"0100-01-01 00:00:00",
        u"9999-12-31 23:59:59", u"2026-01-01 24:00:00",  u"2026-01-01 23:60:00", u"2026-01-01 23:59:60",
        u"2026-1-01 10:00:00",  u"2026-01-01\t10:00:00", u"2026-01-01 10:00:0x", u"20x6-01-01",
        u"2026/01/01",          u"2026-01-01 10-00-00",  u"2026-01-01T10:00:00", u"+026-01-01",
    };
    for (const char16_t* text : texts) {
        COleDateTime fixed, general;
        const bool fixedRead = ParseDateText(text, fixed, false);
        // Both readings must agree on whether the text reads at all, including the refusals.
        EXPECT_EQ(fixedRead, ParseDateText(WString(u" ") + text, general, false)) << U8(text);
        if (fixedRead) {
            // m_dt is compared as a value together with the status, so a result that matches only
            // after formatting would still fail.
            EXPECT_EQ(fixed.m_dt, general.m_dt) << U8(text);
            EXPECT_EQ(fixed.GetStatus(), general.GetStatus()) << U8(text);
        }
    }
}

namespace {

// Copying the bytes compares doubles exactly, telling apart values that == treats as equal, such
// as +0.0 and -0.0.
uint64_t Bits(double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

// Google's date-times and "updated" stamps are read at their fixed places too,
// and read as the general reading (asked for by a leading blank) does, to the
// bit: in zones with odd offsets and changes, across those changes, at the
// ends of the years the conversions take, and for texts that are no date-time.
TEST(WireDates, FixedDateTimesReadAsTheGeneralReadingDoes)
{
    // A POSIX rule string stands next to the named zones, so both ways of giving a zone are read.
    const char* const zones[] = {"Europe/Berlin",
                                 "Australia/Lord_Howe",
                                 "America/St_Johns",
                                 "Asia/Kathmandu",
                                 "Pacific/Apia",
                                 "EST5EDT,M3.2.0,M11.1.0",
                                 "UTC"};
    // Times sit on Berlin's change days, on leap-day edges, and near year ends such as 1601, 100,
    // 9999 and 1899-12-30 (the zero of COleDateTime). Malformed fields are mixed in.
    const char16_t* const times[] = {
        u"2026-03-29T00:59:59", u"2026-03-29T01:00:00", u"2026-03-29T02:30:00", u"2026-10-25T00:30:00",
        u"2026-10-25T01:00:00", u"2026-10-25T02:30:00", u"2026-11-01T05:30:00", u"2011-12-30T10:00:00",
        u"2024-02-29T23:59:59", u"2023-02-29T10:00:00", u"2026-01-01T24:00:00", u"2026-01-01T23:60:00",
        u"1969-12-31T23:59:59", u"1899-12-30T00:00:00", u"1899-12-30T05:00:00", u"1899-12-29T23:59:59",
        u"1850-06-01T12:00:01", u"1601-01-01T00:00:00", u"1601-01-02T00:00:00", u"1601-01-02T05:00:00",
        u"0100-01-01T00:00:00", u"0100-01-01T23:59:59", u"0099-12-31T23:59:59", u"2038-01-19T03:14:08",
        u"2100-07-01T12:00:00", u"9999-12-30T23:00:00", u"9999-12-31T23:59:59", u"2026-1-01T10:00:00",
        u"2026-01-01 10:00:00", u"2026-01-01T10:00",    u"2026-01-01",          u"2026-02-30",
    };
    // Every time is tried with every ending, so valid fractions and offsets meet refused ones such
    // as "+24:00", a lower-case z, a trailing x and a missing zone.
    const char16_t* const endings[] = {u"Z",      u".000Z",      u".999999Z",  u".5Z",    u".Z",     u"+05:45",
                                       u"-05:00", u"+00:00",     u"-00:00",    u"+14:00", u"-12:00", u".250+01:00",
                                       u"+24:00", u"+05:60",     u"z",         u"Zx",     u"+0545",  u"+05",
                                       u"",       u".12a+01:00", u"+05:45:00", u".123"};
    for (const char* zoneName : zones) {
        ScopedTimeZone zone(zoneName);
        for (const char16_t* time : times) {
            for (const char16_t* ending : endings) {
                const WString text = WString(time) + ending;
                const WString general = u" " + text;
                const std::string what = std::string(zoneName) + " " + U8(text);
                for (const BOOL toLocal : {FALSE, TRUE}) {
                    COleDateTime fixed, expected;
                    // Seeding 2, neither TRUE nor FALSE, shows any case where one reading sets the
                    // flag and the other leaves it unset.
                    BOOL fixedDateOnly = 2, expectedDateOnly = 2;
                    const bool read = ParseIsoDateTime(text, fixed, fixedDateOnly, toLocal);
                    // ASSERT ends the whole test at the first disagreement about whether a text
                    // reads.
                    ASSERT_EQ(read, ParseIsoDateTime(general, expected, expectedDateOnly, toLocal)) << what;
                    COleDateTime inZone;
                    BOOL inZoneDateOnly = 2;
                    // This call overwrites expected and expectedDateOnly with the in-zone general
                    // reading. The checks below therefore compare the plain fixed reading against
                    // it, which holds because the plain reading accepts only texts whose offset or
                    // date form leaves the event zone no part.
                    ASSERT_EQ(ParseIsoDateTimeInZone(text, u"America/New_York", inZone, inZoneDateOnly, toLocal),
                              ParseIsoDateTimeInZone(general, u"America/New_York", expected, expectedDateOnly, toLocal))
                        << what;
                    if (!read)
                        continue;
                    EXPECT_EQ(Bits(fixed.m_dt), Bits(expected.m_dt)) << what << " " << toLocal;
                    EXPECT_EQ(fixed.GetStatus(), expected.GetStatus()) << what;
                    EXPECT_EQ(fixedDateOnly, expectedDateOnly) << what;
                    EXPECT_EQ(Bits(inZone.m_dt), Bits(expected.m_dt)) << what << " " << toLocal;
                    EXPECT_EQ(inZoneDateOnly, expectedDateOnly) << what;
                }
                // The "updated" reading does not depend on toLocal, so it runs once per text, and
                // its stamps are compared as ticks.
                FILETIME fixed{}, expected{};
                const bool read = ParseRfc3339DateTime(text, fixed);
                ASSERT_EQ(read, ParseRfc3339DateTime(general, expected)) << what;
                if (read) {
                    EXPECT_EQ(platform::FileTimeToTicks(fixed), platform::FileTimeToTicks(expected)) << what;
                }
            }
        }
    }
}
