#include "vorn/VornBackupManager.h"
#include "rsync/ClassicRsyncRules.h"

#include "platform/AtomicFile.h"
#include "utility/ProxySettings.h"
#include "platform/Paths.h"
#include "utility/DefaultExclusions.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/OlderEngineFilter.h"
#include "registries/SecretFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <optional>

#include <sys/stat.h>

namespace {

constexpr qint64 kFatLargest = (qint64(1) << 32) - 1;

bool has(const QString &text, const char *what) { return text.contains(QLatin1String(what), Qt::CaseInsensitive); }

// The utility's closing line after files that failed: it says only that
// some did not go.
const QLatin1String kSomeNotTransferred("svvorn error: some files could not be transferred");

bool isConnectionError(const QString &t)
{
    return has(t, "svvorn error:") || has(t, "Operation timed out") || has(t, "nodename nor servname provided")
           || has(t, "failed to connect") || has(t, "Connection refused") || has(t, "getaddrinfo");
}

// The text between the first "[" and the last "]".
QString pathInBrackets(const QString &line)
{
    const qsizetype open = line.indexOf(u'['), close = line.lastIndexOf(u']');
    return open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : QString();
}

// A failed file's line, "IOERROR: [<path>], :Reason: <why>" and the
// utility's other forms, as the file's path and the reason ("Reason: ..."),
// or nothing when it names none.
std::optional<QPair<QString, QString>> fileFailure(const QString &line)
{
    QStringList parts = line.split(QStringLiteral(", :"));
    if (parts.size() == 1)
        parts = line.contains(QLatin1String(" (in havrel), Reason:")) ? line.split(QStringLiteral(" (in havrel), Reason:"))
                                                                      : line.split(QStringLiteral(", "));
    if (parts.size() < 2)
        return std::nullopt;
    const QString path = pathInBrackets(parts.first());
    QString reason = parts.at(1).trimmed();
    if (path.isEmpty() || reason.isEmpty())
        return std::nullopt;
    if (!reason.startsWith(QLatin1String("Reason:")))
        reason = QStringLiteral("Reason: ") + reason;
    return QPair<QString, QString>{path, reason};
}

} // namespace

bool VornBackupManager::isDiskFull(const QString &t)
{
    return has(t, "No space left on device") || has(t, "not enough free space on device");
}

bool VornBackupManager::isFinalError(const QString &t)
{
    return isDiskFull(t) || (has(t, "write failed on") && has(t, "svvorn"))
           || (has(t, "svvorn error") && has(t, "error in file IO"))
           || (has(t, "mkdir") && has(t, "failed: No such file or directory")) || has(t, "not a file")
           || has(t, "Permission denied") || has(t, "No such file or directory") || has(t, "Path not Found")
           || (has(t, "ERROR:") && has(t, "out of memory"));
}

QString VornBackupManager::errorDescription(const QString &text)
{
    return ClassicRsync::tableText(text).value_or(QStringLiteral("Reason: Internal Error"));
}

// ---- Dealing ---------------------------------------------------------------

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

void VornBackupManager::writeList(const QStringList &lines, int engine)
{
    // After an engine's first start the next list waits its turn.
    if (holdStep([this, lines, engine] { writeList(lines, engine); }))
        return;
    trace(QStringLiteral("In writeBackupSetList"));
    const int n = mListsWritten;
    if (!writeFile(listPath(n), lines.join(u'\n').toUtf8())) {
        // A list the operation folder cannot take is never sent: its files
        // failed, and the next list takes its number.
        const int count = int(lines.size()) - (lines.value(0) == restoreMarker() ? 1 : 0);
        mFailureCount += count;
        mUnreported += count;
        mUnreportedText = QStringLiteral("The list of files for the transfer utility could not be written: %1").arg(listPath(n));
        trace(mUnreportedText);
        return;
    }
    ++mListsWritten;
    trace(QStringLiteral("Exit of writeBackupSetList"));
    // An engine's first list starts it at once; later lists wait until an
    // engine is free. Local runs use engine one only.
    const int index = (mIsLocalBackup || mIsLocalRestore) ? 0 : engine - 1;
    if (!mEngineStarted[index]) {
        mEngineStarted[index] = true;
        if (takeNextList(index))
            launch(index, false);
        // The engine gets a second to itself before the run goes on (the
        // other engine's first list, or the end of the feeding).
        pauseRun(1000);
        return;
    }
    // An engine that finished while the walk was still going takes it up.
    for (int e = 0; e < 2; ++e)
        if (mWaitingForList[e] && !engineBusy(e)) {
            mWaitingForList[e] = false;
            if (launchNextList(e))
                return;
        }
}

