// The host process killed (SIGKILL) at random points of two-way runs of events or of tasks: the data
// file stays sound, the sync-state file is the old or a whole new one, and the
// next run converges.

#include "calendar/EventObj.h"
#include "common/DataFileFixture.h"
#include "common/ProcessRunner.h"
#include "e2e/E2eFixture.h"
#include "framework/RecurrenceDates.h"
#include "framework/ResultCodes.h"
#include "framework/SettingsKeys.h"
#include "framework/SupportTime.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "standins/host/DataFileCommands.h"
#include "standins/host/DataFileList.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace qmtr::test {
namespace {

// Twenty kills in all, spread over parallel tests.
constexpr int kGroups = 4;
constexpr int kKillsPerGroup = 5;

// A new state file being written under a private name (".<name>.XXXXXX") until
// it is renamed over the old one: a kill can leave it, and nothing reads it.
bool IsUnfinishedReplacement(const std::string& name)
{
    const size_t n = name.size();
    return n > 8 && name[0] == '.' && name[n - 7] == '.' &&
           std::all_of(name.end() - 6, name.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

class KillDuringRun : public E2eFixture, public ::testing::WithParamInterface<int> {
protected:
    // The sync-state files beside the data file, each with its bytes.
    std::map<std::string, std::string> StateFiles() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir_->Path())) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && name != "calendar.zq0" && !IsUnfinishedReplacement(name))
                files[name] = ReadWholeFile(entry.path());
        }
        return files;
    }

    int UnfinishedReplacements() const
    {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir_->Path()))
            count += IsUnfinishedReplacement(entry.path().filename().string()) ? 1 : 0;
        return count;
    }

    // Kills of runs with changes on both sides, each followed by a clean run;
    // with loseState the sync state is deleted before it.
    void KillRounds(int group, bool openFileToo, bool loseState = false);

    // The item each round renames in the host.
    std::string renamedInHost_ = "Local one";
};

// A compound file: its signature and whole sectors.
bool IsWholeCompoundFile(const std::string& bytes)
{
    static const char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    return bytes.size() >= 1536 && bytes.size() % 512 == 0 && bytes.compare(0, 8, kSignature) == 0;
}

void KillDuringRun::KillRounds(int group, bool openFileToo, bool loseState)
{
    Seed();
    const auto seeded = StateFiles();
    ASSERT_FALSE(seeded.empty()) << "the first run wrote its sync state beside the data file";

    // How long a whole run of the host takes, to spread the kills over it.
    WaitPastSyncTime();
    AddLocal("Timing", 9, 9);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(HostSync(), 0);
    const auto runMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();

    const unsigned seed = 1000 + group;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, static_cast<int>(runMs));
    Subjects expected = LocalSubjects();
    for (int round = 0; round < kKillsPerGroup; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(round));
        WaitPastSyncTime();
        const std::string n = std::to_string(round);
        AddLocal("Local added " + n, 10 + round, 9);
        AddGoogle("Google added " + n, 10 + round, 14);
        const std::string& renamed = renamedInHost_;
        RenameLocal(round == 0 ? renamed : renamed + " " + std::to_string(round - 1), renamed + " " + n);
        expected.erase(round == 0 ? renamed : renamed + " " + std::to_string(round - 1));
        expected[renamed + " " + n] = 1;
        expected["Local added " + n] = 1;
        expected["Google added " + n] = 1;
        const auto before = StateFiles();

        const pid_t pid = StartHostSync();
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        // The file as the host's check reads it, opening it afresh, and as bytes.
        const auto check = standin::host::RunDataFileCommandHere({"check", DataFilePath()});
        EXPECT_EQ(check.exitCode, 0) << check.err;
        EXPECT_EQ(IntegrityWalk(ReadFileBytes(DataFilePath())), "");
        if (openFileToo) {
            // The host's own manager, open all along.
            CDbManager::ScopedLock lock(*db_);
            ASSERT_EQ(lock.Result(), S_OK);
            EXPECT_EQ(db_->GetStore().CheckHeap(), S_OK);
        }
        for (const auto& [name, bytes] : StateFiles()) {
            if (!before.count(name) || before.at(name) != bytes) {
                EXPECT_TRUE(IsWholeCompoundFile(bytes)) << name << " is neither the old nor a whole new file";
            }
            if (loseState)
                std::filesystem::remove(dir_->Path() / name);
        }
        EXPECT_EQ(HostSync(), 0);
        ExpectConverged(expected);
        EXPECT_EQ(UnfinishedReplacements(), 0) << "the clean run removes what the killed one left";
    }
}

