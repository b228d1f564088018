#include "older/RsyncOperationManager.h"

#include "operations/ClassicLoginServers.h"

#include "foundation/DaemonSupportFileManager.h"
#include "operations/ClassicTunnel.h"
#include "operations/SolvaneDBManager.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "utility/FileCodes.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/PathList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); }

// Flushed: whether a run could log in is what its trace is read for.
void loginTrace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, true); }

const QString kModule = QStringLiteral("havrel");

// "user@host::havrel" and a folder of the module, with no "//" in the path
// (the daemon would take them for the module's own root).
QString target(const QString &user, const QString &host, const QString &folder, bool trailingSlash)
{
    QString path = QDir::cleanPath(u'/' + folder);
    if (trailingSlash && !path.endsWith(u'/'))
        path += u'/';
    return QStringLiteral("%1@%2::%3%4").arg(user, host, kModule, path == QLatin1String("/") && !trailingSlash ? QString() : path);
}

QString hostOf(const RsyncOperationManager::Line &line)
{
    return line.tunnel ? QStringLiteral("localhost") : line.server;
}

QString readText(const QString &path)
{
    if (path.isEmpty())
        return QString();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The path a file error names: between quotes (rsync's own lines) or
// brackets (the utility's "SFERROR: [path], :Reason: ..." lines).
QString namedPath(const QString &line)
{
    const qsizetype open = line.indexOf(u'"');
    const qsizetype close = line.lastIndexOf(u'"');
    if (open >= 0 && close > open)
        return line.mid(open + 1, close - open - 1);
    return OlderEngineErrors::pathInBrackets(line);
}

bool isFileFailure(const QString &line)
{
    // Summaries ("rsync error: ...") name no file; connection faults are
    // retried, and the files they held are sent again.
    if (line.startsWith(QLatin1String("rsync error:")) || line.contains(QLatin1String(" error: some files")))
        return false;
    for (const char *phrase : {"[skipped-over limit]", "SFERROR", "IOERROR", "mkstemp", "failed:", "File name too long"})
        if (line.contains(QLatin1String(phrase)))
            return true;
    return false;
}

} // namespace

RsyncOperationManager::Setup RsyncOperationManager::forAccount(const SolvaneUserData &account, Kind kind, const QString &profile,
                                                               const QString &user)
{
    Setup s;
    s.kind = kind;
    s.executable = Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathRsync")));
    s.user = account.loggedUserName().isEmpty() ? account.userName() : account.loggedUserName();
    s.password = account.loggedPassword().isEmpty() ? account.password() : account.loggedPassword();
    s.server = account.vornServerIP().isEmpty() ? account.serverIP() : account.vornServerIP();
    s.ssl = ClassicTunnel::shouldEnableSSL(ClassicTunnel::kToolkitVersion, trace);
    s.directPort = HVLocalizedString(QStringLiteral("RsyncDirectPort"));
    s.tunnelBase = Paths::rooted(QStringLiteral("/run/solvane/tunnel/older"));
    s.account = user;
    s.profile = profile;
    if (kind == Kind::Backup) {
        Daemon::DaemonSupportFileManager files;
        files.setProfileName(profile);
        files.setSolvaneUserName(user);
        files.setUserName(user);
        const QVariantMap quota = SolvaneDBManager::getQuotaDetails(files.pathForApplicationFile(DaemonFileCode::UserDetailsPath));
        if (quota.contains(QStringLiteral("TOTALQUOTASIZE")) && quota.value(QStringLiteral("TOTALQUOTASIZE")).toDouble() > 0)
            s.availableQuotaMB = qMax(0.0, quota.value(QStringLiteral("TOTALQUOTASIZE")).toDouble()
                                               - quota.value(QStringLiteral("USEDQUOTASIZE")).toDouble());
    }
    return s;
}

RsyncOperationManager::RsyncOperationManager(const Setup &setup)
    : mSetup(setup), mQuota(setup.availableQuotaMB)
{
}

RsyncOperationManager::~RsyncOperationManager()
{
    killRuns();
    stopTunnel();
}

void RsyncOperationManager::killRuns()
{
    auto end = [](QProcess *&run) {
        if (!run)
            return;
        run->disconnect();
        run->kill();
        run->waitForFinished(2000);
        delete std::exchange(run, nullptr);
    };
    for (QProcess *&run : mPrechecks)
        end(run);
    end(mFolderRun);
    end(mLoginRun);
    mWaiting.clear();
}

QStringList RsyncOperationManager::commandLine(const Line &l)
{
    const QString port = QStringLiteral("--port=") + l.port;
    const QString error = QStringLiteral("--e=") + l.errorFile;
    const QString list = QStringLiteral("--files-from=") + l.inputList;
    const QString cancel = QStringLiteral("--chk-cancel=") + l.cancelFile;
    const QString rate = QStringLiteral("--bwlimit=%1").arg(qMax<qint64>(0, l.bandwidth));
    if (l.kind == Kind::Restore) {
        QStringList a{l.executable, QStringLiteral("--compress"), QStringLiteral("-v"), QStringLiteral("-t")};
        if (l.byName)
            a << QStringLiteral("--no-relative");
        a << QStringLiteral("--timeout=900") << port << error << QStringLiteral("--progress") << QStringLiteral("--block-size=30720")
          << list << cancel << target(l.user, hostOf(l), l.parent, true) << l.restoreTarget;
        return a;
    }
    if (l.runnerLine) {
        // The error copy goes by the utility's own "--e=" (rsync has no
        // error-log option), and the cancel file is read by the utility, as
        // at every other run.
        return {l.executable, QStringLiteral("--relative"), QStringLiteral("-z"), QStringLiteral("--compress"),
                QStringLiteral("-v"), QStringLiteral("-t"), QStringLiteral("--inplace"), rate,
                QStringLiteral("--timeout=900"), port, error, QStringLiteral("--progress"),
                QStringLiteral("--block-size=30720"), list, cancel, QStringLiteral("/"),
                target(l.user, hostOf(l), l.destination, false)};
    }
    QStringList a{l.executable, QStringLiteral("--compress"), QStringLiteral("-v"), QStringLiteral("-t"), QStringLiteral("--inplace")};
    if (l.restart)
        a << QStringLiteral("--relative") << rate;
    else
        a << rate << QStringLiteral("--relative");
    a << QStringLiteral("--timeout=900") << port << error << QStringLiteral("--progress") << QStringLiteral("--block-size=30720")
      << list << cancel << QStringLiteral("/") << target(l.user, hostOf(l), l.destination, false);
    return a;
}

QStringList RsyncOperationManager::precheckCommandLine(const Line &l, int engine)
{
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
            target(l.user, hostOf(l), l.destination, false)};
}

