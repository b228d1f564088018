#include "platform/PeerCredentials.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>

namespace PeerCredentials {

namespace {

class Fd {
public:
    explicit Fd(int fd) : mFd(fd) {}
    ~Fd()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

// An IPv4-mapped IPv6 end as the plain IPv4 end it stands for.
bool unmapV4(const sockaddr_storage &in, sockaddr_storage *out)
{
    if (in.ss_family != AF_INET6)
        return false;
    const auto *six = reinterpret_cast<const sockaddr_in6 *>(&in);
    if (!IN6_IS_ADDR_V4MAPPED(&six->sin6_addr))
        return false;
    std::memset(out, 0, sizeof *out);
    auto *four = reinterpret_cast<sockaddr_in *>(out);
    four->sin_family = AF_INET;
    four->sin_port = six->sin6_port;
    std::memcpy(&four->sin_addr, six->sin6_addr.s6_addr + 12, 4);
    return true;
}

// Port in network order.
uint16_t portOf(const sockaddr_storage &a)
{
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in *>(&a)->sin_port;
    return reinterpret_cast<const sockaddr_in6 *>(&a)->sin6_port;
}

// The address as the kernel's four 32-bit words (network byte order in
// memory); IPv4 uses the first word only.
void wordsOf(const sockaddr_storage &a, uint32_t words[4])
{
    std::memset(words, 0, 4 * sizeof(uint32_t));
    if (a.ss_family == AF_INET)
        std::memcpy(words, &reinterpret_cast<const sockaddr_in *>(&a)->sin_addr, 4);
    else
        std::memcpy(words, &reinterpret_cast<const sockaddr_in6 *>(&a)->sin6_addr, 16);
}

// ---- NETLINK_SOCK_DIAG ---------------------------------------------------------

std::optional<uid_t> viaSockDiag(const sockaddr_storage &own, const sockaddr_storage &remote)
{
    Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0)
        return std::nullopt;
    // The kernel answers at once; the timeout only guards against a
    // netlink family that never does.
    timeval timeout{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message;
    std::memset(&message, 0, sizeof message);
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // An exact lookup by the four-tuple (no dump): the kernel finds the
    // socket that owns "src:sport" and is connected to "dst:dport".
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = uint8_t(own.ss_family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = portOf(own);
    message.request.id.idiag_dport = portOf(remote);
    wordsOf(own, message.request.id.idiag_src);
    wordsOf(remote, message.request.id.idiag_dst);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(sizeof message))
        return std::nullopt;

    alignas(nlmsghdr) char buffer[8192];
    ssize_t got;
    do {
        got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return std::nullopt;

    uint32_t wantSrc[4], wantDst[4];
    wordsOf(own, wantSrc);
    wordsOf(remote, wantDst);
    int length = int(got);
    for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
        if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE)
            return std::nullopt;
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto *diag = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
        // The answer must be the very socket asked for, and a connection:
        // a listening socket owns no peer.
        if (diag->idiag_family != own.ss_family || diag->idiag_state == TCP_LISTEN
            || diag->id.idiag_sport != portOf(own) || diag->id.idiag_dport != portOf(remote)
            || std::memcmp(diag->id.idiag_src, wantSrc, sizeof wantSrc) != 0
            || std::memcmp(diag->id.idiag_dst, wantDst, sizeof wantDst) != 0)
            continue;
        // A socket that no open file holds any more (closed, or a
        // time-wait remnant, which the kernel reports as uid 0) says
        // nothing about who sent what it had sent.
        if (diag->idiag_inode == 0)
            return std::nullopt;
        return uid_t(diag->idiag_uid);
    }
    return std::nullopt;
}

// ---- /proc/net/tcp and tcp6 ------------------------------------------------------

// An end as /proc/net/tcp prints it: each 32-bit address word as a
// hexadecimal number read in host order, then the port.
std::string procForm(const sockaddr_storage &a)
{
    uint32_t words[4];
    wordsOf(a, words);
    const int count = a.ss_family == AF_INET ? 1 : 4;
    std::string text;
    char part[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(part, sizeof part, "%08X", words[i]);
        text += part;
    }
    std::snprintf(part, sizeof part, ":%04X", unsigned(ntohs(portOf(a))));
    text += part;
    return text;
}

std::optional<uid_t> viaProcTable(const sockaddr_storage &own, const sockaddr_storage &remote)
{
    const char *table = own.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
    FILE *file = std::fopen(table, "re");
    if (!file)
        return std::nullopt;
    const std::string wantLocal = procForm(own);
    const std::string wantRemote = procForm(remote);
    std::optional<uid_t> found;
    char line[512];
    bool header = true;
    while (std::fgets(line, sizeof line, file)) {
        if (header) {
            header = false;
            continue;
        }
        char slot[32], local[64], rem[64];
        unsigned state = 0, uid = 0, timeout = 0;
        unsigned long inode = 0;
        char txrx[64], timer[64], retransmits[32];
        // sl local rem st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        if (std::sscanf(line, " %31s %63s %63s %x %63s %63s %31s %u %u %lu", slot, local, rem, &state, txrx, timer,
                        retransmits, &uid, &timeout, &inode)
            != 10)
            continue;
        if (state == TCP_LISTEN || wantLocal != local || wantRemote != rem)
            continue;
        // As above: only a socket still held by an open file tells.
        if (inode != 0)
            found = uid_t(uid);
        break;
    }
    std::fclose(file);
    return found;
}

std::optional<uid_t> lookup(const sockaddr_storage &own, const sockaddr_storage &remote, Source source)
{
    if (own.ss_family != remote.ss_family || (own.ss_family != AF_INET && own.ss_family != AF_INET6))
        return std::nullopt;
    return source == Source::SockDiag ? viaSockDiag(own, remote) : viaProcTable(own, remote);
}

} // namespace

bool isLoopback(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET) {
        const uint32_t host = ntohl(reinterpret_cast<const sockaddr_in *>(&address)->sin_addr.s_addr);
        return (host >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return false;
}

std::optional<uid_t> ownerOfTcpSocket(const sockaddr_storage &socketEnd, const sockaddr_storage &remoteEnd,
                                      Source source)
{
    if (std::optional<uid_t> uid = lookup(socketEnd, remoteEnd, source))
        return uid;
    // A dual-stack end sees an IPv4 peer as IPv4-mapped, while the peer's
    // own socket is a plain IPv4 one.
    sockaddr_storage own4, remote4;
    if (unmapV4(socketEnd, &own4) && unmapV4(remoteEnd, &remote4))
        return lookup(own4, remote4, source);
    return std::nullopt;
}

std::optional<uid_t> ownerOfLoopbackPeer(int socketFd)
{
    if (socketFd < 0)
        return std::nullopt;
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
        return std::nullopt;
    sockaddr_storage local, peer;
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    std::memset(&local, 0, sizeof local);
    std::memset(&peer, 0, sizeof peer);
    if (::getsockname(socketFd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0
        || ::getpeername(socketFd, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
        return std::nullopt;
    if (!isLoopback(local) || !isLoopback(peer))
        return std::nullopt;
    // The peer's socket: its own end is our peer, its remote end is us.
    if (std::optional<uid_t> uid = ownerOfTcpSocket(peer, local, Source::SockDiag))
        return uid;
    return ownerOfTcpSocket(peer, local, Source::ProcTable);
}

std::optional<uid_t> ownerOfUnixPeer(int socketFd)
{
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (socketFd < 0 || ::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0
        || length != sizeof cred || cred.pid == 0)
        return std::nullopt;
    return cred.uid;
}

} // namespace PeerCredentials
