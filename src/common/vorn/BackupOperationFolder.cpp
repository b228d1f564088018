#include "vorn/BackupOperationFolder.h"

#include "platform/AtomicFile.h"
#include "logging/HVBackupProgressLogger.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

bool BackupOperationFolder::writeFile(const QString &path, const QByteArray &bytes)
{
    AtomicFile::Options options;
    options.mode = 0600;
    QString error;
    if (AtomicFile::write(path, bytes, options, &error))
        return true;
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("Unable to write %1: %2").arg(path, error),
                                                                  false);
    return false;
}

bool BackupOperationFolder::createTempFilePaths(QString *error)
{
    mFolder = mRoot + QStringLiteral("/Operation/") + (mIsRestore ? QStringLiteral("Restore") : QStringLiteral("Backup"));
    // The lists name the user's files: only the user may read them.
    if (!QDir().mkpath(mFolder) || ::chmod(QFile::encodeName(mFolder).constData(), 0700) != 0) {
        if (error)
            *error = QStringLiteral("Unable to create the operation folder %1").arg(mFolder);
        return false;
    }
    bool ok = writeFile(mFolder + QStringLiteral("/intCancel"), "0");
    if (!mIsRestore)
        ok = writeFile(mFolder + QStringLiteral("/HVThrottle"), QByteArray::number(mBandwidth)) && ok;
    if (!ok && error)
        *error = QStringLiteral("Unable to write the operation files in %1").arg(mFolder);
    return ok;
}

void BackupOperationFolder::removeTempFilePaths()
{
    if (!mFolder.isEmpty())
        QDir(mFolder).removeRecursively();
}
