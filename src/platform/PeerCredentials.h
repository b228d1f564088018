#pragma once
// Who is at the other end of a local TCP connection. A loopback TCP peer
// carries no credentials of its own (unlike a Unix socket's SO_PEERCRED),
// but both ends of the connection are sockets of this machine, so the
// kernel's socket table knows the peer's socket and the uid that owns it.
//
// The lookup asks the socket-diagnostics netlink family (NETLINK_SOCK_DIAG,
// inet_diag) for the one TCP socket whose local end is the peer's address
// and port and whose remote end is ours; when that family is unavailable it
// reads /proc/net/tcp (or tcp6) instead. Both sources show the sockets of
// this process's network namespace, which is where a loopback peer lives.
//
// The uid is the one the peer's socket was created under. A process that
// was handed a socket created by another keeps the creator's uid; that is
// the creator's own choice to make. A peer socket that no open file holds
// any more (the peer closed it, or only its time-wait remnant is left,
// which the kernel reports as owned by uid 0) gives no answer: what such a
// connection sent cannot be told apart from what root sent.
#include <optional>
#include <sys/socket.h>
#include <sys/types.h>

namespace PeerCredentials {

enum class Source { SockDiag, ProcTable };

// The uid owning the peer of an accepted (or connected) TCP socket, when
// both ends are on the loopback network (127.0.0.0/8 or ::1, and
// IPv4-mapped loopback). No value when the peer is elsewhere, when the
// socket is not a connected TCP socket, or when the kernel no longer knows
// the peer's socket (it has gone).
std::optional<uid_t> ownerOfLoopbackPeer(int socketFd);

// The uid of the process at the other end of a connected Unix socket
// (SO_PEERCRED); no value when the socket has no such peer.
std::optional<uid_t> ownerOfUnixPeer(int socketFd);

// The owner of the TCP socket whose own end is socketEnd and whose remote
// end is remoteEnd (both AF_INET or both AF_INET6), asked of one source.
std::optional<uid_t> ownerOfTcpSocket(const sockaddr_storage &socketEnd, const sockaddr_storage &remoteEnd,
                                      Source source);

// True for a loopback address (IPv4-mapped IPv6 loopback included).
bool isLoopback(const sockaddr_storage &address);

} // namespace PeerCredentials
