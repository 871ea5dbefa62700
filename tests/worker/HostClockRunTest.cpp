// Whole runs through `qmtr-host sync` of events whose clock is not the
// computer's, and of what Google does to them while they lie outside the
// run's date window. After each run both sides must hold the same
// occurrences, and a further run must change nothing.

#include "worker/HostRunFixture.h"
#include "worker/SeriesSides.h"

#include "StandinUtil.h"
#include "common/TestEnv.h"

#include "calendar/EventInstance.h"
#include "calendar/EventObj.h"
#include "calendar/StorageMan.h"
#include "standins/host/DataFileCommands.h"
#include "standins/host/DataFileList.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <iterator>
#include <optional>

using qmtr::test::Lines;
using qmtr::test::ProcessRun;
using qmtr::test::RunSummary;
using qmtr::test::WallInstant;

namespace {

// A day from today in UTC, "YYYY-MM-DD".
std::string UtcDay(int days) { return qmtr::test::DayFromToday(days); }

// The day so many days after "YYYY-MM-DD".
std::string DaysAfter(const std::string& day, int days)
{
    std::tm tm{};
    tm.tm_year = std::stoi(day.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(day.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(day.substr(8, 2)) + days;
    const std::time_t t = timegm(&tm);
    gmtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// The wall time in a zone of an instant ("YYYY-MM-DDThh:mmZ") so many minutes
// later, as the host's edit takes it: "YYYY-MM-DDThh:mm"; the computer's zone
// when zone is null.
std::string WallAt(const char* zone, const std::string& instant, int minutes)
{
    std::tm tm{};
    tm.tm_year = std::stoi(instant.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(instant.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(instant.substr(8, 2));
    tm.tm_hour = std::stoi(instant.substr(11, 2));
    tm.tm_min = std::stoi(instant.substr(14, 2)) + minutes;
    const std::time_t t = timegm(&tm);
    std::optional<qmtr::test::ScopedTimeZone> there;
    if (zone)
        there.emplace(zone);
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &tm);
    return text;
}

// The "start" and "end" members of a half-hour event from the instant
// ("YYYY-MM-DDThh:mmZ") on a zone's clock.
std::string Times(const char* zone, const std::string& instant)
{
    const auto start = standin::ParseRfc3339(instant.substr(0, 16) + ":00Z");
    EXPECT_TRUE(start);
    const int64_t at = start.value_or(0);
    return R"("start":{"dateTime":")" + standin::FormatRfc3339(at) + R"(","timeZone":")" + zone +
           R"("},"end":{"dateTime":")" + standin::FormatRfc3339(at + 30 * 60 * 1000) + R"(","timeZone":")" + zone +
           R"("})";
}

// A daily series at a wall time of a zone from a day on, as Google has it:
// each occurrence, of count, with its subject; every so many days.
Lines DailyOnItsClock(const char* zone, const std::string& first, const char* wall, int count,
                      const std::string& subject, int interval = 1)
{
    Lines lines;
    for (int i = 0; i < count; ++i)
        lines.push_back(WallInstant(zone, DaysAfter(first, i * interval), wall) + " " + subject);
    std::sort(lines.begin(), lines.end());
    return lines;
}

constexpr int kYear = 365;

class HostClockRun : public qmtr::test::HostRunFixture {
public:
    HostClockRun() : HostRunFixture(qmtr::test::kEventsRun) {}

    Lines LocalOccurrences(int count) { return qmtr::test::ListedOccurrences(LocalJson(count)); }
    // The overrides the data file holds of its events.
    int LocalOverrides()
    {
        CDbManager db;
        standin::host::Open(db, DataFilePath(), std::nullopt, true);
        int overrides = 0;
        for (const auto& event : standin::host::LoadEvents(db))
            overrides += event->GetInstanceCount();
        return overrides;
    }
    // A daily series without end made on Google at a wall time of its zone.
    std::string PutDailySeries(const char* zone, const std::string& first, const char* wall)
    {
        return PutGoogle(R"({"summary":"Standup",)" + Times(zone, WallInstant(zone, first, wall)) +
                         R"(,"recurrence":["RRULE:FREQ=DAILY"]})");
    }
    // Google's exception of the series' occurrence at the instant
    // ("YYYY-MM-DDThh:mmZ"), with the members given besides its id and times.
    void PutException(const std::string& seriesId, const char* zone, const std::string& instant,
                      const std::string& members)
    {
        std::string basic = instant.substr(0, 16);
        basic.erase(std::remove_if(basic.begin(), basic.end(), [](char ch) { return ch == '-' || ch == ':'; }),
                    basic.end());
        PutGoogle(R"({"id":")" + seriesId + "_" + basic + R"(00Z",)" + members + "," + Times(zone, instant) + "}");
    }
    // The zone of the start of Google's event.
    std::string GoogleZone(const std::string& id) const
    {
        rapidjson::Document event;
        event.Parse(standin_.GetEvent(kCalendarId, id).c_str());
        if (!event.IsObject() || !event.HasMember("start") || !event["start"].HasMember("timeZone")) {
            ADD_FAILURE() << "no zone of " << id;
            return "";
        }
        return event["start"]["timeZone"].GetString();
    }
    Lines GoogleOccurrences(int count) const { return qmtr::test::GoogleOccurrences(standin_, kCalendarId, count); }
    // Each occurrence of the data file's only series from its first on, of
    // count: its start in UTC and its length, "YYYY-MM-DDThh:mmZ 30".
    Lines LocalLengths(int count)
    {
        CDbManager db;
        standin::host::Open(db, DataFilePath(), std::nullopt, true);
        const auto events = standin::host::LoadEvents(db);
        if (events.size() != 1) {
            ADD_FAILURE() << events.size() << " events";
            return {};
        }
        const CEventObj& e = *events[0];
        Lines lines;
        COleDateTime date = GetDatePart(e.GetPatternStart());
        for (int walked = 0; static_cast<int>(lines.size()) < count && walked < 4 * count; ++walked) {
            const CEventInstance* own = e.FindInstance(date);
            if (!own || !own->IsDeleted()) {
                COleDateTime start, end;
                e.GetOccurrenceTimes(date, start, end);
                if (own)
                    end = (start = own->GetStart()) + own->GetDuration();
                lines.push_back(standin::host::Iso(LocalOleDateToUtc(start)).substr(0, 16) + "Z " +
                                std::to_string(std::lround((end - start).GetTotalMinutes())));
            }
            const COleDateTime next = GetDatePart(e.GetNextOccurrence(CombineDateAndTime(date, e.GetStart())));
            if (!(next > date))
                break;
            date = next;
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // The same of Google's series id.
    Lines GoogleLengths(const std::string& id, int count) const
    {
        Lines lines;
        for (const auto& text : standin_.EventInstances(kCalendarId, id, count)) {
            rapidjson::Document instance;
            instance.Parse(text.c_str());
            const auto start = standin::ParseRfc3339(instance["start"]["dateTime"].GetString());
            const auto end = standin::ParseRfc3339(instance["end"]["dateTime"].GetString());
            if (!start || !end) {
                ADD_FAILURE() << text;
                continue;
            }
            lines.push_back(standin::FormatRfc3339(*start).substr(0, 16) + "Z " +
                            std::to_string((*end - *start) / 60000));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // The user edits the series localId in the host.
    void EditSeries(const std::function<void(CEventObj&)>& edit)
    {
        CDbManager db;
        standin::host::Open(db, DataFilePath(), std::nullopt);
        CEventObj series(static_cast<uint32_t>(std::stoul(localId)));
        ASSERT_EQ(db.LoadEvent(series), S_OK);
        edit(series);
        ASSERT_EQ(db.SaveEvent(series, FALSE), S_OK);
    }
    // When the data file's only event was last written.
    std::string LocalStamp()
    {
        CDbManager db;
        standin::host::Open(db, DataFilePath(), std::nullopt, true);
        const auto events = standin::host::LoadEvents(db);
        return events.size() == 1 ? standin::host::Iso(events[0]->GetModifiedTime()) : "?";
    }

    // The side's first count occurrences of each series from the day from on
    // are those expected; the lines that differ are named.
    static void ExpectLines(const char* side, Lines actual, const Lines& expected, const std::string& from = "")
    {
        actual.erase(std::remove_if(actual.begin(), actual.end(), [&](const auto& line) { return line < from; }),
                     actual.end());
        if (actual == expected)
            return;
        Lines missing, extra;
        std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                            std::back_inserter(missing));
        std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
        std::string text = std::string(side) + ": " + std::to_string(missing.size()) + " missing, " +
                           std::to_string(extra.size()) + " not expected";
        for (size_t i = 0; i < missing.size() && i < 8; ++i)
            text += "\n  - " + missing[i];
        for (size_t i = 0; i < extra.size() && i < 8; ++i)
            text += "\n  + " + extra[i];
        ADD_FAILURE() << text;
    }
    void ExpectOccurrences(const Lines& expected, int count, const std::string& from = "")
    {
        ExpectLines("data file", LocalOccurrences(count), expected, from);
        ExpectLines("Google", GoogleOccurrences(count), expected, from);
    }

    // Both sides hold the same first count occurrences of each series (from
    // the day from on), as given; a further run changes nothing, and one the
    // host reports as without changes writes nothing.
    void ExpectBothSides(const Lines& expected, int count, const std::string& from = "")
    {
        ExpectOccurrences(expected, count, from);
        ExpectSettled(LocalSide(), GoogleSide(), RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
        ExpectOccurrences(expected, count, from);
    }

protected:
    std::string AddFirstItem(bool) override { return ""; }
    std::vector<std::string> GoogleIds() const override { return standin_.EventIds(kCalendarId); }
    std::vector<std::string> GoogleSide() const override { return GoogleOccurrences(5); }
};

// ---- a deletion on Google while the event lies outside the date window

struct GoneCase {
    const char* name;
    const char* computer;  // TZ of the host
    bool series;           // a daily series on Kolkata's clock, else a single event
    bool editedHere;       // renamed in the data file too, before the run that sees the deletion
};

void PrintTo(const GoneCase& c, std::ostream* out) { *out << c.name; }

class DeletedOnGoogleOutsideTheWindow : public HostClockRun, public ::testing::WithParamInterface<GoneCase> {};

// The event lies 20 days ahead when Google deletes it, outside a window of the
// last 7 to the next 14 days: the run that sees the deletion takes it into the
// data file, and a run a week later, with the event's days inside the window,
// brings nothing back on Google. Renamed in the data file meanwhile, it stays
// there, and the rename brings it back on Google once it is inside the window.
TEST_P(DeletedOnGoogleOutsideTheWindow, LeavesTheDataFileUnlessChangedThere)
{
    const GoneCase& c = GetParam();
    qmtr::test::ScopedTimeZone computer(c.computer);
    const std::string day = UtcDay(20);
    const std::string id =
        c.series ? PutGoogle(R"({"summary":"Review","start":{"dateTime":")" + day +
                             R"(T09:00:00Z","timeZone":"Asia/Kolkata"},"end":{"dateTime":")" + day +
                             R"(T09:30:00Z","timeZone":"Asia/Kolkata"},"recurrence":["RRULE:FREQ=DAILY;COUNT=5"]})")
                 : PutGoogle(R"({"summary":"Review","start":{"dateTime":")" + day +
                             R"(T09:00:00Z"},"end":{"dateTime":")" + day + R"(T09:30:00Z"}})");
    SyncOk();
    const auto local = LocalList();
    ASSERT_EQ(local.size(), 1u);

