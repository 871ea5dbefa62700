// The service against the local Google stand-in: what the server received, the
// error mapping, retries and waits, refresh on 401, gzip, TLS and time-outs.

#include "common/Network.h"
#include "common/TestEnv.h"
#include "framework/GlobalThreadMap.h"
#include "framework/LogMan.h"
#include "framework/ParserJSON.h"
#include "framework/ResultCodes.h"
#include "google/ServiceBase.h"
#include "google/ServiceBaseHTTP.h"
#include "google/SupportCurl.h"
#include "platform/Clock.h"

#include "GoogleStandin.h"
#include "StandinUtil.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using standin::Fault;
using standin::FaultKind;
using standin::GoogleStandin;

const char* const kAccess = "ya29.first-access";
const char* const kRefresh = "1//0g-refresh-token";

// The Google service's shape in small: standing headers with the bearer token,
// and a token refresh through the same request loop.
class TestService : public CServiceBase {
public:
    // The user agent given to the base becomes the first standing header and the User-Agent that
    // the server checks.
    explicit TestService(std::string tokenUrl) : CServiceBase("qmtr-test/1.0"), tokenUrl_(std::move(tokenUrl)) {}

    // The standing headers are rebuilt from scratch, User-Agent first and Authorization second.
    // StandingAndExtraHeadersInOrder checks this order. With an empty access token, no
    // Authorization header is added at all.
    void UpdateStandardHeaders() override
    {
        standardHeaders_ = {"User-Agent: " + userAgent_};
        if (!accessToken_.empty())
            standardHeaders_.push_back("Authorization: Bearer " + accessToken_);
    }

    // The refresh posts a form to the token URL through the same retry loop as every other
    // request. A reply that fails, cannot be parsed, or lacks a non-empty access_token gives
    // E_AUTHORIZATION_FAILED. On success it stores the new token, rebuilds the standing headers so
    // the repeated request carries it, and marks the token as changed.
    HRESULT RefreshAccessToken() override
    {
        ++refreshCalls;
        // Returning S_OK while keeping the old token lets SecondUnauthorizedEndsTheLoop see a
        // second 401 on the repeated request.
        if (refreshWithoutNewToken)
            return S_OK;
        const std::string form = "&refresh_token=" + refreshToken_ + "&client_id=" + GoogleStandin::kDefaultClientId +
                                 "&client_secret=" + GoogleStandin::kDefaultClientSecret + "&grant_type=refresh_token";
        HttpReply reply;
        // When the token endpoint itself answers 401, this call must not start a second refresh.
        // TokenRequestAnswering401StartsNoSecondRefresh counts exactly one refresh and two
        // requests.
        if (FAILED(SendRequestWithRetry({"POST", tokenUrl_, {}, form}, reply)))
            return E_AUTHORIZATION_FAILED;
        CParserJSON parser;
        JsonHandle root = nullptr;
        // A parse failure leaves token null, so a non-JSON body takes the same failure path as a
        // missing field.
        const char* token =
            parser.Parse(reply.body.c_str(), &root) ? CParserJSON::GetStringA(root, "access_token") : nullptr;
        if (!token || !*token)
            return E_AUTHORIZATION_FAILED;
        accessToken_ = token;
        UpdateStandardHeaders();
        SetTokenChanged(1);
        return S_OK;
    }

    // Joins every recorded trace line with a newline so that a single find can search the whole
    // trace.
    std::string AllTrace() const
    {
        std::string all;
        for (const std::string& line : trace)
            all += line + "\n";
        return all;
    }

    // Counts every call to RefreshAccessToken, including the calls that bring no new token.
    int refreshCalls = 0;
    // When set, the refresh returns S_OK without sending anything or changing the token.
    bool refreshWithoutNewToken = false;
    // Returned as the random part of each back-off wait, so the waits are exact. With 999, a 1000
    // ms base step becomes 1999.
    uint32_t jitter = 0;
    // Lines collect in the order WriteTraceLine receives them, libcurl's own request lines
    // included.
    std::vector<std::string> trace;

protected:
    // Keeps a copy of the line and still forwards it to the base, so the trace file written after
    // OpenLog gets the same line.
    void WriteTraceLine(const std::string& line) override
    {
        trace.push_back(line);
        CServiceBase::WriteTraceLine(line);
    }
    uint32_t DrawJitterMs() override { return jitter; }

private:
    std::string tokenUrl_;
};