QString RsyncOperationManager::description(const QString &text)
{
    // rsync's phrases are among the storage utility's: one table serves.
    return OlderEngineErrors::description(text);
}

OlderEngineErrors::Finding RsyncOperationManager::classify(OlderEngineRun &run, const QString &text, int engine, int exitStatus)
{
    OlderEngineErrors::Finding f;
    QString trimmed = text;
    while (trimmed.startsWith(u'\n') || trimmed.startsWith(u'\r'))
        trimmed.remove(0, 1);
    while (trimmed.endsWith(u'\n') || trimmed.endsWith(u'\r'))
        trimmed.chop(1);
    if (trimmed.isEmpty() || run.cancelling)
        return f;
    if (trimmed.contains(QLatin1String("account is under maintenance"))) {
        run.underMaintenance = true;
        run.clearRetryMarks();
    }
    // A protocol error (code 4: the server rejected what it was sent, such
    // as a list name it did not ask for) is no connection fault: another
    // try sends the same, so the run stops and says what the server said.
    if (run.criticalText.isEmpty() && !run.underMaintenance
        && (exitStatus == kProtocolErrorExit || trimmed.contains(QLatin1String("(code 4)")))) {
        const QStringList lines = trimmed.split(u'\n', Qt::SkipEmptyParts);
        QString said = lines.value(0).trimmed();
        for (const QString &line : lines)
            if (line.contains(QLatin1String("ERROR"))) {
                said = line.trimmed();
                break;
            }
        run.criticalText = QStringLiteral("The server refused the transfer (rsync protocol error, code 4): %1").arg(said);
        f.critical = run.criticalText;
        if (engine == 0)
            trace(QStringLiteral("Engine one stopped on a protocol error - (%1)").arg(trimmed));
        return f;
    }
    // Connection faults are retried; what names a file is that file's.
    static const char *fileLevel[] = {"failed: No such file or directory", "File name too long", "SFERROR", "IOERROR",
                                      "some files could not be transferred", "mkstemp"};
    const bool fileText = std::any_of(std::begin(fileLevel), std::end(fileLevel),
                                      [&](const char *phrase) { return trimmed.contains(QLatin1String(phrase)); });
    if ((exitStatus != 0 || trimmed.contains(QLatin1String("rsync error:"))) && !fileText && !run.underMaintenance) {
        run.retryFlag[engine] = true;
        f.retry = true;
    }
    for (const QString &raw : trimmed.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (line.contains(QLatin1String("failed verification -- update retained"))) {
            ++run.verificationFailedCount;
            f.sessionLines << description(line);
        } else if (isFileFailure(line)) {
            ++run.failureCount;
            const QString path = namedPath(line);
            const QString reason = line.contains(QLatin1String("link_stat")) ? QStringLiteral("Reason: No such file or directory")
                                                                            : description(line);
            f.fileErrors.append({QStringLiteral("Error: %1 %2").arg(path, reason), path});
        } else if (!line.contains(QLatin1String("No such file or directory")) && !line.contains(QLatin1String("Permission denied"))
                   && !line.contains(QLatin1String("some files could not be transferred"))) {
            f.sessionLines << description(line);
        }
    }
    if (engine == 0)
        trace(QStringLiteral("Engine one encountered an error - (%1)").arg(trimmed));
    return f;
}

