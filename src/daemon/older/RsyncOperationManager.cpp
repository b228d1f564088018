#include "older/RsyncOperationManager.h"
#include "platform/ProcessStarts.h"

#include "older/OlderOperationsLink.h"
#include "older/OlderRunOutcome.h"

#include "foundation/DaemonSupportFileManager.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/PathList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); }

// Flushed: whether a run could log in is what its trace is read for.
void loginTrace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, true); }

// "user@host::havrel" and a folder of the module, with no "//" in the path
// (the daemon would take them for the module's own root).
QString target(const QString &user, const QString &host, const QString &folder, bool trailingSlash)
{
    return ClassicRsync::moduleTarget(user, host, folder, trailingSlash, true);
}

QString hostOf(const RsyncOperationManager::Line &line)
{
    return line.tunnel ? QStringLiteral("localhost") : line.server;
}

ClassicRsync::TransferLine transferLine(const RsyncOperationManager::Line &l)
{
    ClassicRsync::TransferLine t = l;
    t.restore = l.kind == RsyncOperationManager::Kind::Restore;
    t.bareRoot = true;
    t.restoreFolder = l.parent;
    // The job runner's restores name the utility's error copy as its
    // backups do.
    t.errorOption = t.restore && l.runnerLine ? QStringLiteral("--errlog-from=") : QStringLiteral("--e=");
    return t;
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

} // namespace

double RsyncOperationManager::runnerFreeQuotaMB(const QVariantMap &quota)
{
    const double used = std::max(0.0, quota.value(QStringLiteral("USEDQUOTASIZE")).toDouble());
    return std::max(0.0, std::round(quota.value(QStringLiteral("TOTALQUOTASIZE")).toDouble() - used));
}

RsyncOperationManager::Setup RsyncOperationManager::forAccount(const SolvaneUserData &account, Kind kind, const QString &profile,
                                                               const QString &user, bool runner)
{
    Setup s;
    s.kind = kind;
    s.executable = Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathRsync")));
    s.user = account.loggedUserName().isEmpty() ? account.userName() : account.loggedUserName();
    s.password = account.loggedPassword().isEmpty() ? account.password() : account.loggedPassword();
    s.server = account.vornServerIP().isEmpty() ? account.serverIP() : account.vornServerIP();
    s.ssl = OlderOperationsLink::link().classicTunnelChosen(trace);
    s.directPort = HVLocalizedString(QStringLiteral("RsyncDirectPort"));
    s.tunnelBase = Paths::rooted(QStringLiteral("/run/solvane/tunnel/older"));
    s.account = user;
    s.profile = profile;
    if (kind == Kind::Backup) {
        Daemon::DaemonSupportFileManager files;
        files.setProfileName(profile);
        files.setSolvaneUserName(user);
        files.setUserName(user);
        const QVariantMap quota = OlderOperationsLink::link().quotaDetails(files.pathForApplicationFile(DaemonFileCode::UserDetailsPath));
        // A record without a total (none known yet) leaves the size check
        // out: nothing is held back for a quota nobody has told.
        const bool total = quota.contains(QStringLiteral("TOTALQUOTASIZE")) && quota.value(QStringLiteral("TOTALQUOTASIZE")).toDouble() > 0;
        if (total && runner)
            s.availableQuotaMB = runnerFreeQuotaMB(quota);
        else if (total)
            s.availableQuotaMB = qMax(0.0, quota.value(QStringLiteral("TOTALQUOTASIZE")).toDouble()
                                               - quota.value(QStringLiteral("USEDQUOTASIZE")).toDouble());
    }
    return s;
}

