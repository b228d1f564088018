/*
 * Saves extended attributes into one property list per entry of a folder, uploads those lists, and
 * puts the attributes back after a restore. storeXattributesForTimeMachine writes the lists, and
 * backupFile then names them in a source file and starts a thread that runs backupXattributeList.
 * resetXattributesForTimeMachine is the reverse step and expects the lists to lie beside the
 * entries they describe. The mutex guards the settings and the last error that the upload thread
 * shares with callers; waitForUpload joins that thread.
 */
#include "xattr/SVXattrBackupManager.h"

#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "xattr/SVXattrWrapper.h"
#include "utility/PathList.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kListSuffix = QStringLiteral(".idxlist");

QFileInfoList entriesOf(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
}

// isDir() follows links and is true for a link to a folder, so the link test is what keeps callers
// from descending through one.
bool isRealFolder(const QFileInfo &info)
{
    return info.isDir() && !info.isSymLink();
}

} // namespace

XattrBackupManagerBase::~XattrBackupManagerBase()
{
    waitForUpload();
}

QString XattrBackupManagerBase::listPath(const QString &folder, const QString &itemName)
{
    // Folder "/v" and item "Mac" give "/v/.__Mac.idxlist". The leading dot hides the list, which
    // is why entriesOf has to ask for hidden entries. Passing both arguments in one arg() call
    // keeps a "%2" inside the folder path from being replaced.
    return QStringLiteral("%1/.__%2.idxlist").arg(folder, itemName);
}

// Covers two levels only: each entry and, for a real folder, its direct children. A folder "Mac"
// holding "d1" and "d2" produces one list with the keys "Mac", "d1" and "d2", each mapped to that
// item's attributes.
void XattrBackupManagerBase::storeXattributesForTimeMachine(const QString &folder, const QString &listsFolder)
{
    QDir().mkpath(listsFolder);
    for (const QFileInfo &entry : entriesOf(folder)) {
        QVariantMap list;
        list.insert(entry.fileName(), SVXattrWrapper::allXattributes(entry.filePath(), false));
        if (isRealFolder(entry))
            for (const QFileInfo &child : entriesOf(entry.filePath()))
                list.insert(child.fileName(), SVXattrWrapper::allXattributes(child.filePath(), false));
        PropertyList::writeFile(listPath(listsFolder, entry.fileName()), list);
    }
}

void XattrBackupManagerBase::resetXattributesForTimeMachine(const QString &folder)
{
    for (const QFileInfo &entry : entriesOf(folder)) {
        if (entry.fileName().endsWith(kListSuffix))
            continue;
        const QString path = listPath(folder, entry.fileName());
        if (!QFileInfo::exists(path))
            continue;
        const QVariantMap list = PropertyList::readFile(path).toMap();
        // The list is deleted as soon as it is read, before anything is applied, so each list is
        // used once and a second call on the same folder finds nothing to do. An empty or
        // unreadable list is removed as well.
        QFile::remove(path);
        if (list.isEmpty())
            continue;
        SVXattrWrapper::setAllXattributes(list.value(entry.fileName()).toMap(), entry.filePath(), false);
        if (!isRealFolder(entry))
            continue;
        // Children that the list does not name keep the attributes they have.
        for (const QFileInfo &child : entriesOf(entry.filePath()))
            if (list.contains(child.fileName()))
                SVXattrWrapper::setAllXattributes(list.value(child.fileName()).toMap(), child.filePath(), false);
    }
}

void XattrBackupManagerBase::backupFile(const QString &listsFolder, const QString &serverFolder)
{
    QStringList names;
    // The suffix test keeps other files, such as a source.txt from an earlier call, out of the
    // upload. Names are written without their folder, which travels separately as RELATIVE_PATH.
    for (const QFileInfo &entry : entriesOf(listsFolder))
        if (entry.fileName().endsWith(kListSuffix))
            names << entry.fileName();
    const QString source = listsFolder + QStringLiteral("/source.txt");
    AtomicFile::write(source, PathList::bytes(names), AtomicFile::Options{});
    const QVariantMap details{{QStringLiteral("BACKUP_SOURCE_FILE"), source},
                              {QStringLiteral("DESTINATION_PATH"), serverFolder},
                              {QStringLiteral("RELATIVE_PATH"), listsFolder}};
    // Assigning to a std::thread that is still joinable terminates the process, so the previous
    // upload is joined first. This call therefore blocks until that upload has finished.
    waitForUpload();
    mThread = std::thread([this, details] { backupXattributeList(details); });
}

