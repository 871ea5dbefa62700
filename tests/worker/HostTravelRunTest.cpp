// Whole events runs through `qmtr-host sync` of a computer taken to another
// time zone and of a clock set wrong for a while. The data file holds
// wall-clock times, Google and every guest hold instants: after each run both
// sides hold the same instants, the data file at the computer's hours, and a
// further run changes nothing.

#include "worker/HostRunFixture.h"
#include "worker/SeriesSides.h"

#include "StandinUtil.h"
#include "common/TestEnv.h"

#include "calendar/EventObj.h"
#include "calendar/StorageMan.h"
#include "framework/ResultCodes.h"
#include "framework/SupportTime.h"
#include "standins/host/DataFileList.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

using qmtr::test::ProcessRun;
using qmtr::test::RunSummary;

// A namespace of its own: the test files of a program are compiled together in batches.
namespace hosttravel {
namespace {

using Lines = std::vector<std::string>;

// The events of these runs lie on this day, in the winter of both hemispheres' clocks.
constexpr const char* kDay = "2027-01-13";

// The instant ("YYYY-MM-DDThh:mmZ") of a wall-clock time of kDay in a zone.
std::string WallInstant(const char* zone, const char* wall) { return qmtr::test::WallInstant(zone, kDay, wall); }

class HostTravelRun : public qmtr::test::HostRunFixture {
public:
    HostTravelRun() : HostRunFixture(qmtr::test::kEventsRun) {}

    // A half-hour event made in the host at a wall-clock time of kDay; its record id.
    std::string AddLocal(const std::string& subject, const char* wall)
    {
        return AddLocalEvent(subject, std::string(kDay) + "T" + wall,
                             std::string(kDay) + "T" + std::string(wall).substr(0, 3) + "30");
    }
    // "Dentist" at 10:00 made on the desktop on the first of January's days and
    // bound by a run; its record id.
    std::string BindDentist()
    {
        ClocksAt("2027-01-10T12:00:00Z");
        const std::string id = AddLocal("Dentist", "10:00");
        SyncOk();
        return id;
    }
    // The event moved in the host to another wall-clock start of kDay.
    void MoveLocal(const std::string& id, const char* wall)
    {
        CDbManager db;
        standin::host::Open(db, DataFilePath(), std::nullopt);
        CEventObj event(static_cast<uint32_t>(std::stoul(id)));
        ASSERT_EQ(db.LoadEvent(event), S_OK);
        event.SetStart(
            COleDateTime(2027, 1, 13, std::stoi(std::string(wall, 2)), std::stoi(std::string(wall + 3, 2)), 0));
        event.SetModifiedTime(GetCurrentDateTime());
        ASSERT_EQ(db.SaveEvent(event, FALSE), S_OK);
    }
    void EditLocation(const std::string& id, const std::string& location)
    {
        const auto run = Host({"edit", DataFilePath(), id, "--location", location});
        ASSERT_EQ(run.status, 0) << run.out;
    }

    // Both sides hold these events, the data file at the computer's hours.
    void ExpectBothSides(const Lines& expected)
    {
        EXPECT_EQ(LocalInstants(), expected);
        EXPECT_EQ(GoogleInstants(), expected);
    }
    // A further run changes nothing on either side, and both sides still hold these events.
    void ExpectSettledAt(const Lines& expected)
    {
        ExpectSettled(LocalSide(), GoogleSide(), RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
        ExpectBothSides(expected);
    }
    // A full run after it changes nothing, and neither does a further run.
    void ExpectAFullRunKeeps(const Lines& expected)
    {
        NextSecond();
        Setting("SAA", "1");
        SyncOk();
        ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 0}});
        ExpectSettledAt(expected);
    }
    // What the run sent to Google in its updates: the members each names.
    Lines PatchedMembers() const
    {
        Lines members;
        for (const auto& request : standin_.Requests()) {
            if (request.method != "PATCH" && request.method != "PUT")
                continue;
            rapidjson::Document body;
            body.Parse(request.body.c_str());
            for (auto member = body.MemberBegin(); !body.HasParseError() && member != body.MemberEnd(); ++member)
                members.push_back(member->name.GetString());
        }
        std::sort(members.begin(), members.end());
        members.erase(std::unique(members.begin(), members.end()), members.end());
        return members;
    }

protected:
    std::string AddFirstItem(bool) override { return ""; }
    std::vector<std::string> GoogleIds() const override { return standin_.EventIds(kCalendarId); }
    Lines GoogleSide() const override { return GoogleInstants(); }
};

// ---- the data file's header

// The bytes of the data file's header block beside the two sync times are the
// host's: texts there that name zones are no concern of the runs, which
// neither read nor write them. An edit and a new event go to Google at their
// instants, and a full run after them changes nothing.
TEST_F(HostTravelRun, TheHostsBytesBesideTheSyncTimesAreLeftAlone)
{
    const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
    ClocksAt("2027-01-10T12:00:00Z");
    const std::string dentist = AddLocal("Dentist", "10:00");
    SyncOk();
    FillHostBytes();
    NextSecond();
    EditLocation(dentist, "Room 4");
    AddLocal("Call", "15:00");
    SyncOk();
    const Lines expected{"Call " + WallInstant("Europe/Berlin", "15:00") + " ",
                         "Dentist " + WallInstant("Europe/Berlin", "10:00") + " Room 4"};
    ExpectBothSides(expected);
    ExpectSettledAt(expected);
    ExpectAFullRunKeeps(expected);
    EXPECT_EQ(HostBytes(), HostPattern());
}

