/*
 * Turns an account's day logs into a flat list of maps. The log folder is derived from the profile
 * and user, its LOGXML subfolder is opened from the home that holds it, and the files are read and
 * parsed in name order. A folder that cannot be located or listed gives an empty list, while a
 * single unreadable file is left out and the rest still count.
 */
#include "scheduler/ConsoleLogRecords.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/DaemonSupportFileManager.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "logs/LogNode.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <fcntl.h>

namespace ConsoleLogRecords {

namespace {
// 64 << 20 is 67,108,864 bytes, or 64 MiB, for one file.
constexpr qint64 kMaxDayLogBytes = 64 << 20;
}

QList<QVariantMap> records(const QString &profile, const QString &user)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    const QString logs = files.pathForApplicationFile(DaemonFileCode::SessionLogsNewFolderPath);
    const QString home = Paths::homeHolding(profile, logs);
    if (logs.isEmpty() || home.isEmpty())
        return {};
    const SafeFs::Fd folder = SafeFs::openFolder(home, logs + QStringLiteral("/LOGXML"));
    QByteArrayList names;
    if (!folder || !SafeFs::entryNames(folder.get(), &names))
        return {};
    // Byte order of the names makes the result independent of the order the file system lists them
    // in; "10" sorts before "9".
    std::sort(names.begin(), names.end());
    QList<QVariantMap> out;
    for (const QByteArray &name : names) {
        const std::optional<QByteArray> bytes =
            ProfileFileReads::readBytesAt(logs + QStringLiteral("/LOGXML/") + QFile::decodeName(name), nullptr, kMaxDayLogBytes);
        // A file may also vanish between the listing and this read, so no bytes means skip, not
        // stop.
        if (!bytes)
            continue;
        const OperationLogDayFile::ReadResult day = OperationLogDayFile::parse(*bytes);
        // The type is stored as decimal text; text that is no number converts to 0 for the name
        // lookup.
        for (const LogNode &node : day.records)
            out << QVariantMap{{QStringLiteral("optype"), LogNode::getOpName(node.optype().toInt())},
                               {QStringLiteral("type"), node.optype()},
                               {QStringLiteral("datetime"), node.datetime()},
                               {QStringLiteral("duration"), node.duration()},
                               {QStringLiteral("status"), node.status()},
                               {QStringLiteral("files"), node.files()},
                               {QStringLiteral("filename"), QFileInfo(node.logfile()).fileName()},
                               {QStringLiteral("uname"), node.uname()},
                               {QStringLiteral("size"), node.size()},
                               {QStringLiteral("alert"), node.alert()},
                               {QStringLiteral("bkpfiles"), node.backedupfiles()},
                               {QStringLiteral("mpc"), node.mpc()},
                               {QStringLiteral("lpath"), node.lpath()}};
    }
    return out;
}

} // namespace ConsoleLogRecords
