#include "WifiUplinkController.h"

#include "platform/Paths.h"
#include "net/ReplyTimeout.h"
#include "platform/Timing.h"
#include "utility/HavrelExtension.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "utility/SVWifi.h"

#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

#include <memory>

namespace {

constexpr qint64 kMaxReplyBytes = 64 * 1024;
constexpr int kNmcliMs = 60000;

QString nmcliPath()
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("NetworkManagerCommand")));
}

// Runs nmcli with an argument list, input (if any) on its standard input;
// done gets its exit code (-1 when it did not run or end) and output.
void runNmcli(QObject *context, const QStringList &arguments, const QByteArray &input,
              std::function<void(int code, const QByteArray &output)> done)
{
    auto *process = new QProcess(context);
    auto finished = std::make_shared<bool>(false);
    auto end = [process, done, finished](int code) {
        if (*finished)
            return;
        *finished = true;
        const QByteArray output = process->readAllStandardOutput();
        process->deleteLater();
        done(code, output);
    };
    QObject::connect(process, &QProcess::finished, context, [process, end](int code, QProcess::ExitStatus status) {
        end(status == QProcess::NormalExit ? code : -1);
    });
    QObject::connect(process, &QProcess::errorOccurred, context, [end](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            end(-1);
    });
    Timing::singleShot(kNmcliMs, process, [process] { process->kill(); });
    process->start(nmcliPath(), arguments);
    if (!input.isNull()) {
        process->write(input);
        process->closeWriteChannel();
    }
}

} // namespace

WifiUplinkController::WifiUplinkController(QObject *parent)
    : QObject(parent)
    , mManager(new QNetworkAccessManager(this))
{
    // The device is reached on its own network, never through a proxy.
    mManager->setProxy(QNetworkProxy::NoProxy);
}

WifiUplinkController::~WifiUplinkController() = default;

QString WifiUplinkController::deviceAddress()
{
    return QStringLiteral("http://") + HVLocalizedString(QStringLiteral("WifiDeviceDefaultAddress"));
}

QString WifiUplinkController::adminName() const
{
    return HVLocalizedString(QStringLiteral("WifiDeviceAdminName"));
}

QString WifiUplinkController::requestPath(const Query &query, const QStringList &unescapedKeys)
{
    QStringList parts;
    for (const auto &[key, value] : query)
        parts << key + QLatin1Char('=')
                     + (unescapedKeys.contains(key) ? value
                                                    : HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value));
    return QStringLiteral("/protocol.csp?") + parts.join(QLatin1Char('&'));
}

bool WifiUplinkController::isBssid(const QString &text)
{
    static const QRegularExpression bssid(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    return bssid.match(text).hasMatch();
}

QString WifiUplinkController::uplinkSetupPath(const Network &network, const QString &password)
{
    // The device reads "mac" unescaped; anything but a BSSID could carry
    // parameters of its own into the request.
    if (!isBssid(network.bssid))
        return QString();
    return requestPath({{"fname", "net"}, {"opt", "wifi_client"}, {"encode", "1"}, {"function", "set"}, {"SSID", network.ssid},
                        {"mac", network.bssid}, {"passwd", password}, {"dhcp", "1"}},
                       {QStringLiteral("mac")});
}

QString WifiUplinkController::errnoOf(const QByteArray &reply, const QStringList &path)
{
    QXmlStreamReader reader(reply);
    const QStringList wanted = QStringList(path) << QStringLiteral("errno");
    int depth = 0;      // elements open below the root
    int matched = 0;    // how many of wanted are open
    bool inRoot = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (!inRoot) {
                inRoot = true;
                continue;
            }
            ++depth;
            if (depth == matched + 1 && matched < wanted.size() && reader.name() == wanted.at(matched)) {
                ++matched;
                if (matched == wanted.size())
                    return reader.readElementText().trimmed();
            }
        } else if (reader.isEndElement() && inRoot) {
            if (depth == 0)
                break;
            if (depth == matched)
                --matched;
            --depth;
        }
    }
    return QString();
}

QMap<QString, QString> WifiUplinkController::uplinkState(const QByteArray &reply)
{
    QMap<QString, QString> out;
    QXmlStreamReader reader(reply);
    QString ssid, ip;
    bool inAp = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.name() == QLatin1String("ap")) {
                inAp = true;
                ssid.clear();
                ip.clear();
            } else if (inAp && reader.name() == QLatin1String("SSID")) {
                ssid = QUrl::fromPercentEncoding(reader.readElementText().toUtf8());
            } else if (inAp && reader.name() == QLatin1String("ip")) {
                ip = QUrl::fromPercentEncoding(reader.readElementText().toUtf8());
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("ap")) {
            inAp = false;
            if (!ssid.isEmpty() && !ip.isEmpty())
                out.insert(ssid, ip);
        }
    }
    return reader.hasError() ? QMap<QString, QString>() : out;
}

