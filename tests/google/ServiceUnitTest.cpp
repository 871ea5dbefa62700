// The service's parts that need no server: secrets in the trace, Google error
// bodies, callbacks, settings and requests refused before anything is sent.

#include "common/Network.h"
#include "framework/ResultCodes.h"
#include "google/MaskSecrets.h"
#include "google/ServiceBase.h"
#include "google/SupportGSync.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>

namespace {

// Each case pairs a text with its expected masked form. A header value is masked to the end of its
// line, a form or query value up to the next "&", and a JSON string up to its closing quote. An
// escaped quote does not end the string, so "1//0g\"x" becomes "***". Names that only contain a
// secret's name, such as response_type or X-Authorization-Hint, stay as they are, as does a
// numeric "code". An unterminated JSON string is masked to the end of the text.
TEST(MaskSecrets, EverySecretSpelling)
{
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"Authorization: Bearer ya29.secret", "Authorization: ***"},
        {"authorization: Bearer ya29.secret", "authorization: ***"},
        {"GET /x HTTP/1.1\r\nAuthorization: Bearer t\r\nAccept: */*",
         "GET /x HTTP/1.1\r\nAuthorization: ***\r\nAccept: */*"},
        {"Proxy-Authorization: Basic dXNlcjpwdw==", "Proxy-Authorization: ***"},
        {"&refresh_token=1//0gabc&client_id=id.apps&client_secret=GOCSPX-x&grant_type=refresh_token",
         "&refresh_token=***&client_id=id.apps&client_secret=***&grant_type=refresh_token"},
        {"code=4/0Ad-abc&client_id=c&redirect_uri=http://127.0.0.1:8888",
         "code=***&client_id=c&redirect_uri=http://127.0.0.1:8888"},
        {"https://h/x?access_token=abc&alt=json", "https://h/x?access_token=***&alt=json"},
        {"{\n  \"access_token\": \"ya29.a0\",\n  \"expires_in\": 3599,\n  \"refresh_token\":\"1//0g\\\"x\",\n  "
         "\"id_token\": \"eyJ\"\n}",
         "{\n  \"access_token\": \"***\",\n  \"expires_in\": 3599,\n  \"refresh_token\":\"***\",\n  \"id_token\": "
         "\"***\"\n}"},
        // not secrets: other names that merely contain a secret's name, and numbers
        {"{\"error\":{\"code\":401,\"message\":\"x\"}}", "{\"error\":{\"code\":401,\"message\":\"x\"}}"},
        {"response_type=code&scope=a", "response_type=code&scope=a"},
        {"X-Authorization-Hint: keep", "X-Authorization-Hint: keep"},
        {"", ""},
        {"\"code\"", "\"code\""},
        {"{\"code\": \"unterminated", "{\"code\": \"***"},
    };
    // Streaming the input into the failure message makes a failing case name itself.
    for (const auto& c : cases)
        EXPECT_EQ(MaskSecrets(c.text), c.masked) << c.text;
}

