/*
 * Fetches a classic account's listing file by running the rsync-protocol utility until it succeeds
 * or the attempts run out. download() writes the list of files to ask for, chooses between tunnel
 * and direct connection, and then loops over runOnce() with a command line built from the current
 * Line. The Line holds the route, so changing its host and port between attempts redirects the
 * next run. The Outcome gathers the route, the attempt count and the last failure text as the loop
 * proceeds.
 */
#include "older/ClassicListingDownload.h"
#include "platform/ProcessStarts.h"

#include "older/OlderOperationsLink.h"
#include "platform/AtomicFile.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace ClassicListingDownload {

namespace {

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(text, false); }

// A file that cannot be opened reads as empty text, which is enough here because the result only
// goes into a failure message.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// One run of the utility; its exit status, or -1 when it did not run to
// its end.
int runOnce(const QStringList &line, const QString &password)
{
    QProcess utility;
    utility.setProgram(line.first());
    utility.setArguments(line.mid(1));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The password goes through the environment, so it does not appear among the process
    // arguments.
    environment.insert(QStringLiteral("RSYNC_PASSWORD"), password);
    utility.setProcessEnvironment(environment);
    // Both streams are discarded, so the --progress output does not pile up in memory; the failure
    // text is read from the error file instead.
    utility.setStandardOutputFile(QProcess::nullDevice());
    utility.setStandardErrorFile(QProcess::nullDevice());
    QString refused;
    if (!ProcessStarts::start(QStringLiteral("classic listing download"), utility, false, &refused)) {
        trace(QStringLiteral("The listing download was not started: %1").arg(refused));
        return -1;
    }
    if (!utility.waitForStarted(30000))
        return -1;
    if (!utility.waitForFinished(int(kAttemptLimitMs))) {
        // A run past its limit is killed, then given up to five seconds to end so that the process
        // object is not destroyed while its child still runs.
        utility.kill();
        utility.waitForFinished(5000);
        return -1;
    }
    // An exit code means something only after a normal exit, so a crash is reported as -1 as well.
    return utility.exitStatus() == QProcess::NormalExit ? utility.exitCode() : -1;
}

} // namespace

QStringList commandLine(const Line &l)
{
    // The program comes first because runOnce() splits the list there: the first entry is started
    // and the rest become its arguments.
    return {l.executable,
            QStringLiteral("--compress"),
            QStringLiteral("-v"),
            QStringLiteral("-t"),
            QStringLiteral("--timeout=200"),
            QStringLiteral("--port=") + l.port,
            QStringLiteral("--e=") + l.errorFile,
            QStringLiteral("--progress"),
            QStringLiteral("--block-size=30720"),
            QStringLiteral("--files-from=") + l.sourceList,
            QStringLiteral("--chk-cancel=") + l.cancelFile,
            QStringLiteral("%1@%2::havrel/").arg(l.user, l.host),
            l.destination};
}

Outcome download(const RsyncOperationManager::Setup &setup, const QString &folder, qint64 retryWaitMs)
{
    Outcome outcome;
    Line l;
    l.executable = setup.executable;
    l.user = setup.user;
    l.sourceList = folder + QStringLiteral("/Source.txt");
    l.errorFile = folder + QStringLiteral("/Error.txt");
    l.cancelFile = folder + QStringLiteral("/Cancel.txt");
    l.destination = folder + QStringLiteral("/listing");
    AtomicFile::Options options;
    options.mode = 0600;
    // The list names just the one listing file. If it cannot be written, the function returns
    // before any tunnel or run is started.
    if (!AtomicFile::write(l.sourceList, kListingFile.toUtf8(), options, &outcome.why))
        return outcome;
    QDir().mkdir(l.destination);
    // Through the tunnel when the account uses it; as the classic backup
    // does, a tunnel that does not start, or that failed the first
    // attempts, leaves the remaining attempts to a direct connection.
    const std::unique_ptr<OlderRunTunnel> tunnel = OlderOperationsLink::link().runTunnel();
    // Host, port and the tunnel flag change together here, so the reported route matches the one
    // used. The tunnel is also stopped when it was never started, as on the first call below.
    auto goDirect = [&] {
        tunnel->stop();
        l.host = setup.server;
        l.port = setup.directPort;
        outcome.tunnel = false;
    };
    goDirect();
    if (setup.ssl) {
        QString why;
        if (tunnel->start(setup.server, setup.tunnelBase, &why)) {
            l.host = QStringLiteral("localhost");
            l.port = QString::number(tunnel->port());
            outcome.tunnel = true;
        } else {
            trace(QStringLiteral("The listing download of %1: the tunnel did not start (%2); it goes direct").arg(setup.user, why));
            goDirect();
        }
    }
    const QString file = l.destination + u'/' + kListingFile;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // With a limit of N, attempts 1 to N-1 use the tunnel and attempt N goes direct.
        // goDirect() clears the flag, so the switch happens once.
        if (outcome.tunnel && attempt >= RsyncOperationManager::kLoginAttemptsBeforeDirect) {
            trace(QStringLiteral("The listing download of %1 failed %2 times through the tunnel; it goes direct")
                      .arg(setup.user)
                      .arg(attempt - 1));
            goDirect();
        }
        // Removing the old error file keeps an earlier attempt's text out of this attempt's
        // message.
        QFile::remove(l.errorFile);
        outcome.attempts = attempt;
        const int status = runOnce(commandLine(l), setup.password);
        // Exit status 0 alone is not success: the file must also exist. isFile() follows links, so
        // a link is ruled out separately.
        if (status == 0 && QFileInfo(file).isFile() && !QFileInfo(file).isSymLink()) {
            outcome.downloaded = true;
            outcome.file = file;
            outcome.why.clear();
            return outcome;
        }
        // Each failure overwrites the reason, so the caller sees the last one, with at most 500
        // characters of the utility's own text.
        outcome.why = QStringLiteral("attempt %1 ended with status %2: %3")
                          .arg(attempt)
                          .arg(status)
                          .arg(readText(l.errorFile).trimmed().left(500));
        trace(QStringLiteral("The listing download of %1: %2").arg(setup.user, outcome.why));
        // No wait follows the last attempt, since nothing is left to retry.
        if (attempt < kAttempts)
            Timing::sleepMs(retryWaitMs);
    }
    return outcome;
}

} // namespace ClassicListingDownload
