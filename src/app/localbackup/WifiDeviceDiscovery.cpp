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
#include <QXmlStreamReader>

namespace {

const QByteArray kLocation = "LOCATION:";

// The sender as an IPv4 address where it is one written as IPv6.
QHostAddress plain(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

} // namespace

QByteArray WifiDeviceDiscovery::searchRequest()
{
    return "M-SEARCH * HTTP/1.1\r\n"
           "HOST:239.255.255.250:1900\r\n"
           "MAN:\"ssdp:discover\"\r\n"
           "ST:urn:schemas-upnp-org:device:MediaServer:1\r\n"
           "MX:5\r\n"
           "\r\n";
}

QList<QUrl> WifiDeviceDiscovery::locationsOf(const QByteArray &datagram, const QHostAddress &sender)
{
    QList<QUrl> out;
    if (!datagram.contains("LOCATION") || !datagram.contains("rootDesc.xml"))
        return out;
    const QHostAddress source = plain(sender);
    for (const QByteArray &line : datagram.split('\n')) {
        const qsizetype at = line.indexOf(kLocation);
        if (at < 0)
            continue;
        const qsizetype start = at + kLocation.size();
        const qsizetype next = line.indexOf(kLocation, start);
        const QString text = QString::fromUtf8(line.mid(start, next < 0 ? -1 : next - start)).remove(QLatin1Char(' ')).trimmed();
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty() || !url.userInfo().isEmpty())
            continue;
        const QHostAddress host(url.host());
        if (host.isNull() || plain(host) != source)
            continue;
        if (!out.contains(url))
            out << url;
    }
    return out;
}

std::optional<WifiDeviceDiscovery::Device> WifiDeviceDiscovery::parseDescription(const QByteArray &xml, const QUrl &address)
{
    QXmlStreamReader reader(xml);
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
    if (reader.hasError() || name.isEmpty()
        || !type.startsWith(QLatin1String("urn:schemas-upnp-org:device:MediaServer:")))
        return std::nullopt;
    const int port = address.port(80);
    return Device{name, QStringLiteral("%1:%2").arg(address.host()).arg(port), address.host(), type};
}

WifiDeviceDiscovery::WifiDeviceDiscovery(QObject *parent)
    : QObject(parent)
{
    const QString setting = HVLocalizedString(QStringLiteral("WifiDiscoveryAddress"));
    const qsizetype colon = setting.lastIndexOf(QLatin1Char(':'));
    mSearchHost = QHostAddress(setting.left(colon));
    mSearchPort = quint16(setting.mid(colon + 1).toUInt());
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
    const bool wasSearching = isSearching();
    if (mSocket) {
        mSocket->close();
        mSocket->deleteLater();
        mSocket = nullptr;
    }
    mSocket = new QUdpSocket(this);
    // Failures are not shown: a search that cannot be sent finds nothing.
    if (mSocket->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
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
    if (direct.isValid() && wifi.isWifiDeviceExists() && wifi.gateWay() == direct.host()) {
        const QString key = direct.toString(QUrl::FullyEncoded);
        if (!mAddresses.contains(key) && mAddresses.size() < kMaxAddresses) {
            mAddresses.insert(key);
            fetch(direct);
        }
    }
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
    ++mToken;
    mSocket->close();
    mSocket->deleteLater();
    mSocket = nullptr;
    emit searchingChanged(false);
}

void WifiDeviceDiscovery::readAnswers()
{
    QUdpSocket *socket = mSocket;
    while (socket && socket == mSocket && socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram(65536);
        for (const QUrl &url : locationsOf(datagram.data(), datagram.senderAddress())) {
            const QString key = url.toString(QUrl::FullyEncoded);
            if (mAddresses.contains(key) || mAddresses.size() >= kMaxAddresses)
                continue;
            mAddresses.insert(key);
            fetch(url);
        }
    }
}

void WifiDeviceDiscovery::fetch(const QUrl &address)
{
    if (!mManager)
        mManager = new QNetworkAccessManager(this);
    ++mFetches;
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setMaximumRedirectsAllowed(0);
    QNetworkReply *reply = mManager->get(request);
    auto body = std::make_shared<QByteArray>();
    abortReplyAfter(reply, kFetchMs);
    connect(reply, &QNetworkReply::readyRead, this, [reply, body] {
        *body += reply->read(kMaxDescriptionBytes + 1 - body->size());
        if (body->size() > kMaxDescriptionBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, address] {
        reply->deleteLater();
        if (body->size() <= kMaxDescriptionBytes)
            *body += reply->read(kMaxDescriptionBytes + 1 - body->size());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200 || body->size() > kMaxDescriptionBytes)
            return;
        const std::optional<Device> device = parseDescription(*body, address);
        if (!device)
            return;
        for (const Device &d : mDevices) {
            if (d.name == device->name)
                return;
        }
        mDevices << *device;
        emit deviceFound(*device);
    });
}