RsyncOperationManager::Line RsyncOperationManager::lineFor(const OlderEngineCommandLine::Pieces &files, int engine) const
{
    Line l;
    l.kind = mSetup.kind;
    l.restart = files.restart;
    l.tunnel = mTunnel;
    l.executable = mSetup.executable;
    l.user = mSetup.user;
    l.server = mSetup.server;
    l.port = mTunnel ? QString::number(mRunTunnel.port()) : mSetup.directPort;
    l.destination = mSetup.destination;
    // A restore list's root line is its folder in the module; a list of
    // chosen files (the root marker) names them from the module's root and
    // they land by their names.
    l.byName = files.restoreRootMarker || files.restoreFolder.isEmpty();
    l.parent = QStringLiteral("/"); // see restoreInput()
    l.restoreTarget = mSetup.restoreTarget;
    l.errorFile = files.errorFile;
    l.inputList = files.inputList;
    l.cancelFile = files.cancelFile;
    l.runnerLine = files.runnerLine;
    l.bandwidth = mSetup.kind == Kind::Backup ? bandwidthLimit(readText(files.bandwidthFile)) : 0;
    Q_UNUSED(engine);
    return l;
}

QString RsyncOperationManager::restoreInput(const QString &root, bool rootMarker, const QString &lines) const
{
    // rsync's daemon finds no file of a list below a folder of the module
    // ("file has vanished"), so every list is read from the module's root:
    // "<folder>/./<entry>" lands as <entry>, as below the folder.
    if (rootMarker || root.isEmpty())
        return PathList::text(PathList::lines(lines));
    const QString base = QDir::cleanPath(u'/' + root);
    QStringList out;
    for (const QString &line : PathList::lines(lines))
        out << (base == QLatin1String("/") ? QStringLiteral("/./") : base + QStringLiteral("/./")) + line;
    return PathList::text(out);
}

QStringList RsyncOperationManager::arguments(const OlderEngineCommandLine::Pieces &files, int engine)
{
    return commandLine(lineFor(files, engine));
}

