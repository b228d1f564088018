#include "enumeration/FolderEnumerator.h"
#include "foundation/ProfileFileReads.h"
#include "enumeration/FolderReadAhead.h"
#include "enumeration/SolvaneOperationFileExcludeController.h"

#include "utility/OlderEngineFilter.h"
#include "utility/HavrelExtension.h"
#include "platform/BeneathWalk.h"
#include "platform/FileSystemKinds.h"
#include "platform/Mounts.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <dirent.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }

// Trash folders of the desktop and of volumes.
bool isTrashFolder(const QString &path)
{
    const QString p = path + u'/';
    return p.contains(QLatin1String("/.Trashes/")) || p.contains(QLatin1String("/.Trash/"))
           || p.contains(QLatin1String("/.Trash-")) || p.contains(QLatin1String("/.local/share/Trash/"));
}

bool isInTrash(const QString &path)
{
    return path.contains(QLatin1String("/.Trashes")) || path.contains(QLatin1String("/.Trash"))
           || path.contains(QLatin1String("/.local/share/Trash/"));
}

bool insideRoot(const QString &path, const QString &root)
{
    if (root == QLatin1String("/"))
        return path.startsWith(u'/');
    return path == root || (path.size() > root.size() && path.startsWith(root) && path.at(root.size()) == u'/');
}

// What holds for every file directly in a folder, worked out once and kept
// per folder: the root and volume tests look only at the
// folder part of a file's path (the volume test compares the names of the
// folders above a file, never the file's own name).
constexpr long kFactsKnown = 1, kFilesOnVolume = 2, kFilesInsideRoot = 4, kFilesInTrash = 8;

long filesFacts(const QString &path, const QString &root, const QStringList &volumeRoots, bool rootVolume)
{
    const QString child = path.endsWith(u'/') ? path + u'x' : path + QStringLiteral("/x");
    long facts = kFactsKnown;
    if (insideRoot(child, root))
        facts |= kFilesInsideRoot;
    // What isInTrash finds in a file's path lies in its folder's part, or
    // begins where its own name does (see fileInTrash).
    if (isInTrash(child.chopped(1)))
        facts |= kFilesInTrash;
    if (rootVolume && SolvaneOperationFileExcludeController::isOnVolume(child, volumeRoots))
        facts |= kFilesOnVolume;
    return facts;
}

// isInTrash of a file's path from its folder's facts and its own name:
// none of the texts isInTrash looks for can span the last "/" but
// "/.Trash" and "/.Trashes", which then begin the name.
bool fileInTrash(long folderFacts, const char *name)
{
    return (folderFacts & kFilesInTrash) || std::strncmp(name, ".Trash", 6) == 0;
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civilFromDays(qint64 z, qint64 *y, unsigned *m, unsigned *d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = qint64(yoe) + era * 400 + (*m <= 2);
}

QString formatDate(qint64 year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second)
{
    char text[20];
    auto two = [&](int at, unsigned v) {
        text[at] = char('0' + v / 10);
        text[at + 1] = char('0' + v % 10);
    };
    two(0, month);
    text[2] = '-';
    two(3, day);
    text[5] = '-';
    two(6, unsigned(year / 100));
    two(8, unsigned(year % 100));
    text[10] = ' ';
    two(11, hour);
    text[13] = ':';
    two(14, minute);
    text[16] = ':';
    two(17, second);
    return QString::fromLatin1(text, 19);
}

} // namespace

bool WalkedFile::isPlaceholderMarked(const QByteArray &nativePath)
{
    return OlderEngineFilter::isPlaceholderMarked(nativePath);
}

WalkedFile WalkedFile::read(const QByteArray &nativePath)
{
    WalkedFile file;
    struct statx stx;
    if (BeneathWalk::statPath(QFile::decodeName(nativePath), &stx, STATX_TYPE | STATX_SIZE | STATX_MTIME)) {
        file.known = true;
        file.mode = stx.stx_mode;
        file.size = qint64(stx.stx_size);
        file.mtime = qint64(stx.stx_mtime.tv_sec);
    }
    return file;
}

