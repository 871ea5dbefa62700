// Pairs found again when the sync state that holds them is lost, set aside or
// kept from another calendar: whole runs of `qmtr-host sync` double nothing and
// bring nothing back, and a further run changes nothing on either side.

#include "calendar/EventObj.h"
#include "common/ProcessRunner.h"
#include "e2e/E2eFixture.h"
#include "framework/SettingsKeys.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "standins/host/DataFileList.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qmtr::test {
namespace {

Kind KindOf(Kind kind) { return kind; }

template <class Case>
Kind KindOf(const std::tuple<Kind, Case>& param)
{
    return std::get<0>(param);
}

// What the tests of each way a state goes share; the parameter names the kind first.
template <class Param>
class PairsSurvive : public E2eFixture, public ::testing::WithParamInterface<Param> {
protected:
    void SetUp() override
    {
        E2eFixture::SetUp();
        if (!HasFatalFailure())
            UseKind(KindOf(this->GetParam()));
    }

    bool Events() const { return kind_ == Kind::Events; }

    // A run as the host makes it, which must end in success; its change count.
    int SyncOk()
    {
        const auto arguments = HostSyncArguments();
        const ProcessRun run = RunProgram(arguments[0], {arguments.begin() + 1, arguments.end()});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(" success"), std::string::npos) << run.out;
        const size_t at = run.out.find("changes ");
        return at == std::string::npos ? -1 : std::stoi(run.out.substr(at + 8));
    }

    std::string StateFile() const
    {
        std::filesystem::path path(DataFilePath());
        return (path.parent_path() / (path.stem().string() + "_qmtr.qsb")).string();
    }

    // Items of each origin: events timed and a series made on either side, tasks made on Google and one in the host.
    Subjects SeedItems()
    {
        if (!Events()) {
            AddGoogle("Buy milk", 1, 0);
            AddGoogle("Post letter", 2, 0);
            AddGoogle("Call mum", 3, 0);
            AddLocal("Water plants", 4, 0);
            return {{"Buy milk", 1}, {"Post letter", 1}, {"Call mum", 1}, {"Water plants", 1}};
        }
        AddGoogle("Lunch", 1, 12);
        AddLocal("Cinema", 2, 20);
        AddLocal("Gym", 2, 7);
        AddLocal("Yoga class", 3, 8, 60, 5);
        std::string error;
        const std::string day = DayText(4);
        EXPECT_FALSE(
            standin_
                .PutEvent(kCalendarId,
                          "{\"summary\":\"Standup\",\"start\":{\"dateTime\":\"" + day +
                              "T09:00:00Z\",\"timeZone\":\"UTC\"},\"end\":{\"dateTime\":\"" + day +
                              "T09:15:00Z\",\"timeZone\":\"UTC\"},\"recurrence\":[\"RRULE:FREQ=DAILY;COUNT=5\"]}",
                          &error)
                .empty())
            << error;
        return {{"Lunch", 1}, {"Cinema", 1}, {"Gym", 1}, {"Yoga class", 1}, {"Standup", 1}};
    }

    // The location of the data file's event of that subject.
    std::string LocalLocation(const std::string& subject)
    {
        for (const auto& event : standin::host::LoadEvents(*db_))
            if (platform::ToUtf8(event->GetSubject()) == subject)
                return platform::ToUtf8(event->GetLocation());
        return "<none>";
    }