    Setting("MC", "2");
    Setting("DPrior", "7");
    Setting("DAfter", "14");
    NextSecond();
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, id));
    if (c.editedHere) {
        const auto run = Host({"edit", DataFilePath(), local[0].first, "--subject", "Review moved"});
        ASSERT_EQ(run.status, 0) << run.out;
    }
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, c.editedHere ? 0 : 1}});

    LetDaysPass(7);
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, c.editedHere ? 1 : 0, 0}, {0, 0, 0}});
    Lines expected;
    for (int i = 0; c.editedHere && i < (c.series ? 5 : 1); ++i)
        expected.push_back(c.series ? UtcDay(20 + i) + "T09:00Z Review moved" : "Review moved");
    ExpectBothSides(expected, 5);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Events, DeletedOnGoogleOutsideTheWindow, ::testing::Values(
    GoneCase{"EventInBerlin", "Europe/Berlin", false, false},
    GoneCase{"SeriesInBerlin", "Europe/Berlin", true, false},
    GoneCase{"SeriesInNewYork", "America/New_York", true, false},
    GoneCase{"EventRenamedHereInNewYork", "America/New_York", false, true}),
    qmtr::test::ScenarioName());
// clang-format on

// ---- a series on another clock

struct ClockCase {
    const char* name;
    const char* computer;  // TZ of the host
    const char* zone;      // the series' zone on Google
    const char* wall;      // its time of day there
    bool shifted;          // some occurrences start at another time here than the first
};

