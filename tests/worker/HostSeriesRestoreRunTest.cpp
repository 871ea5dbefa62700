// A series on another clock than the computer's, sent back to Google: brought
// back after Google moved and deleted it, it comes back at the data file's
// times; when its copy cannot be read, it is not sent until it can. Each in
// Berlin and in New York, occurrence by occurrence over a year with both of
// its clock changes, through whole runs of `qmtr-host sync`.

#include "worker/HostRunFixture.h"

#include "StandinUtil.h"
#include "common/TestEnv.h"
#include "framework/ResultCodes.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <optional>

using Lines = std::vector<std::string>;

namespace {

// Weekly on Mondays at 10:15 of the series' zone, all of 2027.
constexpr int kWeeks = 53;
constexpr const char* kFirstMonday = "2027-01-04";

// A series' clock as its zone has it in 2027: the offset from UTC in hours,
// one more from the first to the last day of summer time.
struct SeriesClock {
    const char* zone;
    int offsetHours;
    const char* summerFrom;
    const char* summerTo;
};

constexpr SeriesClock kLondon{"Europe/London", 0, "2027-03-28", "2027-10-31"};
constexpr SeriesClock kChicago{"America/Chicago", -6, "2027-03-14", "2027-11-07"};

// The series' occurrences at 10:15 on its clock, in UTC, as "YYYY-MM-DDTHH:MMZ".
Lines OccurrencesAtTheSeriesClock(const SeriesClock& clock)
{
    const int64_t first = *standin::ParseRfc3339(std::string(kFirstMonday) + "T10:15:00Z");
    const int64_t summerFrom = *standin::ParseRfc3339(std::string(clock.summerFrom) + "T00:00:00Z");
    const int64_t summerTo = *standin::ParseRfc3339(std::string(clock.summerTo) + "T00:00:00Z");
    Lines lines;
    for (int week = 0; week < kWeeks; ++week) {
        const int64_t wall = first + week * 7 * 86400000LL;
        const int offset = clock.offsetHours + (wall > summerFrom && wall < summerTo ? 1 : 0);
        lines.push_back(standin::FormatRfc3339(wall - offset * 3600000LL).substr(0, 16) + "Z");
    }
    return lines;
}

class HostSeriesRestoreRun : public qmtr::test::HostRunFixture {
public:
    HostSeriesRestoreRun() : HostRunFixture(qmtr::test::kEventsRun) {}

    // On a computer in that zone, the series made on Google and taken into the data file by a run; its id.
    std::string BindSeries(const char* computer, const SeriesClock& clock)
    {
        computer_.emplace(computer);
        const std::string id = PutSeries(clock);
        const auto run = Sync();
        EXPECT_EQ(run.status, 0) << run.out;
        return id;
    }
    // The series made on Google at 10:15 on its clock; its id.
    std::string PutSeries(const SeriesClock& clock)
    {
        const std::string start = OccurrencesAtTheSeriesClock(clock)[0].substr(0, 16);
        const std::string end = start.substr(0, 14) + "45";
        std::string error;
        const std::string id =
            standin_.PutEvent(kCalendarId,
                              R"({"summary":"Standup","start":{"dateTime":")" + start + R"(:00Z","timeZone":")" +
                                  clock.zone + R"("},"end":{"dateTime":")" + end + R"(:00Z","timeZone":")" +
                                  clock.zone + R"("},"recurrence":["RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=53"]})",
                              &error);
        EXPECT_FALSE(id.empty()) << error;
        return id;
    }
    // The times of Google's occurrences of the series, in UTC.
    Lines GoogleTimes(const std::string& id) const
    {
        Lines times;
        for (const auto& text : standin_.EventInstances(kCalendarId, id, kWeeks + 5)) {
            rapidjson::Document instance;
            instance.Parse(text.c_str());
            const auto ms = standin::ParseRfc3339(instance["start"]["dateTime"].GetString());
            times.push_back(ms ? standin::FormatRfc3339(*ms).substr(0, 16) + "Z" : "?");
        }
        std::sort(times.begin(), times.end());
        return times;
    }
    // The data file's occurrences, "YYYY-MM-DDTHH:MMZ subject".
    Lines LocalOccurrences()
    {
        rapidjson::Document doc;
        doc.Parse(LocalJson(kWeeks + 5).c_str());
        Lines lines;
        for (const auto& event : doc["events"].GetArray())
            if (event.HasMember("occurrences"))
                for (const auto& occurrence : event["occurrences"].GetArray())
                    lines.emplace_back(occurrence.GetString());
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    std::string GoogleMember(const std::string& id, const char* name) const
    {
        rapidjson::Document doc;
        doc.Parse(standin_.GetEvent(kCalendarId, id).c_str());
        return doc.HasMember(name) && doc[name].IsString() ? doc[name].GetString() : "";
    }
    std::string StartZone(const std::string& id) const
    {
        rapidjson::Document doc;
        doc.Parse(standin_.GetEvent(kCalendarId, id).c_str());
        return doc["start"].HasMember("timeZone") ? doc["start"]["timeZone"].GetString() : "";
    }
    void Rename(const std::string& subject)
    {
        const auto run = Host({"edit", DataFilePath(), LocalList().at(0).first, "--subject", subject});
        EXPECT_EQ(run.status, 0) << run.out;
    }
    void ExpectSettledWith(const std::string& subject)
    {
        ExpectSettled({subject}, {subject}, {{0, 0, 0}, {0, 0, 0}}, "");
    }

protected:
    void TearDown() override
    {
        computer_.reset();
        HostRunFixture::TearDown();
    }
    std::string AddFirstItem(bool) override { return ""; }
    std::vector<std::string> GoogleIds() const override { return standin_.EventIds(kCalendarId); }
    Lines GoogleSide() const override { return GoogleEventSummaries(); }

private:
    std::optional<qmtr::test::ScopedTimeZone> computer_;
};