RsyncOperationManager::RsyncOperationManager(const Setup &setup)
    : mSetup(setup), mRunTunnel(OlderOperationsLink::link().runTunnel()), mQuota(setup.availableQuotaMB)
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
    if (l.kind == Kind::Backup && l.runnerLine) {
        // The error copy goes by the utility's "--errlog-from=", and the
        // cancel file is read by the utility, as at every other run: a stop
        // ends the transfer through it, not by a kill.
        return {l.executable, QStringLiteral("--relative"), QStringLiteral("-z"), QStringLiteral("--compress"),
                QStringLiteral("-v"), QStringLiteral("-t"), QStringLiteral("--inplace"),
                QStringLiteral("--bwlimit=%1").arg(qMax<qint64>(0, l.bandwidth)), QStringLiteral("--timeout=900"),
                QStringLiteral("--port=") + l.port, QStringLiteral("--errlog-from=") + l.errorFile, QStringLiteral("--progress"),
                QStringLiteral("--block-size=30720"), QStringLiteral("--files-from=") + l.inputList,
                QStringLiteral("--chk-cancel=") + l.cancelFile, QStringLiteral("/"),
                // A relaunch on the engine's next list names the folder
                // with its closing "/".
                target(l.user, hostOf(l), l.destination, l.restart)};
    }
    return ClassicRsync::transferCommandLine(transferLine(l));
}

QStringList RsyncOperationManager::precheckCommandLine(const Line &l, int engine)
{
    return ClassicRsync::sizeCheckCommandLine(transferLine(l), engine);
}

QString RsyncOperationManager::description(const QString &text)
{
    return ClassicRsync::errorDescription(ClassicRsync::shownText(text));
}

