// Whole events runs as the host makes them: `qmtr-host sync` over a real data
// file against the Google stand-in. Each scenario binds one event on both
// sides, changes one or both sides, runs once and checks both sides and the
// run's summary lines; a further run must then change nothing, and a run the
// host reports as without local changes sends one probe and writes nothing.

#include "calendar/StorageMan.h"
#include "platform/CompoundFile.h"
#include "worker/HostRunFixture.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>

using qmtr::test::DayFromToday;
using qmtr::test::ProcessRun;
using qmtr::test::RunSummary;

namespace {

using Subjects = std::vector<std::string>;

class HostEventsRun : public qmtr::test::HostRunFixture {
public:
    HostEventsRun() : HostRunFixture(qmtr::test::kEventsRun) {}

    // A local event from 10:00 to 11:00 on the day; its record id.
    std::string AddLocal(const std::string& subject, int day = 3)
    {
        const std::string date = DayFromToday(day);
        const auto run = Host(
            {"add-event", DataFilePath(), "--subject", subject, "--start", date + "T10:00", "--end", date + "T11:00"});
        EXPECT_EQ(run.status, 0) << run.out;
        const auto at = run.out.find("added event ");
        return at == std::string::npos ? "" : run.out.substr(at + 12, run.out.find('\n', at) - at - 12);
    }
    // A daily series of five from the day on, the second occurrence skipped, the third with a subject of its own.
    void AddLocalSeries(const std::string& subject, int day = 3)
    {
        const std::string date = DayFromToday(day);
        const auto run = Host({"add-event", DataFilePath(), "--subject", subject, "--start", date + "T08:00", "--end",
                               date + "T08:30", "--repeat", "daily", "--count", "5", "--skip", DayFromToday(day + 1),
                               "--change", DayFromToday(day + 2) + "=" + subject + " moved"});
        EXPECT_EQ(run.status, 0) << run.out;
    }
    // With the calendar's default reminders unless told, which a local event from the host lacks.
    std::string AddGoogle(const std::string& subject, int day = 3, bool defaultReminders = true)
    {
        const std::string date = DayFromToday(day);
        const std::string id = standin_.PutEvent(
            kCalendarId,
            R"({"summary":")" + subject + R"(","start":{"dateTime":")" + date + R"(T10:00:00Z"},"end":{"dateTime":")" +
                date + R"(T11:00:00Z"},"reminders":{"useDefault":)" + (defaultReminders ? "true" : "false") + "}}");
        EXPECT_FALSE(id.empty());
        return id;
    }
    void EditGoogle(const std::string& subject)
    {
        EXPECT_TRUE(standin_.ChangeEvent(kCalendarId, googleId, R"({"summary":")" + subject + R"("})"));
    }
    void DeleteGoogle() { EXPECT_TRUE(standin_.DeleteEvent(kCalendarId, googleId)); }
    // Members of Google's event with that summary changed as another client saves them.
    void ChangeGoogle(const std::string& summary, const std::string& members)
    {
        for (const auto& id : standin_.EventIds(kCalendarId)) {
            const rapidjson::Document event = GoogleEvent(id);
            if (event.HasMember("summary") && event["summary"] == summary.c_str()) {
                EXPECT_TRUE(standin_.ChangeEvent(kCalendarId, id, members));
                return;
            }
        }
        ADD_FAILURE() << "no event " << summary;
    }
    rapidjson::Document GoogleEvent(const std::string& id) const
    {
        rapidjson::Document event;
        event.Parse(standin_.GetEvent(kCalendarId, id).c_str());
        EXPECT_FALSE(event.HasParseError()) << id;
        return event;
    }
    // The sync state is gone, as when the user deletes its file.
    void LoseState() { EXPECT_TRUE(std::filesystem::remove(StateFilePath())); }
    // The user asks, for every data file, that the next run go without the sync state.
    void RequestRunWithoutState() { GlobalSetting("DBI", "1"); }
    void PurgeGoogle() { EXPECT_TRUE(standin_.PurgeEvent(kCalendarId, googleId)); }

protected:
    std::string AddFirstItem(bool onGoogle) override
    {
        if (onGoogle)
            AddGoogle("Meeting");
        else
            AddLocal("Meeting");
        return "Meeting";
    }
    std::vector<std::string> GoogleIds() const override { return standin_.EventIds(kCalendarId); }
    Subjects GoogleSide() const override { return GoogleEventSummaries(); }
};

using EventsScenario = qmtr::test::HostScenario<HostEventsRun>;