    // The data file as the copy holds it, its state beside it left as it is.
    void PutDataFileBack(const std::string& copy)
    {
        db_->Close();
        std::filesystem::copy_file(copy, DataFilePath(), std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(db_->Open(platform::ToUtf16(DataFilePath()), FALSE), S_OK);
        ASSERT_EQ(db_->ValidateHeader(), S_OK);
        db_->SetOpen(TRUE);
    }

    // A further run changes nothing on either side.
    void ExpectSettled(const Subjects& expected)
    {
        SCOPED_TRACE("the further run");
        standin_.ClearRequests();
        EXPECT_EQ(SyncOk(), 0);
        for (const auto& request : standin_.Requests())
            EXPECT_FALSE(IsWrite(request.method)) << request.method << " " << request.path;
        ExpectConverged(expected);
    }
};

// Only what identifies a pair pairs it again: twins with equal contents each
// find their own, and an item made anew in place of one deleted on Google, or
// changed after that deletion, goes to Google.
using OnlyWhatIdentifies = PairsSurvive<Kind>;

TEST_P(OnlyWhatIdentifies, PairsEachItemWithItsOwn)
{
    // twins made on each side, and an item made on both before any run, which equal contents bind
    AddLocal("Team lunch", 1, 12, 30);
    AddLocal("Team lunch", 1, 12, 30);
    AddGoogle("Standup", 2, 9);
    AddGoogle("Standup", 2, 9);
    AddLocal("Dentist", 3, 10, 30);
    AddGoogle("Dentist", 3, 10);
    AddGoogle("Water plants", 4, 9);
    AddGoogle("Old note", 5, 9);
    ASSERT_GE(SyncOk(), 0);
    ExpectConverged({{"Team lunch", 2}, {"Standup", 2}, {"Dentist", 1}, {"Water plants", 1}, {"Old note", 1}});
    WaitPastSyncTime();

    // A task made in the data file has nothing on Google that names it: its
    // twins pair by equal contents, and only while they stay equal.
    if (Events())
        RenameLocal("Team lunch", "Team lunch late");
    RenameGoogle("Standup", "Standup moved");
    // a repeated chore: last week's deleted on Google, this week's made in the host
    DeleteGoogle("Water plants");
    AddLocal("Water plants", 11, 9);
    DeleteGoogle("Old note");
    WaitPastSyncTime();
    RenameLocal("Old note", "Old note kept");
    ASSERT_TRUE(std::filesystem::remove(StateFile()));

    SyncOk();
    Subjects expected = {{"Team lunch", 1}, {"Team lunch late", 1}, {"Standup", 1},      {"Standup moved", 1},
                         {"Dentist", 1},    {"Water plants", 1},    {"Old note kept", 1}};
    if (!Events())
        expected = {{"Team lunch", 2}, {"Standup", 1},      {"Standup moved", 1},
                    {"Dentist", 1},    {"Water plants", 1}, {"Old note kept", 1}};
    ExpectConverged(expected);
    ExpectSettled(expected);
}

INSTANTIATE_TEST_SUITE_P(EachKind, OnlyWhatIdentifies, ::testing::Values(Kind::Events, Kind::Tasks),
                         [](const auto& info) { return std::string(KindName(info.param)); });

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<std::tuple<Kind, Case>>& info)
{
    return std::string(KindName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

// What was edited since the last run, and where.
enum class Edited { OnGoogle, InTheHost, OnBoth };

struct LostState {
    const char* name;
    bool renameDataFile;  // else the state is deleted
    Edited edited;
    int conflicts = 3;  // newer wins
};

const LostState kLostStates[] = {
    {"Deleted_EditedOnGoogle", false, Edited::OnGoogle},
    // the item left alone in the data file since its last run is known unchanged: no conflict
    {"Deleted_EditedOnGoogle_DataFileWins", false, Edited::OnGoogle, 1},
    {"Deleted_EditedInTheHost", false, Edited::InTheHost},
    {"Deleted_EditedInTheHost_GoogleWins", false, Edited::InTheHost, 2},
    {"Deleted_EditedOnBoth", false, Edited::OnBoth},
    {"DataFileRenamed_EditedOnBoth", true, Edited::OnBoth},
};

using StateLost = PairsSurvive<std::tuple<Kind, LostState>>;

TEST_P(StateLost, PairsAreFoundAgainByWhatIdentifiesThem)
{
    const LostState& c = std::get<1>(GetParam());
    WriteSetting(settings::Conflicts, c.conflicts, platform::ToUtf16(AccountKey()));
    Subjects expected = SeedItems();
    ASSERT_GE(SyncOk(), 0);
    ExpectConverged(expected);
    WaitPastSyncTime();

    const bool onGoogle = c.edited != Edited::InTheHost;
    const bool inHost = c.edited != Edited::OnGoogle;
    auto renamed = [&](const std::string& from, const std::string& to) {
        expected.erase(from);
        expected[to] = 1;
    };
    if (Events()) {
        if (onGoogle) {
            ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, GoogleId("Lunch"), R"({"location":"Cafe"})"));
            RenameGoogle("Standup", "Standup moved");
            renamed("Standup", "Standup moved");
            DeleteGoogle("Gym");
            expected.erase("Gym");
        }
        if (inHost) {
            RenameLocal("Cinema", "Cinema late");
            RenameLocal("Yoga class", "Yoga");
            renamed("Cinema", "Cinema late");
            renamed("Yoga class", "Yoga");
        }
    } else {
        if (onGoogle) {
            CompleteGoogle("Buy milk");
            renamed("Buy milk", "Buy milk (done)");
            DeleteGoogle("Call mum");
            expected.erase("Call mum");
        }
        if (inHost) {
            CompleteLocal("Post letter");
            renamed("Post letter", "Post letter (done)");
        }
    }
    if (c.renameDataFile) {
        RenameDataFile("renamed.zq0");
        Connect(kCalendarId, Events() ? "" : kTaskListId);
        UseKind(kind_);
        WriteSetting(settings::Conflicts, c.conflicts, platform::ToUtf16(AccountKey()));
    } else {
        ASSERT_TRUE(std::filesystem::remove(StateFile()));
    }

    SyncOk();
    ExpectConverged(expected);
    if (Events() && onGoogle) {
        EXPECT_EQ(LocalLocation("Lunch"), "Cafe");
    }
    ExpectSettled(expected);
}

