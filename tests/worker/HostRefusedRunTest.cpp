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

namespace {

// Google's answer, once, to the run's read or restore of an event it holds
// deleted and the desktop changed.
struct RestoreFailure {
    const char* name;
    bool rename;         // else a new reminder, for which the run reads Google's copy first
    const char* method;  // the request answered so
    int status;
    const char* reason;  // "" none
    standin::FaultKind kind;
};

class RestoreNotTakenOnce : public HostRefusedRun, public ::testing::WithParamInterface<RestoreFailure> {};

}  // namespace

// A restore that Google did not take once, for a cause other than the event
// being gone (a bad request, or a 404 or 410 from a proxy without Google's
// reason): the run fails and names the event; the next run brings the event
// back as a restore, with the change, and a further run changes nothing.
TEST_P(RestoreNotTakenOnce, IsTriedAgainAsARestore)
{
    const RestoreFailure& c = GetParam();
    BindEvent(false);
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, googleId));
    NextSecond();
    EditInHost(c.rename);
    standin::Fault fault;
    fault.method = c.method;
    fault.path = std::string("/calendar/v3/calendars/") + kCalendarId + "/events/" + googleId;
    fault.status = c.status;
    fault.reason = c.reason;
    fault.message = "Not this time";
    fault.kind = c.kind;
    standin_.AddFault(fault);

    auto run = Sync();
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(ResultLine(E_SEND_CHANGES_FAILED)), std::string::npos) << run.out;
    EXPECT_EQ(standin_.PendingFaults(), 0);
    const auto notes = NoteLines();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("Google Calendar:   \"Board", 0), 0u) << notes[0];
    EXPECT_EQ(GoogleStatus(), "cancelled");

    NextSecond();
    standin_.ClearRequests();
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    const Texts subject{c.rename ? "Board moved" : "Board"};
    EXPECT_EQ(GoogleStatus(), "confirmed");
    EXPECT_EQ(GoogleSide(), subject);
    EXPECT_EQ(LocalSide(), subject);
    const auto requests = standin_.Requests();
    EXPECT_TRUE(std::none_of(requests.begin(), requests.end(), [](const auto& r) { return r.method == "POST"; }));
    // the restore at once, not an update Google would take with the event left deleted
    Texts patches;
    for (const auto& r : requests)
        if (r.method == "PATCH")
            patches.push_back(r.body);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_NE(patches[0].find(R"("status":"confirmed")"), std::string::npos) << patches[0];
    ExpectSettled(subject, subject, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

INSTANTIATE_TEST_SUITE_P(
    Events, RestoreNotTakenOnce,
    ::testing::Values(RestoreFailure{"BadRequest", true, "PATCH", 400, "badRequest", standin::FaultKind::Json},
                      RestoreFailure{"NotFoundBare", true, "PATCH", 404, "", standin::FaultKind::Json},
                      RestoreFailure{"NotFoundPage", true, "PATCH", 404, "", standin::FaultKind::Html},
                      RestoreFailure{"GonePage", true, "PATCH", 410, "", standin::FaultKind::Html},
                      RestoreFailure{"ReadNotFoundPage", false, "GET", 404, "", standin::FaultKind::Html},
                      RestoreFailure{"ReadGoneBare", false, "GET", 410, "", standin::FaultKind::Json}),
    qmtr::test::ScenarioName());

namespace {

class UpdateOfAnEventGoogleHoldsDeleted : public HostRefusedRun, public ::testing::WithParamInterface<bool> {};

}  // namespace

// A run that only sends to Google and reads nothing of it does not know that
// Google deleted the event the desktop changed: Google takes the plain update
// and keeps the event deleted, which delivers nothing. The event is brought
// back as a restore, or, a meeting only its organizer brings back, stays in the
// data file alone, named. A further run changes nothing.
TEST_P(UpdateOfAnEventGoogleHoldsDeleted, IsNotADeliveredChange)
{
    const bool guest = GetParam();
    BindEvent(guest);
    Setting("SDIR", "1");
    GlobalSetting("LDC", "0");
    SyncOk();
    NextSecond();
    ASSERT_TRUE(standin_.DeleteEvent(kCalendarId, googleId));
    NextSecond();
    EditInHost(!guest);

    const auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    const Texts local{guest ? "Board" : "Board moved"};
    EXPECT_EQ(LocalSide(), local);
    EXPECT_EQ(GoogleStatus(), guest ? "cancelled" : "confirmed");
    const Texts google = guest ? Texts{} : local;
    EXPECT_EQ(GoogleSide(), google);
    const auto notes = NoteLines();
    if (guest) {
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].substr(notes[0].find(')') + 1),
                  ": Google holds this meeting removed from your calendar, and only its organizer can bring it back, "
                  "so it stays in Veltrane alone. Ask the organizer to invite you again, or delete it in Veltrane.");
    } else {
        EXPECT_EQ(notes, Texts{});
    }
    ExpectSettled(local, google, RunSummary{{0, 0, 0}, {-1, -1, -1}}, "1");
}

INSTANTIATE_TEST_SUITE_P(Events, UpdateOfAnEventGoogleHoldsDeleted, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Guest" : "Own"; });
