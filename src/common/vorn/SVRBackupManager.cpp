#include "vorn/SVRBackupManager.h"

#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "rsync/ClassicRsyncRules.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "utility/PathList.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QVariantList>

#include <sys/stat.h>

namespace {

bool has(const QString &text, const char *what) { return text.contains(QLatin1String(what), Qt::CaseInsensitive); }

void trace(const QString &line, bool flush = false) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(line, flush); }

const QString kModule = QStringLiteral("havrel");

// "user@host::havrel/folder": one "/" between the module and its folder,
// since a "//" would name the module's own root to the server.
QString target(const QString &user, const QString &host, const QString &folder, bool trailingSlash)
{
    QString path = QDir::cleanPath(u'/' + folder);
    if (trailingSlash && !path.endsWith(u'/'))
        path += u'/';
    return QStringLiteral("%1@%2::%3%4").arg(user, host, kModule, path);
}

// Errors that name a file: that file failed, the connection did not.
bool isFileLevel(const QString &text)
{
    for (const char *phrase : {"failed: No such file or directory", "File name too long", "SFERROR", "IOERROR",
                               "some files could not be transferred", "mkstemp"})
        if (text.contains(QLatin1String(phrase)))
            return true;
    return false;
}

bool isFileFailureLine(const QString &line)
{
    if (line.startsWith(QLatin1String("rsync error:")) || line.contains(QLatin1String(" error: some files")))
        return false;
    for (const char *phrase : {"[skipped-over limit]", "SFERROR", "IOERROR", "mkstemp", "failed:", "File name too long"})
        if (line.contains(QLatin1String(phrase)))
            return true;
    return false;
}

QString quotedPath(const QString &line)
{
    const qsizetype open = line.indexOf(u'"'), close = line.lastIndexOf(u'"');
    return open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : QString();
}

QString sizeText(quint64 bytes) { return HVUtility::formatedFileSizeAsString(QVariant::fromValue(double(bytes))); }

QString hms(qint64 s) { return ElapsedTimeTick::text(s); }

// The listing records' columns (perm, size, mod_time, fname).
constexpr int kListingColumns = 8;

class ListedLine : public DataHandler {
public:
    void Data(const QString &value, const QString &key) override { mValues.insert(key, value); }
    void ClearData() override { mValues.clear(); }
    QString value(const char *key) const { return mValues.value(QLatin1String(key)); }

private:
    QHash<QString, QString> mValues;
};

// The folder a module path is below ("/" for a top-level one).
QString parentOf(const QString &path)
{
    const QString clean = QDir::cleanPath(u'/' + path);
    const qsizetype slash = clean.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : clean.left(slash);
}

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

SVRBackupManager::SVRBackupManager(QObject *parent) : QObject(parent)
{
    mEngines[0] = new SVRProcessLib(this, this);
    mEngines[1] = new SVRProcessLib(this, this);
    mTunnelFiles = StunnelLauncher::defaultFiles();
}

SVRBackupManager::~SVRBackupManager()
{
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

QList<QPair<int, QStringList>> SVRBackupManager::deal(const QStringList &paths, int size)
{
    QList<QPair<int, QStringList>> out;
    QStringList one, two;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QStringList &batch = i % 2 == 0 ? two : one;
        batch << paths[i];
        if (batch.size() >= size) {
            out.append({i % 2 == 0 ? 2 : 1, batch});
            batch.clear();
        }
    }
    if (!one.isEmpty())
        out.append({1, one});
    if (!two.isEmpty())
        out.append({2, two});
    return out;
}