void PrintTo(const ClockCase& c, std::ostream* out) { *out << c.name; }

class SeriesOnAnotherClock : public HostClockRun, public ::testing::WithParamInterface<ClockCase> {};

// A daily series made on Google on its own clock shows in the data file at
// Google's instant on every day of a year from the winter on, through both
// clock changes of each zone; the occurrences that start at another time
// here are the data file's alone: Google gets no exception, the run counts
// the series once, and a further run changes nothing.
TEST_P(SeriesOnAnotherClock, ShowsEveryOccurrenceAtGooglesInstantForAYear)
{
    const ClockCase& c = GetParam();
    qmtr::test::ScopedTimeZone computer(c.computer);
    ClocksAt("2027-01-10T12:00:00Z");
    PutDailySeries(c.zone, "2027-01-11", c.wall);
    const Lines expected = DailyOnItsClock(c.zone, "2027-01-11", c.wall, kYear, "Standup");
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {1, 0, 0}});
    ExpectOccurrences(expected, kYear);
    EXPECT_EQ(LocalOverrides() > 0, c.shifted);
    EXPECT_EQ(standin_.EventIds(kCalendarId).size(), 1u);
    ExpectBothSides(expected, kYear);
    EXPECT_EQ(standin_.EventIds(kCalendarId).size(), 1u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, SeriesOnAnotherClock, ::testing::Values(
    ClockCase{"UtcInBerlin", "Europe/Berlin", "UTC", "09:00", true},
    ClockCase{"KolkataInBerlin", "Europe/Berlin", "Asia/Kolkata", "14:30", true},
    // apart by another offset only while one of the two is on summer time alone
    ClockCase{"NewYorkInBerlin", "Europe/Berlin", "America/New_York", "09:00", true},
    ClockCase{"BerlinInNewYork", "America/New_York", "Europe/Berlin", "16:00", true},
    ClockCase{"LondonInTokyo", "Asia/Tokyo", "Europe/London", "09:00", true},
    // the same changes on the same days: the data file's series as it always was
    ClockCase{"ParisInBerlin", "Europe/Berlin", "Europe/Paris", "09:00", false},
    ClockCase{"BerlinInBerlin", "Europe/Berlin", "Europe/Berlin", "09:00", false}),
    qmtr::test::ScenarioName());