void VornBackupManager::listTaken(int engine, int n)
{
    mListOf[engine] = n;
    mListReported[engine].clear();
    mRestoreRoot[engine] = mListRoot.value(n);
    mCompleted[engine].clear();
}

// ---- Command lines -----------------------------------------------------------

QStringList VornBackupManager::commandLine(int engine, bool restart) const
{
    const QString source = engine == 0 ? sourceA() : sourceB();
    const QString O = QStringLiteral("--o=") + mFolder + QStringLiteral("/OutData_%1.txt").arg(mErrorFileCount);
    const QString E = QStringLiteral("--e=") + mFolder + QStringLiteral("/ErrorData_%1.txt").arg(mErrorFileCount);
    const QString FF = QStringLiteral("--files-from=") + source;
    const QString BW = QStringLiteral("--bw-file=") + mFolder + QStringLiteral("/HVThrottle");
    const QString TMP = QStringLiteral("--temp=") + mFolder;
    const QString CC = QStringLiteral("--chk-cancel=") + mFolder + QStringLiteral("/intCancel");
    const QString PK = QStringLiteral("--pvt-key=") + mKeyFile;
    const QString PW = QStringLiteral("--password-file=") + mPasswordFile;
    const QString PORT = mAccount.port;
    const QStringList PROXY = mProxyArguments;
    const QString remote = mAccount.userName.toLower() + u'@' + mAccount.server + QStringLiteral("::home");
    const QString DL = mAccount.defaultKey ? QStringLiteral("--def-local=1") : QStringLiteral("--def-local=0");
    const QString PD = QStringLiteral("--portable-dest=") + mDestination + u'/';
    const QString NV = mIsWifiDevice ? QStringLiteral("--no-versions") : QString();
    QStringList a{mExecutor};
    if (mIsRestore && mIsLocalRestore) {
        // The same line on every start; a disk (not a Wi-Fi device) has
        // its names masked.
        const QString REL = mByName[engine] ? QStringLiteral("--no-relative") : QStringLiteral("--relative");
        const QString root = QDir::cleanPath(u'/' + mRestoreRoot[engine]);
        const QString R2 = remote + QDir::cleanPath(mDestination + root) + (root == QLatin1String("/") ? QString() : QStringLiteral("/"));
        a << O << E << REL << DL << QStringLiteral("--encode") << QStringLiteral("--enc-opt");
        if (!mIsWifiDevice)
            a << QStringLiteral("--mask-name");
        a << QStringLiteral("--portable") << PD << QStringLiteral("--add-progress") << QStringLiteral("--xml-output") << TMP << PORT
          << QStringLiteral("--timeout=900") << PROXY << PK << PW << CC << FF << R2 << mBackupSourceFolder;
    } else if (mIsLocalBackup) {
        const QString R3 = remote + mDestination;
        if (!restart)
            a << O << E << BW << PROXY << DL << QStringLiteral("--relative") << NV << QStringLiteral("--encode")
              << QStringLiteral("--enc-opt") << QStringLiteral("--add-progress") << QStringLiteral("--xml-output")
              << QStringLiteral("--portable") << PD << TMP << PORT << PK << PW << CC << FF << QStringLiteral("/") << R3;
        else
            a << O << E << DL << QStringLiteral("--encode") << QStringLiteral("--relative") << NV << QStringLiteral("--portable")
              << QStringLiteral("--enc-opt") << PD << QStringLiteral("--add-progress") << QStringLiteral("--xml-output")
              << QStringLiteral("--timeout=900") << PORT << BW << PROXY << PK << PW << CC << TMP << FF << QStringLiteral("/") << R3;
    } else if (mIsRestore) {
        const QString REL = mByName[engine] ? QStringLiteral("--no-relative") : QStringLiteral("--relative");
        const QString root = QDir::cleanPath(u'/' + mRestoreRoot[engine]);
        const QString R1 = remote + (root == QLatin1String("/") ? QStringLiteral("//") : root + u'/');
        if (!restart)
            a << O << E << REL << QStringLiteral("--type") << QStringLiteral("--add-progress");
        else
            a << O << E << REL << QStringLiteral("--add-progress") << QStringLiteral("--type");
        if (mFromTrash)
            a << QStringLiteral("--trash");
        a << QStringLiteral("--xml-output") << QStringLiteral("--encode") << TMP << PORT << QStringLiteral("--timeout=900")
          << PROXY << PK << PW << CC << FF << R1 << mBackupSourceFolder;
    } else {
        const QString REL = mIsRelativeBackup ? QStringLiteral("--no-relative") : QStringLiteral("--relative");
        const QString SRC = QStringLiteral("/");
        const QString R3 = remote + mDestination;
        if (!restart)
            a << O << E << BW << PROXY << REL << QStringLiteral("--add-progress") << QStringLiteral("--xml-output")
              << QStringLiteral("--encode") << QStringLiteral("--timeout=900") << TMP << PORT << PK << PW << CC << FF << SRC
              << R3;
        else
            a << O << E << QStringLiteral("--relative") << QStringLiteral("--add-progress") << QStringLiteral("--xml-output")
              << QStringLiteral("--encode") << QStringLiteral("--timeout=900") << PORT << BW << PROXY << REL << PK << PW << CC
              << TMP << FF << SRC << R3;
    }
    // A local run keys its files with the account's key only while the
    // key's checksum files vouch for it.
    if ((mIsLocalBackup || mIsLocalRestore) && !HVUtility::validateCheckSums(mAccount.userName))
        a.removeAll(DL);
    // No proxy configured: no proxy element.
    a.removeAll(QStringLiteral("--proxy="));
    a.removeAll(QString());
    return a;
}

