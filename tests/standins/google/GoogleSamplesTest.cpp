// Replies compared with the samples of Google's public API documentation
// (Calendar "Handle API errors" and the OAuth 2.0 token reply).

#include "StandinClient.h"

#include <set>

using namespace standin;
using namespace standin::test;

namespace {

using GoogleSamples = StandinTest;

void ExpectSameJson(const char* sample, const Response& r)
{
    rapidjson::Document expected;
    expected.Parse(sample);
    ASSERT_FALSE(expected.HasParseError()) << sample;
    EXPECT_TRUE(expected == r.Json()) << "expected " << sample << "\ngot " << r.Text();
}

TEST_F(GoogleSamples, ErrorBodiesMatchTheDocumentedOnes)
{
    RequestOptions expired;
    expired.headers = {"Authorization: Bearer expired-token"};
    ExpectSameJson(R"({"error":{"errors":[{"domain":"global","reason":"authError","message":"Invalid Credentials",
                       "locationType":"header","location":"Authorization"}],"code":401,"message":"Invalid Credentials"}})",
                   client_.Get(EventsUrl(), expired));

    ExpectSameJson(R"({"error":{"errors":[{"domain":"global","reason":"notFound","message":"Not Found"}],
                       "code":404,"message":"Not Found"}})",
                   Get(EventsUrl() + "/nosuchevent"));

    std::string id = InsertEvent("x");
    Send("DELETE", EventsUrl() + "/" + id);
    ExpectSameJson(R"({"error":{"errors":[{"domain":"global","reason":"deleted","message":"Resource has been deleted"}],
                       "code":410,"message":"Resource has been deleted"}})",
                   Send("DELETE", EventsUrl() + "/" + id));

    standin_.AddFault({"GET", "", 1, 403, "rateLimitExceeded", "Rate Limit Exceeded"});
    ExpectSameJson(
        R"({"error":{"errors":[{"domain":"usageLimits","reason":"rateLimitExceeded","message":"Rate Limit Exceeded"}],
                       "code":403,"message":"Rate Limit Exceeded"}})",
        Get(EventsUrl()));
    standin_.AddFault({"GET", "", 1, 500, "backendError", ""});
    ExpectSameJson(R"({"error":{"errors":[{"domain":"global","reason":"backendError","message":"Backend Error"}],
                       "code":500,"message":"Backend Error"}})",
                   Get(EventsUrl()));

    // The documented sample comes from a list query (location timeMax); an insert names no parameter.
    Response empty = Send("POST", EventsUrl(),
                          R"({"start":{"dateTime":"2026-12-14T10:00:00Z"},"end":{"dateTime":"2026-12-14T09:00:00Z"}})");
    ExpectSameJson(
        R"({"error":{"errors":[{"domain":"calendar","reason":"timeRangeEmpty","message":"The specified time range is empty."}],
                       "code":400,"message":"The specified time range is empty."}})",
        empty);
}

TEST_F(GoogleSamples, TokenReplyHasTheDocumentedMembers)
{
    Response r = client_.Send("POST", Api("/o/oauth2/token"),
                              "grant_type=refresh_token&refresh_token=" + refreshToken_ +
                                  "&client_id=" + GoogleStandin::kDefaultClientId +
                                  "&client_secret=" + GoogleStandin::kDefaultClientSecret);
    ASSERT_EQ(200, r.status);
    std::set<std::string> members;
    auto doc = r.Json();
    for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m)
        members.insert(m->name.GetString());
    EXPECT_EQ((std::set<std::string>{"access_token", "expires_in", "scope", "token_type"}), members);
}

}  // namespace
