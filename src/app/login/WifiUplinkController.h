#pragma once
// WifiUplinkController: the way out when a sign-in fails because this
// computer sits on the Wi-Fi storage device's own network, which has no
// internet until the device itself joins another network (its uplink).
//
// After a failed sign-in it checks that the Wi-Fi default gateway is the
// device ("WifiDeviceDefaultAddress"; a port may follow the host) and that
// the public web site ("PublicWebSiteAddress") answers no HEAD with 200
// within 10 seconds. Then it signs in to the device's web interface as its
// administrator ("WifiDeviceAdminName") with an empty password: a device
// that takes it goes straight to the network list, any other shows the
// device sign-in. From the list the user picks a network and types its
// password; the device is told to join it (set, activate, then its state
// is read), and when it got an address there this computer joins the same
// network through NetworkManager ("NetworkManagerCommand", the password on
// nmcli's standard input) and the sign-in runs again.
//
// The device's protocol takes its passwords in the query of a POST to
// "/protocol.csp"; the values are percent-encoded and no device request is
// ever traced. Requests run asynchronously with a 15-second time-out.
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QNetworkAccessManager;

class WifiUplinkController : public QObject {
    Q_OBJECT
public:
    enum class View { None, DeviceSignIn, Networks };
    struct Network {
        QString ssid;
        QString bssid;
        bool operator==(const Network &) const = default;
    };
    using Query = QList<QPair<QString, QString>>;

    static constexpr qint64 kProbeMs = 10000;
    static constexpr qint64 kDeviceRequestMs = 15000;
    static constexpr qint64 kSetToActiveMs = 3000;
    static constexpr qint64 kActiveToStateMs = 5000;

    explicit WifiUplinkController(QObject *parent = nullptr);
    ~WifiUplinkController() override;

    // A sign-in failed: when this computer is on the device's network
    // without internet, the device views are offered (asynchronously).
    // signInAgain runs once the computer joined the chosen network.
    void signInFailed(std::function<void()> signInAgain);

    // The device sign-in view's button.
    void connectToDevice(const QString &userName, const QString &password);
    // The network list's refresh button.
    void refreshNetworks();
    // The network list's connect button, for the network of row (an empty
    // password reuses the one typed before).
    void connectNetwork(int row, const QString &networkPassword);
    // The views are closed (the user cancelled): the path starts afresh.
    void cancel();

    View view() const { return mView; }
    QString deviceError() const { return mDeviceError; }
    QList<Network> networks() const { return mNetworks; }
    QString indicatorText() const { return mIndicator; }
    bool indicatorIsError() const { return mIndicatorError; }
    bool busy() const { return mBusy; }
    bool connectEnabled() const { return !mBusy && !mNetworks.isEmpty(); }
    // Waiting between the device's set-up requests (the device needs the
    // time to apply them).
    bool pausing() const { return mPausing; }

    // ---- Helpers, public for their tests ----
    // The device's address with "http://" ("host" or "host:port").
    static QString deviceAddress();
    // "/protocol.csp?" and the parameters, every value percent-encoded
    // but those of the keys sent as they stand.
    static QString requestPath(const Query &query, const QStringList &unescapedKeys = {});
    // Six hex pairs joined by colons.
    static bool isBssid(const QString &text);
    // The uplink set-up request: the BSSID goes out as scanned, not
    // escaped, so it must be a BSSID ("" when it is not).
    static QString uplinkSetupPath(const Network &network, const QString &password);
    // The text of root > path... > "errno" ("" when a step is missing or
    // the reply is no XML).
    static QString errnoOf(const QByteArray &reply, const QStringList &path);
    // The networks the device has an address on: SSID -> ip.
    static QMap<QString, QString> uplinkState(const QByteArray &reply);
    // nmcli's scan output (terse SSID,BSSID), networks without a name or
    // with a BSSID that is not six hex pairs left out.
    static QList<Network> parseScan(const QByteArray &output);

    static QString emptyUserText() { return QStringLiteral("Username/password cannot be empty"); }
    static QString emptyPasswordText() { return QStringLiteral("Password cannot be empty"); }
    static QString invalidText() { return QStringLiteral("Invalid username/password"); }
    static QString noNetworksText() { return QStringLiteral("No Available Wi-Fi networks"); }
    static QString connectingText() { return QStringLiteral("Connecting..."); }
    static QString authenticationFailedText() { return QStringLiteral("Authentication failed"); }

signals:
    void changed();

private:
    void setView(View view);
    void deviceRequest(const Query &query, std::function<void(const QByteArray &reply)> done);
    void devicePost(const QString &path, std::function<void(const QByteArray &reply)> done);
    void checkDevice(const QString &userName, const QString &password, std::function<void(bool)> done);
    void scan(std::function<void(const QList<Network> &)> done);
    void showScan(const QList<Network> &networks);
    void joinDevice(const Network &network);
    void joinHere(const QString &ssid, QList<Network> candidates);
    void uplinkFailed();
    void pause(qint64 ms, std::function<void()> then);
    QString adminName() const;

    QNetworkAccessManager *mManager;
    std::function<void()> mSignInAgain;
    View mView = View::None;
    QString mDeviceError;
    QList<Network> mNetworks;
    QString mIndicator;
    bool mIndicatorError = false;
    bool mBusy = false;
    bool mChecking = false;
    bool mPausing = false;
    QString mUserName;       // the device sign-in typed last
    QString mPassword;
    QString mRouterPassword; // the network password typed last
    bool mRouterAuth = false;
};