void VornBackupManager::launch(int engine, bool restart)
{
    // Every launch gets output and error files of its own, so two engines
    // never tail one file: a first start names them by its list's number,
    // a restart (a retry or the next list) by the count of restarts, from
    // 2 and above every first start's number.
    if (restart) {
        mErrorFileCount = ++mRestartFileCount;
    } else {
        mErrorFileCount = mListOf[engine];
        mRestartFileCount = std::max(mRestartFileCount, mErrorFileCount);
    }
    if (restart)
        mPreviousLists[engine] = mTransferred[engine];
    const QString source = engine == 0 ? sourceA() : sourceB();
    if (!QFileInfo::exists(source)) {
        trace(QStringLiteral("ProcessLoadSharingForEngine: %1 source file not exist").arg(engine + 1));
        return;
    }
    // The key's checksums as they are now, for the local line's check.
    if (mIsLocalBackup || mIsLocalRestore)
        HVUtility::createTempCheckSums(mAccount.userName);
    const QStringList args = commandLine(engine, restart);
    SolvaneProcessLib *e = mEngines[engine];
    mReported[engine] = false;
    mSettled[engine] = false;
    mLastError[engine].clear();
    mTextFailures[engine] = 0;
    {
        QFile list(source);
        mListLines[engine] = list.open(QIODevice::ReadOnly)
                                 ? int(QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts).size())
                                 : 0;
    }
    e->setOutDataText(mFolder + QStringLiteral("/OutData_%1.txt").arg(mErrorFileCount));
    e->setErrorDataText(mFolder + QStringLiteral("/ErrorData_%1.txt").arg(mErrorFileCount));
    if (engine == 1) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
        e->setEnvironment(env);
    } else {
        e->setEnvironment(std::nullopt);
    }
    e->setArguments(args);
    mActive[engine] = true;
    e->startProcess();
    QStringList shown;
    for (const QString &arg : args)
        if (!arg.startsWith(QLatin1String("--pvt-key=")) && !arg.startsWith(QLatin1String("--password-file="))
            && !arg.startsWith(QLatin1String("--proxy=")))
            shown << arg;
    mTraced << shown;
    if (restart)
        trace(QStringLiteral("In processloadsharing"));
    else
        trace(QStringLiteral("In VornfireBackupProcessForEngine"));
    trace(shown.join(u' '));
    if (!restart) {
        trace(QStringLiteral("Exit of VornfireBackupProcessForEngine"));
        pauseRun(10);
    }
}