Lines Named(const Lines& times, const std::string& subject)
{
    Lines lines;
    for (const auto& time : times)
        lines.push_back(time + " " + subject);
    return lines;
}

struct ComputerCase {
    const char* name;
    const char* computer;
    SeriesClock series;
};

void PrintTo(const ComputerCase& c, std::ostream* out) { *out << c.name; }

class SeriesMovedAndDeletedOnGoogle : public HostSeriesRestoreRun,
                                      public ::testing::WithParamInterface<ComputerCase> {};

// Google moves the series to 12:30 and deletes it; the data file renames it
// meanwhile. The rename wins and brings the series back at the data file's
// times, not at Google's last ones.
TEST_P(SeriesMovedAndDeletedOnGoogle, ComesBackAtTheDataFilesTimes)
{
    const ComputerCase& c = GetParam();
    const std::string id = BindSeries(c.computer, c.series);
    const Lines clock = OccurrencesAtTheSeriesClock(c.series);
    ASSERT_EQ(LocalOccurrences(), Named(clock, "Standup"));

    NextSecond();
    const std::string moved = R"({"dateTime":"2027-01-04T12:30:00","timeZone":")" + std::string(c.series.zone) + "\"}";
    const std::string movedEnd =
        R"({"dateTime":"2027-01-04T13:00:00","timeZone":")" + std::string(c.series.zone) + "\"}";
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"start":)" + moved + R"(,"end":)" + movedEnd + "}"));
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, id));
    Rename("Team standup");
    NextSecond();
    auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(GoogleMember(id, "status"), "confirmed");
    EXPECT_EQ(GoogleMember(id, "summary"), "Team standup");
    EXPECT_EQ(GoogleTimes(id), clock);
    EXPECT_EQ(LocalOccurrences(), Named(clock, "Team standup"));
    ExpectSettledWith("Team standup");
    EXPECT_EQ(GoogleTimes(id), clock);
}

// The series' zone changes its clocks on the same days as the computer's, so
// that the data file holds the series' times all year.
INSTANTIATE_TEST_SUITE_P(Series, SeriesMovedAndDeletedOnGoogle,
                         ::testing::Values(ComputerCase{"LondonSeriesInBerlin", "Europe/Berlin", kLondon},
                                           ComputerCase{"ChicagoSeriesInNewYork", "America/New_York", kChicago}),
                         qmtr::test::ScenarioName());

class SeriesWhoseCopyCannotBeRead : public HostSeriesRestoreRun, public ::testing::WithParamInterface<ComputerCase> {};

// The data file renames a London series, and the sync state keeps no copy
// of what both sides held (written before it did); Google's copy cannot be
// read (503, through the retries) when the run would send the rename. The
// series is not sent, the run says Google is unavailable, and the next run
// sends the rename alone: the series stays on London's clock.
TEST_P(SeriesWhoseCopyCannotBeRead, IsNotSentUntilItCanBe)
{
    const ComputerCase& c = GetParam();
    const std::string id = BindSeries(c.computer, c.series);
    const Lines local = LocalOccurrences();
    const Lines clock = OccurrencesAtTheSeriesClock(c.series);
    ASSERT_EQ(GoogleTimes(id), clock);

    NextSecond();
    Rename("Team standup");
    DropStateStream("EVT.held");
    standin_.AddFault({"GET", "/calendar/v3/calendars/" + std::string(kCalendarId) + "/events/" + id, 3, 503,
                       "backendError", "", standin::FaultKind::Json});
    auto run = Sync();
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(qmtr::test::ResultLine(E_SERVICE_UNAVAILABLE)), std::string::npos) << run.out;
    EXPECT_EQ(GoogleMember(id, "summary"), "Standup");
    EXPECT_EQ(StartZone(id), c.series.zone);
    EXPECT_EQ(GoogleTimes(id), clock);

    standin_.ClearFaults();
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(GoogleMember(id, "summary"), "Team standup");
    EXPECT_EQ(StartZone(id), c.series.zone);
    EXPECT_EQ(GoogleTimes(id), clock);
    Lines renamed = local;
    for (auto& line : renamed)
        line.replace(line.rfind("Standup"), 7, "Team standup");
    EXPECT_EQ(LocalOccurrences(), renamed);
    ExpectSettledWith("Team standup");
}

// London changes its clocks on other days than New York.
INSTANTIATE_TEST_SUITE_P(Series, SeriesWhoseCopyCannotBeRead,
                         ::testing::Values(ComputerCase{"LondonSeriesInBerlin", "Europe/Berlin", kLondon},
                                           ComputerCase{"LondonSeriesInNewYork", "America/New_York", kLondon}),
                         qmtr::test::ScenarioName());

}  // namespace
