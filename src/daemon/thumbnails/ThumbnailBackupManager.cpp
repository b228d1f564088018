/*
 * Turns a folder of finished thumbnails into an upload list and runs the upload on it until one
 * run returns 0, the attempts are used up or a stop comes. backupFolder drives the work on the
 * calling thread: uploadListOf walks the folder, the list goes to disk, and backupImageList hands
 * it to a fresh Backup for each attempt. The outcome is kept in mBackupStatus, which the delegate
 * can read once it hears the end. stop() reaches in from another thread through mStopped and,
 * under mStopLock, mRun.
 */
#include "thumbnails/ThumbnailBackupManager.h"

#include "foundation/UserDS.h"
#include "platform/AtomicFile.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "processes/Backup.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/PathList.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Files of the work folder itself that never go up.
bool isWorkFolderFile(const QString &relative)
{
    // Compared with the whole relative path, so just the top level matches: "source.txt" stays
    // behind, "Photos/source.txt" goes up.
    static const QStringList names{QStringLiteral("thumbnail_progress"), QStringLiteral("thumbnail_success"),
                                   QStringLiteral("thumbnail_retried"), QStringLiteral("source.txt"),
                                   QStringLiteral("source.hvthmtxt")};
    return names.contains(relative);
}

// Keeps the error text of one run for the trace. Each attempt has its own, so a trace never shows
// the message of an earlier attempt.
class UploadReporter : public BackupStateUpdater {
public:
    void OperationState(int state) override { (void)state; }
    void errorOccuredDuringOperation(const QString &error) override { lastError = error; }
    QString lastError;
};

} // namespace

ThumbnailBackupManager::ThumbnailBackupManager() = default;
ThumbnailBackupManager::~ThumbnailBackupManager() = default;

bool ThumbnailBackupManager::isDirectory(const QString &path)
{
    return QFileInfo(path).isDir();
}

QStringList ThumbnailBackupManager::uploadListOf(const QString &folder) const
{
    QStringList list;
    const QString top = QDir::cleanPath(folder);
    QStringList pending{top};
    while (!pending.isEmpty()) {
        const QString current = pending.takeFirst();
        QDir dir(current);
        // Links are left out, so the walk can neither leave the folder nor run in a circle.
        const QFileInfoList entries =
            dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo &entry : entries) {
            // With top "/w/t", the entry "/w/t/Users/a.jpg" becomes "Users/a.jpg"; the added 1
            // takes off the slash, which cleanPath guarantees is not already part of top.
            const QString relative = entry.filePath().mid(top.size() + 1);
            if (entry.isDir()) {
                // Looks for the text anywhere in the relative path, so a folder named
                // "my_vorn_temp2" is passed over as well.
                if (!relative.contains(QLatin1String("vorn_temp")))
                    pending << entry.filePath();
                continue;
            }
            const QString line = QLatin1Char('/') + relative;
            // With the default sync path "/" the length test drops nothing, as the shortest line,
            // such as "/a", has two characters.
            if (line.size() <= mSyncFolderPath.size() || relative.endsWith(QLatin1String("chk"))
                || relative.endsWith(QLatin1String(".rtf")) || isWorkFolderFile(relative))
                continue;
            // Sent as new: a thumbnail made again keeps no older date that
            // would have the service take it for the copy it holds.
            ::utimensat(AT_FDCWD, QFile::encodeName(entry.filePath()).constData(), nullptr, AT_SYMLINK_NOFOLLOW);
            list << line;
        }
    }
    return list;
}