// ---- Starting --------------------------------------------------------------

bool VornBackupManager::beginRun()
{
    // A cancelled restore stops engine two first, a backup engine one.
    mStopSecondFirst = mIsRestore;
    if (!openRunFolder())
        return false;
    mSecrets = std::make_unique<SecretFiles>();
    mPasswordFile = mSecrets->write(QStringLiteral("password"), mAccount.encodedPassword);
    mKeyFile = mSecrets->write(QStringLiteral("pvtkey"), mAccount.encodedPrivateKey);
    if (mPasswordFile.isNull() || mKeyFile.isNull()) {
        // Never a run without its credentials, nor with them on a command line.
        mCleanupCalledOnce = true;
        mSecrets.reset();
        if (mDelegate)
            mDelegate->operationDidFailWithError(QStringLiteral("Unable to prepare the account's credentials for the operation"));
        return false;
    }
    // A proxy password goes into a file of its own as well.
    mProxyArguments = ProxySettings::utilityArguments(mAccount.proxyArgument, [this](const QByteArray &password) {
        return mSecrets->write(QStringLiteral("proxy"), password);
    });
    if (mProxyArguments.contains(QStringLiteral("--proxy-password-file="))) {
        mCleanupCalledOnce = true;
        mSecrets.reset();
        if (mDelegate)
            mDelegate->operationDidFailWithError(QStringLiteral("Unable to prepare the proxy's credentials for the operation"));
        return false;
    }
    writeFile(mFolder + QStringLiteral("/intCancel"), "1");
    // Each second of a backup takes up a changed bandwidth setting.
    startRunClock([this] {
        if (!mIsRestore)
            applyBandwidth();
    });
    return true;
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

void VornBackupManager::startRestoreBelowRoots(const QList<QPair<QString, QString>> &rootAndLine, bool noRelative)
{
    mIsRestore = true;
    if (!beginRun())
        return;
    QMap<QString, QStringList> byRoot;
    for (const auto &[root, line] : rootAndLine)
        byRoot[root] << line;
    mFilesConsidered = rootAndLine.size();
    if (rootAndLine.isEmpty()) {
        failBeforeEngines(noFilesToRestoreText());
        return;
    }
    for (auto it = byRoot.begin(); it != byRoot.end(); ++it)
        for (const auto &[engine, list] : dealAlternately(it.value(), mListSize)) {
            // The list's number is the one it is written under, after any
            // pause before it.
            const auto write = [this, root = it.key(), lines = noRelative ? QStringList{restoreMarker()} + list : list,
                                engine = engine] {
                mListRoot.insert(mListsWritten, root);
                writeList(lines, engine);
            };
            if (!holdStep(write))
                write();
        }
    finishFeeding();
}

void VornBackupManager::finishFeeding()
{
    if (holdStep([this] { finishFeeding(); }))
        return;
    mFeedingDone = true;
    // Nothing to send, or the engines are done with every list already.
    if (!engineBusy(0) && !engineBusy(1))
        endWhenDone();
}

void VornBackupManager::endWhenDone()
{
    // A restore, and a run whose engines both spent their retries, end a
    // second after their last engine.
    endRunAfter(mIsRestore || bothRetriesSpent() ? 1000 : 0);
}

// ---- Engine callbacks --------------------------------------------------------

void VornBackupManager::updateProgress(const QString &text, SolvaneProcessLib *sender)
{
    if (text.isEmpty())
        return;
    const int engine = indexOf(sender);
    QVariantMap d = progressHead();
    for (const QString &line : text.split(u'\n')) {
        const std::optional<ProgressLine> p = progressLine(line, mIsRestore);
        if (!p)
            continue;
        const QVariantMap &r = p->record;
        mRetryFlag[engine] = false;
        d.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("Inprogress"));
        if (!p->namesFile())
            continue;
        const auto &[size, complete, mode] = std::tie(p->size, p->complete, p->mode);
        const QString path = mIsRestore || mIsLocalBackup ? p->name : QStringLiteral("/") + p->name;
        mReported[engine] = true;
        const bool sent = mCompleted[0].contains(path) || mCompleted[1].contains(path);
        const bool inSync = !mode.full && !mode.incremental;
        // A file found in sync is done whatever share its line gives; a
        // line repeated after a restart counts it once.
        if (inSync) {
            if (!sent && !mSyncCounted.contains(path)) {
                mSyncCounted.insert(path);
                ++mSyncCount;
                ++mIncSuccessCount;
            }
            mListReported[engine].insert(path);
            d.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("Done"));
        }
        if (complete) {
            // Its bytes count once the line is whole.
            if (inSync && !sent && !mInSync.contains(path)) {
                mTotalSyncSize += size;
                mInSync.insert(path, qint64(size));
            } else if (!inSync && !sent && !mInSync.contains(path)) {
                ++mSuccessCount;
                mCompleted[engine].insert(path, qint64(size));
            }
            mListReported[engine].insert(path);
            d.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("Done"));
        }
        if (mode.full || mode.incremental)
            mTransferred[engine] = r.value(QStringLiteral("tottrf_sz")).toULongLong() + mPreviousLists[engine];
        addFile(d, path, size, mode.text);
        const quint64 total = quint64(std::max<qint64>(0, mTotalBytes));
        const quint64 done = mTotalSyncSize + mTransferred[0] + mTransferred[1];
        const quint64 shown = addShare(d, total, total ? std::min(total, done) : 0, true);
        const qint64 elapsed = elapsedSeconds();
        // The average of what the engines sent (files in sync sent nothing).
        if (total)
            addSpeed(d, double(mTransferred[0] + mTransferred[1]), elapsed, shown, total);
        d.insert(QStringLiteral("VersionNumber"),
                 r.value(QStringLiteral("file_ver"), mIsLocalBackup ? QStringLiteral("1") : QStringLiteral("-1")));
        // The time left is what the run took while moving data: a pause
        // must not make it grow.
        addEstimate(d, std::max<qint64>(0, elapsed - pausedSeconds()), total > shown ? total - shown : 0, shown,
                    succesFileCount());
        sendProgress(d, complete);
    }
}

