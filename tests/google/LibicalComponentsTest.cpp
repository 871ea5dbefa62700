#include "common/IcalTestSupport.h"
#include "common/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdio>

using qmtr::test::Component;
using qmtr::test::IcalTime;
using qmtr::test::WrapInEvent;

namespace {

class LibicalComponents : public qmtr::test::WithLibical {};

constexpr double kMinute = 1.0 / 1440.0;
constexpr double kSecond = 1.0 / 86400.0;

std::string IcalText(icalcomponent* component) { return Libical().icalcomponent_as_ical_string(component); }

int CountErrors(icalcomponent* component)
{
    int count = 0;
    const LibicalEntryPoints& ical = Libical();
    for (icalproperty* p = ical.icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY); p;
         p = ical.icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY))
        ++count;
    return count;
}

TEST(LibicalDurations, SpansAndDurationsBothWays)
{
    struct Case {
        double days;
        bool negative;
        unsigned d, h, m;
    };
    const Case cases[] = {
        {1.5, false, 1, 12, 0},
        {2 + 3.0 / 24 + 4 * kMinute + 5 * kSecond, true, 2, 3, 4},  // seconds dropped, sign from the flag
        {-(15 * kMinute), false, 0, 0, 15},                         // the size alone
        {1 - 0.4 * kSecond, false, 1, 0, 0},                        // within half a second of a day
    };
    for (const auto& c : cases) {
        const icaldurationtype d = SpanToIcalDuration(COleDateTimeSpan(c.days), c.negative);
        EXPECT_EQ(d.is_neg, c.negative ? 1 : 0) << c.days;
        EXPECT_EQ(d.days, c.d) << c.days;
        EXPECT_EQ(d.hours, c.h) << c.days;
        EXPECT_EQ(d.minutes, c.m) << c.days;
        EXPECT_EQ(d.seconds, 0u) << c.days;
        EXPECT_EQ(d.weeks, 0u) << c.days;
    }

    icaldurationtype d{};
    d.is_neg = 1, d.weeks = 1, d.days = 2, d.hours = 6, d.minutes = 30, d.seconds = 36;
    COleDateTimeSpan span;
    ASSERT_TRUE(IcalDurationToSpan(d, false, span));
    EXPECT_NEAR(span.m_span, -(9 + 0.25 + 30 * kMinute + 36 * kSecond), 1e-9);
    ASSERT_TRUE(IcalDurationToSpan(d, true, span));
    EXPECT_GT(span.m_span, 0);
    d.is_neg = 0, d.weeks = 516557, d.days = 0;  // 3,615,899 days and some
    EXPECT_FALSE(IcalDurationToSpan(d, false, span));
}

TEST(LibicalDurations, PartsOfASpanWithTheHalfSecondTolerance)
{
    const COleDateTimeSpan span(1 + 2.0 / 24 + 59 * kMinute + 59.6 * kSecond);  // 1 day 3:00 after rounding
    EXPECT_EQ(GetSpanWholeDays(span), 1);
    EXPECT_EQ(GetSpanWholeHours(span), 27);
    EXPECT_EQ(GetSpanHourPart(span), 3);
    EXPECT_EQ(GetSpanMinutePart(span), 0);
    const COleDateTimeSpan back(-(2.0 / 24 + 30 * kMinute));
    EXPECT_EQ(GetSpanWholeDays(back), 0);
    EXPECT_EQ(GetSpanWholeHours(back), -2);
    EXPECT_EQ(GetSpanHourPart(back), -2);
    EXPECT_EQ(GetSpanMinutePart(back), -30);
}