// With an "error" object, reason and message come from the first entry of "errors"; the first case
// expects "Rate Limit Exceeded", not "Top". When "errors" is empty or absent, the top-level
// message is used and the reason is empty. With the string form, the string becomes the reason and
// error_description is not used. A body with no "error" still returns S_OK and empties both.
TEST(GoogleError, BothForms)
{
    struct Case {
        const char* body;
        HRESULT result;
        const char16_t* reason;
        const char16_t* message;
    };
    const Case cases[] = {
        {R"({"error":{"code":403,"message":"Top","errors":[{"domain":"usageLimits","reason":"rateLimitExceeded","message":"Rate Limit Exceeded"}]}})",
         S_OK, u"rateLimitExceeded", u"Rate Limit Exceeded"},
        {R"({"error":{"code":404,"message":"Not Found","errors":[]}})", S_OK, u"", u"Not Found"},
        {R"({"error":{"code":503,"message":"Busy","status":"UNAVAILABLE"}})", S_OK, u"", u"Busy"},
        {R"({"error":{"errors":[{"reason":"a","message":"m1"},{"reason":"b","message":"m2"}]}})", S_OK, u"a", u"m1"},
        {R"({"error":"invalid_grant","error_description":"Bad Request"})", S_OK, u"invalid_grant", u""},
        {R"({"kind":"calendar#events"})", S_OK, u"", u""},
        {"<html>503</html>", E_JSON_PARSE_FAILED, u"old", u"old"},
        {R"({"error":)", E_JSON_PARSE_FAILED, u"old", u"old"},
    };
    for (const auto& c : cases) {
        // Seeding both with "old" separates outputs that were cleared (S_OK cases) from outputs
        // left untouched (the two parse failures).
        WString reason = u"old", message = u"old";
        EXPECT_EQ(ParseGoogleError(c.body, reason, message), c.result) << c.body;
        EXPECT_EQ(reason, c.reason) << c.body;
        EXPECT_EQ(message, c.message) << c.body;
    }
}

// ReadCallback copies at most size times nmemb bytes from the cursor and advances it. The second
// call asks for 2 * 4 = 8 bytes, but only "fgh" is left, so it returns 3. At the end, and on an
// empty cursor, it returns 0.
TEST(ServiceCallbacks, ReadHeaderWrite)
{
    struct Cursor {
        const char* data;
        size_t remaining;
    } cursor{"abcdefgh", 8};
    char out[8] = {};
    EXPECT_EQ(CServiceBase::ReadCallback(out, 1, 5, &cursor), 5u);
    EXPECT_EQ(std::string(out, 5), "abcde");
    EXPECT_EQ(CServiceBase::ReadCallback(out, 2, 4, &cursor), 3u);
    EXPECT_EQ(std::string(out, 3), "fgh");
    EXPECT_EQ(CServiceBase::ReadCallback(out, 1, 8, &cursor), 0u);
    Cursor empty{"", 0};
    EXPECT_EQ(CServiceBase::ReadCallback(out, 1, 8, &empty), 0u);

    // Every call reports all of its bytes as taken. The list then holds only the three lines
    // expected below, with CR LF removed; the bare "\r\n" and "\n" lines and the trailing "ab" add
    // nothing.
    HttpHeaderLines list;
    std::string lines[] = {"HTTP/1.1 200 OK\r\n", "Date: x\r\n", "No-End", "\r\n", "\n", "ab"};
    for (std::string& line : lines)
        EXPECT_EQ(CServiceBase::HeaderCallback(line.data(), 1, line.size(), &list), line.size());
    EXPECT_EQ(list, (HttpHeaderLines{"HTTP/1.1 200 OK", "Date: x", "No-End"}));
    char data[] = "xyz";
    // A null list returns 0 instead of the byte count, which libcurl treats as an error that stops
    // the transfer.
    EXPECT_EQ(CServiceBase::HeaderCallback(data, 1, 3, nullptr), 0u);

    std::string text;
    EXPECT_EQ(CServiceBase::WriteCallback(data, 1, 3, &text), 3u);
    EXPECT_EQ(text, "xyz");
    EXPECT_EQ(CServiceBase::WriteCallback(data, 1, 3, nullptr), 0u);
    // a reply past the limit ends the transfer before anything is read
    EXPECT_EQ(CServiceBase::WriteCallback(data, 1, HttpTransport::kMaxReplyBytes - 2, &text), 0u);
    // The text already held 3 bytes, so 3 + (kMaxReplyBytes - 2) is one byte over the limit. The
    // chunk is refused whole and nothing is appended.
    EXPECT_EQ(text, "xyz");
}

// Each pair holds a value given to SetTraceFlags and the value read back. Depending on which other
// bits come with it, a bit can be dropped, and zero clears every flag.
TEST(ServiceSettings, TraceFlagsGzipAndTokens)
{
    CServiceBase service("agent");
    const struct {
        uint32_t given;
        uint32_t stored;
    } flags[] = {{0x70000, 0x10000}, {0x20000, 0}, {0x2830000, 0x2830000}, {0x50000, 0x50000}, {0, 0}};
    for (const auto& f : flags) {
        service.SetTraceFlags(f.given);
        EXPECT_EQ(service.GetTraceFlags(), f.stored) << std::hex << f.given;
    }

    service.SetGzip(1);
    EXPECT_EQ(service.GetGzip(), 1);
    ASSERT_TRUE(service.InitCurl());
    service.SetGzip(0);
    // InitCurl creates the handle, so SetGzip(0) afterwards leaves the stored value at 1.
    EXPECT_EQ(service.GetGzip(), 1);  // fixed once the handle exists

    service.SetTokens(u"access", u"refresh");
    WString access, refresh;
    service.GetTokens(access, refresh);
    EXPECT_EQ(access, u"access");
    EXPECT_EQ(refresh, u"refresh");
    EXPECT_EQ(service.GetUserAgent(), "agent");
    // HTTPS defaults to 1, and the base class answers both token requests with E_NOT_IMPLEMENTED.
    EXPECT_EQ(service.GetHttps(), 1);
    EXPECT_EQ(service.RefreshAccessToken(), E_NOT_IMPLEMENTED);
    EXPECT_EQ(service.ExchangeAuthorizationCode("c", "r"), E_NOT_IMPLEMENTED);
}

TEST(ServiceRequests, RefusedBeforeSending)
{
    // Without InitCurl, SendRequest fails with E_INVALID_STATE, records that in reply.status and
    // reply.result, and leaves the body alone.
    CServiceBase noHandle("agent");
    HttpReply reply;
    reply.body = "kept";
    EXPECT_EQ(noHandle.SendRequest({"GET", "http://127.0.0.1:1/"}, reply), E_INVALID_STATE);
    EXPECT_EQ(reply.status, CServiceBase::kStatusNoHandle);
    EXPECT_EQ(reply.result, E_INVALID_STATE);

    CServiceBase service("agent");
    ASSERT_TRUE(service.InitCurl());
    // The method must be exactly an upper-case accepted word; a lower-case "get", HEAD, GETX and a
    // POST with no body are all refused.
    const HttpRequest refused[] = {{"get", "http://127.0.0.1:1/"},
                                   {"HEAD", "http://127.0.0.1:1/"},
                                   {"GETX", "http://127.0.0.1:1/"},
                                   {"POST", "http://127.0.0.1:1/"}};  // a POST needs a body
    for (const HttpRequest& request : refused) {
        // Resetting status each round makes every pass prove that SendRequest wrote kStatusRefused
        // itself.
        reply.status = 0;
        EXPECT_EQ(service.SendRequest(request, reply), E_INVALID_VALUE) << request.method;
        EXPECT_EQ(reply.status, CServiceBase::kStatusRefused) << request.method;
        EXPECT_EQ(reply.body, "kept");
    }
    // A count of 0 shows no refused request reached the network.
    EXPECT_EQ(service.GetRequestCount(), 0u);
}

class FixedJitterService : public CServiceBase {
public:
    using CServiceBase::CServiceBase;
    // A fixed jitter of 7 ms makes the waits between retries exact values that can be checked.
    uint32_t DrawJitterMs() override { return 7; }
};

TEST(ServiceRequests, RefusedConnectionIsTriedThreeTimes)
{
    // While scoped, the manual clock records each sleep instead of waiting.
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    FixedJitterService service("agent");
    ASSERT_TRUE(service.InitCurl());
    const std::string url =
        "http://127.0.0.1:" + std::to_string(qmtr::test::ClosedPort()) + "/calendar/v3/users/me/calendarList";
    HttpReply reply;
    reply.body = "kept";
    EXPECT_EQ(service.SendRequestWithRetry({"GET", url}, reply), E_CONNECT_FAILED);
    EXPECT_EQ(reply.result, E_CONNECT_FAILED);
    // The libcurl code travels in the top eight bits of the status.
    EXPECT_EQ(reply.status, static_cast<uint32_t>(CURLE_COULDNT_CONNECT) << 24);
    EXPECT_EQ(service.GetRequestCount(), 3u);
    // Three attempts give two waits. The base wait doubles from 1000 to 2000 ms, and each adds the
    // 7 ms jitter.
    EXPECT_EQ(clock.Sleeps(), (std::vector<uint32_t>{1007, 2007}));
    EXPECT_EQ(reply.body, "");  // emptied before each further attempt, not filled by a failed transfer

    // the file scheme is not spoken at all
    EXPECT_EQ(service.SendRequest({"GET", "file:///etc/passwd"}, reply), E_TRANSPORT_FAILED);
    // Shifting the status right by 24 recovers the libcurl code.
    EXPECT_EQ(reply.status >> 24, static_cast<uint32_t>(CURLE_UNSUPPORTED_PROTOCOL));
}

}  // namespace