class ServiceStandin : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server.Start({}, &error)) << error;
        server.AddTokens(kAccess, kRefresh);
        service = std::make_unique<TestService>(server.BaseUrl() + "/o/oauth2/token");
        ASSERT_TRUE(service->InitCurl());
        service->SetTokens(u"ya29.first-access", u"1//0g-refresh-token");
        service->SetTimeouts(5, 2);
    }
    void TearDown() override
    {
        // Stalled replies are released before Stop, so a handler held by a StallBeforeReply or
        // StallMidBody fault can finish instead of keeping Stop waiting.
        server.ReleaseStalls();
        server.Stop();
    }

    std::string ListUrl() const { return server.BaseUrl() + "/calendar/v3/users/me/calendarList"; }
    std::string EventsUrl() const
    {
        return server.BaseUrl() + "/calendar/v3/calendars/" + GoogleStandin::kPrimaryCalendarId + "/events";
    }
    // The wildcard path covers the calendar list and events URLs but not /o/oauth2/token. A fault
    // added here therefore never hits a token refresh. The count is the number of replies the
    // fault replaces before normal answers resume.
    void AddFault(int status, const std::string& reason, FaultKind kind = FaultKind::Json, int count = 1,
                  const std::string& message = "")
    {
        Fault fault;
        fault.path = "/calendar/v3/*";
        fault.status = status;
        fault.reason = reason;
        fault.kind = kind;
        fault.count = count;
        fault.message = message;
        server.AddFault(fault);
    }
    // Every fixture Get goes through the retry loop, so back-off, refresh and error mapping all
    // apply.
    HRESULT Get(HttpReply& reply) { return service->SendRequestWithRetry({"GET", ListUrl()}, reply); }
    HRESULT Get()
    {
        HttpReply reply;
        return Get(reply);
    }

    // The clock is declared before scopedClock, so it is built first and outlives the scope that
    // installs it. Each wait the service takes is recorded in clock.Sleeps(), unless a test
    // installs its own clock.
    platform::ManualClock clock;
    platform::ScopedClock scopedClock{clock};
    // The server is declared before service, so the service and its connection are destroyed while
    // the server still runs.
    GoogleStandin server;
    std::unique_ptr<TestService> service;
};

TEST_F(ServiceStandin, StandingAndExtraHeadersInOrder)
{
    HttpReply reply;
    // A non-zero status is set first, so the check below proves that SendRequest writes 0 into
    // reply.status on a 200.
    reply.status = 1;
    ASSERT_EQ(service->SendRequest({"GET", ListUrl(), {"X-First: 1", "X-Second: 2"}}, reply), S_OK);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_NE(reply.body.find("calendar#calendarList"), std::string::npos);
    EXPECT_NE(reply.date.find(" GMT"), std::string::npos);
    // Only rfind at position 0 matches, so the first stored header must start with the status
    // line.
    EXPECT_EQ(reply.headers.at(0).rfind("HTTP/1.1 200", 0), 0u) << "the status line comes first";
    ASSERT_EQ(service->SendRequest({"GET", ListUrl()}, reply), S_OK);

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("User-Agent"), "qmtr-test/1.0");
    EXPECT_EQ(requests[0].Header("Authorization"), std::string("Bearer ") + kAccess);
    EXPECT_EQ(requests[0].Header("X-First"), "1");
    std::vector<std::string> order;
    for (const auto& [name, value] : requests[0].headers) {
        if (name == "User-Agent" || name == "Authorization" || name == "X-First" || name == "X-Second")
            order.push_back(name);
    }
    // Only the four watched names are kept, so headers that libcurl adds itself do not disturb the
    // order check.
    EXPECT_EQ(order, (std::vector<std::string>{"User-Agent", "Authorization", "X-First", "X-Second"}));
    // nothing of the first request's extra headers survives the reset
    EXPECT_FALSE(requests[1].HasHeader("X-First"));
    EXPECT_EQ(requests[1].Header("Authorization"), std::string("Bearer ") + kAccess);
    // Both SendRequest calls count, so the total is 2 even though neither went through the retry
    // loop.
    EXPECT_EQ(service->GetRequestCount(), 2u);
}

TEST_F(ServiceStandin, MethodsAndBodiesAsReceived)
{
    // the whole body is sent, a zero byte inside included
    const std::string withZero("{\"a\":\"x\0y\"}", 11);
    const std::string json = "Content-Type: application/json";
    const std::string url = EventsUrl() + "/abc";
    HttpReply reply;
    // Return codes are ignored because only what the server received is checked: the method and
    // the raw body, byte for byte.
    service->SendRequest({"POST", EventsUrl(), {json}, withZero}, reply);
    service->SendRequest({"PUT", url, {json}, withZero}, reply);
    service->SendRequest({"PATCH", url, {}, withZero}, reply);
    // An empty body and a body left out must both reach the server as an empty body, for POST, PUT
    // and DELETE alike.
    service->SendRequest({"POST", EventsUrl(), {}, ""}, reply);
    service->SendRequest({"PUT", url}, reply);
    service->SendRequest({"DELETE", url}, reply);

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 6u);
    const struct {
        const char* method;
        std::string body;
    } expected[] = {{"POST", withZero}, {"PUT", withZero}, {"PATCH", withZero},
                    {"POST", ""},       {"PUT", ""},       {"DELETE", ""}};
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, expected[i].method) << i;
        EXPECT_EQ(requests[i].rawBody, expected[i].body) << i;
    }
}