// The data file put back from a copy taken after the first run, while the
// runs since went on: with the state as it stands, or with the copy's own.
struct PutBack {
    const char* name;
    bool withItsState;
};

const PutBack kPutBacks[] = {{"StateKept", false}, {"WithItsState", true}};

using CopyPutBack = PairsSurvive<std::tuple<Kind, PutBack>>;

TEST_P(CopyPutBack, TakesWhatCameLaterAndKeepsDeletionsDone)
{
    Subjects expected = SeedItems();
    ASSERT_GE(SyncOk(), 0);
    const std::string copy = DataFilePath() + ".copy";
    const std::string stateCopy = StateFile() + ".copy";
    std::filesystem::copy_file(DataFilePath(), copy);
    std::filesystem::copy_file(StateFile(), stateCopy);
    WaitPastSyncTime();

    // Two runs of changes on both sides: renamed, completed and deleted on
    // Google, deleted in the host, and made on Google since.
    if (Events()) {
        RenameGoogle("Lunch", "Lunch at noon");
        DeleteGoogle("Standup");
        DeleteLocal("Cinema");
        expected = {{"Lunch at noon", 1}, {"Gym", 1}, {"Yoga class", 1}};
    } else {
        CompleteGoogle("Buy milk");
        DeleteGoogle("Post letter");
        DeleteLocal("Call mum");
        expected = {{"Buy milk (done)", 1}, {"Water plants", 1}};
    }
    ASSERT_GE(SyncOk(), 0);
    ExpectConverged(expected);
    WaitPastSyncTime();
    AddGoogle("Dentist", 5, 10);
    ++expected["Dentist"];
    ASSERT_GE(SyncOk(), 0);
    ExpectConverged(expected);

    PutDataFileBack(copy);
    if (std::get<1>(GetParam()).withItsState)
        std::filesystem::copy_file(stateCopy, StateFile(), std::filesystem::copy_options::overwrite_existing);
    // an edit of the copy put back is the user's, newer than anything the state knows
    WaitPastSyncTime();
    RenameLocal(Events() ? "Yoga class" : "Water plants", "Edited after");
    expected.erase(Events() ? "Yoga class" : "Water plants");
    expected["Edited after"] = 1;
    SyncOk();
    ExpectConverged(expected);
    ExpectSettled(expected);
}

INSTANTIATE_TEST_SUITE_P(EachWay, CopyPutBack,
                         ::testing::Combine(::testing::Values(Kind::Events, Kind::Tasks),
                                            ::testing::ValuesIn(kPutBacks)),
                         CaseName<PutBack>);

class OtherListChosen : public PairsSurvive<Kind> {
protected:
    // Binds the data file to the calendar (task list) as the user's choice does.
    void Choose(const std::string& list)
    {
        UseKind(kind_);
        if (Events())
            Connect(list, "");
        else
            Connect(kCalendarId, list);
    }
};

