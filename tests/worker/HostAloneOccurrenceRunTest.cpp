// An occurrence Google lists without its series: whole runs through
// `qmtr-host sync` in which the calendar holds one occurrence of a series and
// not the series (its user invited to that occurrence alone, or kept on it
// when the series left the calendar). The data file holds it as the single
// event the user sees on Google, its desktop changes go back to that
// occurrence, and a further run changes nothing. A series listed with its
// exceptions, on any page or in a list of changes, stays one series.

#include "worker/HostRunFixture.h"
#include "worker/SeriesSides.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>

using qmtr::test::Lines;
using qmtr::test::RunSummary;

namespace {

constexpr int kAloneOccurrences = 6;

// A weekly meeting at 14:00 UTC (the computer's zone) from Monday 2030-01-07.
const std::string kAloneSeries = R"("summary":"Weekly meeting",)"
                                 R"("start":{"dateTime":"2030-01-07T14:00:00Z","timeZone":"UTC"},)"
                                 R"("end":{"dateTime":"2030-01-07T15:00:00Z","timeZone":"UTC"},)"
                                 R"("recurrence":["RRULE:FREQ=WEEKLY;COUNT=6"])";
// Its occurrence of 2030-01-14, moved an hour on and named on its own.
const std::string kMovedTimes = R"("start":{"dateTime":"2030-01-14T15:00:00Z","timeZone":"UTC"},)"
                                R"("end":{"dateTime":"2030-01-14T16:00:00Z","timeZone":"UTC"})";

class HostAloneOccurrenceRun : public qmtr::test::HostRunFixture {
public:
    HostAloneOccurrenceRun() : HostRunFixture(qmtr::test::kEventsRun) {}

    // The series seriesId on Google with its occurrence of 2030-01-14 moved
    // and named subject; that occurrence's id.
    std::string PutSeriesWithMovedOccurrence(const std::string& seriesId, const std::string& subject)
    {
        PutGoogle(R"({"id":")" + seriesId + R"(",)" + kAloneSeries + "}");
        return PutGoogle(R"({"id":")" + seriesId + R"(_20300114T140000Z","summary":")" + subject + R"(",)" +
                         kMovedTimes + "}");
    }
    // The occurrence of 2030-01-14 of another calendar's series seriesId, to
    // which the user alone is invited, as the user's calendar holds it; its id.
    std::string PutInvitedOccurrence(const std::string& seriesId, const std::string& subject)
    {
        return PutGoogle(R"({"id":")" + seriesId + R"(_20300114T140000Z","recurringEventId":")" + seriesId +
                         R"(","originalStartTime":{"dateTime":"2030-01-14T14:00:00Z","timeZone":"UTC"},)"
                         R"("summary":")" +
                         subject + R"(","organizer":{"email":"boss@example.com"},"guestsCanModify":true,)" +
                         kMovedTimes + "}");
    }
    // A member of Google's copy of the event, as JSON text; "" when it has none.
    std::string GoogleMember(const std::string& id, const char* name) const
    {
        rapidjson::Document doc;
        doc.Parse(standin_.GetEvent(kCalendarId, id).c_str());
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember(name))
            return "";
        return doc[name].IsString() ? doc[name].GetString() : "?";
    }
    // The record id of the local event with that subject.
    std::string LocalIdOf(const std::string& subject)
    {
        for (const auto& [id, text] : LocalList())
            if (text == subject)
                return id;
        ADD_FAILURE() << "no local event " << subject;
        return "";
    }
    // The requests of the last run with that method whose path ends with the event's id.
    size_t RequestsFor(const char* method, const std::string& id) const
    {
        const std::string tail = "/events/" + id;
        size_t count = 0;
        for (const auto& request : standin_.Requests())
            count += request.method == method && request.path.size() >= tail.size() &&
                     request.path.compare(request.path.size() - tail.size(), tail.size(), tail) == 0;
        return count;
    }
    // Whether the log of the runs so far holds a line with that text.
    bool LogMentions(const std::string& text) const
    {
        const auto lines = LogTexts();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    Lines LocalOccurrences() { return qmtr::test::ListedOccurrences(LocalJson(kAloneOccurrences)); }
    Lines GoogleOccurrences() const { return qmtr::test::GoogleOccurrences(standin_, kCalendarId, kAloneOccurrences); }

protected:
    std::string AddFirstItem(bool) override { return ""; }
    std::vector<std::string> GoogleIds() const override { return standin_.EventIds(kCalendarId); }
    Lines GoogleSide() const override { return GoogleOccurrences(); }
};

