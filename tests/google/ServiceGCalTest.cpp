// The Google service against the local stand-in: the authorization link, the
// code exchange, the refresh and its refusals, the standing headers and the
// API addresses as the server received them.

#include "GoogleStandin.h"
#include "common/TestEnv.h"
#include "framework/ResultCodes.h"
#include "framework/TextConversions.h"
#include "google/ServiceGCal.h"
#include "google/SupportCurl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using standin::GoogleStandin;

std::string Utf8(const WString& text) { return std::string(text.begin(), text.end()); }

class ServiceGCalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standin_.Start());
        GoogleEndpoints endpoints;
        endpoints.accountsUrl = standin_.BaseUrl();
        endpoints.apiHost = standin_.HostPort();
        endpoints.clientId = GoogleStandin::kDefaultClientId;
        endpoints.clientSecret = GoogleStandin::kDefaultClientSecret;
        SetGoogleEndpoints(endpoints);
        service_.SetHttps(0);
    }
    void TearDown() override
    {
        standin_.Stop();
        ResetGoogleEndpoints();
    }

    // The browser's visit of a fresh link, with the redirect the listener adds:
    // the Location the authorization endpoint answers.
    std::string VisitLink(const std::string& redirect) { return VisitLink(redirect, service_); }
    std::string VisitLink(const std::string& redirect, CServiceGCal& service)
    {
        const std::string link = Utf8(service.BuildAuthorizationUrl());
        EXPECT_TRUE(service.InitCurl());
        HttpReply reply;
        EXPECT_EQ(service.SendRequest({"GET", link + "&redirect_uri=" + PercentEncode(redirect)}, reply), S_OK);
        return FindHeaderValue(reply.headers, "Location: ", 1);
    }

    static std::string CodeOf(const std::string& location)
    {
        const size_t at = location.find("code=") + 5;
        std::string code = location.substr(at, location.find('&', at) - at);
        for (size_t p; (p = code.find("%2F")) != std::string::npos;)
            code.replace(p, 3, "/");
        return code;
    }

    int TokenRequests() const
    {
        int count = 0;
        for (const auto& request : standin_.Requests())
            count += request.path == "/o/oauth2/token";
        return count;
    }

    GoogleStandin standin_;
    CServiceGCal service_;
};

TEST_F(ServiceGCalTest, LinkCodeExchangeAndAuthorizedRequest)
{
    const std::string redirect = "http://127.0.0.1:1234/cb?x=1";
    const std::string link = Utf8(service_.BuildAuthorizationUrl());
    ASSERT_EQ(link.rfind(standin_.BaseUrl() + "/o/oauth2/auth?", 0), 0u) << link;
    EXPECT_EQ(link.find("redirect_uri"), std::string::npos);

    const std::string location = VisitLink(redirect);
    const auto visit = standin_.Requests().back();
    EXPECT_EQ(visit.Query("scope"), "https://www.googleapis.com/auth/calendar https://www.googleapis.com/auth/tasks");
    EXPECT_EQ(visit.Query("client_id"), GoogleStandin::kDefaultClientId);
    EXPECT_EQ(visit.Query("code_challenge_method"), "S256");
    EXPECT_EQ(visit.Query("code_challenge").size(), 43u);
    EXPECT_EQ(visit.Query("state"), service_.GetAuthorizationState());
    EXPECT_GE(service_.GetAuthorizationState().size(), 43u);
    ASSERT_NE(location.find("state=" + service_.GetAuthorizationState()), std::string::npos) << location;

    const std::string code = CodeOf(location);
    ASSERT_EQ(service_.ExchangeAuthorizationCode(code, redirect), S_OK);
    EXPECT_EQ(service_.GetTokenChanged(), 1);
    const auto exchange = standin_.Requests().back();
    EXPECT_NE(exchange.body.find("code_verifier="), std::string::npos);
    EXPECT_NE(exchange.body.find("redirect_uri=http%3A%2F%2F127%2E0%2E0%2E1%3A1234%2Fcb%3Fx%3D1"), std::string::npos);

    WString access, refresh;
    service_.GetTokens(access, refresh);
    EXPECT_FALSE(access.empty());
    EXPECT_FALSE(refresh.empty());
    // The code and its verifier are spent.
    EXPECT_EQ(service_.ExchangeAuthorizationCode(code, redirect) == S_OK, false);

    COleDateTime serverDate;
    std::string body;
    uint32_t status = 0;
    ASSERT_EQ(service_.GetWithServerDate(service_.GetCalendarListUrl(), &serverDate, &body, &status), S_OK);
    EXPECT_GT(serverDate.m_dt, 0.0);
    const auto list = standin_.Requests().back();
    EXPECT_EQ(list.path, "/calendar/v3/users/me/calendarList");
    EXPECT_EQ(list.Header("Authorization"), "Bearer " + Utf8(access));
    EXPECT_EQ(list.Header("User-Agent").rfind(CServiceGCal::kUserAgentPrefix, 0), 0u);
}

