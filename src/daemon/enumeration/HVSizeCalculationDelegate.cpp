/*
 * Turns each measured path into updates of the set's lists on disk, and batches the results into
 * pushes for a thin client's dashboard. The SizeListFiles functions choose the paths and do the
 * guarded reads and writes. The delegate's callbacks take a copy of the names and work on the
 * files without holding mLock. A run has to begin with sizeCalculationDidStart, which empties the
 * batch. didCalculateSize then fills it result by result, and didFinishSizeCalculation sends what
 * is left over and settles the flag file.
 */
#include "enumeration/HVSizeCalculationDelegate.h"

#include "foundation/UserDS.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "registries/FileRegistry.h"
#include "utility/HVUtility.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SizeListFiles {

QString userFilePath(const char *key, const QString &home, const QString &account)
{
    const FileRegistry::Entry entry{key, {FileRegistry::Fill::TildeOrHome, FileRegistry::Fill::User}, 2, true};
    return FileRegistry::formPath(entry, account, home, QString(), QString(), QString(), home);
}

std::optional<uid_t> profileOwner(const QString &profile, const QString &home)
{
    if (const auto uid = Processes::uidForUserName(profile))
        return uid;
    struct stat st {};
    if (!home.isEmpty() && ::stat(QFile::encodeName(home).constData(), &st) == 0)
        return st.st_uid;
    // With no uid from either source, writeText refuses to write when it runs as root, so no file
    // is left with an owner nobody chose.
    return std::nullopt;
}

SetFiles filesFor(bool isLocal, const QString &home, const QString &account, const QString &profile)
{
    // All three paths stay empty here, and readText and writeText both turn an empty path down, so
    // callers need no check of their own.
    if (home.isEmpty() || account.isEmpty())
        return {};
    if (isLocal)
        return {userFilePath("LocalBackupsetSizeFlagPath", home, account), userFilePath("LocalBackupsetSizePath", home, account),
                userFilePath("NewLocalBackupsetSizePath", home, account)};
    SetFiles files{userFilePath("BackupsetSizeFlagPath", home, account), userFilePath("BackupsetSizePath", home, account),
                   userFilePath("NewOnlineBackupsetSizePath", home, account)};
    // A deduplicating account's online sizes go to the list the application
    // reads for it (beside the usual one), unless its enumeration is held
    // back. An account the daemon knows nothing of yet is judged by its
    // files in this home (its login details), not in the console user's,
    // who may be someone else or nobody; with no files at all it counts as
    // deduplicating, as everywhere.
    const UserAccountType type = UserDS::userDsObject()->typeOfUser(account, profile);
    // Only the text "0" holds the account back: a missing file or key gives an empty string, which
    // differs from "0", so the substitute list is used. The flag file and the new-format list stay
    // the same in either case.
    if ((type == UserAccountType::Dedup || type == UserAccountType::DedupBySettings)
        && readList(home, userFilePath("UserStatusForDedup", home, account)).value(QStringLiteral("EnumerationStatus")).toString()
               != QLatin1String("0"))
        files.sizeList = userFilePath("networkDriveSizePath", home, account);
    return files;
}

