/*
 * Turns answers to a multicast search into a list of named devices. Datagrams are read as they
 * arrive, their description addresses are checked against the sender and remembered, and each new
 * address starts a round of fetches whose XML is parsed into devices. Everything runs from the
 * event loop, and the socket's existence is what marks a search as running. Addresses and devices
 * outlast a search, so a later one adds to them, and a fetch still under way when a search stops
 * may yet add a device.
 */
#include "WifiDeviceDiscovery.h"

#include "net/ReplyTimeout.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/SVWifi.h"

#include <QNetworkAccessManager>
#include <QNetworkDatagram>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUdpSocket>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <sys/socket.h>
#include <sys/time.h>

namespace {

const QByteArray kLocation = "LOCATION:";

// The sender as an IPv4 address where it is one written as IPv6.
QHostAddress plain(const QHostAddress &address)
{
    // Both sides of the host comparison in locationsOf() pass through here; otherwise the same
    // IPv4 host in its two written forms would count as two.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

} // namespace

QByteArray WifiDeviceDiscovery::searchRequest()
{
    // MX allows devices to delay their answers by up to 5 seconds, which fits within the 10
    // seconds the socket stays open.
    return "M-SEARCH * HTTP/1.1\r\n"
           "HOST:239.255.255.250:1900\r\n"
           "MAN:\"ssdp:discover\"\r\n"
           "ST:urn:schemas-upnp-org:device:MediaServer:1\r\n"
           "MX:5\r\n"
           "\r\n";
}

QList<WifiDeviceDiscovery::Location> WifiDeviceDiscovery::locationsOf(const QByteArray &datagram, const QHostAddress &sender)
{
    QList<Location> out;
    if (!datagram.contains("LOCATION") || !datagram.contains("rootDesc.xml"))
        return out;
    const QHostAddress source = plain(sender);
    for (const QByteArray &line : datagram.split('\n')) {
        const qsizetype at = line.indexOf(kLocation);
        if (at < 0)
            continue;
        const qsizetype start = at + kLocation.size();
        // A second mark on the same line ends the first address and is itself not read:
        // "LOCATION:aLOCATION:b" gives "a".
        const qsizetype next = line.indexOf(kLocation, start);
        QString received = QString::fromUtf8(line.mid(start, next < 0 ? -1 : next - start));
        // The line's own end (CR of CR LF) is not part of the address.
        if (received.endsWith(QLatin1Char('\r')))
            received.chop(1);
        // The text as received is kept apart from the one without blanks, since remember()
        // recognises a repeated address by the former and fetch() uses the latter.
        QString text = received;
        text.remove(QRegularExpression(QStringLiteral("\\s")));
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty() || !url.userInfo().isEmpty())
            continue;
        // QHostAddress takes numeric addresses and looks up no names, so an answer that gives a
        // host name is null here and skipped.
        const QHostAddress host(url.host());
        if (host.isNull() || plain(host) != source)
            continue;
        const Location location{received, url};
        if (!out.contains(location))
            out << location;
    }
    return out;
}