// clang-format on

// Months on, a run shows the occurrences from the first of last month to a
// year ahead at Google's instant again, though neither side changed: the run
// counts nothing, and sends nothing.
TEST_F(SeriesOnAnotherClock, ARunMonthsOnShowsTheYearAheadAtGooglesInstant)
{
    qmtr::test::ScopedTimeZone computer("Europe/Berlin");
    ClocksAt("2027-01-10T12:00:00Z");
    PutDailySeries("UTC", "2027-01-11", "09:00");
    SyncOk();

    ClocksAt("2027-09-20T12:00:00Z");
    standin_.ClearRequests();
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 0}});
    for (const auto& request : standin_.Requests()) {
        if (request.path.rfind("/calendar/", 0) == 0) {
            EXPECT_EQ(request.method, "GET") << request.path;
        }
    }
    // from August into the summer after next
    const int count = kYear + 250;
    Lines expected = DailyOnItsClock("UTC", "2027-01-11", "09:00", count, "Standup");
    expected.erase(expected.begin(), std::find(expected.begin(), expected.end(), "2027-08-01T09:00Z Standup"));
    ExpectBothSides(expected, count, "2027-08-01");
    EXPECT_EQ(standin_.EventIds(kCalendarId).size(), 1u);
}

// Moved on the desktop, the series goes to Google at its new time on the
// clock it is sent with, and its occurrences in the data file follow it: none
// stays at a time of the old clock, and none goes to Google as an exception.
TEST_F(SeriesOnAnotherClock, MovedOnTheDesktopItsOccurrencesFollowTheNewTime)
{
    qmtr::test::ScopedTimeZone computer("Europe/Berlin");
    ClocksAt("2027-01-10T12:00:00Z");
    const std::string id = PutDailySeries("UTC", "2027-01-11", "09:00");
    SyncOk();
    ASSERT_GT(LocalOverrides(), 0);

    NextSecond();
    const auto run = Host(
        {"edit", DataFilePath(), LocalList().at(0).first, "--start", "2027-01-11T10:30", "--end", "2027-01-11T11:00"});
    ASSERT_EQ(run.status, 0) << run.out;
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 1, 0}, {0, 0, 0}});
    const std::string zone = GoogleZone(id);
    const std::string first = WallInstant("Europe/Berlin", "2027-01-11", "10:30");
    const Lines expected = DailyOnItsClock(zone.c_str(), "2027-01-11",
                                           WallAt(zone.c_str(), first, 0).substr(11).c_str(), kYear, "Standup");
    ExpectOccurrences(expected, kYear);
    EXPECT_EQ(standin_.EventIds(kCalendarId).size(), 1u);
    ExpectBothSides(expected, kYear);
}

