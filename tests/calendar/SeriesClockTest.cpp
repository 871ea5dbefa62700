#include "calendar/EventObj.h"
#include "calendar/SeriesClock.h"
#include "common/Dates.h"
#include "common/TestEnv.h"
#include "framework/RecurrenceDates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qmtr::test::D;
using qmtr::test::Text;

namespace {

// A daily series of half an hour without end, from its first start here.
CEventObj DailyFrom(const COleDateTime& start)
{
    CEventObj series;
    series.SetStart(start);
    series.SetDuration(COleDateTimeSpan(0, 0, 30, 0));
    series.SetRecurrence(kRecurDaily | kRecurSubKind1, 1, 1, 0, 0, GetDatePart(start), COleDateTime());
    return series;
}

std::vector<std::string> Texts(const ClockStarts& starts)
{
    std::vector<std::string> texts;
    for (const ClockStart& made : starts)
        texts.push_back(Text(made.date).substr(0, 10) + " at " + Text(made.start));
    return texts;
}

}  // namespace

TEST(SeriesClock, FindsTheOccurrencesItsClockPutsAtAnotherTimeHere)
{
    struct Case {
        const char* name;
        const char* computer;
        const char* zone;
        COleDateTime first;  // here
        COleDateTime from;
        COleDateTime to;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // 09:00 UTC: 10:00 here until Europe's change to summer time
        {"UtcInBerlin",
         "Europe/Berlin",
         "UTC",
         D(2027, 3, 26, 10, 0),
         D(2027, 3, 26),
         D(2027, 3, 29),
         {"2027-03-28 at 2027-03-28 11:00:00", "2027-03-29 at 2027-03-29 11:00:00"}},
        // 09:00 in New York: 15:00 here, 14:00 while the US alone keeps summer time
        {"NewYorkInBerlin",
         "Europe/Berlin",
         "America/New_York",
         D(2027, 3, 10, 15, 0),
         D(2027, 3, 13),
         D(2027, 3, 15),
         {"2027-03-14 at 2027-03-14 14:00:00", "2027-03-15 at 2027-03-15 14:00:00"}},
        // 02:30, which the spring's change skips in both
        {"BerlinInBerlinAtTheSkippedHour",
         "Europe/Berlin",
         "Europe/Berlin",
         D(2027, 3, 26, 2, 30),
         D(2027, 3, 26),
         D(2027, 3, 30),
         {}},
        {"ParisInBerlinOverTheAutumnChange",
         "Europe/Berlin",
         "Europe/Paris",
         D(2027, 10, 25, 9, 0),
         D(2027, 10, 25),
         D(2027, 11, 5),
         {}},
        // 05:30 in Berlin: 23:30 of the day before here, 00:30 of the day itself for two weeks
        {"BerlinInNewYorkOnAnotherDay",
         "America/New_York",
         "Europe/Berlin",
         D(2027, 3, 1, 23, 30),
         D(2027, 3, 13),
         D(2027, 3, 14),
         {"2027-03-14 at 2027-03-15 00:30:00"}},
    };
    for (const Case& c : cases) {
        const qmtr::test::ScopedTimeZone computer(c.computer);
        const CEventObj series = DailyFrom(c.first);
        SeriesClock clock;
        ASSERT_TRUE(clock.Set(platform::ToUtf16(c.zone), series.GetStart())) << c.name;
        ClockStarts starts;
        ASSERT_TRUE(FindClockStarts(series, clock, c.from, c.to, starts)) << c.name;
        EXPECT_EQ(Texts(starts), c.expected) << c.name;
    }
}

// The overrides written for the clock come out of the series as the data file
// gives them back, unless the user touched them there; a day with the user's
// own override gets none.
TEST(SeriesClock, WrittenOverridesComeOutUntilTheUserTouchesThem)
{
    const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
    CEventObj series = DailyFrom(D(2027, 3, 26, 10, 0));
    CEventInstance* own = series.FindOrAddInstance(D(2027, 3, 31), 1);
    own->SetSubject(1, u"Own");
    ClockStarts starts;
    for (int day = 28; day <= 31; ++day)
        starts.push_back({D(2027, 3, day), D(2027, 3, day, 11, 0), COleDateTimeSpan(0, 0, 30, 0)});
    ASSERT_TRUE(PutInClockStarts(series, starts));
    ASSERT_EQ(series.GetInstanceCount(), 4);
    EXPECT_EQ(series.GetSubject(series.FindInstance(D(2027, 3, 31))), u"Own");

    // moved on the 29th, skipped on the 30th
    series.FindInstance(D(2027, 3, 29))->SetStart(D(2027, 3, 29, 12, 0));
    series.FindInstance(D(2027, 3, 29))->SetChangeStamp(D(2027, 3, 20, 8, 0));
    series.DeleteOccurrence(D(2027, 3, 30));
    ClockStarts taken;
    TakeOutClockStarts(series, &taken);
    EXPECT_EQ(Texts(taken), std::vector<std::string>{"2027-03-28 at 2027-03-28 11:00:00"});
    ASSERT_EQ(series.GetInstanceCount(), 3);
    for (int i = 0; i < series.GetInstanceCount(); ++i)
        EXPECT_FALSE(series.GetInstance(i)->GetFlags() & kInstanceClockMade) << i;
    EXPECT_TRUE(SameClockStarts(taken, {{D(2027, 3, 28), D(2027, 3, 28, 11, 0), COleDateTimeSpan(0, 0, 30, 0)}}));
    EXPECT_FALSE(SameClockStarts(taken, {{D(2027, 3, 28), D(2027, 3, 28, 11, 0), COleDateTimeSpan(0, 0, 45, 0)}}));
}

// Written while the series lasted half an hour, the overrides of its clock
// still come out once the desktop lengthened the series: the length they
// share is the series' old one. One the user lengthened stays the user's,
// stamped or not.
TEST(SeriesClock, WrittenOverridesComeOutOfASeriesLengthenedOnTheDesktop)
{
    const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
    CEventObj series = DailyFrom(D(2027, 3, 26, 10, 0));
    ClockStarts starts;
    for (int day = 28; day <= 31; ++day)
        starts.push_back({D(2027, 3, day), D(2027, 3, day, 11, 0), COleDateTimeSpan(0, 0, 30, 0)});
    ASSERT_TRUE(PutInClockStarts(series, starts));
    series.SetDuration(COleDateTimeSpan(0, 0, 45, 0));
    series.FindInstance(D(2027, 3, 29))->SetDuration(COleDateTimeSpan(0, 1, 0, 0));
    series.FindInstance(D(2027, 3, 29))->SetChangeStamp(D(2027, 3, 20, 8, 0));
    series.FindInstance(D(2027, 3, 30))->SetDuration(COleDateTimeSpan(0, 0, 50, 0));
    ClockStarts taken;
    TakeOutClockStarts(series, &taken);
    EXPECT_EQ(Texts(taken),
              (std::vector<std::string>{"2027-03-28 at 2027-03-28 11:00:00", "2027-03-31 at 2027-03-31 11:00:00"}));
    ASSERT_EQ(series.GetInstanceCount(), 2);
    for (int i = 0; i < series.GetInstanceCount(); ++i)
        EXPECT_FALSE(series.GetInstance(i)->GetFlags() & kInstanceClockMade) << i;
}