// A body leaves with its headers: a wait for "100 Continue" costs a round trip
// per upload. libcurl asks for one before every PUT or PATCH body and before a
// POST body past 1 MiB.
TEST_F(ServiceStandin, BodiesGoAtOnceWithoutWaitingForContinue)
{
    const std::string json = "Content-Type: application/json";
    const std::string small = R"({"summary":"Small","start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"}})";
    // 2u << 20 is 2 MiB of 'x', past the 1 MiB point at which libcurl would start asking for 100
    // Continue on a POST.
    const std::string large = R"({"summary":"Large","description":")" + std::string(2u << 20, 'x') +
                              R"(","start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"}})";
    const std::string form = "grant_type=refresh_token&refresh_token=" + std::string(kRefresh);
    struct Case {
        const char* method;
        std::string path;
        // The reference binds to small or large, which outlive cases, so no 2 MiB copy is made per
        // row.
        const std::string& body;
        bool repeatable;
    };
    // Each body is sent once as repeatable and once as not, since the rewind setup may differ
    // between the two. PUT and PATCH are covered with a small body too, because libcurl asks for
    // Continue on those regardless of size.
    const Case cases[] = {
        {"POST", "", small, true},      {"POST", "", small, false},   {"POST", "", large, true},
        {"POST", "", large, false},     {"PUT", "/abc", small, true}, {"PATCH", "/abc", small, true},
        {"PATCH", "/abc", large, true},
    };
    for (const auto& c : cases) {
        HttpRequest request{c.method, EventsUrl() + c.path, {json}, c.body};
        request.repeatable = c.repeatable;
        HttpReply reply;
        service->SendRequest(request, reply);
    }
    HttpReply reply;
    // The last request goes to the token endpoint with a form body and no JSON type, covering the
    // same path that a refresh takes.
    service->SendRequest({"POST", server.BaseUrl() + "/o/oauth2/token", {}, form}, reply);

    const auto requests = server.Requests();
    // One extra request counted for any case would mean a body was sent twice.
    ASSERT_EQ(requests.size(), std::size(cases) + 1) << "each body sent once";
    for (size_t i = 0; i < requests.size(); ++i) {
        const std::string& body = i < std::size(cases) ? cases[i].body : form;
        EXPECT_FALSE(requests[i].HasHeader("Expect")) << i << " " << requests[i].method;
        // Content-Length must equal the full body size even where the server log keeps only the
        // start of the body.
        EXPECT_EQ(requests[i].Header("Content-Length"), std::to_string(body.size())) << i;
        // the log keeps a body's first 16 KiB
        EXPECT_EQ(requests[i].rawBody, body.substr(0, requests[i].rawBody.size())) << i;
        // 16u << 10 is 16384, so the 2 MiB bodies are compared only up to that many bytes.
        EXPECT_EQ(requests[i].rawBody.size(), std::min<size_t>(body.size(), 16u << 10)) << i;
    }
}

TEST_F(ServiceStandin, GzipRequestAndReplyBodies)
{
    const std::string json = R"({"summary":"Gzipped event","start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"}})";
    std::string gzipped = json;
    // A return of 1 means the string now holds gzip bytes in place of the JSON.
    ASSERT_EQ(GzipRequestBody(gzipped), 1);
    HttpReply reply;
    ASSERT_EQ(service->SendRequestWithRetry(
                  {"POST",
                   EventsUrl(),
                   {"Content-Type: application/json", "Content-Encoding: gzip", "Accept-Encoding: gzip"},
                   gzipped},
                  reply),
              S_OK);
    EXPECT_EQ(FindHeaderValue(reply.headers, "Content-Encoding: ", 1), "gzip");
    CParserJSON parser;
    JsonHandle root = nullptr;
    ASSERT_EQ(parser.Parse(reply.body.c_str(), &root), 1) << reply.body;
    EXPECT_STREQ(CParserJSON::GetStringA(root, "summary"), "Gzipped event");

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // rawBody keeps the wire bytes while body holds the server's decoded form. Together they show
    // the request was sent compressed and that it decoded to the original JSON.
    EXPECT_EQ(requests[0].rawBody, gzipped);
    EXPECT_EQ(requests[0].body, json);

    // A room given is the next reply's memory, and that reply's only.
    const HttpRequest get{"GET", EventsUrl() + "/" + CParserJSON::GetStringA(root, "id"), {"Accept-Encoding: gzip"}};
    // 4096 bytes are far past any short-string buffer, so the move hands the same heap block to
    // the service. The pointer check below relies on this.
    std::string room(4096, 'r');
    const char* memory = room.data();
    service->KeepReplyRoom(std::move(room));
    HttpReply first;
    ASSERT_EQ(service->SendRequestWithRetry(get, first), S_OK);
    EXPECT_EQ(FindHeaderValue(first.headers, "Content-Encoding: ", 1), "gzip");
    // Equal pointers show that the gzip reply was decoded straight into the given room.
    EXPECT_EQ(first.body.data(), memory);
    HttpReply second;
    ASSERT_EQ(service->SendRequestWithRetry(get, second), S_OK);
    // The second reply gets no room, since the room serves only one reply. Its decoded body must
    // still match.
    EXPECT_EQ(second.body, first.body);
}

