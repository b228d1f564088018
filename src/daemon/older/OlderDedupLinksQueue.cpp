// The link queue: lists queued while the set is sorted and after the
// uploads, run a few at a time, their answers read and counted.
#include "older/OlderDedupLinks.h"
#include "older/OlderDedupLinksCommon.h"

#include "joblists/EngineInputList.h"
#include "platform/ProcessStarts.h"
#include "platform/Timing.h"

#include <QFile>
#include <QProcess>
#include <QThread>
#include <QVariantMap>

using namespace OlderDedupLinksCommon;

void OlderDedupLinks::queueBatch(LinkBatch batch, bool start)
{
    {
        std::lock_guard lock(mQueueLock);
        mQueuedFiles += batch.files;
        mQueued.push_back(std::move(batch));
    }
    if (!start)
        return;
    if (thread() == QThread::currentThread())
        fillLinkQueue();
    else
        QMetaObject::invokeMethod(this, [this] { fillLinkQueue(); }, Qt::QueuedConnection);
}

void OlderDedupLinks::run()
{
    if (mEnded || mLinksRunning)
        return;
    mLinksRunning = true;
    flushHeldWaiting();
    // The uploads are on the server: later runs link to them.
    recordInAccount(mUploads, false);
    recordInAccount(mFound, false);
    recordInAccount(mChecked, true);
    // The rest joins the lists still queued or running from the sort, the
    // last list taking the remainder.
    for (qsizetype start = 0; start < mLinkFiles.size(); start += kBatchLines)
        queueBatch({mLinkFiles.mid(start, kBatchLines), mLinkLines.mid(start, kBatchLines)}, false);
    fillLinkQueue();
}

void OlderDedupLinks::fillLinkQueue()
{
    while (!mCancelled && !mTimedOut && mAbortReason.isEmpty() && !mEnded && int(mLinkRuns.size()) < kLinkRunsAtOnce) {
        LinkBatch batch;
        {
            std::lock_guard lock(mQueueLock);
            if (mQueued.empty())
                break;
            batch = std::move(mQueued.front());
            mQueued.pop_front();
        }
        QString error;
        if (!makeRunFolder(&error)) {
            mAbortReason = QStringLiteral("The link list cannot be written: %1").arg(error);
            break;
        }
        startBatch(std::move(batch));
    }
    // Before run() more lists may come: the links end only after it.
    if (!mLinkRuns.empty() || mEnded || !mLinksRunning)
        return;
    QList<Upload> all;
    bool queued = false;
    {
        std::lock_guard lock(mQueueLock);
        all = mQueuedFiles;
        queued = !mQueued.empty();
    }
    if (mCancelled || mTimedOut || !mAbortReason.isEmpty()) {
        // What the runs made so far is on the server and counts as linked;
        // the rest is not.
        recordInAccount(mMade, true);
        mLinked = mMade.size();
        mLinkFailed = all.size() - mLinked;
        Outcome stopped{false, mCancelled.load(), QString(), {}, {}};
        if (!mCancelled) {
            stopped.reason = mTimedOut ? QStringLiteral("The link run did not end within %1 s and was stopped")
                                             .arg(mSetup.linkRunLimitMs / 1000)
                                       : mAbortReason;
            QSet<QString> made;
            for (const Upload &f : std::as_const(mMade))
                made.insert(f.path);
            for (const Upload &f : std::as_const(all))
                if (!made.contains(f.path))
                    stopped.notLinked << QStringLiteral("%1 (%2)").arg(f.path, stopped.reason);
        }
        end(stopped);
        return;
    }
    if (!queued)
        linksEnded();
}

