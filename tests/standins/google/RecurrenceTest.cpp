#include "StandinRecurrence.h"
#include "StandinUtil.h"
#include "common/RecurrenceExamples.h"

#include <gtest/gtest.h>

using namespace standin;

namespace {

int64_t At(const char* rfc3339) { return *ParseRfc3339(rfc3339); }
int64_t Day(const char* date) { return *ParseDate(date); }

TEST(Recurrence, TellsRealOccurrencesFromOthers)
{
    struct Case {
        std::vector<std::string> lines;
        SeriesStart start;
        int64_t candidate;
        bool expected;
        const char* what;
    };
    const SeriesStart mondayBerlin{false, At("2026-12-14T08:00:00Z"), "Europe/Berlin"};  // 09:00 local
    const Case cases[] = {
        {{"RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4"}, mondayBerlin, At("2026-12-23T08:00:00Z"), true, "4th"},
        {{"RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4"}, mondayBerlin, At("2026-12-28T08:00:00Z"), false, "5th"},
        {{"RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4"}, mondayBerlin, At("2026-12-16T09:00:00Z"), false, "wrong hour"},
        {{"RRULE:FREQ=WEEKLY"}, mondayBerlin, mondayBerlin.ms, true, "the start itself"},
        // 09:00 in Berlin is 07:00Z once summer time begins on 2027-03-28
        {{"RRULE:FREQ=WEEKLY"}, mondayBerlin, At("2027-03-29T07:00:00Z"), true, "after DST"},
        {{"RRULE:FREQ=WEEKLY"}, mondayBerlin, At("2027-03-29T08:00:00Z"), false, "after DST, winter hour"},
        {{"RRULE:FREQ=WEEKLY;UNTIL=20261221T080000Z"},
         mondayBerlin,
         At("2026-12-21T08:00:00Z"),
         true,
         "until inclusive"},
        {{"RRULE:FREQ=WEEKLY;UNTIL=20261221T075959Z"}, mondayBerlin, At("2026-12-21T08:00:00Z"), false, "past until"},
        {{"RRULE:FREQ=WEEKLY;INTERVAL=2"}, mondayBerlin, At("2026-12-21T08:00:00Z"), false, "odd week"},
        {{"RRULE:FREQ=WEEKLY;INTERVAL=2"}, mondayBerlin, At("2026-12-28T08:00:00Z"), true, "even week"},
        {{"RRULE:FREQ=WEEKLY", "EXDATE;TZID=Europe/Berlin:20261221T090000"},
         mondayBerlin,
         At("2026-12-21T08:00:00Z"),
         false,
         "excluded"},
        {{"RRULE:FREQ=WEEKLY", "EXDATE:20261228T080000Z"},
         mondayBerlin,
         At("2026-12-21T08:00:00Z"),
         true,
         "another excluded"},
        {{"RRULE:FREQ=WEEKLY;COUNT=2", "RDATE;TZID=Europe/Berlin:20270105T090000"},
         mondayBerlin,
         At("2027-01-05T08:00:00Z"),
         true,
         "added date"},
        {{"RRULE:FREQ=MONTHLY;BYDAY=-1FR"}, mondayBerlin, At("2027-01-29T08:00:00Z"), true, "last Friday"},
        {{"RRULE:FREQ=MONTHLY;BYDAY=-1FR"}, mondayBerlin, At("2027-01-22T08:00:00Z"), false, "not the last Friday"},
        {{"RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"},
         mondayBerlin,
         At("2027-04-30T07:00:00Z"),
         true,
         "last weekday"},
        {{"RRULE:FREQ=MONTHLY;BYMONTHDAY=31"}, mondayBerlin, At("2027-03-31T07:00:00Z"), true, "31st"},
        {{"RRULE:FREQ=DAILY;INTERVAL=3"}, mondayBerlin, At("2026-12-20T08:00:00Z"), true, "every third day"},
        {{"RRULE:FREQ=DAILY;INTERVAL=3"}, mondayBerlin, At("2026-12-19T08:00:00Z"), false, "not every day"},
        // all-day series name dates
        {{"RRULE:FREQ=YEARLY"}, {true, Day("2024-02-29"), ""}, Day("2028-02-29"), true, "leap day"},
        {{"RRULE:FREQ=YEARLY"}, {true, Day("2024-02-29"), ""}, Day("2027-02-28"), false, "no leap day"},
        // a yearly day of the month without a month: of the start's month
        {{"RRULE:FREQ=YEARLY;BYMONTHDAY=20"}, {true, Day("2026-08-20"), ""}, Day("2027-08-20"), true, "next year"},
        {{"RRULE:FREQ=YEARLY;BYMONTHDAY=20"}, {true, Day("2026-08-20"), ""}, Day("2026-09-20"), false, "next month"},
        {{"RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=4TH"},
         {true, Day("2026-11-26"), ""},
         Day("2027-11-25"),
         true,
         "fourth Thursday"},
        {{"RRULE:FREQ=WEEKLY;BYDAY=SA,SU", "EXDATE;VALUE=DATE:20261220"},
         {true, Day("2026-12-19"), ""},
         Day("2026-12-20"),
         false,
         "all-day exclusion"},
        {{"RRULE:FREQ=WEEKLY;BYDAY=SA,SU"}, {true, Day("2026-12-19"), ""}, Day("2026-12-27"), true, "weekend"},
        {{"RRULE:FREQ=DAILY"}, {true, Day("2026-12-19"), ""}, Day("2230-01-01"), false, "beyond the walk's end"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, IsOccurrence(c.lines, c.start, c.candidate)) << c.what;
}

TEST(Recurrence, RefusesWhatItCannotServe)
{
    for (const char* line :
         {"RRULE:FREQ=FORTNIGHTLY", "RRULE:FREQ=WEEKLY;BYWEEKNO=3", "RRULE:FREQ=MONTHLY;BYYEARDAY=3",
          "RRULE:FREQ=WEEKLY;BYMONTHDAY=3", "RRULE:FREQ=DAILY;BYDAY=1MO", "RRULE:FREQ=DAILY;BYHOUR=24",
          "RRULE:FREQ=DAILY;COUNT=2;UNTIL=20270101", "RRULE:INTERVAL=2", "RRULE:FREQ=WEEKLY;BYDAY=XX",
          "EXRULE:FREQ=DAILY;BYMONTHDAY=0", "EXDATE;TZID=Nowhere/City:20261221T090000", "RRULE:FREQ=DAILY;COUNT=0"}) {
        std::string why;
        EXPECT_FALSE(CheckRecurrence({line}, &why)) << line;
        EXPECT_FALSE(why.empty()) << line;
    }
    std::string why;
    EXPECT_TRUE(
        CheckRecurrence({"RRULE:FREQ=MONTHLY;BYDAY=2TU;WKST=SU", "EXDATE:20270101T000000Z,20270201T000000Z"}, &why))
        << why;
}

// Each of RFC 5545's worked examples gives the occurrences the RFC lists.
TEST(Recurrence, ExpandsTheWorkedExamplesOfRfc5545)
{
    const auto& examples = qmtr::test::RfcRecurrenceExamples();
    ASSERT_EQ(examples.size(), 42u);
    const std::string zone = qmtr::test::kExamplesZone;
    for (const auto& example : examples) {
        const int64_t start = LocalToUtc(zone, At((std::string(example.start) + ":00Z").c_str()));
        std::vector<std::string> listed;
        for (int64_t ms : Occurrences(example.recurrence, {false, start, zone}, example.occurrences.size()))
            listed.push_back(FormatRfc3339(ms + ZoneOffsetMinutes(zone, ms) * 60000LL).substr(0, 16));
        EXPECT_EQ(listed, example.occurrences) << example.title;
    }
}

// An exclusion rule takes out what it makes itself, and an occurrence it or an
// exception date takes out is left out, not merely no occurrence.
TEST(Recurrence, TellsOccurrencesLeftOut)
{
    const SeriesStart start{false, At("2027-01-04T08:00:00Z"), "UTC"};  // a Monday
    const std::vector<std::string> lines{"RRULE:FREQ=DAILY;COUNT=7", "EXRULE:FREQ=WEEKLY;BYDAY=WE",
                                         "EXDATE:20270108T080000Z"};
    EXPECT_EQ(Occurrences(lines, start, 7),
              (std::vector<int64_t>{At("2027-01-04T08:00:00Z"), At("2027-01-05T08:00:00Z"), At("2027-01-07T08:00:00Z"),
                                    At("2027-01-09T08:00:00Z"), At("2027-01-10T08:00:00Z")}));
    EXPECT_TRUE(IsLeftOut(lines, start, At("2027-01-06T08:00:00Z")));
    EXPECT_TRUE(IsLeftOut(lines, start, At("2027-01-08T08:00:00Z")));
    EXPECT_FALSE(IsLeftOut(lines, start, At("2027-01-07T08:00:00Z")));
    EXPECT_FALSE(IsLeftOut(lines, start, At("2027-01-11T08:00:00Z")));
    EXPECT_FALSE(IsLeftOut(lines, start, At("2027-01-06T09:00:00Z")));
    // the series start is the first occurrence of its rule, not of an exclusion rule
    EXPECT_TRUE(IsOccurrence({"RRULE:FREQ=DAILY;COUNT=2", "EXRULE:FREQ=DAILY;BYDAY=TU"}, start, start.ms));
}

TEST(Recurrence, ListsOccurrencesInOrder)
{
    SeriesStart start{false, At("2026-12-14T08:00:00Z"), "Europe/Berlin"};
    auto list = Occurrences({"RRULE:FREQ=WEEKLY;BYDAY=MO,WE", "EXDATE:20261216T080000Z"}, start, 3);
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(At("2026-12-14T08:00:00Z"), list[0]);
    EXPECT_EQ(At("2026-12-21T08:00:00Z"), list[1]);
    EXPECT_EQ(At("2026-12-23T08:00:00Z"), list[2]);
}

TEST(StandinTimes, ParseAndFormatGoogleForms)
{
    EXPECT_EQ(At("2026-12-14T10:00:00+01:00"), At("2026-12-14T09:00:00Z"));
    EXPECT_EQ(At("2026-12-14T09:00:00.5Z") - At("2026-12-14T09:00:00Z"), 500);
    for (const char* bad : {"2026-12-14", "2026-12-14T09:00:00", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z",
                            "2026-12-14T09:00:00+1:00", "2026-12-14T09:00:00Zjunk"})
        EXPECT_FALSE(ParseRfc3339(bad).has_value()) << bad;
    EXPECT_EQ("2026-12-14T10:00:00+01:00", FormatRfc3339Offset(At("2026-12-14T09:00:00Z"), 60));
    EXPECT_EQ("2026-12-14T04:00:00-05:00", FormatRfc3339Offset(At("2026-12-14T09:00:00Z"), -300));
    EXPECT_EQ("Thu, 01 Jan 1970 00:00:00 GMT", FormatHttpDate(0));
    EXPECT_EQ("Mon, 14 Dec 2026 09:00:00 GMT", FormatHttpDate(At("2026-12-14T09:00:00Z")));
    EXPECT_EQ(60, ZoneOffsetMinutes("Europe/Berlin", At("2026-12-14T09:00:00Z")));
    EXPECT_EQ(120, ZoneOffsetMinutes("Europe/Berlin", At("2027-07-01T09:00:00Z")));
}

TEST(StandinSelectors, ParseGoogleFieldSelections)
{
    Selector sel;
    std::string bad;
    ASSERT_TRUE(ParseSelector("nextPageToken,items(id,start/dateTime,organizer(email)),updated", &sel, &bad));
    rapidjson::Document doc;
    doc.Parse(R"({"kind":"k","updated":"u","items":[{"id":"1","summary":"s","start":{"dateTime":"d","timeZone":"z"},)"
              R"("organizer":{"email":"e","self":true}}]})");
    std::string out = WriteJson(doc, &sel), compact;
    bool inString = false;
    for (char c : out) {
        if (c == '"')
            inString = !inString;
        if (inString || (c != ' ' && c != '\n'))
            compact += c;
    }
    EXPECT_EQ(R"({"updated":"u","items":[{"id":"1","start":{"dateTime":"d"},"organizer":{"email":"e"}}]})", compact);
    for (const char* text : {"items(id", "a,,b", "items)", "a b"}) {
        Selector s;
        EXPECT_FALSE(ParseSelector(text, &s, &bad)) << text;
    }
}

}  // namespace