const RunSummary kOrphanUnchanged{{0, 0, 0}, {0, 0, 0}};

// How the occurrence came to be alone, and the run that first meets it.
struct OrphanCase {
    const char* name;
    bool invited;  // invited to it alone; else kept on it when its series left the calendar
    bool fullRun;
};

void PrintTo(const OrphanCase& c, std::ostream* out) { *out << c.name; }

class AnOccurrenceAlone : public HostAloneOccurrenceRun, public ::testing::WithParamInterface<OrphanCase> {};

// The occurrence comes into the data file as a single event with its own
// title and times, and the series the data file held, which Google lists
// deleted, leaves it; the user's rename goes to that occurrence on Google, a
// patch of its id, which stays an occurrence of its series there.
TEST_P(AnOccurrenceAlone, ComesInAsASingleEventWhoseEditGoesBackToIt)
{
    const OrphanCase& c = GetParam();
    PutGoogle(
        R"({"summary":"Lunch","start":{"dateTime":"2030-01-08T12:00:00Z"},"end":{"dateTime":"2030-01-08T13:00:00Z"}})");
    std::string id;
    if (!c.invited)
        id = PutSeriesWithMovedOccurrence("weekly1", "Planning");
    SyncOk();
    ASSERT_EQ(LocalSide(), c.invited ? Lines{"Lunch"} : Lines({"Lunch", "Weekly meeting"}));

    NextSecond();
    if (c.invited) {
        id = PutInvitedOccurrence("team0series", "Planning");
    } else {
        ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, "weekly1", R"({"status":"cancelled"})"));
        // the organizer keeps the user on that occurrence: Google lists it changed
        ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"summary":"Planning"})"));
    }
    if (c.fullRun)
        Setting("SAA", "1");
    SyncOk();
    EXPECT_EQ(LocalSide(), (Lines{"Lunch", "Planning"}));
    EXPECT_EQ(LocalOccurrences(), (Lines{"Lunch", "Planning"}));
    EXPECT_EQ(GoogleOccurrences(), (Lines{"Lunch", "Planning"}));
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {1, 0, c.invited ? 0 : 1}});
    EXPECT_FALSE(LogMentions("INVALID "));
    // its own times, as Google shows them
    const std::string local = LocalJson();
    EXPECT_NE(local.find(R"("start": "2030-01-14T15:00:00",)"), std::string::npos) << local;
    EXPECT_NE(local.find(R"("end": "2030-01-14T16:00:00",)"), std::string::npos) << local;

    NextSecond();
    const auto edited = Host({"edit", DataFilePath(), LocalIdOf("Planning"), "--subject", "Planning moved"});
    ASSERT_EQ(edited.status, 0) << edited.out;
    standin_.ClearRequests();
    SyncOk();
    EXPECT_EQ(RequestsFor("PATCH", id), 1u);
    // the check after sending takes the patched occurrence for the pair's own
    EXPECT_FALSE(LogMentions("V- " + id));
    EXPECT_EQ(GoogleMember(id, "summary"), "Planning moved");
    EXPECT_EQ(GoogleMember(id, "recurringEventId"), c.invited ? "team0series" : "weekly1");
    EXPECT_EQ(GoogleMember(id, "status"), "confirmed");
    ExpectSummary(LastSummary(), RunSummary{{0, 1, 0}, {0, 0, 0}});
    EXPECT_EQ(GoogleOccurrences(), (Lines{"Lunch", "Planning moved"}));
    ExpectSettled(LocalSide(), GoogleSide(), kOrphanUnchanged, "");
    EXPECT_EQ(LocalSide(), (Lines{"Lunch", "Planning moved"}));
}