OlderEngineErrors::Finding RsyncOperationManager::classify(OlderEngineRun &run, const QString &text, int engine, int exitStatus)
{
    OlderEngineErrors::Finding f;
    trace(QStringLiteral("Start of getError"));
    trace(QStringLiteral("ERROR : %1").arg(ClassicRsync::shownText(text)));
    struct End {
        ~End() { trace(QStringLiteral("End of getError  ")); }
    } end;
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
    const bool fileText = ClassicRsync::isFileLevel(trimmed);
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
        } else if (ClassicRsync::isFileFailureLine(line)) {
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
        trace(QStringLiteral("Mac: Engine one encountered an error  - (%1) ").arg(ClassicRsync::shownText(trimmed)));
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
    l.port = mTunnel ? QString::number(mRunTunnel->port()) : mSetup.directPort;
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
    l.runnerLine = files.runnerLine || (mSetup.jobRunner && mSetup.kind == Kind::Restore);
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

QProcess *RsyncOperationManager::helperProcess(const QString &output, bool asUser) const
{
    auto *process = new QProcess;
    // A helper that reads the user's files runs as that user, as the
    // engines do; one that cannot take on the user's ids never runs.
    if (asUser && mSetup.runAs)
        process->setChildProcessModifier([identity = *mSetup.runAs] {
            if (!Processes::takeOnIdentityInChild(identity))
                ::_exit(126);
        });
    QProcessEnvironment environment =
        Processes::childEnvironment(asUser ? mSetup.runAs : std::optional<Processes::Identity>());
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
    // Tries are numbered from 0: the one numbered kLoginAttemptsBeforeDirect
    // (the fourth) and those after it leave the tunnel.
    const int attempt = mLoginAttempts++;
    if (mTunnel && attempt >= kLoginAttemptsBeforeDirect) {
        loginTrace(QStringLiteral("The login through the TLS tunnel failed %1 times; the run tries directly").arg(attempt));
        mTunnel = false;
        if (sessionLine)
            sessionLine(QStringLiteral("Primary connection has failed. Switching to alternate connection. Reason : Connection "
                                       "may fail if the firewall settings do not allow necessary privileges for the "
                                       "application to run."));
    }
    // Each try through the tunnel has a tunnel of its own: whatever is left
    // of an earlier one (a tunnel that died, or one to the server before a
    // move) is stopped first, and the try's own ends with the try.
    stopTunnel();
    if (mTunnel && !startTunnel()) {
        // Nothing is sent to a port no tunnel of ours holds: the try fails
        // as a refused login does, and the next one starts a fresh tunnel.
        loginTrace(QStringLiteral("Login check %1 of %2: failed (its tunnel did not start)").arg(mLoginAttempts).arg(mSetup.user));
        if (sessionLine)
            sessionLine(QStringLiteral("The secure connection to the server could not be opened for login attempt %1.")
                            .arg(mLoginAttempts));
        loginTryFailed();
        return;
    }
    // The check's output is the daemon's login output, kept after the run:
    // the folder watch of an account that cannot sign in reads why there.
    QString output = Paths::rooted(HVLocalizedString(QStringLiteral("SchedulerLoginInfo")));
    if (output.isEmpty() || !QDir().mkpath(QFileInfo(output).path()))
        output = (mWaiting.isEmpty() ? mSetup.tunnelBase : QFileInfo(mWaiting.first().inputList).path())
                 + QStringLiteral("/login.txt");
    QFile::remove(output);
    {
        // The daemon's alone (made before the check writes it).
        QFile made(output);
        if (made.open(QIODevice::WriteOnly))
            made.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QStringList arguments = loginCommandLine(lineFor(OlderEngineCommandLine::Pieces{}, 0));
    const QString program = arguments.takeFirst();
    auto *loginRun = helperProcess(output);
    // rsync writes the server's refusal ("@ERROR: ...") on its error
    // stream: the output keeps both, so that why the login failed is read
    // there.
    loginRun->setStandardErrorFile(QString());
    loginRun->setProcessChannelMode(QProcess::MergedChannels);
    mLoginRun = loginRun;
    auto done = [this, loginRun, output] {
        if (mLoginRun != loginRun)
            return;
        mLoginRun = nullptr;
        loginRun->deleteLater();
        stopTunnel();
        loginTrace(QStringLiteral("Start of isLoginSuccess  "));
        QFile file(output);
        mLoggedIn = file.open(QIODevice::ReadOnly) && loginSucceeded(file.read(4 * 1048576));
        file.close();
        loginTrace(QStringLiteral("Login check %1 of %2: %3").arg(mLoginAttempts).arg(mSetup.user,
                                                                                   mLoggedIn ? QStringLiteral("passed")
                                                                                             : QStringLiteral("failed")));
        if (mLoggedIn) {
            if (mLoginAlone) {
                loginAloneEnded(true);
                return;
            }
            makeServerFolder();
            return;
        }
        loginTryFailed();
    };
    QObject::connect(loginRun, &QProcess::finished, loginRun, done);
    QObject::connect(loginRun, &QProcess::errorOccurred, loginRun, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            done();
    });
    trace(QStringLiteral("Login check of %1: %2 %3").arg(mSetup.user, program, arguments.join(u' ')));
    loginRun->setProgram(program);
    loginRun->setArguments(arguments);
    // A refused start ends as one that did not start: not signed in.
    ProcessStarts::start(QStringLiteral("rsync login check"), *loginRun, false, nullptr, QIODevice::ReadWrite,
                         ProcessStarts::OnRefusal::Signal);
}

void RsyncOperationManager::loginTryFailed()
{
    if (mLoginAttempts < kLoginAttempts) {
        if (OlderOperationsLink::link().afterFailedClassicLogin(
                {mSetup.account, mSetup.profile, mSetup.user, mSetup.server, mTunnel}, mContext.get(),
                [this](const QString &server) {
                    useServer(server);
                    checkLogin();
                }))
            return;
        checkLogin();
        return;
    }
    if (mLoginAlone) {
        loginAloneEnded(false);
        return;
    }
    // No engine starts: the waiting engines end the run with the
    // login's failure.
    for (Waiting &w : std::exchange(mWaiting, {})) {
        if (w.run->criticalText.isEmpty())
            w.run->criticalText = loginFailedText();
        w.go();
    }
}

void RsyncOperationManager::checkLoginAlone(std::function<void(bool passed)> done)
{
    mLoginAlone = std::move(done);
    mLoginAttempts = 0;
    mLoggedIn = false;
    runStarts();
    checkLogin();
}

void RsyncOperationManager::loginAloneEnded(bool passed)
{
    // Told from the event loop: the caller may end this manager.
    QMetaObject::invokeMethod(
        mContext.get(), [done = std::exchange(mLoginAlone, {}), passed] { done(passed); }, Qt::QueuedConnection);
}

void RsyncOperationManager::useServer(const QString &server)
{
    if (server.isEmpty() || server == mSetup.server)
        return;
    loginTrace(QStringLiteral("The next login of %1 goes to %2").arg(mSetup.user, server));
    mSetup.server = server;
}

void RsyncOperationManager::makeServerFolder()
{
    if (!tunnelReady()) {
        for (Waiting &w : std::exchange(mWaiting, {}))
            failStart(*w.run, w.engine, std::move(w.go));
        return;
    }
    // The contents of an empty folder copied to the machine's folder: the
    // receiver makes the folder when it is missing, and changes nothing
    // when it is there.
    const QString empty = QFileInfo(mWaiting.first().inputList).path() + QStringLiteral("/empty");
    QDir().mkpath(empty);
    ::chmod(QFile::encodeName(empty).constData(), 0700);
    Line l = lineFor(OlderEngineCommandLine::Pieces{}, 0);
    const QStringList arguments = ClassicRsync::serverFolderArguments(l.port, empty, target(l.user, hostOf(l), l.destination, false));
    auto *folderRun = helperProcess();
    mFolderRun = folderRun;
    auto done = [this, folderRun] {
        if (mFolderRun != folderRun)
            return;
        mFolderRun = nullptr;
        folderRun->deleteLater();
        mFolderMade = folderRun->exitStatus() == QProcess::NormalExit && folderRun->exitCode() == 0
                      && folderRun->error() != QProcess::FailedToStart && !ProcessStarts::wasRefused(*folderRun);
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
    folderRun->setProgram(mSetup.executable);
    folderRun->setArguments(arguments);
    ProcessStarts::start(QStringLiteral("computer folder on the rsync server"), *folderRun, false, nullptr,
                         QIODevice::ReadWrite, ProcessStarts::OnRefusal::Signal);
}

void RsyncOperationManager::sizeCheck(OlderEngineRun &run, int engine, const QString &inputList, std::function<void()> go)
{
    if (!tunnelReady()) {
        failStart(run, engine, std::move(go));
        return;
    }
    if (mSetup.kind != Kind::Backup || mSetup.business || !mQuota) {
        go();
        return;
    }
    const QString folder = QFileInfo(inputList).path();
    for (const char *what : {"List", "Size", "IncList"}) {
        QFile::remove(resultFile(folder, what, engine));
        // A dry run as the user cannot make a file in the run folder (root's):
        // it writes into empty ones of its own.
        if (mSetup.runAs) {
            AtomicFile::Options options;
            options.mode = 0600;
            options.folderOwner = ::geteuid();
            options.owner = mSetup.runAs->uid;
            options.group = mSetup.runAs->gid;
            QString error;
            if (!AtomicFile::write(resultFile(folder, what, engine), QByteArray(), options, &error))
                trace(QStringLiteral("The size check's file %1 was not made: %2").arg(QLatin1String(what), error));
        }
    }
    OlderEngineCommandLine::Pieces files;
    files.inputList = inputList;
    QStringList arguments = precheckCommandLine(lineFor(files, engine), engine);
    auto *check = helperProcess(QString(), true);
    mPrechecks[engine] = check;
    auto done = [this, &run, engine, inputList, go, check] {
        if (mPrechecks[engine] != check)
            return;
        mPrechecks[engine] = nullptr;
        check->deleteLater();
        applyFit(run, engine, inputList);
        // The check took its time: the engine's start is checked again.
        if (!tunnelReady()) {
            failStart(run, engine, go);
            return;
        }
        go();
    };
    QObject::connect(check, &QProcess::finished, check, done);
    QObject::connect(check, &QProcess::errorOccurred, check, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            done();
    });
    const QString program = arguments.takeFirst();
    trace(QStringLiteral("Size check of engine %1's list: %2 %3").arg(engine + 1).arg(program, arguments.join(u' ')));
    check->setProgram(program);
    check->setArguments(arguments);
    // Refused, the list goes as it is, unchecked, as after a check that
    // did not start.
    ProcessStarts::start(QStringLiteral("rsync size check"), *check, mSetup.runAs.has_value(), nullptr,
                         QIODevice::ReadWrite, ProcessStarts::OnRefusal::Signal);
}

void RsyncOperationManager::applyFit(OlderEngineRun &run, int engine, const QString &inputList)
{
    bool reached = false;
    const std::optional<Fit> fit = ClassicRsync::checkedFit(QFileInfo(inputList).path(), engine, *mQuota, &reached, mSetup.jobRunner);
    if (reached)
        run.quotaLimited = true;
    if (!fit)
        return;
    AtomicFile::Options options;
    options.mode = 0600;
    options.folderOwner = ::geteuid();
    // The engine of a run as a user reads its list as that user.
    if (mSetup.runAs) {
        options.owner = mSetup.runAs->uid;
        options.group = mSetup.runAs->gid;
    }
    QString error;
    if (!AtomicFile::write(inputList, PathList::bytes(fit->list), options, &error))
        trace(QStringLiteral("The fitted list of engine %1 was not written: %2").arg(engine + 1).arg(error));
    run.failureCount += fit->dropped.size();
    for (const QString &path : fit->dropped)
        if (sessionLine)
            sessionLine(QStringLiteral("[Skipped] File: %1 Description: %2")
                            .arg(path, description(QStringLiteral("skipped-over limit"))));
}

void RsyncOperationManager::runStarts()
{
    // The run's start was traced by its controller, before its lists.
    mTunnel = mSetup.ssl;
    // A run that logs in first starts its tunnel once the login passed:
    // each login try has its own.
    if (mTunnel && !(mSetup.loginCheck && !mLoggedIn))
        startTunnel();
}

void RsyncOperationManager::runEnded()
{
    killRuns();
    stopTunnel();
}

void RsyncOperationManager::wordOutcome(OlderRunOutcome &outcome, const OlderRunOutcome::Run &facts) const
{
    if (facts.cancelled)
        return;
    if (mSetup.kind == Kind::Restore) {
        // A restore that fetched all it could but lost some files says so
        // in its own words.
        if (outcome.kind == OlderRunOutcome::Kind::Success) {
            trace(QStringLiteral("Sync down completed"));
        } else if (outcome.kind == OlderRunOutcome::Kind::FailWithError && outcome.text.isEmpty() && facts.failureCount != 0) {
            trace(QStringLiteral("Sync down could not be completed"));
            outcome.text = QStringLiteral("Sync down completed**");
        }
        return;
    }
    if (outcome.text.contains(OlderRunOutcome::connectionFailedText())) {
        trace(QStringLiteral("Entered error part. Retry count of both the engines have exceeded 10"));
        trace(QStringLiteral("Unable to continue backup operation. Reason: Connection Failed. Unable to connect to the server. Try later."));
        return;
    }
    trace(QStringLiteral("Entered successful part."));
    if (outcome.kind == OlderRunOutcome::Kind::Success)
        trace(QStringLiteral("Successfully completed backup"));
}

QString RsyncOperationManager::retrying(int engine, int count)
{
    trace(QStringLiteral("Retrying block -- %1").arg(engine + 1));
    // The job runner gives the tunnel up at an engine's second retry, the
    // other runs at its fourth.
    const int throughTunnel = mSetup.jobRunner ? kRunnerTunnelRetriesBeforeDirect : kTunnelRetriesBeforeDirect;
    if (!mTunnel || count <= throughTunnel)
        return QString();
    trace(QStringLiteral("Engine %1 failed %2 times through the TLS tunnel; the run goes direct").arg(engine + 1).arg(count));
    stopTunnel();
    mTunnel = false;
    mFolderMade = false;
    return QStringLiteral("The secure connection to the server failed %1 times: this run continues over a direct connection. "
                          "The next run tries the secure connection again.")
        .arg(count);
}

bool RsyncOperationManager::startTunnel()
{
    HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
    if (mSetup.jobRunner)
        log->logDaemonTrace(QStringLiteral("Start of launchStunnel  "), false);
    QString error;
    const bool started = mRunTunnel->start(mSetup.server, mSetup.tunnelBase, &error);
    if (mSetup.jobRunner) {
        log->logDaemonTrace(
            QStringLiteral("path_to_stunnel is (%1) - result is (%2)").arg(mRunTunnel->confPath()).arg(started ? 1 : 0), false);
        log->logDaemonTrace(QStringLiteral("Exit of launchStunnel  "), true);
    }
    if (!started)
        trace(QStringLiteral("The run's tunnel did not start: %1").arg(error));
    else
        trace(QStringLiteral("The run's tunnel listens on port %1 (process %2)").arg(mRunTunnel->port()).arg(tunnelPid()));
    return started;
}

void RsyncOperationManager::stopTunnel()
{
    QString error;
    mRunTunnel->stop(&error);
    if (!error.isEmpty())
        trace(QStringLiteral("The run's tunnel did not stop: %1").arg(error));
}

qint64 RsyncOperationManager::tunnelPid() const
{
    return mRunTunnel->pid();
}

bool RsyncOperationManager::tunnelReady()
{
    // The run's own tunnel, for the helpers and the engines: the one that
    // runs while it alone holds its port, or a fresh one (on a port of its
    // own) when none started or the last one is gone: a port a dead
    // tunnel freed may have been taken by anyone since.
    if (!mTunnel || mRunTunnel->holdsItsPort())
        return true;
    if (mRunTunnel->port() != 0)
        trace(QStringLiteral("The run's tunnel on port %1 no longer holds it; a fresh one starts").arg(mRunTunnel->port()));
    stopTunnel();
    return startTunnel();
}

void RsyncOperationManager::failStart(OlderEngineRun &run, int engine, std::function<void()> go)
{
    // No rsync goes to a port no tunnel of ours holds: the engine's start
    // fails as a lost connection does, into its retry.
    trace(QStringLiteral("Engine %1 does not start: the run's tunnel did not start").arg(engine + 1));
    if (sessionLine)
        sessionLine(QStringLiteral("The secure connection to the server could not be opened: engine %1 tries again.").arg(engine + 1));
    run.startFailed[engine] = true;
    go();
}

OlderEngineDriver *makeRsyncOperationDriver(OlderEngineDriver::Setup setup, const RsyncOperationManager::Setup &classic,
                                            QObject *parent)
{
    RsyncOperationManager::Setup own = classic;
    own.runAs = setup.runAs;
    // A classic account's spent retries say which operation could not go
    // on (the job runner's own policy keeps its text).
    if (setup.retry.spentText.isEmpty())
        setup.retry.spentText = QStringLiteral("Unable to continue the operation. Reason: %1").arg(OlderRunOutcome::connectionFailedText());
    auto manager = std::make_shared<RsyncOperationManager>(own);
    setup.utility = manager;
    auto *driver = new OlderEngineDriver(setup, parent);
    QPointer<OlderEngineDriver> d(driver);
    manager->sessionLine = [d](const QString &line) {
        if (d)
            emit d->sessionLine(line);
    };
    return driver;
}
