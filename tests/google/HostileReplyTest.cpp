// The service against peers that answer to harm it: a gzip bomb, a body past
// the reply limit, a reply trickled out byte by byte. Each ends with an error,
// within bounds of memory and time.

#include "framework/ResultCodes.h"
#include "google/ServiceBase.h"
#include "google/SupportGZip.h"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Answers every connection on 127.0.0.1 with the same bytes, in pieces of
// `piece` bytes `pause` apart, then closes it.
class CannedPeer {
public:
    CannedPeer(std::string reply, size_t piece = 1 << 20, std::chrono::milliseconds pause = {})
        : reply_(std::move(reply)), piece_(piece), pause_(pause)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(listener_, 8);
        socklen_t length = sizeof(address);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~CannedPeer()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/calendar/v3/x"; }

private:
    void Serve()
    {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0)
                continue;
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            for (size_t at = 0; at < reply_.size() && !stop_; at += piece_) {
                if (send(fd, reply_.data() + at, std::min(piece_, reply_.size() - at), MSG_NOSIGNAL) <= 0)
                    break;
                if (pause_.count())
                    std::this_thread::sleep_for(pause_);
            }
            close(fd);
        }
    }

    std::string reply_;
    size_t piece_;
    std::chrono::milliseconds pause_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A gzip member of `size` zero bytes: a few hundred kilobytes for 256 MiB.
std::string ZeroBomb(size_t size)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char chunk[1 << 16];
    for (size_t done = 0; done < size; done += zeros.size()) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(zeros.size());
        const int flush = done + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk);
            z.avail_out = sizeof chunk;
            deflate(&z, flush);
            out.append(chunk, sizeof chunk - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

std::string Reply(int status, const std::string& body, const std::string& extra = "")
{
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
           "\r\n" + body;
}

long PeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Outcome {
    HRESULT result;
    uint32_t status;
    long peakGrowthKb;
};

// One request from a fresh process, so that its peak memory is its own. The
// peer starts in the child: a thread running in the parent at the fork could
// hold a lock (the allocator's, under the sanitizer) that the child then waits
// on for ever.
Outcome RequestInChild(const std::string& replyText)
{
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        CannedPeer peer(replyText);
        const long before = PeakKilobytes();
        Outcome outcome{};
        {
            CServiceBase service("hostile-test");
            service.InitCurl();
            HttpReply reply;
            outcome.result = service.SendRequest({"GET", peer.Url()}, reply);
            outcome.status = reply.status;
        }
        outcome.peakGrowthKb = PeakKilobytes() - before;
        const ssize_t written = write(pipeFds[1], &outcome, sizeof outcome);
        _exit(written == sizeof outcome ? 0 : 1);
    }
    close(pipeFds[1]);
    Outcome outcome{};
    const ssize_t got = read(pipeFds[0], &outcome, sizeof outcome);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(got, static_cast<ssize_t>(sizeof outcome));
    return outcome;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakBoundKb = 512 * 1024;  // shadow memory and the quarantine of freed blocks
#else
constexpr long kPeakBoundKb = 128 * 1024;
#endif

TEST(HostileReply, GzipBombEndsWithAnErrorUnderABoundedPeak)
{
    const std::string bomb = ZeroBomb(size_t{256} << 20);
    ASSERT_LT(bomb.size(), 300u * 1024);
    ASSERT_GT(static_cast<size_t>(CGzipBuffer::kDefaultMaxOutput), HttpTransport::kMaxReplyBytes);
    for (int status : {200, 500}) {
        const Outcome outcome = RequestInChild(Reply(status, bomb, "Content-Encoding: gzip\r\n"));
        EXPECT_EQ(outcome.result, E_TRANSPORT_FAILED) << status;
        EXPECT_EQ(outcome.status >> 24, static_cast<uint32_t>(CURLE_FILESIZE_EXCEEDED)) << status;
        EXPECT_LT(outcome.peakGrowthKb, kPeakBoundKb) << status;
    }
}

TEST(HostileReply, BodyPastTheLimitEndsTheTransfer)
{
    // Declared too large: refused before the body is read.
    CannedPeer declared("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(HttpTransport::kMaxReplyBytes + 1) + "\r\n\r\n{");
    // Sent in chunks with no length: cut where it passes the limit.
    std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string piece(1 << 20, 'x');
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    for (size_t sent = 0; sent <= HttpTransport::kMaxReplyBytes; sent += piece.size())
        chunked += size + piece + "\r\n";
    chunked += "0\r\n\r\n";
    CannedPeer streamed(chunked);

    for (const CannedPeer* peer : {&declared, &streamed}) {
        CServiceBase service("hostile-test");
        ASSERT_TRUE(service.InitCurl());
        HttpReply reply;
        reply.body = "kept";
        EXPECT_EQ(service.SendRequest({"GET", peer->Url()}, reply), E_TRANSPORT_FAILED);
        EXPECT_EQ(reply.status >> 24, static_cast<uint32_t>(CURLE_FILESIZE_EXCEEDED));
        EXPECT_EQ(reply.body, "kept");
    }
}

TEST(HostileReply, TrickledReplyEndsAtTheTotalTimeOut)
{
    // Five bytes a second keep the low-speed rule content; only the total time-out ends it.
    const std::string body(100000, ' ');
    CannedPeer peer(Reply(200, body), 1, std::chrono::milliseconds(200));
    CServiceBase service("hostile-test");
    ASSERT_TRUE(service.InitCurl());
    service.SetTimeouts(5, 2);
    service.SetTotalTimeout(2);
    HttpReply reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(service.SendRequest({"GET", peer.Url()}, reply), E_TRANSPORT_FAILED);
    EXPECT_EQ(reply.status >> 24, static_cast<uint32_t>(CURLE_OPERATION_TIMEDOUT));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

}  // namespace