// The ordinary cases beside a state lost after a move: the state lost where
// the computer stayed, and an event the user moved by as many hours as lie
// between Berlin and New York, alone or beside one left alone. The move is
// the user's: it goes to Google, and nothing else moves.
class MovedByHandWithTheStateLost : public HostTravelRun, public ::testing::WithParamInterface<bool> {};

TEST_P(MovedByHandWithTheStateLost, GoesToGoogle)
{
    const bool beside = GetParam();
    const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
    ClocksAt("2027-01-10T12:00:00Z");
    const std::string dentist = AddLocal("Dentist", "10:00");
    if (beside)
        AddLocal("Lunch", "12:00");
    SyncOk();
    NextSecond();
    MoveLocal(dentist, "04:00");
    ASSERT_TRUE(std::filesystem::remove(StateFilePath()));
    SyncOk();
    Lines expected{"Dentist " + WallInstant("Europe/Berlin", "04:00") + " "};
    if (beside)
        expected.push_back("Lunch " + WallInstant("Europe/Berlin", "12:00") + " ");
    ExpectBothSides(expected);
    ExpectSettledAt(expected);
}

INSTANTIATE_TEST_SUITE_P(Events, MovedByHandWithTheStateLost, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BesideAnother" : "Alone"; });

// ---- a computer taken to another zone

struct ZoneCase {
    const char* name;
    const char* from;  // the computer's zone at the first run
    const char* to;    // and from then on
    bool runFirst;     // a run in the new zone before the edit
};

void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.name; }

class ComputerInAnotherZone : public HostTravelRun, public ::testing::WithParamInterface<ZoneCase> {};

// "Dentist" made on the desktop at 10:00 and "Lunch" on Google at 12:00 (with
// "Notes" all day on the desktop, a date in any zone), one run; the computer
// then goes to another zone. The data file's times come to the new zone's
// hours with their instants kept, nothing goes to Google for it, and a
// location added to both sends the locations alone; a full run after it
// changes nothing.
TEST_P(ComputerInAnotherZone, BringsTheTimesToItsHoursAndSendsOnlyEdits)
{
    const ZoneCase& c = GetParam();
    const std::string dentist = WallInstant(c.from, "10:00");
    const std::string lunch = WallInstant(c.from, "12:00");
    {
        const qmtr::test::ScopedTimeZone computer(c.from);
        ClocksAt("2027-01-10T12:00:00Z");
        AddLocal("Dentist", "10:00");
        const auto run = Host({"add-event", DataFilePath(), "--subject", "Notes", "--start",
                               std::string(kDay) + "T00:00", "--end", "2027-01-14T00:00"});
        ASSERT_EQ(run.status, 0) << run.out;
        AddGoogle("Lunch", lunch);
        SyncOk();
        ExpectBothSides({"Dentist " + dentist + " ", "Lunch " + lunch + " ", "Notes 2027-01-13 "});
    }
    const qmtr::test::ScopedTimeZone computer(c.to);
    NextSecond();
    if (c.runFirst) {
        standin_.ClearRequests();
        SyncOk();
        ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 0}});
        EXPECT_EQ(PatchedMembers(), Lines{});
        ExpectBothSides({"Dentist " + dentist + " ", "Lunch " + lunch + " ", "Notes 2027-01-13 "});
        NextSecond();
    }
    EditLocation(LocalIdOf("Dentist"), "Room 4");
    EditLocation(LocalIdOf("Lunch"), "Cafe");
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 2, 0}, {0, 0, 0}});
    EXPECT_EQ(PatchedMembers(), Lines{"location"});
    const Lines edited{"Dentist " + dentist + " Room 4", "Lunch " + lunch + " Cafe", "Notes 2027-01-13 "};
    ExpectBothSides(edited);

    ExpectAFullRunKeeps(edited);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Events, ComputerInAnotherZone, ::testing::Values(
    ZoneCase{"BerlinToNewYorkEditedAtOnce", "Europe/Berlin", "America/New_York", false},
    ZoneCase{"BerlinToNewYorkEditedAfterARun", "Europe/Berlin", "America/New_York", true},
    ZoneCase{"BerlinToTokyoEditedAtOnce", "Europe/Berlin", "Asia/Tokyo", false},
    ZoneCase{"BerlinToTokyoEditedAfterARun", "Europe/Berlin", "Asia/Tokyo", true},
    ZoneCase{"NewYorkToBerlinEditedAtOnce", "America/New_York", "Europe/Berlin", false},
    ZoneCase{"NewYorkToBerlinEditedAfterARun", "America/New_York", "Europe/Berlin", true}),
    qmtr::test::ScenarioName());