TEST_F(ServiceStandin, ErrorMappingTable)
{
    struct Case {
        int status;
        const char* reason;
        FaultKind kind;
        const char* message;
        HRESULT code;
    };
    // Rows with the same status and different reasons or messages show that the code is chosen
    // from the error's reason and message, not from the status alone. A reason with different
    // case, like Forbidden, or an unknown one falls to E_SERVICE_ERROR.
    const Case cases[] = {
        {400, "invalid", FaultKind::Json, "Invalid sequence value.", E_HTTP_INVALID_SEQUENCE},
        {400, "invalid", FaultKind::Json, "Invalid start time.", E_HTTP_INVALID_START_TIME},
        {400, "invalid", FaultKind::Json, "Invalid resource id value.", E_HTTP_INVALID_RESOURCE_ID},
        {400, "invalid", FaultKind::Json, "Invalid value.", E_SERVICE_ERROR},
        {400, "invalid_grant", FaultKind::OAuthJson, "", E_HTTP_INVALID_GRANT},
        {400, "invalid_client", FaultKind::OAuthJson, "", E_HTTP_BAD_REQUEST},
        {400, "required", FaultKind::Json, "", E_HTTP_BAD_REQUEST},
        {400, "", FaultKind::Json, "", E_HTTP_BAD_REQUEST},
        {403, "forbidden", FaultKind::Json, "", E_HTTP_FORBIDDEN},
        {403, "Forbidden", FaultKind::Json, "", E_SERVICE_ERROR},
        {403, "cannotModifyEvent", FaultKind::Json, "", E_HTTP_CANNOT_MODIFY_EVENT},
        {403, "forbiddenForNonOrganizer", FaultKind::Json, "", E_HTTP_NOT_ORGANIZER},
        {403, "insufficientPermissions", FaultKind::Json, "", E_HTTP_INSUFFICIENT_PERMISSIONS},
        {403, "dailyLimitExceeded", FaultKind::Json, "", E_SERVICE_ERROR},
        {404, "notFound", FaultKind::Json, "", E_HTTP_NOT_FOUND},
        {404, "", FaultKind::Json, "", E_SERVICE_ERROR},
        {409, "duplicate", FaultKind::Json, "", E_HTTP_DUPLICATE_ID},
        {410, "deleted", FaultKind::Json, "", E_HTTP_GONE},
        {410, "gone", FaultKind::Json, "", E_SERVICE_ERROR},
        {410, "updatedMinTooLongAgo", FaultKind::Json, "", E_HTTP_FULL_SYNC_REQUIRED},
        {410, "fullSyncRequired", FaultKind::Json, "", E_HTTP_FULL_SYNC_REQUIRED},
        {500, "unknown", FaultKind::Json, "", E_SERVICE_ERROR},
        {503, "other", FaultKind::Json, "", E_SERVICE_ERROR},
        {401, "authError", FaultKind::Html, "", E_SERVICE_ERROR},  // not JSON: no refresh either
        {404, "", FaultKind::Malformed, "", E_JSON_PARSE_FAILED},
        {500, "", FaultKind::Empty, "", E_INVALID_STATE},
    };
    for (const auto& c : cases) {
        // Each fault has a count of 1, and none of these codes is retried. The loop therefore
        // consumes one fault per request.
        AddFault(c.status, c.reason, c.kind, 1, c.message);
        HttpReply reply;
        // The error body is expected to replace "kept", except in the Empty case, where the body
        // is never asserted.
        reply.body = "kept";
        EXPECT_EQ(Get(reply), c.code) << c.status << " " << c.reason;
        EXPECT_EQ(reply.result, c.code) << c.status << " " << c.reason;
        EXPECT_EQ(reply.status, static_cast<uint32_t>(c.status)) << c.status << " " << c.reason;
        if (c.kind != FaultKind::Empty) {
            EXPECT_NE(reply.body, "kept") << "the error body reaches the caller";
        }
    }
    // One request per row proves that no code in the table led to a retry or a refresh, not even
    // the HTML 401.
    EXPECT_EQ(server.RequestCount(), std::size(cases));
    EXPECT_EQ(service->refreshCalls, 0);
}

TEST_F(ServiceStandin, BackOffWaitsAndAttemptCounts)
{
    service->jitter = 999;
    struct Case {
        int status;
        const char* reason;
        int faults;
        HRESULT code;
        std::vector<uint32_t> waits;
        FaultKind kind = FaultKind::Json;
    };
    // Each wait is a doubling base plus the 999 ms jitter: 1000+999, 2000+999 and so on up to
    // 32000+999. Seven faults give seven attempts and six waits before E_HTTP_RATE_LIMIT.
    const std::vector<uint32_t> rateLimitWaits = {1999, 2999, 4999, 8999, 16999, 32999};
    const Case cases[] = {
        {403, "rateLimitExceeded", 7, E_HTTP_RATE_LIMIT, rateLimitWaits},
        // Google's other rate limit forms take the same back-off.
        {403, "userRateLimitExceeded", 7, E_HTTP_RATE_LIMIT, rateLimitWaits},
        {429, "rateLimitExceeded", 7, E_HTTP_RATE_LIMIT, rateLimitWaits},
        {429, "", 7, E_HTTP_RATE_LIMIT, rateLimitWaits, FaultKind::Html},
        {403, "quotaExceeded", 6, E_HTTP_QUOTA_EXCEEDED, {1999, 2999, 4999, 8999, 16999}},
        {503, "backendError", 3, E_HTTP_BACKEND_UNAVAILABLE, {2999, 4999}},
        {503, "UNAVAILABLE", 3, E_HTTP_BACKEND_UNAVAILABLE, {2999, 4999}},
        {500, "backendError", 3, E_HTTP_BACKEND_ERROR, {2999, 4999}},
        {500, "internal_failure", 3, E_HTTP_INTERNAL_FAILURE, {2999, 4999}},
        {500, "backendError", 2, S_OK, {2999, 4999}},  // the third attempt succeeds
        // The front ends' gateway errors and error pages are back-end errors too.
        {502, "", 3, E_HTTP_BACKEND_UNAVAILABLE, {2999, 4999}, FaultKind::Html},
        {504, "backendError", 3, E_HTTP_BACKEND_UNAVAILABLE, {2999, 4999}},
        {500, "", 3, E_HTTP_BACKEND_UNAVAILABLE, {2999, 4999}, FaultKind::Html},
        {503, "", 2, S_OK, {2999, 4999}, FaultKind::Html},
        {404, "notFound", 1, E_HTTP_NOT_FOUND, {}},  // not retried
    };
    for (const auto& c : cases) {
        // Requests and faults are cleared per row. A row that succeeds early leaves unused fault
        // counts that would otherwise reach the next row.
        server.ClearRequests();
        server.ClearFaults();
        // A row-local clock replaces the fixture's clock for this iteration only, so Sleeps()
        // holds only this row's waits.
        platform::ManualClock caseClock;
        platform::ScopedClock scoped(caseClock);
        AddFault(c.status, c.reason, c.kind, c.faults);
        EXPECT_EQ(Get(), c.code) << c.status << " " << c.reason;
        // On success the server saw every fault plus the final good reply. For example, the 500
        // row with 2 faults expects 3 requests. A failure stops at the last fault.
        const size_t attempts = c.code == S_OK ? static_cast<size_t>(c.faults) + 1 : static_cast<size_t>(c.faults);
        EXPECT_EQ(server.RequestCount(), attempts) << c.status << " " << c.reason;
        EXPECT_EQ(caseClock.Sleeps(), c.waits) << c.status << " " << c.reason;
    }
}

