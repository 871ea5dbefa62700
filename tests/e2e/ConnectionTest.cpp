// A run of both kinds goes over one kept-alive connection, a token refresh
// and writes to both Google services included.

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

}  // namespace
}  // namespace qmtr::test