std::optional<WifiDeviceDiscovery::Device> WifiDeviceDiscovery::parseDescription(const QByteArray &xml, const QUrl &address)
{
    QXmlStreamReader reader(xml);
    // Depth counts the open elements: root is 1, its device 2, and the device's own fields 3. A
    // friendlyName in a device nested deeper is thus not taken.
    int depth = 0;
    int deviceDepth = -1;
    QString name, type;
    bool nameSeen = false, typeSeen = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            // The root's own device: <root><device>...
            if (depth == 2 && deviceDepth < 0 && reader.name() == QLatin1String("device")) {
                deviceDepth = depth;
            } else if (deviceDepth > 0 && depth == deviceDepth + 1) {
                if (reader.name() == QLatin1String("friendlyName") && !nameSeen) {
                    name = reader.readElementText().trimmed();
                    nameSeen = true;
                    // readElementText has already consumed the end tag, so the branch for end
                    // elements will not see it. Without this step the depth would stay at 3 and
                    // the next field would be counted as 4 and missed.
                    --depth;
                } else if (reader.name() == QLatin1String("deviceType") && !typeSeen) {
                    type = reader.readElementText().trimmed();
                    typeSeen = true;
                    --depth;
                }
            }
        } else if (reader.isEndElement()) {
            if (depth == deviceDepth)
                deviceDepth = -2;   // only the first device counts
            --depth;
        }
    }
    // A document that breaks off or is malformed is refused even if both fields were read before
    // the error. The type may be empty as long as its element was there, the name may not.
    if (reader.hasError() || name.isEmpty() || !typeSeen)
        return std::nullopt;
    // The address as fetched, from after the scheme's "//" to the next "/":
    // the host, with the port only when the address names one.
    const QString text = address.toString(QUrl::FullyEncoded);
    const qsizetype slashes = text.indexOf(QLatin1String("//"));
    const QString hostAndPort = slashes < 0 ? QString() : text.mid(slashes + 2).section(QLatin1Char('/'), 0, 0);
    return Device{name, hostAndPort, address.host(), type};
}

WifiDeviceDiscovery::WifiDeviceDiscovery(QObject *parent)
    : QObject(parent)
{
    const QString setting = HVLocalizedString(QStringLiteral("WifiDiscoveryAddress"));
    const qsizetype colon = setting.lastIndexOf(QLatin1Char(':'));
    mSearchHost = QHostAddress(setting.left(colon));
    mSearchPort = quint16(setting.mid(colon + 1).toUInt());
    // A half that cannot be used replaces both: a setting without a colon or with a port that is
    // no number yields port 0 and falls back to the standard group and port.
    if (mSearchHost.isNull() || mSearchPort == 0) {
        mSearchHost = QHostAddress(QStringLiteral("239.255.255.250"));
        mSearchPort = 1900;
    }
}

WifiDeviceDiscovery::~WifiDeviceDiscovery() = default;

void WifiDeviceDiscovery::setSearchAddress(const QHostAddress &host, quint16 port)
{
    mSearchHost = host;
    mSearchPort = port;
}

