#include "enumeration/SizeCalculationScheduler.h"

#include "foundation/ProfileScope.h"

#include "enumeration/SolvaneOperationFileExcludeController.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"

#include <QThread>

#include <atomic>

namespace {

std::atomic<SizeCalculationScheduler *> gShared{nullptr};

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(text, false); }

const QString kProgress = QStringLiteral(".progress");

} // namespace

SizeCalculationScheduler::SizeCalculationScheduler(ContextSource context, QObject *parent)
    : QObject(parent)
    , mContext(std::move(context))
    , mOnlineDelegate(std::make_unique<HVSizeCalculationDelegate>(false))
    , mLocalDelegate(std::make_unique<HVSizeCalculationDelegate>(true))
    , mOnlineCalculator(std::make_unique<SVSizeCalculator>(mOnlineDelegate.get()))
    , mLocalCalculator(std::make_unique<SVSizeCalculator>(mLocalDelegate.get()))
    , mSizeCalculator(std::make_unique<SVSizeCalculator>(&mForegroundDelegate))
{
    for (bool local : {false, true}) {
        SVSizeCalculator &c = calculator(local);
        c.setIsBackground(true);
        c.setMIsLocalBackup(local);
        // The run ends as soon as the set's flag file is emptied.
        c.setFlagFileReader([this, local] {
            QString home, console;
            const SizeListFiles::SetFiles files = filesNow(local, &home, &console);
            return QString::fromUtf8(SizeListFiles::readText(home, files.flag).value_or(QByteArray()));
        });
    }
}

SizeCalculationScheduler::~SizeCalculationScheduler()
{
    SizeCalculationScheduler *self = this;
    gShared.compare_exchange_strong(self, nullptr);
    shutdown();
}

void SizeCalculationScheduler::shutdown()
{
    if (mThread && mThread->isRunning() && QThread::currentThread() != mThread) {
        // The tick's timer belongs to the scheduler's thread: it ends there.
        QMetaObject::invokeMethod(mTickAnchor ? mTickAnchor : this, [this] {
            delete mTickAnchor;
            mTickAnchor = nullptr;
        }, Qt::BlockingQueuedConnection);
        mThread->quit();
        mThread->wait();
    }
    for (bool local : {false, true})
        calculator(local).waitForRun();
    delete mThread;
    mThread = nullptr;
}

SizeCalculationScheduler *SizeCalculationScheduler::shared() { return gShared.load(); }

void SizeCalculationScheduler::setSleeper(std::function<void(int)> sleeper)
{
    mSleeper = sleeper;
    for (bool local : {false, true}) {
        calculator(local).setSleeper(sleeper);
        delegate(local).setSleeper(sleeper);
    }
    mSizeCalculator->setSleeper(sleeper);
}

void SizeCalculationScheduler::start()
{
    gShared = this;
    mThread = new QThread(this);
    mThread->setObjectName(QStringLiteral("SizeCalculation"));
    setParent(nullptr);
    mThread->setParent(nullptr);
    moveToThread(mThread);
    connect(mThread, &QThread::started, this, [this] {
        reStartSizeCalacualtion(false);
        reStartSizeCalacualtion(true);
        mTickAnchor = new QObject(this);
        auto *timer = new Timing::Timer(mTickAnchor);
        timer->setInterval(kTickMs);
        connect(timer, &Timing::Timer::timeout, this, [this] {
            backupSetDidChange();
            localBackupSetDidChange();
        });
        timer->start();
    });
    mThread->start();
}

// ---- Requests from the channel ------------------------------------------------------

void SizeCalculationScheduler::requestCalculateSize(const QString &account)
{
    QMetaObject::invokeMethod(this, [this, account] { CalculateSizeOnSolvaneAppLaunchAndSuccessfullLogin(account); });
}

void SizeCalculationScheduler::requestStopSizeCalculationOfUIDisplay()
{
    QMetaObject::invokeMethod(this, [this] { StopSizeCalculationOfUIDisplay(); });
}