bool WalkedFile::hasPlaceholderMark(const QString &path) const
{
    if (mPlaceholder < 0 && mDirFd >= 0)
        mPlaceholder = FolderReadAhead::placeholderMarkAt(mDirFd, mName);
    if (mPlaceholder < 0)
        mPlaceholder = isPlaceholderMarked(QFile::encodeName(path)) ? 1 : 0;
    return mPlaceholder == 1;
}

LocalDateTexts::LocalDateTexts() { ::tzset(); }

QString LocalDateTexts::reference(qint64 secondsSinceEpoch)
{
    return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(secondsSinceEpoch), QStringLiteral("MM-dd-yyyy HH:mm:ss"));
}

QString LocalDateTexts::text(qint64 seconds)
{
    if (seconds == mLastSeconds)
        return mLastText;
    const qint64 hour = seconds >= 0 ? seconds / 3600 : -((-seconds + 3599) / 3600);
    if (hour != mHour) {
        // The offset is taken as constant over the hour when its first and
        // last second have the same one.
        struct tm first, last;
        const time_t start = time_t(hour * 3600), end = start + 3599;
        mHour = hour;
        mUniform = ::localtime_r(&start, &first) && ::localtime_r(&end, &last) && first.tm_gmtoff == last.tm_gmtoff;
        mOffset = mUniform ? first.tm_gmtoff : 0;
    }
    qint64 year;
    unsigned month, day, h, m, s;
    if (mUniform) {
        const qint64 local = seconds + mOffset;
        const qint64 days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
        const qint64 inDay = local - days * 86400;
        civilFromDays(days, &year, &month, &day);
        h = unsigned(inDay / 3600);
        m = unsigned(inDay / 60 % 60);
        s = unsigned(inDay % 60);
    } else {
        struct tm t;
        const time_t when = time_t(seconds);
        if (!::localtime_r(&when, &t))
            return reference(seconds);
        year = qint64(t.tm_year) + 1900;
        month = unsigned(t.tm_mon + 1);
        day = unsigned(t.tm_mday);
        h = unsigned(t.tm_hour);
        m = unsigned(t.tm_min);
        s = unsigned(t.tm_sec);
    }
    mLastSeconds = seconds;
    mLastText = year >= 1000 && year <= 9999 && s < 60 ? formatDate(year, month, day, h, m, s) : reference(seconds);
    return mLastText;
}

FileEnumerationSettings FileEnumerationSettings::read()
{
    FileEnumerationSettings s;
    const QVariantMap m = ProfileFileReads::readDictionaryAt(HVLocalizedString(QStringLiteral("FileEnumerationSettings")));
    if (m.contains(QStringLiteral("filedelay")))
        s.sleepForFileEnum = m.value(QStringLiteral("filedelay")).toDouble();
    if (m.contains(QStringLiteral("folderdelay")))
        s.sleepForFolderEnum = m.value(QStringLiteral("folderdelay")).toDouble();
    if (m.contains(QStringLiteral("FileMultiple")))
        s.fileCount = std::max<qint64>(1, m.value(QStringLiteral("FileMultiple")).toLongLong());
    if (m.contains(QStringLiteral("FileMultiplesWithinSubFolder")))
        s.fileMultiplesInSubFolder = m.value(QStringLiteral("FileMultiplesWithinSubFolder")).toBool();
    return s;
}

FolderEnumerator::FolderEnumerator() : mSettings(FileEnumerationSettings::read())
{
    mSleeper = [](double seconds) { Timing::sleepMs(qint64(std::llround(seconds * 1000))); };
}

void FolderEnumerator::pause(double seconds)
{
    if (seconds > 0 && mSleeper)
        mSleeper(seconds);
}

void FolderEnumerator::readVirtualMounts()
{
    mVirtualMounts.clear();
    for (const Mounts::Mount &m : Mounts::mounted())
        if (FileSystemKinds::isVirtualFileSystemType(m.fsType))
            mVirtualMounts.insert(m.mountPoint);
}

void FolderEnumerator::stopEnumeration()
{
    // Called from any thread: the walk itself empties its lists when it
    // notices the stop.
    mEnumerateFolder = false;
    logger()->logDaemonTrace(QStringLiteral("Enumeration Stopped in FolderEnumerator"), false);
}

void FolderEnumerator::clearData()
{
    mFileList.clear();
    mPermissionDeniedFolders.clear();
}

