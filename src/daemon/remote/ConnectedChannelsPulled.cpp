// Settings, schedules and backup sets pulled from the server store, applied
// to this session's profile.
#include "remote/ConnectedChannels.h"

#include "enumeration/SolvaneOperationFileExcludeController.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "model/HVXMLParserController.h"
#include "platform/Paths.h"
#include "remote/BackupSetRecord.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/SchedulerRecord.h"
#include "remote/SettingsRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QList<QVariantMap> elements(const QString &text)
{
    HVXMLParserController parser(text.toUtf8());
    parser.parseXML();
    return parser.iTemArray();
}

} // namespace

bool ConnectedChannels::isDefaultExclusion(const QString &path)
{
    // The same list the enumeration excludes for a profile without its own.
    for (const QString &entry : SolvaneOperationFileExcludeController::linuxProfileDefaultExclusionPaths()) {
        if (!entry.startsWith(QLatin1String("%@"))) {
            if (path == entry || path == Paths::rooted(entry))
                return true;
            continue;
        }
        // "<...>/home/<name><suffix>": a home's own caches, state and trash.
        const QString suffix = entry.mid(2);
        if (!path.endsWith(suffix))
            continue;
        const QString home = path.chopped(suffix.size());
        const qsizetype slash = home.lastIndexOf(u'/');
        if (slash > 0 && slash + 1 < home.size() && home.left(slash).endsWith(QLatin1String("/home")))
            return true;
    }
    return false;
}

void ConnectedChannels::backupsetChanged(const QString &text, const QString &kind)
{
    if (kind != QLatin1String("OnlineBackupSet") && kind != QLatin1String("LocalBackupSet"))
        return;
    QStringList paths;
    const QString inflated = HVDaemonUtility::decompressedStringFromString(text);
    if (!inflated.isEmpty()) {
        // The compressed form: a list of {"path"}.
        QString lines;
        for (const QJsonValue &entry : QJsonDocument::fromJson(inflated.toUtf8()).array()) {
            const QString path = entry.toObject().value(QStringLiteral("path")).toString();
            if (!path.isEmpty())
                lines += path + QStringLiteral("\r\n");
        }
        paths = BackupSetRecord::pathsFromText(lines);
    } else {
        paths = BackupSetRecord::pathsFromText(text);
    }
    QString error;
    if (!BackupSetRecord::merge(mContext, kind, mProfileName, mUserName, BackupSetRecord::admittedPaths(mProfileName, paths),
                                &error))
        RemoteTrace::line(QStringLiteral("Pulled backup set not stored: %1 User: %2 Profile: %3").arg(error, mUserName, mProfileName));
}

void ConnectedChannels::settingsChanged(const QString &text)
{
    const QList<QVariantMap> found = elements(text);
    if (found.isEmpty())
        return;
    const QVariantMap element = found.first();
    QVariantMap record = element;
    // Another machine's nickname is not this one's.
    record.remove(QStringLiteral("txt_mpc"));
    record.remove(QStringLiteral("lst_partexclude"));
    const QVariantMap own =
        ProfileSettingsFiles::read(mProfileName, SettingsRecord::appDefaultsPath(mProfileName)).value(mUserName).toMap();

    if (element.contains(QStringLiteral("lst_partexclude"))) {
        // A pattern with a trailing backslash names no folder.
        QVariantMap local;
        const QVariantMap stored = own.value(QStringLiteral("Partial File Exclusion")).toMap();
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            QString name = it.key();
            if (name.endsWith(u'\\') && !ProfileSettingsFiles::isFolder(name))
                name.chop(1);
            local.insert(name, it.value());
        }
        QString partial = SettingsRecord::exclusionText(local, true);
        partial += SettingsRecord::rawAttribute(text, QStringLiteral("lst_partexclude"));
        record.insert(QStringLiteral("lst_partexclude"), partial);
    }

    // This machine's default exclusions stay; the server's lines for any
    // home's defaults do not come in.
    QString full;
    if (element.contains(QStringLiteral("lst_fullexclude"))) {
        const QString start = SettingsRecord::rawAttribute(text, QStringLiteral("lst_fullexclude"));
        if (!start.isEmpty() && start != QLatin1String("0"))
            for (const QString &line : start.split(QStringLiteral("\r\n"))) {
                if (line.size() < 2)
                    continue;
                QString path = line.chopped(1);
                if (path.endsWith(u'/'))
                    path.chop(1);
                if (!isDefaultExclusion(path))
                    full += line + QStringLiteral("\r\n");
            }
    }
    full += SettingsRecord::exclusionText(own.value(QStringLiteral("User Profile Default Exclusion")).toMap(), false);
    record.insert(QStringLiteral("lst_fullexclude"), full);

    SettingsRecord::apply(mContext, mProfileName, mUserName, record);
    ProfileSettingsFiles::announceChange(mContext, mProfileName, mUserName, QStringLiteral("Settings"));
}

void ConnectedChannels::schedulerChanged(const QString &text)
{
    const QStringList pieces = text.split(QStringLiteral("<item "), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        const QList<QVariantMap> found = elements(QStringLiteral("<item ") + piece);
        if (found.isEmpty())
            continue;
        QVariantMap record = found.first();
        bool shared = false;
        for (const char *key : {"desknoti", "misssch"}) {
            const QString name = QString::fromLatin1(key);
            if (record.contains(name)) {
                record.insert(name + QStringLiteral("_mac"), record.take(name));
                shared = true;
            }
            shared = shared || record.contains(name + QStringLiteral("_mac"));
        }
        if (shared) {
            for (const QString &set : {QStringLiteral("Default BackupSet"), QStringLiteral("LocalBackupSet")}) {
                record.insert(QStringLiteral("bksetname"), set + u'_' + mProfileName);
                SchedulerRecord::apply(mProfileName, mUserName, record);
            }
        } else {
            const QString set = record.value(QStringLiteral("bksetname")).toString().section(u'_', 0, 0);
            record.insert(QStringLiteral("bksetname"), set + u'_' + mProfileName);
            SchedulerRecord::apply(mProfileName, mUserName, record);
        }
    }
    ProfileSettingsFiles::announceChange(mContext, mProfileName, mUserName, QStringLiteral("Scheduler"));
}
