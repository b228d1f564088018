/*
 * Keeps a proxy choice in two steps: the enabling calls record the choice and the authentication
 * flag in a pending file, and saving combines that file with the public fields into the lasting
 * settings list. At save time the two stored flags come from the pending file while address, port
 * and credentials come from the fields, so the window must copy its texts into them first.
 * Choosing the system's proxy fills address and port from Qt, or falls back to no proxy. changed()
 * follows an update of the fields, so the window can redraw from them.
 */
#include "monitor/account/ProxyController.h"

#include "monitor/MonitorFileRegistry.h"
#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "utility/AlertAsker.h"
#include "utility/HavrelExtension.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QUrl>

namespace monitor {

namespace {

// An empty path gives false before any folder is created. The parent folder is made first because
// it may not exist yet, and mode 0600 limits the file to its owner, which matters for the list
// that holds the proxy password.
bool writeList(const QString &path, const QVariantMap &list)
{
    AtomicFile::Options options;
    options.mode = 0600;
    return !path.isEmpty() && QDir().mkpath(QFileInfo(path).path())
           && AtomicFile::write(path, PropertyList::toData(list), options);
}

QString settingsPath()
{
    return files::path(QStringLiteral("ProxySetting"));
}

} // namespace

ProxyController::ProxyController(AlertAsker *asker, QObject *parent) : QObject(parent), mAsker(asker) {}

void ProxyController::loadProxySettings()
{
    const QVariantMap s = files::readDictionary(settingsPath());
    // A key the list lacks leaves its field as it was. Address and port are taken only as a pair,
    // and so are user name and password, so a list with one half does not mix a stored value with
    // an older field.
    if (s.contains(QStringLiteral("ProxyEnable")))
        choice = s.value(QStringLiteral("ProxyEnable")).toInt();
    if (s.contains(QStringLiteral("ProxyAuthEnable")))
        authentication = s.value(QStringLiteral("ProxyAuthEnable")).toInt() != 0;
    if (s.contains(QStringLiteral("ProxyAddress")) && s.contains(QStringLiteral("ProxyPort"))) {
        address = s.value(QStringLiteral("ProxyAddress")).toString();
        port = s.value(QStringLiteral("ProxyPort")).toString();
    }
    if (s.contains(QStringLiteral("ProxyUserName")) && s.contains(QStringLiteral("ProxyPassword"))) {
        userName = s.value(QStringLiteral("ProxyUserName")).toString();
        password = HavrelExtension::decryptedString(s.value(QStringLiteral("ProxyPassword")).toString());
    }
    validationText.clear();
    emit changed();
}

void ProxyController::writePending()
{
    const QString path = files::path(QStringLiteral("ProxyEnableCheck"));
    writeList(path, mPending);
}

// Choice 2 can re-enter this method: without a system proxy, getProxySetting() ends in
// enableProxy(0), which does not query the system and so ends the recursion.
void ProxyController::enableProxy(int newChoice)
{
    // Values outside 0 to 2 become 0, so 5 is handled as no proxy.
    choice = (newChoice == 1 || newChoice == 2) ? newChoice : 0;
    if (choice == 2) {
        getProxySetting();
        // The nested enableProxy(0) has by now written the pending choice and emitted changed(),
        // so nothing is left to do here.
        if (choice != 2)
            return;   // no system proxy: fell back to none
    } else if (choice == 0) {
        // Dropping the proxy empties the fields too, so a switch from here to choice 1 starts
        // blank.
        authentication = false;
        address.clear();
        port.clear();
        userName.clear();
        password.clear();
        validationText.clear();
    }
    mPending.insert(QStringLiteral("ProxyEnable"), QString::number(choice));
    // The flag is taken from the stored list first, then from an earlier pending change, and last
    // from the current field.
    const QVariantMap s = files::readDictionary(settingsPath());
    if (s.contains(QStringLiteral("ProxyAuthEnable")))
        mPending.insert(QStringLiteral("ProxyAuthEnable"), s.value(QStringLiteral("ProxyAuthEnable")).toString());
    else if (!mPending.contains(QStringLiteral("ProxyAuthEnable")))
        mPending.insert(QStringLiteral("ProxyAuthEnable"), QString::number(authentication ? 1 : 0));
    writePending();
    emit changed();
}

void ProxyController::enableProxyAuth(bool on)
{
    authentication = on;
    // Without this key saveSetting() would read the choice as 0 and store no proxy. A choice
    // already pending is kept.
    if (!mPending.contains(QStringLiteral("ProxyEnable")))
        mPending.insert(QStringLiteral("ProxyEnable"), QString::number(choice));
    mPending.insert(QStringLiteral("ProxyAuthEnable"), QString::number(on ? 1 : 0));
    writePending();
    emit changed();
}

void ProxyController::getProxySetting()
{
    // The system's (the environment's) proxy for a secure address, else for
    // a plain one; never the saved list, which is what the user is changing.
    const auto system = [](const char *address) {
        // Qt returns the proxies in order of preference, so the first one is used. The .invalid
        // hosts are reserved names that serve only to look up the rules for each scheme.
        const QList<QNetworkProxy> found =
            QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(QLatin1String(address))));
        return found.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : found.first();
    };
    QNetworkProxy proxy = system("https://proxy-check.invalid/");
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.hostName().isEmpty())
        proxy = system("http://proxy-check.invalid/");
    // An entry without a host name counts as no proxy, since there would be nothing to put in the
    // address field.
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.hostName().isEmpty()) {
        address.clear();
        port.clear();
        if (mAsker)
            mAsker->ask(QStringLiteral("Internet proxy settings are currently disabled."),
                        HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
        selectFirstMatrixRow();
        return;
    }
    address = proxy.hostName();
    port = QString::number(proxy.port());
    emit changed();
}