void WifiDeviceDiscovery::search()
{
    // Taken before the old socket is dropped, so restarting a running search does not signal a
    // start a second time.
    const bool wasSearching = isSearching();
    if (mSocket) {
        mSocket->close();
        mSocket->deleteLater();
        mSocket = nullptr;
    }
    mSocket = new QUdpSocket(this);
    // Failures are not shown, and none stops the steps after it: a search
    // that cannot be sent finds nothing.
    if (mSocket->bind(QHostAddress(QHostAddress::AnyIPv4), 0, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        // The descriptor exists only once the socket is bound, so the options are set inside this
        // branch.
        const int fd = int(mSocket->socketDescriptor());
        // Without this option the system refuses to send to a broadcast address, which
        // setSearchAddress() may have set.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        const timeval sendTimeout{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        mSocket->joinMulticastGroup(QHostAddress(QStringLiteral("239.255.255.250")));
        // Multicast normally goes out with a time to live of 1 and stays on the local network; 2
        // lets it pass one router.
        if (mSearchHost.isMulticast())
            mSocket->setSocketOption(QAbstractSocket::MulticastTtlOption, 2);
        connect(mSocket, &QUdpSocket::readyRead, this, &WifiDeviceDiscovery::readAnswers);
        mSocket->writeDatagram(searchRequest(), mSearchHost, mSearchPort);
    }
    // Networks that drop multicast: the device this computer's Wi-Fi goes
    // through is asked for its description directly.
    SVWifi wifi;
    const QString device = HVLocalizedString(QStringLiteral("WifiDeviceDefaultAddress"));
    const QUrl direct(QStringLiteral("http://%1/rootDesc.xml").arg(device), QUrl::StrictMode);
    // The request goes out only if the gateway is the configured host. On a later search the
    // address is already known, and remember() then starts no fetch for it.
    if (direct.isValid() && wifi.isWifiDeviceExists() && wifi.gateWay() == direct.host())
        remember(Location{direct.toString(QUrl::FullyEncoded), direct});
    // A search at 0 s takes token 1 and another at 6 s token 2. The first timer fires at 10 s,
    // finds the tokens differ and does nothing; the second ends the search at 16 s.
    const quint64 token = ++mToken;
    Timing::singleShot(kSearchMs, this, [this, token] {
        if (token == mToken)
            stop();
    });
    if (!wasSearching)
        emit searchingChanged(true);
}

void WifiDeviceDiscovery::stop()
{
    if (!mSocket)
        return;
    // Makes the pending timer's token stale, so it cannot end a search started after this stop.
    ++mToken;
    mSocket->close();
    mSocket->deleteLater();
    mSocket = nullptr;
    emit searchingChanged(false);
}

void WifiDeviceDiscovery::readAnswers()
{
    QUdpSocket *socket = mSocket;
    // The socket is compared with the current one on each pass, so reading ends if it has been
    // replaced or closed meanwhile. deleteLater keeps the old object valid until the event loop
    // comes round.
    while (socket && socket == mSocket && socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram(65536);
        for (const Location &location : locationsOf(datagram.data(), datagram.senderAddress()))
            remember(location);
    }
}

void WifiDeviceDiscovery::remember(const Location &location)
{
    for (const Location &known : std::as_const(mAddresses))
        if (known.received == location.received)
            return;
    // At the limit a new address is dropped and starts no round of fetches either, which bounds
    // what a flood of answers can cause.
    if (mAddresses.size() >= kMaxAddresses)
        return;
    mAddresses << location;
    const QList<Location> all = mAddresses;
    for (const Location &known : all)
        fetch(known.url);
}

void WifiDeviceDiscovery::fetch(const QUrl &address)
{
    // Two received texts that differ only in blanks give the same key, so they share one fetch
    // while it is under way.
    const QString key = address.toString(QUrl::FullyEncoded);
    if (mFetching.contains(key))
        return;
    mFetching.insert(key);
    if (!mManager)
        mManager = new QNetworkAccessManager(this);
    ++mFetches;
    QNetworkRequest request(address);
    // A redirect is not followed; it finishes with its own status and is turned away by the test
    // for 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setMaximumRedirectsAllowed(0);
    QNetworkReply *reply = mManager->get(request);
    // Shared by the two handlers below and released when the reply's connections are gone.
    auto body = std::make_shared<QByteArray>();
    abortReplyAfter(reply, kFetchMs);
    // Up to one byte past the limit is read, to tell a full description from one too long: 65536
    // bytes pass, 65537 abort the reply. The abort leads to finished as well, so the clean-up
    // happens in one place.
    connect(reply, &QNetworkReply::readyRead, this, [reply, body] {
        *body += reply->read(kMaxDescriptionBytes + 1 - body->size());
        if (body->size() > kMaxDescriptionBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, address, key] {
        reply->deleteLater();
        // Removed before any check, so an address whose fetch failed can be fetched again in the
        // next round.
        mFetching.remove(key);
        // Takes what arrived since the last readyRead. A body already over the limit belongs to an
        // aborted reply and is not read further.
        if (body->size() <= kMaxDescriptionBytes)
            *body += reply->read(kMaxDescriptionBytes + 1 - body->size());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200 || body->size() > kMaxDescriptionBytes)
            return;
        const std::optional<Device> device = parseDescription(*body, address);
        if (!device)
            return;
        // A name already shown (a drive, the network's entry, a device
        // found before) is not listed again.
        const QStringList shown = mShownNames ? mShownNames() : QStringList();
        // The names are asked for when the fetch ends, so a drive that appeared in the window
        // meanwhile counts too.
        if (shown.contains(device->name))
            return;
        for (const Device &d : std::as_const(mDevices)) {
            if (d.name == device->name)
                return;
        }
        // Added before the signal, because receivers such as the window read the list again
        // through devices().
        mDevices << *device;
        emit deviceFound(*device);
    });
}
