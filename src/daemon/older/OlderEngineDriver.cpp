// The driver's set-up and the run's start: its timers, its own folder and
// the exchange files in it, the start of its engines on the first lists,
// and the key checksum check of a local run.
#include "older/OlderEngineDriver.h"
#include "older/OlderEngineDriverPrivate.h"

#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileFileReads.h"
#include "platform/AtomicFile.h"
#include "platform/OwnFileReader.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

using namespace OlderEngineDriverPrivate;

namespace {

// A job runner run names its lists by the runner's list templates: the
// file name of each, its one index placeholder ("%@" or "%ld") filled. The
// lists stay in the run's own root-only folder, wherever the template
// points. None when the template is not of that form.
struct ListTemplate {
    QString before, after;
};
std::optional<ListTemplate> runnerListTemplate(bool smallFiles)
{
    const QString name = QFileInfo(HVLocalizedString(smallFiles ? QStringLiteral("ScheduleBackupProgressFilePath_ForLessThan3MB")
                                                                : QStringLiteral("ScheduleBackupProgressFilePath")))
                             .fileName();
    static const QRegularExpression placeholder(QStringLiteral("%(@|ld)"));
    const QRegularExpressionMatch m = placeholder.match(name);
    if (!m.hasMatch() || m.capturedStart() == 0)
        return std::nullopt;
    ListTemplate t{name.left(m.capturedStart()), name.mid(m.capturedEnd())};
    if (!Paths::isSafeName(t.before + u'0' + t.after) || t.after.contains(u'%'))
        return std::nullopt;
    return t;
}

} // namespace

OlderEngineDriver::OlderEngineDriver(const Setup &setup, QObject *parent)
    : QObject(parent), mSetup(setup),
      mLists(setup.listSize,
             setup.jobRunner ? OlderEngineLists::Deal::Alternate
             : setup.utility ? OlderEngineLists::Deal::SecondFirst
                             : OlderEngineLists::Deal::BySize,
             setup.smallFilesStage ? setup.listSize : 0)
{
    mRun.kind = setup.kind;
    mRun.runnerProgress = setup.jobRunner;
    mRun.transferredAtDelivery = setup.smallFilesStage && setup.kind == OlderEngineRun::Kind::LocalBackup;
    mRun.userType = setup.userType;
    if (setup.jobRunner && setup.kind == OlderEngineRun::Kind::OnlineBackup && !setup.quotaRecord.isEmpty())
        mUsedQuota = std::make_shared<RunnerQuota::UsedAtEngineEnds>(setup.quotaRecord, setup.quotaBase);
    auto timer = [this](bool single) {
        auto *t = new Timing::Timer(this);
        t->setSingleShot(single);
        return t;
    };
    for (int e = 0; e < 2; ++e) {
        Engine &engine = mEngines[e];
        engine.retryTimer = timer(true);
        engine.recheckTimer = timer(true);
        engine.killTimer = timer(true);
        // The pause runs on the event loop, where every other job and client
        // is served while it lasts.
        engine.inSyncPause = timer(true);
        connect(engine.inSyncPause, &Timing::Timer::timeout, this, [this, e] {
            mEngines[e].progressLeft.resumed = true;
            if (takeProgress(e, QString()) && std::exchange(mEngines[e].endWaits, false))
                endEngine(e, mEngines[e].endCode);
        });
        connect(engine.retryTimer, &Timing::Timer::timeout, this, [this, e] { retry(e); });
        connect(engine.recheckTimer, &Timing::Timer::timeout, this, [this, e] { processFinished(e); });
        connect(engine.killTimer, &Timing::Timer::timeout, this, [this, e] {
            if (QProcess *p = mEngines[e].process; p && p->state() != QProcess::NotRunning) {
                trace(QStringLiteral("Engine %1 did not stop in time; ending it").arg(e + 1));
                signalEngine(e, SIGKILL);
                p->kill();
            }
        });
    }
    mReadTimer = timer(false);
    mReadTimer->setInterval(kReadTickMs);
    connect(mReadTimer, &Timing::Timer::timeout, this, [this] {
        for (int e = 0; e < 2; ++e)
            if (engineRunning(e) && !mEngines[e].endWaits)
                readEngine(e, false, 0);
    });
    mSecondTimer = timer(false);
    mSecondTimer->setInterval(1000);
    connect(mSecondTimer, &Timing::Timer::timeout, this, [this] { tickSecond(); });
}

