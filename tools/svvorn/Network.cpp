#include "Network.h"

#include "Control.h"
#include "ExitCodes.h"
#include "Store.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Svvorn {

namespace {

const int kConnectTimeoutMs = 5000;
const int kAnswerTimeoutMs = 10000;

struct HostPort {
    QString host;
    QString port;
    QString text() const { return host + u':' + port; }
};

// "host:port" (the port after the last ":"); absent when either is empty.
std::optional<HostPort> splitHostPort(const QString &text)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0 || colon == text.size() - 1)
        return std::nullopt;
    return HostPort{text.left(colon), text.mid(colon + 1)};
}

// The proxy a "--proxy=" value names: "[user:[password]@]host:port". The
// user name ends at the first ":", the host begins after the last "@".
struct ProxyValue {
    HostPort address;
    QString user;
    QByteArray inlinePassword;
};

std::optional<ProxyValue> parseProxy(const QString &value)
{
    ProxyValue proxy;
    const qsizetype at = value.lastIndexOf(u'@');
    const std::optional<HostPort> address = splitHostPort(at < 0 ? value : value.mid(at + 1));
    if (!address)
        return std::nullopt;
    proxy.address = *address;
    if (at >= 0) {
        const QString credentials = value.left(at);
        const qsizetype colon = credentials.indexOf(u':');
        proxy.user = colon < 0 ? credentials : credentials.left(colon);
        if (colon >= 0)
            proxy.inlinePassword = credentials.mid(colon + 1).toUtf8();
    }
    return proxy;
}

// A connected socket, or -1 with *reason set.
int connectTo(const HostPort &address, QString *reason)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int looked = ::getaddrinfo(address.host.toUtf8().constData(), address.port.toUtf8().constData(), &hints, &found);
    if (looked != 0) {
        *reason = QStringLiteral("getaddrinfo: %1").arg(QString::fromLocal8Bit(::gai_strerror(looked)));
        return -1;
    }
    int fd = -1;
    *reason = QStringLiteral("Connection refused");
    for (addrinfo *ai = found; ai; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0)
            break;
        if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            if (::poll(&p, 1, kConnectTimeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0
                && error == 0)
                break;
            *reason = error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("Connection timed out");
        } else {
            *reason = QString::fromLocal8Bit(std::strerror(errno));
        }
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The status line of the proxy's answer; empty when none came in time.
QByteArray readStatusLine(int fd)
{
    QByteArray head;
    while (!head.contains("\r\n\r\n") && head.size() < 16384) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kAnswerTimeoutMs) != 1)
            break;
        char buffer[1024];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        head.append(buffer, n);
    }
    const qsizetype end = head.indexOf("\r\n");
    return end < 0 ? head.trimmed() : head.left(end);
}

void record(const QString &store, const QString &route, const QString &proxy, const QString &user, const QString &result)
{
    QJsonObject line{{QStringLiteral("route"), route}, {QStringLiteral("result"), result}};
    if (!proxy.isEmpty())
        line.insert(QStringLiteral("proxy"), proxy);
    if (!user.isEmpty())
        line.insert(QStringLiteral("user"), user);
    appendJsonLine(store + QStringLiteral("/network.jsonl"), line);
}

int fail(Streams &streams, const QString &line)
{
    writeFailure(streams, line);
    return kExitConnection;
}

} // namespace

std::optional<int> reachService(const Invocation &invocation, Streams &streams, const QString &store)
{
    QFile file(store + QStringLiteral("/network.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject network = QJsonDocument::fromJson(file.readAll()).object();
    const std::optional<HostPort> endpoint = splitHostPort(network.value(QStringLiteral("endpoint")).toString());
    const bool proxyRequired = network.value(QStringLiteral("proxy_required")).toBool();
    if (!endpoint)
        return fail(streams, QStringLiteral("svvorn: network.json names no endpoint"));

    const QString proxyText = invocation.value(QStringLiteral("--proxy"));
    if (proxyText.isEmpty()) {
        QString reason;
        if (proxyRequired) {
            reason = QStringLiteral("Network is unreachable");
        } else {
            const int fd = connectTo(*endpoint, &reason);
            if (fd >= 0) {
                ::close(fd);
                record(store, QStringLiteral("direct"), QString(), QString(), QStringLiteral("ok"));
                return std::nullopt;
            }
        }
        record(store, QStringLiteral("direct"), QString(), QString(), reason);
        return fail(streams, QStringLiteral("svvorn: connect: %1").arg(reason));
    }

    const std::optional<ProxyValue> proxy = parseProxy(proxyText);
    if (!proxy)
        return fail(streams, QStringLiteral("svvorn: bad proxy argument"));
    QByteArray password = proxy->inlinePassword;
    if (invocation.hasValue(QStringLiteral("--proxy-password-file"))) {
        QString refusal;
        const std::optional<QByteArray> fromFile =
            readSecretFile(invocation.value(QStringLiteral("--proxy-password-file")), &refusal);
        if (!fromFile) {
            writeFailure(streams, refusal);
            return kExitAuthentication;
        }
        password = *fromFile;
    }

    const QString where = proxy->address.text();
    QString reason;
    const int fd = connectTo(proxy->address, &reason);
    if (fd < 0) {
        record(store, QStringLiteral("proxy"), where, proxy->user, reason);
        return fail(streams, QStringLiteral("svvorn: connect to proxy %1: %2").arg(where, reason));
    }
    const QByteArray target = endpoint->text().toUtf8();
    QByteArray request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!proxy->user.isEmpty())
        request += "Proxy-Authorization: Basic " + (proxy->user.toUtf8() + ':' + password).toBase64() + "\r\n";
    request += "\r\n";
    password.fill('\0');
    const QByteArray status = writeAll(fd, request) ? readStatusLine(fd) : QByteArray();
    request.fill('\0');
    ::close(fd);
    const QList<QByteArray> words = status.split(' ');
    if (words.size() >= 2 && words.at(1) == "200") {
        record(store, QStringLiteral("proxy"), where, proxy->user, QStringLiteral("ok"));
        return std::nullopt;
    }
    const QString answer = status.isEmpty() ? QStringLiteral("no answer") : QString::fromLatin1(status);
    record(store, QStringLiteral("proxy"), where, proxy->user, answer);
    return fail(streams, QStringLiteral("svvorn: proxy %1 refused the tunnel: %2").arg(where, answer));
}

} // namespace Svvorn
