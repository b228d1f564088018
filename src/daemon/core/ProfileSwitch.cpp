#include "core/ProfileSwitch.h"

#include "foundation/ProfileFileReads.h"
#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>

namespace {
const QString kUserName = QStringLiteral("UserName");
const QString kLogin = QStringLiteral("LoginState");
const QString kLogout = QStringLiteral("LogoutState");
const QString kBackup = QStringLiteral("BackupProgressState");
// An entry or the whole file as the trace shows it, so that a support case
// sees the states the decision was taken on.
QString described(const QVariantMap &entry)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(entry)).toJson(QJsonDocument::Compact));
}
QString described(const QVariantList &entries)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(entries)).toJson(QJsonDocument::Compact));
}
} // namespace

ProfileSwitch::ProfileSwitch(QString logoutStatePath, Services services)
    : mPath(std::move(logoutStatePath)), mServices(std::move(services))
{
}

QVariantMap ProfileSwitch::newEntry(const QString &user)
{
    return QVariantMap{{kUserName, user}, {kLogin, false}, {kLogout, false}, {kBackup, false}};
}

void ProfileSwitch::trace(const QString &text) const
{
    if (mServices.trace)
        mServices.trace(text);
}

// The entries and the index of the current user's (-1 when absent); false
// when the file is missing or is not an array.
bool ProfileSwitch::readEntries(QVariantList *entries, int *index) const
{
    *index = -1;
    if (mPath.isEmpty() || !QFileInfo::exists(mPath))
        return false;
    const QVariant content = ProfileFileReads::readPropertyListAt(mPath);
    if (content.typeId() != QMetaType::QVariantList)
        return false;
    *entries = content.toList();
    const QString user = mServices.currentUserName();
    for (int i = 0; i < entries->size(); ++i)
        if (entries->at(i).toMap().value(kUserName).toString() == user) {
            *index = i;
            break;
        }
    return true;
}

bool ProfileSwitch::writeEntries(const QVariantList &entries) const
{
    AtomicFile::Options options;
    options.mode = 0644;
    return PropertyList::writeFile(mPath, entries, PropertyList::Format::Xml, options);
}

bool ProfileSwitch::createUserLogoutStatePlist()
{
    // The switch is followed only through the logout state file: without
    // it a scheduled backup paused at a logout stays paused, so the trace
    // says why.
    const QString user = mServices.currentUserName();
    if (user.isEmpty()) {
        trace(QStringLiteral("Profile switch not followed: no user at the console"));
        return false;
    }
    if (mPath.isEmpty()) {
        trace(QStringLiteral("Profile switch not followed: the settings name no logout state file (LogoutStatePath); a "
                             "paused scheduled backup is not released at a logout"));
        return false;
    }
    QVariantList entries;
    int index = -1;
    bool written = true;
    if (!QFileInfo::exists(mPath)) {
        written = writeEntries(QVariantList{newEntry(user)});
    } else if (!readEntries(&entries, &index)) {
        trace(QStringLiteral("Profile switch not followed: the logout state file %1 cannot be read as a list").arg(mPath));
        return false;
    } else if (index < 0) {
        entries << newEntry(user);
        written = writeEntries(entries);
    }
    if (!written)
        trace(QStringLiteral("Profile switch not followed: the logout state file %1 cannot be written").arg(mPath));
    return written;
}

void ProfileSwitch::checkIfApplicationIsRunningForProfile(const QString &profile)
{
    QVariantList entries;
    int index = -1;
    if (!readEntries(&entries, &index) || index < 0)
        return;
    QVariantMap entry = entries.at(index).toMap();
    const bool logout = entry.value(kLogout).toBool(), login = entry.value(kLogin).toBool();
    if (!profile.isEmpty() && mServices.isDesktopRunning(profile)) {
        if (logout && !login) {
            entry.insert(kLogout, false);
            entry.insert(kLogin, true);
            entries[index] = entry;
            trace(QStringLiteral("Application running for profileName: %1 and updated logout - login states: %2")
                      .arg(profile, described(entry)));
            writeEntries(entries);
        }
        return;
    }
    trace(QStringLiteral("Application not running for profileName: %1|mConsoleUserName: %2")
              .arg(profile, mServices.currentUserName()));
    if (!login && !logout) {
        entry.insert(kLogout, true);
        entry.insert(kLogin, false);
        entries[index] = entry;
    }
    writeEntries(entries);
}

bool ProfileSwitch::profileSwitchHandler()
{
    try {
        return switchSteps();
    } catch (const std::exception &e) {
        trace(QStringLiteral("[LMode]: Statement 2"));
        trace(QStringLiteral("checforShowProgress  Exception rasied %1").arg(QString::fromLocal8Bit(e.what())));
        return true;
    }
}

bool ProfileSwitch::switchSteps()
{
    trace(QStringLiteral("Profile switch found"));
    if (!createUserLogoutStatePlist())
        return false;

    const QString current = mServices.currentUserName();
    const QString profile = mServices.profileNameForConsole() == current ? current
                            : mServices.hasLoginEntry(current)           ? current
                                                                         : QString();
    checkIfApplicationIsRunningForProfile(profile);

    QVariantList entries;
    int index = -1;
    if (!readEntries(&entries, &index) || index < 0)
        return false;
    QVariantMap entry = entries.at(index).toMap();
    const bool logout = entry.value(kLogout).toBool(), login = entry.value(kLogin).toBool();
    const bool backup = entry.value(kBackup).toBool();
    if (!logout && login) {
        // The user has just come back.
        entry.insert(kLogout, false);
        entry.insert(kLogin, false);
        if (backup) {
            entry.insert(QStringLiteral("Session"), mServices.sessionLogPath());
            entry.insert(QStringLiteral("SolvaneUser"), mServices.solvaneUserName());
        }
        entries[index] = entry;
        trace(QStringLiteral("theuserLogoffDictEditted YES: %1").arg(described(entry)));
        if (writeEntries(entries)) {
            trace(QStringLiteral("[LMode]: Statement 9: %1").arg(described(entries)));
            return true;
        }
    } else if (logout && !login && backup) {
        trace(QStringLiteral("checkForShowProgress: Backup in progress and user logged out"));
        trace(QStringLiteral("[LMode]: Statement 8: %1").arg(described(entry)));
        if (mServices.updateSchedularPauseState)
            mServices.updateSchedularPauseState();
    }
    return false;
}
