// The host process killed (SIGKILL) at random points of two-way runs of events or of tasks: the data
// file stays sound, the sync-state file is the old or a whole new one, and the
// next run converges.

#include "common/DataFileFixture.h"
#include "e2e/E2eFixture.h"
#include "framework/ResultCodes.h"
#include "standins/host/DataFileCommands.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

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

    // Kills of runs with changes on both sides, each followed by a clean run.
    void KillRounds(int group, bool openFileToo);
};

// A compound file: its signature and whole sectors.
bool IsWholeCompoundFile(const std::string& bytes)
{
    static const char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    return bytes.size() >= 1536 && bytes.size() % 512 == 0 && bytes.compare(0, 8, kSignature) == 0;
}

void KillDuringRun::KillRounds(int group, bool openFileToo)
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
        RenameLocal(round == 0 ? "Local one" : "Local one " + std::to_string(round - 1), "Local one " + n);
        expected.erase(round == 0 ? "Local one" : "Local one " + std::to_string(round - 1));
        expected["Local one " + n] = 1;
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