// clang-format on

// Series come along: a daily one at 10:00 and a weekly one at an hour the
// new zone puts on another day. Nothing goes to Google for the move, and
// both sides keep every occurrence's instant, after a rename too.
struct SeriesMoveCase {
    const char* name;
    const char* to;
    const char* weeklyAt;  // its wall-clock time in Berlin
};

void PrintTo(const SeriesMoveCase& c, std::ostream* out) { *out << c.name; }

class SeriesInAnotherZone : public HostTravelRun, public ::testing::WithParamInterface<SeriesMoveCase> {};

TEST_P(SeriesInAnotherZone, KeepTheirInstants)
{
    const SeriesMoveCase& c = GetParam();
    constexpr int kCount = 6;
    Lines occurrences;
    {
        const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
        ClocksAt("2027-01-10T12:00:00Z");
        const std::string weeklyEnd = std::string(c.weeklyAt).substr(0, 3) + "30";
        for (const auto& args : {std::vector<std::string>{"Standup", "10:00", "10:30", "daily"},
                                 std::vector<std::string>{"Review", c.weeklyAt, weeklyEnd, "weekly"}}) {
            const auto run =
                Host({"add-event", DataFilePath(), "--subject", args[0], "--start", std::string(kDay) + "T" + args[1],
                      "--end", std::string(kDay) + "T" + args[2], "--repeat", args[3]});
            ASSERT_EQ(run.status, 0) << run.out;
        }
        SyncOk();
        occurrences = qmtr::test::ListedOccurrences(LocalJson(kCount));
        ASSERT_EQ(occurrences.size(), 2u * kCount);
        ASSERT_EQ(qmtr::test::GoogleOccurrences(standin_, kCalendarId, kCount), occurrences);
    }
    const qmtr::test::ScopedTimeZone computer(c.to);
    NextSecond();
    standin_.ClearRequests();
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(PatchedMembers(), Lines{});
    EXPECT_EQ(qmtr::test::ListedOccurrences(LocalJson(kCount)), occurrences);

    NextSecond();
    for (const char* subject : {"Standup", "Review"}) {
        const auto run = Host({"edit", DataFilePath(), LocalIdOf(subject), "--subject", std::string(subject) + " 2"});
        ASSERT_EQ(run.status, 0) << run.out;
    }
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 2, 0}, {0, 0, 0}});
    for (auto& line : occurrences)
        line += " 2";
    std::sort(occurrences.begin(), occurrences.end());
    EXPECT_EQ(qmtr::test::ListedOccurrences(LocalJson(kCount)), occurrences);
    EXPECT_EQ(qmtr::test::GoogleOccurrences(standin_, kCalendarId, kCount), occurrences);
    ExpectSettled(LocalSide(), GoogleSide(), RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Events, SeriesInAnotherZone, ::testing::Values(
    // Wednesdays at 03:00 in Berlin are Tuesdays at 21:00 in New York
    SeriesMoveCase{"BerlinToNewYork", "America/New_York", "03:00"},
    // Wednesdays at 20:00 in Berlin are Thursdays at 04:00 in Tokyo
    SeriesMoveCase{"BerlinToTokyo", "Asia/Tokyo", "20:00"}),
    qmtr::test::ScenarioName());
// clang-format on

// A weekly series at an hour the new zone puts on the day before, with a
// skipped and a renamed occurrence, renamed in the host before the first run
// there: the rename goes to Google alone, and every occurrence, skipped and
// renamed ones too, keeps its instant.
TEST_F(HostTravelRun, ASeriesEditedBeforeTheFirstRunInTheNewZoneSendsTheEditAlone)
{
    constexpr int kCount = 6;
    Lines occurrences;
    {
        const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
        ClocksAt("2027-01-10T12:00:00Z");
        const auto run = Host({"add-event", DataFilePath(), "--subject", "Review", "--start",
                               std::string(kDay) + "T03:00", "--end", std::string(kDay) + "T03:30", "--repeat",
                               "weekly", "--skip", "2027-01-20", "--change", "2027-01-27=Review moved"});
        ASSERT_EQ(run.status, 0) << run.out;
        SyncOk();
        occurrences = qmtr::test::ListedOccurrences(LocalJson(kCount));
        ASSERT_EQ(qmtr::test::GoogleOccurrences(standin_, kCalendarId, kCount), occurrences);
    }
    const qmtr::test::ScopedTimeZone computer("America/New_York");
    NextSecond();
    const auto edit = Host({"edit", DataFilePath(), LocalIdOf("Review"), "--subject", "Review 2"});
    ASSERT_EQ(edit.status, 0) << edit.out;
    standin_.ClearRequests();
    SyncOk();
    EXPECT_EQ(PatchedMembers(), Lines{"summary"});
    for (auto& line : occurrences)
        if (line.find("Review moved") == std::string::npos)
            line += " 2";
    std::sort(occurrences.begin(), occurrences.end());
    EXPECT_EQ(qmtr::test::ListedOccurrences(LocalJson(kCount)), occurrences);
    EXPECT_EQ(qmtr::test::GoogleOccurrences(standin_, kCalendarId, kCount), occurrences);
    ExpectSettled(LocalSide(), GoogleSide(), RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

// ---- a change on Google soon after a move westwards

// The run in Berlin records its sync times at 13:00 there, which is 07:00 in
// New York: a change made on Google an hour later, in New York's morning, is
// after that time though before 13:00 there, and the next run takes it.
TEST_F(HostTravelRun, AGoogleChangeSoonAfterAMoveWestwardsArrives)
{
    const std::string lunch = WallInstant("Europe/Berlin", "12:00");
    std::string id;
    {
        const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
        ClocksAt("2027-01-10T12:00:00Z");
        id = AddGoogle("Lunch", lunch);
        SyncOk();
    }
    const qmtr::test::ScopedTimeZone computer("America/New_York");
    ClocksAt("2027-01-10T13:00:00Z");
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, R"({"summary":"Team lunch"})"));
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 1, 0}});
    ExpectBothSides({"Team lunch " + lunch + " "});
    ExpectSettledAt({"Team lunch " + lunch + " "});
}