// The walk's state across its folders: the entry counter of the pauses,
// the folders being walked (a folder met again below itself, through a
// bind mount, is not entered again), the reads going ahead of the walk and
// the buffer of the directory reads done on the walk's own thread.
struct FolderEnumerator::WalkState {
    qint64 counter = 0;
    std::vector<std::pair<quint64, quint64>> ancestors;
    std::unique_ptr<FolderReadAhead> ahead;
    std::vector<char> buffer = std::vector<char>(size_t(64) * 1024);
};

// One opened folder of the walk, with its read.
struct FolderEnumerator::WalkDir {
    std::shared_ptr<FolderReadAhead::Read> read;
    QString path;         // as the walk reports the folder
    long facts = 0;
    int fd() const { return read->fd.get(); }
};

namespace {

// How many folders of one folder are read ahead of the walk's place in it,
// and how many reads (each holding an open folder) go at most.
constexpr int kAheadPerFolder = 8;
constexpr int kAheadInAll = 64;

void setFromStatx(WalkedFile &file, const struct statx &stx)
{
    file.known = true;
    file.mode = stx.stx_mode;
    file.size = qint64(stx.stx_size);
    file.mtime = qint64(stx.stx_mtime.tv_sec);
}

quint64 deviceOf(const struct statx &stx) { return (quint64(stx.stx_dev_major) << 32) | stx.stx_dev_minor; }

} // namespace

// An entry of the walk as the exclusion test and the batch take it.
struct FolderWalkRead {
    static WalkedFile of(int dirFd, const FolderListing &list, const FolderListing::Entry &entry)
    {
        WalkedFile file;
        if (entry.statted)
            setFromStatx(file, entry.stx);
        file.mDirFd = dirFd;
        file.mName = list.nameOf(entry);
        file.mPlaceholder = entry.mark;
        return file;
    }
};

namespace {

// What the walk does with a folder entry, decided before its entries are
// gone through so that the folders it enters can be read ahead.
enum Verdict : char { kNotFolder, kLoop, kSkip, kSkipVolume, kEnter };

} // namespace