QStringList SVRBackupManager::commandLine(const Line &l)
{
    const QString host = l.tunnel ? QStringLiteral("localhost") : l.server;
    const QString port = QStringLiteral("--port=") + l.port;
    const QString error = QStringLiteral("--errlog-from=") + l.errorFile;
    const QString list = QStringLiteral("--files-from=") + l.inputList;
    const QString cancel = QStringLiteral("--chk-cancel=") + l.cancelFile;
    if (l.restore) {
        QStringList a{l.executable, QStringLiteral("--compress"), QStringLiteral("-v"), QStringLiteral("-t")};
        if (l.byName)
            a << QStringLiteral("--no-relative");
        a << QStringLiteral("--timeout=900") << port << error << QStringLiteral("--progress")
          << QStringLiteral("--block-size=30720") << list << cancel << target(l.user, host, QStringLiteral("/"), true)
          << l.restoreTarget;
        return a;
    }
    const QString rate = QStringLiteral("--bwlimit=%1").arg(std::max<qint64>(0, l.bandwidth));
    QStringList a{l.executable, QStringLiteral("--compress"), QStringLiteral("-v"), QStringLiteral("-t"), QStringLiteral("--inplace")};
    if (l.restart)
        a << QStringLiteral("--relative") << rate;
    else
        a << rate << QStringLiteral("--relative");
    a << QStringLiteral("--timeout=900") << port << error << QStringLiteral("--progress") << QStringLiteral("--block-size=30720")
      << list << cancel << QStringLiteral("/") << target(l.user, host, l.destination, false);
    return a;
}

