#include "calendar/TaskObj.h"
#include "common/Dates.h"
#include "common/IcalTestSupport.h"
#include "common/TestEnv.h"
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using qmtr::test::Component;
using qmtr::test::Text;
using qmtr::test::WrapInEvent;

// Each rule is read into an item's recurrence fields; the series the item
// model walks from them is compared with libical's own iteration of the rule.
// An occurrence is named by its day (its start takes the event's time of day),
// so days are compared. Where the item model's patterns differ from RFC 5545
// by design, or libical from RFC 5545, the case names the difference and the
// two series must differ.

namespace {

class RecurrenceComparison : public qmtr::test::WithLibical {};

COleDateTime ParseStart(const char* text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    EXPECT_EQ(std::sscanf(text, "%4d%2d%2dT%2d%2d%2d", &y, &mo, &d, &h, &mi, &s), 6) << text;
    return COleDateTime(y, mo, d, h, mi, s);
}

std::string SeriesText(const std::vector<COleDateTime>& dates)
{
    std::string text;
    for (const auto& date : dates)
        text += Text(date) + "\n";
    return text;
}

// libical's occurrences of the rule in the event's wall time.
std::vector<COleDateTime> LibicalSeries(const COleDateTime& start, icalrecurrencetype rule, size_t limit)
{
    const auto& ical = Libical();
    if (!IsNullIcalTime(rule.until) && !rule.until.is_date) {
        COleDateTime until;
        EXPECT_TRUE(IcalTimeToDate(rule.until, until));
        rule.until = icaltimetype{};
        rule.until.year = until.GetYear();
        rule.until.month = until.GetMonth();
        rule.until.day = until.GetDay();
        rule.until.hour = until.GetHour();
        rule.until.minute = until.GetMinute();
        rule.until.second = until.GetSecond();
    }
    icaltimetype first{};
    first.year = start.GetYear();
    first.month = start.GetMonth();
    first.day = start.GetDay();
    first.hour = start.GetHour();
    first.minute = start.GetMinute();
    first.second = start.GetSecond();
    std::vector<COleDateTime> series;
    icalrecur_iterator* iterator = ical.icalrecur_iterator_new(rule, first);
    EXPECT_NE(iterator, nullptr);
    if (!iterator)
        return series;
    while (series.size() < limit) {
        icaltimetype next = ical.icalrecur_iterator_next(iterator);
        if (ical.icaltime_is_null_time(next))
            break;
        COleDateTime date;
        EXPECT_TRUE(IcalTimeToDate(next, date));
        series.push_back(date);
    }
    ical.icalrecur_iterator_free(iterator);
    return series;
}

// The item model's occurrences from the fields the rule was read into: the
// pattern start is the first, the walking gives the rest.
std::vector<COleDateTime> ItemSeries(const CTaskObj& item, size_t limit)
{
    std::vector<COleDateTime> series;
    COleDateTime occurrence = item.GetPatternStart();
    const bool hasEnd = (item.GetRecurrenceWord() & 0x2000000) != 0;
    while (series.size() < limit) {
        if (hasEnd && occurrence > item.GetPatternEnd())
            break;
        series.push_back(occurrence);
        occurrence = item.GetNextOccurrence(occurrence);
    }
    return series;
}

bool SameSeries(const std::vector<COleDateTime>& a, const std::vector<COleDateTime>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!IsSameDay(a[i], b[i]))
            return false;
    return true;
}

struct Case {
    const char* start;
    const char* rule;
    const char* difference = nullptr;  // why the item model's series differs, by design
};

}  // namespace