void SizeCalculationScheduler::requestMeasureAfterRun(bool isLocal, const QString &account)
{
    QMetaObject::invokeMethod(this, [this, isLocal, account] { measureAfterRun(isLocal, account); });
}

void SizeCalculationScheduler::requestBackupSetChanged(const QString &changeType)
{
    // Only flags: safe from the channel's thread, and the running walk
    // must hear of it at its next entry, not after the queue.
    backupSetChanged(changeType);
}

void SizeCalculationScheduler::requestStopBackgroundSizeCalculator(bool isLocal)
{
    QMetaObject::invokeMethod(this, [this, isLocal] { stopBackgroundSizeCalculator(isLocal); });
}

// ---- The work ------------------------------------------------------------------------

SizeListFiles::SetFiles SizeCalculationScheduler::filesNow(bool isLocal, QString *home, QString *console) const
{
    const Context c = mContext ? mContext() : Context();
    *console = c.consoleUser;
    *home = c.consoleUser.isEmpty() ? QString() : Paths::homeFolder(c.consoleUser);
    return SizeListFiles::filesFor(isLocal, *home, c.account, c.consoleUser);
}

void SizeCalculationScheduler::backupSetChanged(const QString &changeType)
{
    if (changeType == QLatin1String("Online"))
        mOnlineCalculator->setShouldOnlineBackupsetChanged(true);
    else if (changeType == QLatin1String("Local"))
        mLocalCalculator->setShouldLocalBackupsetChanged(true);
}

void SizeCalculationScheduler::CalculateSizeOnSolvaneAppLaunchAndSuccessfullLogin(const QString &account)
{
    if (!Paths::isSafeName(account))
        return;
    const Context c = mContext ? mContext() : Context();
    const QString home = c.consoleUser.isEmpty() ? QString() : Paths::homeFolder(c.consoleUser);
    // A set whose calculator is at work keeps its run: the request changes
    // nothing for it (the other set is handled on its own).
    for (bool local : {false, true}) {
        if (calculator(local).isBackupSetSizeCalculationGoingOn())
            continue;
        trace(local ? QStringLiteral("CalculateSizeOnSolvaneAppLaunchAndSuccessfullLogin Recalcualte for local backup")
                    : QStringLiteral("CalculateSizeOnSolvaneAppLaunchAndSuccessfullLogin Recalcualte for online backup"));
        SizeListFiles::writeText(home, c.consoleUser, SizeListFiles::filesFor(local, home, account, c.consoleUser).flag, account.toUtf8());
        if (local)
            calculator(local).setShouldLocalBackupsetChanged(false);
        else
            calculator(local).setShouldOnlineBackupsetChanged(false);
        delegate(local).setShouldCalculateSizeForUIDisplay(true);
    }
    trace(QStringLiteral("CalculateSizeOnSolvaneAppLaunchAndSuccessfullLogin"));
}

void SizeCalculationScheduler::StopSizeCalculationOfUIDisplay()
{
    // Written out at once: a window's quit sends this last, and no other
    // line may follow it soon.
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(QStringLiteral("StopSizeCalculationOfUIDisplay"), true);
    for (bool local : {false, true}) {
        if (!delegate(local).shouldCalculateSizeForUIDisplay())
            continue;
        trace(local ? QStringLiteral("StopSizeCalculationOfUIDisplay local backup stop calculation")
                    : QStringLiteral("StopSizeCalculationOfUIDisplay online backup stop calculation"));
        calculator(local).setShouldStopSizeCalculation(true);
    }
    mOnlineDelegate->setShouldCalculateSizeForUIDisplay(false);
    mLocalDelegate->setShouldCalculateSizeForUIDisplay(false);
}

