// Restores the console starts, online or from the local backup drive. The
// daemon restores as root on the profile's behalf, so a restore starts
// only when its destination is a folder of the profile's own part of the
// machine and every item of its set is an absolute path without a "." or
// ".." component; otherwise nothing is written and nothing starts.
#include "remote/ChannelReadWriteOperation.h"

#include "foundation/AccountKind.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "remote/ConsoleTreeView.h"
#include "remote/ConsoleUserFiles.h"
#include "remote/RemoteManageNotices.h"
#include "settingskeys/HVLocalizedString.h"

#include <QRegularExpression>

namespace {

bool isYes(const QVariant &value)
{
    const QString text = value.toString().trimmed();
    return value.toBool() || text == QLatin1String("1") || text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
           || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

} // namespace

std::optional<QString> ChannelReadWriteOperation::restoreSetText(const QString &request)
{
    static const QRegularExpression pattern(QStringLiteral("content\\s?=\"[^\"]+\""),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(request);
    if (!match.hasMatch())
        return std::nullopt;
    const QString found = match.captured(0);
    const qsizetype at = found.indexOf(QLatin1String("=\""));
    return found.mid(at + 2, found.size() - at - 3);
}

std::optional<ChannelReadWriteOperation::RestoreSet> ChannelReadWriteOperation::restoreSetFromLines(const QStringList &lines,
                                                                                                  bool snapshot)
{
    RestoreSet set;
    for (const QString &line : lines) {
        if (line.isEmpty())
            continue;
        QString name = line;
        QString size = QStringLiteral("0");
        QString version;
        const bool folder = line.endsWith(QLatin1Char('/'));
        if (!folder && line.contains(QLatin1Char(':'))) {
            const QStringList parts = line.split(QLatin1Char(':'));
            name = parts.value(0);
            size = parts.value(1);
            version = parts.value(2);
        }
        // The items name where the backup found them, with or without the
        // leading "/" (it is dropped below either way), and never lead out
        // of a folder.
        if (!ConsoleTreeView::isPlainAbsolute(name.startsWith(QLatin1Char('/')) ? name : u'/' + name))
            return std::nullopt;
        name = Paths::standardize(name);
        if (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
        if (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        if (name.isEmpty())
            return std::nullopt;
        set.items.insert(name, !folder);
        QVariantMap entry{{QStringLiteral("FileName"), name},
                          {QStringLiteral("FileType"), folder ? QStringLiteral("Folder") : QStringLiteral("File")},
                          {QStringLiteral("fileSize"), size}};
        if (snapshot && !version.isEmpty())
            entry.insert(QStringLiteral("fileVersion"), version);
        set.entries << entry;
    }
    return set;
}

AccountServerType ChannelReadWriteOperation::serverTypeFor(UserAccountType type)
{
    return AccountKind::serverTypeOf(type);
}

void ChannelReadWriteOperation::startOnlineRestoreWithInfo(const QVariantMap &record, const QVariant &data)
{
    startRestore(record, data, false);
}

void ChannelReadWriteOperation::startLocalRestoreWithInfo(const QVariantMap &record, const QVariant &data)
{
    startRestore(record, data, true);
}

void ChannelReadWriteOperation::startRestore(const QVariantMap &record, const QVariant &data, bool local)
{
    const bool snapshot = !local && isYes(record.value(QStringLiteral("IsSnapShotRestore")));
    if (!local && record.contains(QStringLiteral("SnapShotEndDate")))
        mSnapShotEndDate = QString::number(record.value(QStringLiteral("SnapShotEndDate")).toLongLong() * 1000000);
    if (!storeRestoreDestination(record.value(QStringLiteral("path")).toString()))
        return;
    std::optional<QString> text;
    if (shouldFollowPollingFlow())
        text = restoreSetText(data.toString());
    else
        text = record.value(QStringLiteral("content")).toString();
    const QStringList lines = text ? text->split(QStringLiteral("\r\n")) : QStringList();
    trace(QStringLiteral("Restore channel. saveData: %1%2").arg(lines.join(QLatin1Char(',')), traceTail()));
    const std::optional<RestoreSet> set = restoreSetFromLines(lines, snapshot);
    if (!set) {
        trace(QStringLiteral("Restore channel. refused a restore set with an item leading out of its folder.%1").arg(traceTail()));
        return;
    }
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mProfileName);
    files.setSolvaneUserName(mUserName);
    const DaemonFileCode setFile = local ? DaemonFileCode::LocalRestoresetPath
                                   : snapshot ? DaemonFileCode::RestoresetPathSnapShot
                                              : DaemonFileCode::RestoresetPath;
    const DaemonFileCode entryFile = local ? DaemonFileCode::LocalRestoreSetSizePath
                                     : snapshot ? DaemonFileCode::RestoresetSizePathSnapShot
                                                : DaemonFileCode::RestoreSetSizePath;
    const QString setPath = files.pathForApplicationFile(setFile);
    const QString entryPath = files.pathForApplicationFile(entryFile);
    if (set->entries.isEmpty()) {
        for (const QString &path : {setPath, entryPath})
            if (const QString home = Paths::homeHolding(mProfileName, path); !home.isEmpty())
                SafeFs::removeFile(home, path);
    } else {
        QString error;
        if (!ConsoleUserFiles::write(mProfileName, setPath, PropertyList::toData(set->items), &error)
            || !ConsoleUserFiles::write(mProfileName, entryPath, PropertyList::toData(set->entries), &error)) {
            trace(QStringLiteral("Restore channel. the restore set was not written: %1%2").arg(error, traceTail()));
            return;
        }
    }
    std::optional<QVariantMap> dedup;
    const UserAccountType type = mContext.users->typeOfUser(mUserName, mProfileName);
    if ((type == UserAccountType::Dedup || type == UserAccountType::DedupBySettings)
        && record.contains(QStringLiteral("device_id")) && record.contains(QStringLiteral("nick_name"))) {
        QString device = record.value(QStringLiteral("device_id")).toString();
        if (!local)
            device = HVLocalizedString(QStringLiteral("DeviceIdPrefix")) + device
                     + HVLocalizedString(QStringLiteral("DeviceIdSuffix"));
        dedup = QVariantMap{{QStringLiteral("device_id"), device},
                            {QStringLiteral("nick_name"), record.value(QStringLiteral("nick_name"))}};
    }
    trace(QStringLiteral("%1 Restore .%2").arg(local ? QStringLiteral("Local") : QStringLiteral("Online"), traceTail()));
    restoreFromServer(dedup, local, snapshot);
}

void ChannelReadWriteOperation::restoreFromServer(const std::optional<QVariantMap> &dedup, bool local, bool snapshot)
{
    trace(QStringLiteral("Restore channel. restoreFromServer.%1").arg(traceTail()));
    using Detailed = CoreOperationDetailedType;
    CoreOperationRequest request = consoleRequest(
        CoreOperationActionType::EStartAction, local ? CoreOperationType::LocalRestore : CoreOperationType::OnlineRestore,
        local ? Detailed::LocalRestoreOp : snapshot ? Detailed::OnlineRestoreSnapShotOp : Detailed::OnlineRestoreOp);
    QVariantMap &operationData = request.dataToWrite();
    const QString location = storedRestorePath();
    if (!location.isEmpty())
        operationData.insert(QStringLiteral("restoreLocation"), location);
    if (dedup) {
        operationData.insert(QStringLiteral("deviceID"), dedup->value(QStringLiteral("device_id")));
        operationData.insert(QStringLiteral("nickName"), dedup->value(QStringLiteral("nick_name")));
        if (snapshot && !mSnapShotEndDate.isEmpty())
            operationData.insert(QStringLiteral("snapShotEndDate"), mSnapShotEndDate);
    }
    mContext.users->sendData(
        RemoteManageNotices::frameOf(RemoteManageNotices::refreshRestoreTree(mProfileName, mUserName, dedup)), 100,
        mProfileName, mUserName);
    performAction(request);
}