// The link asks for the consent screen each time, so that a second data file,
// or the same after a reinstall, gets a refresh token of its own.
TEST_F(ServiceGCalTest, AReturningUserIsAskedForConsentAndGetsBothTokensAgain)
{
    const std::string redirect = "http://127.0.0.1:1234/";
    for (int grant = 1; grant <= 2; ++grant) {
        SCOPED_TRACE(grant);
        CServiceGCal service;
        service.SetHttps(0);
        const std::string location = VisitLink(redirect, service);
        const auto visit = standin_.Requests().back();
        EXPECT_EQ(visit.Query("access_type"), "offline");
        EXPECT_EQ(visit.Query("prompt"), "consent");
        ASSERT_EQ(service.ExchangeAuthorizationCode(CodeOf(location), redirect), S_OK);
        WString access, refresh;
        service.GetTokens(access, refresh);
        EXPECT_FALSE(refresh.empty());
    }
}

// Google leaves the refresh token out for a client the user authorized before:
// without one the service could not keep the account, so the exchange fails.
TEST_F(ServiceGCalTest, ExchangeWithoutRefreshTokenFailsAndKeepsTheTokens)
{
    service_.SetTokens(u"ya29.kept", u"1//kept");
    standin_.SetRefreshTokenOnExchange(false);
    const std::string redirect = "http://127.0.0.1:1234/";
    EXPECT_EQ(service_.ExchangeAuthorizationCode(CodeOf(VisitLink(redirect)), redirect), E_AUTHORIZATION_FAILED);
    const auto exchange = standin_.Requests().back();
    EXPECT_EQ(exchange.path, "/o/oauth2/token");
    EXPECT_EQ(exchange.status, 200) << "Google's answer was a success without the member";
    EXPECT_FALSE(exchange.HasHeader("Authorization")) << "the token endpoint takes no access token";
    WString access, refresh;
    service_.GetTokens(access, refresh);
    EXPECT_EQ(Utf8(access), "ya29.kept");
    EXPECT_EQ(Utf8(refresh), "1//kept");
    EXPECT_EQ(service_.GetTokenChanged(), 0);
}

TEST_F(ServiceGCalTest, RefreshKeepsTheRefreshTokenAndRefusalsStopAtOneRequest)
{
    standin_.AddTokens("ya29.old", "1//keep");
    service_.SetTokens(u"ya29.old", u"1//keep");
    standin_.ExpireAccessTokens();
    std::string body;
    uint32_t status = 0;
    ASSERT_EQ(service_.GetWithServerDate(service_.GetCalendarListUrl(), nullptr, &body, &status), S_OK);
    WString access, refresh;
    service_.GetTokens(access, refresh);
    EXPECT_NE(Utf8(access), "ya29.old");
    EXPECT_EQ(Utf8(refresh), "1//keep");
    EXPECT_EQ(TokenRequests(), 1);
    // The refused access token goes nowhere, least of all to the token endpoint.
    for (const auto& request : standin_.Requests())
        EXPECT_EQ(request.path == "/o/oauth2/token", !request.HasHeader("Authorization")) << request.path;

    // invalid_grant: the refresh token was revoked.
    standin_.RevokeRefreshToken("1//keep");
    standin_.ExpireAccessTokens();
    EXPECT_EQ(service_.GetWithServerDate(service_.GetCalendarListUrl(), nullptr, &body, &status),
              E_AUTHORIZATION_FAILED);
    EXPECT_EQ(TokenRequests(), 2);
    // A refused refresh token is not sent again.
    EXPECT_TRUE(service_.IsRefreshTokenRefused());
    EXPECT_EQ(service_.GetWithServerDate(service_.GetCalendarListUrl(), nullptr, &body, &status),
              E_AUTHORIZATION_FAILED);
    EXPECT_EQ(TokenRequests(), 2);

    // invalid_client answers 401 on the token request itself: no refresh of the refresh.
    standin_.AddTokens("ya29.b", "1//b");
    service_.SetTokens(u"ya29.b", u"1//b");
    standin_.ExpireAccessTokens();
    GoogleEndpoints endpoints = GetGoogleEndpoints();
    endpoints.clientSecret = "wrong";
    SetGoogleEndpoints(endpoints);
    EXPECT_EQ(service_.GetWithServerDate(service_.GetCalendarListUrl(), nullptr, &body, &status),
              E_AUTHORIZATION_FAILED);
    EXPECT_EQ(TokenRequests(), 3);
}