void SizeCalculationScheduler::stopBackgroundSizeCalculator(bool isLocal)
{
    trace(isLocal ? QStringLiteral("stopLocalBackgroundSizeCalculator") : QStringLiteral("stopOnlineBackgroundSizeCalculator"));
    unscheduleSizeCalculation(isLocal);
    // The walk runs in this process: stopping it is the whole of the stop,
    // there is no helper process to end.
    if (calculator(isLocal).isCalculatingSize())
        calculator(isLocal).setShouldStopSizeCalculation(true);
}

void SizeCalculationScheduler::unscheduleSizeCalculation(bool isLocal)
{
    QString home, console;
    const SizeListFiles::SetFiles files = filesNow(isLocal, &home, &console);
    SizeListFiles::writeFlag(home, console, files.flag, QString(), mSleeper);
}

void SizeCalculationScheduler::reStartSizeCalacualtion(bool isLocal)
{
    QString home, console;
    const SizeListFiles::SetFiles files = filesNow(isLocal, &home, &console);
    const auto text = SizeListFiles::readText(home, files.flag);
    if (!text)
        return;
    const QString flag = QString::fromUtf8(*text).trimmed();
    if (flag.isEmpty() || !flag.endsWith(kProgress))
        return;
    SizeListFiles::writeFlag(home, console, files.flag, flag.chopped(kProgress.size()), mSleeper);
}

void SizeCalculationScheduler::tickSet(bool isLocal)
{
    QString home, console;
    const SizeListFiles::SetFiles files = filesNow(isLocal, &home, &console);
    if (files.flag.isEmpty())
        return;
    SVSizeCalculator &calc = calculator(isLocal);
    HVSizeCalculationDelegate &del = delegate(isLocal);
    auto readFlag = [&] {
        return QString::fromUtf8(SizeListFiles::readText(home, files.flag).value_or(QByteArray())).trimmed();
    };

    QString user = readFlag();
    if (user.isEmpty()) {
        // Nothing to calculate: the set's calculator is stopped, idle or
        // not, so that no run of it outlives its request. The stop's pause
        // is taken here, on the tick's own thread, which serves the size
        // flags alone.
        calc.setShouldStopSizeCalculation(true);
        return;
    }
    if (user.endsWith(kProgress))
        return;
    // The text becomes part of the paths of the lists read and written.
    if (!Paths::isSafeName(user)) {
        unscheduleSizeCalculation(isLocal);
        return;
    }

    const SizeListFiles::SetFiles userFiles = SizeListFiles::filesFor(isLocal, home, user, console);
    bool readable = false;
    const QVariantMap sizes = SizeListFiles::readList(home, userFiles.sizeList, &readable);
    QStringList paths;
    for (auto it = sizes.constBegin(); it != sizes.constEnd(); ++it)
        if (del.shouldCalculateSizeForUIDisplay()
            || (it.value().typeId() == QMetaType::QString && it.value().toString() == QLatin1String("--")))
            paths << it.key();
    if (!readable || paths.isEmpty()) {
        unscheduleSizeCalculation(isLocal);
        return;
    }

    qint64 &previous = mPreviousStartMs[isLocal ? 1 : 0];
    if (previous >= 0) {
        const qint64 elapsed = (Timing::monotonicMs() - previous) / 1000;
        previous = -1;
        if (elapsed <= kMinimumSecondsBetweenRuns)
            return;
    }

    if (calc.isCalculatingSize())
        calc.setShouldStopSizeCalculation(true);

    if (isLocal) {
        // The stop took its pause: the flag may have moved meanwhile.
        user = readFlag();
        if (user.isEmpty())
            return;
        if (!Paths::isSafeName(user) || user.endsWith(kProgress)) {
            unscheduleSizeCalculation(isLocal);
            return;
        }
    }
    SizeListFiles::writeFlag(home, console, files.flag, user + kProgress, mSleeper);

    del.setUserName(user);
    del.setConsoleUserName(console);
    del.setFlagFile(files.flag);
    // A run that has not ended yet keeps its rules; this request is then
    // dropped, and the old run's end re-arms the flag for the next tick.
    const bool idle = !calc.isBackupSetSizeCalculationGoingOn();
    if (idle) {
        // The size list is the user's own file: only what the profile may
        // reach is measured.
        auto scope = std::make_shared<ProfileScope>(console);
        calc.setScopeTest([scope](const QString &path) { return scope->admitsPath(path); });
    }
    if (idle && !isLocal) {
        // The backup's own rules, the walk's tests included, so that a
        // folder measures what its backup would send. The rules are used
        // by the calculator's thread alone.
        auto rules = std::make_shared<SolvaneOperationFileExcludeController>();
        rules->userName = user;
        rules->profileName = console;
        rules->initializeExcludeDictionary();
        calc.setExclusionTest([rules](const QString &path) { return rules->isPathExcluded(path); });
        calc.setEntryExclusionTest([rules](const QString &path, const WalkedFile &entry, bool isFolder) {
            return isFolder ? rules->isWalkedFolderSetAside(path, entry) : rules->isWalkedFileSetAside(path, entry);
        });
    } else if (idle) {
        calc.setExclusionTest({});
        calc.setEntryExclusionTest({});
    }
    calc.calculateSizeForFilePaths(paths);
    del.setMIsLocalBackup(isLocal);
    previous = Timing::monotonicMs();
}