std::optional<QByteArray> readText(const QString &home, const QString &path, std::optional<uid_t> owner, QString *why,
                                   qint64 maxBytes)
{
    if (home.isEmpty() || path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    SafeFs::Fd folder = SafeFs::openFolder(home, info.path(), why);
    if (!folder)
        return std::nullopt;
    // The file is opened relative to the folder already held open, so a folder swapped after that
    // step has no effect. O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    SafeFs::Fd file = SafeFs::openFileAt(folder.get(), info.fileName(), O_RDONLY | O_NONBLOCK, 0, why);
    if (!file)
        return std::nullopt;
    struct stat st {};
    // The checks look at the open descriptor, not at the path, so they hold for the very file that
    // is read below.
    if (::fstat(file.get(), &st) != 0)
        return std::nullopt;
    // Mode 0644 passes and 0664 does not, because its group may write. Without an owner the type,
    // owner and mode all go unchecked, which is how readList and the end of a run read their
    // files.
    if (owner && (!S_ISREG(st.st_mode) || st.st_uid != *owner || (st.st_mode & (S_IWGRP | S_IWOTH)))) {
        if (why)
            *why = QStringLiteral("%1 is not a file that only its user can change").arg(path);
        return std::nullopt;
    }
    if (st.st_size > maxBytes) {
        if (why)
            *why = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        // A failed read drops the bytes gathered so far, so that a list cut short is not taken for
        // a whole one.
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        bytes.append(buffer, n);
        // The size was taken before reading, and the file may have grown since, so the limit is
        // checked again on what really arrived. Exactly maxBytes is still accepted.
        if (bytes.size() > maxBytes)
            return std::nullopt;
    }
    return bytes;
}

QVariantMap readList(const QString &home, const QString &path, bool *readable)
{
    const auto bytes = readText(home, path);
    QVariant value;
    if (bytes)
        value = PropertyList::fromData(*bytes);
    // An empty dictionary and a file that holds none both return an empty map; only this flag
    // tells them apart. didCalculateSize depends on it so as not to create a missing size list.
    if (readable)
        *readable = value.typeId() == QMetaType::QVariantMap;
    return value.toMap();
}

bool writeText(const QString &home, const QString &owner, const QString &path, const QByteArray &bytes)
{
    if (home.isEmpty() || path.isEmpty())
        return false;
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = home;
    // Only root can hand a file to another user, so the owner is looked up and set for root alone.
    if (::geteuid() == 0) {
        const auto uid = profileOwner(owner, home);
        if (!uid)
            return false;
        options.owner = *uid;
    }
    return AtomicFile::write(path, bytes, options);
}

bool writeList(const QString &home, const QString &owner, const QString &path, const QVariantMap &list)
{
    return writeText(home, owner, path, PropertyList::toData(list));
}

bool writeFlag(const QString &home, const QString &owner, const QString &path, const QString &text,
               const std::function<void(int)> &sleeper)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (writeText(home, owner, path, text.toUtf8()))
            return true;
        // No wait follows the last attempt, so a write that keeps failing costs two pauses, not
        // three.
        if (attempt < 2) {
            if (sleeper)
                sleeper(1000);
            else
                Timing::sleepMs(1000);
        }
    }
    return false;
}

} // namespace SizeListFiles

HVSizeCalculationDelegate::HVSizeCalculationDelegate(bool isLocal)
    : mIsLocalBackup(isLocal)
{
}

void HVSizeCalculationDelegate::setUserName(const QString &name)
{
    QMutexLocker lock(&mLock);
    mUserName = name;
}

QString HVSizeCalculationDelegate::userName() const
{
    QMutexLocker lock(&mLock);
    return mUserName;
}

void HVSizeCalculationDelegate::setConsoleUserName(const QString &name)
{
    QMutexLocker lock(&mLock);
    mConsoleUserName = name;
}

QString HVSizeCalculationDelegate::consoleUserName() const
{
    QMutexLocker lock(&mLock);
    return mConsoleUserName;
}

void HVSizeCalculationDelegate::setFlagFile(const QString &path)
{
    QMutexLocker lock(&mLock);
    mFlagFile = path;
}

// A callback works on this copy to its end, so a name set meanwhile counts only from the next
// callback on.
HVSizeCalculationDelegate::Context HVSizeCalculationDelegate::context() const
{
    QMutexLocker lock(&mLock);
    return {mUserName, mConsoleUserName, Paths::homeFolder(mConsoleUserName), mFlagFile};
}

void HVSizeCalculationDelegate::sizeCalculationDidStart(bool)
{
    QMutexLocker lock(&mLock);
    // An empty map is also the sign for didCalculateSize to fill it from the size list at the
    // run's first result.
    mBackupSetSizeDetails.clear();
    mBackupSetDetailsUpdationCount = 0;
}

