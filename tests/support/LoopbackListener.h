#pragma once
// A listener of a test's own on a loopback address ("127.0.0.1", "::1" or
// "0.0.0.0") at a port, standing for another program that holds the port.
// It accepts nothing, so that any connection stays queued to be found with
// a non-blocking accept.
#include <QByteArray>
#include <QtGlobal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The listening descriptor, or -1 when the port cannot be taken.
inline int listenOnLoopback(const char *address, quint16 port)
{
    const QByteArray where(address);
    const bool ipv6 = where.contains(':');
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(where == "0.0.0.0" ? INADDR_ANY : INADDR_LOOPBACK);
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_port = htons(port);
    b.sin6_addr = in6addr_loopback;
    const int one = 1;
    const bool bound = ipv6 ? ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) == 0
                                  && ::bind(fd, reinterpret_cast<sockaddr *>(&b), sizeof b) == 0
                            : ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (!bound || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether a connection reached the listener (and closes it).
inline bool someoneConnected(int listener)
{
    const int reached = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (reached < 0)
        return false;
    ::close(reached);
    return true;
}
