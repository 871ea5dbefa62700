// A stop requested while a two-way run waits on each of its requests in turn:
// the run ends with E_STOP_REQUESTED at its next stage, and the next run converges.

#include "e2e/E2eFixture.h"
#include "framework/ResultCodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace qmtr::test {
namespace {

// At least the requests of the run; positions past its end are skipped.
constexpr int kPositions = 9;

class StopAtEachStage : public E2eFixture, public ::testing::WithParamInterface<int> {};

TEST_P(StopAtEachStage, EndsTheRunAndTheNextRunConverges)
{
    const int position = GetParam();
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();

    // The request at the position waits until the stop is set, then goes on.
    standin::Fault stall;
    stall.kind = standin::FaultKind::StallBeforeReply;
    stall.skip = position;
    standin_.AddFault(stall);
    auto run = std::async(std::launch::async, [this] { return Run(); });
    bool stalled = false;
    while (run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        if (standin_.StalledRequests() > 0) {
            stalled = true;
            Stop().Set();
            standin_.ReleaseStalls();
            break;
        }
    }
    const auto stopped = run.get();
    standin_.ClearFaults();
    Stop().Reset();
    if (!stalled)
        GTEST_SKIP() << "the run sent " << standin_.RequestCount() << " requests";
    // Past the Google save nothing is left to stop.
    if (stopped.code != S_OK)
        EXPECT_EQ(stopped.code, E_STOP_REQUESTED);
    else
        EXPECT_GE(position, 6) << "a stop during the loads or the save ends the run";

    EXPECT_EQ(Run().code, S_OK);
    ExpectConverged(Expected());
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, StopAtEachStage, ::testing::Range(0, kPositions));

class StopBeforeTheRun : public E2eFixture {};

TEST_F(StopBeforeTheRun, EndsItBeforeAnyChangeAndTheNextRunConverges)
{
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();
    const auto googleBefore = GoogleSubjects();
    Stop().Set();
    EXPECT_EQ(Run().code, E_STOP_REQUESTED);
    Stop().Reset();
    EXPECT_EQ(GoogleSubjects(), googleBefore);
    EXPECT_EQ(Run().code, S_OK);
    ExpectConverged(Expected());
}

}  // namespace
}  // namespace qmtr::test
