// VornBackupManager: a backup's walk of the selection (its rules, the walk
// on a thread of its own, its slices dealt into the engines' lists).
#include "vorn/VornBackupManager.h"

#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/DefaultExclusions.h"
#include "utility/OlderEngineFilter.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

namespace {

constexpr qint64 kFatLargest = (qint64(1) << 32) - 1;

} // namespace

VornBackupManager::Batch VornBackupManager::dealByBytes(const QList<QPair<QString, qint64>> &files)
{
    Batch out;
    qint64 a = 0, b = 0;
    for (const auto &[path, size] : files) {
        if (b < a) {
            out.b << path;
            b += size;
        } else {
            out.a << path;
            a += size;
        }
    }
    return out;
}

VornBackupManager::WalkRules VornBackupManager::walkRules(const QStringList &selection, const QString &filterUser,
                                                           const QString &profile, const QStringList &ownFolders)
{
    WalkRules out{selection, filterUser, profile, {}};
    // The account's interactive-backup folder is there before its first
    // list is cut.
    if (!filterUser.isEmpty())
        QDir().mkpath(Paths::standardize(
            HVLocalizedString(QStringLiteral("InteractiveBackupFolderPath")).replace(QStringLiteral("%@"), filterUser)));
    const QVariantMap entry = OlderEngineFilter::settingsEntry(filterUser, profile);
    out.rules = OlderEngineFilter::rulesFrom(entry);
    // Without a list of the user's own, the Linux defaults apply, as in the
    // daemon's walk.
    if (!entry.contains(QStringLiteral("Default Exclusion"))) {
        const QString home = Paths::homeFolder(profile);
        for (const QString &path : DefaultExclusions::rootedSystemPaths())
            out.rules.defaults.insert(path, true);
        if (!home.isEmpty())
            for (const QString &path : DefaultExclusions::rootedProfilePathsFor(home))
                out.rules.defaults.insert(path, true);
    }
    // The application's own files (its settings, lists and the secret files
    // of this very run) are never sent.
    for (const QString &own : ownFolders)
        if (!own.isEmpty())
            out.rules.user.insert(own, true);
    return out;
}

quint64 VornBackupManager::walkBackupSet(const WalkRules &rules, int sliceSize, const std::atomic<bool> &stop,
                                         const std::function<void(Gathered &&slice)> &slice)
{
    OlderEngineFilter filter(rules.filterUser, rules.profile);
    filter.setApplicationForm(true);
    QList<QPair<QString, qint64>> found;
    // Filtered a slice at a time, so that a large selection's paths are
    // matched in bounded pieces and dealt while the walk goes on.
    const auto flush = [&] {
        if (found.isEmpty())
            return;
        QStringList paths;
        for (const auto &f : std::as_const(found))
            paths << f.first;
        const QStringList passing = filter.filterWith(rules.rules, paths);
        Gathered out;
        out.skipped = filter.skipped();
        const QSet<QString> kept(passing.begin(), passing.end());
        for (const auto &f : std::as_const(found))
            if (kept.contains(f.first))
                out.files.append(f);
        found.clear();
        slice(std::move(out));
    };
    // The walk: regular files below the selection, links never followed.
    for (const QString &item : rules.selection) {
        if (stop)
            return filter.excludedCount();
        const QFileInfo info(item);
        if (info.isSymLink())
            continue;
        if (info.isFile()) {
            found.append({info.absoluteFilePath(), info.size()});
        } else {
            QDirIterator it(item, QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext() && !stop) {
                it.next();
                found.append({it.filePath(), it.fileInfo().size()});
                if (found.size() >= sliceSize)
                    flush();
            }
        }
        if (found.size() >= sliceSize)
            flush();
    }
    if (!stop)
        flush();
    return filter.excludedCount();
}

VornBackupManager::Gathered VornBackupManager::gatherBackupSet(const QStringList &selection, const QString &filterUser,
                                                               const QString &profile, const QStringList &ownFolders)
{
    Gathered out;
    const std::atomic<bool> never{false};
    out.excluded = walkBackupSet(walkRules(selection, filterUser, profile, ownFolders), 2 * kListSize, never,
                                 [&out](Gathered &&slice) {
                                     out.files << slice.files;
                                     out.skipped << slice.skipped;
                                 });
    return out;
}