TEST_F(ServiceStandin, RetryAfterLengthensTheWaitWithinABound)
{
    service->jitter = 0;
    // An HTTP date counts from the reply's own "Date", the stand-in's clock, in whole seconds.
    const int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(server.Now().time_since_epoch()).count();
    const std::string inTwentySeconds = standin::FormatHttpDate(nowMs + 20000);
    struct Case {
        int status;
        const char* reason;
        std::string retryAfter;
        uint32_t wait;
        uint32_t tolerance;
    };
    // With jitter 0, the plain back-off for the first wait is 1000 ms. A Retry-After above that
    // replaces it, while one that is lower, unparseable or out of range keeps 1000. Values past
    // 60000 ms are cut to 60000, including the 20-digit number.
    const Case cases[] = {
        {429, "rateLimitExceeded", "7", 7000, 0},
        {503, "backendError", "30", 30000, 0},
        {403, "rateLimitExceeded", "0", 1000, 0},       // shorter than the back-off: the back-off stands
        {429, "rateLimitExceeded", "86400", 60000, 0},  // never longer than the bound
        {429, "rateLimitExceeded", "99999999999999999999", 60000, 0},
        {429, "rateLimitExceeded", "soon", 1000, 0},
        {503, "backendError", inTwentySeconds, 20000, 2000},
    };
    for (const auto& c : cases) {
        server.ClearFaults();
        platform::ManualClock caseClock;
        platform::ScopedClock scoped(caseClock);
        Fault fault;
        fault.path = "/calendar/v3/*";
        fault.status = c.status;
        fault.reason = c.reason;
        fault.retryAfter = c.retryAfter;
        server.AddFault(fault);
        EXPECT_EQ(Get(), S_OK) << c.retryAfter;
        ASSERT_EQ(caseClock.Sleeps().size(), 1u) << c.retryAfter;
        EXPECT_NEAR(caseClock.Sleeps()[0], c.wait, c.tolerance) << c.retryAfter;
    }
}

TEST_F(ServiceStandin, ARequestThatMustNotRepeatIsNotSentAgainAfterAServerError)
{
    // A server error may come after the request took effect; a refusal before it did not.
    struct Case {
        int status;
        const char* reason;
        FaultKind kind;
        HRESULT code;
        size_t requests;
    };
    // Only the 429 row is retried. Its three faults and the fourth, successful attempt make 4
    // requests. Every server error and the dropped connection end after one request.
    const Case cases[] = {
        {503, "backendError", FaultKind::Json, E_HTTP_BACKEND_UNAVAILABLE, 1},
        {500, "backendError", FaultKind::Applied, E_HTTP_BACKEND_ERROR, 1},
        {502, "", FaultKind::Html, E_HTTP_BACKEND_UNAVAILABLE, 1},
        {429, "rateLimitExceeded", FaultKind::Json, S_OK, 4},
        // libcurl itself would send it again on a kept-alive connection that closes without an answer.
        {0, "", FaultKind::Drop, E_TRANSPORT_FAILED, 1},
    };
    for (const auto& c : cases) {
        server.ClearRequests();
        Fault fault;
        fault.method = "POST";
        fault.path = "/calendar/v3/*";
        fault.status = c.status;
        fault.reason = c.reason;
        fault.kind = c.kind;
        // A count of 3 is enough for the 429 row to need retries. The other rows leave unused
        // counts, which ClearFaults below removes.
        fault.count = 3;
        server.AddFault(fault);
        HttpRequest request{"POST",
                            EventsUrl(),
                            {"Content-Type: application/json"},
                            R"({"summary":"Once","start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"}})"};
        // With repeatable false, a reply that may follow an applied request must not cause a
        // resend.
        request.repeatable = false;
        HttpReply reply;
        EXPECT_EQ(service->SendRequestWithRetry(request, reply), c.code) << c.status;
        EXPECT_EQ(server.RequestCount(), c.requests) << c.status;
        server.ClearFaults();
    }
}

