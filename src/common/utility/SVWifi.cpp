/*
 * Finds the wireless interface, its default gateway and its network name, and mounts a Wi-Fi
 * disk's SMB share through gio. Detection goes from the interface folder to the kernel's route
 * table, and the gateway found there is the share's host unless a device was chosen. mountDevice()
 * runs that detection first, then answers gio's prompts over its standard input until it exits or
 * time runs out. The tools and system files are located through settings keys. A mutex guards the
 * chosen device; the gateway and network name are plain fields without it.
 */
#include "utility/SVWifi.h"
#include "platform/ProcessStarts.h"

#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>

namespace {

QString settingPath(const char *key)
{
    return Paths::standardize(HVLocalizedString(QString::fromLatin1(key)));
}

} // namespace

QStringList SVWifi::terseFields(const QString &line)
{
    // Starts with one empty field, so an empty line gives one field and not none. A backslash
    // takes the next character literally: "yes:Cafe\:Bar" gives "yes" and "Cafe:Bar". A lone
    // backslash at the end of the line is kept as it is.
    QStringList fields{QString()};
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('\\') && i + 1 < line.size())
            fields.last() += line.at(++i);
        else if (c == QLatin1Char(':'))
            fields << QString();
        else
            fields.last() += c;
    }
    return fields;
}

QString SVWifi::getWiFiInterfaceName() const
{
    const QString folder = settingPath("NetworkInterfaceFolder");
    const QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    // An interface counts as wireless when its folder has a "wireless" entry. The names are
    // sorted, so with wlan0 and wlan1 both present wlan0 is returned.
    for (const QString &name : names)
        if (QFileInfo::exists(folder + QLatin1Char('/') + name + QStringLiteral("/wireless")))
            return name;
    return QStringLiteral("");
}

QString SVWifi::getdefaultgateway() const
{
    const QString wifi = getWiFiInterfaceName().trimmed();
    if (wifi.isEmpty())
        return QStringLiteral("");
    QFile table(settingPath("KernelRouteTable"));
    if (!table.open(QIODevice::ReadOnly))
        return QStringLiteral("");
    QString gateway;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {   // the first line names the columns
        const QList<QByteArray> f = lines.at(i).simplified().split(' ');
        // Name, destination, gateway and flags are the first four columns; this also drops the
        // empty piece after the last line feed.
        if (f.size() < 4)
            continue;
        bool okDest = false, okGw = false, okFlags = false;
        const quint32 destination = f.at(1).toUInt(&okDest, 16);
        const quint32 via = f.at(2).toUInt(&okGw, 16);
        const quint32 flags = f.at(3).toUInt(&okFlags, 16);
        const quint32 kUp = 0x1, kGateway = 0x2;
        // Destination 0 marks a default route, and both flag bits must be set: flags 0003 pass,
        // 0001 do not. A failed conversion also yields 0, so the ok values are needed to keep a
        // malformed line from passing as a default route.
        if (!okDest || !okGw || !okFlags || destination != 0 || (flags & (kUp | kGateway)) != (kUp | kGateway))
            continue;
        // A default route over another interface, such as a wired one, does not count. For an
        // accepted line, the gateway 0100A8C0 is read from its lowest byte up: C0, A8, 00, 01
        // gives 192.168.0.1.
        if (QString::fromUtf8(f.at(0)) != wifi)
            continue;
        // The table holds addresses in the kernel's (little-endian) order.
        gateway = QStringLiteral("%1.%2.%3.%4")
                      .arg(via & 0xff)
                      .arg((via >> 8) & 0xff)
                      .arg((via >> 16) & 0xff)
                      .arg((via >> 24) & 0xff);
    }
    return gateway.isEmpty() ? QStringLiteral("") : gateway;
}

bool SVWifi::isWifiDeviceExists()
{
    // Stores the gateway as well as testing it; mountDevice() relies on this call having refreshed
    // mGateWay.
    mGateWay = getdefaultgateway();
    return !mGateWay.isEmpty();
}