// ---- a series on another clock changed on the desktop

struct DesktopEditCase {
    const char* name;
    const char* start;  // the series' new first start here, on its first day
    int minutes;        // its new length
    int interval;       // its new rule: every so many days
    const char* own;    // the day there of an occurrence the user lengthened to an hour first, "" none
};

void PrintTo(const DesktopEditCase& c, std::ostream* out) { *out << c.name; }

class SeriesOnAnotherClockEdited : public HostClockRun, public ::testing::WithParamInterface<DesktopEditCase> {};

// A daily half-hour series made on Google at 09:00 UTC, on a Berlin computer
// (10:00 here in the winter, 11:00 in the summer), lengthened, moved or given
// another rule on the desktop: the run sends the series alone, on the clock
// Google expands it on, the data file's occurrences of that clock follow it,
// and both sides hold every occurrence of a year at the same instant for the
// same length. Only an occurrence the user changed is the user's, and goes to
// Google.
TEST_P(SeriesOnAnotherClockEdited, TheClocksOccurrencesFollowTheSeries)
{
    const DesktopEditCase& c = GetParam();
    qmtr::test::ScopedTimeZone computer("Europe/Berlin");
    ClocksAt("2027-01-10T12:00:00Z");
    const std::string id = PutDailySeries("UTC", "2027-01-11", "09:00");
    SyncOk();
    ASSERT_GT(LocalOverrides(), 0);
    localId = LocalList().at(0).first;

    NextSecond();
    const std::string own = *c.own ? WallInstant("UTC", c.own, "09:00") : "";
    if (*c.own) {
        std::string day = c.own;
        day.erase(std::remove(day.begin(), day.end(), '-'), day.end());
        EditOccurrence(
            day, [](CEventObj&, CEventInstance& occurrence) { occurrence.SetDuration(COleDateTimeSpan(0, 1, 0, 0)); });
    }
    const std::string first = WallInstant("Europe/Berlin", "2027-01-11", c.start);
    const bool moved = first != WallInstant("UTC", "2027-01-11", "09:00");
    if (c.minutes != 30 || moved) {
        const auto run = Host({"edit", DataFilePath(), localId, "--start", WallAt(nullptr, first, 0), "--end",
                               WallAt(nullptr, first, c.minutes)});
        ASSERT_EQ(run.status, 0) << run.out;
    }
    if (c.interval != 1)
        EditSeries([&](CEventObj& series) {
            series.SetRecurrence(series.GetRecurrenceWord(), series.GetWeekStart(), c.interval, series.GetDayOfMonth(),
                                 series.GetOccurrenceCount(), series.GetPatternStart(), series.GetPatternEnd());
        });
    standin_.ClearRequests();
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 1, 0}, {0, 0, 0}});
    int patches = 0;
    for (const auto& request : standin_.Requests())
        patches += request.method == "PATCH" ? 1 : 0;
    // a series whose schedule changed goes without its rule first, so that Google drops its exceptions
    EXPECT_EQ(patches, (c.minutes != 30 || c.interval != 1 || moved ? 2 : 0) + (*c.own ? 1 : 0));

    EXPECT_EQ(GoogleZone(id), "UTC");
    // a year's occurrences
    const int count = kYear / c.interval;
    const Lines expected =
        DailyOnItsClock("UTC", "2027-01-11", WallAt("UTC", first, 0).substr(11).c_str(), count, "Standup", c.interval);
    Lines lengths;
    for (const auto& line : expected) {
        const std::string instant = line.substr(0, line.find(' '));
        lengths.push_back(instant + " " + std::to_string(instant == own ? 60 : c.minutes));
    }
    ExpectBothSides(expected, count);
    ExpectLines("data file", LocalLengths(count), lengths);
    ExpectLines("Google", GoogleLengths(id, count), lengths);
    EXPECT_EQ(standin_.EventIds(kCalendarId).size(), *c.own ? 2u : 1u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, SeriesOnAnotherClockEdited, ::testing::Values(
    DesktopEditCase{"Lengthened", "10:00", 45, 1, ""},
    // 11:30 here in the summer
    DesktopEditCase{"Moved", "10:30", 30, 1, ""},
    DesktopEditCase{"MovedAndLengthened", "10:30", 45, 1, ""},
    DesktopEditCase{"EveryOtherDay", "10:00", 30, 2, ""},
    // the user's own length of a summer occurrence stays, whatever becomes of the series'
    DesktopEditCase{"AnOccurrenceLengthened", "10:00", 30, 1, "2027-06-10"},
    DesktopEditCase{"LengthenedWithAnOccurrenceLengthenedFirst", "10:00", 45, 1, "2027-06-10"}),
    qmtr::test::ScenarioName());
