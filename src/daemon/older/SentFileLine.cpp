/*
 * Builds the text that logs show for a sent file, worded by the jobRunner flag and by whether the
 * file was restored. Nothing is kept between calls: each timed line asks for the time itself, so
 * the session and upload lines of one file can differ in it.
 */
#include "older/SentFileLine.h"

#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

namespace SentFileLine {

namespace {

QString time() { return HVUtility::getSessionLogTime().toUpper(); }
QString verb(const File &file) { return file.restore ? QStringLiteral("Restored") : QStringLiteral("Backed up"); }

} // namespace

QString sessionLine(bool jobRunner, const File &file)
{
    // One arg() call fills all places together, so a path that holds "%1" stays as it is; chained
    // calls would replace it.
    if (!jobRunner)
        return QStringLiteral(" %1 [%2] File: %3 File size: %4").arg(file.mode, time(), file.path, file.size);
    return QStringLiteral("%1 [%2] %3 file: %4 File Size: %5").arg(file.mode, time(), verb(file), file.path, file.size);
}

QString batchSessionLine(const File &file)
{
    return QStringLiteral("%1 %2 file: %3 File Size: %4").arg(file.mode, verb(file), file.path, file.size);
}

QString uploadLine(bool jobRunner, const File &file)
{
    if (!jobRunner)
        return sessionLine(false, file);
    // The upload puts a restore's time before its label.
    if (file.restore)
        return QStringLiteral("Success: [%1] %2 Restored file: %3 Size: %4").arg(time(), file.mode, file.path, file.size);
    return QStringLiteral("Success: %1 [%2] Backed up file: %3 Size: %4").arg(file.mode, time(), file.path, file.size);
}

void logToDaemonSession(bool jobRunner, const QString &line)
{
    if (jobRunner)
        HVBackupProgressLogger::progressLogger()->logDaemonSession(line, false);
}

} // namespace SentFileLine