QVariantMap SizeCalculationScheduler::calculateSizeInBackground(const QStringList &selected, const QString &account,
                                                                const QString &profile, bool isFat,
                                                                bool continuousBackupRunning)
{
    QVariantMap table;
    if (continuousBackupRunning || !Paths::isSafeName(account))
        return table;
    // The user's and the hidden-file rules alone: the default list is not
    // part of this test.
    auto rules = std::make_shared<SolvaneOperationFileExcludeController>();
    rules->userName = account;
    rules->profileName = profile;
    rules->initializeExcludeDictionary();
    QStringList paths;
    for (const QString &path : selected) {
        if (rules->shouldExcludeUserFile(path) || rules->shouldExcludeHiddenFile(path))
            table.insert(path, 0);
        else
            paths << path;
    }
    // A run of the pass that has not ended keeps its rules; this one is
    // then dropped, as any request to a busy calculator is.
    if (!mSizeCalculator->isBackupSetSizeCalculationGoingOn()) {
        mSizeCalculator->setMIsFat32(isFat);
        auto scope = std::make_shared<ProfileScope>(profile);
        mSizeCalculator->setScopeTest([scope](const QString &path) { return scope->admitsPath(path); });
        mSizeCalculator->setExclusionTest({});
        mSizeCalculator->setEntryExclusionTest({});
    }
    mSizeCalculator->calculateSizeForFilePaths(paths);
    return table;
}

void SizeCalculationScheduler::stopForegroundSizeCalculator()
{
    if (mSizeCalculator->isBackupSetSizeCalculationGoingOn())
        mSizeCalculator->setShouldStopSizeCalculation(true);
}

bool SizeCalculationScheduler::measureAfterRun(bool isLocal, const QString &account)
{
    // Only the account whose lists the ticks read (the one signed in at the
    // console).
    if (account.isEmpty() || !Paths::isSafeName(account))
        return false;
    QString home, console;
    const SizeListFiles::SetFiles files = filesNow(isLocal, &home, &console);
    if (home.isEmpty() || files.flag.isEmpty() || SizeListFiles::filesFor(isLocal, home, account, console).flag != files.flag)
        return false;
    // A calculation that runs is left to finish: the flag would make the
    // next tick stop and start it again.
    if (calculator(isLocal).isBackupSetSizeCalculationGoingOn())
        return false;
    if (!SizeListFiles::writeFlag(home, console, files.flag, account, mSleeper))
        return false;
    // The next tick starts it, once the pause between starts has passed.
    delegate(isLocal).setShouldCalculateSizeForUIDisplay(true);
    trace(QStringLiteral("The %1 set of %2 is measured again after its backup").arg(isLocal ? QStringLiteral("local") : QStringLiteral("online"), account));
    return true;
}
