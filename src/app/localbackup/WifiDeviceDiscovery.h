#pragma once
// WifiDeviceDiscovery: Wi-Fi storage devices on the local network, found
// by an SSDP search for media servers and offered as local backup
// destinations by their friendly names.
//
// A search sends one M-SEARCH datagram to the setting
// "WifiDiscoveryAddress" ("239.255.255.250:1900") and reads the answers
// for 10 seconds. An answer names its description with a "LOCATION:"
// line; the description (an XML document with the device's
// "friendlyName" and "deviceType") is fetched once per address and the
// device is listed when it is a media server. When this computer's Wi-Fi
// gateway is the configured device ("WifiDeviceDefaultAddress"), that
// device's description is fetched too, for networks that drop multicast.
//
// Anyone on the network can answer a search, and a chosen device is
// mounted with the device administrator's name, so an answer counts only
// when the host its LOCATION names is the host that sent it: an answer
// cannot send the program to a third host. A fetch is plain HTTP without
// redirects, ends after 10 seconds and at 64 KiB; at most 256 addresses
// are remembered. Each search has its own token, so the close of an
// earlier search never ends a later one.
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QUdpSocket;

class WifiDeviceDiscovery : public QObject {
    Q_OBJECT
public:
    struct Device {
        QString name;         // the description's friendlyName
        QString address;      // "host:port" of the description address
        QString host;
        QString deviceType;
        bool operator==(const Device &) const = default;
    };

    static constexpr qint64 kSearchMs = 10000;
    static constexpr qint64 kFetchMs = 10000;
    static constexpr qint64 kMaxDescriptionBytes = 64 * 1024;
    static constexpr int kMaxAddresses = 256;

    // The search datagram: five CR LF lines and the empty line.
    static QByteArray searchRequest();
    // The description addresses an answer from sender names: only
    // upper-case "LOCATION:" lines of answers that mention "rootDesc.xml",
    // only http addresses whose host is the sender itself.
    static QList<QUrl> locationsOf(const QByteArray &datagram, const QHostAddress &sender);
    // The device a description describes: none unless it is a media server
    // with a friendly name.
    static std::optional<Device> parseDescription(const QByteArray &xml, const QUrl &address);

    explicit WifiDeviceDiscovery(QObject *parent = nullptr);
    ~WifiDeviceDiscovery() override;

    // Where the search goes (default: the setting).
    void setSearchAddress(const QHostAddress &host, quint16 port);
    QHostAddress searchHost() const { return mSearchHost; }
    quint16 searchPort() const { return mSearchPort; }

    // Sends a new search (a running one is closed first).
    void search();
    // Closes the running search; answers arriving later are not read.
    void stop();
    bool isSearching() const { return mSocket != nullptr; }
    // Devices found so far, in the order found; a name is listed once.
    QList<Device> devices() const { return mDevices; }
    // Description fetches started so far (each address once).
    int fetchesStarted() const { return mFetches; }

signals:
    void searchingChanged(bool searching);
    void deviceFound(const WifiDeviceDiscovery::Device &device);

private:
    void readAnswers();
    void fetch(const QUrl &address);

    QHostAddress mSearchHost;
    quint16 mSearchPort = 0;
    QUdpSocket *mSocket = nullptr;
    quint64 mToken = 0;
    QNetworkAccessManager *mManager = nullptr;
    QSet<QString> mAddresses;   // description addresses already seen
    QList<Device> mDevices;
    int mFetches = 0;
};