// clang-format off
const EventsScenario kEventsScenarios[] = {
    {"NewLocally", "", "", "", [](HostEventsRun& t) { t.AddLocal("Lunch"); },
     {"Lunch", "Meeting"}, {"Lunch", "Meeting"}, {{1, 0, 0}, {0, 0, 0}}},
    {"NewOnGoogle", "", "", "", [](HostEventsRun& t) { t.AddGoogle("Call"); },
     {"Call", "Meeting"}, {"Call", "Meeting"}, {{0, 0, 0}, {1, 0, 0}}},
    {"NewOnBothSidesAndEqualIsBound", "", "", "", [](HostEventsRun& t) { t.AddLocal("Lunch", 4); t.AddGoogle("Lunch", 4, false); },
     {"Lunch", "Meeting"}, {"Lunch", "Meeting"}, {{0, 0, 0}, {0, 0, 0}}},
    {"EditedLocally", "", "", "", [](HostEventsRun& t) { t.EditLocal("Local edit"); },
     {"Local edit"}, {"Local edit"}, {{0, 1, 0}, {0, 0, 0}}},
    {"EditedOnGoogle", "", "", "", [](HostEventsRun& t) { t.EditGoogle("Google edit"); },
     {"Google edit"}, {"Google edit"}, {{0, 0, 0}, {0, 1, 0}}},
    {"BothEditedDataFileWins", "", "1", "", [](HostEventsRun& t) { t.EditLocal("Local edit"); t.NextSecond(); t.EditGoogle("Google edit"); },
     {"Local edit"}, {"Local edit"}, {{0, 1, 0}, {0, 0, 0}}},
    {"BothEditedGoogleWins", "", "2", "", [](HostEventsRun& t) { t.EditGoogle("Google edit"); t.NextSecond(); t.EditLocal("Local edit"); },
     {"Google edit"}, {"Google edit"}, {{0, 0, 0}, {0, 1, 0}}},
    {"BothEditedGoogleNewer", "", "3", "", [](HostEventsRun& t) { t.EditLocal("Local edit"); t.NextSecond(); t.EditGoogle("Google edit"); },
     {"Google edit"}, {"Google edit"}, {{0, 0, 0}, {0, 1, 0}}},
    {"BothEditedLocalNewer", "", "3", "", [](HostEventsRun& t) { t.EditGoogle("Google edit"); t.NextSecond(); t.EditLocal("Local edit"); },
     {"Local edit"}, {"Local edit"}, {{0, 1, 0}, {0, 0, 0}}},
    {"DeletedLocally", "", "", "", [](HostEventsRun& t) { t.DeleteLocal(); },
     {}, {}, {{0, 0, 1}, {0, 0, 0}}},
    {"DeletedOnGoogle", "", "", "", [](HostEventsRun& t) { t.DeleteGoogle(); },
     {}, {}, {{0, 0, 0}, {0, 0, 1}}},
    {"DeletedOnGoogleEditedLocallyIsRestored", "", "", "", [](HostEventsRun& t) { t.DeleteGoogle(); t.EditLocal("Local edit"); },
     {"Local edit"}, {"Local edit"}, {{0, 1, 0}, {0, 0, 0}}},
    // A private event stays in the data file and off Google, as one the filter
    // leaves out: its copy leaves Google with "DFA", and neither that copy nor
    // its deletion on Google changes it.
    {"PrivateEventDeletedOnGoogleEditedLocallyIsNotRestored", "", "", "", [](HostEventsRun& t) { t.DeleteGoogle(); t.EditLocalPrivately("Secret plan"); },
     {"Secret plan"}, {}, {{0, 0, 0}, {0, 0, 0}}},
    {"PrivateEventLeavesGoogle", "", "", "", [](HostEventsRun& t) { t.EditLocalPrivately("Secret plan"); },
     {"Secret plan"}, {}, {{0, 0, 1}, {0, 0, 0}}},
    {"PrivateEventStaysOnGoogleWithoutDFA", "", "", "", [](HostEventsRun& t) { t.Setting("DFA", "0"); t.EditLocalPrivately("Secret plan"); },
     {"Secret plan"}, {"Meeting"}, {{0, 0, 0}, {0, 0, 0}}},
    {"PrivateEventKeepsItsOwnAgainstGooglesEdit", "", "", "", [](HostEventsRun& t) {
         t.Setting("DFA", "0"); t.EditLocalPrivately("Secret plan"); ASSERT_EQ(t.Sync().status, 0); t.NextSecond();
         t.ChangeGoogle("Meeting", R"({"location":"Room 2"})"); },
     {"Secret plan"}, {"Meeting"}, {{0, 0, 0}, {0, 0, 0}}},
    {"PrivateEventKeptThoughDeletedOnGoogle", "", "", "", [](HostEventsRun& t) {
         t.Setting("DFA", "0"); t.EditLocalPrivately("Secret plan"); ASSERT_EQ(t.Sync().status, 0); t.NextSecond(); t.DeleteGoogle(); },
     {"Secret plan"}, {}, {{0, 0, 0}, {0, 0, 0}}},
    {"ToGooglePrivateEventLeavesGoogle", "1", "", "", [](HostEventsRun& t) { t.EditLocalPrivately("Secret plan"); },
     {"Secret plan"}, {}, {{0, 0, 1}, {-1, -1, -1}}},
    {"FromGooglePrivateEventKeepsItsOwnAgainstGooglesEdit", "2", "", "", [](HostEventsRun& t) {
         t.EditLocalPrivately("Secret plan"); t.Sync(); t.NextSecond(); t.EditGoogle("Google edit"); },
     {"Secret plan"}, {"Google edit"}, {{-1, -1, -1}, {0, 0, 0}}},
    // Google changed only what the data file does not hold: the data file's change is no conflict
    {"RenamedLocallyWhileGoogleAddsAGuest", "", "3", "", [](HostEventsRun& t) {
         t.EditLocal("Local edit"); t.NextSecond(); t.ChangeGoogle("Meeting", R"({"attendees":[{"email":"ann@example.com"}]})"); },
     {"Local edit"}, {"Local edit"}, {{0, 1, 0}, {0, 0, 0}}},
    {"RenamedLocallyWhileGoogleColoursIt", "", "3", "", [](HostEventsRun& t) {
         t.EditLocal("Local edit"); t.NextSecond(); t.ChangeGoogle("Meeting", R"({"colorId":"5"})"); },
     {"Local edit"}, {"Local edit"}, {{0, 1, 0}, {0, 0, 0}}},
    {"DeletedOnBothSides", "", "", "", [](HostEventsRun& t) { t.DeleteLocal(); t.DeleteGoogle(); },
     {}, {}, {{0, 0, 0}, {0, 0, 0}}},
    {"NewSeriesLocally", "", "", "", [](HostEventsRun& t) { t.AddLocalSeries("Standup"); },
     {"Meeting", "Standup"}, {"Meeting", "Standup", "Standup moved"}, {{1, 0, 0}, {0, 0, 0}}},
    {"FullRunLeavesEqualEventsAlone", "", "", "", [](HostEventsRun& t) {
         t.AddLocalSeries("Standup");
         ASSERT_EQ(t.Sync().status, 0);
         t.Setting("SAA", "1"); },
     {"Meeting", "Standup"}, {"Meeting", "Standup", "Standup moved"}, {{0, 0, 0}, {0, 0, 0}}},
    // Google stamps its copy anew though nothing the data file holds of it changed
    {"GooglesSaveWithTheSameValuesLeavesTheEventAlone", "", "", "", [](HostEventsRun& t) { t.ChangeGoogle("Meeting", R"({"summary":"Meeting"})"); },
     {"Meeting"}, {"Meeting"}, {{0, 0, 0}, {0, 0, 0}}},
    {"GooglesChangeOfAMemberNotKeptLeavesTheEventAlone", "", "", "", [](HostEventsRun& t) { t.ChangeGoogle("Meeting", R"({"attendees":[{"email":"ann@example.com"}]})"); },
     {"Meeting"}, {"Meeting"}, {{0, 0, 0}, {0, 0, 0}}},
    {"GooglesSaveWithTheSameValuesLeavesTheSeriesAlone", "", "", "", [](HostEventsRun& t) {
         t.AddLocalSeries("Standup");
         ASSERT_EQ(t.Sync().status, 0);
         t.NextSecond();
         t.ChangeGoogle("Standup", R"({"summary":"Standup"})"); },
     {"Meeting", "Standup"}, {"Meeting", "Standup", "Standup moved"}, {{0, 0, 0}, {0, 0, 0}}},
    // ... but an occurrence skipped in Google's series itself is a change
    {"OccurrenceSkippedInGooglesSeriesIsTaken", "", "", "", [](HostEventsRun& t) {
         t.AddLocalSeries("Standup");
         ASSERT_EQ(t.Sync().status, 0);
         t.NextSecond();
         std::string day = DayFromToday(6);
         day.erase(std::remove(day.begin(), day.end(), '-'), day.end());
         t.ChangeGoogle("Standup", R"({"recurrence":["RRULE:FREQ=DAILY;COUNT=5;WKST=SU","EXDATE:)" + day + R"(T080000Z"]})"); },
     {"Meeting", "Standup"}, {"Meeting", "Standup", "Standup moved"}, {{0, 0, 0}, {0, 1, 0}}},
    {"DeepFullRunSendsASeriesAgain", "", "", "", [](HostEventsRun& t) {
         t.AddLocalSeries("Standup");
         ASSERT_EQ(t.Sync().status, 0);
         t.Setting("SAA", "2"); },
     {"Meeting", "Standup"}, {"Meeting", "Standup", "Standup moved"}, {{0, 1, 0}, {0, 0, 0}}},
    {"OutsideTheWindowDeletedFromGoogleWithDOA", "", "", "", [](HostEventsRun& t) {
         t.Setting("MC", "2"); t.Setting("DPrior", "0"); t.Setting("DAfter", "1"); t.Setting("DOA", "1"); },
     {"Meeting"}, {}, {{0, 0, 1}, {0, 0, 0}}},
    // the user's deletion on Google, made before the run took the event off Google, is the user's
    {"OutsideTheWindowDeletedOnGoogleLeavesTheDataFileInAFullRun", "", "", "1", [](HostEventsRun& t) {
         t.Setting("MC", "2"); t.Setting("DPrior", "0"); t.Setting("DAfter", "1"); t.Setting("DOA", "1"); t.DeleteGoogle(); },
     {}, {}, {{0, 0, 0}, {0, 0, 1}}},
    {"OutsideTheWindowLeftWithoutDOA", "", "", "", [](HostEventsRun& t) {
         t.Setting("MC", "2"); t.Setting("DPrior", "0"); t.Setting("DAfter", "1"); },
     {"Meeting"}, {"Meeting"}, {{0, 0, 0}, {0, 0, 0}}},
    {"ToGoogleLeavesGooglesEditUntilAFullRun", "1", "", "", [](HostEventsRun& t) { t.EditGoogle("Google edit"); },
     {"Meeting"}, {"Google edit"}, {{0, 0, 0}, {-1, -1, -1}}},
    {"ToGoogleFullRunOverwritesGooglesEdit", "1", "", "1", [](HostEventsRun& t) { t.EditGoogle("Google edit"); },
     {"Meeting"}, {"Meeting"}, {{0, 1, 0}, {-1, -1, -1}}},
    {"ToGoogleIgnoresAGoogleOnlyEvent", "1", "", "", [](HostEventsRun& t) { t.AddGoogle("Call"); },
     {"Meeting"}, {"Call", "Meeting"}, {{0, 0, 0}, {-1, -1, -1}}},
    // The check after sending takes the series' skipped occurrence, deleted on Google by the run, as the run's own.
    {"NewSeriesAndEventLocallyAreCheckedOnGoogle", "", "", "", [](HostEventsRun& t) { t.AddLocalSeries("Standup"); t.AddLocal("Lunch"); },
     {"Lunch", "Meeting", "Standup"}, {"Lunch", "Meeting", "Standup", "Standup moved"}, {{2, 0, 0}, {0, 0, 0}}},
    {"ToGoogleNewSeriesAndEventAreCheckedOnGoogle", "1", "", "", [](HostEventsRun& t) { t.AddLocalSeries("Standup"); t.AddLocal("Lunch"); },
     {"Lunch", "Meeting", "Standup"}, {"Lunch", "Meeting", "Standup", "Standup moved"}, {{2, 0, 0}, {-1, -1, -1}}},
    {"FromGoogleKeepsALocalEditFromGoogle", "2", "", "", [](HostEventsRun& t) { t.EditLocal("Local edit"); },
     {"Local edit"}, {"Meeting"}, {{-1, -1, -1}, {0, 0, 0}}},
    {"FromGoogleTakesGooglesEdit", "2", "", "", [](HostEventsRun& t) { t.EditGoogle("Google edit"); },
     {"Google edit"}, {"Google edit"}, {{-1, -1, -1}, {0, 1, 0}}},
    {"FullRunAddsAnEventGoneFromGoogleAgain", "", "", "1", [](HostEventsRun& t) { t.PurgeGoogle(); },
     {"Meeting"}, {"Meeting"}, {{1, 0, 0}, {0, 0, 0}}},
    // Without the sync state the event is found by the key its insert carried;
    // no record tells which side changed: an event the data file left alone
    // since its last run is unchanged there, else the newer side's version is
    // taken, whatever the conflict rule.
    {"StateLostGoogleEditNewer", "", "3", "", [](HostEventsRun& t) { t.EditGoogle("Google edit"); t.LoseState(); },
     {"Google edit"}, {"Google edit"}, {{0, 0, 0}, {0, 1, 0}}},
    {"StateLostLocalEditNewer", "", "3", "", [](HostEventsRun& t) { t.EditGoogle("Google edit"); t.NextSecond(); t.EditLocal("Local edit"); t.LoseState(); },
     {"Local edit"}, {"Local edit"}, {{0, 1, 0}, {0, 0, 0}}},
    {"StateLostDataFileWins", "", "1", "", [](HostEventsRun& t) { t.EditGoogle("Google edit"); t.LoseState(); },
     {"Google edit"}, {"Google edit"}, {{0, 0, 0}, {0, 1, 0}}},
    {"StateLostGoogleWins", "", "2", "", [](HostEventsRun& t) { t.EditLocal("Local edit"); t.NextSecond(); t.EditGoogle("Google edit"); t.LoseState(); },
     {"Google edit"}, {"Google edit"}, {{0, 0, 0}, {0, 1, 0}}},
    {"StateDroppedOnRequestGoogleEditNewer", "", "", "", [](HostEventsRun& t) { t.EditGoogle("Google edit"); t.RequestRunWithoutState(); },
     {"Google edit"}, {"Google edit"}, {{0, 0, 0}, {0, 1, 0}}},
    {"StateLostNothingEdited", "", "", "", [](HostEventsRun& t) { t.LoseState(); },
     {"Meeting"}, {"Meeting"}, {{0, 0, 0}, {0, 0, 0}}},
};
// clang-format on

