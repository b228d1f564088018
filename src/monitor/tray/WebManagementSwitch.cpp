#include "monitor/tray/WebManagementSwitch.h"

#include "monitor/tray/MonitorMenuHost.h"
#include "monitor/tray/MenuModel.h"
#include "monitor/schedules/SolvaneSchedulerController.h"
#include "protocol/RemoteManageMessage.h"
#include "monitor/MonitorFileRegistry.h"
#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "user/User.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

namespace monitor {

namespace {

const QString kEnable = QStringLiteral("Enable Web Access");
const QString kDisable = QStringLiteral("Disable Web Access");
const QString kRemoteManage = QStringLiteral("Remote Manage");

QString appName()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

QString lastUser()
{
    return files::readDictionary(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath))
        .value(QStringLiteral("SolvaneUsername"))
        .toString();
}

void writeMarker(const QString &path)
{
    // Replacing the name itself: a link placed there is never followed.
    if (!path.isEmpty() && (!QFileInfo(path).isFile() || QFileInfo(path).isSymLink())) {
        QFile::remove(path);
        files::writeText(path, QString());
    }
}

void removeMarker(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace

WebManagementSwitch::WebManagementSwitch(MonitorMenuHost *host, AlertAsker *asker, QObject *parent)
    : QObject(parent), mHost(host), mAsker(asker)
{
}

bool WebManagementSwitch::isStorageServiceAccount(const QString &user)
{
    const QString path = user.isEmpty() ? QString() : files::path(QStringLiteral("VornUserDetails"), {user});
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool WebManagementSwitch::shouldFollowPollingFlowForUser(const QString &user)
{
    const QString path = user.isEmpty() ? QString() : files::path(QStringLiteral("LoginDetailsFilePath"), {user});
    return files::readDictionary(path).value(QStringLiteral("remote_manage_websock_server")).toString()
           != QLatin1String("yes");
}

QString WebManagementSwitch::stateFile(const QString &user) const
{
    return files::path(isStorageServiceAccount(user) ? QStringLiteral("WebmanagementFilePath")
                                                     : QStringLiteral("WebmanagementFilePathClassic"));
}

QString WebManagementSwitch::markerFile(const QString &user) const
{
    return files::path(isStorageServiceAccount(user) ? QStringLiteral("KeepAlive") : QStringLiteral("RsyncKeepAlive"));
}

bool WebManagementSwitch::mobileOnly() const
{
    const QString user = lastUser();
    return User::sharedUser()->mAccountPlanType() == QLatin1String("MobileOnly")
           || (!user.isEmpty()
               && files::readText(files::path(QStringLiteral("PlanFilePath"), {user})) == QLatin1String("MobileOnly"));
}

bool WebManagementSwitch::isOn() const
{
    const MenuItem *item = mHost->menu().item(MenuTag::WebAccess);
    if (!item)
        return false;
    return isStorageServiceAccount(mPreviousUser) ? item->title == kDisable : item->checked.value_or(false);
}

void WebManagementSwitch::writeWebManagementState(bool on, const QString &user)
{
    const QString path = stateFile(user);
    if (path.isEmpty() || user.isEmpty())
        return;
    QVariantMap state = files::readDictionary(path);
    state.insert(user, on ? QStringLiteral("1") : QStringLiteral("0"));
    AtomicFile::Options options;
    options.mode = 0600;
    QDir().mkpath(QFileInfo(path).path());
    AtomicFile::write(path, PropertyList::toData(state), options);
}

QString WebManagementSwitch::setWebManagementState()
{
    MenuModel &menu = mHost->menu();
    const QString user = lastUser();
    if (user.isEmpty()) {
        menu.setEnabled(MenuTag::WebAccess, false);
        removeMarker(files::path(QStringLiteral("KeepAlive")));
        removeMarker(files::path(QStringLiteral("RsyncKeepAlive")));
        mPreviousUser.clear();
        return QString();
    }
    const bool storage = isStorageServiceAccount(user);
    if (mobileOnly()) {
        menu.setTitle(MenuTag::WebAccess, kEnable);
        removeMarker(files::path(QStringLiteral("KeepAlive")));
    } else if (!storage) {
        menu.setTitle(MenuTag::WebAccess, kRemoteManage);
    }
    menu.setEnabled(MenuTag::WebAccess, true);
    // A thin client has no web access of its own.
    menu.setVisible(MenuTag::WebAccess, !mHost->isThinClient() && shouldFollowPollingFlowForUser(user));
    // A first sign-in starts with remote management on.
    const QString path = stateFile(user);
    if (!path.isEmpty() && !files::readDictionary(path).contains(user))
        writeWebManagementState(true, user);
    mPreviousUser = user;
    return user;
}

bool WebManagementSwitch::webManagementQuit(bool quit, bool launch)
{
    (void)quit;
    const QString helper = files::path(QStringLiteral("WebmanagementFilePathTemp"));
    if (!helper.isEmpty() && QFileInfo::exists(helper)) {
        const QString state =
            files::readDictionary(helper).value(mPreviousUser).toMap().value(QStringLiteral("User_State")).toString();
        if (state == QLatin1String("3") || state == QLatin1String("4")) {
            writeWebManagementState(false, mPreviousUser);
            launch = false;
        } else if (state == QLatin1String("2")
                   && files::readDictionary(stateFile(mPreviousUser)).value(mPreviousUser).toString() == QLatin1String("1")) {
            writeWebManagementState(false, mPreviousUser);
            alert(QStringLiteral("Authentication failed. Login to %1 with your updated credentials.").arg(appName()));
            launch = false;
        }
    }
    return isStorageServiceAccount(mPreviousUser) ? true : launch;
}

void WebManagementSwitch::showOn()
{
    MenuModel &menu = mHost->menu();
    if (isStorageServiceAccount(mPreviousUser)) {
        menu.setTitle(MenuTag::WebAccess, kDisable);
        writeMarker(markerFile(mPreviousUser));
    } else {
        menu.setChecked(MenuTag::WebAccess, true);
        const QString disconnected = files::path(QStringLiteral("UserDisconnectedInfoPath"), {mPreviousUser});
        if (disconnected.isEmpty() || !QFileInfo::exists(disconnected))
            writeMarker(markerFile(mPreviousUser));
    }
}

void WebManagementSwitch::showOff()
{
    MenuModel &menu = mHost->menu();
    if (isStorageServiceAccount(mPreviousUser)) {
        menu.setTitle(MenuTag::WebAccess, kEnable);
    } else {
        menu.setTitle(MenuTag::WebAccess, kRemoteManage);
        menu.setChecked(MenuTag::WebAccess, false);
    }
    removeMarker(markerFile(mPreviousUser));
}

void WebManagementSwitch::checkWebmanagementState()
{
    if (mPreviousUser.isEmpty())
        return;
    if (mobileOnly()) {
        showOff();
        return;
    }
    const QVariantMap state = files::readDictionary(stateFile(mPreviousUser));
    if (!state.contains(mPreviousUser)) {
        webManagementQuit(true, false);
        showOff();
        return;
    }
    const QString value = state.value(mPreviousUser).toString();
    if (value == QLatin1String("0") || (value == QLatin1String("1") && !webManagementQuit(false, true))) {
        showOff();
    } else if (value == QLatin1String("1") && !QFileInfo::exists(HVLocalizedString(QStringLiteral("MagicFile")))) {
        showOn();
    }
}

void WebManagementSwitch::tick()
{
    const QString user = lastUser();
    if (user.isEmpty() || user != mPreviousUser) {
        webManagementQuit(true, false);
        if (user.isEmpty()) {
            setWebManagementState();
            return;
        }
        setWebManagementState();
    }
    checkWebmanagementState();
}

void WebManagementSwitch::send(bool on)
{
    RemoteManageMessage notice =
        RemoteManageMessage::changeNotice(monitorProfileName(), QStringLiteral("EnableDisable"), mPreviousUser);
    notice.remoteStatus = on;
    mHost->sendData(notice.toFrame());
}

void WebManagementSwitch::alert(const QString &message)
{
    if (mAsker)
        mAsker->ask(message, appName(), QStringLiteral("OK"));
}

void WebManagementSwitch::selected()
{
    if (mPreviousUser.isEmpty()) {
        alert(QStringLiteral("Login to the %1 application and enable the Remote Manage feature.").arg(appName()));
        return;
    }
    const QString user = mPreviousUser;
    if (mobileOnly()) {
        if (mAsker)
            mAsker->ask(QStringLiteral("Your current plan allows data backup only from mobiles. Upgrade your account to "
                                       "backup unlimited computers and devices."),
                        appName(), QStringLiteral("Upgrade"), QStringLiteral("Close"), QString(), [this](int answer) {
                            if (answer == 1)
                                emit upgradeRequested();
                        });
        showOff();
        return;
    }
    if (!isOn()) {
        if (!webManagementQuit(false, true)) {
            showOff();
            send(false);
            return;
        }
        const auto switchOn = [this, user] {
            if (user != mPreviousUser)
                return;   // another account signed in meanwhile
            showOn();
            writeWebManagementState(true, user);
            send(true);
        };
        if (QFileInfo::exists(HVLocalizedString(QStringLiteral("MagicFile")))) {
            if (!mAsker)
                return;
            mAsker->ask(QStringLiteral("THIS APPLICATION HAS BEEN CONFIGURED FOR INTERNAL SUPPORT USE.\nWould you like "
                                       "to enable Remote Manage in this machine?"),
                        appName(), QStringLiteral("OK"), QStringLiteral("Cancel"), QString(),
                        [this, user, switchOn](int answer) {
                            if (answer == 1) {
                                switchOn();
                            } else if (answer == 0 && user == mPreviousUser) {
                                showOff();
                                writeWebManagementState(false, user);
                                send(false);
                            }
                        });
            return;
        }
        switchOn();
        return;
    }
    if (!mAsker)
        return;
    mAsker->ask(QStringLiteral("Remote Manage helps you manage your backup set, schedule backups and view backup logs via a "
                               "web browser. Do you want to disable this feature?"),
                appName(), QStringLiteral("No"), QStringLiteral("Yes"), QString(), [this, user](int answer) {
                    // Only "Yes" switches off; "No" or a closed panel change nothing.
                    if (answer != 0 || user != mPreviousUser)
                        return;
                    webManagementQuit(true, false);
                    showOff();
                    writeWebManagementState(false, user);
                    send(false);
                });
}

} // namespace monitor
