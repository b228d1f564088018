#include "vorn/SVRBackupManager.h"
#include "platform/ProcessStarts.h"

#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "rsync/ClassicRsyncRules.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "utility/PathList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QProcess>
#include <QVariantList>

#include <sys/stat.h>

namespace {

QString target(const QString &user, const QString &host, const QString &folder, bool trailingSlash)
{
    return ClassicRsync::moduleTarget(user, host, folder, trailingSlash);
}

QString quotedPath(const QString &line)
{
    const qsizetype open = line.indexOf(u'"'), close = line.lastIndexOf(u'"');
    return open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : QString();
}

// A failed file's line as the log names it: its quoted path and why
// ("Reason: No such file or directory" for a path the utility found no
// file at, else the error table's reason or the utility's words after the
// path); none when the line names no path.
std::optional<QPair<QString, QString>> failedFile(const QString &line)
{
    const QString path = quotedPath(line);
    if (path.isEmpty())
        return std::nullopt;
    if (line.contains(QLatin1String("link_stat")))
        return QPair<QString, QString>{path, ClassicRsync::goneReason()};
    if (const std::optional<QString> known = ClassicRsync::tableText(line))
        return QPair<QString, QString>{path, *known};
    QString rest = line.mid(line.lastIndexOf(u'"') + 1).trimmed();
    while (rest.startsWith(u':') || rest.startsWith(u','))
        rest = rest.mid(1).trimmed();
    return QPair<QString, QString>{path, QStringLiteral("Reason: ") + ClassicRsync::shownText(rest)};
}

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

SVRBackupManager::SVRBackupManager(QObject *parent) : VornTransferDriver(parent)
{
    // The first path of a restore goes to engine two, a retry's start
    // clears the engine's mark, a cancel stops engine two first.
    mFirstRestoreEngine = 2;
    mRetryClearsFlag = true;
    mStopSecondFirst = true;
    mFlushNetworkTrace = true;
    mUnreadableListSkipped = false;
    mEngines[0] = new SVRProcessLib(this, this);
    mEngines[1] = new SVRProcessLib(this, this);
    mTunnelFiles = StunnelLauncher::defaultFiles();
}

SVRBackupManager::~SVRBackupManager()
{
    // A walk still going ends at its next entry; what it would still hand
    // over goes with this object.
    mWalk.reset();
    for (QProcess *&check : mChecks)
        if (check) {
            check->disconnect();
            check->kill();
            check->waitForFinished(2000);
            delete std::exchange(check, nullptr);
        }
    for (QProcess **run : {&mFolderRun, &mListing})
        if (*run) {
            (*run)->disconnect();
            (*run)->kill();
            (*run)->waitForFinished(2000);
            delete std::exchange(*run, nullptr);
        }
    stopTunnel();
}

bool SVRBackupManager::shouldEnableSSL(const QString &plistPath)
{
    const QVariantMap map = PropertyList::readDictionary(plistPath);
    return !map.contains(QStringLiteral("SKeyL")) || map.value(QStringLiteral("SKeyL")).toBool();
}

namespace {

ClassicRsync::TransferLine transferLine(const SVRBackupManager::Line &l)
{
    ClassicRsync::TransferLine t = l;
    t.errorOption = QStringLiteral("--errlog-from=");
    return t;
}

} // namespace

QStringList SVRBackupManager::commandLine(const Line &l)
{
    return ClassicRsync::transferCommandLine(transferLine(l));
}

QStringList SVRBackupManager::sizeCheckCommandLine(const Line &l, int engine)
{
    return ClassicRsync::sizeCheckCommandLine(transferLine(l), engine);
}

qint64 SVRBackupManager::tunnelPid() const
{
    return mTunnelStarted ? StunnelLauncher::runningPid(mTunnelFiles) : 0;
}

void SVRBackupManager::stopTunnel()
{
    if (!mTunnelStarted)
        return;
    mTunnelStarted = false;
    QString why;
    if (!StunnelLauncher::stop(mTunnelFiles, &why))
        trace(QStringLiteral("The tunnel did not stop: %1").arg(why));
}

bool SVRBackupManager::tunnelHoldsItsPort()
{
    if (!mTunnel)
        return true;
    if (!mTunnelFailure.isEmpty())
        return false;
    // The port is fixed and reused by every start: a tunnel that died since
    // the last one left it to whoever takes it. The utility goes there only
    // through a tunnel of ours that holds it alone, the running one or a
    // fresh one.
    QString why;
    bool taken = false;
    bool replaced = false;
    mTunnelStarted = StunnelLauncher::keepHoldingItsPort(mAccount.server, mTunnelFiles, &why, &taken, &replaced);
    if (mTunnelStarted) {
        if (replaced)
            trace(QStringLiteral("The tunnel had lost its port %1: a fresh one holds it").arg(mTunnelFiles.acceptPort), true);
        return true;
    }
    // As a tunnel that does not start at the run's start: the run fails
    // naming why, and goes neither to that port nor direct.
    trace(QStringLiteral("The tunnel did not start again: %1").arg(why), true);
    mTunnelFailure = StunnelLauncher::unusableText(mTunnelFiles, taken);
    mCriticalReported = true;
    mFeedingDone = true;
    mWaiting.clear();
    stopHelpers();
    if (!stopEngines(mStopSecondFirst) && !mFolderRun && !mChecks[0] && !mChecks[1])
        endRun();
    return false;
}

bool SVRBackupManager::beginRun()
{
    if (!openRunFolder())
        return false;
    writeFile(mFolder + QStringLiteral("/intCancel"), "1");
    mTunnel = mUseTunnel;
    if (mTunnel) {
        QString why;
        bool taken = false;
        // The tunnel's port is fixed: the utility goes there only when the
        // tunnel we started holds it alone, or whoever holds it would receive
        // the login exchange and the files. Nor does the run go direct then:
        // a program that holds a local port must not turn the tunnel off.
        mTunnelStarted = StunnelLauncher::launchHoldingItsPort(mAccount.server, mTunnelFiles, &why, &taken);
        if (!mTunnelStarted) {
            trace(QStringLiteral("The tunnel did not start: %1").arg(why));
            mCleanupCalledOnce = true;
            if (mDelegate)
                mDelegate->operationDidFailWithError(StunnelLauncher::unusableText(mTunnelFiles, taken));
            return false;
        }
    }
    // Each tick shows the time and, for a backup, takes up a changed
    // bandwidth setting.
    startRunClock([this] {
        if (!mIsRestore)
            applyBandwidth();
    });
    return true;
}

void SVRBackupManager::startBackup()
{
    trace(QStringLiteral("In ExecuteBackup"));
    mIsRestore = false;
    if (mSelection.isEmpty()) {
        trace(QStringLiteral("Exit of ExecuteBackup: due to no files/folders in backupset"));
        return;
    }
    if (!beginRun())
        return;
    mBatch.clear();
    if (!mWalk)
        mWalk = std::make_unique<BackupSetWalk>();
    // Lists go out every kWalkFlush files kept, so the engines start on the
    // first ones while the walk goes on.
    mWalk->start(this, VornBackupManager::walkRules(mSelection, mFilterUser, mFilterProfile, mOwnFolders), kWalkFlush,
                 [this](const VornBackupManager::Gathered &found) { takeWalkedSlice(found); },
                 [this](quint64 excluded) { walkEnded(excluded); });
}

void SVRBackupManager::takeWalkedSlice(const VornBackupManager::Gathered &slice)
{
    if (mCleanupCalledOnce || mCancelled)
        return;
    mExcludedFiles << slice.skipped;
    for (const auto &[path, size] : slice.files) {
        mBatch << path;
        mTotalBytes += size;
        ++mFilesConsidered;
        if (mBatch.size() >= kWalkFlush)
            dealBatch();
    }
}

void SVRBackupManager::dealBatch()
{
    for (const auto &[engine, list] : deal(std::exchange(mBatch, {}), kListSize))
        writeList(list, engine);
}

void SVRBackupManager::walkEnded(quint64 excluded)
{
    if (mCleanupCalledOnce)
        return;
    if (mCancelled) {
        if (!stopEngines(mStopSecondFirst))
            endRun();
        return;
    }
    mExcludedCount = excluded;
    dealBatch();
    trace(QStringLiteral("Exit of ExecuteBackup"));
    if (mDelegate)
        mDelegate->operationDidFinishFileListGeneration(mTotalBytes);
    if (mListsWritten == 0) {
        failBeforeEngines(ClassicRsync::noFileListText());
        return;
    }
    finishFeeding();
}

bool SVRBackupManager::engineIdle(int engine) const
{
    return !mEngines[engine]->isRunning() && !mRetryFlag[engine] && !mRetryWaiting[engine] && !mChecks[engine]
           && (!mEngineStarted[engine] || mIdle[engine]);
}

void SVRBackupManager::finishFeeding()
{
    mFeedingDone = true;
    // A backup's engines may be done with every list before its walk ends.
    if (!mIsRestore && !mFolderRun && engineIdle(0) && engineIdle(1))
        endRun();
}

void SVRBackupManager::writeList(const QStringList &lines, int engine)
{
    const QString what = mIsRestore ? QStringLiteral("writeRestoreSetList") : QStringLiteral("writeBackupSetList");
    trace(QStringLiteral("In ") + what);
    const int n = mListsWritten++;
    writeFile(listPath(n), lines.join(u'\n').toUtf8());
    trace(QStringLiteral("Exit of ") + what);
    const int index = engine - 1;
    if (!mEngineStarted[index]) {
        mEngineStarted[index] = true;
        if (takeNextList(index))
            launch(index, false);
        return;
    }
    // Lists come while engines run (a backup's walk goes on, a restore's
    // folders are listed one after the other): a free engine takes the
    // list at once.
    for (int i : {index, 1 - index}) {
        const bool started = mEngineStarted[i];
        if (started && !mIdle[i])
            continue;
        mEngineStarted[i] = true;
        mIdle[i] = false;
        if (takeNextList(i))
            launch(i, started);
        else
            mIdle[i] = started;
        return;
    }
}

SVRBackupManager::Line SVRBackupManager::lineFor(int engine, bool restart) const
{
    Line l;
    l.restore = mIsRestore;
    l.restart = restart;
    l.tunnel = mTunnel;
    l.byName = mByName[engine];
    l.executable = mExecutor;
    l.user = mAccount.userName;
    l.server = mAccount.server;
    l.port = mTunnel ? mTunnelFiles.acceptPort : mDirectPort;
    l.destination = mDestination;
    l.restoreTarget = mBackupSourceFolder;
    l.errorFile = mFolder + (engine == 0 ? QStringLiteral("/ErrorA") : QStringLiteral("/ErrorB"));
    l.inputList = engine == 0 ? sourceA() : sourceB();
    l.cancelFile = mFolder + QStringLiteral("/intCancel");
    l.bandwidth = ClassicRsync::bandwidthLimit(readText(mFolder + QStringLiteral("/HVThrottle")));
    return l;
}

void SVRBackupManager::launch(int engine, bool restart)
{
    // The folder run and the size check log in as the engine does.
    if (!tunnelHoldsItsPort())
        return;
    const QString source = engine == 0 ? sourceA() : sourceB();
    if (!QFileInfo::exists(source)) {
        trace(QStringLiteral("ProcessLoadSharingForEngine: %1 source file not exist").arg(engine + 1));
        return;
    }
    QFile::remove(lineFor(engine, restart).errorFile);
    if (!mIsRestore && !mFolderMade) {
        // Engines starting together would race to make the machine's
        // folder, and rsync fails the one that loses ("mkdir ... failed:
        // File exists"): one run makes it first.
        mWaiting.append({engine, restart});
        if (!mFolderRun)
            makeServerFolder();
        return;
    }
    if (!mIsRestore && !mAccount.business && mAccount.availableQuotaMB)
        sizeCheck(engine, restart);
    else
        start(engine, restart);
}

QProcess *SVRBackupManager::helperProcess()
{
    auto *run = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RSYNC_PASSWORD"), mAccount.password);
    run->setProcessEnvironment(env);
    run->setStandardInputFile(QProcess::nullDevice());
    run->setStandardOutputFile(QProcess::nullDevice());
    run->setStandardErrorFile(QProcess::nullDevice());
    return run;
}

void SVRBackupManager::makeServerFolder()
{
    // The contents of an empty folder copied to the machine's folder: the
    // receiver makes the folder when it is missing and changes nothing
    // when it is there.
    const QString empty = mFolder + QStringLiteral("/empty");
    QDir().mkpath(empty);
    const Line l = lineFor(0, false);
    const QStringList args = QStringList{mExecutor}
                             + ClassicRsync::serverFolderArguments(
                                 l.port, empty, target(l.user, l.tunnel ? QStringLiteral("localhost") : l.server, l.destination, false));
    mStarted << args;
    QProcess *run = helperProcess();
    mFolderRun = run;
    auto done = [this, run] {
        if (mFolderRun != run)
            return;
        mFolderRun = nullptr;
        run->deleteLater();
        // A failed run leaves the engines to meet the same fault and retry,
        // which makes the folder again first.
        mFolderMade = run->exitStatus() == QProcess::NormalExit && run->exitCode() == 0 && !ProcessStarts::wasRefused(*run);
        trace(mFolderMade ? QStringLiteral("The machine's folder is on the server")
                          : QStringLiteral("The machine's folder was not made on the server"));
        const bool made = mFolderMade;
        mFolderMade = true;
        for (const auto &[engine, restart] : std::exchange(mWaiting, {}))
            if (!mCancelled && !mCleanupCalledOnce)
                launch(engine, restart);
        mFolderMade = made;
    };
    connect(run, &QProcess::finished, this, done);
    connect(run, &QProcess::errorOccurred, this, [done](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            done();
    });
    run->setProgram(args.first());
    run->setArguments(args.mid(1));
    ProcessStarts::start(QStringLiteral("computer folder on the rsync server"), *run, false, nullptr, QIODevice::ReadWrite,
                         ProcessStarts::OnRefusal::Signal);
}

void SVRBackupManager::sizeCheck(int engine, bool restart)
{
    const Line l = lineFor(engine, restart);
    for (const char *what : {"List", "Size", "IncList"}) {
        const QString file = ClassicRsync::resultFile(mFolder, what, engine);
        QFile::remove(file);
        writeFile(file, QByteArray());
    }
    const QStringList args = sizeCheckCommandLine(l, engine);
    mStarted << args;
    QProcess *check = helperProcess();
    mChecks[engine] = check;
    connect(check, &QProcess::finished, this, [this, engine, restart, check] {
        mChecks[engine] = nullptr;
        check->deleteLater();
        if (mCancelled || mCleanupCalledOnce)
            return;
        applyFit(engine);
        start(engine, restart);
    });
    connect(check, &QProcess::errorOccurred, this, [this, engine, restart, check](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        mChecks[engine] = nullptr;
        check->deleteLater();
        trace(QStringLiteral("The size check of engine %1 did not start").arg(engine + 1));
        if (!mCancelled && !mCleanupCalledOnce)
            start(engine, restart);
    });
    check->setProgram(args.first());
    check->setArguments(args.mid(1));
    ProcessStarts::start(QStringLiteral("rsync size check"), *check, false, nullptr, QIODevice::ReadWrite,
                         ProcessStarts::OnRefusal::Signal);
}

void SVRBackupManager::applyFit(int engine)
{
    const std::optional<ClassicRsync::Fit> fit = ClassicRsync::checkedFit(mFolder, engine, *mAccount.availableQuotaMB);
    if (!fit)
        return;
    writeFile(engine == 0 ? sourceA() : sourceB(), PathList::bytes(fit->list));
    mFailureCount += int(fit->dropped.size());
    mLeftOut << fit->dropped;
    if (mDelegate)
        for (const QString &path : fit->dropped)
            mDelegate->operationDidReceiveErrors(
                QStringLiteral("Reason: Quota exceeded. For further backups, upgrade your account"), path);
}

void SVRBackupManager::start(int engine, bool restart)
{
    if (!tunnelHoldsItsPort())
        return;
    const QStringList args = commandLine(lineFor(engine, restart));
    if (restart)
        mPreviousLists[engine] = mTransferred[engine];
    SVRProcessLib *e = mEngines[engine];
    e->setCumulativeSizeTillPrevSession(e->cumulativeSizeTillPrevSession() + e->cumulativeSizeForSession());
    e->setCumulativeSizeForSession(0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    // The password is the child's alone.
    env.insert(QStringLiteral("RSYNC_PASSWORD"), mAccount.password);
    e->setEnvironment(env);
    e->setArguments(args);
    e->startProcess();
    mStarted << args;
    trace(args.join(u' '));
}

void SVRBackupManager::stopHelpers()
{
    if (mWalk)
        mWalk->stop();
    if (mListing) {
        mListing->disconnect();
        mListing->kill();
        mListing->waitForFinished(2000);
        delete std::exchange(mListing, nullptr);
    }
}

// ---- Engine callbacks --------------------------------------------------------

void SVRBackupManager::updateProgress(const QString &text, SVRProcessLib *sender)
{
    const int engine = indexOf(sender);
    QVariantMap d = progressHead();
    for (const QString &line : text.split(u'\n')) {
        const std::optional<ProgressLine> p = progressLine(line, mIsRestore);
        if (!p || !p->namesFile())
            continue;
        const QVariantMap &r = p->record;
        const auto &[size, complete, mode] = std::tie(p->size, p->complete, p->mode);
        // The engine is making progress.
        mRetryFlag[engine] = false;
        const QString path = p->name.startsWith(u'/') ? p->name : u'/' + p->name;
        d.insert(QStringLiteral("fileTransferedStatus"), complete ? QStringLiteral("Done") : QStringLiteral("Inprogress"));
        // A file repeated after a retry counts once.
        if (complete && !mCompleted.contains(path)) {
            mCompleted.insert(path, qint64(size));
            if (mode.full || mode.incremental) {
                ++mSuccessCount;
            } else {
                ++mSyncCount;
                ++mIncSuccessCount;
            }
        }
        mTransferred[engine] = r.value(QStringLiteral("tottrf_sz")).toULongLong() + r.value(QStringLiteral("cum_size")).toULongLong()
                               + mPreviousLists[engine];
        addFile(d, path, size, mode.text);
        const quint64 total = quint64(std::max<qint64>(0, mTotalBytes));
        const quint64 done = mTransferred[0] + mTransferred[1];
        const quint64 divisor = shareDivisor(total);
        const quint64 shown = addShare(d, total, std::min(divisor, done), false);
        // Speed and estimate are measured over the run, never guessed.
        const qint64 elapsed = elapsedSeconds();
        addSpeed(d, double(done), elapsed, shown, total);
        addEstimate(d, elapsed, divisor > shown ? divisor - shown : 0, shown, succesFileCount());
        sendProgress(d, complete);
    }
    if (!mIsRestore)
        applyBandwidth();
}

void SVRBackupManager::getError(const QString &raw, SVRProcessLib *sender)
{
    const int engine = indexOf(sender);
    QString text = raw;
    text.remove(u'\r');
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || mCancelled)
        return;
    trace(QStringLiteral("Start of getError"));
    // The trace never names the utility.
    trace(QStringLiteral("ERROR : %1").arg(ClassicRsync::shownText(trimmed)));
    const auto traceEnd = qScopeGuard([] { trace(QStringLiteral("End of getError  ")); });
    if (has(text, "[skipped-over limit]") || has(text, "quota over limit")) {
        mQuotaExceeded = true;
        stopEngines(true);
        return;
    }
    if (mCriticalReported)
        return;
    // The rsync daemon refuses a wrong password as "auth failed": another
    // try sends the same password, so it is the password mismatch.
    const int code = has(text, "@ERROR: auth failed") ? 1005 : criticalCode(text);
    if (code == 1004) {
        mMaintenance = true;
        mRetryFlag = {false, false};
        return;
    }
    if (stopOnCritical(code, text, true))
        return;
    if (has(text, "rsync error:") && !ClassicRsync::isFileLevel(text))
        mRetryFlag[engine] = true;
    // What went wrong goes to the run's log in the user's words, unless the
    // files it concerns are named below by lines of their own.
    if (mDelegate && !has(text, "No such file or directory") && !has(text, "Permission denied")
        && !has(trimmed, "some files could not be transferred") && !has(text, "some files/attrs were not transferred")
        && !has(text, "file has vanished")
        && !has(text, "some files vanished") && !has(text, "failed verification -- update"))
        mDelegate->operationDidReceiveErrors(ClassicRsync::errorDescription(ClassicRsync::shownText(trimmed)), QString());
    for (const QString &rawLine : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = rawLine.trimmed();
        if (const std::optional<QString> gone = ClassicRsync::vanishedFile(line)) {
            // Removed since the walk found it: named, neither considered nor
            // failed, as a backup's other files the user removed meanwhile.
            // A restore's file that vanished from the server did not come
            // back: failed.
            if (mIsRestore)
                ++mFailureCount;
            else
                mFilesConsidered = std::max<qint64>(0, mFilesConsidered - 1);
            if (mDelegate)
                mDelegate->operationDidReceiveErrors(
                    mIsRestore ? line : ClassicRsync::skippedFileLine(*gone, ClassicRsync::goneReason()), *gone);
            continue;
        }
        if (const std::optional<QString> failed = verificationFailedFile(line)) {
            // It went, yet what arrived does not match it: failed, not
            // backed up, and no retry mends it.
            mErrorCode = 1002;
            ++mVerificationFailedCount;
            ++mFailureCount;
            if (mDelegate)
                mDelegate->operationDidReceiveErrors(line, *failed);
            continue;
        }
        if (!ClassicRsync::isFileFailureLine(line))
            continue;
        ++mFailureCount;
        if (!mDelegate)
            continue;
        if (const std::optional<QPair<QString, QString>> failed = failedFile(line))
            mDelegate->operationDidReceiveErrors(QStringLiteral("Error: %1 %2").arg(failed->first, failed->second),
                                                 failed->first);
        else
            mDelegate->operationDidReceiveErrors(ClassicRsync::shownText(line), QString());
    }
}

void SVRBackupManager::readErrorFile(int engine)
{
    // The utility's copy of what getError already read: only the exit
    // status adds to it (a connection that ends without "rsync error:").
    const QString file = mFolder + (engine == 0 ? QStringLiteral("/ErrorA") : QStringLiteral("/ErrorB"));
    const QString text = readText(file).trimmed();
    QFile::remove(file);
    if (mCancelled || mMaintenance || mCriticalReported)
        return;
    const int status = mEngines[engine]->terminationStatus();
    if (status != 0 && status != ClassicRsync::kVanishedStatus && !ClassicRsync::isFileLevel(text))
        mRetryFlag[engine] = true;
}

void SVRBackupManager::goDirect()
{
    trace(QStringLiteral("The tunnel failed three times: this run goes direct to the server"), true);
    stopTunnel();
    mTunnel = false;
}

void SVRBackupManager::processFinishedOfEngine(SVRProcessLib *sender)
{
    const int engine = indexOf(sender);
    const int other = 1 - engine;
    if (mCleanupCalledOnce)
        return;
    if (!mCancelled && !mMaintenance)
        readErrorFile(engine);
    if (mCancelled || mMaintenance || mQuotaExceeded || mCriticalReported || mRetriesSpent) {
        if (mEngines[other]->isRunning())
            mEngines[other]->stopProcess();
        else if (!mChecks[other] && !mFolderRun)
            endStoppedRun();
        return;
    }
    if (mRetryFlag[engine]) {
        if (mRetryCount[engine] <= 10) {
            const int before = mRetryCount[engine]++;
            if (before >= kTunnelRetriesBeforeDirect && mTunnel) {
                goDirect();
                // The tunnel winds down for three seconds before the other
                // engine, whose connection went through it too, is stopped to
                // retry direct, and this engine's retry is counted from then.
                continueAfter(kDirectAfterTunnelMs, [this, engine, other] {
                    if (mEngines[other]->isRunning()) {
                        trace(QStringLiteral("Engine %1 is stopped to retry direct").arg(other + 1));
                        mRetryFlag[other] = true;
                        mEngines[other]->stopProcess();
                    }
                    retryOrSpend(engine, true);
                });
                return;
            }
            retryOrSpend(engine, true);
            return;
        }
        retryOrSpend(engine, false);
        return;
    }
    if (launchNextList(engine))
        return;
    mIdle[engine] = true;
    if (mFeedingDone && !mEngines[other]->isRunning() && !mRetryFlag[other] && !mRetryWaiting[other] && !mChecks[other]
        && !mFolderRun)
        endRun();
}

void SVRBackupManager::retryOrSpend(int engine, bool counted)
{
    if (counted && waitForRetry(engine))
        return;
    // Its list never went: the run fails, never taking up the next list as
    // if this one had.
    retriesSpent(engine, succesFileCount(), mEngines[1 - engine]->isRunning());
}

void SVRBackupManager::report()
{
    if (!mTunnelFailure.isEmpty()) {
        if (mDelegate)
            mDelegate->operationDidFailWithError(mTunnelFailure);
        return;
    }
    VornTransferDriver::report(mIsRestore ? QStringLiteral("Restore could not be completed") : QString(),
                               mIsRestore ? QStringLiteral("Restore completed") : QStringLiteral("Successfully completed backup"));
}
