// Whole runs through `qmtr-host sync` in which Google refused, or did not take,
// the desktop's change of an event Google holds deleted: a change either lands
// on Google in a later run or the summary names what became of it, and a run
// does not end as a success while it knows the two sides differ.

#include "framework/ResultCodes.h"
#include "worker/HostRunFixture.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <string>
#include <vector>

using qmtr::test::DayFromToday;
using qmtr::test::ResultLine;
using qmtr::test::RunSummary;

namespace {

using Texts = std::vector<std::string>;

class HostRefusedRun : public qmtr::test::HostRunFixture {
public:
    HostRefusedRun() : HostRunFixture(qmtr::test::kEventsRun) {}

    // An event on Google, organized by this account or by another one (the
    // account a guest of it), bound by a first run.
    void BindEvent(bool guest)
    {
        const std::string date = DayFromToday(3);
        googleId = PutGoogle(
            std::string(R"({"summary":"Board",)") + (guest ? R"("organizer":{"email":"chair@example.com"},)" : "") +
            R"("start":{"dateTime":")" + date + R"(T10:00:00Z"},"end":{"dateTime":")" + date + R"(T11:00:00Z"}})");
        SyncOk();
        ASSERT_EQ(LocalSide(), Texts{"Board"});
        localId = LocalList().at(0).first;
        NextSecond();
    }
    // The user's change in the host: a new title, or a reminder.
    void EditInHost(bool rename)
    {
        const auto edit = rename ? Host({"edit", DataFilePath(), localId, "--subject", "Board moved"})
                                 : Host({"edit", DataFilePath(), localId, "--reminders", "30"});
        ASSERT_EQ(edit.status, 0) << edit.out;
    }
    std::string GoogleStatus() const
    {
        rapidjson::Document doc;
        doc.Parse(standin_.GetEvent(kCalendarId, googleId).c_str());
        return doc.HasParseError() || !doc.HasMember("status") ? "" : doc["status"].GetString();
    }

protected:
    std::string AddFirstItem(bool) override { return ""; }
    std::vector<std::string> GoogleIds() const override { return standin_.EventIds(kCalendarId); }
    Texts GoogleSide() const override { return GoogleEventSummaries(); }
};

struct RemovedMeetingCase {
    const char* name;
    bool rename;  // else a new reminder
};

class GuestRemovedAMeeting : public HostRefusedRun, public ::testing::WithParamInterface<RemovedMeetingCase> {};

}  // namespace

// The user removes on Google a meeting another account organizes, then changes
// it on the desktop: the change would bring it back, but only the organizer can,
// and Google refuses the restore (403 forbiddenForNonOrganizer). The removal
// wins: the desktop's copy goes, and the summary names it.
TEST_P(GuestRemovedAMeeting, TheRemovalWinsAndIsNamed)
{
    const RemovedMeetingCase& c = GetParam();
    BindEvent(true);
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, googleId));
    NextSecond();
    EditInHost(c.rename);

    const auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    EXPECT_EQ(LocalSide(), Texts{});
    EXPECT_EQ(GoogleSide(), Texts{});
    EXPECT_EQ(GoogleStatus(), "cancelled");
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 1}});
    const auto notes = NoteLines();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind(std::string("Google Calendar:   \"") + (c.rename ? "Board moved" : "Board") + "\" (", 0),
              0u)
        << notes[0];
    EXPECT_EQ(notes[0].substr(notes[0].find(')') + 1),
              ": Google holds this meeting removed from your calendar, and only its organizer can bring it back, so "
              "Veltrane's copy is deleted too, with the change made in it. Ask the organizer to invite you again to "
              "have it back.");
    ExpectSettled({}, {}, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

INSTANTIATE_TEST_SUITE_P(Events, GuestRemovedAMeeting,
                         ::testing::Values(RemovedMeetingCase{"Renamed", true},
                                           RemovedMeetingCase{"NewReminder", false}),
                         qmtr::test::ScenarioName());