INSTANTIATE_TEST_SUITE_P(Occurrences, AnOccurrenceAlone,
                         ::testing::Values(OrphanCase{"InvitedInARunOfChanges", true, false},
                                           OrphanCase{"InvitedInAFullRun", true, true},
                                           OrphanCase{"SeriesLeftInARunOfChanges", false, false},
                                           OrphanCase{"SeriesLeftInAFullRun", false, true}),
                         qmtr::test::ScenarioName());

// The series leaves the calendar in a list of changes that does not list its
// occurrence (unchanged since the last run): the data file's series leaves,
// and the occurrence comes with the next run that reads the calendar whole.
TEST_F(HostAloneOccurrenceRun, AnOccurrenceNotListedWhenItsSeriesLeftComesWithTheNextWholeLoad)
{
    PutSeriesWithMovedOccurrence("weekly3", "Planning");
    SyncOk();
    ASSERT_EQ(LocalSide(), Lines{"Weekly meeting"});
    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, "weekly3", R"({"status":"cancelled"})"));
    SyncOk();
    EXPECT_EQ(LocalSide(), Lines{});
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 1}});
    Setting("SAA", "1");
    SyncOk();
    EXPECT_EQ(LocalSide(), Lines{"Planning"});
    EXPECT_EQ(GoogleOccurrences(), Lines{"Planning"});
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {1, 0, 0}});
    ExpectSettled(LocalSide(), GoogleSide(), kOrphanUnchanged, "");
}

// An occurrence whose series the calendar no longer holds at all, there
// before the first run: the first run brings it in and names no entry it
// could not read; a deletion on the desktop cancels that occurrence on Google.
TEST_F(HostAloneOccurrenceRun, AnOccurrenceWhoseSeriesIsGoneComesInAtTheFirstRun)
{
    const std::string id = PutSeriesWithMovedOccurrence("gone1", "Review");
    ASSERT_TRUE(standin_.PurgeEvent(kCalendarId, "gone1"));
    SyncOk();
    EXPECT_EQ(LocalSide(), Lines{"Review"});
    EXPECT_EQ(GoogleOccurrences(), Lines{"Review"});
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {1, 0, 0}});
    EXPECT_FALSE(LogMentions("INVALID "));
    EXPECT_TRUE(NoteLines().empty());
    ExpectSettled(LocalSide(), GoogleSide(), kOrphanUnchanged, "");

    NextSecond();
    const auto deleted = Host({"delete", DataFilePath(), LocalIdOf("Review")});
    ASSERT_EQ(deleted.status, 0) << deleted.out;
    standin_.ClearRequests();
    SyncOk();
    EXPECT_EQ(RequestsFor("DELETE", id), 1u);
    EXPECT_EQ(GoogleMember(id, "status"), "cancelled");
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 1}, {0, 0, 0}});
    ExpectSettled(Lines{}, Lines{}, kOrphanUnchanged, "");
}

// Invited as a guest who may not change the meeting: a rename on the desktop
// is the organizer's to make, and the organizer's version comes back, as for
// any meeting another calendar organizes.
TEST_F(HostAloneOccurrenceRun, AGuestsRenameOfTheOccurrenceTakesTheOrganizersVersion)
{
    const std::string id = PutInvitedOccurrence("team0series", "Planning");
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"guestsCanModify":null})"));
    SyncOk();
    ASSERT_EQ(LocalSide(), Lines{"Planning"});
    NextSecond();
    const auto edited = Host({"edit", DataFilePath(), LocalIdOf("Planning"), "--subject", "Planning moved"});
    ASSERT_EQ(edited.status, 0) << edited.out;
    SyncOk();
    EXPECT_EQ(GoogleMember(id, "summary"), "Planning");
    EXPECT_EQ(LocalSide(), Lines{"Planning"});
    EXPECT_EQ(NoteLines().size(), 1u);
    ExpectSettled(LocalSide(), GoogleSide(), kOrphanUnchanged, "");
}

