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
    const int n = mListsWritten++;
    writeFile(listPath(n), lines.join(u'\n').toUtf8());
    // An engine's first list starts it at once; later lists wait until an
    // engine is free. Local runs use engine one only.
    const int index = (mIsLocalBackup || mIsLocalRestore) ? 0 : engine - 1;
    if (!mEngineStarted[index]) {
        mEngineStarted[index] = true;
        if (takeNextList(index))
            launch(index, false);
    }
}

void VornBackupManager::listTaken(int engine, int n)
{
    mListOf[engine] = n;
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
    // Every launch gets output and error files of its own: two engines
    // never tail one file.
    ++mErrorFileCount;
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
    e->startProcess();
    QStringList shown;
    for (const QString &arg : args)
        if (!arg.startsWith(QLatin1String("--pvt-key=")) && !arg.startsWith(QLatin1String("--password-file="))
            && !arg.startsWith(QLatin1String("--proxy=")))
            shown << arg;
    mTraced << shown;
    trace(shown.join(u' '));
}

// ---- Starting --------------------------------------------------------------

bool VornBackupManager::beginRun()
{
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

VornBackupManager::Gathered VornBackupManager::gatherBackupSet(const QStringList &selection, const QString &filterUser,
                                                               const QString &profile, const QStringList &ownFolders)
{
    // The walk: regular files below the selection, links never followed.
    QList<QPair<QString, qint64>> files;
    for (const QString &item : selection) {
        const QFileInfo info(item);
        if (info.isSymLink())
            continue;
        if (info.isFile()) {
            files.append({info.absoluteFilePath(), info.size()});
            continue;
        }
        QDirIterator it(item, QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            files.append({it.filePath(), it.fileInfo().size()});
        }
    }
    OlderEngineFilter filter(filterUser, profile);
    filter.setApplicationForm(true);
    // The account's interactive-backup folder is there before its first
    // list is cut.
    if (!filterUser.isEmpty())
        QDir().mkpath(Paths::standardize(
            HVLocalizedString(QStringLiteral("InteractiveBackupFolderPath")).replace(QStringLiteral("%@"), filterUser)));
    const QVariantMap entry = OlderEngineFilter::settingsEntry(filterUser, profile);
    OlderEngineFilter::Rules rules = OlderEngineFilter::rulesFrom(entry);
    // Without a list of the user's own, the Linux defaults apply, as in the
    // daemon's walk.
    if (!entry.contains(QStringLiteral("Default Exclusion"))) {
        const QString home = Paths::homeFolder(profile);
        for (const QString &path : DefaultExclusions::rootedSystemPaths())
            rules.defaults.insert(path, true);
        if (!home.isEmpty())
            for (const QString &path : DefaultExclusions::rootedProfilePathsFor(home))
                rules.defaults.insert(path, true);
    }
    // The application's own files (its settings, lists and the secret files
    // of this very run) are never sent.
    for (const QString &own : ownFolders)
        if (!own.isEmpty())
            rules.user.insert(own, true);
    Gathered out;
    // Filtered a slice at a time, so that a large selection's paths are
    // matched in bounded pieces.
    constexpr qsizetype kSlice = 2 * kListSize;
    for (qsizetype at = 0; at < files.size(); at += kSlice) {
        const auto slice = files.mid(at, kSlice);
        QStringList paths;
        for (const auto &f : slice)
            paths << f.first;
        const QStringList passing = filter.filterWith(rules, paths);
        out.skipped << filter.skipped();
        const QSet<QString> kept(passing.begin(), passing.end());
        for (const auto &f : slice)
            if (kept.contains(f.first))
                out.files.append(f);
    }
    out.excluded = filter.excludedCount();
    return out;
}

void VornBackupManager::startBackup()
{
    mIsRestore = false;
    mListSize = (mIsLocalBackup || mIsLocalRestore) ? kLocalListSize : kListSize;
    if (!beginRun())
        return;

    const Gathered set = gatherBackupSet(mSelection, mFilterUser, mFilterProfile, mOwnFolders);
    mExcludedCount = set.excluded;
    mExcludedFiles = set.skipped;
    QList<QPair<QString, qint64>> batch;
    const auto deal = [&] {
        QList<QPair<QString, qint64>> kept;
        for (const auto &f : batch) {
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
        const Batch lists = dealByBytes(kept);
        if (!lists.a.isEmpty())
            writeList(lists.a, 1);
        if (!lists.b.isEmpty())
            writeList(lists.b, 2);
        batch.clear();
    };
    for (const auto &f : set.files) {
        batch.append(f);
        if (batch.size() >= 2 * mListSize)
            deal();
    }
    deal();
    if (mDelegate)
        mDelegate->operationDidFinishFileListGeneration(mTotalBytes);
    finishFeeding();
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
            mListRoot.insert(mListsWritten, it.key());
            writeList(noRelative ? QStringList{restoreMarker()} + list : list, engine);
        }
    finishFeeding();
}

void VornBackupManager::finishFeeding()
{
    mFeedingDone = true;
    if (mListsWritten == 0)
        endRun();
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
        if (complete) {
            const bool counted = mInSync.contains(path) || mCompleted[0].contains(path) || mCompleted[1].contains(path);
            if (!counted) {
                if (mode.full || mode.incremental) {
                    ++mSuccessCount;
                    mCompleted[engine].insert(path, qint64(size));
                } else {
                    ++mSyncCount;
                    ++mIncSuccessCount;
                    mTotalSyncSize += size;
                    mInSync.insert(path, qint64(size));
                }
            }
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
        ++mFailureCount;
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
    if (mEngineErrorStr.contains(text))
        return;
    mEngineErrorStr += text;
    // A restore's log gets the text's description; its files are named at
    // the end of the run.
    if (mIsRestore && mDelegate)
        mDelegate->operationDidReceiveErrors(errorDescription(text), QString());
    bool perFile = false;
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const bool fileLine = line.startsWith(QLatin1String("IOERROR")) || line.startsWith(QLatin1String("SFERROR"))
                              || has(line, "failed: No such file or directory") || has(line, "File name too long")
                              || has(line, "mkstemp");
        if (!fileLine)
            continue;
        perFile = true;
        const std::optional<QPair<QString, QString>> failure = fileFailure(line.trimmed());
        if (!failure) {
            ++mFailureCount;
            if (mDelegate && !mIsRestore)
                mDelegate->operationDidReceiveErrors(line.trimmed(), pathInBrackets(line));
            continue;
        }
        const auto &[path, reason] = *failure;
        // A file gone since the walk found it is named, but neither
        // considered nor failed: the user removed it during the backup.
        const bool gone = reason == QLatin1String("Reason: No such file or directory")
                          || reason == QLatin1String("Reason: Path not Found");
        if (gone && !mIsRestore)
            mFilesConsidered = std::max<qint64>(0, mFilesConsidered - 1);
        else
            ++mFailureCount;
        if (mIsRestore)
            mRestoreFailures.append(*failure);
        else if (mDelegate)
            mDelegate->operationDidReceiveErrors(QStringLiteral("Info: %1 %2").arg(path, reason), path);
    }
    if (perFile) {
        mRetryFlag = {false, false};
        return;
    }
    if (isConnectionError(text)) {
        mRetryFlag[engine] = true;
        trace(QStringLiteral("Engine %1 encountered an error  - (%2) ").arg(engine == 0 ? "one" : "two", text.trimmed()));
        return;
    }
    ++mFailureCount;
    if (mDelegate && !mIsRestore)
        mDelegate->operationDidReceiveErrors(text.trimmed(), QString());
}

void VornBackupManager::processFinishedOfEngine(SolvaneProcessLib *sender)
{
    const int engine = indexOf(sender);
    const int other = 1 - engine;
    if (mCleanupCalledOnce)
        return;
    if (mCancelled || mMaintenance || mQuotaExceeded || mCriticalReported) {
        if (mEngines[other]->isRunning())
            mEngines[other]->stopProcess();
        else
            endRun();
        return;
    }
    if (mRetryFlag[engine] && mRetryCount[engine] <= 10) {
        ++mRetryCount[engine];
        if (waitForRetry(engine))
            return;
    }
    traceEngineState();
    if (launchNextList(engine))
        return;
    // An engine that never got a list may take one up now.
    if (!mEngines[other]->isRunning() && !mRetryFlag[other]) {
        endRun();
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

void VornBackupManager::report()
{
    // Each file a restore could not bring back, named before the outcome.
    if (mDelegate)
        for (const auto &[path, reason] : std::as_const(mRestoreFailures)) {
            mDelegate->operationDidReceiveErrors(QStringLiteral("Error: %1 %2").arg(path, reason), path);
            mDelegate->operationDidReceiveErrors(QStringLiteral("Info: %1 %2").arg(path, reason), path);
        }
    mRestoreFailures.clear();
    VornTransferDriver::report(QString(), mIsRestore ? QStringLiteral("Successfully operationDidFinishSuccessfully 1")
                                                     : QStringLiteral("Successfully operationDidFinishSuccessfully 2"));
}