void VornBackupManager::startBackup()
{
    trace(QStringLiteral("In ExecuteBackup"));
    mIsRestore = false;
    mListSize = (mIsLocalBackup || mIsLocalRestore) ? kLocalListSize : kListSize;
    if (!beginRun())
        return;
    mBatch.clear();
    if (!mWalk)
        mWalk = std::make_unique<BackupSetWalk>();
    mWalk->start(this, walkRules(mSelection, mFilterUser, mFilterProfile, mOwnFolders), 2 * mListSize,
                 [this](const Gathered &found) { takeWalkedSlice(found); }, [this](quint64 excluded) { walkEnded(excluded); });
}

void VornBackupManager::stopHelpers()
{
    if (mWalk)
        mWalk->stop();
}

bool VornBackupManager::helpersRunning() const { return mWalk && mWalk->running(); }

BackupSetWalk::~BackupSetWalk()
{
    stop();
    join();
}

void BackupSetWalk::stop()
{
    if (mStop)
        mStop->store(true);
}

void BackupSetWalk::join()
{
    if (mThread.joinable())
        mThread.join();
}

void BackupSetWalk::start(QObject *owner, VornBackupManager::WalkRules rules, int sliceSize,
                          std::function<void(const VornBackupManager::Gathered &)> slice, std::function<void(quint64)> ended)
{
    stop();
    join();
    mStop = std::make_shared<std::atomic<bool>>(false);
    mRunning = true;
    // Only the walk and the filter run on the walk's thread. What it finds
    // comes back queued, so the lists are cut and the engines started on
    // the owner's thread, their callbacks on its event loop.
    mThread = std::thread([this, owner, rules = std::move(rules), stop = mStop, sliceSize, slice = std::move(slice),
                           ended = std::move(ended)] {
        const quint64 excluded = VornBackupManager::walkBackupSet(rules, sliceSize, *stop, [&](VornBackupManager::Gathered &&found) {
            QMetaObject::invokeMethod(owner, [slice, found = std::move(found)] { slice(found); }, Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(owner, [this, stop, ended, excluded] {
            // The end of a walk a later start replaced is no end of this one.
            if (stop != mStop)
                return;
            mRunning = false;
            join();
            ended(excluded);
        }, Qt::QueuedConnection);
    });
}

void VornBackupManager::takeWalkedSlice(const Gathered &slice)
{
    if (holdStep([this, slice] { takeWalkedSlice(slice); }))
        return;
    if (mCleanupCalledOnce || mCancelled)
        return;
    mExcludedFiles << slice.skipped;
    for (const auto &f : slice.files) {
        mBatch.append(f);
        if (mBatch.size() >= 2 * mListSize)
            dealBatch();
    }
}

void VornBackupManager::walkEnded(quint64 excluded)
{
    // A cancel ends the run at once, pause or not.
    if (!mCancelled && holdStep([this, excluded] { walkEnded(excluded); }))
        return;
    if (mCleanupCalledOnce)
        return;
    if (mCancelled) {
        if (!engineBusy(0) && !engineBusy(1))
            endRun();
        return;
    }
    mExcludedCount = excluded;
    dealBatch();
    // The walk's end is told once the lists it dealt have started.
    const auto told = [this] {
        trace(QStringLiteral("Exit of ExecuteBackup"));
        if (mDelegate)
            mDelegate->operationDidFinishFileListGeneration(mTotalBytes);
        finishFeeding();
    };
    if (!holdStep(told))
        told();
}

void VornBackupManager::dealBatch()
{
    QList<QPair<QString, qint64>> kept;
    for (const auto &f : std::as_const(mBatch)) {
        if (mIsFat && f.second > kFatLargest) {
            if (mDelegate)
                mDelegate->operationDidReceiveErrors(
                    QStringLiteral("The destination drive format is of FAT32, so it can backup files only up to 4 GB in size."),
                    f.first);
            ++mFailureCount;
            continue;
        }
        kept.append(f);
        mSizes.insert(f.first, f.second);
        mTotalBytes += f.second;
        ++mFilesConsidered;
    }
    mBatch.clear();
    const Batch lists = dealByBytes(kept);
    if (!lists.a.isEmpty())
        writeList(lists.a, 1);
    if (!lists.b.isEmpty())
        writeList(lists.b, 2);
}