// A change of the occurrence on Google reaches its single event in the data
// file, whether the run reads a list of changes or the whole calendar.
TEST_F(HostAloneOccurrenceRun, AChangeOnGoogleReachesTheSingleEvent)
{
    const std::string id = PutInvitedOccurrence("team0series", "Planning");
    SyncOk();
    ASSERT_EQ(LocalSide(), Lines{"Planning"});
    for (const bool fullRun : {false, true}) {
        SCOPED_TRACE(fullRun ? "a full run" : "a run of changes");
        NextSecond();
        const std::string subject = fullRun ? "Planning (full)" : "Planning (changes)";
        ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"summary":")" + subject + R"("})"));
        if (fullRun)
            Setting("SAA", "1");
        SyncOk();
        EXPECT_EQ(LocalSide(), Lines{subject});
        ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 1, 0}});
    }
    ExpectSettled(LocalSide(), GoogleSide(), kOrphanUnchanged, "");
}

// Invited to one occurrence, then to the whole series: once the series is in
// the data file the occurrence is its exception there, and the single event
// leaves in that run, whether Google lists the series alone as changed, both,
// or the run reads the calendar whole. A rename the user made of the single
// event meanwhile reaches the occurrence on Google and the series' exception.
struct WholeSeriesCase {
    const char* name;
    bool occurrenceListed;  // the occurrence changed again besides
    bool fullRun;
    bool renamedOnDesktop = false;
};

void PrintTo(const WholeSeriesCase& c, std::ostream* out) { *out << c.name; }

class InvitedToTheWholeSeries : public HostAloneOccurrenceRun, public ::testing::WithParamInterface<WholeSeriesCase> {};

TEST_P(InvitedToTheWholeSeries, TakesTheOccurrenceAsItsException)
{
    const WholeSeriesCase& c = GetParam();
    const std::string id = PutInvitedOccurrence("team1series", "Planning");
    SyncOk();
    ASSERT_EQ(LocalSide(), Lines{"Planning"});

    NextSecond();
    PutGoogle(R"({"id":"team1series","organizer":{"email":"boss@example.com"},"guestsCanModify":true,)" + kAloneSeries +
              "}");
    if (c.occurrenceListed) {
        ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"location":"Room 4"})"));
    }
    if (c.renamedOnDesktop) {
        const auto edited = Host({"edit", DataFilePath(), LocalIdOf("Planning"), "--subject", "Planning moved"});
        ASSERT_EQ(edited.status, 0) << edited.out;
    }
    if (c.fullRun)
        Setting("SAA", "1");
    SyncOk();
    const std::string subject = c.renamedOnDesktop ? "Planning moved" : "Planning";
    const Lines expected{"2030-01-07T14:00Z Weekly meeting", "2030-01-14T15:00Z " + subject,
                         "2030-01-21T14:00Z Weekly meeting", "2030-01-28T14:00Z Weekly meeting",
                         "2030-02-04T14:00Z Weekly meeting", "2030-02-11T14:00Z Weekly meeting"};
    EXPECT_EQ(GoogleOccurrences(), expected);
    EXPECT_EQ(LocalOccurrences(), expected);
    EXPECT_EQ(LocalSide(), Lines{"Weekly meeting"});
    ExpectSummary(LastSummary(),
                  c.renamedOnDesktop ? RunSummary{{0, 1, 0}, {1, 0, 1}} : RunSummary{{0, 0, 0}, {1, 0, 1}});
    EXPECT_EQ(GoogleMember(id, "status"), "confirmed");
    EXPECT_EQ(GoogleMember(id, "summary"), subject);
    ExpectSettled(LocalSide(), GoogleSide(), kOrphanUnchanged, "");
    EXPECT_EQ(LocalOccurrences(), expected);
}