TEST_F(ServiceStandin, UnauthorizedRefreshesOnceAndRepeatsAtOnce)
{
    // Expiring the tokens makes the first list request get 401 while the refresh token still
    // works.
    server.ExpireAccessTokens();
    ASSERT_EQ(Get(), S_OK);
    EXPECT_EQ(service->refreshCalls, 1);
    EXPECT_EQ(service->GetTokenChanged(), 1);
    // The fixture clock recorded no waits, so the repeat after the refresh follows at once with no
    // back-off.
    EXPECT_TRUE(clock.Sleeps().empty());

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].status, 401);
    EXPECT_EQ(requests[1].path, "/o/oauth2/token");
    // The grant type must travel in the form body, not in the URL's query.
    EXPECT_EQ(requests[1].Query("grant_type"), "");
    EXPECT_NE(requests[1].body.find("grant_type=refresh_token"), std::string::npos);
    EXPECT_EQ(requests[2].status, 200);
    const auto issued = server.IssuedAccessTokens();
    ASSERT_FALSE(issued.empty());
    // The repeated request must carry the token the server issued last, not kAccess.
    EXPECT_EQ(requests[2].Header("Authorization"), "Bearer " + issued.back());
}

// Requests, retries after errors and a token refresh all go over the one
// kept-alive connection.
TEST_F(ServiceStandin, SeveralRequestsKeepOneConnection)
{
    ASSERT_EQ(Get(), S_OK);
    AddFault(500, "backendError");
    ASSERT_EQ(Get(), S_OK);
    AddFault(404, "notFound");
    EXPECT_EQ(Get(), E_HTTP_NOT_FOUND);
    server.ExpireAccessTokens();
    ASSERT_EQ(Get(), S_OK);
    HttpReply reply;
    ASSERT_EQ(
        service->SendRequestWithRetry({"POST",
                                       EventsUrl(),
                                       {"Content-Type: application/json"},
                                       R"({"summary":"a","start":{"date":"2026-12-01"},"end":{"date":"2026-12-02"}})"},
                                      reply),
        S_OK);

    const auto requests = server.Requests();
    // The eight requests are one plain GET, a 500 and its retry, one 404, then a 401, a token
    // request and a successful repeat, and finally the POST.
    ASSERT_EQ(requests.size(), 8u);
    // A zero connection id would make the equality loop below pass trivially, so it is ruled out
    // first.
    EXPECT_NE(requests[0].connection, 0);
    for (const auto& request : requests)
        EXPECT_EQ(request.connection, requests[0].connection) << request.method << " " << request.path;
}

TEST_F(ServiceStandin, SecondUnauthorizedEndsTheLoop)
{
    server.ExpireAccessTokens();
    service->refreshWithoutNewToken = true;
    HttpReply reply;
    // The refresh claims success but the repeat still gets 401, so the loop stops with
    // E_HTTP_UNAUTHORIZED instead of refreshing again.
    EXPECT_EQ(Get(reply), E_HTTP_UNAUTHORIZED);
    EXPECT_EQ(reply.status, 401u);
    // The two requests are the first 401 and the single repeat. No token request is sent, because
    // refreshWithoutNewToken skips it.
    EXPECT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(service->refreshCalls, 1);
}

TEST_F(ServiceStandin, UnauthorizedAfterRateLimitIsRefreshed)
{
    AddFault(403, "rateLimitExceeded");
    AddFault(401, "authError");
    EXPECT_EQ(Get(), S_OK);
    EXPECT_EQ(service->refreshCalls, 1);
    // The 403 rate limit costs one 1000 ms wait with jitter 0. The 401 after it refreshes at once
    // and adds no wait.
    EXPECT_EQ(clock.Sleeps(), (std::vector<uint32_t>{1000}));
    EXPECT_EQ(server.RequestCount(), 4u);  // 403, 401, token, 200
}

TEST_F(ServiceStandin, TokenRequestAnswering401StartsNoSecondRefresh)
{
    server.ExpireAccessTokens();
    Fault tokenFault;
    tokenFault.path = "/o/oauth2/token";
    tokenFault.status = 401;
    tokenFault.reason = "authError";
    tokenFault.kind = FaultKind::Json;
    // A count of 5 means any further token request would also get 401. The request count of 2
    // below shows that none was sent.
    tokenFault.count = 5;
    server.AddFault(tokenFault);
    EXPECT_EQ(Get(), E_AUTHORIZATION_FAILED);
    EXPECT_EQ(service->refreshCalls, 1);
    EXPECT_EQ(server.RequestCount(), 2u);  // the refused request and one token request
}

TEST_F(ServiceStandin, TraceOfARefreshHoldsNoSecret)
{
    qmtr::test::TempDir dir;
    // The path goes to OpenLog as UTF-16. The test reads the trace through AllTrace, not from the
    // file.
    service->OpenLog(platform::ToUtf16((dir / "http.txt").string()));
    server.ExpireAccessTokens();
    ASSERT_EQ(Get(), S_OK);
    const std::string trace = service->AllTrace();
    ASSERT_NE(trace.find("grant_type=refresh_token"), std::string::npos) << trace;
    // This line comes from libcurl's own trace output, so it proves those lines pass through
    // WriteTraceLine as well.
    ASSERT_NE(trace.find("> GET /calendar/v3/users/me/calendarList"), std::string::npos) << "libcurl's own lines";
    // Every issued token is added, so a leak of the token obtained during the refresh would be
    // caught too.
    std::vector<std::string> secrets = {kAccess, kRefresh, GoogleStandin::kDefaultClientSecret};
    for (const std::string& token : server.IssuedAccessTokens())
        secrets.push_back(token);
    for (const std::string& secret : secrets)
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    // Both masks are checked as present, so the search for secrets cannot pass just because
    // nothing was traced.
    EXPECT_NE(trace.find("Authorization: ***"), std::string::npos);
    EXPECT_NE(trace.find("\"access_token\": \"***\""), std::string::npos);
}