void VornBackupManager::getError(const QString &raw, SolvaneProcessLib *sender)
{
    const int engine = indexOf(sender);
    QString text = raw;
    text.remove(u'\r');
    if (text.trimmed().isEmpty())
        return;
    trace(raw);
    if (has(text, "encryption verification failed")) {
        // The account's key does not open it: no retry mends that.
        mSettled[engine] = true;
        ++mFailureCount;
        ++mTextFailures[engine];
        return;
    }
    if (has(text, "some files could not be transferred due to quota over limit") || has(text, "[skipped-over limit]")) {
        mQuotaExceeded = true;
        stopEngines(false);
        return;
    }
    if (mCancelled || mCriticalReported)
        return;
    const int code = criticalCode(text);
    if (code == 1004) {
        mMaintenance = true;
        mErrorCode = 1004;
        return;
    }
    if (stopOnCritical(code, text, false))
        return;
    if (code == 1002) {
        // Files that went, yet what arrived does not match them: failed,
        // not backed up, and no retry mends that. What else the text says
        // is read as any other.
        mErrorCode = code;
        mSettled[engine] = true;
        mRetryFlag[engine] = false;
        text = takeVerificationFailures(engine, text);
        if (text.trimmed().isEmpty())
            return;
    }
    mLastError[engine] += text;
    // The closing line after failed files is no failure of its own, nor a
    // reason to retry.
    if (const qsizetype cut = text.indexOf(kSomeNotTransferred, 0, Qt::CaseInsensitive); cut >= 0) {
        text = text.left(cut);
        mSettled[engine] = true;
        mRetryFlag[engine] = false;
        if (text.trimmed().isEmpty()) {
            // Its files were named before; a run that named none still
            // did not send them all.
            if (mFailureCount == 0) {
                ++mFailureCount;
                ++mTextFailures[engine];
            }
            return;
        }
    }
    // A text seen before (the same list again, or the other engine's same
    // words) is recorded once; its files are counted once. It still tells
    // this engine's end.
    const bool recorded = mEngineErrorStr.contains(text);
    if (!recorded)
        mEngineErrorStr += text;
    // A restore's log gets the text's description; its files are named at
    // the end of the run.
    if (mIsRestore && mDelegate && !recorded)
        mDelegate->operationDidReceiveErrors(errorDescription(text), QString());
    const bool perFile = readFileFailures(engine, text, recorded);
    if (perFile) {
        mSettled[engine] = true;
        mRetryFlag = {false, false};
        return;
    }
    // A full destination, a refused or missing path, a lack of memory:
    // the same again on a retry, so the run fails on it, even where the
    // utility's own error line comes with it.
    if (isFinalError(text)) {
        mSettled[engine] = true;
        mRetryFlag = {false, false};
        ++mFailureCount;
        ++mTextFailures[engine];
        if (isDiskFull(text))
            mDiskFull = true;
        if (has(text, "ERROR:") && has(text, "out of memory"))
            trace(QStringLiteral("ERROR: out of memory from server"));
        if (mDelegate && !mIsRestore && !recorded)
            mDelegate->operationDidReceiveErrors(text.trimmed(), QString());
        return;
    }
    // A lost connection, or the last words of a utility that gave up
    // (ended with a failing status): the engine tries its list again.
    if (isConnectionError(text) || sender->terminationStatus() != 0) {
        mRetryFlag[engine] = true;
        trace(QStringLiteral("Engine %1 encountered an error  - (%2) ").arg(engine == 0 ? "one" : "two", text.trimmed()));
        return;
    }
    mSettled[engine] = true;
    ++mFailureCount;
    ++mTextFailures[engine];
    if (mDelegate && !mIsRestore && !recorded)
        mDelegate->operationDidReceiveErrors(text.trimmed(), QString());
}