TEST(LibicalTexts, CalendarFrameNamesAndCase)
{
    EXPECT_EQ(GetCalendarHeader(),
              "BEGIN:VCALENDAR\r\nPRODID:-//Corvane Software//Brightfen for Google 6.3.5.1r//EN\r\n"
              "VERSION:2.0\r\nMETHOD:PUBLISH\r\n");
    EXPECT_EQ(GetCalendarTrailer(), "END:VCALENDAR\r\n");
    EXPECT_EQ(GetAnsiByteLength(u"caf\u00e9 \u20ac"), 6u);  // one byte each in Windows-1252
    EXPECT_EQ(GetAnsiByteLength(u""), 0u);

    EXPECT_EQ(GetCustomPropertyKind("x-corvanesoft-tags"), 9);
    EXPECT_EQ(GetCustomPropertyKind("X-MICROSOFT-CDO-IMPORTANCE"), 12);
    EXPECT_EQ(GetCustomPropertyKind("X-CORVANESOFT-"), -1);
    EXPECT_EQ(GetCustomPropertyKind(""), -1);
    EXPECT_EQ(UpperCaseText("Mixed-case 1\xc3\xa9"), "MIXED-CASE 1\xc3\xa9");  // ASCII letters only

    qmtr::test::TempDir dir;
    qmtr::test::WriteFileText(dir / "lines.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    FILE* file = fopen((dir / "lines.ics").c_str(), "r");
    ASSERT_TRUE(file);
    char buffer[64];
    ASSERT_NE(ReadIcalLine(buffer, sizeof buffer, file), nullptr);
    EXPECT_STREQ(buffer, "BEGIN:VCALENDAR\r\n");
    ASSERT_NE(ReadIcalLine(buffer, sizeof buffer, file), nullptr);
    EXPECT_EQ(ReadIcalLine(buffer, sizeof buffer, file), nullptr);
    fclose(file);
}

TEST_F(LibicalComponents, ReadersOfATask)
{
    qmtr::test::ScopedTimeZone zone("Europe/Berlin");
    Component task(
        "BEGIN:VTODO\r\n"
        "CATEGORIES:Work,Home\r\n"
        "CATEGORIES:Later\r\n"
        "COMPLETED:20240115T093000Z\r\n"
        "PERCENT-COMPLETE:150\r\n"
        "PRIORITY:3\r\n"
        "CLASS:PRIVATE\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:20240115T080000Z\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;RELATED=START:P1D\r\nEND:VALARM\r\n"
        "END:VTODO\r\n");
    ASSERT_TRUE(task.get());
    EXPECT_EQ(GetComponentCategories(task.get()), "Work,Home,Later");
    COleDateTime date;
    ASSERT_TRUE(GetComponentCompleted(task.get(), date));
    EXPECT_EQ(date, COleDateTime(2024, 1, 15, 10, 30, 0));  // local
    EXPECT_EQ(GetComponentPercentComplete(task.get()), 100);
    EXPECT_EQ(GetComponentPriority(task.get()), 3);
    EXPECT_TRUE(IsComponentPrivate(task.get()));
    const auto leads = GetAlarmLeadTimes(task.get());  // the fixed-time trigger has none
    ASSERT_EQ(leads.size(), 2u);
    EXPECT_NEAR(leads[0].m_span, 15 * kMinute, 1e-9);
    EXPECT_NEAR(leads[1].m_span, -1.0, 1e-9);
    ASSERT_TRUE(GetFirstAlarmTime(task.get(), date));
    EXPECT_EQ(date, COleDateTime(2024, 1, 15, 9, 0, 0));

    Component bare("BEGIN:VTODO\r\nPRIORITY:-4\r\nPERCENT-COMPLETE:-5\r\nCLASS:PUBLIC\r\nEND:VTODO\r\n");
    ASSERT_TRUE(bare.get());
    EXPECT_EQ(GetComponentCategories(bare.get()), "");
    EXPECT_FALSE(GetComponentCompleted(bare.get(), date));
    EXPECT_EQ(GetComponentPercentComplete(bare.get()), 0);
    EXPECT_EQ(GetComponentPriority(bare.get()), 0);
    EXPECT_FALSE(IsComponentPrivate(bare.get()));
    EXPECT_TRUE(GetAlarmLeadTimes(bare.get()).empty());
    EXPECT_FALSE(GetFirstAlarmTime(bare.get(), date));
    EXPECT_EQ(GetComponentPriority(nullptr), 0);
}

TEST_F(LibicalComponents, PropertyTimeThroughAZoneDefinedAbove)
{
    Component calendar(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:Test Zone\r\n"
        "BEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0300\r\nTZOFFSETTO:+0300\r\n"
        "END:STANDARD\r\nEND:VTIMEZONE\r\n"
        "BEGIN:VEVENT\r\nDTSTART;TZID=Test Zone:20240115T100000\r\n"
        "DTEND;TZID=Unknown:20240115T110000\r\nDUE:20240116T120000Z\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n");
    ASSERT_TRUE(calendar.get());
    icalcomponent* event = Libical().icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT);
    ASSERT_TRUE(event);
    icaltimetype t;
    ASSERT_TRUE(GetPropertyTimeUtc(event, ICAL_DTSTART_PROPERTY, t));
    EXPECT_EQ(t.hour, 7);
    EXPECT_EQ(t.zone, Libical().icaltimezone_get_utc_timezone());
    ASSERT_TRUE(GetPropertyTimeUtc(event, ICAL_DUE_PROPERTY, t));
    EXPECT_EQ(t.day, 16);
    EXPECT_EQ(t.hour, 12);
    EXPECT_FALSE(GetPropertyTimeUtc(event, ICAL_DTEND_PROPERTY, t));  // zone defined nowhere
    EXPECT_FALSE(GetPropertyTimeUtc(event, ICAL_COMPLETED_PROPERTY, t));
}