bool FolderEnumerator::walkEntries(WalkState &state, WalkDir &dir)
{
    const FolderListing &list = dir.read->listing;
    const size_t count = list.entries.size();
    auto walked = [&](const FolderListing::Entry &entry) { return FolderWalkRead::of(dir.fd(), list, entry); };
    // The folders first: which are entered (the tests look at the path and
    // the entry's statx only).
    std::vector<char> verdicts(count, kNotFolder);
    for (size_t i = 0; i < count; ++i) {
        const FolderListing::Entry &entry = list.entries[i];
        if (!entry.statted || !S_ISDIR(entry.stx.stx_mode))
            continue;
        if (stopped())
            return false;
        const std::pair<quint64, quint64> id{deviceOf(entry.stx), entry.stx.stx_ino};
        const QString &path = list.paths[i];
        Verdict v = kEnter;
        if (std::find(state.ancestors.begin(), state.ancestors.end(), id) != state.ancestors.end())
            v = kLoop;   // a folder met again below itself
        else if (mDelegate && mDelegate->shouldExcludeWalkedFolder(path, walked(entry)))
            v = kSkip;
        else if (mIsRootVolume && SolvaneOperationFileExcludeController::isOnVolume(path + u'/'))
            v = kSkipVolume;
        else if (isTrashFolder(path) || !insideRoot(path, mParentFolderPath) || mVirtualMounts.contains(path))
            v = kSkip;
        verdicts[i] = v;
    }
    // The folders to enter are opened and handed to the reads ahead, a few
    // ahead of the walk's place, in the order the walk reaches them.
    std::vector<std::shared_ptr<FolderReadAhead::Read>> reads(count);
    auto open = [&](size_t i) {
        auto read = std::make_shared<FolderReadAhead::Read>();
        read->order = dir.read->order;
        read->order.push_back(std::uint32_t(i));
        const FolderListing::Entry &entry = list.entries[i];
        read->fd = BeneathWalk::openBeneath(dir.fd(), QByteArray::fromRawData(list.nameOf(entry), qsizetype(std::strlen(list.nameOf(entry)))),
                                            O_RDONLY | O_DIRECTORY);
        if (!read->fd)
            read->openError = errno ? errno : EIO;
        read->prefix = list.paths[i] + u'/';
        read->mountKnown = entry.stx.stx_mask & STATX_MNT_ID;
        read->mountId = entry.stx.stx_mnt_id;
        state.ahead->submit(read);
        reads[i] = std::move(read);
    };
    // The folders entered, in order; the walk is at enters[entered].
    std::vector<size_t> enters;
    for (size_t i = 0; i < count; ++i)
        if (verdicts[i] == kEnter)
            enters.push_back(i);
    size_t entered = 0;
    auto readAhead = [&] {
        const size_t end = std::min(enters.size(), entered + kAheadPerFolder);
        for (size_t k = entered; k < end; ++k) {
            if (reads[enters[k]])
                continue;
            if (k != entered && state.ahead->outstanding() >= kAheadInAll)
                break;
            open(enters[k]);
        }
    };
    readAhead();
    for (size_t i = 0; i < count; ++i) {
        if (stopped())
            return false;
        const FolderListing::Entry &entry = list.entries[i];
        const char *name = list.nameOf(entry);
        const QString &path = list.paths[i];
        if (verdicts[i] != kNotFolder) {
            if (verdicts[i] == kLoop)
                continue;
            if (mSettings.fileMultiplesInSubFolder)
                state.counter = 0;
            if (verdicts[i] == kSkipVolume)
                logger()->logDedupTrace(QStringLiteral("skip others volumes files, file name -  %1").arg(path), false);
            pause(mSettings.sleepForFolderEnum);
            if (++state.counter % mSettings.fileCount == 0)
                pause(mSettings.sleepForFileEnum);
            if (verdicts[i] != kEnter)
                continue;
            readAhead();
            ++entered;
            WalkDir child;
            child.read = std::move(reads[i]);
            state.ahead->take(child.read, state.buffer);
            if (!child.read->fd) {
                const int err = child.read->openError;
                if (stopped())
                    return false;
                if (err == EACCES || err == EPERM || err == ELOOP)
                    noteUnreadable(path, err);
                else
                    logger()->logDedupTrace(QStringLiteral("Enum error  %1").arg(QString::fromLocal8Bit(strerror(err))), true);
                if (++state.counter % mSettings.fileCount == 0)
                    pause(mSettings.sleepForFileEnum);
                continue;
            }
            child.path = path;
            state.ancestors.push_back({deviceOf(entry.stx), entry.stx.stx_ino});
            const bool going = walkEntries(state, child);
            state.ancestors.pop_back();
            if (!going)
                return false;
            continue;
        }
        // A file (or anything that is not a folder).
        if (!dir.facts)
            dir.facts = filesFacts(dir.path, mParentFolderPath, mVolumeRoots, mIsRootVolume);
        if (!fileInTrash(dir.facts, name) && (dir.facts & kFilesInsideRoot)) {
            if (dir.facts & kFilesOnVolume) {
                logger()->logDedupTrace(QStringLiteral(" skip others volumes , volume name -  %1").arg(path), false);
            } else if (mDelegate) {
                // The file's one read, handed to the exclusion test and the batch.
                const WalkedFile file = walked(entry);
                if (!mDelegate->shouldExcludeWalkedFile(path, file))
                    mDelegate->didFoundWalkedFile(path, file);
            }
        }
        if (++state.counter % mSettings.fileCount == 0)
            pause(mSettings.sleepForFileEnum);
    }
    return true;
}