TEST_F(ServiceStandin, DatesAndRedirects)
{
    HttpReply reply;
    // An error reply must leave a date set before the call unchanged.
    reply.date = "kept";
    AddFault(404, "notFound");
    EXPECT_EQ(Get(reply), E_HTTP_NOT_FOUND);
    EXPECT_EQ(reply.date, "kept");

    // a 3xx answer is a success carrying its own body; no redirect is followed
    const std::string url = server.BaseUrl() +
                            "/o/oauth2/auth?response_type=code&client_id=" + GoogleStandin::kDefaultClientId +
                            "&redirect_uri=http://127.0.0.1:1&scope=x";
    EXPECT_EQ(service->SendRequest({"GET", url}, reply), S_OK);
    EXPECT_EQ(server.RequestCount(), 2u);
    EXPECT_NE(reply.body, "");
}

TEST_F(ServiceStandin, DroppedAndStalledRepliesEndWithTheTransportCode)
{
    const struct {
        FaultKind kind;
        int status;
    } cases[] = {{FaultKind::Drop, 500}, {FaultKind::StallMidBody, 200}, {FaultKind::StallBeforeReply, 200}};
    // a stall after part of the body is seen within a second only when any slow
    // speed counts; with the default of one byte a second it takes a few seconds more
    service->SetTimeouts(5, 1, 100000);
    for (const auto& c : cases) {
        server.ClearRequests();
        AddFault(c.status, "", c.kind);
        HttpReply reply;
        reply.body = "kept";
        EXPECT_EQ(Get(reply), E_TRANSPORT_FAILED) << static_cast<int>(c.kind);
        // A transport failure is reported with libcurl's code in the top byte of status, so a
        // non-zero top byte marks a failure below HTTP.
        EXPECT_NE(reply.status >> 24, 0u);
        EXPECT_EQ(reply.body, "kept") << "a failed transfer leaves the caller's body";
        EXPECT_EQ(server.RequestCount(), 1u) << "not retried";
        // Each stalled handler is released before the next row, so it does not hold the server
        // while the next fault is served.
        server.ReleaseStalls();
    }
}

TEST_F(ServiceStandin, ProxyChosenByScheme)
{
    // Nothing listens at ClosedPort, so any request the server records must have come through the
    // proxy.
    const HttpRequest unreachable{
        "GET", "http://127.0.0.1:" + std::to_string(qmtr::test::ClosedPort()) + "/calendar/v3/users/me/calendarList"};
    HttpReply reply;
    // the HTTP proxy carries an http URL
    service->SetProxy(1, platform::ToUtf16(server.HostPort()), u"", u"user", u"secret");
    service->SendRequest(unreachable, reply);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Proxy-Authorization").rfind("Basic ", 0), 0u);

    // an empty chosen proxy means a direct connection even when the other is set
    service->SetProxy(1, u"", platform::ToUtf16(server.HostPort()), u"", u"");
    // The first proxy is empty, so the http URL connects directly to the closed port. It does not
    // fall back to the proxy set second.
    EXPECT_EQ(service->SendRequest(unreachable, reply), E_CONNECT_FAILED);
    EXPECT_EQ(server.RequestCount(), 1u);
    // With the first argument 0, the proxy named first is ignored, so the request again goes to
    // the closed port.
    service->SetProxy(0, platform::ToUtf16(server.HostPort()), u"", u"", u"");
    EXPECT_EQ(service->SendRequest(unreachable, reply), E_CONNECT_FAILED);
}

class ServiceTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // MakeTestPki creates a certificate, its key, its CA file and an unrelated CA file in the
        // temporary directory. The server then starts with the certificate over HTTPS.
        ASSERT_TRUE(standin::MakeTestPki(dir.Path(), &pki, &error)) << error;
        standin::Options options;
        options.https = true;
        options.certFile = pki.certFile;
        options.keyFile = pki.keyFile;
        ASSERT_TRUE(server.Start(options, &error)) << error;
        server.AddTokens(kAccess, kRefresh);
    }
    void TearDown() override { server.Stop(); }

    qmtr::test::TempDir dir;
    standin::TestPki pki;
    GoogleStandin server;
};

TEST_F(ServiceTls, CertificateFromAnUnknownAuthorityIsRefused)
{
    // A local clock records any back-off, since this fixture has no clock member.
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    TestService service(server.BaseUrl() + "/o/oauth2/token");
    ASSERT_TRUE(service.InitCurl());
    service.SetTokens(u"ya29.first-access", u"1//0g-refresh-token");
    const std::string url = server.BaseUrl() + "/calendar/v3/users/me/calendarList";
    HttpReply reply;

    service.SetCaFile(pki.otherCaFile.string());
    HRESULT hr = service.SendRequestWithRetry({"GET", url}, reply);
    // Either code is accepted, but the top byte of status must still be libcurl's peer
    // verification failure.
    EXPECT_TRUE(hr == E_TRANSPORT_FAILED || hr == E_CONNECT_FAILED) << std::hex << hr;
    EXPECT_EQ(reply.status >> 24, static_cast<uint32_t>(CURLE_PEER_FAILED_VERIFICATION));
    // A count of 0 means the handshake failed before any request reached the server.
    EXPECT_EQ(server.RequestCount(), 0u);

    service.SetCaFile(pki.caFile.string());
    EXPECT_EQ(service.SendRequestWithRetry({"GET", url}, reply), S_OK);
    EXPECT_EQ(server.RequestCount(), 1u);

    // the plain request checks the peer the same way
    CServiceBaseHTTP plain;
    const std::vector<std::string> headers = {std::string("Authorization: Bearer ") + kAccess};
    plain.SetCaFile(pki.otherCaFile.string());
    std::string response;
    EXPECT_EQ(plain.Perform(url, headers, response) >> 24, static_cast<uint32_t>(CURLE_PEER_FAILED_VERIFICATION));
    plain.SetCaFile(pki.caFile.string());
    // With the right CA, Perform returns 0 for a 200. Errors come back as an HTTP status or as
    // libcurl's code shifted into the top byte.
    EXPECT_EQ(plain.Perform(url, headers, response), 0u);
    EXPECT_NE(response.find("calendar#calendarList"), std::string::npos);
}