QList<WifiUplinkController::Network> WifiUplinkController::parseScan(const QByteArray &output)
{
    QList<Network> out;
    for (const QString &line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        const QStringList fields = SVWifi::terseFields(line);
        if (fields.size() != 2 || fields.at(0).isEmpty() || !isBssid(fields.at(1)))
            continue;
        out << Network{fields.at(0), fields.at(1).toUpper()};
    }
    return out;
}

void WifiUplinkController::setView(View view)
{
    mView = view;
    emit changed();
}

void WifiUplinkController::deviceRequest(const Query &query, std::function<void(const QByteArray &)> done)
{
    devicePost(requestPath(query), std::move(done));
}

void WifiUplinkController::devicePost(const QString &path, std::function<void(const QByteArray &)> done)
{
    QNetworkRequest request(QUrl(deviceAddress() + path, QUrl::StrictMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, HVUtility::getUserAgent());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = mManager->post(request, QByteArray());
    abortReplyAfter(reply, kDeviceRequestMs);
    connect(reply, &QNetworkReply::finished, this, [reply, done] {
        reply->deleteLater();
        const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->read(kMaxReplyBytes) : QByteArray();
        done(body);
    });
}

void WifiUplinkController::checkDevice(const QString &userName, const QString &password, std::function<void(bool)> done)
{
    mDeviceError.clear();
    deviceRequest({{"fname", "security"}, {"opt", "pwdchk"}, {"name", userName}, {"pwd1", password}, {"function", "get"}},
                  [this, done](const QByteArray &reply) {
        if (errnoOf(reply, {"security", "pwdchk"}) != QLatin1String("0")) {
            done(false);
            return;
        }
        deviceRequest({{"fname", "security"}, {"opt", "userlock"}, {"username", adminName()}, {"function", "get"}},
                      [done](const QByteArray &lock) { done(errnoOf(lock, {"security", "userlock"}) == QLatin1String("0")); });
    });
}

void WifiUplinkController::signInFailed(std::function<void()> signInAgain)
{
    if (mChecking || mView != View::None)
        return;
    SVWifi wifi;
    const QString deviceHost = HVLocalizedString(QStringLiteral("WifiDeviceDefaultAddress")).section(QLatin1Char(':'), 0, 0);
    if (!wifi.isWifiDeviceExists() || wifi.gateWay() != deviceHost)
        return;
    mChecking = true;
    mSignInAgain = std::move(signInAgain);
    QNetworkRequest probe{QUrl(HVLocalizedString(QStringLiteral("PublicWebSiteAddress")))};
    probe.setHeader(QNetworkRequest::UserAgentHeader, HVUtility::getUserAgent());
    QNetworkReply *reply = mManager->head(probe);
    abortReplyAfter(reply, kProbeMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status == 200) {
            mChecking = false;   // the internet is there: the failure stands as it is
            return;
        }
        checkDevice(adminName(), QString(), [this](bool open) {
            mChecking = false;
            if (!open) {
                HVLogger::logInteractiveTrace(QStringLiteral("Login:login validation failure set wifilogin view"));
                setView(View::DeviceSignIn);
                return;
            }
            HVLogger::logInteractiveTrace(QStringLiteral("Login:login validation failure set available newtwork view"));
            mUserName = adminName();
            mPassword.clear();
            setView(View::Networks);
            refreshNetworks();
        });
    });
}

void WifiUplinkController::connectToDevice(const QString &userName, const QString &password)
{
    if (mBusy)
        return;
    if (userName.isEmpty()) {
        mDeviceError = emptyUserText();
    } else if (password.isEmpty()) {
        mDeviceError = emptyPasswordText();
    } else {
        mBusy = true;
        emit changed();
        checkDevice(userName, password, [this, userName, password](bool ok) {
            mBusy = false;
            if (!ok) {
                mDeviceError = invalidText();
                emit changed();
                return;
            }
            mUserName = userName;
            mPassword = password;
            HVLogger::logInteractiveTrace(QStringLiteral("Login:wifi authentication network view"));
            setView(View::Networks);
            refreshNetworks();
        });
        return;
    }
    emit changed();
}

