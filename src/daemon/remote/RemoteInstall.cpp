#include "remote/RemoteInstall.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "model/HVXMLParserController.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/UserSessionLaunch.h"
#include "remote/ConsoleUserFiles.h"
#include "remote/LongPollProtocol.h"
#include "remote/PropagationRecord.h"
#include "remote/RemoteManageNotices.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>


namespace RemoteInstall {

namespace {

// A record as its trace line shows it.
QString described(const QVariantMap &record)
{
    return QString::fromUtf8(QJsonDocument::fromVariant(record).toJson(QJsonDocument::Compact));
}

QString setting(const char *key)
{
    return Paths::standardize(HVLocalizedString(QString::fromLatin1(key)));
}

bool writeRootFile(const QString &path, const QByteArray &bytes)
{
    AtomicFile::Options options;
    options.mode = 0644;
    options.owner = 0;
    return AtomicFile::write(path, bytes, options);
}

void storeId(const QString &parent, qint64 id)
{
    const QString path = ledgerPath();
    const FileLock lock(path);
    if (!lock.isLocked())
        return;
    QVariantMap ledger = ProfileFileReads::readDictionaryAt(path);
    ledger.insert(parent, QString::number(id));
    writeRootFile(path, PropertyList::toData(ledger));
}

} // namespace

QString ledgerPath()
{
    return setting("AdminRemoteInstallDetails");
}

QString markerPath(const QString &profile)
{
    if (profile.isEmpty())
        return QString();
    const QString folder =
        Paths::standardize(Paths::expandTilde(HVLocalizedString(QStringLiteral("ApplicationUserFolderPath")), profile));
    return folder.isEmpty() || !folder.startsWith(u'/') ? QString() : folder + QStringLiteral("/remoteInstall");
}

bool acceptAdminInstall(const QString &parent, qint64 id)
{
    const QString path = ledgerPath();
    if (path.isEmpty())
        return false;
    const FileLock lock(path);
    if (!lock.isLocked())
        return false;
    QVariantMap ledger = ProfileFileReads::readDictionaryAt(path);
    if (ledger.contains(parent) && ledger.value(parent).toString().toLongLong() >= id)
        return false;
    ledger.insert(parent, QString::number(id));
    return writeRootFile(path, PropertyList::toData(ledger));
}

void fromAdminLine(const QString &line, const QString &parent)
{
    if (line.trimmed().isEmpty())
        return;
    const std::optional<PropagationRecord> record = PropagationRecord::parse(line);
    if (!record || !acceptAdminInstall(parent, record->id))
        return;
    RemoteTrace::line(QStringLiteral("Installing app from admin propagation for parent account : %1").arg(parent));
    executeInstallOperation();
}

void fromAdminPull(const QVariantMap &install, const QString &parent, const QString &profile)
{
    const QString fresh = setting("NewInstall");
    const QString id = install.value(QStringLiteral("id")).toString();
    if (!install.isEmpty())
        RemoteTrace::line(QStringLiteral("Admin Console Propagation Remote install Data pulled for parent account : %1 profile: %2\nData : %3")
                              .arg(parent, profile, described(install)));
    if (!id.isEmpty()) {
        if (!fresh.isEmpty() && QFileInfo::exists(fresh)) {
            storeId(parent, id.toLongLong());
            RemoteTrace::line(QStringLiteral("Skipping remoteInstall as new installation already performed"));
        } else if (acceptAdminInstall(parent, id.toLongLong())) {
            // The updated daemon starts at once, without the restart pause.
            if (const QString guard = setting("RemoteLoginCount"); !guard.isEmpty())
                QFile::remove(guard);
            RemoteTrace::line(QStringLiteral("Installing app from admin propagation for parent account : %1").arg(parent));
            executeInstallOperation();
        }
    }
    if (!fresh.isEmpty())
        QFile::remove(fresh);
}

void executeInstallOperation(const QString &profileIn)
{
    const QString profile = profileIn.isEmpty() ? HVDaemonUtility::getConsoleUserName() : profileIn;
    UserDS *ds = UserDS::userDsObject();
    if (!profile.isEmpty() && ds->MonitorSocketOnProfile(profile)) {
        RemoteTrace::line(QStringLiteral("Prop:Software Update Intsall the new update available"));
        ds->sendData(RemoteManageNotices::frameOf(RemoteManageNotices::monitorTask(profile, QStringLiteral("remoteInstall"))), 1,
                     profile);
        return;
    }
    // No monitor connected: it finds the marker when it starts, so it is
    // started in the user's session (or finds it at its next start). The
    // marker is the user's own file, handed over as the user's other files
    // are, so that the monitor can take it away once it acted on it.
    RemoteTrace::line(QStringLiteral("Prop:Software Update Intsall the newupdate available"));
    const QString marker = markerPath(profile);
    QString error;
    if (marker.isEmpty() || !ConsoleUserFiles::write(profile, marker, QByteArrayLiteral("remoteInstall"), &error)) {
        RemoteTrace::line(QStringLiteral("Prop:Software Update the install marker could not be written: %1")
                              .arg(error.isEmpty() ? QStringLiteral("no folder for the user") : error));
        return;
    }
    QString why;
    if (!UserSessionLaunch::launch(profile, HVLocalizedString(QStringLiteral("MonitorExecPath")), &why))
        RemoteTrace::line(QStringLiteral("Prop:Software Update the monitor was not started for %1: %2").arg(profile, why));
}

bool processMachineInfoForInstall(const QVariantMap &record, const QString &machineKey, const QString &profile)
{
    bool installed = false;
    if (record.contains(QStringLiteral("value")) && record.value(QStringLiteral("value")).toString().toInt() == 1) {
        if (record.contains(QStringLiteral("machines"))) {
            const QStringList machines = record.value(QStringLiteral("machines")).toString().split(u',', Qt::SkipEmptyParts);
            if (machines.contains(machineKey)) {
                RemoteTrace::line(QStringLiteral("Prop:Software update machine macth found"));
                executeInstallOperation(profile);
                installed = true;
            } else {
                RemoteTrace::line(QStringLiteral("Prop:Software Update machinelist:%1").arg(machines.join(u',')));
                RemoteTrace::line(QStringLiteral("Prop: Software Update machineunique name:%1").arg(machineKey));
            }
        } else {
            RemoteTrace::line(QStringLiteral("Prop: software update machine list not found"));
        }
    } else if (record.contains(QStringLiteral("install"))) {
        RemoteTrace::line(QStringLiteral("Prop:Machine Install found"));
        executeInstallOperation(profile);
        installed = true;
    } else {
        RemoteTrace::line(QStringLiteral("Prop: software update value not found"));
    }
    if (!installed)
        RemoteTrace::line(QStringLiteral("Prop:Software Update infoDictionary :%1").arg(described(record)));
    return installed;
}

} // namespace RemoteInstall
