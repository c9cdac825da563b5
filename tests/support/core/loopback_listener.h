// A listening TCP socket on 127.0.0.1 and a free port, for servers written by hand. POSIX only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

/// Opens a socket of `type` (SOCK_STREAM, optionally with SOCK_CLOEXEC or SOCK_NONBLOCK) listening on
/// 127.0.0.1 and a port the system picks, which goes to `port`. Returns the socket, or -1 (errno set).
inline int listen_on_loopback(int& port, int type = SOCK_STREAM, int backlog = 16) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    if (fd < 0 || bind(fd, any, length) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, any, &length) != 0) {
        const int error = errno;
        if (fd >= 0) {
            close(fd);
        }
        errno = error;
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace testsupport