// ---- an edit made while the clock was wrong

class EditWhileTheClockWasWrong : public HostTravelRun,
                                  public ::testing::WithParamInterface<qmtr::test::ClockApartCase> {};

// A location added on the desktop while its clock stood before the last
// run's time (behind it, or after a run made while the clock was ahead) is
// stamped before that run: it reaches Google once the clock is right, and a
// full run after it keeps it.
TEST_P(EditWhileTheClockWasWrong, ReachesGoogleAndStays)
{
    const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
    const std::string id = BindDentist();
    EditWhileClockApart(GetParam(), [&] { EditLocation(id, "Room 4"); });
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 1, 0}, {0, 0, 0}});
    const Lines edited{"Dentist " + WallInstant("Europe/Berlin", "10:00") + " Room 4"};
    ExpectBothSides(edited);

    ExpectAFullRunKeeps(edited);
}

INSTANTIATE_TEST_SUITE_P(Events, EditWhileTheClockWasWrong, ::testing::ValuesIn(qmtr::test::kClockApartCases),
                         qmtr::test::ScenarioName());

// The ordinary case beside it: a save in the host that changed nothing
// stamps the event after the last run, and nothing goes to Google for it.
TEST_F(HostTravelRun, ASaveThatChangedNothingSendsNothing)
{
    const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
    const std::string id = BindDentist();
    NextSecond();
    const auto run = Host({"edit", DataFilePath(), id, "--subject", "Dentist"});
    ASSERT_EQ(run.status, 0) << run.out;
    standin_.ClearRequests();
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(PatchedMembers(), Lines{});
    ExpectSettledAt({"Dentist " + WallInstant("Europe/Berlin", "10:00") + " "});
}

// ---- the days the clocks change

struct ChangeDayCase {
    const char* name;
    const char* runAt;     // UTC: the run before the edit
    const char* editAt;    // UTC: the edit and the run after it
    const char* settleAt;  // UTC: the further runs
};

void PrintTo(const ChangeDayCase& c, std::ostream* out) { *out << c.name; }

class OnTheDayTheClocksChange : public HostTravelRun, public ::testing::WithParamInterface<ChangeDayCase> {};

// Runs in Berlin on either side of a change of its clocks: the edit between
// them reaches Google, and the runs after it change nothing. A wall-clock
// time of the hour the clocks repeat stands for its first pass: a run in the
// second pass loads the changes of the hour again, which are no changes, and
// the runs after the hour ask for nothing more.
TEST_P(OnTheDayTheClocksChange, RunsConverge)
{
    const ChangeDayCase& c = GetParam();
    const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
    const std::string dentist = WallInstant("Europe/Berlin", "10:00");
    ClocksAt(c.runAt);
    const std::string id = AddLocal("Dentist", "10:00");
    SyncOk();
    ClocksAt(c.editAt);
    EditLocation(id, "Room 4");
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 1, 0}, {0, 0, 0}});
    ExpectBothSides({"Dentist " + dentist + " Room 4"});
    ClocksAt(c.settleAt);
    ExpectSettledAt({"Dentist " + dentist + " Room 4"});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Events, OnTheDayTheClocksChange, ::testing::Values(
    // 01:50 before the clocks go from 02:00 to 03:00, and 03:10 after
    ChangeDayCase{"SpringForward", "2027-03-28T00:50:00Z", "2027-03-28T01:10:00Z", "2027-03-28T01:20:00Z"},
    // 02:40 of the first pass of the hour from 02:00 to 03:00, 02:10 of the second, then 03:30
    ChangeDayCase{"FallBack", "2027-10-31T00:40:00Z", "2027-10-31T01:10:00Z", "2027-10-31T02:30:00Z"}),
    qmtr::test::ScenarioName());
// clang-format on

}  // namespace
}  // namespace hosttravel

