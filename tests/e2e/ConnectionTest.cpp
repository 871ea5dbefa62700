// A run of both kinds goes over one kept-alive connection, a token refresh
// and writes to both Google services included; every body of a run leaves at
// once with its request, and once.

#include "e2e/E2eFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace qmtr::test {
namespace {

class OneConnection : public E2eFixture {};

TEST_F(OneConnection, ARunOfBothKindsWithATokenRefreshKeepsIt)
{
    Connect(kCalendarId, kTaskListId);
    for (const Kind kind : {Kind::Events, Kind::Tasks}) {
        kind_ = kind;
        AddLocal("Local", 1, 9);
        AddGoogle("Google", 2, 10);
    }
    standin_.ExpireAccessTokens();
    RunOnOneConnection();

    int refreshes = 0;
    int eventWrites = 0;
    int taskWrites = 0;
    for (const auto& request : standin_.Requests()) {
        refreshes += request.path == "/o/oauth2/token";
        eventWrites += request.method == "POST" && request.path.rfind("/calendar/", 0) == 0;
        taskWrites += request.method == "POST" && request.path.rfind("/tasks/", 0) == 0;
    }
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(eventWrites, 1);
    EXPECT_EQ(taskWrites, 1);
}

// No upload waits a round trip for the server's "100 Continue" (an HTTP/1.1
// connection, as to the stand-in, an HTTP/1.1 proxy or Google without TLS), and
// none is sent twice: the run sends as many requests as a run of these changes
// does, and the one refused for its expired token once again after the refresh.
class UploadsOfARun : public E2eFixture, public ::testing::WithParamInterface<Kind> {};

TEST_P(UploadsOfARun, LeaveWithTheirRequestAndOnce)
{
    UseKind(GetParam());
    Seed();
    WaitPastSyncTime();
    ChangeBothSides();
    standin_.ExpireAccessTokens();
    standin_.ClearRequests();
    EXPECT_EQ(HostSync(), 0);

    const auto requests = standin_.Requests();
    int uploads = 0;
    for (const auto& request : requests) {
        EXPECT_FALSE(request.HasHeader("Expect")) << request.method << " " << request.path;
        uploads += !request.rawBody.empty();
    }
    EXPECT_GE(uploads, 3) << "a refresh, an insert and a patch";
    EXPECT_EQ(requests.size(), static_cast<size_t>(ChangedRunRequests(GetParam()) + 2));
    ExpectConverged(Expected());
}

INSTANTIATE_TEST_SUITE_P(BothKinds, UploadsOfARun, ::testing::Values(Kind::Events, Kind::Tasks),
                         [](const auto& info) { return std::string(KindName(info.param)); });

}  // namespace
}  // namespace qmtr::test
