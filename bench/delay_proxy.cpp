// A TCP proxy that delays what passes through it as a network of a given round
// trip does, to measure how long a run makes its user wait: each piece read
// from one side reaches the other half a round trip later, in order, and a new
// connection's first bytes leave a round trip after it opened (TCP's
// handshake; TLS's is not counted). An interim "100 Continue" and its body wait
// like any answer. Bandwidth is not limited.
//
//   bench_delay_proxy --upstream HOST:PORT [--round-trip-ms 150] [--port 0]
//
// The first line of output is the address clients connect to
// (http://127.0.0.1:PORT); it serves until it is ended.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Piece {
    Clock::time_point due;
    std::string bytes;  // empty: the sender closed its side
};

// One way of a connection: what was read from `from` and waits to be written to `to`.
struct Way {
    int from = -1;
    int to = -1;
    std::deque<Piece> pieces;
    size_t written = 0;  // of the first piece
    bool readEnded = false;
    bool closed = false;  // the end was passed on
};

struct Link {
    Clock::time_point opened;
    Way up;    // client to server
    Way down;  // server to client
    bool failed = false;
};

Clock::duration g_roundTrip = std::chrono::milliseconds(150);

void NonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void NoDelay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int ConnectUpstream(const std::string& host, const std::string& port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

// Reads what is there; it leaves half a round trip later, and a client's not
// before its connection's handshake would have ended.
void Read(Way& way, Clock::time_point notBefore)
{
    char buffer[65536];
    const ssize_t n = read(way.from, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    const Clock::time_point now = Clock::now();
    const Clock::time_point due = std::max(now, notBefore) + g_roundTrip / 2;
    if (n <= 0) {
        way.readEnded = true;
        way.pieces.push_back({due, {}});
        return;
    }
    way.pieces.push_back({due, std::string(buffer, static_cast<size_t>(n))});
}

// Writes what is due; false when the receiver is gone.
bool Deliver(Way& way, Clock::time_point now)
{
    while (!way.pieces.empty() && way.pieces.front().due <= now) {
        Piece& piece = way.pieces.front();
        if (piece.bytes.empty()) {
            shutdown(way.to, SHUT_WR);
            way.closed = true;
            way.pieces.pop_front();
            continue;
        }
        const ssize_t n =
            send(way.to, piece.bytes.data() + way.written, piece.bytes.size() - way.written, MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        way.written += static_cast<size_t>(n);
        if (way.written < piece.bytes.size())
            return true;
        way.written = 0;
        way.pieces.pop_front();
    }
    return true;
}

bool Due(const Way& way, Clock::time_point now) { return !way.pieces.empty() && way.pieces.front().due <= now; }

// A socket's events: read while its sender has not ended, write while what the
// other end sent is due; -1 (not polled) when neither.
pollfd Poll(int fd, const Way& reading, const Way& writing, Clock::time_point now)
{
    short events = reading.readEnded ? 0 : POLLIN;
    if (Due(writing, now))
        events |= POLLOUT;
    return {events ? fd : -1, events, 0};
}

int Serve(int listener, const std::string& upstreamHost, const std::string& upstreamPort)
{
    std::list<Link> links;
    for (;;) {
        const Clock::time_point now = Clock::now();
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        Clock::time_point next = Clock::time_point::max();
        for (const Link& link : links) {
            fds.push_back(Poll(link.up.from, link.up, link.down, now));    // the client
            fds.push_back(Poll(link.down.from, link.down, link.up, now));  // the server
            for (const Way* way : {&link.up, &link.down})
                if (!way->pieces.empty() && !Due(*way, now))
                    next = std::min(next, way->pieces.front().due);
        }
        int timeout = -1;
        if (next != Clock::time_point::max())
            timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            return 1;

        const Clock::time_point after = Clock::now();
        size_t at = 1;
        for (Link& link : links) {
            const short client = fds[at++].revents;
            const short server = fds[at++].revents;
            if (!link.up.readEnded && (client & (POLLIN | POLLHUP | POLLERR)))
                Read(link.up, link.opened + g_roundTrip);
            if (!link.down.readEnded && (server & (POLLIN | POLLHUP | POLLERR)))
                Read(link.down, after);
            if (!Deliver(link.up, after) || !Deliver(link.down, after))
                link.failed = true;
        }
        for (auto link = links.begin(); link != links.end();) {
            if (!link->failed && !(link->up.closed && link->down.closed)) {
                ++link;
                continue;
            }
            close(link->up.from);
            close(link->down.from);
            link = links.erase(link);
        }

        if (fds[0].revents & POLLIN) {
            const int client = accept(listener, nullptr, nullptr);
            const int server = client < 0 ? -1 : ConnectUpstream(upstreamHost, upstreamPort);
            if (client >= 0 && server < 0) {
                close(client);
            } else if (client >= 0) {
                for (int fd : {client, server}) {
                    NonBlocking(fd);
                    NoDelay(fd);
                }
                Link& link = links.emplace_back();
                link.opened = Clock::now();
                link.up.from = link.down.to = client;
                link.down.from = link.up.to = server;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string upstream;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--upstream")
            upstream = argv[i + 1];
        else if (option == "--round-trip-ms")
            g_roundTrip = std::chrono::milliseconds(std::atoi(argv[i + 1]));
        else if (option == "--port")
            port = std::atoi(argv[i + 1]);
    }
    const size_t colon = upstream.rfind(':');
    if (colon == std::string::npos || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s --upstream HOST:PORT [--round-trip-ms 150] [--port 0]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("http://127.0.0.1:%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    return Serve(listener, upstream.substr(0, colon), upstream.substr(colon + 1));
}