void RsyncOperationManager::adjustEnvironment(QProcessEnvironment &environment) const
{
    environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    environment.insert(QStringLiteral("RSYNC_PASSWORD"), mSetup.password);
}

OlderEngineErrors::Finding RsyncOperationManager::readErrors(OlderEngineRun &run, const QString &text, int engine, int exitStatus)
{
    return classify(run, text, engine, exitStatus);
}

void RsyncOperationManager::beforeLaunch(OlderEngineRun &run, int engine, const QString &inputList, std::function<void()> go)
{
    if (mSetup.kind == Kind::Backup && !mFolderMade) {
        mWaiting.append({&run, engine, inputList, std::move(go)});
        if (mSetup.loginCheck && !mLoggedIn) {
            if (!mLoginRun)
                checkLogin();
        } else if (!mFolderRun) {
            makeServerFolder();
        }
        return;
    }
    sizeCheck(run, engine, inputList, std::move(go));
}

QProcess *RsyncOperationManager::helperProcess(const QString &output) const
{
    auto *process = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("VORN_PASSWORD"));
    adjustEnvironment(environment);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(output.isEmpty() ? QProcess::nullDevice() : output);
    process->setStandardErrorFile(QProcess::nullDevice());
    return process;
}

QStringList RsyncOperationManager::loginCommandLine(const Line &l)
{
    return {l.executable,
            QStringLiteral("-n"),
            QStringLiteral("-vvv"),
            QStringLiteral("-t"),
            QStringLiteral("-z"),
            QStringLiteral("--timeout=60"),
            QStringLiteral("--port=") + l.port,
            target(l.user, hostOf(l), QString(), false)};
}

bool RsyncOperationManager::loginSucceeded(const QByteArray &output)
{
    static const QRegularExpression exitLine(QStringLiteral("^(?:\\[[^\\]]*\\] )?_exit_cleanup\\(code=([^,]*),"));
    for (const QByteArray &line : output.split('\n')) {
        const QRegularExpressionMatch m = exitLine.match(QString::fromUtf8(line));
        if (m.hasMatch())
            return m.captured(1).trimmed() == QLatin1String("0");
    }
    return false;
}

QString RsyncOperationManager::loginFailedText()
{
    return QStringLiteral("Unable to perform the backup operation. Reason: the login to the server failed.");
}

void RsyncOperationManager::checkLogin()
{
    ++mLoginAttempts;
    if (mTunnel && mLoginAttempts >= kLoginAttemptsBeforeDirect) {
        loginTrace(QStringLiteral("The login through the TLS tunnel failed %1 times; the run tries directly").arg(mLoginAttempts - 1));
        stopTunnel();
        mTunnel = false;
        if (sessionLine)
            sessionLine(QStringLiteral("Primary connection has failed. Switching to alternate connection. Reason : Connection "
                                       "may fail if the firewall settings do not allow necessary privileges for the "
                                       "application to run."));
    }
    const QString output = QFileInfo(mWaiting.first().inputList).path() + QStringLiteral("/login.txt");
    QFile::remove(output);
    QStringList arguments = loginCommandLine(lineFor(OlderEngineCommandLine::Pieces{}, 0));
    const QString program = arguments.takeFirst();
    auto *loginRun = helperProcess(output);
    mLoginRun = loginRun;
    auto done = [this, loginRun, output] {
        if (mLoginRun != loginRun)
            return;
        mLoginRun = nullptr;
        loginRun->deleteLater();
        QFile file(output);
        mLoggedIn = file.open(QIODevice::ReadOnly) && loginSucceeded(file.read(4 * 1048576));
        file.close();
        QFile::remove(output);
        loginTrace(QStringLiteral("Login check %1 of %2: %3").arg(mLoginAttempts).arg(mSetup.user,
                                                                                   mLoggedIn ? QStringLiteral("passed")
                                                                                             : QStringLiteral("failed")));
        if (mLoggedIn) {
            makeServerFolder();
            return;
        }
        if (mLoginAttempts < kLoginAttempts) {
            if (ClassicLoginServers *servers = ClassicLoginServers::installed()) {
                servers->afterFailedLogin({mSetup.account, mSetup.profile, mSetup.user, mSetup.server, mTunnel}, mContext.get(),
                                          [this](const QString &server) {
                                              useServer(server);
                                              checkLogin();
                                          });
                return;
            }
            checkLogin();
            return;
        }
        // No engine starts: the waiting engines end the run with the
        // login's failure.
        for (Waiting &w : std::exchange(mWaiting, {})) {
            if (w.run->criticalText.isEmpty())
                w.run->criticalText = loginFailedText();
            w.go();
        }
    };
    QObject::connect(loginRun, &QProcess::finished, loginRun, done);
    QObject::connect(loginRun, &QProcess::errorOccurred, loginRun, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            done();
    });
    trace(QStringLiteral("Login check of %1: %2 %3").arg(mSetup.user, program, arguments.join(u' ')));
    loginRun->start(program, arguments);
}

