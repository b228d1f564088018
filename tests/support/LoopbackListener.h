#pragma once
// A listener of a test's own on a loopback address ("127.0.0.1", "::1" or
// "0.0.0.0") at a port, standing for another program that holds the port.
// It accepts nothing, so that any connection stays queued to be found with
// a non-blocking accept.
#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

// The listening descriptor, or -1 when the port cannot be taken. reuse:
// bound past the port's closed connections still waiting (SO_REUSEADDR).
inline int listenOnLoopback(const char *address, quint16 port, bool reuse = false)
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
    if (reuse)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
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

// A listener of another local user ("nobody") in a child process of its
// own: it takes a port on a loopback address as an unprivileged program
// would, and records every connection it gets with the first bytes sent.
class OtherUsersListener {
public:
    OtherUsersListener() = default;
    OtherUsersListener(const OtherUsersListener &) = delete;
    OtherUsersListener &operator=(const OtherUsersListener &) = delete;
    ~OtherUsersListener() { received(); }

    // True once the child listens on address at port.
    bool start(const char *address, quint16 port)
    {
        int ask[2], answer[2];
        if (::pipe2(ask, O_CLOEXEC) != 0 || ::pipe2(answer, O_CLOEXEC) != 0)
            return false;
        mPid = ::fork();
        if (mPid == 0) {
            ::close(ask[1]);
            ::close(answer[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
            // A program that has just ended can hold its listener a few
            // milliseconds more (its other threads still closing): a port
            // it leaves is taken within the bound, one another program
            // keeps is not.
            int fd = -1;
            for (int tries = 0; tries < 1000 && (fd = listenOnLoopback(address, port, true)) < 0; ++tries)
                ::usleep(10000);
            const char ready = fd >= 0 ? 'y' : 'n';
            if (::write(answer[1], &ready, 1) != 1 || fd < 0)
                ::_exit(98);
            // No allocation in the child of a threaded process.
            static char got[8192];
            size_t used = 0;
            const auto add = [&](const char *bytes, size_t n) {
                n = std::min(n, sizeof got - used);
                std::memcpy(got + used, bytes, n);
                used += n;
            };
            for (;;) {
                pollfd p[2] = {{fd, POLLIN, 0}, {ask[0], POLLIN, 0}};
                ::poll(p, 2, -1);
                if (p[0].revents & POLLIN) {
                    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) {
                        pollfd in{c, POLLIN, 0};
                        char data[64];
                        const ssize_t n = ::poll(&in, 1, 2000) > 0 ? ::recv(c, data, sizeof data, 0) : 0;
                        add("connection: ", 12);
                        add(data, n > 0 ? size_t(n) : 0);
                        add("\n", 1);
                        ::close(c);
                    }
                }
                if (p[1].revents) {
                    (void)!::write(answer[1], got, used);
                    ::_exit(0);
                }
            }
        }
        ::close(ask[0]);
        ::close(answer[1]);
        mAsk = ask[1];
        mAnswer = answer[0];
        char ready = 0;
        return mPid > 0 && ::read(mAnswer, &ready, 1) == 1 && ready == 'y';
    }

    // What reached the listener, one line a connection; the child ends.
    QByteArray received()
    {
        QByteArray got;
        if (mPid <= 0)
            return got;
        ::close(std::exchange(mAsk, -1));
        char buffer[4096];
        for (ssize_t n; (n = ::read(mAnswer, buffer, sizeof buffer)) > 0;)
            got.append(buffer, int(n));
        ::close(std::exchange(mAnswer, -1));
        ::waitpid(std::exchange(mPid, -1), nullptr, 0);
        return got;
    }

private:
    pid_t mPid = -1;
    int mAsk = -1;
    int mAnswer = -1;
};