namespace hosttravel {
namespace {

// ---- the data file and its sync state apart after a move

// "Dentist" made on the desktop at 10:00 and "Lunch" on Google at 12:00, one
// run in Berlin; the computer then goes to New York.
class DataFileApartFromItsState : public HostTravelRun {
public:
    void SetUp() override
    {
        HostTravelRun::SetUp();
        const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
        ClocksAt("2027-01-10T12:00:00Z");
        AddLocal("Dentist", "10:00");
        lunchId_ = AddGoogle("Lunch", lunch_);
        SyncOk();
        ExpectBothSides(Bound());
        FillHostBytes();
    }
    Lines Bound() const { return {"Dentist " + dentist_ + " ", "Lunch " + lunch_ + " "}; }

    // A location added to "Dentist" on the desktop reaches Google alone, at its instant.
    void ExpectAnEditSendsItsLocationAlone(const std::string& lunchLine)
    {
        NextSecond();
        EditLocation(LocalIdOf("Dentist"), "Room 4");
        standin_.ClearRequests();
        SyncOk();
        EXPECT_EQ(PatchedMembers(), Lines{"location"});
        const Lines edited{"Dentist " + dentist_ + " Room 4", lunchLine};
        ExpectBothSides(edited);
        ExpectSettledAt(edited);
        EXPECT_EQ(HostBytes(), HostPattern()) << "the header's bytes beside the sync times are the host's";
    }

    const std::string dentist_ = WallInstant("Europe/Berlin", "10:00");
    const std::string lunch_ = WallInstant("Europe/Berlin", "12:00");
    std::string lunchId_;
};

// The ends of the stages of the first run in New York: the walk below ends the
// host at each of them in turn.
constexpr int kStageEndsOfTheFirstRunThere = 16;

TEST_F(DataFileApartFromItsState, TheWalkCoversEveryStageEndOfTheFirstRunThere)
{
    const qmtr::test::ScopedTimeZone computer("America/New_York");
    NextSecond();
    const qmtr::test::ScopedEnv count("QMTR_TEST_KILL_AT_STAGE_END", "0");
    const ProcessRun counted = SyncOk();
    EXPECT_NE(counted.out.find("stage ends " + std::to_string(kStageEndsOfTheFirstRunThere) + "\n"), std::string::npos)
        << counted.out;
}

class KilledFirstRunInTheNewZone : public DataFileApartFromItsState, public ::testing::WithParamInterface<int> {};

// The first run in New York ended at the end of one of its stages: the data
// file's times are moved once, whatever the stage, and the runs after it
// change nothing and move nothing on Google.
TEST_P(KilledFirstRunInTheNewZone, MovesTheTimesOnce)
{
    const qmtr::test::ScopedTimeZone computer("America/New_York");
    NextSecond();
    {
        const qmtr::test::ScopedEnv kill("QMTR_TEST_KILL_AT_STAGE_END", std::to_string(GetParam()));
        const ProcessRun killed = Sync();
        ASSERT_EQ(killed.out.find("result "), std::string::npos) << "the run outlived its stage end:\n" << killed.out;
    }
    EXPECT_EQ(HostBytes(), HostPattern());
    NextSecond();
    SyncOk();
    ExpectBothSides(Bound());
    ExpectSettledAt(Bound());
    ExpectAnEditSendsItsLocationAlone("Lunch " + lunch_ + " ");
}

INSTANTIATE_TEST_SUITE_P(EveryStageEnd, KilledFirstRunInTheNewZone,
                         ::testing::Range(1, kStageEndsOfTheFirstRunThere + 1));

// The user adds a place to "Dentist" in the host while the first run in
// another zone goes: the run keeps the edit and moves nothing on Google.
class EditDuringTheFirstRunInTheNewZone : public DataFileApartFromItsState,
                                          public ::testing::WithParamInterface<const char*> {};

TEST_P(EditDuringTheFirstRunInTheNewZone, KeepsTheEditAndMovesNothing)
{
    const qmtr::test::ScopedTimeZone computer(GetParam());
    NextSecond();
    // the run reads the data file, then sends "Call" to Google
    AddLocal("Call", "15:00");
    standin::Fault held;
    held.method = "POST";
    held.path = "/calendar/v3/calendars/" + std::string(kCalendarId) + "/events";
    SyncHeldWhile(held, [&] { EditLocation(LocalIdOf("Dentist"), "Room 4"); });
    NextSecond();
    SyncOk();
    const Lines edited{"Call " + WallInstant(GetParam(), "15:00") + " ", "Dentist " + dentist_ + " Room 4",
                       "Lunch " + lunch_ + " "};
    ExpectBothSides(edited);
    ExpectSettledAt(edited);
}

INSTANTIATE_TEST_SUITE_P(Events, EditDuringTheFirstRunInTheNewZone,
                         ::testing::Values("America/New_York", "Asia/Tokyo"));

// ---- the computer taken to another zone while a run goes

// The ends of the stages of a run in Berlin that sends one new event.
constexpr int kStageEndsOfARunThatSends = 16;

// "Call" made on the desktop at 15:00 in Berlin just before a run; the
// computer then lands in another zone at an end of a stage of that run.
class ZoneChangedDuringARun : public DataFileApartFromItsState {
public:
    // The run in Berlin, its zone changed at that stage end; what it printed.
    ProcessRun RunLandingAt(int stageEnd, const char* zone)
    {
        const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
        NextSecond();
        AddLocal("Call", "15:00");
        const qmtr::test::ScopedEnv count("QMTR_TEST_KILL_AT_STAGE_END", "0");
        const qmtr::test::ScopedEnv landing("QMTR_TEST_ZONE_AT_STAGE_END", std::to_string(stageEnd) + ":" + zone);
        return SyncOk();
    }
    Lines WithCall() const { return {"Call " + call_ + " ", "Dentist " + dentist_ + " ", "Lunch " + lunch_ + " "}; }

