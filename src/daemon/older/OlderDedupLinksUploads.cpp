// The hand-over with the uploads: which of them are stored, what enters the
// account, and the end of the links whatever the uploads did.
#include "older/OlderDedupLinks.h"
#include "older/OlderDedupLinksCommon.h"

#include "filestate/SVServerDatabaseUpdater.h"

#include <QDir>
#include <QVariantMap>

using namespace OlderDedupLinksCommon;

void OlderDedupLinks::recordInAccount(const QList<Upload> &files, bool links)
{
    if (!mUpdater || files.isEmpty())
        return;
    QVariantList records;
    for (const Upload &f : files) {
        records.append(QVariantMap{{QStringLiteral("FILE_PATH"), serverName(f.path)},
                                   {QStringLiteral("CHECKSUM"), f.checksum},
                                   {QStringLiteral("VERSION"), QStringLiteral("1")},
                                   {QStringLiteral("REPO_NUMBER"), QStringLiteral("NA")},
                                   {QStringLiteral("REF_ID"), QStringLiteral("NA")},
                                   {QStringLiteral("SOFT_LINK"), links ? QStringLiteral("1") : QStringLiteral("0")},
                                   {QStringLiteral("FULLPATH_SEEKID"), QStringLiteral("NA")},
                                   {QStringLiteral("fileSize"), QString::number(f.size)}});
    }
    // Through the updater: links and uploads each where they belong while
    // the account database is not downloaded, and a refused batch kept.
    // Waited for: the run's next steps read the account database.
    for (const QVariant &r : std::as_const(records))
        mUpdater->addRecord(r.toMap());
    mUpdater->flushPendingRecords();
    mUpdater->waitForAllUpdates();
}

void OlderDedupLinks::closeAccountRun()
{
    if (!mUpdater)
        return;
    mUpdater->setCompletionStatus();
    mUpdater->waitForAllUpdates();
}

QStringList OlderDedupLinks::linkedPaths() const
{
    QStringList paths;
    paths.reserve(mChecked.size() + mMade.size());
    for (const Upload &file : mChecked)
        paths << file.path;
    for (const Upload &file : mMade)
        paths << file.path;
    return paths;
}

QList<OlderDedupLinks::File> OlderDedupLinks::madeLinks() const
{
    QList<File> files;
    files.reserve(mMade.size());
    for (const Upload &f : mMade)
        files.append({f.path, f.size, f.checksum});
    return files;
}

void OlderDedupLinks::abandon()
{
    if (mEnded)
        return;
    mEnded = true;
    flushHeldWaiting();
    // Lists queued while the set was sorted start no more; those running
    // are stopped, and what they made so far stays made.
    qsizetype queued = 0;
    {
        std::lock_guard lock(mQueueLock);
        mQueued.clear();
        queued = mQueuedFiles.size();
    }
    killLinkRuns();
    // What the check found or linked is in the account whatever the
    // uploads did.
    recordInAccount(mFound, false);
    recordInAccount(mChecked, true);
    recordInAccount(mMade, true);
    closeAccountRun();
    mLinked = mMade.size();
    mLinkFailed = mLinkFiles.size() + queued - mLinked;
}

void OlderDedupLinks::runAfterFailedUploads()
{
    if (mEnded || mLinksRunning)
        return;
    // None of this run's uploads is taken as stored: the copies of their
    // contents count as failed. The copies of contents the account held
    // already are linked all the same.
    QSet<QString> notStored;
    for (const Upload &f : std::as_const(mUploads))
        notStored.insert(f.path);
    setFailedUploads(notStored);
    mUploads.clear();
    mAfterFailedUploads = true;
    run();
}

void OlderDedupLinks::setFailedUploads(const QSet<QString> &paths)
{
    if (paths.isEmpty() || mEnded || mLinksRunning)
        return;
    QList<Upload> stored;
    for (const Upload &f : std::as_const(mUploads))
        if (!paths.contains(f.path))
            stored.append(f);
    mUploads = stored;
    QList<Upload> files;
    QStringList lines, targets;
    for (qsizetype i = 0; i < mLinkFiles.size(); ++i) {
        if (paths.contains(mLinkTargets.at(i))) {
            ++mTargetFailed;
            continue;
        }
        files.append(mLinkFiles.at(i));
        lines << mLinkLines.at(i);
        targets << mLinkTargets.at(i);
    }
    mLinkFiles = files;
    mLinkLines = lines;
    mLinkTargets = targets;
}

void OlderDedupLinks::relistedUploadsEnded(const QSet<QString> &failed)
{
    if (!std::exchange(mRelistPending, false))
        return;
    QList<Upload> stored;
    for (const Upload &f : std::as_const(mRelisted)) {
        // A failed one is counted by the upload run that failed it.
        if (!failed.contains(f.path))
            stored.append(f);
    }
    // Their contents are on the server under their own paths now: later
    // runs link to them, never to the copy the service lost.
    recordInAccount(stored, false);
    closeAccountRun();
}

void OlderDedupLinks::end(const Outcome &outcome)
{
    if (mEnded)
        return;
    mEnded = true;
    // The copies still to go up enter the account when they have.
    mRelistPending = !outcome.uploads.isEmpty();
    if (!mRelistPending)
        closeAccountRun();
    if (!mFolder.isEmpty()) {
        QDir(mFolder).removeRecursively();
        mFolder.clear();
    }
    emit finished(outcome);
}