// clang-format on

// An occurrence renamed on the desktop on a day the series' clock shifts it,
// while Google moves the series half an hour: the rename keeps the time the
// clock gave it, so it follows the series to the new time, as an occurrence
// the clock does not shift does.
struct FollowCase {
    const char* name;
    const char* computer;  // TZ of the host
    const char* zone;      // the series' zone on Google
    const char* wall;      // its time of day there
    const char* moved;     // the new time of day there
    const char* renamed;   // the day there of the occurrence renamed
};

void PrintTo(const FollowCase& c, std::ostream* out) { *out << c.name; }

class RenamedOccurrenceOfAMovedSeries : public HostClockRun, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(RenamedOccurrenceOfAMovedSeries, FollowsTheSeries)
{
    const FollowCase& c = GetParam();
    qmtr::test::ScopedTimeZone computer(c.computer);
    ClocksAt("2027-01-10T12:00:00Z");
    const std::string id = PutDailySeries(c.zone, "2027-01-11", c.wall);
    SyncOk();
    localId = LocalList().at(0).first;

    NextSecond();
    std::string day = WallInstant(c.zone, c.renamed, c.wall).substr(0, 10);
    day.erase(std::remove(day.begin(), day.end(), '-'), day.end());
    EditOccurrence(day, [](CEventObj&, CEventInstance& occurrence) { occurrence.SetSubject(1, u"Standup renamed"); });
    NextSecond();
    ASSERT_TRUE(
        standin_.ChangeEvent(kCalendarId, id, "{" + Times(c.zone, WallInstant(c.zone, "2027-01-11", c.moved)) + "}"));
    SyncOk();

    Lines expected = DailyOnItsClock(c.zone, "2027-01-11", c.moved, kYear, "Standup");
    const std::string renamed = WallInstant(c.zone, c.renamed, c.moved);
    for (auto& line : expected)
        if (line.rfind(renamed, 0) == 0)
            line = renamed + " Standup renamed";
    ExpectBothSides(expected, kYear);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, RenamedOccurrenceOfAMovedSeries, ::testing::Values(
    // 11:00 here in the summer, 10:00 in the winter
    FollowCase{"UtcInBerlin", "Europe/Berlin", "UTC", "09:00", "09:30", "2027-06-10"},
    FollowCase{"UtcInBerlinOnAWinterDay", "Europe/Berlin", "UTC", "09:00", "09:30", "2027-02-10"},
    // 11:00 here while the US alone keeps summer time, 10:00 otherwise
    FollowCase{"BerlinInNewYork", "America/New_York", "Europe/Berlin", "16:00", "16:30", "2027-03-20"}),
    qmtr::test::ScenarioName());
// clang-format on

