#pragma once
// WifiDeviceDiscovery: Wi-Fi storage devices on the local network, found
// by an SSDP search for media servers and offered as local backup
// destinations by their friendly names.
//
// A search sends one M-SEARCH datagram to the setting
// "WifiDiscoveryAddress" ("239.255.255.250:1900") from a socket that may
// broadcast and has joined the SSDP group, and reads the answers for 10
// seconds. An answer names its description with a "LOCATION:" line; the
// address is remembered as received and fetched with its blanks removed.
// Each address not seen before makes a run that fetches every known
// address again (a device that did not answer the first time gets another
// chance); a repeated address starts nothing. The description (an XML
// document with the device's "friendlyName" and "deviceType") makes a
// device of any type, unless a row of that name is already shown. When
// this computer's Wi-Fi gateway is the configured device
// ("WifiDeviceDefaultAddress"), that device's description is fetched too,
// for networks that drop multicast.
//
// Anyone on the network can answer a search, and a chosen device is
// mounted with the device administrator's name, so an answer counts only
// when the host its LOCATION names is the host that sent it: an answer
// cannot send the program to a third host. A fetch is plain HTTP without
// redirects, ends after 10 seconds and at 64 KiB; at most 256 addresses
// are remembered, and an address whose fetch is still under way is not
// fetched a second time meanwhile. Each search has its own token, so the
// close of an earlier search never ends a later one.
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QUdpSocket;

class WifiDeviceDiscovery : public QObject {
    Q_OBJECT
public:
    struct Device {
        QString name;         // the description's friendlyName
        QString address;      // the description address's part after "//" up to the next "/"
        QString host;
        QString deviceType;
        bool operator==(const Device &) const = default;
    };
    // A description address of an answer: as received, blanks included,
    // and the address fetched (the blanks removed).
    struct Location {
        QString received;
        QUrl url;
        bool operator==(const Location &) const = default;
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
    static QList<Location> locationsOf(const QByteArray &datagram, const QHostAddress &sender);
    // The device a description describes: none without a friendly name
    // and a device type.
    static std::optional<Device> parseDescription(const QByteArray &xml, const QUrl &address);

    explicit WifiDeviceDiscovery(QObject *parent = nullptr);
    ~WifiDeviceDiscovery() override;

    // The names the destination window shows now: a device of one of them
    // is not added (without it, the devices found before).
    void setShownNames(std::function<QStringList()> shownNames) { mShownNames = std::move(shownNames); }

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
    // Description fetches started so far.
    int fetchesStarted() const { return mFetches; }

signals:
    void searchingChanged(bool searching);
    void deviceFound(const WifiDeviceDiscovery::Device &device);

private:
    void readAnswers();
    // A new address: remembered, then every known address fetched again.
    void remember(const Location &location);
    void fetch(const QUrl &address);

    QHostAddress mSearchHost;
    quint16 mSearchPort = 0;
    QUdpSocket *mSocket = nullptr;
    quint64 mToken = 0;
    QNetworkAccessManager *mManager = nullptr;
    QList<Location> mAddresses;   // description addresses already seen, in order
    QSet<QString> mFetching;      // addresses whose fetch is under way
    std::function<QStringList()> mShownNames;
    QList<Device> mDevices;
    int mFetches = 0;
};