// The consent screen lets the user leave a scope out: each token reply says
// what the token grants, and Google refuses the API left out without a refresh.
TEST_F(ServiceGCalTest, EachTokenReplySaysWhichScopesItGrants)
{
    const std::string tasks = "https://www.googleapis.com/auth/tasks";
    standin_.SetConsentScopes(tasks);
    const std::string redirect = "http://127.0.0.1:1234/";
    ASSERT_EQ(service_.ExchangeAuthorizationCode(CodeOf(VisitLink(redirect)), redirect), S_OK);
    EXPECT_EQ(service_.GetGrantedScopes(), tasks);
    EXPECT_FALSE(service_.IsScopeGranted(GoogleScope::Calendar));
    EXPECT_TRUE(service_.IsScopeGranted(GoogleScope::Tasks));

    std::string body;
    uint32_t status = 0;
    EXPECT_EQ(service_.GetWithServerDate(service_.GetCalendarListUrl(), nullptr, &body, &status),
              E_HTTP_INSUFFICIENT_PERMISSIONS);
    EXPECT_EQ(status, 403u);
    EXPECT_EQ(service_.GetWithServerDate(service_.GetTaskListsUrl(), nullptr, &body, &status), S_OK);
    EXPECT_EQ(TokenRequests(), 1);

    standin_.ExpireAccessTokens();
    EXPECT_EQ(service_.GetWithServerDate(service_.GetTaskListsUrl(), nullptr, &body, &status), S_OK);
    EXPECT_EQ(TokenRequests(), 2);
    EXPECT_EQ(service_.GetGrantedScopes(), tasks);

    // No reply said (a record from before): every scope counts as granted.
    service_.SetGrantedScopes("");
    EXPECT_TRUE(service_.IsScopeGranted(GoogleScope::Calendar));
}

TEST(GoogleScopesTest, OnlyTheProductsScopesCountAsWholeWords)
{
    const std::string calendar = "https://www.googleapis.com/auth/calendar";
    const std::string tasks = "https://www.googleapis.com/auth/tasks";
    const struct {
        std::string text;
        std::string known;
    } cases[] = {
        {tasks + " " + calendar, calendar + " " + tasks},
        {"openid " + tasks, tasks},
        {calendar + ".readonly " + calendar + "x", ""},
        {calendar + ".readonly " + calendar, calendar},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CServiceGCal::KnownScopes(c.text), c.known) << c.text;
}

TEST_F(ServiceGCalTest, AddressesEscapeIdsAsTheServerReceivesThem)
{
    standin_.AddTokens("ya29.a", "1//a");
    service_.SetTokens(u"ya29.a", u"1//a");
    std::string body;
    uint32_t status = 0;
    service_.GetWithServerDate(service_.GetEventsUrl(u"a#b@group/x?y"), nullptr, &body, &status);
    EXPECT_EQ(standin_.Requests().back().rawPath, "/calendar/v3/calendars/a%23b%40group%2Fx%3Fy/events");
    service_.GetWithServerDate(service_.GetTasksUrl(u"L@1"), nullptr, &body, &status);
    EXPECT_EQ(standin_.Requests().back().rawPath, "/tasks/v1/lists/L@1/tasks");
    EXPECT_EQ(service_.GetTaskListsUrl(), "http://" + standin_.HostPort() + "/tasks/v1/users/@me/lists");
    // Plain http is only ever used towards this machine.
    EXPECT_EQ(service_.GetCalendarUrl(u"\u00e9").substr(0, 7), "http://");
    EXPECT_NE(service_.GetCalendarUrl(u"\u00e9").find("/calendars/%C3%A9"), std::string::npos);
}