class HostEventsScenario : public HostEventsRun, public ::testing::WithParamInterface<EventsScenario> {};

}  // namespace

TEST_P(HostEventsScenario, EndsAsTheRulesSayAndAFurtherRunChangesNothing) { ExpectScenario(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Events, HostEventsScenario, ::testing::ValuesIn(kEventsScenarios), qmtr::test::ScenarioName());

TEST_F(HostEventsRun, GoogleUnavailableDuringTheSaveIsARunErrorAndTheNextRunConverges)
{
    AddLocal("Meeting");
    ASSERT_EQ(Sync().status, 0);
    NextSecond();
    AddLocal("Lunch");
    standin_.AddFault({"POST", "/calendar/v3/calendars/*", 20, 503, "backendError", "", standin::FaultKind::Json});
    auto run = Sync();
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("success"), std::string::npos) << run.out;
    EXPECT_FALSE(LogHas("Google Calendar - synchronization complete"));

    standin_.ClearFaults();
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(GoogleSide(), (Subjects{"Lunch", "Meeting"}));
    EXPECT_EQ(LocalSide(), (Subjects{"Lunch", "Meeting"}));
}

TEST_F(HostEventsRun, NoWriteAccessIsARunErrorAndTheEditWaitsForTheNextRun)
{
    localId = AddLocal("Meeting");
    ASSERT_EQ(Sync().status, 0);
    NextSecond();
    EditLocal("Local edit");
    ASSERT_TRUE(standin_.SetAccessRole(kCalendarId, "reader"));
    auto run = Sync();
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_EQ(GoogleSide(), Subjects{"Meeting"});
    EXPECT_EQ(LocalSide(), Subjects{"Local edit"});

    // the data file's sync time stayed where it was, so the edit still counts
    ASSERT_TRUE(standin_.SetAccessRole(kCalendarId, "owner"));
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(GoogleSide(), Subjects{"Local edit"});
}

// The deletion came from Google and was carried out here: the pair is done
// with, and no later run asks Google to delete the event again.
TEST_F(HostEventsRun, ADeletionTakenInFromGoogleIsNotSentBackLater)
{
    localId = AddLocal("Meeting");
    ASSERT_EQ(Sync().status, 0);
    googleId = GoogleIds().at(0);
    NextSecond();
    DeleteGoogle();
    ASSERT_EQ(Sync().status, 0);
    ASSERT_EQ(LocalSide(), Subjects{});

    NextSecond();
    AddLocal("Lunch");
    standin_.ClearRequests();
    const auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    for (const auto& request : standin_.Requests())
        EXPECT_NE(request.method, "DELETE") << request.path;
    EXPECT_EQ(GoogleSide(), Subjects{"Lunch"});
    ExpectSummary(LastSummary(), RunSummary{{1, 0, 0}, {0, 0, 0}});
}