OlderEngineDriver::~OlderEngineDriver()
{
    for (int e = 0; e < 2; ++e)
        if (Engine &engine = mEngines[e]; engine.process && engine.process->state() != QProcess::NotRunning) {
            engine.process->disconnect(this);
            signalEngine(e, SIGKILL);
            engine.process->kill();
            engine.process->waitForFinished(2000);
        }
    removeFolder();
}

bool OlderEngineDriver::isEngineFile(const QString &name) const
{
    return mSetup.runAs && !name.startsWith(listPrefix()) && name != kPauseMarker;
}

QString OlderEngineDriver::listPrefix() const
{
    if (const std::optional<ListTemplate> t = mSetup.jobRunner ? runnerListTemplate(mSetup.smallFilesStage) : std::nullopt)
        return t->before;
    return mSetup.smallFilesStage ? QStringLiteral("File_Wifi_") : QStringLiteral("File_");
}

QString OlderEngineDriver::listName(int n) const
{
    if (const std::optional<ListTemplate> t = mSetup.jobRunner ? runnerListTemplate(mSetup.smallFilesStage) : std::nullopt)
        return t->before + QString::number(n) + t->after;
    return listPrefix() + QString::number(n);
}

QString OlderEngineDriver::path(const QString &name) const
{
    return mFolder + u'/' + name;
}

void OlderEngineDriver::removeFolder()
{
    if (mFolder.isEmpty())
        return;
    // The user's scratch folder first, never through a link the user
    // planted in it.
    if (mSetup.runAs) {
        QString error;
        if (!SafeFs::removeTree(mFolder, mFolder + u'/' + kTempFolder, &error))
            trace(QStringLiteral("Could not remove the run's scratch folder: %1").arg(error));
    }
    QDir(mFolder).removeRecursively();
    mFolder.clear();
}

bool OlderEngineDriver::writeExchangeFile(const QString &name, const QByteArray &bytes)
{
    AtomicFile::Options options;
    options.mode = 0600;
    // The run folder is root's: nobody but root makes, renames or removes
    // an entry in it. What the utility of a run as a user reads or writes
    // is handed to that user, file by file.
    options.folderOwner = ::geteuid();
    if (isEngineFile(name)) {
        options.owner = mSetup.runAs->uid;
        options.group = mSetup.runAs->gid;
    }
    QString error;
    if (!AtomicFile::write(path(name), bytes, options, &error)) {
        trace(QStringLiteral("Could not write %1 of the run: %2").arg(name, error));
        return false;
    }
    return true;
}