// Takes the lines naming a file whose arrival did not match what went:
// each failed, not backed up ("update retained"). Gives the rest of the
// text.
QString VornBackupManager::takeVerificationFailures(int engine, const QString &text)
{
    QStringList rest;
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const std::optional<QString> path = verificationFailedFile(line.trimmed());
        if (!path) {
            rest << line;
            continue;
        }
        ++mVerificationFailedCount;
        ++mFailureCount;
        mListReported[engine].insert(*path);
        if (mIsRestore)
            mRestoreFailures.append({*path, QStringLiteral("Reason: update retained")});
        else if (mDelegate)
            mDelegate->operationDidReceiveErrors(
                ClassicRsync::skippedFileLine(*path, QStringLiteral("Reason: update retained")), *path);
    }
    return rest.join(u'\n');
}

// Reads the lines that name one file each: counted and named once, even
// when the text was seen before. True when the text had any.
bool VornBackupManager::readFileFailures(int engine, const QString &text, bool recorded)
{
    bool perFile = false;
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const bool fileLine = line.startsWith(QLatin1String("IOERROR")) || line.startsWith(QLatin1String("SFERROR"))
                              || has(line, "failed: No such file or directory") || has(line, "File name too long")
                              || has(line, "mkstemp");
        if (!fileLine)
            continue;
        perFile = true;
        mReported[engine] = true;
        if (recorded)
            continue;
        const std::optional<QPair<QString, QString>> failure = fileFailure(line.trimmed());
        if (!failure) {
            ++mFailureCount;
            if (const QString path = pathInBrackets(line); !path.isEmpty())
                mListReported[engine].insert(path);
            if (mDelegate && !mIsRestore)
                mDelegate->operationDidReceiveErrors(line.trimmed(), pathInBrackets(line));
            continue;
        }
        const auto &[path, reason] = *failure;
        mListReported[engine].insert(path);
        // A file gone since the walk found it is named, but neither
        // considered nor failed: the user removed it during the backup.
        const bool gone = reason == ClassicRsync::goneReason()
                          || reason == QLatin1String("Reason: Path not Found");
        if (gone && !mIsRestore)
            mFilesConsidered = std::max<qint64>(0, mFilesConsidered - 1);
        else
            ++mFailureCount;
        if (isDiskFull(reason))
            mDiskFull = true;
        if (mIsRestore)
            mRestoreFailures.append(*failure);
        else
            nameFailedFile(path, reason);
    }
    return perFile;
}

void VornBackupManager::failUnreported(int engine)
{
    const int missing = std::max(0, mListLines[engine] - int(mListReported[engine].size()));
    mListLines[engine] = 0;
    if (missing == 0)
        return;
    mUnreported += missing;
    // The failures its error texts counted were these files'.
    mFailureCount += std::max(0, missing - mTextFailures[engine]);
    if (!mLastError[engine].trimmed().isEmpty())
        mUnreportedText = mLastError[engine].trimmed();
    trace(QStringLiteral("Engine %1 ended without a word of %2 files of its list").arg(engine + 1).arg(missing));
}