// Bits flipped in the sync state's records: the state fails its check and is
// no state. The run compares both sides as a first run does, so nothing is
// deleted or added twice, and the damaged file is kept aside.
TEST_F(HostEventsRun, ADamagedSyncStateIsNotTrusted)
{
    AddLocal("Meeting");
    AddLocalSeries("Standup");
    AddGoogle("Call");
    ASSERT_EQ(Sync().status, 0);
    const Subjects local{"Call", "Meeting", "Standup"};
    const Subjects google{"Call", "Meeting", "Standup", "Standup moved"};
    ASSERT_EQ(LocalSide(), local);
    ASSERT_EQ(GoogleSide(), google);
    {
        using platform::CompoundFile;
        std::unique_ptr<CompoundFile> file;
        ASSERT_EQ(CompoundFile::Open(StateFilePath(), platform::STGM_READWRITE, file), S_OK);
        const auto names = file->Root().ElementNames();
        ASSERT_EQ(names.size(), 1u);
        CompoundFile::Storage* storage = nullptr;
        CompoundFile::Stream* stream = nullptr;
        ASSERT_EQ(file->Root().OpenStorage(names[0], storage), S_OK);
        ASSERT_EQ(storage->OpenStream("EVT", stream), S_OK);
        std::vector<uint8_t> bytes(static_cast<size_t>(stream->Size()));
        size_t done = 0;
        ASSERT_EQ(stream->Read(bytes.data(), bytes.size(), done), S_OK);
        // one bit of every record's key text: the header, then records of 608
        // bytes, a series' followed by its overrides of 48
        const size_t first = 12 + std::string(kCalendarId).size() + 288;
        ASSERT_GT(bytes.size(), first);
        for (size_t at = first; at + 608 <= bytes.size();) {
            bytes[at + 24 + 5] ^= 0x02;
            const uint32_t overrides = bytes[at + 556] | (bytes[at + 557] << 8);
            at += 608 + overrides * 48;
        }
        ASSERT_EQ(stream->Seek(0), S_OK);
        ASSERT_EQ(stream->Write(bytes.data(), bytes.size(), done), S_OK);
        ASSERT_EQ(file->Commit(), S_OK);
    }

    NextSecond();
    standin_.ClearRequests();
    const auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    EXPECT_EQ(LocalSide(), local);
    EXPECT_EQ(GoogleSide(), google);
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 0}});
    for (const auto& request : standin_.Requests())
        EXPECT_NE(request.method, "DELETE") << request.path;
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(StateFilePath()).parent_path()))
        aside += entry.path().filename().string().find("_qmtr.qsb.damaged-") != std::string::npos;
    EXPECT_EQ(aside, 1);
    ExpectSettled(local, google, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

// Google allows event ids of up to 1,024 characters, longer than a record of
// the sync state holds: the whole id is kept beside it, and the event stays
// paired through incremental and full runs.
TEST_F(HostEventsRun, AnEventWithAnIdLongerThanTheRecordHoldsStaysPaired)
{
    const std::string date = DayFromToday(3);
    std::string error;
    googleId =
        standin_.PutEvent(kCalendarId,
                          R"({"id":")" + std::string(1024, 'v') + R"(","summary":"Meeting","start":{"dateTime":")" +
                              date + R"(T10:00:00Z"},"end":{"dateTime":")" + date + R"(T11:00:00Z"}})",
                          &error);
    ASSERT_EQ(googleId.size(), 1024u) << error;
    ASSERT_EQ(Sync().status, 0);
    ASSERT_EQ(LocalSide(), Subjects{"Meeting"});

    NextSecond();
    EditGoogle("Google edit");
    auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(LocalSide(), Subjects{"Google edit"});
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 1, 0}});

    Setting("SAA", "1");
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(LocalSide(), Subjects{"Google edit"});
    EXPECT_EQ(GoogleSide(), Subjects{"Google edit"});
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 0, 0}});
    ExpectSettled({"Google edit"}, {"Google edit"}, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

namespace {

// A member of Google's copy of an event, as JSON text.
std::string MemberJson(const std::string& eventJson, const char* member)
{
    rapidjson::Document doc;
    doc.Parse(eventJson.c_str());
    if (doc.HasParseError() || !doc.HasMember(member))
        return "null";
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc[member].Accept(writer);
    return buffer.GetString();
}

}  // namespace

// An entry that cannot be read is left alone, but not in silence: the run
// counts it and its summary names it, and later runs read it again, though
// Google's "updated" stays where it was, until it reads; no run fails for it,
// as none could read it either. The local edit meanwhile neither overwrites
// Google's nor is forgotten: once the entry reads, the newer edit wins.
TEST_F(HostEventsRun, AnUnreadableEntryIsCountedAndReadAgainUntilItReads)
{
    localId = AddLocal("Meeting");
    ASSERT_EQ(Sync().status, 0);
    googleId = GoogleIds().at(0);
    const std::string created = MemberJson(standin_.GetEvent(kCalendarId, googleId), "created");
    NextSecond();
    EditLocal("Local edit");
    NextSecond();
    // a number where Google gives a text
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, googleId, R"({"summary":"Google edit","created":5})"));
    const std::string updated = MemberJson(standin_.GetEvent(kCalendarId, googleId), "updated");
    const std::string day = DayFromToday(3);  // the event's, as "%x" writes it in the summary
    const auto unreadableLines = [&] {
        int lines = 0;
        for (const auto& text : LogTexts())
            lines += text == "Google Calendar:   Unreadable: 1";
        return lines;
    };

    for (int run = 1; run <= 2; ++run) {
        const auto result = Sync();
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_NE(result.out.find("result 0x00000000 success"), std::string::npos) << result.out;
        EXPECT_EQ(unreadableLines(), run);
        EXPECT_TRUE(LogHas("Google Calendar:   \"Google edit\" (" + day.substr(5, 2) + "/" + day.substr(8, 2) + "/" +
                           day.substr(2, 2) +
                           ") cannot be read from Google: its copy in Veltrane stays as it is, and Google's is read "
                           "again on the next run. Save it again on Google; if it still cannot be read, send the log "
                           "to support."));
        EXPECT_EQ(LocalSide(), Subjects{"Local edit"});
        EXPECT_EQ(GoogleSide(), Subjects{"Google edit"});
    }

    ASSERT_TRUE(
        standin_.ChangeEvent(kCalendarId, googleId, R"({"created":)" + created + R"(,"updated":)" + updated + "}"));
    const auto result = Sync(false);
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("result 0x00000000 success"), std::string::npos) << result.out;
    EXPECT_EQ(unreadableLines(), 2);
    EXPECT_EQ(LocalSide(), Subjects{"Google edit"});
    ExpectSummary(LastSummary(), RunSummary{{0, 0, 0}, {0, 1, 0}});
    ExpectSettled({"Google edit"}, {"Google edit"}, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

// Google takes a "dateTime" without an offset as the wall time in the event's
// "timeZone", and so does the run.
TEST_F(HostEventsRun, AWallTimeInTheEventsZoneIsReadAsGoogleTakesIt)
{
    AddGoogle("Call");
    ASSERT_EQ(Sync().status, 0);
    googleId = GoogleIds().at(0);
    NextSecond();
    const std::string date = DayFromToday(3);
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, googleId,
                                     R"({"start":{"dateTime":")" + date +
                                         R"(T10:00:00","timeZone":"Asia/Kolkata"},"end":{"dateTime":")" + date +
                                         R"(T11:00:00","timeZone":"Asia/Kolkata"}})"));
    const auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string listed = LocalJson();
    rapidjson::Document doc;
    doc.Parse(listed.c_str());
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("events") && doc["events"].Size() == 1u) << listed;
    // India is five and a half hours ahead of the tests' UTC
    EXPECT_EQ(std::string(doc["events"][0]["start"].GetString()), date + "T04:30:00");
    EXPECT_EQ(std::string(doc["events"][0]["end"].GetString()), date + "T05:30:00");
}

