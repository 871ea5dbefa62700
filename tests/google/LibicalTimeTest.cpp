#include "common/IcalTestSupport.h"
#include "common/TestEnv.h"

#include <gtest/gtest.h>

using qmtr::test::Component;
using qmtr::test::IcalTime;

namespace {

class LibicalTime : public qmtr::test::WithLibical {};

void ExpectTime(const icaltimetype& t, int y, int mo, int d, int h, int mi, int s, bool utc)
{
    EXPECT_EQ(t.year, y);
    EXPECT_EQ(t.month, mo);
    EXPECT_EQ(t.day, d);
    EXPECT_EQ(t.hour, h);
    EXPECT_EQ(t.minute, mi);
    EXPECT_EQ(t.second, s);
    EXPECT_EQ(t.is_date, 0);
    EXPECT_EQ(t.zone == Libical().icaltimezone_get_utc_timezone(), utc);
}

}  // namespace

TEST_F(LibicalTime, DateToIcalTime)
{
    qmtr::test::ScopedTimeZone zone("Europe/Berlin");
    icaltimetype t;

    ASSERT_TRUE(DateToIcalTime(COleDateTime(2024, 1, 15, 10, 30, 45), t, TRUE));
    ExpectTime(t, 2024, 1, 15, 9, 30, 0, true);  // seconds dropped, UTC
    ASSERT_TRUE(DateToIcalTime(COleDateTime(2024, 7, 15, 0, 30, 0), t, TRUE));
    ExpectTime(t, 2024, 7, 14, 22, 30, 0, true);  // summer time, day before
    ASSERT_TRUE(DateToIcalTime(COleDateTime(2024, 1, 15, 10, 30, 45), t, FALSE));
    ExpectTime(t, 2024, 1, 15, 10, 30, 0, false);  // wall time as it stands

    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    t = IcalTime(2020, 1, 1, 1, 1, 1, true);
    EXPECT_FALSE(DateToIcalTime(invalid, t, TRUE));
    EXPECT_TRUE(IsNullIcalTime(t));
}

TEST_F(LibicalTime, IcalTimeToDate)
{
    qmtr::test::ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        icaltimetype time;
        bool ok;
        COleDateTime expected;
    };
    icaltimetype date = IcalTime(2024, 3, 31, 0, 0, 0, true);
    date.is_date = 1;
    const Case cases[] = {
        {IcalTime(2024, 1, 15, 9, 30, 15, true), true, COleDateTime(2024, 1, 15, 10, 30, 15)},  // UTC to local
        {IcalTime(2024, 7, 14, 22, 30, 0, true), true, COleDateTime(2024, 7, 15, 0, 30, 0)},
        {IcalTime(2024, 1, 15, 9, 30, 0, false), true, COleDateTime(2024, 1, 15, 9, 30, 0)},  // floating
        {date, true, COleDateTime(2024, 3, 31, 0, 0, 0)},                                     // a date: not converted
        {IcalTime(1753, 1, 1, 0, 0, 0, false), true, COleDateTime(1753, 1, 1, 0, 0, 0)},
        {IcalTime(4001, 1, 1, 23, 59, 59, false), true, COleDateTime(4001, 1, 1, 23, 59, 59)},
        {IcalTime(1700, 6, 1, 12, 0, 0, false), false, COleDateTime()},
        {IcalTime(1752, 12, 31, 23, 59, 59, false), false, COleDateTime()},
        {IcalTime(4001, 1, 2, 0, 0, 0, false), false, COleDateTime()},
        {IcalTime(2023, 2, 30, 0, 0, 0, false), false, COleDateTime()},  // no such day
        {IcalTime(2023, 1, 1, 24, 0, 0, false), false, COleDateTime()},
        {icaltimetype{}, false, COleDateTime()},  // null time
    };
    for (const auto& c : cases) {
        COleDateTime got(12345.0);
        EXPECT_EQ(IcalTimeToDate(c.time, got), c.ok) << c.time.year << "-" << c.time.month << "-" << c.time.day;
        EXPECT_TRUE(IsSameDateTime(got, c.expected)) << c.time.year << "-" << c.time.month << "-" << c.time.day;
    }
}

TEST_F(LibicalTime, ConvertIcalTimeToUtcThroughTheTzid)
{
    Component calendar(
        "BEGIN:VCALENDAR\r\n"
        "VERSION:2.0\r\n"
        "BEGIN:VTIMEZONE\r\n"
        "TZID:Test/Plus2\r\n"
        "BEGIN:STANDARD\r\n"
        "DTSTART:19700101T000000\r\n"
        "TZOFFSETFROM:+0200\r\n"
        "TZOFFSETTO:+0200\r\n"
        "END:STANDARD\r\n"
        "END:VTIMEZONE\r\n"
        "BEGIN:VEVENT\r\n"
        "EXDATE;TZID=Test/Plus2:20240110T100000\r\n"
        "EXDATE;TZID=Test/Elsewhere:20240111T100000\r\n"
        "EXDATE;TZID=:20240112T100000\r\n"
        "EXDATE:20240113T100000\r\n"
        "EXDATE:20240114T100000Z\r\n"
        "EXDATE;TZID=Europe/Berlin:20240115T100000\r\n"
        "END:VEVENT\r\n"
        "END:VCALENDAR\r\n");
    ASSERT_NE(calendar.get(), nullptr);
    const auto& ical = Libical();
    icalcomponent* event = ical.icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT);
    ASSERT_NE(event, nullptr);

    struct Expected {
        bool ok;
        int day;
        int hour;
    };
    const Expected expected[] = {
        {true, 10, 8},    // zone found in the parent calendar
        {false, 11, 10},  // zone named but defined nowhere
        {false, 12, 10},  // empty TZID
        {false, 13, 10},  // floating, no TZID
        {true, 14, 10},   // already UTC
        {true, 15, 9},    // an IANA zone, as Google's recurrence lines name it
    };
    int i = 0;
    for (icalproperty* p = ical.icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); p;
         p = ical.icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY), ++i) {
        ASSERT_LT(i, 6);
        icaltimetype t = ical.icalproperty_get_exdate(p);
        const icaltimetype before = t;
        EXPECT_EQ(ConvertIcalTimeToUtc(p, t), expected[i].ok) << i;
        EXPECT_EQ(t.day, expected[i].day) << i;
        EXPECT_EQ(t.hour, expected[i].hour) << i;
        if (expected[i].ok)
            EXPECT_EQ(t.zone, ical.icaltimezone_get_utc_timezone()) << i;
        else
            EXPECT_EQ(t.zone, before.zone) << i;  // unchanged on failure
    }
    EXPECT_EQ(i, 6);

    icaltimetype floating = IcalTime(2024, 1, 1, 0, 0, 0, false);
    EXPECT_FALSE(ConvertIcalTimeToUtc(nullptr, floating));
    icaltimetype null{};
    EXPECT_FALSE(ConvertIcalTimeToUtc(nullptr, null));
}