TEST_P(KillDuringRun, LeavesBothFilesWholeAndTheNextRunConverges) { KillRounds(GetParam(), false); }

INSTANTIATE_TEST_SUITE_P(Twenty, KillDuringRun, ::testing::Range(0, kGroups));

class KillDuringTasksRun : public KillDuringRun {};

TEST_P(KillDuringTasksRun, LeavesBothFilesWholeAndTheNextRunConverges)
{
    UseKind(Kind::Tasks);
    KillRounds(kGroups + GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Twenty, KillDuringTasksRun, ::testing::Range(0, kGroups));

// The sync state lost after each killed run: the next run pairs what either
// side made again. Events with 0, tasks with 1; a task made in the data file
// has nothing on Google that names it, so a task made on Google is renamed.
class KillThenLoseTheState : public KillDuringRun {};

TEST_P(KillThenLoseTheState, TheNextRunPairsWhatTheKilledRunMade)
{
    if (GetParam() == 1) {
        UseKind(Kind::Tasks);
        renamedInHost_ = "Google one";
    }
    KillRounds(3 * kGroups + GetParam(), false, true);
}

INSTANTIATE_TEST_SUITE_P(EachKind, KillThenLoseTheState, ::testing::Range(0, 2));

}  // namespace
}  // namespace qmtr::test

namespace qmtr::test {
namespace {

// The host keeps the data file open while a run of another process is killed:
// its own manager finds the file as sound as a fresh open does.
class KillSeenByOpenFile : public KillDuringRun {};

TEST_F(KillSeenByOpenFile, TheHostsOpenFileStaysSound) { KillRounds(2 * kGroups, true); }

// The new state file a killed run had not yet renamed into place goes with the
// next run that writes the state, and only it.
TEST_F(KillDuringRun, TheNextRunRemovesTheNewStateFileAKilledRunLeft)
{
    Seed();
    const auto states = StateFiles();
    ASSERT_FALSE(states.empty());
    const std::filesystem::path folder = dir_->Path();
    for (const auto& [name, bytes] : states)
        WriteFileText(folder / ("." + name + ".Kx9Qz2"), bytes.substr(0, bytes.size() / 2));
    WriteFileText(folder / ".notes.txt.Kx9Qz2", "not ours");
    ASSERT_EQ(UnfinishedReplacements(), static_cast<int>(states.size()) + 1);

    WaitPastSyncTime();
    AddLocal("After the kill", 10, 9);
    ASSERT_EQ(HostSync(), 0);
    EXPECT_EQ(UnfinishedReplacements(), 1);
    EXPECT_TRUE(std::filesystem::exists(folder / ".notes.txt.Kx9Qz2"));
    EXPECT_EQ(StateFiles().size(), states.size());
}

}  // namespace
}  // namespace qmtr::test