namespace {

std::string Text(const rapidjson::Value& object, const char* name)
{
    return object.IsObject() && object.HasMember(name) && object[name].IsString() ? object[name].GetString() : "";
}

}  // namespace

// Google's event holds more than the desktop's item: an edit changes what the
// item owns, cleared members included, and nothing else.
TEST_F(HostEventsRun, ADesktopEditKeepsWhatOnlyGoogleHoldsAndClearsWhatTheUserCleared)
{
    const std::string date = DayFromToday(3);
    googleId = standin_.PutEvent(
        kCalendarId,
        R"({"summary":"Review","description":"Agenda","location":"Room 1","start":{"dateTime":")" + date +
            R"(T10:00:00Z"},"end":{"dateTime":")" + date +
            R"(T11:00:00Z"},"attendees":[{"email":"guest@example.com","responseStatus":"accepted"}],)"
            R"("visibility":"private","colorId":"5","attachments":[{"fileUrl":"https://drive.google.com/open?id=1"}],)"
            R"("conferenceData":{"conferenceId":"abc-defg-hij"},)"
            R"("extendedProperties":{"private":{"otherApp":"kept"},"shared":{"crm":"42"}},)"
            R"("reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":30}]}})");
    ASSERT_FALSE(googleId.empty());
    ASSERT_EQ(Sync().status, 0);
    localId = LocalList()[0].first;
    NextSecond();
    const auto edit = Host({"edit", DataFilePath(), localId, "--subject", "Review moved", "--description", "",
                            "--location", "", "--no-reminder"});
    ASSERT_EQ(edit.status, 0) << edit.out;

    const auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    ExpectSummary(LastSummary(), {{0, 1, 0}, {0, 0, 0}});
    const auto event = GoogleEvent(googleId);
    EXPECT_EQ(Text(event, "summary"), "Review moved");
    EXPECT_EQ(event["sequence"].GetInt(), 0) << "its times stayed where they were";
    EXPECT_FALSE(event.HasMember("description"));
    EXPECT_FALSE(event.HasMember("location"));
    const bool noOverrides = !event["reminders"].HasMember("overrides") || event["reminders"]["overrides"].Empty();
    EXPECT_TRUE(noOverrides && !event["reminders"]["useDefault"].GetBool()) << Text(event, "id");
    for (const char* kept : {"attendees", "visibility", "colorId", "attachments", "conferenceData"})
        EXPECT_TRUE(event.HasMember(kept)) << kept;
    EXPECT_EQ(Text(event["extendedProperties"]["private"], "otherApp"), "kept");
    EXPECT_EQ(Text(event["extendedProperties"]["shared"], "crm"), "42");
    ExpectSettled({"Review moved"}, {"Review moved"}, {{0, 0, 0}, {0, 0, 0}}, "");
}

// Events of Google's own types bind like any other; a desktop edit never
// changes their type and sends only what their type lets Google take. A
// title Google does not take (an event from Gmail's, whose organizer is the
// sender) comes back from Google, and the summary says so.
TEST_F(HostEventsRun, EventsOfGooglesOwnTypesTakeWhatTheirTypeAllows)
{
    const std::string date = DayFromToday(3);
    const std::string times =
        R"("start":{"dateTime":")" + date + R"(T10:00:00Z"},"end":{"dateTime":")" + date + R"(T11:00:00Z"})";
    struct Typed {
        const char* type;
        std::string json;
        bool takesSummary;
        const char* properties;  // the type's own member, "" without one
        std::string id;
    };
    std::vector<Typed> events = {
        {"focusTime",
         R"("focusTimeProperties":{"chatStatus":"doNotDisturb"},)" + times,
         true,
         "focusTimeProperties",
         {}},
        {"outOfOffice",
         R"("outOfOfficeProperties":{"autoDeclineMode":"declineNone"},)" + times,
         true,
         "outOfOfficeProperties",
         {}},
        {"workingLocation",
         R"("workingLocationProperties":{"type":"homeOffice"},"transparency":"transparent",)" + times,
         true,
         "workingLocationProperties",
         {}},
        {"fromGmail", R"("organizer":{"email":"airline@example.com"},)" + times, false, "", {}},
        {"birthday",
         R"("birthdayProperties":{"type":"birthday"},"transparency":"transparent","visibility":"private",)"
         R"("recurrence":["RRULE:FREQ=YEARLY"],"start":{"date":")" +
             date + R"("},"end":{"date":")" + DayFromToday(4) + R"("})",
         true,
         "birthdayProperties",
         {}},
    };
    for (auto& e : events) {
        e.id = standin_.PutEvent(kCalendarId, R"({"eventType":")" + std::string(e.type) + R"(","summary":")" + e.type +
                                                  R"(",)" + e.json + "}");
        ASSERT_FALSE(e.id.empty()) << e.type;
    }
    auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    NextSecond();
    for (const auto& [id, subject] : LocalList()) {
        const auto edit = Host({"edit", DataFilePath(), id, "--subject", subject + " renamed"});
        ASSERT_EQ(edit.status, 0) << edit.out;
    }

    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    Subjects local;
    Subjects google;
    for (const auto& e : events) {
        const auto event = GoogleEvent(e.id);
        EXPECT_EQ(Text(event, "eventType"), e.type);
        EXPECT_EQ(Text(event, "summary"), std::string(e.type) + (e.takesSummary ? " renamed" : "")) << e.type;
        EXPECT_TRUE(!*e.properties || event.HasMember(e.properties)) << e.type;
        local.push_back(std::string(e.type) + (e.takesSummary ? " renamed" : ""));
        google.push_back(Text(event, "summary"));
    }
    std::sort(local.begin(), local.end());
    std::sort(google.begin(), google.end());
    EXPECT_EQ(LocalSide(), local);
    EXPECT_TRUE(LogHas("Google Calendar:   \"fromGmail\" (" + date.substr(5, 2) + "/" + date.substr(8, 2) + "/" +
                       date.substr(2, 2) +
                       "): only its organizer can change its title, time, place or description, so the organizer's "
                       "version is back in Veltrane. Ask the organizer to make the change."));
    ExpectSettled(local, google, {{0, 0, 0}, {0, 0, 0}}, "");
}