// Ended right after the data file's save, before the sync state records it,
// a run that wrote a series on another clock leaves the series' shifted
// occurrences in the data file: the next run takes them as the clock's, sends
// none of them to Google and counts none.
TEST_F(SeriesOnAnotherClock, ARunEndedAfterItsSaveLeavesNothingToSend)
{
    qmtr::test::ScopedTimeZone computer("Europe/Berlin");
    ClocksAt("2027-01-10T12:00:00Z");
    const std::string id = PutDailySeries("UTC", "2027-01-11", "09:00");
    ProcessRun counted;
    {
        const qmtr::test::ScopedEnv count("QMTR_TEST_KILL_AT_STAGE_END", "0");
        counted = SyncOk();
    }
    const auto at = counted.out.find("stage ends ");
    ASSERT_NE(at, std::string::npos) << counted.out;
    const int stageEnds = std::stoi(counted.out.substr(at + 11));

    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"summary":"Team call"})"));
    {
        // after the data file's save, before its sync time and the sync state
        const qmtr::test::ScopedEnv kill("QMTR_TEST_KILL_AT_STAGE_END", std::to_string(stageEnds - 2));
        const ProcessRun killed = Sync();
        ASSERT_EQ(killed.out.find("result "), std::string::npos) << killed.out;
    }
    ASSERT_EQ(LocalSide(), Lines{"Team call"});

    NextSecond();
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 0}});
    ExpectBothSides(DailyOnItsClock("UTC", "2027-01-11", "09:00", kYear, "Team call"), kYear);
    EXPECT_EQ(standin_.EventIds(kCalendarId).size(), 1u);
}

// ---- an occurrence changed on Google alone

struct AloneCase {
    const char* name;
    const char* computer;  // TZ of the host
    const char* zone;      // the series' zone on Google
    const char* wall;      // its time of day there
    const char* renamed;   // the day there of the occurrence renamed on Google
};

void PrintTo(const AloneCase& c, std::ostream* out) { *out << c.name; }

class OccurrenceChangedOnGoogleAlone : public HostClockRun, public ::testing::WithParamInterface<AloneCase> {};

// An occurrence of a series from the winter, renamed on Google on a day the
// series' clock and the computer's place it on another day here than the
// first occurrence's, comes without its series: it lands on the occurrence's
// own day, as a load of the whole series places it, and a full run after it
// changes nothing on either side.
TEST_P(OccurrenceChangedOnGoogleAlone, LandsOnItsOwnDay)
{
    const AloneCase& c = GetParam();
    qmtr::test::ScopedTimeZone computer(c.computer);
    ClocksAt("2027-03-01T12:00:00Z");
    const std::string id = PutDailySeries(c.zone, "2027-01-11", c.wall);
    SyncOk();

    NextSecond();
    const std::string original = WallInstant(c.zone, c.renamed, c.wall);
    PutException(id, c.zone, original, R"("summary":"Standup moved")");
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 1, 0}});

    const int count = kYear + 21;
    Lines expected = DailyOnItsClock(c.zone, "2027-01-11", c.wall, count, "Standup");
    for (auto& line : expected)
        if (line.rfind(original, 0) == 0)
            line = original + " Standup moved";
    std::sort(expected.begin(), expected.end());
    expected.erase(expected.begin(), std::lower_bound(expected.begin(), expected.end(), std::string("2027-02-01")));
    ExpectOccurrences(expected, count, "2027-02-01");

    NextSecond();
    Setting("SAA", "1");
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 0}});
    ExpectBothSides(expected, count, "2027-02-01");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, OccurrenceChangedOnGoogleAlone, ::testing::Values(
    // 23:30 here in the winter, 00:30 of the next day in the summer
    AloneCase{"UtcInBerlin", "Europe/Berlin", "UTC", "22:30", "2027-06-10"},
    // 00:30 of the next day here, 23:30 while the US alone keeps summer time
    AloneCase{"LosAngelesInBerlin", "Europe/Berlin", "America/Los_Angeles", "15:30", "2027-03-20"},
    // 00:30 of the next day here in the winter, 23:30 in the summer
    AloneCase{"LondonInTokyo", "Asia/Tokyo", "Europe/London", "15:30", "2027-06-10"},
    // 23:30 of the day before here, 00:30 while the US alone keeps summer time
    AloneCase{"BerlinInNewYork", "America/New_York", "Europe/Berlin", "05:30", "2027-03-20"}),
    qmtr::test::ScenarioName());
// clang-format on

// ---- a guest's answer to a plain occurrence