namespace qmtr::test {
namespace {

// The ends of the stages of the run that follows ChangeBothSides, of each kind
// (a tasks run also passes the first stages of the events it leaves out): the
// walk below ends the host at each of them in turn.
int StageEndsOfChangedRun(Kind kind) { return kind == Kind::Events ? 16 : 19; }

// Runs that do not finish, each followed by the user's edits on both sides.
class UnfinishedRun : public E2eFixture {
protected:
    // The user goes on after the run: the item it brought in from Google is
    // renamed on the desktop, the one it sent is deleted on Google, and an item
    // is renamed on each side. expected changes to match.
    void EditAfterTheRun(Subjects& expected)
    {
        WaitPastSyncTime();
        const auto rename = [&expected](const std::string& from, const std::string& to) {
            const int count = expected[from];
            expected.erase(from);
            expected[to] = count;
        };
        if (LocalSubjects().count("Google new")) {
            RenameLocal("Google new", "Google new renamed here");
            rename("Google new", "Google new renamed here");
        }
        if (!GoogleId("Local new").empty()) {
            DeleteGoogle("Local new");
            expected.erase("Local new");
        }
        RenameLocal("Local one edited", "Local one edited twice");
        rename("Local one edited", "Local one edited twice");
        RenameGoogle("Google one edited", "Google one edited twice");
        rename("Google one edited", "Google one edited twice");
    }
};

class KillAtEachStage : public UnfinishedRun, public ::testing::WithParamInterface<std::tuple<Kind, int>> {};

// The host killed at each end of a stage of a run with changes on both sides:
// the pairs the run made hold, whatever the user does next.
TEST_P(KillAtEachStage, ThePairsTheRunMadeSurviveTheKill)
{
    UseKind(std::get<0>(GetParam()));
    const int stageEnd = std::get<1>(GetParam());
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();
    const ProcessRun killed = HostSyncWith({{"QMTR_TEST_KILL_AT_STAGE_END", std::to_string(stageEnd)}});
    ASSERT_EQ(Reported(killed, "result"), "") << "the run outlived its stage end " << stageEnd << ":\n" << killed.out;

    Subjects expected = Expected();
    EditAfterTheRun(expected);
    ExpectTheNextRunsConverge(expected);
}

std::string StageCaseName(const ::testing::TestParamInfo<std::tuple<Kind, int>>& info)
{
    return std::string(KindName(std::get<0>(info.param))) + "_at_" + std::to_string(std::get<1>(info.param));
}

std::vector<std::tuple<Kind, int>> EveryStageEnd()
{
    std::vector<std::tuple<Kind, int>> cases;
    for (Kind kind : {Kind::Events, Kind::Tasks})
        for (int stageEnd = 1; stageEnd <= StageEndsOfChangedRun(kind); ++stageEnd)
            cases.emplace_back(kind, stageEnd);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryStageEnd, KillAtEachStage, ::testing::ValuesIn(EveryStageEnd()), StageCaseName);

class KillTheFirstRunAtEachStage : public UnfinishedRun, public ::testing::WithParamInterface<std::tuple<Kind, int>> {};

// The same for the first run, which compares both sides whole and has no sync
// state to start from.
TEST_P(KillTheFirstRunAtEachStage, ThePairsTheRunMadeSurviveTheKill)
{
    UseKind(std::get<0>(GetParam()));
    const int stageEnd = std::get<1>(GetParam());
    AddLocal("Local one", 1, 9);
    AddLocal("Local two", 2, 10);
    AddGoogle("Google one", 3, 14);
    AddGoogle("Google two", 4, 15);
    const ProcessRun killed = HostSyncWith({{"QMTR_TEST_KILL_AT_STAGE_END", std::to_string(stageEnd)}});
    ASSERT_EQ(Reported(killed, "result"), "") << "the run outlived its stage end " << stageEnd << ":\n" << killed.out;

    Subjects expected = {{"Local one", 1}, {"Local two renamed", 1}, {"Google one", 1}, {"Google two renamed", 1}};
    WaitPastSyncTime();
    if (LocalSubjects().count("Google one")) {
        RenameLocal("Google one", "Google one renamed here");
        expected.erase("Google one");
        expected["Google one renamed here"] = 1;
    }
    if (!GoogleId("Local one").empty()) {
        DeleteGoogle("Local one");
        expected.erase("Local one");
    }
    RenameLocal("Local two", "Local two renamed");
    RenameGoogle("Google two", "Google two renamed");
    ExpectTheNextRunsConverge(expected);
}

INSTANTIATE_TEST_SUITE_P(EveryStageEnd, KillTheFirstRunAtEachStage, ::testing::ValuesIn(EveryStageEnd()),
                         StageCaseName);

// The walk ends the run at every end of a stage it has, and at no other.
class StageEndsOfTheRun : public UnfinishedRun, public ::testing::WithParamInterface<Kind> {};

TEST_P(StageEndsOfTheRun, AreTheOnesTheWalkCovers)
{
    UseKind(GetParam());
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();
    const ProcessRun counted = HostSyncWith({{"QMTR_TEST_KILL_AT_STAGE_END", "0"}});
    EXPECT_EQ(Reported(counted, "result"), "0x00000000") << counted.out;
    EXPECT_EQ(Reported(counted, "stage ends"), std::to_string(StageEndsOfChangedRun(GetParam()))) << counted.out;
    ExpectConverged(Expected());
}

INSTANTIATE_TEST_SUITE_P(BothKinds, StageEndsOfTheRun, ::testing::Values(Kind::Events, Kind::Tasks),
                         [](const auto& info) { return std::string(KindName(info.param)); });

// The sync state cannot be written: its folder refuses new files, as a folder
// the user may not write does, or the disk is full. (The tests run as root,
// whom no folder's mode stops: the worker's test seam refuses the files.)
class UnwritableState : public UnfinishedRun, public ::testing::WithParamInterface<std::tuple<Kind, int>> {};

TEST_P(UnwritableState, TheRunChangesNeitherSideAndTheNextRunsConverge)
{
    UseKind(std::get<0>(GetParam()));
    const int error = std::get<1>(GetParam());
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();
    const Subjects localBefore = LocalSubjects();
    const Subjects googleBefore = GoogleSubjects();
    const std::string stateBefore = ReadWholeFile(dir_->Path() / "calendar_qmtr.qsb");
    standin_.ClearRequests();
    const ProcessRun failed =
        HostSyncWith({{"QMTR_TEST_FOLDER_FAULT", std::to_string(error) + " " + dir_->Path().string()}});
    // the result says what happened, for the host to tell the user what to do
    const HRESULT told = error == ENOSPC ? E_SYNC_STATE_DISK_FULL : E_SYNC_STATE_NOT_WRITABLE;
    EXPECT_EQ(Reported(failed, "result"), platform::Format("0x%08x", static_cast<uint32_t>(told))) << failed.out;
    EXPECT_NE(ReportedLine(failed, "result").find(error == ENOSPC ? "its disk is full" : "may not be written to"),
              std::string::npos)
        << failed.out;
    // and the run's report names the file
    EXPECT_NE(ReadWholeFile(ReportedLine(failed, "log")).find("calendar_qmtr.qsb cannot be written. Make sure"),
              std::string::npos);
    EXPECT_EQ(LocalSubjects(), localBefore);
    EXPECT_EQ(GoogleSubjects(), googleBefore);
    for (const auto& request : standin_.Requests())
        EXPECT_FALSE(IsWrite(request.method)) << request.method << " " << request.path;
    EXPECT_EQ(ReadWholeFile(dir_->Path() / "calendar_qmtr.qsb"), stateBefore);

    Subjects expected = Expected();
    EditAfterTheRun(expected);
    ExpectTheNextRunsConverge(expected);
}

std::string UnwritableCaseName(const ::testing::TestParamInfo<std::tuple<Kind, int>>& info)
{
    return std::string(KindName(std::get<0>(info.param))) +
           (std::get<1>(info.param) == ENOSPC ? "_DiskFull" : "_FolderNotWritable");
}

INSTANTIATE_TEST_SUITE_P(BothKinds, UnwritableState,
                         ::testing::Combine(::testing::Values(Kind::Events, Kind::Tasks),
                                            ::testing::Values(EACCES, ENOSPC)),
                         UnwritableCaseName);

}  // namespace
}  // namespace qmtr::test