TEST_P(OtherListChosen, TheFirstListsStateStaysGoodWhenChosenAgain)
{
    Subjects expected = SeedItems();
    ASSERT_GE(SyncOk(), 0);
    const std::string first = Events() ? kCalendarId : kTaskListId;
    std::string other = "other";
    if (Events()) {
        standin::CalendarSpec calendar;
        calendar.id = other = "other@example.com";
        calendar.summary = "Other";
        standin_.AddCalendar(calendar);
    } else {
        other = standin_.AddTaskList("Other");
    }
    Choose(other);
    ASSERT_GE(SyncOk(), 0);
    WaitPastSyncTime();

    // While the other is chosen: edited, deleted and completed in the host, and changed on the first list's Google.
    if (Events()) {
        RenameLocal("Lunch", "Lunch at one");
        DeleteLocal("Cinema");
        RenameGoogle("Standup", "Standup moved");
        expected = {{"Lunch at one", 1}, {"Gym", 1}, {"Yoga class", 1}, {"Standup moved", 1}};
    } else {
        CompleteLocal("Buy milk");
        DeleteLocal("Water plants");
        RenameGoogle("Post letter", "Post two letters");
        expected = {{"Buy milk (done)", 1}, {"Post two letters", 1}, {"Call mum", 1}};
    }
    ASSERT_GE(SyncOk(), 0);
    WaitPastSyncTime();

    Choose(first);
    SyncOk();
    ExpectConverged(expected);
    ExpectSettled(expected);
}

INSTANTIATE_TEST_SUITE_P(EachKind, OtherListChosen, ::testing::Values(Kind::Events, Kind::Tasks),
                         [](const auto& info) { return std::string(KindName(info.param)); });

// Google's "this and following" change of a series made on the desktop: the
// series ends before the occurrence, and a new series starts from it with the
// change; the new one may carry the first's private properties, its key among them.
struct Split {
    const char* name;
    bool newHalfCarriesKey;
    // else the state is deleted
    bool renameDataFile;
    // the first half edited on Google after the split, which then lists it after the new one
    bool firstHalfEditedOnGoogle;
    bool newHalfEditedInTheHost;
};

const Split kSplits[] = {
    {"StateDeleted_FirstHalfEditedOnGoogle", true, false, true, false},
    {"DataFileRenamed_NewHalfEditedInTheHost", true, true, false, true},
    // the ordinary case: a new half that carries no key
    {"NewHalfWithoutKey_FirstHalfEditedOnGoogle", false, false, true, false},
};

class SeriesSplitOnGoogle : public PairsSurvive<std::tuple<Kind, Split>> {
protected:
    static std::string Compact(const std::string& day)
    {
        std::string text = day;
        text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
        return text;
    }

    // From its occurrence on that day the series goes on at another hour under
    // another title, for count days: the series is ended the day before, and a
    // new one made.
    // https://developers.google.com/calendar/api/guides/recurringevents#modifying_all_following_instances
    void SplitOnGoogle(const std::string& subject, int dayOffset, int hour, int count, const std::string& newSubject,
                       bool carryKey)
    {
        const std::string id = GoogleId(subject);
        ASSERT_FALSE(id.empty()) << subject;
        rapidjson::Document series;
        series.Parse(standin_.GetEvent(kCalendarId, id).c_str());
        ASSERT_TRUE(series.IsObject() && series.HasMember("recurrence"));
        std::string lines;
        for (const auto& line : series["recurrence"].GetArray()) {
            std::string text = line.GetString();
            if (text.rfind("RRULE", 0) == 0)
                text = "RRULE:FREQ=DAILY;UNTIL=" + Compact(DayText(dayOffset - 1)) + "T235959Z";
            lines += (lines.empty() ? "\"" : ",\"") + text + "\"";
        }
        std::string error;
        ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, id, "{\"recurrence\":[" + lines + "]}", &error)) << error;

        const std::string day = DayText(dayOffset);
        const std::string hh = (hour < 10 ? "0" : "") + std::to_string(hour);
        const std::string next = (hour + 1 < 10 ? "0" : "") + std::to_string(hour + 1);
        std::string properties;
        if (carryKey) {
            ASSERT_TRUE(series.HasMember("extendedProperties"));
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            series["extendedProperties"].Accept(writer);
            properties = std::string(",\"extendedProperties\":") + buffer.GetString();
        }
        ASSERT_FALSE(standin_
                         .PutEvent(kCalendarId,
                                   "{\"summary\":\"" + newSubject + "\",\"start\":{\"dateTime\":\"" + day + "T" + hh +
                                       ":00:00Z\",\"timeZone\":\"UTC\"},\"end\":{\"dateTime\":\"" + day + "T" + next +
                                       ":00:00Z\",\"timeZone\":\"UTC\"},\"recurrence\":[\"RRULE:FREQ=DAILY;COUNT=" +
                                       std::to_string(count) + "\"]" + properties + "}",
                                   &error)
                         .empty())
            << error;
    }

    // The start of the event of that subject on each side, as "YYYY-MM-DD hh:mm".
    std::pair<std::string, std::string> Starts(const std::string& subject)
    {
        std::string local = "<none>";
        for (const auto& event : standin::host::LoadEvents(*db_)) {
            if (platform::ToUtf8(event->GetSubject()) != subject)
                continue;
            const COleDateTime start = event->GetStart();
            local = platform::Format("%04d-%02d-%02d %02d:%02d", start.GetYear(), start.GetMonth(), start.GetDay(),
                                     start.GetHour(), start.GetMinute());
        }
        std::string google = "<none>";
        if (const std::string id = GoogleId(subject); !id.empty()) {
            rapidjson::Document event;
            event.Parse(standin_.GetEvent(kCalendarId, id).c_str());
            const std::string text = event["start"]["dateTime"].GetString();
            google = text.substr(0, 10) + " " + text.substr(11, 5);
        }
        return {local, google};
    }

    void ExpectStart(const std::string& subject, const std::string& start)
    {
        EXPECT_EQ(Starts(subject), std::make_pair(start, start)) << subject;
    }
};