void VornBackupManager::processFinishedOfEngine(SolvaneProcessLib *sender)
{
    const int engine = indexOf(sender);
    const int other = 1 - engine;
    mActive[engine] = false;
    if (mCleanupCalledOnce)
        return;
    if (mCancelled || mMaintenance || mQuotaExceeded || mCriticalReported || mRetriesSpent) {
        // The other engine's end, once it comes, ends the run.
        if (mActive[other])
            stopEngine(other);
        else
            endStoppedRun();
        return;
    }
    // A utility that ended with a failing status, or without a word of the
    // files it was given, did not do its list: unless an error text
    // settled its end, it tries the list again as after a lost connection.
    const int status = sender->terminationStatus();
    if (!mRetryFlag[engine] && !mSettled[engine] && (status != 0 || (!mReported[engine] && mListLines[engine] > 0))) {
        mRetryFlag[engine] = true;
        trace(QStringLiteral("Engine %1 ended with status %2 having reported %3 of %4 files")
                  .arg(engine + 1)
                  .arg(status)
                  .arg(mListReported[engine].size())
                  .arg(mListLines[engine]));
    }
    if (mRetryFlag[engine]) {
        if (mRetryCount[engine] <= 10) {
            ++mRetryCount[engine];
            if (waitForRetry(engine))
                return;
        }
        retriesSpent(engine, succesFileCount(), mActive[other]);
        return;
    }
    // Settled by its error text, yet some files of its list were never
    // named: they did not go.
    failUnreported(engine);
    traceEngineState();
    if (launchNextList(engine))
        return;
    // The walk may still write lists: the next one wakes this engine.
    if (!mFeedingDone) {
        mWaitingForList[engine] = true;
        return;
    }
    if (!engineBusy(other) && !mRetryFlag[other]) {
        endWhenDone();
        return;
    }
    trace(QStringLiteral("Exit of processFinishedOfEngine:  "));
}

void VornBackupManager::traceEngineState() const
{
    const auto line = [](const char *name, int value) { trace(QStringLiteral("%1: %2").arg(QLatin1String(name)).arg(value)); };
    line("mIsBackupCancel", mCancelled);
    line("mAccountUnderMaintananceErrFlag", mMaintenance);
    line("mIsBackupRunning", mRunning && !mIsRestore);
    line("isRestore", mIsRestore);
    line("mEngineOneRetryFlag", mRetryFlag[0]);
    line("mEngineTwoRetryFlag", mRetryFlag[1]);
    line("mBackupsetFileCount", mListsWritten);
    line("mBackupsetCountOnTheFly", mOnTheFly);
    line("mFilesEnumerationDone", mFeedingDone);
}

void VornBackupManager::releaseAfterReport()
{
    mSecrets.reset();
}

void VornBackupManager::nameFailedFile(const QString &path, const QString &reason)
{
    if (!mDelegate)
        return;
    mDelegate->operationDidReceiveErrors(QStringLiteral("Error: %1 %2").arg(path, reason), path);
    mDelegate->operationDidReceiveErrors(ClassicRsync::skippedFileLine(path, reason), path);
}

void VornBackupManager::report()
{
    // Each file a restore could not bring back, named before the outcome.
    for (const auto &[path, reason] : std::as_const(mRestoreFailures))
        nameFailedFile(path, reason);
    mRestoreFailures.clear();
    // A run with failed files says why when the reason is the run's own: a
    // destination without room, or files the utility never spoke of (its
    // last words on them, if any).
    QString failed;
    if (mDiskFull)
        failed = errorDescription(QStringLiteral("no space left on device"));
    else if (mUnreported > 0)
        failed = !mUnreportedText.isEmpty()
                     ? mUnreportedText
                     : QStringLiteral("%1 files were not sent: the transfer utility ended without reporting them").arg(mUnreported);
    VornTransferDriver::report(failed, mIsRestore ? QStringLiteral("Successfully operationDidFinishSuccessfully 1")
                                                     : QStringLiteral("Successfully operationDidFinishSuccessfully 2"));
}