struct GuestCase {
    const char* name;
    const char* computer;  // TZ of the host
    const char* zone;      // the series' zone on Google
    const char* wall;      // its time of day there
    const char* answered;  // the day there of the occurrence a guest answers
    bool fullRun;
};

void PrintTo(const GuestCase& c, std::ostream* out) { *out << c.name; }

class OccurrenceAnsweredByAGuest : public HostClockRun, public ::testing::WithParamInterface<GuestCase> {};

// A guest answers an occurrence of a series from the winter on another clock,
// on a day the clock puts it at another time here than the series' first (or,
// the control, at the same time): Google makes an exception that shows the
// occurrence as it was. Neither side changed: the run counts nothing and
// leaves the data file's record as it was. Moved on the desktop after that,
// while Google only colours it, the series goes to Google though Google's
// change is the newer (Google's copy still holds what both sides held) and
// takes every occurrence along, the answered one too.
TEST_P(OccurrenceAnsweredByAGuest, ChangesNothingAndFollowsTheSeries)
{
    const GuestCase& c = GetParam();
    qmtr::test::ScopedTimeZone computer(c.computer);
    Setting("Conflicts", "3");
    ClocksAt("2027-01-10T12:00:00Z");
    const std::string id = PutDailySeries(c.zone, "2027-01-11", c.wall);
    SyncOk();
    const Lines expected = DailyOnItsClock(c.zone, "2027-01-11", c.wall, kYear, "Standup");
    ExpectOccurrences(expected, kYear);
    const std::string stamp = LocalStamp();

    NextSecond();
    // as Google keeps it: the occurrence as it was, with the guest's answer
    PutException(id, c.zone, WallInstant(c.zone, c.answered, c.wall),
                 R"("summary":"Standup","attendees":[{"email":"ann@example.com","responseStatus":"accepted"}])");
    if (c.fullRun)
        Setting("SAA", "1");
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(LocalStamp(), stamp);
    ExpectBothSides(expected, kYear);

    NextSecond();
    const std::string first = WallInstant(c.zone, "2027-01-11", c.wall);
    const auto run = Host({"edit", DataFilePath(), LocalList().at(0).first, "--start", WallAt(nullptr, first, 30),
                           "--end", WallAt(nullptr, first, 60)});
    ASSERT_EQ(run.status, 0) << run.out;
    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"colorId":"5"})"));
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 1, 0}, {0, 0, 0}});
    rapidjson::Document sent;
    sent.Parse(standin_.GetEvent(kCalendarId, id).c_str());
    EXPECT_TRUE(sent.IsObject() && sent.HasMember("colorId") && sent["colorId"] == "5");
    const std::string zone = GoogleZone(id);
    const Lines moved = DailyOnItsClock(zone.c_str(), "2027-01-11", WallAt(zone.c_str(), first, 30).substr(11).c_str(),
                                        kYear, "Standup");
    ExpectBothSides(moved, kYear);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, OccurrenceAnsweredByAGuest, ::testing::Values(
    // 11:00 here in the summer, 10:00 in the winter
    GuestCase{"ShiftedUtcInBerlin", "Europe/Berlin", "UTC", "09:00", "2027-06-10", false},
    GuestCase{"ShiftedUtcInBerlinInAFullRun", "Europe/Berlin", "UTC", "09:00", "2027-06-10", true},
    GuestCase{"NotShiftedUtcInBerlin", "Europe/Berlin", "UTC", "09:00", "2027-02-10", false},
    // 11:00 here while the US alone keeps summer time, 10:00 otherwise
    GuestCase{"ShiftedBerlinInNewYork", "America/New_York", "Europe/Berlin", "16:00", "2027-03-20", false},
    GuestCase{"ShiftedBerlinInNewYorkInAFullRun", "America/New_York", "Europe/Berlin", "16:00", "2027-03-20", true},
    GuestCase{"NotShiftedBerlinInNewYorkInAFullRun", "America/New_York", "Europe/Berlin", "16:00", "2027-05-10", true},
    // 17:00 here in the summer, 18:00 in the winter
    GuestCase{"ShiftedLondonInTokyo", "Asia/Tokyo", "Europe/London", "09:00", "2027-06-10", false}),
    qmtr::test::ScenarioName());
// clang-format on

}  // namespace