TEST_F(ServiceStandin, PlainRequest)
{
    CServiceBaseHTTP plain;
    const std::vector<std::string> headers = {std::string("Authorization: Bearer ") + kAccess, "Accept-Encoding: gzip",
                                              "User-Agent: qmtr-update/1.0"};
    std::string response;
    EXPECT_EQ(plain.Perform(ListUrl(), headers, response), 0u);
    EXPECT_NE(response.find("calendar#calendarList"), std::string::npos) << "gzip reply decoded";

    // For an HTTP error, Perform returns the status itself and puts a short text in response, not
    // the server's body.
    EXPECT_EQ(plain.Perform(server.BaseUrl() + "/nowhere", {}, response), 404u);
    EXPECT_EQ(response, "HTTP Error Code: 404");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("User-Agent"), "qmtr-update/1.0");
    // The second request was sent with no headers, and no Authorization from the first request
    // remains on the reused handle.
    EXPECT_FALSE(requests[1].HasHeader("Authorization")) << "nothing survives from the first request";

    AddFault(200, "", FaultKind::StallBeforeReply);
    // The stalled reply must end through libcurl's time-out, which is read from the top byte of
    // the result.
    plain.SetTimeouts(5, 1);
    EXPECT_EQ(plain.Perform(ListUrl(), headers, response) >> 24, static_cast<uint32_t>(CURLE_OPERATION_TIMEDOUT));
    server.ReleaseStalls();

    const std::string refused = "http://127.0.0.1:" + std::to_string(qmtr::test::ClosedPort()) + "/";
    // A refused connection returns the libcurl code in the top byte and puts libcurl's own error
    // text into response.
    EXPECT_EQ(plain.Perform(refused, {}, response), static_cast<uint32_t>(CURLE_COULDNT_CONNECT) << 24);
    EXPECT_EQ(response, curl_easy_strerror(CURLE_COULDNT_CONNECT));

    plain.ReleaseHandle();
    // Once the handle is released, Perform returns kNoHandle without sending. EnsureHandle returns
    // 1 when a handle is available again.
    EXPECT_EQ(plain.Perform(ListUrl(), headers, response), CServiceBaseHTTP::kNoHandle);
    EXPECT_EQ(plain.EnsureHandle(), 1);
}

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, so the find
// checks that follow would fail.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Both logs of a run in Diagnostic Mode: the thread's log and the HTTP trace file.
TEST_F(ServiceStandin, LogFilesHoldNoSecret)
{
    qmtr::test::TempDir dir;
    CLogMan threadLog;
    // A return of 0 means the thread log opened.
    ASSERT_EQ(threadLog.Open(platform::ToUtf16((dir / "full.txt").string()), 's', TRUE, 0, 1 << 20), 0);
    {
        // The scope installs threadLog as the current thread's log until the block ends, so the
        // service writes there during both Get calls.
        auto scope = CGlobalThreadMap::SetCurrentThreadLog(&threadLog);
        service->SetTraceFlags(CServiceBase::kDiagnosticTraceFlags);
        service->OpenLog(platform::ToUtf16((dir / "http.txt").string()));
        server.ExpireAccessTokens();
        // The first Get refreshes after the 401 and then meets the 400. The second Get succeeds,
        // so the logs hold an error, a refresh and a success.
        AddFault(400, "required", FaultKind::Json);
        EXPECT_EQ(Get(), E_HTTP_BAD_REQUEST);
        ASSERT_EQ(Get(), S_OK);
    }
    // The log is closed before reading so that everything written reaches the file.
    threadLog.Close();
    const std::string full = ReadFile(dir / "full.txt");
    const std::string http = ReadFile(dir / "http.txt");
    EXPECT_NE(full.find("GET " + ListUrl()), std::string::npos) << full;
    // The code is searched as lower-case hex text, the form this log is expected to use for result
    // codes.
    EXPECT_NE(full.find("0x800406b0"), std::string::npos) << full;
    EXPECT_NE(http.find("grant_type=refresh_token"), std::string::npos) << http;
    EXPECT_NE(http.find("\"access_token\": \"***\""), std::string::npos) << http;
    std::vector<std::string> secrets = {kAccess, kRefresh, GoogleStandin::kDefaultClientSecret};
    for (const std::string& token : server.IssuedAccessTokens())
        secrets.push_back(token);
    for (const std::string& secret : secrets) {
        EXPECT_EQ(full.find(secret), std::string::npos) << secret;
        EXPECT_EQ(http.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