void ProxyController::selectFirstMatrixRow()
{
    // The stored list is reset before enableProxy(0), which copies the stored ProxyAuthEnable into
    // the pending file; in the other order a stored 1 would be carried over. The new list has only
    // the two flags, so a stored address and credentials go with it. A list whose flags are both 0
    // or missing is not rewritten.
    const QVariantMap s = files::readDictionary(settingsPath());
    if (s.value(QStringLiteral("ProxyEnable")).toInt() != 0 || s.value(QStringLiteral("ProxyAuthEnable")).toInt() != 0)
        writeList(settingsPath(), QVariantMap{{QStringLiteral("ProxyEnable"), 0}, {QStringLiteral("ProxyAuthEnable"), 0}});
    enableProxy(0);
}

ProxyController::SaveResult ProxyController::saveSetting(bool closeAfter)
{
    // Without a pending file nothing is validated or written, and closeRequested() is not emitted.
    const QString pendingPath = files::path(QStringLiteral("ProxyEnableCheck"));
    if (pendingPath.isEmpty() || !QFileInfo::exists(pendingPath))
        return SaveResult::NothingPending;
    const QVariantMap p = files::readDictionary(pendingPath);
    const int enable = p.value(QStringLiteral("ProxyEnable")).toInt();
    const int auth = p.value(QStringLiteral("ProxyAuthEnable")).toInt();
    if (enable == 0)
        QFile::remove(files::path(QStringLiteral("WhitelistedProxySetting")));
    // The field checks return through this before the list is written, so the stored settings stay
    // as they were; changed() makes the window show the text.
    const auto invalid = [this](const QString &text) {
        validationText = text;
        emit changed();
        return SaveResult::Invalid;
    };
    if (enable != 0 && address.trimmed().isEmpty())
        return invalid(QStringLiteral("Server field cannot be blank"));
    if (enable != 0 && port.trimmed().isEmpty())
        return invalid(QStringLiteral("Port field cannot be blank"));
    // Credentials left blank keep the window open with a reason, rather
    // than closing it as if the settings were saved.
    if (enable != 0 && auth != 0 && userName.isEmpty())
        return invalid(QStringLiteral("User name field cannot be blank"));
    if (enable != 0 && auth != 0 && password.isEmpty())
        return invalid(QStringLiteral("Password field cannot be blank"));
    // The list is built anew rather than merged, so saving choice 0, or saving with authentication
    // off, drops the credentials stored before.
    QVariantMap s;
    if (enable == 1 || enable == 2) {
        // Address and port are stored trimmed, so " proxy1 " becomes "proxy1". User name and
        // password go in as typed, since a space can be part of them.
        s.insert(QStringLiteral("ProxyAddress"), address.trimmed());
        s.insert(QStringLiteral("ProxyPort"), port.trimmed());
        if (authentication) {
            s.insert(QStringLiteral("ProxyUserName"), userName);
            s.insert(QStringLiteral("ProxyPassword"), HavrelExtension::encryptedString(password));
        }
    }
    s.insert(QStringLiteral("ProxyEnable"), enable);
    s.insert(QStringLiteral("ProxyAuthEnable"), auth);
    if (!writeList(settingsPath(), s))
        return invalid(QStringLiteral("The proxy settings could not be saved."));
    validationText.clear();
    emit changed();
    if (closeAfter)
        emit closeRequested();
    return SaveResult::Saved;
}

} // namespace monitor
