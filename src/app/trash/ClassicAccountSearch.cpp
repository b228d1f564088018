/*
 * Searches an account by running the rsync-protocol utility once and filtering its listing.
 * startPaginationSearch ends the earlier run, starts a child process and returns; when the process
 * ends, its output goes through rowsOf and reaches the delegate as one batch, followed by the end.
 * mRun names the current run and is the state the methods share: isRunning reads it, stop clears
 * it, and a handler whose run is no longer mRun does nothing.
 */
#include "ClassicAccountSearch.h"

#include "AppRestoreRun.h"

#include "platform/Paths.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "vorn/SVRBackupManager.h"

#include <QDir>
#include <QProcess>

ClassicAccountSearch::ClassicAccountSearch() = default;

ClassicAccountSearch::~ClassicAccountSearch() { stop(); }

// mRun is cleared and the signals are cut before the kill, so a killed process cannot report
// itself as a failed search. The wait blocks the calling thread for up to 2 s.
void ClassicAccountSearch::stop()
{
    if (!mRun)
        return;
    // Never deleted here: this may be called from the run's own signal.
    QProcess *run = std::exchange(mRun, nullptr);
    run->disconnect();
    run->kill();
    run->waitForFinished(2000);
    run->deleteLater();
}

QList<ListingEntry> ClassicAccountSearch::rowsOf(const QString &output, const QString &root, const QString &key)
{
    // With root "Docs", a listed "a/b.txt" of size "1,234" becomes "/Docs/a/b.txt" of size "1234".
    const QString base = QDir::cleanPath(u'/' + root);
    QList<ListingEntry> rows;
    // The view hands a pattern ("*needle*"); a plain word matches anywhere.
    const QString pattern = key.contains(u'*') || key.contains(u'?') ? key : QStringLiteral("*%1*").arg(key);
    for (ListingEntry row : SVRBackupManager::listedFiles(output.split(u'\n'), pattern)) {
        row.insert(QStringLiteral("FileName"),
                   QDir::cleanPath(base + u'/' + row.value(QStringLiteral("FileName")).toString()));
        row.insert(QStringLiteral("FileSize"), row.value(QStringLiteral("FileSize")).toString().remove(u','));
        rows << row;
    }
    return rows;
}

void ClassicAccountSearch::startPaginationSearch()
{
    stop();
    setCurrentPage(0);
    setMaxPage(0);
    setShouldContinue(false);
    const SVRBackupManager::Account account = ApplicationTransfers::classicAccount();
    const QString root = pathRoot();
    // The slash added at the end makes rsync list what the folder holds and not the folder itself,
    // so the paths come relative to root and rowsOf can put root before them.
    const QString folder = QDir::cleanPath(u'/' + root);
    const QStringList args = SVRBackupManager::listingArguments(
        HVLocalizedString(QStringLiteral("RsyncDirectPort")),
        QStringLiteral("%1@%2::havrel%3").arg(account.userName, account.server,
                                               folder == QLatin1String("/") ? folder : folder + u'/'));
    QProcess *run = SVRBackupManager::listingProcess(account.password, this);
    mRun = run;
    const QString key = searchKey();
    auto done = [this, run, root, key](bool started) {
        if (mRun != run)
            return;
        run->deleteLater();
        const QString out = started ? QString::fromUtf8(run->readAllStandardOutput()) : QString();
        const QString err = started ? QString::fromUtf8(run->readAllStandardError()).trimmed() : QStringLiteral("not started");
        const QList<ListingEntry> rows = rowsOf(out, root, key);
        // A nonzero exit code fails the search only when no row came: a listing that broke off or
        // skipped some folders still shows what it found.
        if (!started || run->exitStatus() != QProcess::NormalExit || (run->exitCode() != 0 && rows.isEmpty())) {
            HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("Classic search failed: %1").arg(err), true);
            mRun = nullptr;
            if (mDelegate)
                mDelegate->searchDidFailWithError(err.isEmpty() ? QStringLiteral("error: the listing failed") : err);
            return;
        }
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("Classic search of %1 below %2: %3 files found").arg(key, root).arg(rows.size()), false);
        // Still running while the rows and the end are told: the view
        // checks it.
        if (mDelegate && !rows.isEmpty())
            mDelegate->searchDidReceiveData(rows);
        // The view may have cancelled or started another search while it took the rows; the end of
        // this run is then no longer its business.
        if (mRun != run)
            return;
        if (mDelegate)
            mDelegate->searchDidFinishSuccessfully();
        if (mRun == run)
            mRun = nullptr;
    };
    connect(run, &QProcess::finished, this, [done] { done(true); });
    // A crash is signalled here and by finished as well, so only a failed start, which has no
    // finished signal, is taken from this one.
    connect(run, &QProcess::errorOccurred, this, [done](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            done(false);
    });
    if (mDelegate)
        mDelegate->searchDidStart();
    run->start(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathRsync"))), args);
}

void ClassicAccountSearch::cancelSearch()
{
    const bool was = mRun != nullptr;
    stop();
    if (was && mDelegate)
        mDelegate->searchDidCancel();
}
