// The local redirect server of the authorization, spoken to over real sockets.

#include "interface/OAuthRedirectServer.h"

#include "common/LogCapture.h"
#include "common/Network.h"
#include "common/RegistryFixture.h"
#include "framework/SettingsKeys.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <microhttpd.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

using qmtr::test::CapturedLog;
using qmtr::test::RegistryFixture;

// kState is the state the fixture's server expects; kCode is the decoded form of the code that one
// test sends percent-encoded.
constexpr const char* kState = "st4te-0f-the-link";
constexpr const char* kCode = "4/0AfJohXk-code_1";

struct Reply {
    long status = 0;
    std::string body;
    std::string location;
};

// As the curl write callback, this appends size*count bytes to the string given as WRITEDATA;
// returning the full count tells curl every byte was taken, and a smaller count would abort the
// transfer.
size_t Collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Performs one request without following redirects, so a 302 keeps its status and the target ends
// up in location; when curl fails, as when nothing listens, status stays 0.
Reply Fetch(const std::string& url, const char* method = "GET")
{
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    // Only POST gets a form body; other methods send none.
    if (std::string(method) == "POST")
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "code=x&state=y");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (location)
            reply.location = location;
    }
    curl_easy_cleanup(curl);
    return reply;
}

using qmtr::test::TakenPort;

class RedirectServer : public RegistryFixture {
protected:
    // Starts a real server for each test and sets the state it must see on every code request.
    void SetUp() override
    {
        RegistryFixture::SetUp();
        // A port beside a taken one, so that parallel test programs do not meet.
        ASSERT_NE(taken_.Port(), 0);
        // The upper end is capped at 65535 so that it stays a valid port; a taken port of 65400
        // gives the range 65400 to 65535.
        ASSERT_TRUE(server_.Start(taken_.Port(), taken_.Port() + 200 > 65535 ? 65535 : taken_.Port() + 200));
        server_.SetExpectedState(kState);
        base_ = server_.RedirectUri();
    }
    void TearDown() override
    {
        server_.Stop();
        RegistryFixture::TearDown();
    }
    // A zero timeout makes this a poll; a successful wait also resets the event, so each call
    // consumes one signal.
    bool Woken() { return platform::WaitForOne(server_.CodeEvent(), 0) == platform::kWaitObject0; }
    // The code is inserted as given, so callers must percent-encode it themselves.
    std::string WithCode(const std::string& path, const std::string& code, const std::string& state = kState)
    {
        return base_ + path + "?code=" + code + "&scope=a+b&state=" + state;
    }

    CapturedLog log_;
    TakenPort taken_;
    COAuthRedirectServer server_;
    std::string base_;
};

