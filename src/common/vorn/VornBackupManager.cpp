#include "vorn/VornBackupManager.h"

#include "platform/AtomicFile.h"
#include "utility/ProxySettings.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "registries/SecretFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <optional>

#include <sys/stat.h>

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