void OlderDedupLinks::startBatch(LinkBatch batch)
{
    const qsizetype number = mLinkRunNumber++;
    const QString list = exchangeFolder() + QStringLiteral("/dedupLink-%1.txt").arg(number);
    QString error;
    if (!EngineInputList::write(list, batch.lines, &error)) {
        mAbortReason = QStringLiteral("The link list cannot be written: %1").arg(error);
        return;
    }
    const QString out = exchangeFolder() + QStringLiteral("/dedupLink_OutData-%1.txt").arg(number);
    const QString err = exchangeFolder() + QStringLiteral("/dedupLink_ErrorData-%1.txt").arg(number);
    auto run = std::make_unique<LinkRun>();
    run->files = std::move(batch.files);
    run->batch = number;
    run->arguments = arguments(QStringLiteral("--dedup-check"), list, out, err);
    LinkRun *started = run.get();
    mLinkRuns.push_back(std::move(run));
    dedupTrace(QStringLiteral("Link run %1 of %2 started with %3 link(s): %4 running")
                   .arg(number)
                   .arg(mSetup.user)
                   .arg(started->files.size())
                   .arg(mLinkRuns.size()));
    launchBatch(started);
}

void OlderDedupLinks::launchBatch(LinkRun *run)
{
    run->process = new QProcess(this);
    run->process->setProgram(mSetup.executable);
    run->process->setArguments(run->arguments);
    connect(run->process, &QProcess::finished, this,
            [this, run](int code, QProcess::ExitStatus status) { processEnded(run, code, status != QProcess::NormalExit); });
    connect(run->process, &QProcess::errorOccurred, this, [this, run](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            processEnded(run, -1, true);
    });
    if (!run->limit) {
        run->limit = new Timing::Timer(this);
        run->limit->setSingleShot(true);
        run->limit->setInterval(mSetup.linkRunLimitMs);
        connect(run->limit, &Timing::Timer::timeout, this, [this, run] {
            if (!run->process)
                return;
            // A run past its bound stops the others too: the links end
            // failed with why.
            mTimedOut = true;
            killLinkRuns();
        });
    }
    run->limit->start();
    // A refused start ends the batch as one that did not start.
    ProcessStarts::start(QStringLiteral("link run"), *run->process, false, nullptr, QIODevice::ReadWrite,
                         ProcessStarts::OnRefusal::Signal);
}

void OlderDedupLinks::killLinkRuns()
{
    for (const std::unique_ptr<LinkRun> &run : mLinkRuns)
        if (run->process)
            run->process->kill();
}