// Google leaves "updated" as it was when only an event's reminders change, so
// an incremental run cannot see such a change on Google; the next full run
// brings it. One sent from the desktop settles like any other change.
TEST_F(HostEventsRun, ReminderChangesOnGoogleArriveWithTheNextFullRun)
{
    const std::string date = DayFromToday(3);
    // in the zone the desktop sends its times with, so that nothing but reminders differs
    googleId = standin_.PutEvent(kCalendarId, R"({"summary":"Call","start":{"timeZone":"UTC","dateTime":")" + date +
                                                  R"(T10:00:00Z"},"end":{"timeZone":"UTC","dateTime":")" + date +
                                                  R"(T11:00:00Z"},"reminders":{"useDefault":false,)"
                                                  R"("overrides":[{"method":"popup","minutes":30}]}})");
    ASSERT_EQ(Sync().status, 0);
    localId = LocalList()[0].first;
    auto localReminders = [&] {
        rapidjson::Document doc;
        doc.Parse(LocalJson().c_str());
        std::vector<int> minutes;
        for (const auto& m : doc["events"][0]["reminders"].GetArray())
            minutes.push_back(m.GetInt());
        return minutes;
    };
    ASSERT_EQ(localReminders(), std::vector<int>{30});
    const std::string updated = Text(GoogleEvent(googleId), "updated");
    ASSERT_TRUE(standin_.ChangeEvent(
        kCalendarId, googleId, R"({"reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":60}]}})"));
    ASSERT_EQ(Text(GoogleEvent(googleId), "updated"), updated);

    auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(localReminders(), std::vector<int>{30});
    Setting("SAA", "1");
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(localReminders(), std::vector<int>{60});

    NextSecond();
    const auto edit = Host({"edit", DataFilePath(), localId, "--no-reminder"});
    ASSERT_EQ(edit.status, 0) << edit.out;
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    const auto event = GoogleEvent(googleId);
    EXPECT_FALSE(event["reminders"].HasMember("overrides")) << "none is not set";
    EXPECT_EQ(Text(event, "updated"), updated);
    ExpectSettled({"Call"}, {"Call"}, {{0, 0, 0}, {0, 0, 0}}, "");
}

// Google leaves "transparency" out of an event that takes up its time ("opaque",
// the default): such an event or occurrence is busy, and made busy on Google it
// arrives busy; one Google calls tentative stays tentative.
TEST_F(HostEventsRun, BusyOnGoogleArrivesThoughGoogleLeavesItsTransparencyOut)
{
    const std::string day = DayFromToday(3);
    const std::string third = DayFromToday(5);
    const auto times = [](const std::string& date, const char* from, const char* to) {
        return R"("start":{"timeZone":"UTC","dateTime":")" + date + "T" + from +
               R"(:00Z"},"end":{"timeZone":"UTC","dateTime":")" + date + "T" + to + R"(:00Z"})";
    };
    const std::string call = standin_.PutEvent(
        kCalendarId, R"({"summary":"Call","transparency":"transparent",)" + times(day, "10:00", "11:00") + "}");
    ASSERT_FALSE(
        standin_
            .PutEvent(kCalendarId, R"({"summary":"Maybe","status":"tentative",)" + times(day, "12:00", "13:00") + "}")
            .empty());
    const std::string standup = standin_.PutEvent(
        kCalendarId, R"({"summary":"Standup","transparency":"transparent","recurrence":["RRULE:FREQ=DAILY;COUNT=5"],)" +
                         times(day, "08:00", "08:30") + "}");
    ASSERT_FALSE(call.empty() || standup.empty());
    const auto showTimes = [&] {
        rapidjson::Document doc;
        doc.Parse(LocalJson().c_str());
        Subjects shown;
        for (const auto& e : doc["events"].GetArray()) {
            shown.push_back(Text(e, "subject") + " " + Text(e, "showTimeAs"));
            for (const auto& o : e["changed"].GetArray())
                shown.push_back(Text(o, "subject") + " " + Text(o, "date") + " " + Text(o, "showTimeAs"));
        }
        std::sort(shown.begin(), shown.end());
        return shown;
    };
    ASSERT_EQ(Sync().status, 0);
    ASSERT_EQ(showTimes(), (Subjects{"Call free", "Maybe tentative", "Standup free"}));

    NextSecond();
    ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, call, R"({"transparency":"opaque"})"));
    ASSERT_FALSE(GoogleEvent(call).HasMember("transparency"));
    std::string occurrence = standup + "_" + third + "T080000Z";
    occurrence.erase(std::remove(occurrence.begin(), occurrence.end(), '-'), occurrence.end());
    ASSERT_EQ(standin_.PutEvent(kCalendarId, R"({"id":")" + occurrence + R"(","summary":"Standup",)" +
                                                 times(third, "08:00", "08:30") + "}"),
              occurrence);

    const auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(showTimes(), (Subjects{"Call busy", "Maybe tentative", "Standup " + third + " busy", "Standup free"}));
    ExpectSummary(LastSummary(), {{0, 0, 0}, {0, 2, 0}});
    ExpectSettled({"Call", "Maybe", "Standup"}, {"Call", "Maybe", "Standup", "Standup"}, {{0, 0, 0}, {0, 0, 0}}, "");
}

// Google's "tentative" is the data file's tentative: made tentative on Google,
// the event is tentative in the data file, and a desktop edit of another
// member leaves it so on Google.
TEST_F(HostEventsRun, TentativeOnGoogleIsTakenAndKept)
{
    localId = AddLocal("Meeting");
    ASSERT_EQ(Sync().status, 0);
    googleId = standin_.EventIds(kCalendarId).at(0);
    const auto showTimeAs = [&] {
        rapidjson::Document doc;
        doc.Parse(LocalJson().c_str());
        return Text(doc["events"][0], "showTimeAs");
    };
    NextSecond();
    ChangeGoogle("Meeting", R"({"status":"tentative"})");
    auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    ExpectSummary(LastSummary(), {{0, 0, 0}, {0, 1, 0}});
    EXPECT_EQ(showTimeAs(), "tentative");

    NextSecond();
    EditLocal("Meeting moved");
    run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    ExpectSummary(LastSummary(), {{0, 1, 0}, {0, 0, 0}});
    EXPECT_EQ(Text(GoogleEvent(googleId), "status"), "tentative");
    EXPECT_EQ(showTimeAs(), "tentative");
    ExpectSettled({"Meeting moved"}, {"Meeting moved"}, {{0, 0, 0}, {0, 0, 0}}, "");
}

// Another installation marks events locked and hidden on Google, writing the
// marks as this system does: the data file's events take them, and lose them
// again when the marks are taken off, in a full run as in any other.
TEST_F(HostEventsRun, LockedAndHiddenMarksFromGoogleReachTheDataFile)
{
    GlobalSetting("HF", "1");
    AddLocal("Meeting");
    AddLocal("Lunch", 4);
    ASSERT_EQ(Sync().status, 0);
    const auto marks = [&] {
        rapidjson::Document doc;
        doc.Parse(LocalJson().c_str());
        Subjects shown;
        for (const auto& e : doc["events"].GetArray())
            shown.push_back(Text(e, "subject") + (e["locked"].GetBool() ? " locked" : "") +
                            (e["hidden"].GetBool() ? " hidden" : ""));
        std::sort(shown.begin(), shown.end());
        return shown;
    };
    ASSERT_EQ(marks(), (Subjects{"Lunch", "Meeting"}));

    const Subjects marked{"Lunch hidden", "Meeting locked"};
    const Subjects unmarked{"Lunch", "Meeting"};
    const struct {
        const char* value;
        bool fullRun;
        const Subjects& expected;
    } steps[] = {{R"("1")", false, marked},
                 {"null", false, unmarked},
                 {R"("1")", true, marked},
                 {"null", true, unmarked}};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.value) + (step.fullRun ? " in a full run" : ""));
        NextSecond();
        ChangeGoogle("Meeting",
                     std::string(R"({"extendedProperties":{"shared":{"X-CORVANESOFT-LOCKED":)") + step.value + "}}}");
        ChangeGoogle("Lunch",
                     std::string(R"({"extendedProperties":{"shared":{"X-CORVANESOFT-HIDDEN":)") + step.value + "}}}");
        if (step.fullRun)
            Setting("SAA", "1");
        const auto run = Sync();
        ASSERT_EQ(run.status, 0) << run.out;
        ExpectSummary(LastSummary(), {{0, 0, 0}, {0, 2, 0}});
        EXPECT_EQ(marks(), step.expected);
        ExpectSettled(unmarked, unmarked, {{0, 0, 0}, {0, 0, 0}}, "");
        EXPECT_EQ(marks(), step.expected);
    }
}

