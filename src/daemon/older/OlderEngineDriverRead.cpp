// Reading a running engine: its records become the run's progress, its
// error text is classified as it comes (by the runner's rules, another
// utility's or the storage utility's).
#include "older/OlderEngineDriver.h"
#include "older/OlderEngineDriverPrivate.h"

#include "older/OlderEngineRetryState.h"
#include "older/RunnerEngineErrors.h"
#include "platform/Timing.h"
#include "processes/OutputDecoder.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace OlderEngineDriverPrivate;

namespace {

// The most of an engine's record or error file read at one tick; the rest
// waits for the next.
constexpr qint64 kMostReadAtOnce = 4 * 1024 * 1024;

} // namespace

void OlderEngineDriver::readEngine(int e, bool final, int exitStatus)
{
    // A runner run's window shows the retry marks this read leaves.
    const auto published = qScopeGuard([this] {
        if (mSetup.jobRunner)
            OlderEngineRetryState::publish(mRun.retryFlag);
    });
    Engine &engine = mEngines[e];
    // The new bytes of a file since the last read, cut after the last
    // complete line (everything at the engine's end).
    // A line past the cap is held no longer: the file is its writer's to
    // grow, and root holds no line of any length for them.
    QString tooLong;
    auto newText = [this, final, &tooLong, &engine](const QString &name, qint64 &offset, QByteArray &partial) {
        if (engine.outputRefused)
            return QString();
        // Another utility's records come on its output: no file to read.
        if (!name.isEmpty()) {
            // A file the utility of a run as a user writes is that user's:
            // opened without following a link or waiting on a pipe, only
            // when it is a regular file, and read a bounded piece a tick.
            QFile file;
            const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat st {};
            const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
            const bool opened = regular && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
            if (!opened && fd >= 0)
                ::close(fd);
            if (opened && file.size() > offset && file.seek(offset)) {
                const QByteArray bytes = file.read(final ? 16 * kMostReadAtOnce : kMostReadAtOnce);
                offset += bytes.size();
                partial += bytes;
            }
        }
        if (partial.size() - (partial.lastIndexOf('\n') + 1) > LineCarry::kMaxLineLength) {
            tooLong = name.isEmpty() ? QStringLiteral("output") : name;
            engine.outputRefused = true;
            partial = QByteArray();
            return QString();
        }
        const qsizetype end = final ? partial.size() : partial.lastIndexOf('\n') + 1;
        if (end <= 0)
            return QString();
        const QString text = QString::fromUtf8(partial.left(end));
        partial.remove(0, end);
        return text.endsWith(u'\n') ? text.chopped(1) : text;
    };
    if (mSetup.utility && engine.process)
        engine.outPartial += engine.process->readAllStandardOutput();
    takeProgress(e, newText(engine.outFile, engine.outRead, engine.outPartial));
    const QString errors = newText(engine.errorFile, engine.errorRead, engine.errorPartial);
    if (!tooLong.isEmpty()) {
        const QString reason = QStringLiteral("Reason: %1; the engine was stopped").arg(LineCarry::tooLongText());
        trace(QStringLiteral("Engine %1 (%2): %3: both engines stop").arg(e + 1).arg(tooLong, LineCarry::tooLongText()));
        emit fileError(reason, QStringLiteral("Engine %1").arg(e + 1));
        emit sessionLine(reason);
        stopEngines();
        return;
    }
    // A drive run's or restore's network text is classed by how the utility
    // ends: while it runs (exit status 0) it would count as a failed file,
    // at its end as a retry, so the same failure could be counted twice and
    // more files fail than the run has. It waits for the end and is read
    // once there, with the utility's exit status.
    const bool holdsNetworkText = !mSetup.jobRunner && !mSetup.utility && !mRun.isOnlineBackup();
    QString classified = errors;
    if (holdsNetworkText && final && !engine.heldErrors.isEmpty()) {
        classified = errors.trimmed().isEmpty() ? engine.heldErrors : engine.heldErrors + u'\n' + errors;
        engine.heldErrors.clear();
    }
    if (classified.trimmed().isEmpty())
        return;
    if (!errors.trimmed().isEmpty()) {
        engine.errorsOfRun += errors;
        if (mSetup.jobRunner)
            engine.errorsOfAllRuns += engine.errorsOfAllRuns.isEmpty() ? errors : u'\n' + errors;
        // Every text an engine gives goes to the trace as it came.
        if (storageTraces())
            trace(errors);
    }
    if (holdsNetworkText && !final && OlderEngineErrors::isNetworkText(errors)) {
        engine.heldErrors += engine.heldErrors.isEmpty() ? errors : u'\n' + errors;
        return;
    }
    const bool keyRefusedBefore = mRun.wrongEncryptionKey;
    // The classic engine's error file is read whole once it has ended.
    const bool errorFileRead = final && mSetup.utility && !mSetup.jobRunner;
    if (errorFileRead)
        trace(QStringLiteral("Start of parseErrorFileforEngine  "));
    const OlderEngineErrors::Finding f =
        mSetup.jobRunner ? RunnerEngineErrors::read(mRun, errors, e, exitStatus, final, mSetup.pieces.user, mSetup.utility != nullptr)
        : mSetup.utility ? mSetup.utility->readErrors(mRun, errors, e, exitStatus)
                         : OlderEngineErrors::read(mRun, classified, e, exitStatus);
    if (errorFileRead)
        trace(QStringLiteral("End of parseErrorFileforEngine  "));
    for (const auto &[message, file] : f.fileErrors)
        emit fileError(message, file);
    for (const QString &line : f.sessionLines)
        emit sessionLine(line);
    if (!f.critical.isEmpty()) {
        trace(QStringLiteral("Critical stop of the run: %1").arg(f.critical));
        stopEngines();
    }
    // A refused key stops the engines as an account-level error does.
    if (mSetup.jobRunner && (!f.critical.isEmpty() || (mRun.wrongEncryptionKey && !keyRefusedBefore)))
        emit accountStopped(errors);
    if (f.stopEngines) {
        trace(mRun.quotaExceeded ? QStringLiteral("Quota exceeded: both engines stop")
                                 : QStringLiteral("The run cannot go on: both engines stop"));
        stopEngines();
    }
    if (mSetup.jobRunner) {
        // The runner's schedule trace names the engine in words; a retry's
        // line carries a trailing blank, then every error gets the plain one.
        const QString line = QStringLiteral("Engine %1 encountered an error  - (%2)").arg(e == 0 ? "one" : "two", errors);
        if (f.retry)
            HVBackupProgressLogger::progressLogger()->logScheduleTrace(line + u' ', false);
        HVBackupProgressLogger::progressLogger()->logScheduleTrace(line, false);
    } else if (f.retry && storageTraces()) {
        trace(QStringLiteral("Engine %1 encountered an error  - (%2) ").arg(e == 0 ? "one" : "two", classified));
    } else if (f.retry) {
        trace(QStringLiteral("Engine %1 encountered an error - (%2)").arg(e + 1).arg(classified.trimmed()));
    }
}