void ThumbnailBackupManager::backupFolder(const QString &folder, const QString &destination)
{
    // False from the start, so the ways out that set nothing count as a failure.
    mBackupStatus = false;
    if (folder.isEmpty() || destination.isEmpty() || !isDirectory(folder)) {
        if (thumbnailBackupDelegate)
            thumbnailBackupDelegate->didThumbnailBackupFinished(this);
        return;
    }
    const QStringList list = uploadListOf(folder);
    if (list.isEmpty()) {
        // Nothing to send is nothing left to do.
        SafeFs::removeTree(mTrustedBase, QDir::cleanPath(folder));
        mBackupStatus = true;
    } else {
        const QString source = QDir::cleanPath(folder) + QStringLiteral("/source.txt");
        AtomicFile::Options options;
        options.mode = 0600;
        options.trustedBase = mTrustedBase;
        QString error;
        // When the list cannot be written, the handler hears no start, just the end, with the
        // status still false.
        if (!AtomicFile::write(source, PathList::bytes(list), options, &error)) {
            HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
                QStringLiteral("[Thumbnails] Upload list not written: %1").arg(error), false);
        } else {
            // Told before the upload blocks this thread. The list is complete by now, so a marker
            // the handler writes into the folder cannot get into it.
            if (thumbnailBackupDelegate)
                thumbnailBackupDelegate->didThumbnailBackupStarted(this);
            backupImageList({{QStringLiteral("BACKUP_SOURCE_FILE"), source},
                             {QStringLiteral("DESTINATION_PATH"), destination},
                             {QStringLiteral("RELATIVE_PATH"), QDir::cleanPath(folder) + mSyncFolderPath}});
        }
    }
    if (thumbnailBackupDelegate)
        thumbnailBackupDelegate->didThumbnailBackupFinished(this);
}

void ThumbnailBackupManager::backupImageList(const QVariantMap &details)
{
    QString relative = details.value(QStringLiteral("RELATIVE_PATH")).toString();
    if (relative.isEmpty()) {
        mBackupStatus = false;
        return;
    }
    if (!relative.endsWith(QLatin1Char('/')))
        relative += QLatin1Char('/');
    const QString destination = details.value(QStringLiteral("DESTINATION_PATH")).toString();
    const UserAccountType type = UserDS::userDsObject()->typeOfUser(mUserName, QString());
    const bool dedup = type == UserAccountType::DedupBySettings || type == UserAccountType::Dedup;
    const QString serverPath = dedup ? QStringLiteral("/") : destination;
    // Empty parts are skipped, so "/Backups/Mac1" and "/Backups/Mac1/" both give "Mac1".
    const QString nickName = dedup ? destination.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty) : QString();
    const QString errorFile = relative + QStringLiteral("error.rtf");
    const QString source = details.value(QStringLiteral("BACKUP_SOURCE_FILE")).toString();

    // Stays -1 when a stop comes before the first run, which then counts as a failure.
    int result = -1;
    mAttempts = 0;
    for (int attempt = 0; attempt < kAttempts && !mStopped; ++attempt) {
        ++mAttempts;
        AtomicFile::Options options;
        options.mode = 0600;
        options.trustedBase = mTrustedBase;
        AtomicFile::write(errorFile, QByteArray(), options);
        Backup run(mExecutorPath, mUserName, mPassword, mPortStr, mServerIP, errorFile, relative, serverPath, false,
                   mIsVornuser, mIsDefaultKey, mPrivateKeyPath, 0);
        UploadReporter reporter;
        run.SetDelegate(&reporter);
        run.setNewServerIP(serverIP);
        run.setUploadLogFlag(false);
        run.setThumbnailUploadFlag(true);
        run.setNickName(nickName);
        run.setDeviceID(deviceID);
        run.setProxyArgument(mProxyArgument);
        run.setEncodedKeyFile(mEncodedKeyFile);
        {
            // The test and the setting of mRun share one lock with stop(): either stop() finds the
            // run and ends it, or this test sees the stop and the run never begins.
            std::lock_guard lock(mStopLock);
            if (mStopped)
                break;
            mRun = &run;
        }
        result = run.BackupData(source, serverPath);
        {
            // Cleared before run goes out of scope, so stop() cannot reach a destroyed object.
            std::lock_guard lock(mStopLock);
            mRun = nullptr;
        }
        if (result == 0)
            break;
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("[Thumbnails] Upload attempt %1 failed: %2").arg(mAttempts.load()).arg(reporter.lastError), false);
        // The pause, in short steps so that a stop ends it at once.
        for (qint64 waited = 0; waited < kAttemptPauseMs && !mStopped; waited += 100)
            Timing::sleepMs(100);
    }
    // A stop makes it a failure even if the last run returned 0.
    mBackupStatus = result == 0 && !mStopped;
}

void ThumbnailBackupManager::stop()
{
    // Held during stopRun, so the uploading thread cannot clear mRun and destroy the run
    // meanwhile. mStopped is not set back here, so a stopped manager uploads nothing more.
    std::lock_guard lock(mStopLock);
    mStopped = true;
    if (mRun)
        mRun->stopRun();
}