// The data file changed one occurrence of a series and Google the series' own
// marks: each side takes the other's change.
TEST_F(HostEventsRun, MarksOfASeriesFromGoogleArriveWhileTheDataFileChangedAnOccurrence)
{
    GlobalSetting("HF", "1");
    AddLocalSeries("Standup");
    ASSERT_EQ(Sync().status, 0);
    const auto series = [&] {
        rapidjson::Document doc;
        doc.Parse(LocalJson().c_str());
        const auto& e = doc["events"][0];
        return Text(e, "subject") + (e["locked"].GetBool() ? " locked" : "") + (e["hidden"].GetBool() ? " hidden" : "");
    };
    NextSecond();
    ChangeGoogle("Standup",
                 R"({"extendedProperties":{"shared":{"X-CORVANESOFT-LOCKED":"1","X-CORVANESOFT-HIDDEN":"1"}}})");
    NextSecond();
    const auto edited = Host({"edit", DataFilePath(), LocalList()[0].first, "--skip", DayFromToday(7)});
    ASSERT_EQ(edited.status, 0) << edited.out;
    const auto run = Sync();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(series(), "Standup locked hidden");
    ExpectSummary(LastSummary(), {{0, 1, 0}, {0, 1, 0}});
    const Subjects google{"Standup", "Standup moved"};
    ExpectSettled({"Standup"}, google, {{0, 0, 0}, {0, 0, 0}}, "");
    EXPECT_EQ(series(), "Standup locked hidden");
}