void FolderEnumerator::enumerateFolder(const QString &root)
{
    if (stopped())
        return;
    WalkDir top;
    top.read = std::make_shared<FolderReadAhead::Read>();
    FolderReadAhead::Read &read = *top.read;
    // The entry is opened now, from the folder above it that its user
    // cannot change, without following a link on the way: a folder of it
    // swapped for a link since the set was checked is not entered.
    read.fd = BeneathWalk::openPath(root, O_RDONLY | O_DIRECTORY);
    if (!read.fd) {
        // The entry itself: only a refusal to list it counts.
        noteUnreadable(root, errno);
        return;
    }
    top.path = root;
    // One "/" between a folder and its entries, as fts joins them.
    read.prefix = (root.endsWith(u'/') ? root.chopped(1) : root) + u'/';
    WalkState state;
    struct statx stx;
    if (::statx(read.fd.get(), "", AT_EMPTY_PATH, FolderReadAhead::kEntryMask, &stx) == 0) {
        state.ancestors.push_back({deviceOf(stx), stx.stx_ino});
        read.mountKnown = stx.stx_mask & STATX_MNT_ID;
        read.mountId = stx.stx_mnt_id;
    }
    FolderReadAhead::readFolder(read, state.buffer);
    // The reads ahead end (and close what they opened) with the walk.
    state.ahead = std::make_unique<FolderReadAhead>(mReadAheadThreads >= 0 ? mReadAheadThreads
                                                                         : FolderReadAhead::defaultThreads());
    walkEntries(state, top);
    state.ahead.reset();
}

void FolderEnumerator::getFolderSizeForDedup(const QStringList &entries)
{
    readVirtualMounts();
    mVolumeRoots = HavrelExtension::volumeRoots();
    for (const QString &entry : entries) {
        mParentFolderPath = entry;
        mIsRootVolume = entry == QLatin1String("/");
        if (mDelegate)
            mDelegate->resetFileSizeCount();
        if (stopped())
            break;
        struct statx st;
        if (!BeneathWalk::statPath(entry, &st, STATX_TYPE)) {
            // Only a missing entry is missing: one behind a link is not read.
            if (isMissing(errno)) {
                if (mDelegate)
                    mDelegate->backupsetFileFolderDoesNotExistDuringEnumeration(entry);
            } else {
                noteUnreadable(entry, errno);
            }
        } else if (S_ISDIR(st.stx_mode)) {
            if (!mDelegate || !mDelegate->shouldExcludeFromEnumerationForFolder(entry))
                enumerateFolder(entry);
        } else if (mDelegate && !mDelegate->shouldExcludeFromEnumerationForFolder(entry)) {
            mDelegate->didConsiderBackupsetContentFileForBackup(entry);
            mDelegate->didFoundFile(entry);
        }
        if (mDelegate)
            mDelegate->didCalculateSizeofFolder(QVariantMap{{entry, 0}});
        if (stopped())
            break;
        if (mDelegate)
            mDelegate->writeSizeInPlist(entry);
    }
    if (stopped())
        clearData();
    if (mDelegate)
        mDelegate->didEndCalculation();
}

qint64 FolderEnumerator::folderSize(const QString &folder)
{
    // By descriptors from the folder down, as the set walk goes: a link is
    // never entered and a folder swapped for one is not followed.
    SafeFs::Fd top = BeneathWalk::openPath(folder, O_RDONLY | O_DIRECTORY);
    if (!top) {
        noteUnreadable(folder, errno);
        return 0;
    }
    qint64 total = 0, counter = 0;
    sizeBelow(top.get(), folder.endsWith(u'/') ? folder.chopped(1) : folder, &total, &counter, 0);
    return total;
}

bool FolderEnumerator::sizeBelow(int dirFd, const QString &path, qint64 *total, qint64 *counter, int depth)
{
    QByteArrayList names;
    if (depth > kMostSizeDepth || !BeneathWalk::entryNames(dirFd, &names)) {
        noteUnreadable(path, depth > kMostSizeDepth ? ELOOP : errno);
        return !stopped();
    }
    for (const QByteArray &name : std::as_const(names)) {
        if (stopped())
            return false;
        struct statx stx;
        if (!BeneathWalk::statAt(dirFd, name.constData(), &stx, STATX_TYPE | STATX_SIZE))
            continue;
        const QString child = path + u'/' + QFile::decodeName(name);
        if (S_ISDIR(stx.stx_mode)) {
            if (isTrashFolder(child))
                continue;
            SafeFs::Fd sub = BeneathWalk::openBeneath(dirFd, name, O_RDONLY | O_DIRECTORY);
            if (!sub) {
                noteUnreadable(child, errno);
                continue;
            }
            if (!sizeBelow(sub.get(), child, total, counter, depth + 1))
                return false;
            continue;
        }
        if (!S_ISREG(stx.stx_mode) || isInTrash(child))
            continue;
        if (mDelegate)
            mDelegate->didFoundFile(child);
        *total += qint64(stx.stx_size);
        mFileList.insert(child, qint64(stx.stx_size));
        if ((*counter)++ % 100 == 0)
            pause(0.01);
    }
    return !stopped();
}