INSTANTIATE_TEST_SUITE_P(Occurrences, InvitedToTheWholeSeries,
                         ::testing::Values(WholeSeriesCase{"SeriesListedAlone", false, false},
                                           WholeSeriesCase{"BothListed", true, false},
                                           WholeSeriesCase{"InAFullRun", false, true},
                                           WholeSeriesCase{"RenamedOnTheDesktop", false, false, true},
                                           WholeSeriesCase{"RenamedOnTheDesktopInAFullRun", false, true, true}),
                         qmtr::test::ScenarioName());

// The rename of the single event, Google refusing it as the whole series
// comes: the single event stays with the rename, and the next run sends it
// to the occurrence and brings the occurrence into the series.
TEST_F(HostAloneOccurrenceRun, ARenameGoogleRefusedAsTheSeriesCameGoesWithTheNextRun)
{
    const std::string id = PutInvitedOccurrence("team1series", "Planning");
    SyncOk();
    NextSecond();
    PutGoogle(R"({"id":"team1series","organizer":{"email":"boss@example.com"},"guestsCanModify":true,)" + kAloneSeries +
              "}");
    const auto edited = Host({"edit", DataFilePath(), LocalIdOf("Planning"), "--subject", "Planning moved"});
    ASSERT_EQ(edited.status, 0) << edited.out;
    standin_.AddFault({"PATCH", "/calendar/v3/calendars/*", 5, 400, "badRequest", "", standin::FaultKind::Json});
    Sync();
    EXPECT_EQ(LocalSide(), (Lines{"Planning moved", "Weekly meeting"}));
    EXPECT_EQ(GoogleMember(id, "summary"), "Planning");

    standin_.ClearFaults();
    NextSecond();
    SyncOk();
    const Lines expected{"2030-01-07T14:00Z Weekly meeting", "2030-01-14T15:00Z Planning moved",
                         "2030-01-21T14:00Z Weekly meeting", "2030-01-28T14:00Z Weekly meeting",
                         "2030-02-04T14:00Z Weekly meeting", "2030-02-11T14:00Z Weekly meeting"};
    EXPECT_EQ(GoogleOccurrences(), expected);
    EXPECT_EQ(LocalOccurrences(), expected);
    EXPECT_EQ(LocalSide(), Lines{"Weekly meeting"});
    ExpectSettled(LocalSide(), GoogleSide(), kOrphanUnchanged, "");
    EXPECT_EQ(LocalOccurrences(), expected);
}

// Kept on one occurrence when its series left the calendar: with the sync
// state lost, the single event pairs again with that occurrence, which Google
// lists beside its deleted series under the same iCalUID, and neither side
// gets a second copy.
TEST_F(HostAloneOccurrenceRun, AnOccurrenceLeftAloneByItsSeriesPairsAgainAfterTheStateIsLost)
{
    const std::string id = PutSeriesWithMovedOccurrence("weekly5", "Planning");
    SyncOk();
    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, "weekly5", R"({"status":"cancelled"})"));
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"summary":"Planning"})"));
    SyncOk();
    ASSERT_EQ(LocalSide(), Lines{"Planning"});

    NextSecond();
    ASSERT_TRUE(std::filesystem::remove(StateFilePath()));
    SyncOk();
    EXPECT_EQ(LocalSide(), Lines{"Planning"});
    EXPECT_EQ(GoogleOccurrences(), Lines{"Planning"});
    EXPECT_EQ(GoogleMember("weekly5", "status"), "cancelled");
    ExpectSettled(LocalSide(), GoogleSide(), kOrphanUnchanged, "");
    EXPECT_EQ(LocalSide(), Lines{"Planning"});
}

// ---- what stays as it was