// Google keeps only about 8,192 characters of an event's description: the data
// file's longer text goes whole and Google holds it cut, and Google's cut copy
// never replaces the whole text, neither in a full run nor when Google's copy
// changes otherwise. Its cut copy is what both sides hold, so a rename on the
// desktop while Google only adds a guest is no conflict either.
TEST_F(HostEventsRun, ADescriptionGoogleHoldsCutStaysWholeInTheDataFile)
{
    standin_.SetDescriptionLimit(8192);
    std::string text;
    for (int line = 0; text.size() < 11389; ++line)
        text += "agenda item " + std::to_string(line) + "\n";
    const std::string id = AddLocal("Fair");
    const auto edit = Host({"edit", DataFilePath(), id, "--description", text});
    ASSERT_EQ(edit.status, 0) << edit.out;
    ASSERT_EQ(Sync().status, 0);
    ASSERT_EQ(standin_.EventIds(kCalendarId).size(), 1u);
    googleId = standin_.EventIds(kCalendarId)[0];
    ASSERT_EQ(platform::ToUtf16(Text(GoogleEvent(googleId), "description")).size(), 8192u);
    const auto description = [&] {
        rapidjson::Document doc;
        doc.Parse(LocalJson().c_str());
        return Text(doc["events"][0], "description");
    };
    const std::string whole = description();
    ASSERT_GE(whole.size(), 11389u);

    const struct {
        const char* name;
        std::function<void()> change;
        RunSummary summary;
    } steps[] = {
        {"a full run", [&] { Setting("SAA", "1"); }, {{0, 0, 0}, {0, 0, 0}}},
        {"a room booked on Google", [&] { ChangeGoogle("Fair", R"({"location":"Hall 2"})"); }, {{0, 0, 0}, {0, 1, 0}}},
        {"renamed on the desktop while a guest is added on Google",
         [&] {
             Setting("Conflicts", "3");
             localId = id;
             EditLocal("Trade fair");
             NextSecond();
             ChangeGoogle("Fair", R"({"attendees":[{"email":"ann@example.com"}]})");
         },
         {{0, 1, 0}, {0, 0, 0}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        NextSecond();
        step.change();
        ASSERT_EQ(Sync().status, 0);
        EXPECT_EQ(description(), whole);
        ExpectSummary(LastSummary(), step.summary);
    }
    rapidjson::Document doc;
    doc.Parse(LocalJson().c_str());
    EXPECT_EQ(Text(doc["events"][0], "location"), "Hall 2");
    ExpectSettled({"Trade fair"}, {"Trade fair"}, {{0, 0, 0}, {0, 0, 0}}, "");
    EXPECT_EQ(description(), whole);

    // A later rename sends the title alone: Google holds the description as it can.
    NextSecond();
    EditLocal("Trade fair 2027");
    standin_.ClearRequests();
    ASSERT_EQ(Sync().status, 0);
    int patches = 0;
    for (const auto& request : standin_.Requests())
        if (request.method == "PATCH") {
            ++patches;
            EXPECT_EQ(request.body.find("description"), std::string::npos) << request.body.substr(0, 200);
        }
    EXPECT_EQ(patches, 1);
    EXPECT_EQ(description(), whole);
}

// The user edits an event again within the second the last run recorded its
// version in, and the next run is a full one, with Google's clock a few
// seconds ahead of the computer's (as real clocks are): the edit is the
// user's, and goes to Google, though only the record's checksum tells it.
TEST_F(HostEventsRun, AnEditInTheSecondOfTheRecordedVersionReachesGoogleInAFullRun)
{
    localId = AddLocal("Meeting");
    ASSERT_EQ(Sync().status, 0);
    ClocksAtASecondsStart(4000);
    EditLocal("Meeting moved");
    SyncOk();
    EditLocal("Meeting moved again");
    Setting("SAA", "1");
    SyncOk();
    ExpectSummary(LastSummary(), RunSummary{{0, 1, 0}, {0, 0, 0}});
    EXPECT_EQ(GoogleSide(), std::vector<std::string>{"Meeting moved again"});
    ExpectSettled(LocalSide(), GoogleSide(), RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

namespace {

// "DOA" takes the events outside the date window off Google, and the data file
// keeps them. A later run that reads Google whole (a full run, or any run 21
// days on) lists the run's own removals among Google's cancelled events: they
// are no deletion of the user's. The events stay in the data file, one that
// came into the window goes back to Google, and one the user deleted on Google
// inside the window still leaves the data file.
struct WindowCase {
    const char* name;
    void (*before)(HostEventsRun&);
    Subjects local;
    Subjects google;
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class HostEventsWindow : public HostEventsRun, public ::testing::WithParamInterface<WindowCase> {};

// clang-format off
const WindowCase kWindowCases[] = {
    {"FullRun", [](HostEventsRun& t) { t.Setting("SAA", "1"); },
     {"Ahead", "Past", "Today"}, {"Today"}},
    {"FullRunAfterTheUserDeletedOneInsideTheWindow", [](HostEventsRun& t) { t.DeleteGoogle(); t.Setting("SAA", "1"); },
     {"Ahead", "Past"}, {}},
    // "Ahead" is a day back now, inside the window; "Today" left it
    {"RunThreeWeeksOn", [](HostEventsRun& t) { t.LetDaysPass(21); },
     {"Ahead", "Past", "Today"}, {"Ahead"}},
};
// clang-format on

}  // namespace

TEST_P(HostEventsWindow, EventsTheRunTookOffGoogleStayInTheDataFile)
{
    const WindowCase& c = GetParam();
    AddGoogle("Past", -10);
    googleId = AddGoogle("Today", 0);
    AddGoogle("Ahead", 20);
    Setting("MC", "2");
    Setting("DPrior", "7");
    Setting("DAfter", "14");
    Setting("DOA", "1");
    for (int run = 0; run < 4; ++run) {
        SyncOk();
        NextSecond();
    }
    ASSERT_EQ(LocalSide(), (Subjects{"Ahead", "Past", "Today"}));
    ASSERT_EQ(GoogleSide(), Subjects{"Today"});

    c.before(*this);
    SyncOk();
    EXPECT_EQ(LocalSide(), c.local);
    EXPECT_EQ(GoogleSide(), c.google);
    ExpectSettled(c.local, c.google, RunSummary{{0, 0, 0}, {0, 0, 0}}, "");
}

INSTANTIATE_TEST_SUITE_P(Doa, HostEventsWindow, ::testing::ValuesIn(kWindowCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// One bit of the event's key text flipped in the data file: the run takes the
// event for a new one (the data file's record names another key now).
void DamageKeyOf(const std::string& dataFile, const std::string& recordId)
{
    CDbManager db;
    ASSERT_EQ(db.Open(platform::ToUtf16(dataFile), FALSE), S_OK);
    uint32_t payload = 0;
    ASSERT_EQ(db.GetStore().GetObjectPosition(static_cast<uint32_t>(std::stoul(recordId)), payload), S_OK);
    uint8_t length[4] = {};
    ASSERT_EQ(db.GetStore().ReadAt(payload + 4, length, sizeof length), S_OK);
    const uint32_t size = length[0] | (length[1] << 8) | (length[2] << 16) | (length[3] << 24);
    // the cipher block before the last ones lies within the key text, whatever the padding
    uint8_t byte = 0;
    ASSERT_EQ(db.GetStore().ReadAt(payload + size - 55, &byte, 1), S_OK);
    byte ^= 0x10;
    ASSERT_EQ(db.GetStore().WriteAt(payload + size - 55, &byte, 1), S_OK);
    db.Close();
}

// The good copy put back after a run on a damaged data file, each step
// minutes after the last: the event the copy holds stays on both sides, once.
TEST_F(HostEventsRun, AGoodCopyPutBackAfterARunOnADamagedFileKeepsTheEvent)
{
    ClocksAt("2027-01-10T12:00:00Z");
    const std::string id = AddLocal("Dentist");
    ClocksAt("2027-01-10T12:05:00Z");
    ASSERT_EQ(Sync().status, 0);
    const std::string copy = DataFilePath() + ".copy";
    std::filesystem::copy_file(DataFilePath(), copy);

    ClocksAt("2027-01-10T12:10:00Z");
    DamageKeyOf(DataFilePath(), id);
    ASSERT_EQ(Sync().status, 0);
    ASSERT_EQ(LocalSide(), Subjects{"Dentist"});

    ClocksAt("2027-01-10T12:15:00Z");
    std::filesystem::copy_file(copy, DataFilePath(), std::filesystem::copy_options::overwrite_existing);
    const auto run = Sync();
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    EXPECT_EQ(LocalSide(), Subjects{"Dentist"});
    EXPECT_EQ(GoogleSide(), Subjects{"Dentist"});
    ExpectSettled(Subjects{"Dentist"}, Subjects{"Dentist"}, Unchanged(LastSummary()), "");
}

// The ordinary case beside it: the copy's event was deleted in the host and a
// new one took its record id, so the state knows that record under another key
// but not unchanged since. The deletion stands, and the new event comes back.
TEST_F(HostEventsRun, ACopyPutBackKeepsADeletionWhoseRecordANewEventTook)
{
    ClocksAt("2027-01-10T12:00:00Z");
    localId = AddLocal("Dentist");
    ClocksAt("2027-01-10T12:05:00Z");
    ASSERT_EQ(Sync().status, 0);
    const std::string copy = DataFilePath() + ".copy";
    std::filesystem::copy_file(DataFilePath(), copy);

    ClocksAt("2027-01-10T12:10:00Z");
    DeleteLocal();
    ASSERT_EQ(AddLocal("Lunch"), localId) << "the new event takes the deleted one's record";
    ASSERT_EQ(Sync().status, 0);
    ASSERT_EQ(GoogleSide(), Subjects{"Lunch"});

    ClocksAt("2027-01-10T12:15:00Z");
    std::filesystem::copy_file(copy, DataFilePath(), std::filesystem::copy_options::overwrite_existing);
    const auto run = Sync();
    EXPECT_NE(run.out.find("result 0x00000000 success"), std::string::npos) << run.out;
    EXPECT_EQ(LocalSide(), Subjects{"Lunch"});
    EXPECT_EQ(GoogleSide(), Subjects{"Lunch"});
    ExpectSettled(Subjects{"Lunch"}, Subjects{"Lunch"}, Unchanged(LastSummary()), "");
}

}  // namespace

namespace {

// The ends of the stages of a run of desktop edits alone; the last three come
// after its Google save.
constexpr int kStageEndsOfARunOfEdits = 16;

class EditsAloneEndedAfterTheirGoogleSave : public HostEventsRun, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        HostEventsRun::SetUp();
        AddLocal("Meeting");
        ASSERT_EQ(Sync().status, 0);
        localId = LocalList().at(0).first;
        NextSecond();
        EditLocal("Meeting moved");
    }
};

TEST_F(EditsAloneEndedAfterTheirGoogleSave, TheWalkCoversTheRunsLastStageEnds)
{
    const qmtr::test::ScopedEnv count("QMTR_TEST_KILL_AT_STAGE_END", "0");
    const auto run = Sync();
    EXPECT_NE(run.out.find("stage ends " + std::to_string(kStageEndsOfARunOfEdits) + "\n"), std::string::npos)
        << run.out;
}

// Its data file's save changes nothing, so such a run writes its sync state
// once, after that save: ended at any stage end from its Google save on, the
// next run finds Google holding the edit and both sides settled.
TEST_P(EditsAloneEndedAfterTheirGoogleSave, TheNextRunFindsTheEditDone)
{
    {
        const qmtr::test::ScopedEnv kill("QMTR_TEST_KILL_AT_STAGE_END", std::to_string(GetParam()));
        const auto killed = Sync();
        ASSERT_EQ(killed.out.find("result "), std::string::npos) << killed.out;
    }
    EXPECT_EQ(GoogleSide(), Subjects{"Meeting moved"});
    NextSecond();
    ASSERT_EQ(Sync().status, 0);
    EXPECT_EQ(GoogleSide(), Subjects{"Meeting moved"});
    EXPECT_EQ(LocalSide(), Subjects{"Meeting moved"});
    ExpectSettled(Subjects{"Meeting moved"}, Subjects{"Meeting moved"}, Unchanged(LastSummary()), "");
}

INSTANTIATE_TEST_SUITE_P(LastStageEnds, EditsAloneEndedAfterTheirGoogleSave,
                         ::testing::Range(kStageEndsOfARunOfEdits - 3, kStageEndsOfARunOfEdits));

}  // namespace