TEST_F(RedirectServer, TakesTheNextFreePortAndListensOnLoopbackOnly)
{
    // The first port of the range is held open, so the server must have moved past it.
    EXPECT_GT(server_.Port(), taken_.Port());
    EXPECT_EQ(server_.RedirectUri(), "http://127.0.0.1:" + std::to_string(server_.Port()));
    TakenPort second;
    COAuthRedirectServer other;
    // A range made of one taken port fails, and the redirect URI stays empty.
    EXPECT_FALSE(other.Start(second.Port(), second.Port()));
    EXPECT_TRUE(other.RedirectUri().empty());

    // Another address of this machine reaches nothing.
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        // After ntohl, the top byte is the first octet, so this skips every 127.x.x.x address.
        if ((ntohl(address->sin_addr.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        // Status 0 means the connection itself failed, which shows the server does not listen on
        // this address.
        EXPECT_EQ(Fetch("http://" + std::string(text) + ":" + std::to_string(server_.Port()) + "/success").status, 0)
            << text;
    }
    freeifaddrs(list);
}

TEST_F(RedirectServer, WithRedirectToSuccessTheCodeIsAnsweredWith302AndSuccessWakes)
{
    // The '/' is sent as %2F and must arrive decoded in GetCode.
    const Reply first = Fetch(WithCode("/", "4%2F0AfJohXk-code_1"));
    EXPECT_EQ(first.status, 302);
    EXPECT_EQ(first.body, "");
    EXPECT_EQ(first.location, base_ + "/success");
    // Storing the code does not signal; only the /success visit does.
    EXPECT_FALSE(Woken());
    EXPECT_EQ(server_.GetCode(), kCode);

    const Reply closing = Fetch(base_ + "/success");
    EXPECT_EQ(closing.status, 200);
    EXPECT_EQ(closing.body,
              "<html><body>The authorization code from the web browser has been processed. You can close your web "
              "browser now.</body></html>");
    EXPECT_TRUE(Woken());
    // The first Woken already reset the event.
    EXPECT_FALSE(Woken());  // auto-reset
}

TEST_F(RedirectServer, WithoutRedirectTheCodeRequestGetsTheClosingPageAndWakes)
{
    // With R2S at 0 the code request gets the closing page at once and signals.
    WriteSetting(settings::R2S, 0);
    const Reply reply = Fetch(WithCode("/", kCode));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, COAuthRedirectServer::kClosingPage);
    EXPECT_EQ(reply.location, "");
    EXPECT_TRUE(Woken());
    EXPECT_EQ(server_.GetCode(), kCode);
    // A request without a code wakes nothing in this mode.
    EXPECT_EQ(Fetch(base_ + "/success").body, COAuthRedirectServer::kClosingPage);
    EXPECT_FALSE(Woken());
}

TEST_F(RedirectServer, RequestsThatWakeNothing)
{
    // /success before any code, a denial, and a code on /success (stored, not yet woken).
    EXPECT_EQ(Fetch(base_ + "/success").status, 200);
    EXPECT_FALSE(Woken());
    const Reply denied = Fetch(base_ + "/?error=access_denied&state=" + kState);
    EXPECT_EQ(denied.status, 200);
    EXPECT_EQ(denied.body, COAuthRedirectServer::kClosingPage);
    EXPECT_FALSE(Woken());
    EXPECT_EQ(server_.GetCode(), "");

    // A code on /success is stored and redirected with 302, but does not signal.
    EXPECT_EQ(Fetch(WithCode("/success", "first")).status, 302);
    EXPECT_EQ(Fetch(WithCode("/", "second")).status, 302);
    EXPECT_FALSE(Woken());
    EXPECT_EQ(server_.GetCode(), "second");  // the later code replaces the earlier one
    Fetch(base_ + "/success");
    EXPECT_TRUE(Woken());
}

TEST_F(RedirectServer, ForgedRequestsAreRefusedAndChangeNothing)
{
    // "kept" is stored first; every case below must leave it in place and must not signal.
    Fetch(WithCode("/", "kept"));
    struct Case {
        const char* what;
        std::string url;
        const char* method;
        long status;
    };
    // A bad or missing state and a bad or missing code give 400, an unknown path 404, and a method
    // other than GET 405.
    const Case cases[] = {
        {"wrong state", WithCode("/", "forged", "other-state"), "GET", 400},
        {"missing state", base_ + "/?code=forged", "GET", 400},
        {"empty state", WithCode("/", "forged", ""), "GET", 400},
        {"longer state", WithCode("/", "forged", std::string(kState) + "x"), "GET", 400},
        {"code with blanks and markup", WithCode("/", "a%20b%3Cscript%3E"), "GET", 400},
        {"empty code", WithCode("/", ""), "GET", 400},
        {"code too long", WithCode("/", std::string(kMaxAuthorizationCode + 1, 'a')), "GET", 400},
        {"another path", WithCode("/evil", "forged"), "GET", 404},
        {"favicon", base_ + "/favicon.ico", "GET", 404},
        {"POST", WithCode("/", "forged"), "POST", 405},
        {"PUT", WithCode("/success", "forged"), "PUT", 405},
    };
    for (const Case& c : cases) {
        const Reply reply = Fetch(c.url, c.method);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.location, "") << c.what;
        EXPECT_EQ(server_.GetCode(), "kept") << c.what;
        EXPECT_FALSE(Woken()) << c.what;
    }
    // The 400 reply carries the refused page as its body.
    EXPECT_EQ(Fetch(WithCode("/", "forged", "other-state")).body, COAuthRedirectServer::kRefusedPage);
    // No code or state is written to the log.
    const std::string text = log_.Text();
    for (const char* secret : {"kept", "forged", "other-state", kState})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(RedirectServer, RefusesEveryCodeUntilTheStateIsKnown)
{
    // An empty expected state matches no request, not even one whose state is empty.
    server_.SetExpectedState("");
    EXPECT_EQ(Fetch(WithCode("/", kCode, "")).status, 400);
    EXPECT_EQ(server_.GetCode(), "");
}

TEST_F(RedirectServer, StopEndsListeningAndMayBeRepeated)
{
    server_.Stop();
    EXPECT_FALSE(server_.IsRunning());
    // Status 0 shows that nothing listens after Stop.
    EXPECT_EQ(Fetch(WithCode("/", kCode)).status, 0);
    // A second Stop must be harmless, and GetCode still answers afterwards.
    server_.Stop();
    EXPECT_EQ(server_.GetCode(), "");
}

TEST(RedirectServerConnections, AnIdleConnectionIsClosed)
{
    TakenPort taken;
    COAuthRedirectServer server;
    // A one-second connection timeout; the test uses its own server instead of the fixture's.
    server.SetConnectionTimeout(1);
    ASSERT_TRUE(server.Start(taken.Port(), static_cast<uint16_t>(taken.Port() + 100)));
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval limit{10, 0};
    // A 10-second receive timeout would make recv return -1; a return of 0 is an orderly close
    // from the server.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto start = std::chrono::steady_clock::now();
    char byte = 0;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);  // closed by the server, not by our time-out
    // The close has to come well before the 10-second receive limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    close(fd);
}

TEST(AuthorizationCode, CharacterSet)
{
    // Letters, digits and / - _ . ~ + = are accepted, up to kMaxAuthorizationCode characters.
    EXPECT_TRUE(IsValidAuthorizationCode("4/0AfJohXk-code_1.~+="));
    EXPECT_TRUE(IsValidAuthorizationCode(std::string(kMaxAuthorizationCode, 'a')));
    // An empty code, blanks, control characters, query or quote characters, markup, '%' and
    // non-ASCII bytes are rejected.
    for (const char* bad : {"", "a b", "a\nb", "a&b", "a\"b", "<x>", "a%41", "\xc3\xa9"})
        EXPECT_FALSE(IsValidAuthorizationCode(bad)) << bad;
    EXPECT_FALSE(IsValidAuthorizationCode(std::string(kMaxAuthorizationCode + 1, 'a')));
}

}  // namespace
