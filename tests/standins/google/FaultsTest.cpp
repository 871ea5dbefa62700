#include "StandinClient.h"

#include "StandinUtil.h"

#include <thread>

using namespace standin;
using namespace standin::test;

namespace {

using Faults = StandinTest;

TEST_F(Faults, ScriptedStatusesCarryGoogleErrorBodies)
{
    struct Case {
        int status;
        const char* reason;
        const char* message;
        const char* domain;
    } cases[] = {
        {401, "authError", "Invalid Credentials", "global"},
        {403, "rateLimitExceeded", "Rate Limit Exceeded", "usageLimits"},
        {403, "quotaExceeded", "Calendar usage limits exceeded.", "usageLimits"},
        {403, "forbidden", "Forbidden", "global"},
        {404, "notFound", "Not Found", "global"},
        {410, "deleted", "Resource has been deleted", "global"},
        {500, "backendError", "Backend Error", "global"},
        {503, "backendError", "Backend Error", "global"},
        {400, "invalid", "Invalid start time.", "global"},
    };
    for (const Case& c : cases) {
        standin_.AddFault({"GET", "/calendar/v3/users/me/calendarList", 1, c.status, c.reason, c.message});
        Response r = Get(Api("/calendar/v3/users/me/calendarList"));
        EXPECT_EQ(c.status, r.status) << c.reason;
        EXPECT_EQ(c.reason, ErrorReason(r));
        EXPECT_EQ(c.message, ErrorMessage(r));
        auto doc = r.Json();
        EXPECT_EQ(c.status, doc["error"]["code"].GetInt());
        EXPECT_STREQ(c.domain, doc["error"]["errors"][0]["domain"].GetString());
        EXPECT_FALSE(r.Header("Date").empty());
    }
    EXPECT_EQ(200, Get(Api("/calendar/v3/users/me/calendarList")).status) << "each fault was used once";
}

TEST_F(Faults, CountMethodAndPathChooseTheRequests)
{
    standin_.AddFault({"PUT", "/calendar/v3/calendars/*", 2, 503, "backendError", ""});
    EXPECT_EQ(2, standin_.PendingFaults());
    std::string id = InsertEvent("x");  // POST: not matched
    const std::string body = R"({"start":{"date":"2026-12-14"},"end":{"date":"2026-12-15"}})";
    EXPECT_EQ(503, Send("PUT", EventsUrl() + "/" + id, body).status);
    EXPECT_EQ(503, Send("PUT", EventsUrl() + "/" + id, body).status);
    EXPECT_EQ(200, Send("PUT", EventsUrl() + "/" + id, body).status);
    EXPECT_EQ(0, standin_.PendingFaults());

    // an OAuth-form refusal on the token endpoint
    standin_.AddFault({"POST", "/o/oauth2/token", 1, 400, "invalid_grant", "Bad Request", FaultKind::OAuthJson});
    Response oauth = client_.Send("POST", Api("/o/oauth2/token"), "grant_type=refresh_token");
    EXPECT_EQ(400, oauth.status);
    EXPECT_STREQ("invalid_grant", oauth.Json()["error"].GetString());
}

TEST_F(Faults, BodiesThatAreNotGoogleJson)
{
    const std::string url = Api("/calendar/v3/users/me/calendarList");
    standin_.AddFault({"", "", 1, 401, "", "Sign in", FaultKind::Html});
    Response html = Get(url);
    EXPECT_EQ(401, html.status);
    EXPECT_EQ(0u, html.Header("Content-Type").rfind("text/html", 0));

    standin_.AddFault({"", "", 1, 200, "", "", FaultKind::Malformed});
    Response malformed = Get(url);
    EXPECT_EQ(200, malformed.status);
    EXPECT_EQ("application/json; charset=UTF-8", malformed.Header("Content-Type"));
    rapidjson::Document doc;
    doc.Parse(malformed.Text().c_str());
    EXPECT_TRUE(doc.HasParseError());

    standin_.AddFault({"", "", 1, 404, "", "", FaultKind::Empty});
    Response empty = Get(url);
    EXPECT_EQ(404, empty.status);
    EXPECT_TRUE(empty.body.empty());
}

TEST_F(Faults, DroppedConnectionGivesNoAnswer)
{
    standin_.AddFault({"", "", 1, 0, "", "", FaultKind::Drop});
    Response dropped = Get(Api("/calendar/v3/users/me/calendarList"));
    EXPECT_EQ(CURLE_GOT_NOTHING, dropped.curl);
    EXPECT_EQ(200, Get(Api("/calendar/v3/users/me/calendarList")).status);
    auto log = standin_.Requests();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(0, log[0].status);
    EXPECT_EQ(200, log[1].status);
}

TEST_F(Faults, StallsHoldUntilReleased)
{
    for (int i = 0; i < 30; ++i)
        InsertEvent("e" + std::to_string(i));
    standin_.AddFault({"GET", "", 1, 200, "", "", FaultKind::StallMidBody});
    Response partial;
    std::thread t([&] { partial = Get(EventsUrl()); });
    while (standin_.StalledRequests() == 0)
        std::this_thread::yield();
    standin_.ReleaseStalls();
    t.join();
    EXPECT_EQ(200, partial.status);
    EXPECT_EQ(CURLE_PARTIAL_FILE, partial.curl);
    EXPECT_FALSE(partial.body.empty());

    standin_.AddFault({"GET", "", 1, 200, "", "", FaultKind::StallBeforeReply});
    Response late;
    std::thread u([&] { late = Get(EventsUrl()); });
    while (standin_.StalledRequests() == 0)
        std::this_thread::yield();
    standin_.ReleaseStalls();
    u.join();
    EXPECT_EQ(CURLE_OK, late.curl);
    EXPECT_EQ(200, late.status);
    EXPECT_EQ(30u, late.Json()["items"].Size());
}

TEST_F(Faults, StopEndsAStall)
{
    standin_.AddFault({"GET", "", 1, 200, "", "", FaultKind::StallBeforeReply});
    Response r;
    std::thread t([&] { r = Get(EventsUrl()); });
    while (standin_.StalledRequests() == 0)
        std::this_thread::yield();
    standin_.Stop();
    t.join();
    EXPECT_NE(CURLE_OK, r.curl);
}

TEST_F(Faults, RequestLogKeepsWhatArrived)
{
    std::string gz = Gzip(R"({"summary":"zipped","start":{"date":"2026-12-14"},"end":{"date":"2026-12-15"}})");
    Response r = client_.Send("POST", EventsUrl() + "?fields=id,updated", gz,
                              Auth({"Content-Type: application/json", "Content-Encoding: gzip"}));
    ASSERT_EQ(200, r.status) << r.Text();
    auto log = standin_.Requests();
    ASSERT_EQ(1u, log.size());
    const LoggedRequest& e = log[0];
    EXPECT_EQ("POST", e.method);
    EXPECT_EQ("/calendar/v3/calendars/standin.user%40example.com/events", e.rawPath);
    EXPECT_EQ("/calendar/v3/calendars/standin.user@example.com/events", e.path);
    EXPECT_EQ("fields=id,updated", e.rawQuery);
    EXPECT_EQ("id,updated", e.Query("fields"));
    EXPECT_EQ("gzip", e.Header("content-encoding"));
    EXPECT_EQ(gz, e.rawBody);
    EXPECT_NE(std::string::npos, e.body.find("zipped"));
    EXPECT_EQ(200, e.status);
    EXPECT_LE(std::chrono::system_clock::now() - e.arrival, std::chrono::minutes(1));
    standin_.ClearRequests();
    EXPECT_EQ(0u, standin_.RequestCount());

    Response bad = client_.Send("POST", EventsUrl(), "not gzip", Auth({"Content-Encoding: gzip"}));
    EXPECT_EQ(400, bad.status);
}

TEST_F(Faults, RepliesAreGzippedWhenAskedAndSwitchedOn)
{
    InsertEvent("g");
    Response zipped = client_.Get(EventsUrl(), Auth({"Accept-Encoding: gzip"}));
    EXPECT_EQ("gzip", zipped.Header("Content-Encoding"));
    EXPECT_EQ(1u, zipped.Json()["items"].Size());
    EXPECT_EQ("", Get(EventsUrl()).Header("Content-Encoding")) << "not asked";
    standin_.SetGzipReplies(false);
    EXPECT_EQ("", client_.Get(EventsUrl(), Auth({"Accept-Encoding: gzip"})).Header("Content-Encoding"));
}

TEST_F(Faults, KeepAliveReusesTheConnection)
{
    EXPECT_EQ(1, Get(EventsUrl()).connects);
    EXPECT_EQ(0, Get(EventsUrl()).connects);
}

}  // namespace