TEST_P(SeriesSplitOnGoogle, EachHalfPairsWithItsOwn)
{
    const Split& c = std::get<1>(GetParam());
    // Google may list an event changed since after the others
    standin_.SetRelistChanged(true);
    AddLocal("Team sync", 1, 9, 60, 8);
    AddLocal("Dentist", 3, 10, 30);
    ASSERT_GE(SyncOk(), 0);
    WaitPastSyncTime();

    SplitOnGoogle("Team sync", 5, 10, 4, "Team sync in room 4", c.newHalfCarriesKey);
    ASSERT_GE(SyncOk(), 0);
    Subjects expected = {{"Team sync", 1}, {"Team sync in room 4", 1}, {"Dentist", 1}};
    ExpectConverged(expected);
    WaitPastSyncTime();

    if (c.firstHalfEditedOnGoogle) {
        ASSERT_TRUE(standin_.ChangeEvent(kCalendarId, GoogleId("Team sync"), R"({"location":"Room 1"})"));
    }
    std::string newHalf = "Team sync in room 4";
    auto renameLocal = [&](const std::string& from, const std::string& to) {
        RenameLocal(from, to);
        expected.erase(from);
        expected[to] = 1;
    };
    if (c.newHalfEditedInTheHost) {
        renameLocal(newHalf, "Team sync in room 5");
        newHalf = "Team sync in room 5";
    }
    // an event of its own key, which pairs it again
    renameLocal("Dentist", "Dentist moved");
    if (c.renameDataFile) {
        RenameDataFile("renamed.zq0");
        Connect(kCalendarId, "");
    } else {
        ASSERT_TRUE(std::filesystem::remove(StateFile()));
    }

    SyncOk();
    ExpectConverged(expected);
    ExpectStart("Team sync", DayText(1) + " 09:00");
    ExpectStart(newHalf, DayText(5) + " 10:00");
    if (c.firstHalfEditedOnGoogle) {
        EXPECT_EQ(LocalLocation("Team sync"), "Room 1");
    }
    ExpectSettled(expected);
}

INSTANTIATE_TEST_SUITE_P(EachWay, SeriesSplitOnGoogle,
                         ::testing::Combine(::testing::Values(Kind::Events), ::testing::ValuesIn(kSplits)),
                         CaseName<Split>);

INSTANTIATE_TEST_SUITE_P(EachWay, StateLost,
                         ::testing::Combine(::testing::Values(Kind::Events, Kind::Tasks),
                                            ::testing::ValuesIn(kLostStates)),
                         CaseName<LostState>);

}  // namespace
}  // namespace qmtr::test