bool XattrBackupManagerBase::backupXattributeList(const QVariantMap &details)
{
    const QString source = details.value(QStringLiteral("BACKUP_SOURCE_FILE")).toString();
    const QString serverFolder = details.value(QStringLiteral("DESTINATION_PATH")).toString();
    const QString folder = details.value(QStringLiteral("RELATIVE_PATH")).toString();
    std::optional<Processes::Identity> identity;
    QString errorFolder;
    {
        // Identity and error folder are copied once, so a setter called during the upload affects
        // the next upload, not the remaining attempts of this one. The lock is released before the
        // long-running work.
        std::lock_guard lock(mMutex);
        identity = mChildIdentity;
        errorFolder = mErrorFolder;
        mLastError.clear();
    }
    mAttempts = 0;
    mLastUploadOk = false;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        ++mAttempts;
        // A user's utility writes its errors in that user's folder, a fresh
        // file each attempt: root writes nothing there, and no attempt reads
        // what an earlier one left.
        QString errorFile;
        if (errorFolder.isEmpty()) {
            errorFile = folder + QStringLiteral("/error.rtf");
            AtomicFile::write(errorFile, QByteArray(), AtomicFile::Options{});
        } else {
            // The number starts at one: the first attempt writes error_1.rtf, the second
            // error_2.rtf.
            errorFile = QStringLiteral("%1/error_%2.rtf").arg(errorFolder).arg(attempt + 1);
        }
        Backup runner(mExePath, mUserName, mPassword, mPortString, mServerIP, errorFile, folder + QLatin1Char('/'),
                      serverFolder, false, mIsVornUser, mIsDefaultKey, mPrivateKeyPath, mIsLocalBackup ? 1 : 0);
        runner.SetDelegate(this);
        runner.setUploadLogFlag(false);
        runner.setThumbnailUploadFlag(false);
        runner.setNewServerIP(mNewServerIP);
        runner.setEncodedKeyFile(mEncodedKeyFile);
        runner.setChildIdentity(identity);
        {
            // Unlike the identity, the recorder is read again for each attempt, so one set between
            // attempts is picked up by the next.
            std::lock_guard lock(mMutex);
            runner.setLocalCatalogueRecorder(mLocalRecorder);
        }
        prepare(runner, serverFolder);
        // Only -1 counts as failure and leads to another attempt; any other result ends the loop
        // as a success.
        if (runner.BackupData(source, serverFolder) != -1) {
            mLastUploadOk = true;
            return true;
        }
    }
    return false;
}

void XattrBackupManagerBase::setChildIdentity(const std::optional<Processes::Identity> &identity)
{
    std::lock_guard lock(mMutex);
    mChildIdentity = identity;
}

void XattrBackupManagerBase::setErrorFolder(const QString &folder)
{
    std::lock_guard lock(mMutex);
    mErrorFolder = folder;
}

void XattrBackupManagerBase::setLocalCatalogueRecorder(BackupLocalCatalogueRecorder recorder)
{
    std::lock_guard lock(mMutex);
    mLocalRecorder = std::move(recorder);
}

void XattrBackupManagerBase::waitForUpload()
{
    // False before the first upload and after a join, so repeated calls return at once.
    if (mThread.joinable())
        mThread.join();
}

void XattrBackupManagerBase::errorOccuredDuringOperation(const QString &error)
{
    std::lock_guard lock(mMutex);
    mLastError = error;
}

QString XattrBackupManagerBase::lastError() const
{
    std::lock_guard lock(mMutex);
    return mLastError;
}

SVXattrBackupManager *SVXattrBackupManager::SharedSVXattrBackupManager()
{
    // Created on first use, which C++ makes safe across threads, and never deleted, so its
    // destructor does not run at exit.
    static SVXattrBackupManager *manager = new SVXattrBackupManager;
    return manager;
}

void ClientSVXattrBackupManager::prepare(Backup &runner, const QString &serverFolder)
{
    runner.setDeviceID(mDeviceID);
    // The server folder's first component becomes the nickname: "/dev/x" splits into "", "dev" and
    // "x", and index 1 is "dev". value() gives an empty string when there is no such part.
    runner.setNickName(mIsDedup ? serverFolder.split(QLatin1Char('/')).value(1) : QString());
}