// A series whose exceptions the list gives before it, on pages of their own,
// and changed later without it, stays one series with its overrides: in a
// whole list, in a list of changes and in a full run.
TEST_F(HostAloneOccurrenceRun, ASeriesListedWithItsExceptionsStaysOneSeries)
{
    PutSeriesWithMovedOccurrence("weekly2", "Planning");
    PutGoogle(R"({"id":"weekly2_20300121T140000Z","summary":"Retro",)"
              R"("start":{"dateTime":"2030-01-21T14:00:00Z","timeZone":"UTC"},)"
              R"("end":{"dateTime":"2030-01-21T15:00:00Z","timeZone":"UTC"}})");
    // the series listed after its exceptions
    ASSERT_TRUE(standin_.PurgeEvent(kCalendarId, "weekly2"));
    PutGoogle(R"({"id":"weekly2",)" + kAloneSeries + "}");
    standin_.SetPageCap(1);
    SyncOk();
    const Lines expected{"2030-01-07T14:00Z Weekly meeting", "2030-01-14T15:00Z Planning",
                         "2030-01-21T14:00Z Retro",          "2030-01-28T14:00Z Weekly meeting",
                         "2030-02-04T14:00Z Weekly meeting", "2030-02-11T14:00Z Weekly meeting"};
    EXPECT_EQ(GoogleOccurrences(), expected);
    EXPECT_EQ(LocalOccurrences(), expected);
    EXPECT_EQ(LocalSide(), Lines{"Weekly meeting"});

    // an exception changed alone, then the series and another exception in one list
    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, "weekly2_20300121T140000Z", R"({"summary":"Retro moved"})"));
    standin_.ClearRequests();
    SyncOk();
    // the data file holds its series: Google is not asked of it
    EXPECT_EQ(RequestsFor("GET", "weekly2"), 0u);
    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, "weekly2_20300114T140000Z", R"({"summary":"Planning again"})"));
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, "weekly2", R"({"location":"Room 2"})"));
    SyncOk();
    Setting("SAA", "1");
    SyncOk();
    const Lines changed{"2030-01-07T14:00Z Weekly meeting", "2030-01-14T15:00Z Planning again",
                        "2030-01-21T14:00Z Retro moved",    "2030-01-28T14:00Z Weekly meeting",
                        "2030-02-04T14:00Z Weekly meeting", "2030-02-11T14:00Z Weekly meeting"};
    EXPECT_EQ(GoogleOccurrences(), changed);
    EXPECT_EQ(LocalOccurrences(), changed);
    EXPECT_EQ(LocalSide(), Lines{"Weekly meeting"});
    EXPECT_FALSE(LogMentions("ALONE "));
    ExpectSettled(LocalSide(), GoogleSide(), kOrphanUnchanged, "");
}

// An exception of a series the data file cannot hold is not taken for one
// alone: its series is on Google, in the whole list and when only the
// exception changed.
TEST_F(HostAloneOccurrenceRun, AnExceptionOfASeriesTheDataFileCannotHoldStaysOnGoogle)
{
    PutGoogle(
        R"({"id":"twice1","summary":"Twice a month","start":{"dateTime":"2030-01-04T08:00:00Z","timeZone":"UTC"},)"
        R"("end":{"dateTime":"2030-01-04T09:00:00Z","timeZone":"UTC"},)"
        R"("recurrence":["RRULE:FREQ=MONTHLY;BYMONTHDAY=4,18"]})");
    const std::string id =
        PutGoogle(R"({"id":"twice1_20300118T080000Z","summary":"Moved",)"
                  R"("start":{"dateTime":"2030-01-18T10:00:00Z"},"end":{"dateTime":"2030-01-18T11:00:00Z"}})");
    SyncOk();
    EXPECT_EQ(LocalSide(), Lines{});
    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"summary":"Moved again"})"));
    SyncOk();
    EXPECT_EQ(LocalSide(), Lines{});
    EXPECT_FALSE(LogMentions("ALONE "));
    EXPECT_EQ(GoogleMember(id, "status"), "confirmed");
}

}  // namespace
