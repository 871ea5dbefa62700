#include "common/Network.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qmtr::test {

uint16_t ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // Left bound for the program's life: a connection is refused, and no test
    // running beside it can take the port and answer.
    return ntohs(address.sin_port);
}

TakenPort::TakenPort(uint16_t port)
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 1) == 0) {
        socklen_t length = sizeof address;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
}

TakenPort::~TakenPort()
{
    if (fd_ >= 0)
        close(fd_);
}

}  // namespace qmtr::test
