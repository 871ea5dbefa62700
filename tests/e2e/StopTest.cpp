// A stop requested while a two-way run of events or of tasks waits on each of its requests in turn:
// the run ends with E_STOP_REQUESTED at its next stage, and the next run converges.

#include "e2e/E2eFixture.h"
#include "framework/ResultCodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace qmtr::test {
namespace {

class StopAtEachStage : public E2eFixture, public ::testing::WithParamInterface<std::tuple<Kind, int>> {};

TEST_P(StopAtEachStage, EndsTheRunAndTheNextRunConverges)
{
    UseKind(std::get<0>(GetParam()));
    const int position = std::get<1>(GetParam());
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
    ASSERT_TRUE(stalled) << "the run sent " << standin_.RequestCount() << " requests";
    // Past the Google save nothing is left to stop.
    if (stopped.code != S_OK)
        EXPECT_EQ(stopped.code, E_STOP_REQUESTED);
    else
        EXPECT_GE(position, 6) << "a stop during the loads or the save ends the run";

    EXPECT_EQ(Run().code, S_OK);
    ExpectConverged(Expected());
}

std::string StopCaseName(const ::testing::TestParamInfo<std::tuple<Kind, int>>& info)
{
    return std::string(KindName(std::get<0>(info.param))) + "_at_" + std::to_string(std::get<1>(info.param));
}

std::vector<std::tuple<Kind, int>> EveryRequest()
{
    std::vector<std::tuple<Kind, int>> cases;
    for (Kind kind : {Kind::Events, Kind::Tasks})
        for (int position = 0; position < ChangedRunRequests(kind); ++position)
            cases.emplace_back(kind, position);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, StopAtEachStage, ::testing::ValuesIn(EveryRequest()), StopCaseName);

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