namespace qmtr::test {
namespace {

// The requests of the run that follows ChangeMore, of each kind: the walk
// below ends the host as the reply to each of them comes in (an occurrence
// changed only locally has Google's copy read before its patch, a series
// changed on Google alone is read for its clock, a deleted task's subtask is
// moved out first).
int RequestsOfBusyRun(Kind kind) { return kind == Kind::Events ? 12 : 11; }

// Changes on both sides that make the run send every kind of request it has:
// ChangeBothSides, a further new item on each side, and among the events a
// new series with a skipped occurrence on each side and, in the series both
// sides had, an occurrence moved and one skipped.
class BusyRun : public UnfinishedRun {
protected:
    void ChangeMore()
    {
        ChangeBothSides();
        if (kind_ == Kind::Tasks) {
            AddLocal("Local new two", 9, 0);
            AddGoogle("Google new two", 10, 0);
            return;
        }
        AddLocal("Local new series", 9, 13, 30, 4);
        std::string error;
        const std::string day = DayText(10);
        ASSERT_EQ(
            standin_.PutEvent(kCalendarId,
                              "{\"id\":\"e2eseries2\",\"summary\":\"Google new series\",\"start\":{"
                              "\"dateTime\":\"" +
                                  day + "T13:00:00Z\",\"timeZone\":\"UTC\"},\"end\":{\"dateTime\":\"" + day +
                                  "T14:00:00Z\",\"timeZone\":\"UTC\"},\"recurrence\":[\"RRULE:FREQ=DAILY;COUNT=3\"]}",
                              &error),
            "e2eseries2")
            << error;
        ASSERT_FALSE(standin_
                         .PutEvent(kCalendarId,
                                   "{\"id\":\"e2eseries2_" + Compact(11) + "T130000Z\",\"status\":\"cancelled\"}",
                                   &error)
                         .empty())
            << error;
        // the series made by the first run: on Google one occurrence skipped and one moved
        ASSERT_FALSE(standin_
                         .PutEvent(kCalendarId,
                                   "{\"id\":\"e2eseries1_" + Compact(7) + "T160000Z\",\"status\":\"cancelled\"}",
                                   &error)
                         .empty())
            << error;
        const std::string moved = DayText(8);
        ASSERT_FALSE(standin_
                         .PutEvent(kCalendarId,
                                   "{\"id\":\"e2eseries1_" + Compact(8) +
                                       "T160000Z\",\"summary\":\"Google series\",\"start\":{\"dateTime\":\"" + moved +
                                       "T18:00:00Z\",\"timeZone\":\"UTC\"},\"end\":{\"dateTime\":\"" + moved +
                                       "T19:00:00Z\",\"timeZone\":\"UTC\"}}",
                                   &error)
                         .empty())
            << error;
        // and in the data file
        ChangeLocalSeries();
    }