TEST_F(RecurrenceComparison, ItemModelWalksTheSeriesLibicalIterates)
{
    // RFC 5545's own examples are given in New York time, across the change
    // to winter time.
    qmtr::test::ScopedTimeZone zone("America/New_York");
    const Case cases[] = {
        // RFC 5545 examples the item model can hold.
        {"19970902T090000", "FREQ=DAILY;COUNT=10"},
        {"19970902T090000", "FREQ=DAILY;UNTIL=19971224T000000Z"},
        {"19970902T090000", "FREQ=DAILY;INTERVAL=2"},
        {"19970902T090000", "FREQ=DAILY;INTERVAL=10;COUNT=5"},
        {"19970902T090000", "FREQ=WEEKLY;COUNT=10"},
        {"19970902T090000", "FREQ=WEEKLY;UNTIL=19971224T000000Z"},
        {"19970902T090000", "FREQ=WEEKLY;INTERVAL=2;WKST=SU"},
        {"19970902T090000", "FREQ=WEEKLY;UNTIL=19971007T000000Z;WKST=SU;BYDAY=TU,TH"},
        {"19970902T090000", "FREQ=WEEKLY;COUNT=10;WKST=SU;BYDAY=TU,TH"},
        {"19970901T090000", "FREQ=WEEKLY;INTERVAL=2;UNTIL=19971224T000000Z;WKST=SU;BYDAY=MO,WE,FR"},
        {"19970902T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=8;WKST=SU;BYDAY=TU,TH"},
        {"19970905T090000", "FREQ=MONTHLY;COUNT=10;BYDAY=1FR"},
        {"19970905T090000", "FREQ=MONTHLY;UNTIL=19971224T000000Z;BYDAY=1FR"},
        {"19970922T090000", "FREQ=MONTHLY;COUNT=6;BYDAY=-2MO"},
        {"19970929T090000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2"},
        {"19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO"},
        {"19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU"},
        {"19970902T090000", "FREQ=YEARLY;COUNT=5"},

        // Daily. 10 January 2024 is a Wednesday.
        {"20240110T080000", "FREQ=DAILY"},
        {"20240110T080000", "FREQ=DAILY;INTERVAL=7"},
        {"20240110T080000", "FREQ=DAILY;COUNT=3"},
        {"20240113T080000", "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR"},
        {"20240110T080000", "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=12"},
        {"20240109T080000", "FREQ=DAILY;INTERVAL=2;BYDAY=TU,TH"},
        {"20240110T080000", "FREQ=DAILY;BYDAY=SA,SU"},
        {"20240110T080000", "FREQ=DAILY;BYHOUR=18;BYMINUTE=30"},
        {"20240308T090000", "FREQ=DAILY;UNTIL=20240315T130000Z"},
        {"20240110T080000", "FREQ=DAILY;INTERVAL=2;BYDAY=MO,TU,WE,TH,FR",
         "every weekday: the item's weekday pattern has no interval"},
        {"20240108T080000", "FREQ=DAILY;INTERVAL=2;BYDAY=MO,TH", "read as every other week on Monday and Thursday"},

        // Weekly.
        {"20240109T080000", "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=10"},
        {"20240110T080000", "FREQ=WEEKLY;INTERVAL=3;BYDAY=MO"},
        {"20240110T080000", "FREQ=WEEKLY;INTERVAL=3;BYDAY=SU",
         "libical 3.0 counts the weeks of a single weekday from Sunday whatever WKST; the item from Monday"},
        {"20240110T080000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,SU;WKST=MO"},
        {"20240110T080000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,SU;WKST=SU"},
        {"20240110T080000", "FREQ=WEEKLY;BYDAY=SU,MO,TU,WE,TH,FR,SA"},
        {"20240110T080000", "FREQ=WEEKLY;INTERVAL=4;UNTIL=20241231T230000Z"},

        // Monthly.
        {"20240110T080000", "FREQ=MONTHLY"},
        {"20240115T080000", "FREQ=MONTHLY;BYMONTHDAY=15;INTERVAL=2"},
        {"20240110T080000", "FREQ=MONTHLY;BYMONTHDAY=28"},
        {"20240110T080000", "FREQ=MONTHLY;BYMONTHDAY=-1"},
        {"20240110T080000", "FREQ=MONTHLY;BYMONTHDAY=-2"},
        {"20240110T080000", "FREQ=MONTHLY;BYDAY=1MO"},
        {"20240110T080000", "FREQ=MONTHLY;BYDAY=2TU;INTERVAL=3"},
        {"20240110T080000", "FREQ=MONTHLY;BYDAY=3WE;COUNT=6"},
        {"20240110T080000", "FREQ=MONTHLY;BYDAY=4TH"},
        {"20240110T080000", "FREQ=MONTHLY;BYDAY=5FR"},
        {"20240110T080000", "FREQ=MONTHLY;BYDAY=-1SU"},
        {"20240110T080000", "FREQ=MONTHLY;BYDAY=-2SA"},
        {"20240110T080000", "FREQ=MONTHLY;BYDAY=FR;BYSETPOS=2"},
        {"20240110T080000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1"},
        {"20240110T080000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"},
        {"20240110T080000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=3"},
        {"20240110T080000", "FREQ=MONTHLY;BYDAY=SA,SU;BYSETPOS=1"},
        {"20240110T080000", "FREQ=MONTHLY;BYDAY=SA,SU;BYSETPOS=-1"},
        {"20240110T080000", "FREQ=MONTHLY;BYDAY=SA,SU;BYSETPOS=2;INTERVAL=2"},
        {"20240110T080000", "FREQ=MONTHLY;UNTIL=20241231T000000Z;BYDAY=-1FR"},
        // Day 31 or 30 as the item model has it (the last day of a shorter month).
        {"20240110T080000", "FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=-1"},
        {"20240130T080000", "FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYSETPOS=-1"},

        // Yearly.
        {"20240110T080000", "FREQ=YEARLY"},
        {"20240110T080000", "FREQ=YEARLY;INTERVAL=4"},
        {"20240110T080000", "FREQ=YEARLY;BYMONTH=3;BYDAY=2SU"},
        {"20240110T080000", "FREQ=YEARLY;BYMONTH=11;BYDAY=4TH"},
        {"20240110T080000", "FREQ=YEARLY;BYMONTH=5;BYDAY=-1MO"},
        {"20240110T080000", "FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=4"},
        {"20240110T080000", "FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=-1"},
        {"20240110T080000", "FREQ=YEARLY;BYMONTH=1;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1"},
        {"20240110T080000", "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU;COUNT=5"},
        {"20240229T080000", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1"},
    };
    constexpr size_t kCompared = 15;
    int same = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " from " + c.start);
        const COleDateTime start = ParseStart(c.start);
        Component event(WrapInEvent(std::string("RRULE:") + c.rule));
        icaltimetype dtStart;
        ASSERT_TRUE(DateToIcalTime(start, dtStart, TRUE));

        COleDateTime patternStart = start;
        COleDateTime patternEnd;
        DWORD word = 0;
        int16_t weekStart = 0, interval = 0, dayOfMonth = 0, count = 0;
        ASSERT_EQ(ReadRecurrenceRule(event.get(), dtStart, patternStart, patternEnd, word, weekStart, interval,
                                     dayOfMonth, count),
                  1);
        CTaskObj item;
        item.SetRecurrenceFields(word, weekStart, interval, dayOfMonth, count, patternStart, patternEnd);

        const auto& ical = Libical();
        const icalrecurrencetype rule =
            ical.icalproperty_get_rrule(ical.icalcomponent_get_first_property(event.get(), ICAL_RRULE_PROPERTY));
        const auto expected = LibicalSeries(start, rule, kCompared);
        const auto walked = ItemSeries(item, kCompared);
        ASSERT_FALSE(expected.empty());
        if (c.difference) {
            EXPECT_FALSE(SameSeries(walked, expected)) << c.difference;
        } else {
            EXPECT_TRUE(SameSeries(walked, expected)) << "item model:\n"
                                                      << SeriesText(walked) << "libical:\n"
                                                      << SeriesText(expected);
            ++same;
        }
    }
    EXPECT_GE(same, 50);
}