void OlderDedupLinks::processEnded(LinkRun *run, int exitCode, bool crashed)
{
    if (!run->process)
        return;
    QProcess *process = std::exchange(run->process, nullptr);
    const QString errorText = QString::fromUtf8(process->readAllStandardError()).trimmed();
    const QString output = (QString::fromUtf8(process->readAllStandardOutput()).trimmed() + u'\n' + errorText).trimmed();
    process->disconnect(this);
    process->deleteLater();
    run->limit->stop();
    const qsizetype batch = run->batch;
    // The run succeeded only when the utility wrote nothing on its error
    // stream; a failed lookup of the server or a network failure is tried
    // again with the mended arguments.
    const bool runFailed = crashed || exitCode != 0 || !errorText.isEmpty();
    const QString errorFile =
        runFailed ? errorFileText(exchangeFolder() + QStringLiteral("/dedupLink_ErrorData-%1.txt").arg(batch)) : QString();
    const QString why = failureReason(errorText, errorFile);
    if (runFailed && !mCancelled && !mTimedOut && !mEnded) {
        if (const std::optional<QStringList> again = retryArguments(run->arguments, errorText + u'\n' + errorFile, &run->retries)) {
            trace(QStringLiteral("The link run %1 of %2 failed (%3) and is tried again (retry %4)")
                      .arg(batch)
                      .arg(mSetup.user, why)
                      .arg(run->retries));
            run->arguments = *again;
            QFile::remove(exchangeFolder() + QStringLiteral("/dedupLink_OutData-%1.txt").arg(batch));
            QFile::remove(exchangeFolder() + QStringLiteral("/dedupLink_ErrorData-%1.txt").arg(batch));
            launchBatch(run);
            return;
        }
    }
    const QList<Upload> files = run->files;
    // The run is over: its entry goes (run is not used past this point).
    std::unique_ptr<LinkRun> own;
    for (auto it = mLinkRuns.begin(); it != mLinkRuns.end(); ++it)
        if (it->get() == run) {
            own = std::move(*it);
            mLinkRuns.erase(it);
            break;
        }
    own->limit->disconnect(this);
    own->limit->deleteLater();
    own->limit = nullptr;
    dedupTrace(QStringLiteral("Link run %1 of %2 ended%3: %4 running")
                   .arg(batch)
                   .arg(mSetup.user, runFailed ? QStringLiteral(" failed") : QString())
                   .arg(mLinkRuns.size()));
    // Abandoned: what was made is counted already.
    if (mEnded)
        return;
    if (mCancelled || mTimedOut) {
        killLinkRuns();
        fillLinkQueue();
        return;
    }
    traceLinkReply(exchangeFolder() + QStringLiteral("/dedupLink_OutData-%1.txt").arg(batch));
    QFile file(exchangeFolder() + QStringLiteral("/dedupLink_OutData-%1.txt").arg(batch));
    const QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    if (!runFailed)
        lookThroughErrorFile(exchangeFolder() + QStringLiteral("/dedupLink_ErrorData-%1.txt").arg(batch));
    QHash<QString, QString> status;
    for (const QString &line : text.split(u'\n')) {
        // The link run answers in the dedup check's records.
        const std::optional<QVariantMap> r = checkRecord(line);
        if (!r)
            continue;
        // A link not made names its dedup line, read from the right (a path
        // may hold ":" and "$"): five "$" fields, then the checksum.
        QString name = r->value(QStringLiteral("fname")).toString();
        if (!linkedStatus(r->value(QStringLiteral("status")).toString()) && name.count(u'$') >= 5)
            name = name.section(u'$', 0, -6).section(u':', 0, -2);
        status.insert(name, r->value(QStringLiteral("status")).toString());
    }
    for (const Upload &f : files) {
        const QString s = status.value(f.path);
        if (linkedStatus(s))
            mMade.append(f);
        else if (s == QLatin1String("FAILURE") && !runFailed)
            // The service no longer holds the content to link to: the copy
            // is sent as a file of its own.
            mRelisted.append(f);
        else
            mNotMade << QStringLiteral("%1 (%2)").arg(f.path, !s.isEmpty()                   ? s
                                                              : runFailed && !why.isEmpty() ? why
                                                                                            : QStringLiteral("no answer"));
    }
    if (mRunFault.isEmpty() && runFailed) {
        mRunFault = crashed || exitCode != 0
                        ? QStringLiteral(" (the link run ended with %1)").arg(crashed ? QStringLiteral("a crash") : QString::number(exitCode))
                        : QStringLiteral(" (the link run reported an error)");
        mRunOutput = output.isEmpty() ? why : output;
    }
    fillLinkQueue();
}

void OlderDedupLinks::linksEnded()
{
    qsizetype total = 0;
    {
        std::lock_guard lock(mQueueLock);
        total = mQueuedFiles.size();
    }
    mLinked = mMade.size();
    mLinkFailed = total - mLinked - mRelisted.size();
    // After failed uploads nothing more goes up: a copy the service could
    // not link counts as failed.
    if (mAfterFailedUploads) {
        mLinkFailed += mRelisted.size();
        mRelisted.clear();
    }
    recordInAccount(mMade, true);
    if (!mRunFault.isEmpty() || !mNotMade.isEmpty()) {
        // A run that failed uploads none of its answered copies either.
        mLinkFailed = total - mLinked;
        mRelisted.clear();
        QString reason = QStringLiteral("The links of %1 of %2 files were not made").arg(mNotMade.size()).arg(total);
        reason += mRunFault;
        if (!mNotMade.isEmpty())
            reason += QStringLiteral(": ") + mNotMade.first();
        else if (!mRunOutput.isEmpty())
            reason += QStringLiteral(": ") + mRunOutput.left(300);
        end({false, false, reason, {}, mNotMade});
        return;
    }
    Outcome done;
    for (const Upload &f : std::as_const(mRelisted))
        done.uploads.append({f.path, f.size, f.checksum});
    end(done);
}