    const std::string call_ = WallInstant("Europe/Berlin", "15:00");
};

TEST_F(ZoneChangedDuringARun, TheWalkCoversEveryStageEndOfTheRun)
{
    const ProcessRun counted = RunLandingAt(0, "America/New_York");
    EXPECT_NE(counted.out.find("stage ends " + std::to_string(kStageEndsOfARunThatSends) + "\n"), std::string::npos)
        << counted.out;
}

class ZoneChangedAtAStageEnd : public ZoneChangedDuringARun,
                               public ::testing::WithParamInterface<std::tuple<int, const char*>> {};

// The run keeps the zone it began in: it sends "Call" at its Berlin instant
// and leaves the data file at Berlin's hours. The next run, in the new zone,
// brings the file's times to its hours and sends nothing for it, and a
// further run changes nothing.
TEST_P(ZoneChangedAtAStageEnd, TheRunStaysInTheZoneItBeganIn)
{
    const auto [stageEnd, zone] = GetParam();
    RunLandingAt(stageEnd, zone);
    ExpectSummary(LastSummary(), RunSummary{{1, 0, 0}, {0, 0, 0}});
    {
        const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
        ExpectBothSides(WithCall());
    }
    const qmtr::test::ScopedTimeZone computer(zone);
    NextSecond();
    standin_.ClearRequests();
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(PatchedMembers(), Lines{});
    ExpectBothSides(WithCall());
    ExpectSettledAt(WithCall());
}

INSTANTIATE_TEST_SUITE_P(EveryStageEnd, ZoneChangedAtAStageEnd,
                         ::testing::Combine(::testing::Range(1, kStageEndsOfARunThatSends + 1),
                                            ::testing::Values("America/New_York", "Asia/Tokyo")),
                         [](const auto& info) {
                             const std::string zone = std::get<1>(info.param);
                             return std::to_string(std::get<0>(info.param)) + "To" + zone.substr(zone.find('/') + 1);
                         });

// A copy of the data file made in Berlin, put back after runs in New York:
// it takes Google's later versions and gets back what it lacks, as in one zone.
TEST_F(DataFileApartFromItsState, ACopyPutBackTakesWhatCameLater)
{
    const std::string copy = DataFilePath() + ".copy";
    std::filesystem::copy_file(DataFilePath(), copy);
    const qmtr::test::ScopedTimeZone computer("America/New_York");
    NextSecond();
    SyncOk();
    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, lunchId_, R"({"summary":"Team lunch"})"));
    AddLocal("Call", "15:00");
    SyncOk();
    const std::string call = WallInstant("America/New_York", "15:00");
    const Lines later{"Call " + call + " ", "Dentist " + dentist_ + " ", "Team lunch " + lunch_ + " "};
    ExpectBothSides(later);

    NextSecond();
    std::filesystem::copy_file(copy, DataFilePath(), std::filesystem::copy_options::overwrite_existing);
    standin_.ClearRequests();
    SyncOk();
    EXPECT_EQ(PatchedMembers(), Lines{});
    ExpectBothSides(later);
    ExpectSettledAt(later);
}

// How the data file and its sync state came apart after the move to New York.
enum class Apart {
    kStateLost,       // the state deleted
    kCopyPutBack,     // a copy of the data file made in Berlin put back, with the state of now
    kOlderStateThere  // the data file carried to a computer whose state of it is older
};

struct ApartCase {
    const char* name;
    Apart apart;
};

void PrintTo(const ApartCase& c, std::ostream* out) { *out << c.name; }

class TypedBeforeTheFirstRunThere : public DataFileApartFromItsState,
                                    public ::testing::WithParamInterface<ApartCase> {};

