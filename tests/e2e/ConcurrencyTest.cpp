// The host adds, renames and deletes events or tasks in the data file while the host
// stand-in's run of another process synchronizes it: nothing is lost or
// damaged, and the next run converges.

#include "e2e/E2eFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

namespace qmtr::test {
namespace {

class HostEditsDuringRun : public E2eFixture {
protected:
    void EditWhileARunGoesOn(bool renames);
    // The run's next request waits for an answer until the stalls are released.
    void HoldNextRequest()
    {
        standin::Fault hold;
        hold.kind = standin::FaultKind::StallBeforeReply;
        standin_.AddFault(hold);
    }
    // Until a request waits as HoldNextRequest asked (true) or the run ended (false).
    bool HeldOrEnded(pid_t pid, int& status)
    {
        for (;;) {
            // the fault taken means the request before it was answered
            if (standin_.PendingFaults() == 0 && standin_.StalledRequests() == 1)
                return true;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

void HostEditsDuringRun::EditWhileARunGoesOn(bool renames)
{
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();
    Subjects expected = Expected();

    // The run waits at each of its requests in turn while the host edits the
    // data file, so that the edits land at every stage of it, the same in every
    // pass: before it reads the data file, while it sends its changes to
    // Google, and after its check of them, before its save.
    HoldNextRequest();
    const pid_t pid = StartHostSync();
    ASSERT_NE(pid, -1);
    // Each round adds an item; every third deletes it again, every second renames the one before.
    int status = 0;
    int rounds = 0;
    for (; HeldOrEnded(pid, status); ++rounds) {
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
        HoldNextRequest();
        standin_.ReleaseStalls();
    }
    standin_.ClearFaults();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GE(rounds, ChangedRunRequests(kind_)) << "the host's edits at each request of the run";
    if (renames) {
        // right after the run, within the second of its last writes: an item
        // the run wrote into the data file and one it only sent to Google
        for (const char* subject : {"Google new", "Local new"}) {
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