// The zone component of the active zone converts times as the zone does.
TEST_F(LibicalComponents, CurrentZoneAsAVtimezone)
{
    qmtr::test::ScopedTimeZone zone("Europe/Berlin");
    Component timezone(MakeCurrentZoneComponent());
    ASSERT_TRUE(timezone.get());
    const std::string text = IcalText(timezone.get());
    EXPECT_NE(text.find("TZID:W. Europe Standard Time\r\n"), std::string::npos) << text;
    const size_t standard = text.find("BEGIN:STANDARD\r\n");
    const size_t daylight = text.find("BEGIN:DAYLIGHT\r\n");
    ASSERT_NE(standard, std::string::npos) << text;
    ASSERT_NE(daylight, std::string::npos) << text;
    const std::string standardPart = text.substr(standard, daylight - standard);
    const std::string daylightPart = text.substr(daylight);
    EXPECT_NE(standardPart.find("DTSTART:16011028T030000"), std::string::npos) << text;
    EXPECT_NE(standardPart.find("BYDAY=-1SU"), std::string::npos) << text;
    EXPECT_NE(standardPart.find("BYMONTH=10"), std::string::npos) << text;
    EXPECT_NE(standardPart.find("TZOFFSETFROM:+0200"), std::string::npos) << text;
    EXPECT_NE(standardPart.find("TZOFFSETTO:+0100"), std::string::npos) << text;
    EXPECT_NE(daylightPart.find("BYMONTH=3"), std::string::npos) << text;
    EXPECT_NE(daylightPart.find("TZOFFSETFROM:+0100"), std::string::npos) << text;
    EXPECT_NE(daylightPart.find("TZOFFSETTO:+0200"), std::string::npos) << text;

    // a summer and a winter time through the component, as libical reads it
    const std::string calendarText = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + text +
                                     "BEGIN:VEVENT\r\nDTSTART;TZID=W. Europe Standard Time:20240715T120000\r\n"
                                     "DTEND;TZID=W. Europe Standard Time:20241215T120000\r\nEND:VEVENT\r\n"
                                     "END:VCALENDAR\r\n";
    Component calendar(calendarText);
    ASSERT_TRUE(calendar.get());
    icalcomponent* event = Libical().icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT);
    icaltimetype t;
    ASSERT_TRUE(GetPropertyTimeUtc(event, ICAL_DTSTART_PROPERTY, t));
    EXPECT_EQ(t.hour, 10);
    ASSERT_TRUE(GetPropertyTimeUtc(event, ICAL_DTEND_PROPERTY, t));
    EXPECT_EQ(t.hour, 11);

    qmtr::test::ScopedTimeZone utc("UTC");
    Component plain(MakeCurrentZoneComponent());
    ASSERT_TRUE(plain.get());
    const std::string plainText = IcalText(plain.get());
    EXPECT_EQ(plainText.find("BEGIN:DAYLIGHT"), std::string::npos) << plainText;
    EXPECT_EQ(plainText.find("RRULE"), std::string::npos) << plainText;
    EXPECT_NE(plainText.find("TZOFFSETFROM:+0000\r\nTZOFFSETTO:+0000"), std::string::npos) << plainText;
}

// The errors libical writes for a value or a property it cannot read, and the
// same read back from text, go; others stay.
TEST_F(LibicalComponents, ParseErrorsThatDoNotMatterAreRemovedEverywhere)
{
    Component calendar(
        "BEGIN:VCALENDAR\r\n"
        "X-LIC-ERROR:without a type\r\n"
        "BEGIN:VEVENT\r\n"
        "DTSTART:not a date\r\n"
        "FOO;=x\r\n"
        "X-LIC-ERROR;X-LIC-ERRORTYPE=INVALID-ITIP:itip\r\n"
        "X-LIC-ERROR;X-LIC-ERRORTYPE=COMPONENT-PARSE-ERROR:kept\r\n"
        "END:VEVENT\r\n"
        "END:VCALENDAR\r\n");
    ASSERT_TRUE(calendar.get());
    icalcomponent* event = Libical().icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT);
    ASSERT_TRUE(event);
    EXPECT_EQ(CountErrors(event), 4) << IcalText(event);
    EXPECT_EQ(GetComponentKindOrErrors(calendar.get()), 5);
    EXPECT_EQ(GetComponentKindOrErrors(event), ICAL_VEVENT_COMPONENT);

    RemoveIgnorableParseErrors(calendar.get());
    EXPECT_EQ(CountErrors(calendar.get()), 0);
    EXPECT_EQ(CountErrors(event), 1) << IcalText(event);
    EXPECT_NE(IcalText(event).find(":kept"), std::string::npos);
    EXPECT_EQ(GetComponentKindOrErrors(calendar.get()), 1);
}

}  // namespace

TEST_F(LibicalComponents, ParsedTextsAreParsedOnceAndStartOverWhenFull)
{
    const auto& ical = Libical();
    IcalParsedTexts texts;
    const std::string weekly = WrapInEvent("RRULE:FREQ=WEEKLY;COUNT=3");
    icalcomponent* first = texts.Parse(weekly);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(texts.Parse(weekly), first);
    EXPECT_NE(ical.icalcomponent_get_first_property(first, ICAL_RRULE_PROPERTY), nullptr);
    EXPECT_EQ(texts.Parse(""), nullptr);
    // Far more texts than it keeps: each still reads as its own.
    for (int count = 1; count <= 1200; ++count) {
        icalcomponent* parsed = texts.Parse(WrapInEvent("RRULE:FREQ=DAILY;COUNT=" + std::to_string(count)));
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(ical.icalproperty_get_rrule(ical.icalcomponent_get_first_property(parsed, ICAL_RRULE_PROPERTY)).count,
                  count);
    }
}