bool OlderEngineDriver::takeProgress(int e, const QString &text)
{
    Engine &engine = mEngines[e];
    OlderEngineProgress::InSyncPause &left = engine.progressLeft;
    if (engine.inSyncPause->isActive()) {
        left.add(text);
        return false;
    }
    for (QVariantMap d : OlderEngineProgress::update(mRun, text, e, &left)) {
        // A job runner run counts the files found held as done and as
        // part of the set, as its in-sync progress does.
        if (mSetup.jobRunner && d.contains(QStringLiteral("dedupCompletedFiles")))
            d.insert(QStringLiteral("dedupCompletedFiles"),
                     QString::number(d.value(QStringLiteral("dedupCompletedFiles")).toLongLong() + mRun.dedupSyncFileCount));
        if (mSetup.jobRunner && mInSyncFiles > 0)
            d.insert(QStringLiteral("totalFileCount"), QString::number(mLists.filesListed() + mInSyncFiles));
        mRetrySent = false;
        emit progress(d);
    }
    // The next record is of a file found in sync: it goes through once its
    // pause has passed.
    if (left.waiting()) {
        if (!engine.inSyncPause->isActive())
            engine.inSyncPause->startUs(OlderEngineProgress::kInSyncPauseUs);
        return false;
    }
    return true;
}