QStringList SVRBackupManager::sizeCheckCommandLine(const Line &l, int engine)
{
    const QString host = l.tunnel ? QStringLiteral("localhost") : l.server;
    return {l.executable,
            QStringLiteral("-v"),
            QStringLiteral("-t"),
            engine == 0 ? QStringLiteral("-j") : QStringLiteral("-J"),
            QStringLiteral("--compress"),
            QStringLiteral("--inplace"),
            QStringLiteral("--port=") + l.port,
            QStringLiteral("--timeout=90"),
            QStringLiteral("--block-size=30720"),
            QStringLiteral("--progress"),
            QStringLiteral("--relative"),
            QStringLiteral("--files-from=") + l.inputList,
            QStringLiteral("/"),
            target(l.user, host, l.destination, false)};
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

bool SVRBackupManager::beginRun()
{
    QString why;
    if (mFolder.isEmpty() && !createTempFilePaths(&why)) {
        mCleanupCalledOnce = true;
        if (mDelegate)
            mDelegate->operationDidFailWithError(why);
        return false;
    }
    writeFile(mFolder + QStringLiteral("/intCancel"), "1");
    mTunnel = mUseTunnel;
    if (mTunnel) {
        // A tunnel that does not come up is retried like any connection
        // fault, and the run goes direct after the third retry.
        mTunnelStarted = StunnelLauncher::launch(mAccount.server, mTunnelFiles, &why);
        if (!mTunnelStarted)
            trace(QStringLiteral("The tunnel did not start: %1").arg(why));
    }
    mRunning = true;
    mStartMs = Timing::monotonicMs();
    // Each tick shows the time and, for a backup, takes up a changed
    // bandwidth setting.
    mElapsed.start([this](const QString &text) {
        if (!mRunning)
            return;
        if (mDelegate)
            mDelegate->operationElapsedTimeString(text);
        if (!mIsRestore)
            applyBandwidth();
    });
    if (mDelegate)
        mDelegate->operationDidStart();
    return true;
}

void SVRBackupManager::startBackup()
{
    mIsRestore = false;
    if (mSelection.isEmpty()) {
        trace(QStringLiteral("Exit of ExecuteBackup: due to no files/folders in backupset"));
        return;
    }
    if (!beginRun())
        return;
    const VornBackupManager::Gathered set =
        VornBackupManager::gatherBackupSet(mSelection, mFilterUser, mFilterProfile, mOwnFolders);
    mExcludedCount = set.excluded;
    QStringList paths;
    for (const auto &[path, size] : set.files) {
        paths << path;
        mTotalBytes += size;
    }
    mFilesConsidered = paths.size();
    for (const auto &[engine, list] : deal(paths, kListSize))
        writeList(list, engine);
    if (mDelegate)
        mDelegate->operationDidFinishFileListGeneration(mTotalBytes);
    if (mListsWritten == 0) {
        mFeedingDone = true;
        mCriticalReported = true;
        mCleanupCalledOnce = true;
        mRunning = false;
        stopTunnel();
        if (mDelegate)
            mDelegate->operationDidFailWithError(QStringLiteral(
                "Unable to get the filelist due to following reasons:\n1. Empty or excluded folder(s) selected for Backup.\n2. Intermittent internet connection."));
        return;
    }
    finishFeeding();
}

void SVRBackupManager::startRestore(const QStringList &remotePaths)
{
    mIsRestore = true;
    if (!beginRun())
        return;
    QStringList paths = remotePaths;
    const bool marker = !paths.isEmpty() && paths.first() == VornBackupManager::restoreMarker();
    if (marker)
        paths.removeFirst();
    paths.removeAll(QString());
    mFilesConsidered = paths.size();
    if (paths.isEmpty()) {
        mCriticalReported = true;
        mCleanupCalledOnce = true;
        mRunning = false;
        stopTunnel();
        if (mDelegate)
            mDelegate->operationDidFailWithError(VornBackupManager::noFilesToRestoreText());
        return;
    }
    for (const auto &[engine, list] : deal(paths, kListSize))
        writeList(marker ? QStringList{VornBackupManager::restoreMarker()} + list : list, engine);
    finishFeeding();
}

void SVRBackupManager::startRestoreOfSet(const QVariantList &sizeList)
{
    mIsRestore = true;
    if (!beginRun())
        return;
    // Files by their folders, each folder's in lists of their own; folders
    // listed one after the other.
    QStringList roots;
    QHash<QString, QStringList> names;
    for (const QVariant &v : sizeList) {
        const QVariantMap entry = v.toMap();
        const QString name = QDir::cleanPath(u'/' + entry.value(QStringLiteral("FileName")).toString());
        if (name == QLatin1String("/"))
            continue;
        if (entry.value(QStringLiteral("FileType")).toString() == QLatin1String("Folder")) {
            mFoldersToList.push_back(name);
            continue;
        }
        const QString root = parentOf(name);
        if (!names.contains(root))
            roots << root;
        names[root] << QFileInfo(name).fileName();
        ++mFilesConsidered;
        mTotalBytes += entry.value(QStringLiteral("fileSize")).toLongLong();
    }
    for (const QString &root : roots)
        writeRestoreList(root, names.value(root));
    listNextFolder();
}

QList<QVariantMap> SVRBackupManager::listedFiles(const QStringList &lines, const QString &key)
{
    QList<QVariantMap> out;
    for (const QString &line : lines) {
        ListedLine listed;
        if (HVSYNCParser::ParseLineStr(line, listed, kListingColumns) != 0)
            continue;
        const QString path = listed.value("fname");
        if (path.isEmpty() || path == QLatin1String(".") || path.endsWith(u'/') || listed.value("restype") == QLatin1String("D")
            || listed.value("perm").startsWith(u'd') || path.contains(QLatin1String("backup_restore_logs_do_not_delete"))
            || path.contains(QLatin1String("filelist_final.ldb")))
            continue;
        // A name the server sends is only ever below the listed folder.
        if (path.startsWith(u'/') || path.split(u'/').contains(QStringLiteral("..")))
            continue;
        // A folder's search has no key: every file it holds is found.
        if (!key.isEmpty() && !HVUtility::isStringMatchesPattern(path, key))
            continue;
        out << QVariantMap{{QStringLiteral("FileName"), path},
                           {QStringLiteral("FileSize"), listed.value("size").trimmed()},
                           {QStringLiteral("FileModificationDate"), listed.value("mod_time")}};
    }
    return out;
}

QProcess *SVRBackupManager::listingProcess(const QString &password, QObject *parent)
{
    auto *run = new QProcess(parent);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RSYNC_PASSWORD"), password);
    run->setProcessEnvironment(env);
    run->setStandardInputFile(QProcess::nullDevice());
    return run;
}

QStringList SVRBackupManager::listingArguments(const QString &port, const QString &address)
{
    return {QStringLiteral("-n"),         QStringLiteral("-r"),         QStringLiteral("-v"),
            QStringLiteral("-t"),         QStringLiteral("--timeout=90"), QStringLiteral("--progress"),
            QStringLiteral("--block-size=30720"), QStringLiteral("--port=") + port, address};
}

void SVRBackupManager::writeRestoreList(const QString &root, const QStringList &names)
{
    // Every list is sent from the module's root (the utility loses the
    // files of a list sent from a folder below it); "/./" marks where the
    // path the target gets begins.
    QStringList entries;
    for (const QString &name : names)
        entries << (root == QLatin1String("/") ? name : root.mid(1) + QStringLiteral("/./") + name);
    for (const auto &[engine, list] : deal(entries, kListSize))
        writeList(list, engine);
}

void SVRBackupManager::listNextFolder()
{
    if (mCancelled || mCleanupCalledOnce)
        return;
    if (mFoldersToList.empty()) {
        gatheringDone();
        return;
    }
    const QString folder = mFoldersToList.front();
    mFoldersToList.pop_front();
    // A recursive dry run of the folder through the run's own connection:
    // it lists and transfers nothing.
    const Line l = lineFor(0, false);
    const QStringList args = QStringList{mExecutor}
                             + listingArguments(l.port, target(l.user, l.tunnel ? QStringLiteral("localhost") : l.server, folder, true));
    mStarted << args;
    QProcess *run = listingProcess(mAccount.password, this);
    mListing = run;
    auto done = [this, run, folder](bool started) {
        if (mListing != run)
            return;
        mListing = nullptr;
        run->deleteLater();
        if (mCancelled || mCleanupCalledOnce)
            return;
        const QString out = started ? QString::fromUtf8(run->readAllStandardOutput()) : QString();
        const QString err = started ? QString::fromUtf8(run->readAllStandardError()).trimmed() : QStringLiteral("not started");
        const QList<QVariantMap> files = listedFiles(out.split(u'\n'));
        if (!started || run->exitStatus() != QProcess::NormalExit || (run->exitCode() != 0 && files.isEmpty())) {
            // The folder's files cannot be restored: the run goes on with
            // the others and ends as failed.
            trace(QStringLiteral("The listing of %1 failed: %2").arg(folder, err));
            if (mListingError.isEmpty())
                mListingError = err.section(u'\n', -1).trimmed();
            ++mFailureCount;
            if (mDelegate)
                mDelegate->operationDidReceiveErrors(QStringLiteral("Unable to list the folder: ") + err.section(u'\n', -1).trimmed(),
                                                     folder);
        } else if (files.isEmpty()) {
            if (mDelegate)
                mDelegate->operationDidReceiveErrors(QStringLiteral("Empty Folder encountered: %1").arg(folder), QString());
        } else {
            // Below the folder's own name in the target.
            const QString name = QFileInfo(folder).fileName();
            QStringList names;
            for (const QVariantMap &f : files) {
                names << name + u'/' + f.value(QStringLiteral("FileName")).toString();
                mTotalBytes += f.value(QStringLiteral("FileSize")).toString().remove(u',').toLongLong();
            }
            mFilesConsidered += names.size();
            writeRestoreList(parentOf(folder), names);
        }
        listNextFolder();
    };
    connect(run, &QProcess::finished, this, [done] { done(true); });
    connect(run, &QProcess::errorOccurred, this, [done](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            done(false);
    });
    run->start(args.first(), args.mid(1));
}

void SVRBackupManager::gatheringDone()
{
    mFeedingDone = true;
    if (mDelegate)
        mDelegate->operationDidFinishFileListGeneration(mTotalBytes);
    if (mListsWritten == 0) {
        mCriticalReported = true;
        mCleanupCalledOnce = true;
        mRunning = false;
        mElapsed.stop();
        stopTunnel();
        if (mDelegate)
            mDelegate->operationDidFailWithError(mListingError.isEmpty()
                                                     ? VornBackupManager::noFilesToRestoreText()
                                                     : QStringLiteral("Failed to continue the Restore operation. Reason : ") + mListingError);
        return;
    }
    // Every list may already be done.
    if (engineIdle(0) && engineIdle(1))
        endRun();
}

bool SVRBackupManager::engineIdle(int engine) const
{
    return !mEngines[engine]->isRunning() && !mRetryFlag[engine] && !mRetryWaiting[engine] && !mChecks[engine]
           && (!mEngineStarted[engine] || mIdle[engine]);
}

void SVRBackupManager::finishFeeding()
{
    mFeedingDone = true;
}

void SVRBackupManager::writeList(const QStringList &lines, int engine)
{
    const int n = mListsWritten++;
    writeFile(listPath(n), lines.join(u'\n').toUtf8());
    const int index = engine - 1;
    if (!mEngineStarted[index]) {
        mEngineStarted[index] = true;
        if (takeNextList(index))
            launch(index, false);
        return;
    }
    if (!mIsRestore)
        return;
    // A restore's lists come while engines run (folders are listed one
    // after the other): a free engine takes the list at once.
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

bool SVRBackupManager::takeNextList(int engine)
{
    const int n = mOnTheFly + 1;
    if (n >= mListsWritten || !QFileInfo::exists(listPath(n)))
        return false;
    mOnTheFly = n;
    QString text = readText(listPath(n));
    mByName[engine] = false;
    if (mIsRestore && text.startsWith(VornBackupManager::restoreMarker())) {
        mByName[engine] = true;
        const qsizetype end = text.indexOf(u'\n');
        text = end < 0 ? QString() : text.mid(end + 1);
    }
    return writeFile(engine == 0 ? sourceA() : sourceB(), text.toUtf8());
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
    const QStringList args{mExecutor, QStringLiteral("-r"), QStringLiteral("--timeout=60"), QStringLiteral("--port=") + l.port,
                           empty + u'/', target(l.user, l.tunnel ? QStringLiteral("localhost") : l.server, l.destination, false)};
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
        mFolderMade = run->exitStatus() == QProcess::NormalExit && run->exitCode() == 0;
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
    run->start(args.first(), args.mid(1));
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
    check->start(args.first(), args.mid(1));
}

void SVRBackupManager::applyFit(int engine)
{
    const double sizeMB = readText(ClassicRsync::resultFile(mFolder, "Size", engine)).trimmed().toDouble() / 1048576.0;
    double &quota = *mAccount.availableQuotaMB;
    const double limit = std::round(quota);
    if (sizeMB < limit) {
        quota -= sizeMB;
        return;
    }
    auto entries = [&](const char *what) { return readText(ClassicRsync::resultFile(mFolder, what, engine)).split(u'\r'); };
    const ClassicRsync::Fit fit = ClassicRsync::fitToQuota(entries("IncList"), entries("List"), quota, [](const QString &path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_size) : qint64(0);
    });
    quota = fit.remainingMB;
    trace(QStringLiteral("Size check of engine %1: %2 MB to send, %3 MB free; %4 files left out")
              .arg(engine + 1)
              .arg(sizeMB, 0, 'f', 1)
              .arg(limit, 0, 'f', 0)
              .arg(fit.dropped.size()));
    if (fit.dropped.isEmpty())
        return;
    writeFile(engine == 0 ? sourceA() : sourceB(), PathList::bytes(fit.list));
    mFailureCount += int(fit.dropped.size());
    mLeftOut << fit.dropped;
    if (mDelegate)
        for (const QString &path : fit.dropped)
            mDelegate->operationDidReceiveErrors(
                QStringLiteral("Reason: Quota exceeded. For further backups, upgrade your account"), path);
}

void SVRBackupManager::start(int engine, bool restart)
{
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

void SVRBackupManager::pause(bool on)
{
    const QString throttle = mFolder + QStringLiteral("/HVThrottle");
    if (on && !mPaused) {
        QFile f(throttle);
        mThrottleBeforePause = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray::number(mBandwidth);
        writeFile(throttle, "-1");
    } else if (!on && mPaused) {
        writeFile(throttle, mThrottleBeforePause);
    }
    mPaused = on;
}

void SVRBackupManager::cancel()
{
    mCancelled = true;
    writeFile(mFolder + QStringLiteral("/intCancel"), "3");
    if (mListing) {
        mListing->disconnect();
        mListing->kill();
        mListing->waitForFinished(2000);
        delete std::exchange(mListing, nullptr);
    }
    bool any = false;
    for (int i : {1, 0})
        if (mEngines[i]->isRunning()) {
            any = true;
            mEngines[i]->stopProcess();
        }
    if (!any)
        endRun();
}

// ---- Engine callbacks --------------------------------------------------------

void SVRBackupManager::updateProgress(const QString &text, SVRProcessLib *sender)
{
    const int engine = indexOf(sender);
    QVariantMap d;
    d.insert(QStringLiteral("totalFileCount"), QString::number(mFilesConsidered));
    for (const QString &line : text.split(u'\n')) {
        if (line.size() <= 75)
            continue;
        HVSYNCParserDictionaryData handler;
        if (HVSYNCParser::ParseLineStr(line, handler, mIsRestore ? 7 : 0) != 0)
            continue;
        const QVariantMap r = handler.dataDictionary().value_or(QVariantMap());
        const QString name = r.value(QStringLiteral("fname")).toString();
        if (name.isEmpty() || name == QLatin1String("(null)"))
            continue;
        // The engine is making progress.
        mRetryFlag[engine] = false;
        const QString path = name.startsWith(u'/') ? name : u'/' + name;
        const QString type = r.value(QStringLiteral("trf_type")).toString();
        const quint64 size = r.value(QStringLiteral("size")).toULongLong();
        const bool complete = r.value(QStringLiteral("per")).toString() == QLatin1String("100");
        const bool full = type.startsWith(QLatin1String("FULL")) || type.startsWith(QLatin1String("Full Backup"));
        const bool incremental = type.startsWith(QLatin1String("INCREMENTAL")) || type.startsWith(QLatin1String("Incremental Backup"));
        QString mode = QStringLiteral("[Sync File]");
        if (full)
            mode = mIsRestore ? QStringLiteral("[Full Restore]") : QStringLiteral("[Full Backup]");
        else if (incremental)
            mode = mIsRestore ? QStringLiteral("[Incremental Restore]") : QStringLiteral("[Incremental Backup]");
        d.insert(QStringLiteral("fileTransferedStatus"), complete ? QStringLiteral("Done") : QStringLiteral("Inprogress"));
        // A file repeated after a retry counts once.
        if (complete && !mCompleted.contains(path)) {
            mCompleted.insert(path, qint64(size));
            if (full || incremental) {
                ++mSuccessCount;
            } else {
                ++mSyncCount;
                ++mIncSuccessCount;
            }
        }
        mTransferred[engine] = r.value(QStringLiteral("tottrf_sz")).toULongLong() + r.value(QStringLiteral("cum_size")).toULongLong()
                               + mPreviousLists[engine];
        d.insert(QStringLiteral("filename"), path);
        d.insert(QStringLiteral("filesize"), sizeText(size));
        d.insert(QStringLiteral("tansferMode"), mode);
        const quint64 total = quint64(std::max<qint64>(0, mTotalBytes));
        const quint64 done = mTransferred[0] + mTransferred[1];
        const quint64 divisor = total ? total : quint64(1053741824);
        quint64 shown = std::min(divisor, done);
        const double percent = std::min(100.0, double(shown) / double(divisor) * 100.0);
        if (percent >= 100.0) {
            mRetryFlag = {false, false};
            shown = divisor;
        }
        d.insert(QStringLiteral("percentage"), QString::asprintf("%.0f", percent));
        d.insert(QStringLiteral("cumulativetransfersize"), sizeText(shown));
        d.insert(QStringLiteral("totalsize"), sizeText(total));
        // Speed and estimate are measured over the run, never guessed.
        const qint64 elapsed = std::max<qint64>(1, (Timing::monotonicMs() - mStartMs) / 1000);
        d.insert(QStringLiteral("speed"), HVUtility::formatedFileSizeAsString(QVariant::fromValue(double(done) / double(elapsed)))
                                              + QStringLiteral("/s"));
        d.insert(QStringLiteral("transferSpeed"), QStringLiteral("%1 out of %2").arg(sizeText(shown), sizeText(divisor)));
        const quint64 remaining = divisor > shown ? divisor - shown : 0;
        const qint64 estimate = shown ? qint64(double(elapsed) * double(remaining) / double(shown)) : 0;
        d.insert(QStringLiteral("estimatedTime"), hms(estimate <= 0 ? 5 : estimate));
        d.insert(QStringLiteral("successCount"), succesFileCount());
        d.insert(QStringLiteral("syncCount"), mSyncCount);
        d.insert(QStringLiteral("failureCount"), mFailureCount);
        if (mDelegate && (complete || mBlockCount % 3 == 0)) {
            mBlockCount = 0;
            mDelegate->operationDidReceiveData(d);
        }
        ++mBlockCount;
    }
    if (!mIsRestore)
        applyBandwidth();
}

void SVRBackupManager::applyBandwidth()
{
    // Never while paused: the "-1" holds until the resume.
    if (!mBandwidthSource || mPaused)
        return;
    const int percent = mBandwidthSource();
    if (percent == mBandwidth)
        return;
    mBandwidth = percent;
    // The next engine start reads it as its rate.
    writeFile(mFolder + QStringLiteral("/HVThrottle"), QByteArray::number(percent));
}

void SVRBackupManager::getError(const QString &raw, SVRProcessLib *sender)
{
    const int engine = indexOf(sender);
    QString text = raw;
    text.remove(u'\r');
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || mCancelled)
        return;
    trace(QStringLiteral("ERROR : %1").arg(trimmed));
    if (has(text, "[skipped-over limit]") || has(text, "quota over limit")) {
        mQuotaExceeded = true;
        for (int i : {1, 0})
            if (mEngines[i]->isRunning())
                mEngines[i]->stopProcess();
        return;
    }
    if (mCriticalReported)
        return;
    // The rsync daemon refuses a wrong password as "auth failed": another
    // try sends the same password, so it is the password mismatch.
    const int code = has(text, "@ERROR: auth failed") ? 1005 : VornBackupManager::criticalCode(text);
    if (code == 1004) {
        mMaintenance = true;
        mRetryFlag = {false, false};
        return;
    }
    if (code == 1001 || code == 1005 || code == 1003) {
        mErrorCode = code;
        mCriticalReported = true;
        mEngineErrorStr = text;
        for (int i : {1, 0})
            if (mEngines[i]->isRunning())
                mEngines[i]->stopProcess();
        return;
    }
    if (has(text, "rsync error:") && !isFileLevel(text))
        mRetryFlag[engine] = true;
    for (const QString &rawLine : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = rawLine.trimmed();
        if (!isFileFailureLine(line))
            continue;
        ++mFailureCount;
        if (mDelegate)
            mDelegate->operationDidReceiveErrors(line, quotedPath(line));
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
    if (mEngines[engine]->terminationStatus() != 0 && !isFileLevel(text))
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
    if (mCancelled || mMaintenance || mQuotaExceeded || mCriticalReported) {
        if (mEngines[other]->isRunning())
            mEngines[other]->stopProcess();
        else if (!mChecks[other] && !mFolderRun)
            endRun();
        return;
    }
    if (mRetryFlag[engine] && mRetryCount[engine] <= 10) {
        const int before = mRetryCount[engine]++;
        if (before >= kTunnelRetriesBeforeDirect && mTunnel) {
            goDirect();
            // The other engine's connection went through the tunnel too.
            if (mEngines[other]->isRunning()) {
                mRetryFlag[other] = true;
                mEngines[other]->stopProcess();
            }
        }
        const qint64 wait = VornBackupManager::retryDelay(mRetryCount[engine], mRetryCount[other]);
        if (wait >= 0) {
            trace(QStringLiteral("Retrying block -- %1").arg(engine + 1));
            mRetryWaiting[engine] = true;
            const int generation = ++mRetryGeneration[engine];
            Timing::singleShot(wait, this, [this, engine, generation] {
                if (mCleanupCalledOnce || mCancelled || generation != mRetryGeneration[engine])
                    return;
                retryNow(engine);
            });
            return;
        }
    }
    mRetryFlag[engine] = false;
    if (takeNextList(engine)) {
        launch(engine, true);
        return;
    }
    mIdle[engine] = true;
    if (mFeedingDone && !mEngines[other]->isRunning() && !mRetryFlag[other] && !mRetryWaiting[other] && !mChecks[other]
        && !mFolderRun)
        endRun();
}

void SVRBackupManager::retryNow(int engine)
{
    mRetryWaiting[engine] = false;
    mRetryFlag[engine] = false;
    if (mDelegate)
        mDelegate->operationStartedRetrying();
    mTransferred[engine] = mPreviousLists[engine];
    launch(engine, true);
}

void SVRBackupManager::networkRechable()
{
    if (!mRunning || mCleanupCalledOnce)
        return;
    if (mCancelled || mMaintenance || mQuotaExceeded) {
        bool any = false;
        for (SVRProcessLib *e : mEngines)
            if (e->isRunning()) {
                any = true;
                e->stopProcess();
            }
        if (!any && !mListing)
            endRun();
        return;
    }
    // Only an engine waiting out its retry starts again, at once.
    for (int engine = 0; engine < 2; ++engine) {
        if (!mRetryWaiting[engine] || mEngines[engine]->isRunning())
            continue;
        ++mRetryGeneration[engine];
        trace(QStringLiteral("The network is back: engine %1 starts again").arg(engine + 1), true);
        retryNow(engine);
    }
}

void SVRBackupManager::endRun()
{
    if (mCleanupCalledOnce) {
        trace(QStringLiteral("cleanUpSection---- already Called"));
        return;
    }
    mCleanupCalledOnce = true;
    mRunning = false;
    mElapsed.stop();
    stopTunnel();
    report();
}

void SVRBackupManager::report()
{
    if (!mDelegate)
        return;
    const bool connection = mIsRestore ? (mRetryCount[0] >= 10 && mRetryCount[1] >= 10)
                                       : (mRetryCount[0] >= 10 || mRetryCount[1] >= 10);
    if (mCriticalReported) {
        QString text = QStringLiteral("Reason: Internal Error");
        if (mErrorCode == 1001)
            text = has(mEngineErrorStr, "expired") ? QStringLiteral("Error: Account has been expired")
                                                   : QStringLiteral("Error: Account has been cancelled");
        else if (mErrorCode == 1005)
            text = QStringLiteral("Error: Password Mismatch");
        else if (mErrorCode == 1003)
            text = QStringLiteral("Unable to proceed. Reason : Protocol version mismatch.");
        mDelegate->operationDidFailWithError(text);
    } else if (connection) {
        mDelegate->operationDidFailWithError(VornBackupManager::connectionFailedText());
    } else if (mCancelled) {
        mDelegate->operationDidCancel();
    } else if (mQuotaExceeded && !mIsRestore) {
        mDelegate->operationDidFailWithOverQuota(QStringLiteral("Quota Exceeded"));
    } else if (mMaintenance) {
        mDelegate->operationDidFailWithError(QStringLiteral("Account is under maintenance"));
    } else if (mFailureCount > 0) {
        mDelegate->operationDidFailWithError(mIsRestore ? QStringLiteral("Restore could not be completed") : QString());
    } else {
        trace(mIsRestore ? QStringLiteral("Restore completed") : QStringLiteral("Successfully completed backup"));
        mDelegate->operationDidFinishSuccessfully();
    }
}
