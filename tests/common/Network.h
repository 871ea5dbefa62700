#pragma once

#include <cstdint>

namespace qmtr::test {

// A port of 127.0.0.1 on which nothing listens: bound and never listened on.
uint16_t ClosedPort();

// A listening socket on 127.0.0.1 that keeps its port taken (port 0: any free
// one); Port() is 0 when it could not listen.
class TakenPort {
public:
    explicit TakenPort(uint16_t port = 0);
    ~TakenPort();
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace qmtr::test
