// A Google series on its own zone's clock, taken into the data file, and the
// computer taken to another zone, through whole runs of `qmtr-host sync`:
// where the new zone puts the series' day on another date that the data
// file's one rule cannot hold, the series stays on Google as it is and the
// run names it, also after the sync state is lost; where it can, the data
// file shows it at the new zone's hours.

#include "worker/HostRunFixture.h"
#include "worker/SeriesSides.h"

#include "common/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using qmtr::test::Lines;
using qmtr::test::RunSummary;

namespace {

constexpr int kCount = 4;

struct SeriesMoveCase {
    const char* name;
    const char* from;  // the computer's zone when the series came in
    const char* to;    // and the one it went to
    const char* zone;  // the series' own on Google
    const char* startUtc;
    const char* endUtc;
    const char* rule;
    bool held;  // the data file can show it in the new zone
};

void PrintTo(const SeriesMoveCase& c, std::ostream* out) { *out << c.name; }

class SeriesMovedToAnotherZone : public qmtr::test::HostRunFixture,
                                 public ::testing::WithParamInterface<SeriesMoveCase> {
public:
    SeriesMovedToAnotherZone() : HostRunFixture(qmtr::test::kEventsRun) {}

    Lines LocalOccurrences() { return qmtr::test::ListedOccurrences(LocalJson(kCount)); }
    Lines GoogleOccurrences() const { return qmtr::test::GoogleOccurrences(standin_, kCalendarId, kCount); }
    // The requests of the last run that change something on Google.
    Lines Writes() const
    {
        Lines writes;
        for (const auto& request : standin_.Requests())
            if (request.method != "GET")
                writes.push_back(request.method + " " + request.path);
        return writes;
    }

protected:
    std::string AddFirstItem(bool) override { return ""; }
    std::vector<std::string> GoogleIds() const override { return standin_.EventIds(kCalendarId); }
    Lines GoogleSide() const override { return GoogleEventSummaries(); }
};

TEST_P(SeriesMovedToAnotherZone, IsShownAtTheNewHoursOrNamedAndNeverSentAgain)
{
    const SeriesMoveCase& c = GetParam();
    Lines google;
    {
        const qmtr::test::ScopedTimeZone computer(c.from);
        ClocksAt("2027-01-10T12:00:00Z");
        PutGoogle(R"({"summary":"Review","start":{"dateTime":")" + std::string(c.startUtc) + R"(","timeZone":")" +
                  c.zone + R"("},"end":{"dateTime":")" + c.endUtc + R"(","timeZone":")" + c.zone +
                  R"("},"recurrence":["RRULE:)" + c.rule + R"("]})");
        SyncOk();
        google = GoogleOccurrences();
        ASSERT_EQ(google.size(), static_cast<size_t>(kCount));
        ASSERT_EQ(LocalOccurrences(), google);
        ASSERT_EQ(NoteLines(), Lines{});
    }
    const std::string note = "\"Review\" (";
    // In the new zone: named by the run, or shown at the new hours; nothing
    // goes to Google, and a further run changes nothing.
    const auto runThere = [&](bool lostState) {
        const qmtr::test::ScopedTimeZone computer(c.to);
        NextSecond();
        if (lostState) {
            ASSERT_TRUE(std::filesystem::remove(StateFilePath()));
        }
        standin_.ClearRequests();
        SyncOk();
        EXPECT_EQ(Writes(), Lines{});
        EXPECT_EQ(standin_.EventIds(kCalendarId).size(), 1u);
        EXPECT_EQ(GoogleOccurrences(), google);
        ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 0}});
        const Lines notes = NoteLines();
        if (c.held) {
            EXPECT_EQ(notes, Lines{});
            EXPECT_EQ(LocalOccurrences(), google);
        } else {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0].find("Google Calendar:   " + note), 0u) << notes[0];
            EXPECT_NE(notes[0].find("Veltrane cannot show"), std::string::npos) << notes[0];
            EXPECT_NE(notes[0].find("its copy there stays"), std::string::npos) << notes[0];
        }
        EXPECT_EQ(LocalSide(), Lines{"Review"});
        ExpectSettled(LocalSide(), GoogleSide(), RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
        EXPECT_EQ(GoogleOccurrences(), google);
    };
    {
        SCOPED_TRACE("the first run in the new zone");
        runThere(false);
    }
    {
        // back where it came in, the data file shows it at its instants
        SCOPED_TRACE("back");
        const qmtr::test::ScopedTimeZone back(c.from);
        NextSecond();
        SyncOk();
        EXPECT_EQ(LocalOccurrences(), google);
        EXPECT_EQ(NoteLines(), Lines{});
        ExpectSettled(LocalSide(), GoogleSide(), RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
        EXPECT_EQ(LocalOccurrences(), google);
    }
    // (one event alone does not tell a zone without the state: it is the user's move then)
    if (!c.held) {
        SCOPED_TRACE("in the new zone again, the state lost");
        runThere(true);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Series, SeriesMovedToAnotherZone, ::testing::Values(
    // the 28th at 19:30 in Berlin is the 29th (or the 1st of March) at 03:30 in Tokyo
    SeriesMoveCase{"EveryThreeMonthsBerlinToTokyo", "Europe/Berlin", "Asia/Tokyo", "Europe/Berlin",
        "2027-02-28T18:30:00Z", "2027-02-28T19:30:00Z", "FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=28;COUNT=4", false},
    // and at 18:30 on the same day in London
    SeriesMoveCase{"EveryThreeMonthsBerlinToLondon", "Europe/Berlin", "Europe/London", "Europe/Berlin",
        "2027-02-28T18:30:00Z", "2027-02-28T19:30:00Z", "FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=28;COUNT=4", true},
    // the 28th of February at 20:00 in Pago Pago is the next day at 21:00 on Kiritimati
    SeriesMoveCase{"YearlyPagoPagoToKiritimati", "Pacific/Pago_Pago", "Pacific/Kiritimati", "Pacific/Pago_Pago",
        "2027-03-01T07:00:00Z", "2027-03-01T08:00:00Z", "FREQ=YEARLY;COUNT=4", false},
    // the 1st of March at 02:00 on Kiritimati is the day before at 01:00 in Pago Pago
    SeriesMoveCase{"YearlyKiritimatiToPagoPago", "Pacific/Kiritimati", "Pacific/Pago_Pago", "Pacific/Kiritimati",
        "2027-02-28T12:00:00Z", "2027-02-28T13:00:00Z", "FREQ=YEARLY;COUNT=4", false}),
    qmtr::test::ScenarioName());
// clang-format on

}  // namespace
