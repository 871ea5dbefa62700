// The stand-in against clients that send harm: deep or invalid JSON, gzip bombs,
// endless declared lengths, connections that never finish their request.

#include "StandinClient.h"

#include "StandinUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace standin;
using namespace standin::test;

namespace {

using Hostile = StandinTest;

// A connection to the stand-in that sends `text` and then nothing more.
int Connect(uint16_t port, const std::string& text)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    return fd;
}

// What the server sent before closing the connection or before the wait ran out.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds wait, bool* closed)
{
    std::string received;
    *closed = false;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            *closed = true;
            break;
        }
        received.append(buffer, static_cast<size_t>(n));
    }
    return received;
}

TEST_F(Hostile, DeepOrInvalidJsonIsRefusedAndTheServerLives)
{
    const std::string deep(600 * 1024, '[');
    const std::string badUtf8 =
        "{\"summary\":\"caf\xC3\",\"start\":{\"date\":\"2026-12-14\"},\"end\":{\"date\":\"2026-12-15\"}}";
    const std::string lone =
        "{\"summary\":\"\xED\xA0\x80\",\"start\":{\"date\":\"2026-12-14\"},\"end\":{\"date\":\"2026-12-15\"}}";
    struct Case {
        std::string url;
        std::string body;
    };
    const Case cases[] = {
        {Api("/_standin/calendars"), deep},  // a test control, reachable without a token
        {Api("/_standin/settings"), "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}"},
        {EventsUrl(), deep},
        {EventsUrl(), badUtf8},
        {EventsUrl(), lone},  // a surrogate written in UTF-8
        {TasksUrl(), badUtf8},
    };
    for (const Case& c : cases) {
        Response r = Send("POST", c.url, c.body);
        EXPECT_EQ(400, r.status) << c.url << " " << c.body.substr(0, 40);
    }
    EXPECT_TRUE(standin_.EventIds(GoogleStandin::kPrimaryCalendarId).empty());
    EXPECT_EQ(200, Get(EventsUrl()).status);

    // Nesting up to the bound is served; the state file refuses what the server refuses.
    const std::string nested =
        "{\"summary\":\"x\",\"start\":{\"date\":\"2026-12-14\"},\"end\":{\"date\":\"2026-12-15\"},"
        "\"extendedProperties\":{\"private\":{\"a\":\"b\"}}}";
    EXPECT_EQ(200, Send("POST", EventsUrl(), nested).status);
    std::string error;
    EXPECT_FALSE(standin_.LoadStateJson(deep, &error));
    EXPECT_NE(error.find("deep"), std::string::npos) << error;
    EXPECT_FALSE(standin_.LoadStateJson("{\"userTimeZone\":\"\xFF\"}", &error));
}

TEST_F(Hostile, GzipBodiesAreDecodedOnlyForAuthorizedCallersAndWithinBounds)
{
    const std::string bomb = Gzip(std::string(40u << 20, ' '));  // past the 32 MiB a body may inflate to
    ASSERT_LT(bomb.size(), 1u << 20);
    RequestOptions gzip;
    gzip.headers = {"Content-Type: application/json", "Content-Encoding: gzip"};
    RequestOptions anonymous = gzip;
    anonymous.headers.push_back("Authorization: Bearer not-a-token");
    Response refused = client_.Send("POST", EventsUrl(), bomb, anonymous);
    EXPECT_EQ(401, refused.status);

    RequestOptions authorized = Auth(gzip.headers);
    Response tooLarge = client_.Send("POST", EventsUrl(), bomb, authorized);
    EXPECT_EQ(400, tooLarge.status);
    EXPECT_EQ("badContent", ErrorReason(tooLarge));

    // The log keeps the start of each body, never the whole of a large one.
    const auto requests = standin_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const LoggedRequest& request : requests) {
        EXPECT_LE(request.rawBody.size(), 16u << 10);
        EXPECT_LE(request.body.size(), 16u << 10);
        EXPECT_EQ(request.rawBody.substr(0, 64), bomb.substr(0, 64));
    }
    EXPECT_EQ(requests[0].body, requests[0].rawBody) << "the refused body was not decoded";
}

TEST_F(Hostile, DeclaredLengthsPastTheLimitAreRefusedAtOnce)
{
    for (const char* length : {"18446744073709551615", "18446744073709551616", "17000000"}) {
        const std::string head = std::string("POST /calendar/v3/calendars/primary/events HTTP/1.1\r\n") +
                                 "Host: 127.0.0.1\r\nAuthorization: Bearer " + accessToken_ +
                                 "\r\nContent-Type: application/json\r\nContent-Length: " + length + "\r\n\r\n{";
        const int fd = Connect(standin_.Port(), head);
        ASSERT_GE(fd, 0);
        bool closed = false;
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = ReadUntilClosed(fd, std::chrono::seconds(5), &closed);
        close(fd);
        EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << length << ": " << answer.substr(0, 80);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << length;
    }
}

TEST(HostileConnections, HalfSentRequestsTimeOutAndCannotLockOthersOut)
{
    GoogleStandin standin;
    Options options;
    options.connectionTimeoutSeconds = 1;
    options.connectionsPerClient = 16;
    ASSERT_TRUE(standin.Start(options));
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        const int fd = Connect(standin.Port(), "GET /calendar/v3/users/me/calendarList HTTP/1.1\r\nHost: x\r\n");
        if (fd >= 0)
            idle.push_back(fd);
    }

    // Another client is served within a few seconds.
    Client client;
    const auto start = std::chrono::steady_clock::now();
    long status = 0;
    while (status != 401 && std::chrono::steady_clock::now() - start < std::chrono::seconds(8)) {
        status = client.Get(standin.BaseUrl() + "/calendar/v3/users/me/calendarList").status;
        if (status != 401)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 401) << "answered (without a token) while the idle connections hang";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

    // The server closed every idle connection.
    int stillOpen = 0;
    for (int fd : idle) {
        bool closed = false;
        ReadUntilClosed(fd, std::chrono::milliseconds(2500), &closed);
        stillOpen += !closed;
        close(fd);
    }
    EXPECT_EQ(stillOpen, 0);
    standin.Stop();
}

}  // namespace