void WifiUplinkController::scan(std::function<void(const QList<Network> &)> done)
{
    runNmcli(this, {"-t", "-f", "SSID,BSSID", "device", "wifi", "list", "--rescan", "yes"}, QByteArray(),
             [done](int code, const QByteArray &output) { done(code == 0 ? parseScan(output) : QList<Network>()); });
}

void WifiUplinkController::refreshNetworks()
{
    if (mBusy)
        return;
    mBusy = true;
    mIndicator.clear();
    mIndicatorError = false;
    emit changed();
    scan([this](const QList<Network> &networks) { showScan(networks); });
}

void WifiUplinkController::showScan(const QList<Network> &networks)
{
    mBusy = false;
    mNetworks = networks;
    if (mNetworks.isEmpty()) {
        mIndicator = noNetworksText();
        mIndicatorError = true;
    }
    emit changed();
}

void WifiUplinkController::connectNetwork(int row, const QString &networkPassword)
{
    if (mBusy || row < 0 || row >= mNetworks.size())
        return;
    if (!networkPassword.isEmpty())
        mRouterPassword = networkPassword;
    const Network network = mNetworks.at(row);
    if (!mRouterAuth && mIndicator == authenticationFailedText()) {
        // The last attempt failed: the device sign-in is checked again.
        mBusy = true;
        emit changed();
        const QString user = mUserName.isEmpty() ? adminName() : mUserName;
        checkDevice(user, mPassword, [this, network](bool ok) {
            mBusy = false;
            if (!ok) {
                HVLogger::logInteractiveTrace(QStringLiteral("Login:connect network wifiview"));
                setView(View::DeviceSignIn);
                return;
            }
            joinDevice(network);
        });
        return;
    }
    joinDevice(network);
}

void WifiUplinkController::joinDevice(const Network &network)
{
    mBusy = true;
    mIndicator = connectingText();
    mIndicatorError = false;
    emit changed();
    const QString setup = uplinkSetupPath(network, mRouterPassword);
    if (setup.isEmpty()) {
        HVLogger::logInteractiveTrace(QStringLiteral("Login:the network's BSSID is not one; nothing sent to the device"));
        uplinkFailed();
        return;
    }
    devicePost(setup, [this, network](const QByteArray &) {
        pause(kSetToActiveMs, [this, network] {
            deviceRequest({{"fname", "net"}, {"opt", "wifi_active"}, {"function", "set"}, {"active", "wifi_client"}},
                          [this, network](const QByteArray &) {
                pause(kActiveToStateMs, [this, network] {
                    deviceRequest({{"fname", "net"}, {"opt", "wifi_client"}, {"function", "get"}, {"encode", "1"}},
                                  [this, network](const QByteArray &state) {
                        if (!uplinkState(state).contains(network.ssid)) {
                            uplinkFailed();
                            return;
                        }
                        scan([this, network](const QList<Network> &seen) {
                            QList<Network> candidates;
                            for (const Network &n : seen)
                                if (n.ssid == network.ssid)
                                    candidates << n;
                            joinHere(network.ssid, candidates);
                        });
                    });
                });
            });
        });
    });
}

void WifiUplinkController::joinHere(const QString &ssid, QList<Network> candidates)
{
    if (candidates.isEmpty()) {
        uplinkFailed();
        return;
    }
    const Network next = candidates.takeFirst();
    // "--ask" makes nmcli read the password from its standard input.
    runNmcli(this, {"--ask", "device", "wifi", "connect", next.ssid, "bssid", next.bssid}, mRouterPassword.toUtf8() + '\n',
             [this, ssid, candidates](int code, const QByteArray &) {
        if (code != 0) {
            joinHere(ssid, candidates);
            return;
        }
        mRouterAuth = true;
        mBusy = false;
        mIndicator.clear();
        setView(View::None);
        if (mSignInAgain)
            mSignInAgain();
    });
}

void WifiUplinkController::pause(qint64 ms, std::function<void()> then)
{
    mPausing = true;
    Timing::singleShot(ms, this, [this, then] {
        mPausing = false;
        if (mView == View::Networks)   // not cancelled meanwhile
            then();
    });
}

void WifiUplinkController::uplinkFailed()
{
    mBusy = false;
    mRouterAuth = false;
    mIndicator = authenticationFailedText();
    mIndicatorError = true;
    emit changed();
}

void WifiUplinkController::cancel()
{
    mBusy = false;
    mDeviceError.clear();
    mNetworks.clear();
    mIndicator.clear();
    mIndicatorError = false;
    mUserName.clear();
    mPassword.clear();
    mRouterPassword.clear();
    mRouterAuth = false;
    mSignInAgain = {};
    setView(View::None);
}
