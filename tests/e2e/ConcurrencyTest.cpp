// The host adds, renames and deletes events or tasks in the data file while the host
// stand-in's run of another process synchronizes it: nothing is lost or
// damaged, and the next run converges.

#include "e2e/E2eFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace qmtr::test {
namespace {

class HostEditsDuringRun : public E2eFixture {
protected:
    void EditWhileARunGoesOn(bool renames);
};

void HostEditsDuringRun::EditWhileARunGoesOn(bool renames)
{
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();
    Subjects expected = Expected();

    const pid_t pid = StartHostSync();
    ASSERT_NE(pid, -1);

    // Each round adds an event; every third deletes it again, every second renames the one before.
    // The pauses vary from a fixed seed, so that edits land at many moments of
    // the run and of its seconds, the same in every pass.
    std::mt19937 random(20);
    std::uniform_int_distribution<int> pause(1, 25);
    int status = 0;
    int rounds = 0;
    for (bool running = true; running; ++rounds) {
        running = waitpid(pid, &status, WNOHANG) == 0;
        const std::string name = "Concurrent " + std::to_string(rounds);
        AddLocal(name, 20 + rounds % 30, 9);
        expected[name] = 1;
        if (renames && rounds % 2 == 1) {
            const std::string previous = "Concurrent " + std::to_string(rounds - 1);
            if (expected.count(previous)) {
                RenameLocal(previous, previous + " renamed");
                expected.erase(previous);
                expected[previous + " renamed"] = 1;
            }
        }
        if (rounds % 3 == 2) {
            DeleteLocal(name);
            expected.erase(name);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(rounds, 3) << "the host's edits overlapped the run";
    if (renames) {
        // right after the run, within the second of its last writes: an event
        // the run wrote into the data file and one it only sent to Google
        for (const char* subject : {"Google new", "Local new"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            RenameLocal(subject, std::string(subject) + " renamed");
            expected.erase(subject);
            expected[std::string(subject) + " renamed"] = 1;
        }
    }
    ExpectDataFileSound();
    EXPECT_EQ(LocalSubjects().size(), expected.size()) << "the host's own edits";

    EXPECT_EQ(HostSync(), 0);
    ExpectConverged(expected);
}

TEST_F(HostEditsDuringRun, AddsAndDeletesAreKeptAndTheNextRunConverges) { EditWhileARunGoesOn(false); }

TEST_F(HostEditsDuringRun, TaskAddsAndDeletesAreKeptAndTheNextRunConverges)
{
    UseKind(Kind::Tasks);
    EditWhileARunGoesOn(false);
}

// Renames made during the run and right after it often share the whole second
// of the version the run recorded: the next run still sends each of them.
TEST_F(HostEditsDuringRun, RenamesAreKeptAndTheNextRunConverges) { EditWhileARunGoesOn(true); }

TEST_F(HostEditsDuringRun, TaskRenamesAreKeptAndTheNextRunConverges)
{
    UseKind(Kind::Tasks);
    EditWhileARunGoesOn(true);
}

}  // namespace
}  // namespace qmtr::test