void HVSizeCalculationDelegate::didCalculateSize(qint64 size, qint64 count, const QString &path, SizeSetKind backupType,
                                                 bool canBackup)
{
    const Context c = context();
    if (c.user.isEmpty() || c.home.isEmpty() || path.isEmpty())
        return;
    const SizeListFiles::SetFiles files = SizeListFiles::filesFor(backupType == SizeSetKind::Local, c.home, c.user, c.console);

    // Both lists are read afresh for each result, so entries changed on disk since the previous
    // one are kept.
    bool sizeListReadable = false;
    QVariantMap sizeList = SizeListFiles::readList(c.home, files.sizeList, &sizeListReadable);
    QVariantMap newList = SizeListFiles::readList(c.home, files.newList);
    newList.insert(path, QVariantMap{{QStringLiteral("fileCount"), count},
                                     {QStringLiteral("fileSize"), size},
                                     {QStringLiteral("fileStatus"), canBackup}});
    SizeListFiles::writeList(c.home, c.console, files.newList, newList);
    // Writing after a failed read would replace the list with one that holds this path alone.
    if (sizeListReadable) {
        sizeList.insert(path, QString::number(size));
        SizeListFiles::writeList(c.home, c.console, files.sizeList, sizeList);
    }

    QVariantMap push;
    {
        QMutexLocker lock(&mLock);
        // Only the first result of a run finds the map empty. It loads the whole set, so that even
        // the first push shows the paths not measured yet.
        if (mBackupSetSizeDetails.isEmpty()) {
            const QVariant null(QStringLiteral("null"));
            for (auto it = sizeList.constBegin(); it != sizeList.constEnd(); ++it) {
                const QVariantMap entry = newList.value(it.key()).toMap();
                QVariantMap details;
                if (!entry.isEmpty()) {
                    details = {{QStringLiteral("size"), entry.value(QStringLiteral("fileSize"))},
                               {QStringLiteral("count"), entry.value(QStringLiteral("fileCount"))}};
                } else {
                    // Without a new-format entry the count is unknown: "2048" gives size 2048 and
                    // count "null", while "--" gives "null" for both. The "null" is a text, not an
                    // empty QVariant.
                    const bool isText = it.value().typeId() == QMetaType::QString && it.value().toString() != QLatin1String("--");
                    details = {{QStringLiteral("size"), isText ? QVariant(it.value().toString().toLongLong()) : null},
                               {QStringLiteral("count"), null}};
                }
                mBackupSetSizeDetails.insert(it.key(), details);
            }
        }
        ++mBackupSetDetailsUpdationCount;
        mBackupSetSizeDetails.insert(path, QVariantMap{{QStringLiteral("size"), size}, {QStringLiteral("count"), count}});
        // Seven results push after the third and the sixth, and didFinishSizeCalculation sends the
        // seventh. The map is not emptied in between, so each push carries the whole set. The
        // counter restarts even where nothing is pushed.
        if (mBackupSetDetailsUpdationCount >= kResultsPerPush) {
            if (HVUtility::isThinClient())
                push = mBackupSetSizeDetails;
            mBackupSetDetailsUpdationCount = 0;
        }
    }
    // The lock is released by now: mLock is not recursive, so a pusher that asked this object for
    // a name would otherwise deadlock.
    if (!push.isEmpty() && mPusher)
        mPusher(backupType, c.user, c.console, push, false);
}

void HVSizeCalculationDelegate::didFinishSizeCalculation(bool isLocal)
{
    const Context c = context();
    QVariantMap last;
    {
        QMutexLocker lock(&mLock);
        if (mBackupSetDetailsUpdationCount > 0 && HVUtility::isThinClient())
            last = mBackupSetSizeDetails;
    }
    if (!last.isEmpty() && mPusher)
        mPusher(isLocal ? SizeSetKind::Local : SizeSetKind::Online, c.user, c.console, last, true);
    if (c.user.isEmpty() || c.home.isEmpty()) {
        mUIDisplay = false;
        return;
    }

    const SizeListFiles::SetFiles files = SizeListFiles::filesFor(isLocal, c.home, c.user, c.console);
    const QString flagFile = c.flagFile.isEmpty() ? files.flag : c.flagFile;
    // Trimming lets a flag that ends in a newline still match. An unreadable flag file counts as
    // empty, which clears the display request and leaves the file alone.
    const QString flag = QString::fromUtf8(SizeListFiles::readText(c.home, flagFile).value_or(QByteArray())).trimmed();
    // A full recalculation asked for in the moment this run ended (its
    // calculator already idle, so the request armed the flag) stays asked
    // for; otherwise the run has done what it was asked.
    if (flag != c.user)
        mUIDisplay = false;
    // A flag changed during the run belongs to whoever changed it.
    if (flag != c.user + QStringLiteral(".progress"))
        return;
    // Entries can still read "--" when the run was stopped early, since the calculator reports the
    // end in that case too. For account "u1" the flag then goes from "u1.progress" back to "u1";
    // with none left, or with an unreadable list, it becomes empty.
    const QVariantMap sizes = SizeListFiles::readList(c.home, files.sizeList);
    bool waiting = false;
    for (const QVariant &value : sizes)
        if (value.typeId() == QMetaType::QString && value.toString() == QLatin1String("--"))
            waiting = true;
    SizeListFiles::writeFlag(c.home, c.console, flagFile, waiting ? c.user : QString(), mSleeper);
}