TEST(GoogleEndpointsTest, PlainHttpAccountsUrlOnlyTowardsLoopback)
{
    GoogleEndpoints endpoints;
    endpoints.accountsUrl = "http://accounts.example.com/";
    SetGoogleEndpoints(endpoints);
    EXPECT_EQ(GetTokenEndpoint(), "https://accounts.example.com/o/oauth2/token");
    endpoints.accountsUrl = "http://127.0.0.1:8080";
    SetGoogleEndpoints(endpoints);
    EXPECT_EQ(GetTokenEndpoint(), "http://127.0.0.1:8080/o/oauth2/token");
    ResetGoogleEndpoints();
    EXPECT_EQ(GetAuthorizationEndpoint(), "https://accounts.google.com/o/oauth2/auth");
}

// Read as libcurl reads them: user-info would send the request elsewhere.
TEST(GoogleEndpointsTest, LoopbackAsLibcurlReadsTheAddress)
{
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case hosts[] = {
        {"localhost", true},
        {"LocalHost:8089", true},
        {"127.1.2.3", true},
        {"127.0.0.1:65535", true},
        {"[::1]", true},
        {"[::1]:80", true},
        {"[0:0:0:0:0:0:0:1]:80", true},
        {"[::ffff:127.0.0.1]:80", true},
        {"127.evil.com", false},
        {"127.0.0.1.evil.com", false},
        {"localhost.evil.com", false},
        {"localhost:1@evil.example", false},  // user "localhost", password "1", host evil.example
        {"user@127.0.0.1", false},
        {"127.0.0.1:1@evil.example:80", false},
        {"[::1]@evil.example", false},
        {"localhost/@evil.example", false},
        {"localhost:99999", false},  // no such port
        {"localhost:80x", false},
        {"[::2]:80", false},
        {"[::ffff:10.0.0.1]", false},
        {"", false},
    };
    for (const Case& c : hosts)
        EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;

    struct UrlCase {
        const char* accountsUrl;
        const char* tokenEndpoint;
    };
    const UrlCase urls[] = {
        {"http://localhost:1@evil.example", "https://localhost:1@evil.example/o/oauth2/token"},
        {"http://127.0.0.1@evil.example:8080", "https://127.0.0.1@evil.example:8080/o/oauth2/token"},
        {"http://[::1]:8080", "http://[::1]:8080/o/oauth2/token"},
        {"http://localhost:8080/", "http://localhost:8080/o/oauth2/token"},
        {"http://localhost:70000", "https://localhost:70000/o/oauth2/token"},
    };
    for (const UrlCase& c : urls) {
        GoogleEndpoints endpoints;
        endpoints.accountsUrl = c.accountsUrl;
        SetGoogleEndpoints(endpoints);
        EXPECT_EQ(GetTokenEndpoint(), c.tokenEndpoint) << c.accountsUrl;
    }
    ResetGoogleEndpoints();
}

}  // namespace

namespace {

TEST_F(ServiceGCalTest, GzipMarksTheUserAgentAndNoTokenSendsNoAuthorization)
{
    service_.SetGzip(1);
    ASSERT_TRUE(service_.InitCurl());
    service_.UpdateStandardHeaders();
    HttpReply reply;
    service_.SendRequest({"GET", service_.GetCalendarListUrl()}, reply);
    const auto request = standin_.Requests().back();
    const std::string agent = request.Header("User-Agent");
    EXPECT_EQ(agent.substr(agent.size() - 7), " (gzip)");
    EXPECT_FALSE(request.HasHeader("Authorization"));
}

}  // namespace