void RsyncOperationManager::useServer(const QString &server)
{
    if (server.isEmpty() || server == mSetup.server)
        return;
    loginTrace(QStringLiteral("The next login of %1 goes to %2").arg(mSetup.user, server));
    mSetup.server = server;
    if (mTunnel) {
        stopTunnel();
        startTunnel();
    }
}

void RsyncOperationManager::makeServerFolder()
{
    // The contents of an empty folder copied to the machine's folder: the
    // receiver makes the folder when it is missing, and changes nothing
    // when it is there.
    const QString empty = QFileInfo(mWaiting.first().inputList).path() + QStringLiteral("/empty");
    QDir().mkpath(empty);
    ::chmod(QFile::encodeName(empty).constData(), 0700);
    Line l = lineFor(OlderEngineCommandLine::Pieces{}, 0);
    QStringList arguments{QStringLiteral("-r"), QStringLiteral("--timeout=60"), QStringLiteral("--port=") + l.port, empty + u'/',
                          target(l.user, hostOf(l), l.destination, false)};
    auto *folderRun = helperProcess();
    mFolderRun = folderRun;
    auto done = [this, folderRun] {
        if (mFolderRun != folderRun)
            return;
        mFolderRun = nullptr;
        folderRun->deleteLater();
        mFolderMade = folderRun->exitStatus() == QProcess::NormalExit && folderRun->exitCode() == 0
                      && folderRun->error() != QProcess::FailedToStart;
        trace(mFolderMade ? QStringLiteral("The machine's folder is on the server")
                          : QStringLiteral("The machine's folder was not made on the server; the engines meet the same fault"));
        // Each waiting engine goes on; those that fail retry, and make the
        // folder again first.
        for (Waiting &w : std::exchange(mWaiting, {}))
            sizeCheck(*w.run, w.engine, w.inputList, std::move(w.go));
    };
    QObject::connect(folderRun, &QProcess::finished, folderRun, done);
    QObject::connect(folderRun, &QProcess::errorOccurred, folderRun, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            done();
    });
    folderRun->start(mSetup.executable, arguments);
}

void RsyncOperationManager::sizeCheck(OlderEngineRun &run, int engine, const QString &inputList, std::function<void()> go)
{
    if (mSetup.kind != Kind::Backup || mSetup.business || !mQuota) {
        go();
        return;
    }
    const QString folder = QFileInfo(inputList).path();
    for (const char *what : {"List", "Size", "IncList"})
        QFile::remove(resultFile(folder, what, engine));
    OlderEngineCommandLine::Pieces files;
    files.inputList = inputList;
    QStringList arguments = precheckCommandLine(lineFor(files, engine), engine);
    auto *check = helperProcess();
    mPrechecks[engine] = check;
    auto done = [this, &run, engine, inputList, go, check] {
        if (mPrechecks[engine] != check)
            return;
        mPrechecks[engine] = nullptr;
        check->deleteLater();
        applyFit(run, engine, inputList);
        go();
    };
    QObject::connect(check, &QProcess::finished, check, done);
    QObject::connect(check, &QProcess::errorOccurred, check, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            done();
    });
    const QString program = arguments.takeFirst();
    trace(QStringLiteral("Size check of engine %1's list: %2 %3").arg(engine + 1).arg(program, arguments.join(u' ')));
    check->start(program, arguments);
}