    Subjects ExpectedAfterMore() const
    {
        Subjects expected = Expected();
        if (kind_ == Kind::Tasks) {
            expected["Local new two"] = 1;
            expected["Google new two"] = 1;
        } else {
            expected["Local new series"] = 1;
            expected["Google new series"] = 1;
        }
        return expected;
    }

private:
    // A day relative to today as YYYYMMDD.
    static std::string Compact(int dayOffset)
    {
        std::string day = DayText(dayOffset);
        day.erase(std::remove(day.begin(), day.end(), '-'), day.end());
        return day;
    }

    // "Local series" (daily from day 3, day 4 skipped): day 5 moved to noon, day 6 skipped.
    void ChangeLocalSeries()
    {
        for (auto& event : standin::host::LoadEvents(*db_)) {
            if (platform::ToUtf8(event->GetSubject()) != "Local series")
                continue;
            const COleDateTime first = GetDatePart(event->GetStart());
            const COleDateTime day5 = first + COleDateTimeSpan(2.0);
            CEventInstance* moved = event->FindOrAddInstance(day5, 1);
            ASSERT_NE(moved, nullptr);
            moved->SetStart(day5 + COleDateTimeSpan(0, 12, 0, 0));
            moved->SetDuration(COleDateTimeSpan(0, 0, 30, 0));
            moved->SetChangeStamp(GetCurrentDateTime());
            ASSERT_EQ(event->DeleteOccurrence(first + COleDateTimeSpan(3.0)), 1);
            ASSERT_EQ(db_->SaveEvent(*event, FALSE), S_OK);
            return;
        }
        FAIL() << "no local event Local series";
    }
};

class KillBetweenRequests : public BusyRun, public ::testing::WithParamInterface<std::tuple<Kind, int>> {};

// The host killed as the reply to each request of a busy run comes in, before
// the run takes it: the next runs add nothing twice, lose nothing and bring
// back nothing the user deleted since, a new item the run sent and did not
// record included.
TEST_P(KillBetweenRequests, NothingIsDuplicatedLostOrBroughtBack)
{
    UseKind(std::get<0>(GetParam()));
    const int request = std::get<1>(GetParam());
    Seed();
    WaitPastSyncTime();
    ChangeMore();
    const std::string stateBefore = ReadWholeFile(dir_->Path() / "calendar_qmtr.qsb");
    standin_.ClearRequests();
    const ProcessRun killed = HostSyncWith({{"QMTR_TEST_KILL_AFTER_REQUESTS", std::to_string(request)}});
    ASSERT_EQ(Reported(killed, "result"), "") << "the run outlived its request " << request << ":\n" << killed.out;
    ASSERT_EQ(static_cast<int>(standin_.RequestCount()), request);
    // Where Google holds the new item the run sent and no sync state records
    // it, the user's deletion of it on Google holds as well: an event is known
    // by its own id, a task as one made since the last recorded run equal to it.
    const bool unrecorded =
        !GoogleId("Local new").empty() && ReadWholeFile(dir_->Path() / "calendar_qmtr.qsb") == stateBefore;
    SCOPED_TRACE(unrecorded ? "sent and not recorded" : "recorded or not sent");

    Subjects expected = ExpectedAfterMore();
    EditAfterTheRun(expected);
    ExpectTheNextRunsConverge(expected);
}

std::vector<std::tuple<Kind, int>> EveryRequestOfBusyRun()
{
    std::vector<std::tuple<Kind, int>> cases;
    for (Kind kind : {Kind::Events, Kind::Tasks})
        for (int request = 1; request <= RequestsOfBusyRun(kind); ++request)
            cases.emplace_back(kind, request);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, KillBetweenRequests, ::testing::ValuesIn(EveryRequestOfBusyRun()),
                         StageCaseName);

// The first run, killed as the reply to each of its requests comes in: no
// sync state records what it sent, and the user then deletes on Google what
// it sent. The deletion holds: the run's own items are told by what Google
// made since the run began.
class KillTheFirstRunBetweenRequests : public UnfinishedRun,
                                       public ::testing::WithParamInterface<std::tuple<Kind, int>> {
public:
    // The requests of the first run of the items below, of each kind.
    static int RequestsOfFirstRun(Kind kind) { return kind == Kind::Events ? 6 : 5; }

protected:
    void AddBothSides()
    {
        AddLocal("Local one", 1, 9);
        AddLocal("Local two", 2, 10);
        AddGoogle("Google one", 3, 14);
        AddGoogle("Google two", 4, 15);
    }
};

TEST_P(KillTheFirstRunBetweenRequests, WhatItSentAndTheUserDeletedStaysDeleted)
{
    UseKind(std::get<0>(GetParam()));
    const int request = std::get<1>(GetParam());
    AddBothSides();
    standin_.ClearRequests();
    const ProcessRun killed = HostSyncWith({{"QMTR_TEST_KILL_AFTER_REQUESTS", std::to_string(request)}});
    ASSERT_EQ(Reported(killed, "result"), "") << "the run outlived its request " << request << ":\n" << killed.out;
    ASSERT_EQ(static_cast<int>(standin_.RequestCount()), request);

    Subjects expected = {{"Local one", 1}, {"Local two", 1}, {"Google one", 1}, {"Google two renamed", 1}};
    WaitPastSyncTime();
    for (const char* sent : {"Local one", "Local two"}) {
        if (!GoogleId(sent).empty()) {
            DeleteGoogle(sent);
            expected.erase(sent);
        }
    }
    RenameGoogle("Google two", "Google two renamed");
    ExpectTheNextRunsConverge(expected);
}

std::vector<std::tuple<Kind, int>> EveryRequestOfFirstRun()
{
    std::vector<std::tuple<Kind, int>> cases;
    for (Kind kind : {Kind::Events, Kind::Tasks})
        for (int request = 1; request <= KillTheFirstRunBetweenRequests::RequestsOfFirstRun(kind); ++request)
            cases.emplace_back(kind, request);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, KillTheFirstRunBetweenRequests, ::testing::ValuesIn(EveryRequestOfFirstRun()),
                         StageCaseName);

// That walk ends the first run at every request it sends, and at no other.
class RequestsOfFirstRunTest : public KillTheFirstRunBetweenRequests {};

TEST_P(RequestsOfFirstRunTest, AreTheOnesTheWalkCovers)
{
    UseKind(std::get<0>(GetParam()));
    AddBothSides();
    standin_.ClearRequests();
    const ProcessRun counted = HostSyncWith({{"QMTR_TEST_KILL_AFTER_REQUESTS", "0"}});
    EXPECT_EQ(Reported(counted, "result"), "0x00000000") << counted.out;
    EXPECT_EQ(static_cast<int>(standin_.RequestCount()), RequestsOfFirstRun(std::get<0>(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(BothKinds, RequestsOfFirstRunTest,
                         ::testing::Values(std::make_tuple(Kind::Events, 0), std::make_tuple(Kind::Tasks, 0)),
                         [](const auto& info) { return std::string(KindName(std::get<0>(info.param))); });

// The walk ends the run at every request it sends, and at no other.
class RequestsOfBusyRunTest : public BusyRun, public ::testing::WithParamInterface<Kind> {};

TEST_P(RequestsOfBusyRunTest, AreTheOnesTheWalkCovers)
{
    UseKind(GetParam());
    Seed();
    WaitPastSyncTime();
    ChangeMore();
    standin_.ClearRequests();
    const ProcessRun counted = HostSyncWith({{"QMTR_TEST_KILL_AFTER_REQUESTS", "0"}});
    EXPECT_EQ(Reported(counted, "result"), "0x00000000") << counted.out;
    EXPECT_EQ(static_cast<int>(standin_.RequestCount()), RequestsOfBusyRun(GetParam()));
    ExpectConverged(ExpectedAfterMore());
}

INSTANTIATE_TEST_SUITE_P(BothKinds, RequestsOfBusyRunTest, ::testing::Values(Kind::Events, Kind::Tasks),
                         [](const auto& info) { return std::string(KindName(info.param)); });

// The host killed once the data file holds the run's changes, before the sync
// state that records them: right after the save, and after the data file's
// sync time too. The user then deletes an item the run wrote into the data
// file, on one side: the run's own write is no change of the user's, and the
// deletion goes to the other side.
enum class Deletion { GoogleNewOnGoogle, GoogleEditedOnGoogle, GoogleNewHere, GoogleNewRemovedHere };

struct FinalStateCase {
    Kind kind;
    // ends of stages before the run's last one: 2 after the data file's save, 1 after its sync time
    int fromLast;
    Deletion deletion;
};

void PrintTo(const FinalStateCase& c, std::ostream* out)
{
    *out << KindName(c.kind) << "/" << c.fromLast << "/" << static_cast<int>(c.deletion);
}

class KillBeforeTheFinalState : public UnfinishedRun, public ::testing::WithParamInterface<FinalStateCase> {
protected:
    // As the host deletes an item: the record stays as a deleted one.
    void DeleteHere(const std::string& subject)
    {
        if (kind_ == Kind::Tasks) {
            for (auto& task : standin::host::LoadTasks(*db_))
                if (platform::ToUtf8(task->GetSubject()) == subject) {
                    ASSERT_EQ(db_->DeleteTask(*task, nullptr, FALSE, FALSE, 0), S_OK);
                    return;
                }
        } else {
            for (auto& event : standin::host::LoadEvents(*db_))
                if (platform::ToUtf8(event->GetSubject()) == subject) {
                    ASSERT_EQ(db_->DeleteEvent(*event, nullptr, FALSE, FALSE, 0), S_OK);
                    return;
                }
        }
        FAIL() << "no local item " << subject;
    }
};

TEST_P(KillBeforeTheFinalState, AnItemTheRunWroteAndTheUserDeletedStaysDeleted)
{
    const FinalStateCase& c = GetParam();
    UseKind(c.kind);
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();
    const int stageEnd = StageEndsOfChangedRun(c.kind) - c.fromLast;
    const ProcessRun killed = HostSyncWith({{"QMTR_TEST_KILL_AT_STAGE_END", std::to_string(stageEnd)}});
    ASSERT_EQ(Reported(killed, "result"), "") << killed.out;
    ASSERT_EQ(LocalSubjects(), Expected()) << "the data file holds the run's changes";

    WaitPastSyncTime();
    Subjects expected = Expected();
    switch (c.deletion) {
    case Deletion::GoogleNewOnGoogle: DeleteGoogle("Google new"); break;
    case Deletion::GoogleEditedOnGoogle: DeleteGoogle("Google one edited"); break;
    case Deletion::GoogleNewHere: DeleteHere("Google new"); break;
    case Deletion::GoogleNewRemovedHere: DeleteLocal("Google new"); break;
    }
    expected.erase(c.deletion == Deletion::GoogleEditedOnGoogle ? "Google one edited" : "Google new");
    ExpectTheNextRunsConverge(expected);
}

std::vector<FinalStateCase> FinalStateCases()
{
    std::vector<FinalStateCase> cases;
    for (Kind kind : {Kind::Events, Kind::Tasks})
        for (int fromLast : {2, 1})
            for (Deletion deletion : {Deletion::GoogleNewOnGoogle, Deletion::GoogleEditedOnGoogle,
                                      Deletion::GoogleNewHere, Deletion::GoogleNewRemovedHere})
                // A new item removed from the data file leaves no trace there:
                // before the data file's time moves on, nothing tells that the
                // save went through, and the item comes back.
                if (fromLast == 1 || deletion != Deletion::GoogleNewRemovedHere)
                    cases.push_back({kind, fromLast, deletion});
    return cases;
}

std::string FinalStateCaseName(const ::testing::TestParamInfo<FinalStateCase>& info)
{
    static const char* const kDeletions[] = {"GoogleNewOnGoogle", "GoogleEditedOnGoogle", "GoogleNewHere",
                                             "GoogleNewRemovedHere"};
    return std::string(KindName(info.param.kind)) + (info.param.fromLast == 2 ? "_AfterSave_" : "_AfterSyncTime_") +
           kDeletions[static_cast<int>(info.param.deletion)];
}

INSTANTIATE_TEST_SUITE_P(BothStages, KillBeforeTheFinalState, ::testing::ValuesIn(FinalStateCases()),
                         FinalStateCaseName);

}  // namespace
}  // namespace qmtr::test

namespace qmtr::test {
namespace {

struct SentBeforeTheKillCase {
    Kind kind;
    bool
        onGoogle;  // the user then changes the item on Google (renames an event, completes a task), else renames it here
};

void PrintTo(const SentBeforeTheKillCase& c, std::ostream* out)
{
    *out << KindName(c.kind) << (c.onGoogle ? "/OnGoogle" : "/Here");
}

class KilledAsGoogleTookANewItem : public E2eFixture, public ::testing::WithParamInterface<SentBeforeTheKillCase> {};

// The host is killed as Google's answer to the insert of a new item comes in,
// before the run records it, and the user then changes that item on one side.
// The run recorded the item as it sent it, so the next run knows which side
// changed it since: the change lands on both sides, with the data file winning
// conflicts, and the item is there once on each.
TEST_P(KilledAsGoogleTookANewItem, TheChangeMadeSinceLandsOnBothSides)
{
    const SentBeforeTheKillCase& c = GetParam();
    UseKind(c.kind);
    WriteSetting(settings::Conflicts, 1, platform::ToUtf16(AccountKey()));
    Seed();
    WaitPastSyncTime();
    AddLocal("Local new", 7, 11);
    // the requests up to the insert: the calendar (or list), the calendar's zone, the changes, the insert
    const int insert = c.kind == Kind::Events ? 4 : 3;
    standin_.ClearRequests();
    const ProcessRun killed = HostSyncWith({{"QMTR_TEST_KILL_AFTER_REQUESTS", std::to_string(insert)}});
    ASSERT_EQ(Reported(killed, "result"), "") << killed.out;
    ASSERT_EQ(standin_.Requests().back().method, "POST");
    ASSERT_EQ(GoogleSubjects()["Local new"], 1);

    WaitPastSyncTime();
    Subjects expected = LocalSubjects();
    expected.erase("Local new");
    if (!c.onGoogle) {
        RenameLocal("Local new", "Local new renamed here");
        expected["Local new renamed here"] = 1;
    } else if (c.kind == Kind::Events) {
        RenameGoogle("Local new", "Local new renamed on Google");
        expected["Local new renamed on Google"] = 1;
    } else {
        CompleteGoogle("Local new");
        expected["Local new (done)"] = 1;
    }
    ExpectTheNextRunsConverge(expected);
}

// The ordinary case beside them: the run is killed once it recorded the new
// task it is about to send, before its insert goes, and the user makes on
// Google a task of another title due the same day. That task is the user's
// own: both are there once on each side.
TEST_F(UnfinishedRun, AnotherTaskMadeOnGoogleIsNotTheOneTheKilledRunWasSending)
{
    UseKind(Kind::Tasks);
    Seed();
    WaitPastSyncTime();
    AddLocal("Local new", 7, 0);
    const std::string stateBefore = ReadWholeFile(dir_->Path() / "calendar_qmtr.qsb");
    standin_.ClearRequests();
    // the end of the stage that records what the run is about to send (the
    // run's fifteenth, the events' first stages included): nothing went yet
    const ProcessRun killed = HostSyncWith({{"QMTR_TEST_KILL_AT_STAGE_END", "15"}});
    ASSERT_EQ(Reported(killed, "result"), "") << killed.out;
    for (const auto& request : standin_.Requests())
        ASSERT_FALSE(IsWrite(request.method)) << request.method << " " << request.path;
    ASSERT_NE(ReadWholeFile(dir_->Path() / "calendar_qmtr.qsb"), stateBefore);

    WaitPastSyncTime();
    AddGoogle("Google new", 7, 0);
    Subjects expected = LocalSubjects();
    expected["Google new"] = 1;
    ExpectTheNextRunsConverge(expected);
}

INSTANTIATE_TEST_SUITE_P(
    BothKinds, KilledAsGoogleTookANewItem,
    ::testing::Values(SentBeforeTheKillCase{Kind::Events, true}, SentBeforeTheKillCase{Kind::Events, false},
                      SentBeforeTheKillCase{Kind::Tasks, true}, SentBeforeTheKillCase{Kind::Tasks, false}),
    [](const auto& info) {
        return std::string(KindName(info.param.kind)) + (info.param.onGoogle ? "_OnGoogle" : "_Here");
    });

}  // namespace
}  // namespace qmtr::test