bool FolderEnumerator::isMissing(int error) { return error == ENOENT || error == ENOTDIR; }

void FolderEnumerator::noteUnreadable(const QString &path, int error)
{
    if (error == EACCES || error == EPERM) {
        mPermissionDeniedFolders << path;
    } else if (error == ELOOP || error == EXDEV) {
        // Root does not read through a link it meets where a folder should
        // be: the entry is reported as one the walk could not read.
        mPermissionDeniedFolders << path;
        logger()->logDedupTrace(QStringLiteral("Not read: %1 (a link on its way is not followed)").arg(path), true);
    }
}

void FolderEnumerator::getFolderSize(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (stopped())
            break;
        if (mDelegate)
            mDelegate->willStartSizeCalculationForFolder(path);
        qint64 size = 0;
        struct statx st;
        if (!BeneathWalk::statPath(path, &st, STATX_TYPE | STATX_SIZE)) {
            if (!isMissing(errno))
                noteUnreadable(path, errno);
            else if (mDelegate)
                mDelegate->backupsetFileFolderDoesNotExistDuringEnumeration(path);
        } else if (S_ISDIR(st.stx_mode)) {
            if (!mDelegate || !mDelegate->shouldExcludeFromEnumerationForFolder(path))
                size = folderSize(path);
        } else {
            size = qint64(st.stx_size);
            mFileList.insert(path, size);
            if (mDelegate)
                mDelegate->didFoundFile(path);
        }
        if (mDelegate)
            mDelegate->didCalculateSizeofFolder(QVariantMap{{path, size}});
        if (stopped())
            break;
    }
    if (stopped())
        clearData();
    if (mDelegate)
        mDelegate->didEndCalculation();
}

void SolvaneFileSystemEnumerator::enumerateSet(const QStringList &entries)
{
    logger()->logInteractiveTrace(QStringLiteral("Initialize Enumeration "), false);
    mPermissionDeniedFolders.clear();
    mEnumerateFolder = true;
    mSettings = FileEnumerationSettings::read();
    FolderEnumeratorDelegate *delegate = mDelegate;
    // The set walk without the size walk's end report: this walker ends
    // with didEndEnumeration.
    struct Relay : FolderEnumeratorDelegate {
        FolderEnumeratorDelegate *to;
        void resetFileSizeCount() override { to->resetFileSizeCount(); }
        bool shouldExcludeFromEnumerationForFolder(const QString &p) override { return to->shouldExcludeFromEnumerationForFolder(p); }
        void didFoundFile(const QString &p) override { to->didFoundFile(p); }
        bool shouldExcludeWalkedFile(const QString &p, const WalkedFile &f) override { return to->shouldExcludeWalkedFile(p, f); }
        bool shouldExcludeWalkedFolder(const QString &p, const WalkedFile &f) override { return to->shouldExcludeWalkedFolder(p, f); }
        void didFoundWalkedFile(const QString &p, const WalkedFile &f) override { to->didFoundWalkedFile(p, f); }
        void didConsiderBackupsetContentFileForBackup(const QString &p) override { to->didConsiderBackupsetContentFileForBackup(p); }
        void backupsetFileFolderDoesNotExistDuringEnumeration(const QString &p) override
        {
            to->backupsetFileFolderDoesNotExistDuringEnumeration(p);
        }
        void didCalculateSizeofFolder(const QVariantMap &m) override { to->didCalculateSizeofFolder(m); }
        void writeSizeInPlist(const QString &p) override { to->writeSizeInPlist(p); }
    } relay;
    if (delegate) {
        relay.to = delegate;
        mDelegate = &relay;
    }
    getFolderSizeForDedup(entries);
    mDelegate = delegate;
    logger()->logInteractiveTrace(QStringLiteral("Enumeration Completed "), false);
    if (mDelegate)
        mDelegate->didEndEnumeration();
}

void SolvaneFileSystemEnumerator::stopEnumeration()
{
    mEnumerateFolder = false;
    logger()->logInteractiveTrace(QStringLiteral("Enumeration Stopped "), false);
}