bool OlderEngineDriver::prepare(QString *error)
{
    const QByteArray base = QFile::encodeName(mSetup.operationBase);
    // Runs as another user pass through the base, none lists it. Always
    // so, whoever this run is: runs of root and of users share the base at
    // the same time, and each run folder made in it is root's 0700 until a
    // run as a user opens its own to that user (0711).
    if (!QDir().mkpath(mSetup.operationBase) || ::chmod(base.constData(), 0711) != 0) {
        *error = QStringLiteral("the folder %1 cannot be made").arg(mSetup.operationBase);
        return false;
    }
    QByteArray templ = base + "/run-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    mFolder = QFile::decodeName(templ);
    // A run as a user: the user passes through the folder to the files
    // handed over to it, and lists none.
    if (mSetup.runAs && ::chmod(templ.constData(), 0711) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QByteArray temp = QFile::encodeName(path(kTempFolder));
    if (::mkdir(temp.constData(), 0700) != 0
        || (mSetup.runAs && ::chown(temp.constData(), mSetup.runAs->uid, mSetup.runAs->gid) != 0)
        || !writeExchangeFile(kCancelFile, "0") || (mSetup.jobRunner && !writeExchangeFile(kPauseMarker, "0"))) {
        *error = QStringLiteral("the run's files cannot be written");
        return false;
    }
    return true;
}

void OlderEngineDriver::startClock()
{
    if (!mRun.clockStartMs && !mRun.startMs)
        mRun.clockStartMs = std::max<qint64>(1, Timing::monotonicMs());
}

void OlderEngineDriver::start()
{
    if (mRun.startMs || mEnded)
        return;
    mRun.startMs = std::max<qint64>(1, Timing::monotonicMs());
    writeExchangeFile(kCancelFile, "1");
    emit started();
    if (mSetup.utility)
        mSetup.utility->runStarts();
    if (!mRun.isRestore()) {
        // A storage backup's set-up writes the throttle and tells it; the
        // start then tells it again and traces it.
        if (storageTraces() && !mSetup.smallFilesStage)
            applyThrottle(false);
        applyThrottle(!std::exchange(mThrottleTold, false));
    }
    mReadTimer->start();
    mSecondTimer->start();
    // The Wi-Fi small-file stage begins, then its engine starts a second
    // later (in the pause's slot: the daemon serves others meanwhile).
    const bool stagePause = storageTraces() && (mStagePause || (mSetup.smallFilesStage && !mRun.isRestore()));
    if (stagePause && mListsOnTheFly + 1 < mLists.count())
        holdFirstStarts(kEngineStartPauseMs);
    for (int k = 0; k < 2; ++k) {
        if (mListsOnTheFly + 1 >= mLists.count())
            break;
        // The classic deal binds each engine's first list to it; a next
        // list dealt to an engine already started waits for that engine.
        // A job runner's restore starts each engine on the list dealt to it
        // as well; a list dealt to an engine already under way goes to the
        // other one.
        const int next = mListsOnTheFly + 1;
        const bool runnerRestore = !mSetup.utility && mSetup.jobRunner && mRun.isRestore();
        int e = (mSetup.utility || runnerRestore) && next < mDealtEngines.size() ? mDealtEngines.at(next) : k;
        if (runnerRestore && mEngines[e].started)
            e = 1 - e;
        if (mEngines[e].started || (e == 1 && !mSetup.twoEngines))
            break;
        mEngines[e].started = true;
        if (moveListToEngine(++mListsOnTheFly, e)) {
            if (mFollowsDriveRun && storageTraces())
                trace(QStringLiteral("VornProcessLoadsharing Restore : LessThan3MB"));
            firstLaunch(e);
        }
    }
    // Started while paused: the held engines start on the resume.
    if (bothStopped() && mFeedingDone && !mEngines[0].heldRestart && !mEngines[1].heldRestart) {
        // A wireless drive's backup whose set has no small file finds no
        // list for that run.
        if (storageTraces() && mSetup.smallFilesStage && !mRun.isRestore() && mLists.count() == 0)
            trace(QStringLiteral("Start of checkForOperationFinish Normal"));
        cleanUp();
    }
}

std::function<bool(const QString &runFolder)> OlderEngineDriver::localChecksums(EngineArgumentTable::OperationType type,
                                                                              const QString &profile, const QString &user)
{
    return [type, profile, user](const QString &runFolder) {
        Daemon::DaemonSupportFileManager registry;
        registry.setProfileName(profile);
        registry.setSolvaneUserName(user);
        registry.setUserName(user);
        // The temporary checksums are root's own files: they go into the
        // run's folder, never into the home, where the user could put a
        // link or a file of their own in their place.
        const std::optional<EngineArgumentTable::OfflineChecksumFiles> files =
            EngineArgumentTable::offlineChecksumFiles(registry, user, runFolder);
        const std::optional<OwnFileReader::Home> home = OwnFileReader::homeOfUser(profile);
        if (!files || !home)
            return false;
        // The key and the stored checksums are the profile's files: a read
        // that hangs (a share, a mount of the user's) costs its own thread,
        // and the answer is then NO.
        QString why;
        const std::optional<bool> valid = ProfileFileReads::bounded(home->uid, [type, files = *files] {
            EngineArgumentTable::createTempFileForOfflineLogin(type, files);
            return EngineArgumentTable::validateCheckSumsFiles(files);
        }, &why);
        if (!valid)
            trace(QStringLiteral("The key checksums could not be read: %1").arg(why));
        return valid.value_or(false);
    };
}