QString SVWifi::getWifiName1()
{
    mWif = getWiFiInterfaceName();
    // Cleared before the first early return, so after a failure getOldWifiName1() gives a null
    // text and not the name of an earlier network.
    mWifiName = QString();
    const QString nmcli = settingPath("NetworkManagerCommand");
    if (!QFileInfo(nmcli).isExecutable())
        return mWifiName;
    QProcess process;
    process.setProgram(nmcli);
    // Terse output puts the fields on one line with ":" between them, as terseFields() expects.
    // "--rescan no" takes the networks already known, so the call does not wait for a new scan.
    process.setArguments({QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("ACTIVE,SSID"), QStringLiteral("device"),
                          QStringLiteral("wifi"), QStringLiteral("list"), QStringLiteral("--rescan"), QStringLiteral("no")});
    if (!ProcessStarts::start(QStringLiteral("Wi-Fi network name"), process, false))
        return mWifiName;
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        process.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed while it
        // still runs.
        process.waitForFinished();
        return mWifiName;
    }
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList fields = terseFields(line);
        // The size test comes first because an empty line has only one field. A hidden network's
        // empty name is passed over.
        if (fields.size() >= 2 && fields.at(0) == QLatin1String("yes") && !fields.at(1).isEmpty()) {
            mWifiName = fields.at(1);
            break;
        }
    }
    return mWifiName;
}

QString SVWifi::getOldWifiName1() const
{
    return mWifiName;
}

QString SVWifi::selectedWifiDevice() const
{
    // Returns a copy made under the lock, so mountDevice() keeps one device for its whole run even
    // if another is selected meanwhile.
    std::lock_guard lock(mMutex);
    return mSelectedWifiDevice;
}

void SVWifi::setSelectedWifiDevice(const QString &address)
{
    std::lock_guard lock(mMutex);
    mSelectedWifiDevice = address;
}

QString SVWifi::shareAddress(const QString &userName, const QString &host)
{
    // Letters, digits, dots and hyphens are allowed, with a letter or digit at both ends:
    // "nas-1.local" matches, "-nas" and "a/b" do not. An IPv6 address fails too, because of its
    // colons.
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    if (QHostAddress(host).protocol() != QAbstractSocket::IPv4Protocol && !hostName.match(host).hasMatch())
        return QString();
    // Both texts go into one arg() call, which replaces the markers in a single pass. With chained
    // calls, an escape such as "%20" in the user name would itself be taken for a marker.
    return QStringLiteral("smb://%1@%2/")
        .arg(HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(userName), host);
}

bool SVWifi::mountDevice()
{
    // Runs even when a device was chosen, so without a Wi-Fi gateway nothing is mounted.
    if (!isWifiDeviceExists())
        return false;
    const QString chosen = selectedWifiDevice();
    const QString user = HVLocalizedString(QStringLiteral("WifiDeviceSMBUserName"));
    // A chosen device is mounted with an empty password, the gateway's
    // share with the configured one.
    QByteArray password = chosen.isEmpty() ? HVLocalizedString(QStringLiteral("WifiDeviceSMBPassword")).toUtf8() : QByteArray();
    const QString address = shareAddress(user, chosen.isEmpty() ? mGateWay : chosen);
    if (address.isNull())
        return false;

    QProcess gio;
    // Merged so that readAll() sees the prompts whichever output channel gio writes them to.
    gio.setProcessChannelMode(QProcess::MergedChannels);
    gio.setProgram(settingPath("GioCommand"));
    gio.setArguments({QStringLiteral("mount"), address});
    if (!ProcessStarts::start(QStringLiteral("Wi-Fi disk mount"), gio, false) || !gio.waitForStarted(10000))
        return false;
    // gio asks for what the address does not carry; the answers go to its
    // standard input.
    QByteArray pending;
    // One limit of 60 seconds for the whole exchange, on a monotonic clock that a change of the
    // system time does not move. The 200 ms waits below let the loop recheck the limit and gio's
    // state while no output comes.
    const qint64 deadline = Timing::monotonicMs() + 60000;
    while (gio.state() != QProcess::NotRunning && Timing::monotonicMs() < deadline) {
        gio.waitForReadyRead(200);
        pending += gio.readAll();
        // A prompt can arrive in pieces and end in a blank, so the output is gathered and trimmed
        // before its end is compared. Clearing it after an answer keeps the same prompt from being
        // answered twice.
        const QByteArray tail = pending.trimmed();
        if (tail.endsWith("Password:")) {
            gio.write(password + '\n');
            pending.clear();
        } else if (tail.endsWith(':') && (tail.contains("Domain [") || tail.contains("User ["))) {
            // The user prompt gets the configured name; the domain prompt gets an empty line.
            gio.write(tail.contains("User [") ? user.toUtf8() + '\n' : QByteArray("\n"));
            pending.clear();
        }
    }
    password.fill('\0');
    if (gio.state() != QProcess::NotRunning) {
        gio.kill();
        gio.waitForFinished();
        return false;
    }
    // A crash can leave a meaningless exit code, so the normal exit is tested as well as the code.
    return gio.exitStatus() == QProcess::NormalExit && gio.exitCode() == 0;
}