// Hours after the move west, the user adds an event and renames another in
// the host before the first run there: what the user typed is what the user
// sees. The new event goes to Google at its New York instant, the rename
// stays, and nothing else moves.
TEST_P(TypedBeforeTheFirstRunThere, StaysAsTyped)
{
    const std::string copy = DataFilePath() + ".copy";
    const std::string olderState = StateFilePath() + ".older";
    std::filesystem::copy_file(DataFilePath(), copy);
    std::filesystem::copy_file(StateFilePath(), olderState);
    const qmtr::test::ScopedTimeZone computer("America/New_York");
    ClocksAt("2027-01-10T22:00:00Z");
    switch (GetParam().apart) {
    case Apart::kStateLost: ASSERT_TRUE(std::filesystem::remove(StateFilePath())); break;
    case Apart::kCopyPutBack:
        SyncOk();
        NextSecond();
        std::filesystem::copy_file(copy, DataFilePath(), std::filesystem::copy_options::overwrite_existing);
        break;
    case Apart::kOlderStateThere:
        // a run in Berlin after the state there was taken
        {
            const qmtr::test::ScopedTimeZone before("Europe/Berlin");
            ClocksAt("2027-01-10T14:00:00Z");
            EditLocation(LocalIdOf("Lunch"), "Canteen");
            SyncOk();
        }
        ClocksAt("2027-01-10T22:00:00Z");
        std::filesystem::copy_file(olderState, StateFilePath(), std::filesystem::copy_options::overwrite_existing);
        break;
    }
    NextSecond();
    AddLocal("Call", "15:00");
    localId = LocalIdOf("Dentist");
    EditLocal("Dentist Smith");
    SyncOk();
    const std::string lunchPlace = GetParam().apart == Apart::kOlderStateThere ? "Canteen" : "";
    const Lines typed{"Call " + qmtr::test::WallInstant("America/New_York", kDay, "15:00") + " ",
                      "Dentist Smith " + dentist_ + " ", "Lunch " + lunch_ + " " + lunchPlace};
    ExpectBothSides(typed);
    ExpectSettledAt(typed);
    EXPECT_EQ(HostBytes(), HostPattern());
}

INSTANTIATE_TEST_SUITE_P(Events, TypedBeforeTheFirstRunThere,
                         ::testing::Values(ApartCase{"StateLost", Apart::kStateLost},
                                           ApartCase{"CopyPutBack", Apart::kCopyPutBack},
                                           ApartCase{"OlderStateThere", Apart::kOlderStateThere}));

// The sync state lost after the move, before any run in New York: nobody
// changed anything, and nothing moves.
TEST_F(DataFileApartFromItsState, AStateLostAfterTheMoveMovesNothing)
{
    const qmtr::test::ScopedTimeZone computer("America/New_York");
    NextSecond();
    ASSERT_TRUE(std::filesystem::remove(StateFilePath()));
    standin_.ClearRequests();
    SyncOk();
    EXPECT_EQ(PatchedMembers(), Lines{});
    ExpectBothSides(Bound());
    ExpectSettledAt(Bound());
    ExpectAnEditSendsItsLocationAlone("Lunch " + lunch_ + " ");
}

// ---- the user's own moves with the state lost

// The user moved some events by hand, then the sync state was lost: the
// moved events agree with Google in a zone as many minutes away, more of them
// than agree on the computer's clock, or in a zone of the same summer hours
// that has no summer time.
struct OwnMoveCase {
    const char* name;
    const char* zone;      // the computer's, at every run
    const char* clocks;    // the clocks at the first run (UTC)
    const char* movedDay;  // the day of the events made on the desktop and moved
    int moved;             // how many
    int minutes;           // moved by
    const char* keptDay;   // the day of the events made on Google, left alone
    int kept;              // how many
};

void PrintTo(const OwnMoveCase& c, std::ostream* out) { *out << c.name; }

class OwnMovesWithTheStateLost : public HostTravelRun, public ::testing::WithParamInterface<OwnMoveCase> {
public:
    // The event moved in the host by so many minutes.
    void MoveLocalBy(const std::string& id, int minutes)
    {
        CDbManager db;
        standin::host::Open(db, DataFilePath(), std::nullopt);
        CEventObj event(static_cast<uint32_t>(std::stoul(id)));
        ASSERT_EQ(db.LoadEvent(event), S_OK);
        event.SetStart(event.GetStart() + COleDateTimeSpan(0, 0, minutes, 0));
        event.SetModifiedTime(GetCurrentDateTime());
        ASSERT_EQ(db.SaveEvent(event, FALSE), S_OK);
    }
};

// "hh:mm" so many minutes after hour:00.
std::string WallAt(int hour, int minutes)
{
    const int at = hour * 60 + minutes;
    char wall[16];
    std::snprintf(wall, sizeof wall, "%02d:%02d", at / 60, at % 60);
    return wall;
}

