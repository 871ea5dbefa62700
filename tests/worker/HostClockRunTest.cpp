// Whole runs through `qmtr-host sync` of events whose clock is not the
// computer's, and of what Google does to them while they lie outside the
// run's date window. After each run both sides must hold the same
// occurrences, and a further run must change nothing.

#include "worker/HostRunFixture.h"
#include "worker/SeriesSides.h"

#include "StandinUtil.h"
#include "common/TestEnv.h"

#include <gtest/gtest.h>

#include <ctime>

using qmtr::test::Lines;
using qmtr::test::ProcessRun;
using qmtr::test::RunSummary;

namespace {

// A day from today in UTC, "YYYY-MM-DD".
std::string UtcDay(int days) { return qmtr::test::DayFromToday(days); }

class HostClockRun : public qmtr::test::HostRunFixture {
public:
    HostClockRun() : HostRunFixture(qmtr::test::kEventsRun) {}

    std::string PutGoogle(const std::string& json)
    {
        std::string error;
        const std::string id = standin_.PutEvent(kCalendarId, json, &error);
        EXPECT_FALSE(id.empty()) << error << "\n" << json;
        return id;
    }
    ProcessRun SyncOk()
    {
        auto run = Sync();
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
        return run;
    }
    Lines LocalOccurrences(int count) { return qmtr::test::ListedOccurrences(LocalJson(count)); }
    Lines GoogleOccurrences(int count) const { return qmtr::test::GoogleOccurrences(standin_, kCalendarId, count); }

    // Both sides hold the same first count occurrences of each series, as
    // given; a further run changes nothing, and one the host reports as
    // without changes writes nothing.
    void ExpectBothSides(const Lines& expected, int count)
    {
        EXPECT_EQ(LocalOccurrences(count), expected);
        EXPECT_EQ(GoogleOccurrences(count), expected);
        ExpectSettled(LocalSide(), GoogleSide(), RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
        EXPECT_EQ(LocalOccurrences(count), expected);
        EXPECT_EQ(GoogleOccurrences(count), expected);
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

}  // namespace