void RsyncOperationManager::applyFit(OlderEngineRun &run, int engine, const QString &inputList)
{
    const QString folder = QFileInfo(inputList).path();
    const double sizeMB = readText(resultFile(folder, "Size", engine)).trimmed().toDouble() / 1048576.0;
    const double limit = std::round(*mQuota);
    if (sizeMB < limit) {
        *mQuota -= sizeMB;
        return;
    }
    auto entries = [&](const char *what) { return readText(resultFile(folder, what, engine)).split(u'\r'); };
    const Fit fit = fitToQuota(entries("IncList"), entries("List"), *mQuota, [](const QString &path) -> qint64 {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_size) : 0;
    });
    mQuota = fit.remainingMB;
    trace(QStringLiteral("Size check of engine %1: %2 MB to send, %3 MB free; %4 files left out")
              .arg(engine + 1)
              .arg(sizeMB, 0, 'f', 1)
              .arg(limit, 0, 'f', 0)
              .arg(fit.dropped.size()));
    if (fit.dropped.isEmpty())
        return;
    AtomicFile::Options options;
    options.mode = 0600;
    options.folderOwner = ::geteuid();
    QString error;
    if (!AtomicFile::write(inputList, PathList::bytes(fit.list), options, &error))
        trace(QStringLiteral("The fitted list of engine %1 was not written: %2").arg(engine + 1).arg(error));
    run.failureCount += fit.dropped.size();
    for (const QString &path : fit.dropped)
        if (sessionLine)
            sessionLine(QStringLiteral("[Skipped] File: %1 Description: %2")
                            .arg(path, description(QStringLiteral("skipped-over limit"))));
}

void RsyncOperationManager::runStarts()
{
    mTunnel = mSetup.ssl;
    if (mTunnel)
        startTunnel();
}

void RsyncOperationManager::runEnded()
{
    killRuns();
    stopTunnel();
}

QString RsyncOperationManager::retrying(int engine, int count)
{
    if (!mTunnel || count <= kTunnelRetriesBeforeDirect)
        return QString();
    trace(QStringLiteral("Engine %1 failed %2 times through the TLS tunnel; the run goes direct").arg(engine + 1).arg(count - 1));
    stopTunnel();
    mTunnel = false;
    mFolderMade = false;
    return QStringLiteral("The secure connection to the server failed %1 times: this run continues over a direct connection. "
                          "The next run tries the secure connection again.")
        .arg(kTunnelRetriesBeforeDirect);
}

void RsyncOperationManager::startTunnel()
{
    QString error;
    if (!mRunTunnel.start(mSetup.server, mSetup.tunnelBase, &error))
        trace(QStringLiteral("The run's tunnel did not start: %1").arg(error));
    else
        trace(QStringLiteral("The run's tunnel listens on port %1 (process %2)").arg(mRunTunnel.port()).arg(tunnelPid()));
}

void RsyncOperationManager::stopTunnel()
{
    QString error;
    mRunTunnel.stop(&error);
    if (!error.isEmpty())
        trace(QStringLiteral("The run's tunnel did not stop: %1").arg(error));
}

qint64 RsyncOperationManager::tunnelPid() const
{
    return mRunTunnel.pid();
}

OlderEngineDriver *makeRsyncOperationDriver(OlderEngineDriver::Setup setup, const RsyncOperationManager::Setup &classic,
                                            QObject *parent)
{
    auto manager = std::make_shared<RsyncOperationManager>(classic);
    setup.utility = manager;
    auto *driver = new OlderEngineDriver(setup, parent);
    QPointer<OlderEngineDriver> d(driver);
    manager->sessionLine = [d](const QString &line) {
        if (d)
            emit d->sessionLine(line);
    };
    return driver;
}