// The computer's clock explains every event the user left alone: the moves
// are the user's, they reach Google, and nothing else moves.
TEST_P(OwnMovesWithTheStateLost, ReachGoogle)
{
    const OwnMoveCase& c = GetParam();
    const qmtr::test::ScopedTimeZone computer(c.zone);
    ClocksAt(c.clocks);
    std::vector<std::string> movedIds;
    Lines expected;
    for (int i = 0; i < c.moved; ++i) {
        const std::string subject = "Moved " + std::to_string(i + 1);
        const std::string wall = WallAt(9 + i, 0);
        const auto run =
            Host({"add-event", DataFilePath(), "--subject", subject, "--start", std::string(c.movedDay) + "T" + wall,
                  "--end", std::string(c.movedDay) + "T" + WallAt(9 + i, 30)});
        ASSERT_EQ(run.status, 0) << run.out;
        movedIds.push_back(subject);
        expected.push_back(subject + " " +
                           qmtr::test::WallInstant(c.zone, c.movedDay, WallAt(9 + i, c.minutes).c_str()) + " ");
    }
    for (int i = 0; i < c.kept; ++i) {
        const std::string subject = "Kept " + std::to_string(i + 1);
        const std::string instant = qmtr::test::WallInstant(c.zone, c.keptDay, WallAt(13 + i, 0).c_str());
        AddGoogle(subject, instant);
        expected.push_back(subject + " " + instant + " ");
    }
    std::sort(expected.begin(), expected.end());
    SyncOk();
    NextSecond();
    for (const std::string& subject : movedIds)
        MoveLocalBy(LocalIdOf(subject), c.minutes);
    ASSERT_TRUE(std::filesystem::remove(StateFilePath()));
    SyncOk();
    ExpectBothSides(expected);
    ExpectSettledAt(expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Events, OwnMovesWithTheStateLost, ::testing::Values(
    // Chisinau's hours
    OwnMoveCase{"ThreeOfFiveAnHourLater", "Europe/Berlin", "2027-01-10T12:00:00Z", "2027-01-13", 3, 60, "2027-01-13", 2},
    OwnMoveCase{"TwoOfThreeAnHourLater", "Europe/Berlin", "2027-01-10T12:00:00Z", "2027-01-13", 2, 60, "2027-01-13", 1},
    // London's winter hours
    OwnMoveCase{"ThreeOfFiveAnHourEarlier", "Europe/Berlin", "2027-01-10T12:00:00Z", "2027-01-13", 3, -60, "2027-01-13", 2},
    // Phoenix's
    OwnMoveCase{"DenversSummerAnHourEarlier", "America/Denver", "2027-07-10T18:00:00Z", "2027-07-14", 3, -60, "2027-07-14", 2},
    // Dhaka's
    OwnMoveCase{"KolkataHalfAnHourLater", "Asia/Kolkata", "2027-01-10T06:00:00Z", "2027-01-13", 3, 30, "2027-01-13", 2},
    // a zone an hour ahead of Berlin's winter that keeps no summer time: the
    // untouched summer events agree there too
    OwnMoveCase{"WinterMovesAmongSummerEvents", "Europe/Berlin", "2027-01-10T12:00:00Z", "2027-01-13", 3, 60, "2027-07-14", 7}),
    qmtr::test::ScenarioName());
// clang-format on

// ---- another calendar chosen after a trip

// "Dentist" 10:00 and "Yoga" 18:00 made on the desktop and "Lunch" 12:00 on
// Google, one run in Berlin with the calendar "Home"; the computer then goes
// to New York, where the user chooses another calendar before any run there:
// at once, or once a run there said "Home" was deleted on Google. The data
// file's times are its own, whichever calendar it is bound to: each event
// reaches the new calendar at its instant, the data file shows it at New
// York's hours, and a further run changes nothing.
class AnotherCalendarAfterATrip : public HostTravelRun, public ::testing::WithParamInterface<bool> {};

TEST_P(AnotherCalendarAfterATrip, KeepsTheInstants)
{
    const bool homeDeleted = GetParam();
    standin::CalendarSpec home;
    home.id = "home@group.calendar.google.com";
    home.summary = "Home";
    standin_.AddCalendar(home);
    {
        const qmtr::test::ScopedTimeZone computer("Europe/Berlin");
        ClocksAt("2027-01-10T12:00:00Z");
        const auto run = Host({"connect", DataFilePath(), "--calendar", home.id});
        ASSERT_EQ(run.status, 0) << run.out;
        AddLocal("Dentist", "10:00");
        AddLocal("Yoga", "18:00");
        const std::string lunch = WallInstant("Europe/Berlin", "12:00");
        ASSERT_NE(
            standin_.PutEvent(home.id, R"({"summary":"Lunch","start":{"dateTime":")" + lunch.substr(0, 16) +
                                           R"(:00Z"},"end":{"dateTime":")" + lunch.substr(0, 14) + R"(30:00Z"}})"),
            "");
        SyncOk();
    }
    const qmtr::test::ScopedTimeZone computer("America/New_York");
    NextSecond();
    if (homeDeleted) {
        ASSERT_TRUE(standin_.RemoveCalendar(home.id));
        const ProcessRun gone = Sync();
        EXPECT_NE(gone.out.find(qmtr::test::ResultLine(E_INVALID_GOOGLE_LIST)), std::string::npos) << gone.out;
        NextSecond();
    }
    const auto run = Host({"connect", DataFilePath(), "--calendar", kCalendarId});
    ASSERT_EQ(run.status, 0) << run.out;
    SyncOk();
    const Lines expected{"Dentist " + WallInstant("Europe/Berlin", "10:00") + " ",
                         "Lunch " + WallInstant("Europe/Berlin", "12:00") + " ",
                         "Yoga " + WallInstant("Europe/Berlin", "18:00") + " "};
    ExpectBothSides(expected);
    ExpectSettledAt(expected);
}

INSTANTIATE_TEST_SUITE_P(Events, AnotherCalendarAfterATrip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnceTheFirstWasDeleted" : "AtOnce"; });

}  // namespace
}  // namespace hosttravel
