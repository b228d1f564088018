// Feeding the driver: the files of a backup and the paths of a restore go
// into numbered lists, written to the run's folder as they fill; an engine
// takes a list as its input.
#include "older/OlderEngineDriver.h"
#include "older/OlderEngineDriverPrivate.h"

#include "utility/PathList.h"

#include <QFile>

#include <algorithm>
#include <utility>

using namespace OlderEngineDriverPrivate;

void OlderEngineDriver::addFile(const QString &file, qint64 size, const QString &listLine)
{
    if (const std::optional<QString> line = OlderEngineLists::refusal(file, size, mSetup.fat, mSetup.jobRunner)) {
        logSkipped(*line);
        return;
    }
    // A file that goes another way is still part of the job's set.
    if (mSetup.divert && mSetup.divert(file, size)) {
        mRun.totalBytes += size;
        ++mDivertedFiles;
        return;
    }
    mRun.totalBytes += size;
    writeLists(mLists.add(listLine.isEmpty() ? file : listLine, size));
    mRun.filesConsidered = mLists.filesListed();
}

void OlderEngineDriver::addEmptyFolder(const QString &path)
{
    if (mSetup.jobRunner)
        writeLists(mLists.addFolder(path));
}

void OlderEngineDriver::deliveryArrived(const QVariantMap &record)
{
    if (!mRun.transferredAtDelivery)
        return;
    const QString name = record.value(QStringLiteral("filename")).toString();
    const bool transfer = record.value(QStringLiteral("tansferMode")).toString() != QLatin1String("[Sync File]");
    if (transfer || !mDeliveredToEngineOne.contains(name)) {
        mRun.transferred[0] = record.value(OlderEngineProgress::deliverySessionKey()).toULongLong() + mRun.previousRuns[0];
        mRun.totalTransferredBytes = mRun.transferred[0] + mRun.transferred[1] + mRun.otherStageBytes;
    }
    mDeliveredToEngineOne.insert(name);
}

void OlderEngineDriver::addUnreadableFolders(const QStringList &folders)
{
    mUnreadableFolders += folders;
}

void OlderEngineDriver::logSkipped(const QString &line)
{
    trace(line);
    emit sessionLine(line);
}

void OlderEngineDriver::addRestorePaths(const QStringList &paths)
{
    writeLists(mLists.dealRestore(paths));
    mRun.filesConsidered = mLists.filesListed();
}

void OlderEngineDriver::addRestoreGroup(const QString &root, const QStringList &paths)
{
    writeLists(mLists.dealRestoreUnder(root, paths));
    mRun.filesConsidered = mLists.filesListed();
}

void OlderEngineDriver::addRestoreGroups(const QList<QPair<QString, QStringList>> &groups)
{
    QList<OlderEngineLists::List> lists;
    qsizetype position = 0;
    for (const auto &[root, paths] : groups) {
        lists += mLists.dealRestoreUnder(root, paths, position);
        position += paths.size();
    }
    writeLists(lists);
    mRun.filesConsidered = mLists.filesListed();
}

void OlderEngineDriver::endBatch()
{
    if (!mRun.isRestore())
        writeLists(mLists.endBatch());
    mRun.filesConsidered = mLists.filesListed();
}

void OlderEngineDriver::finishFeeding()
{
    // The storage walk's end: a stopped run leaves what it still held, and
    // a run that got no list at all concludes without an engine.
    if (storageTraces() && !mRun.isRestore() && mRun.cancelling && mLists.hasPending())
        trace(QStringLiteral("Exit backup formally from did end calculation 1 (mSelectedFilePaths has count)"));
    if (!mRun.isRestore())
        writeLists(mLists.finish());
    // A set whose files all went to the small files' stage is not empty:
    // that stage's lists follow. Nor is one whose small files' stage got
    // nothing: its large files went first.
    if (storageTraces() && !mRun.isRestore() && !mRun.cancelling && mLists.count() == 0 && mDivertedFiles == 0 && !mSetup.smallFilesStage)
        trace(QStringLiteral("Exit backup formally from did end calculation 3 (islessThan3mbBackupsetEmpty)"));
    mRun.filesConsidered = mLists.filesListed();
    // A classic backup whose whole set gave no list ends failed here, with
    // nothing for an engine (a stopped run reports its cancel instead).
    if (mSetup.utility && !mRun.isRestore() && mLists.count() == 0 && !mRun.cancelling)
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("operationDidFailWithError 3"), true);
    mFeedingDone = true;
    mRun.shouldDecreaseCount = true;
    // A file skipped before the walk's count was known comes off it now, as
    // one reported later does at once: it is counted as skipped, never as
    // one of the considered files that nothing else counts.
    if (mRun.tempFileCount != 0) {
        mRun.filesConsidered = std::max<qint64>(0, mRun.filesConsidered - mRun.tempFileCount);
        if (mRun.dedupFilesConsidered != 0)
            mRun.dedupFilesConsidered = std::max<qint64>(0, mRun.dedupFilesConsidered - mRun.tempFileCount);
        if (!mRun.isOnlineBackup() && mRun.failureCount >= mRun.tempFileCount)
            mRun.failureCount -= mRun.tempFileCount;
        mRun.tempFileCount = 0;
    }
    // A run started before feeding ended that got no list has nothing to
    // wait for (a classic deal may give its one list to engine 2 alone).
    if (mRun.startMs && !mEnded && !mEngines[0].started && !mEngines[1].started)
        cleanUp();
}

void OlderEngineDriver::walkStopped(bool holding) const
{
    if (!storageTraces() || mRun.isRestore())
        return;
    if (holding)
        trace(QStringLiteral("Exit backup formally from did end calculation 1 (mSelectedFilePaths has count)"));
    // With no engine under way the stopped run concludes without one.
    if (!mEngines[0].started && !mEngines[1].started)
        trace(QStringLiteral("Exit backup formally from did end calculation 3 (islessThan3mbBackupsetEmpty)"));
}

void OlderEngineDriver::concludeFormally() const
{
    if (!storageTraces() || mRun.isRestore() || mRun.cancelling)
        return;
    if (mRun.failureCount > 0)
        trace(QStringLiteral("operationDidFailWithError 3"));
    else if (!mRun.underMaintenance)
        traceSuccess(QStringLiteral("Successfully operationDidFinishSuccessfully 3"));
}

bool OlderEngineDriver::wouldList(const QString &file, qint64 size) const
{
    return !OlderEngineLists::refusal(file, size, mSetup.fat, mSetup.jobRunner);
}

void OlderEngineDriver::writeLists(const QList<OlderEngineLists::List> &lists)
{
    if (lists.isEmpty())
        return;
    const QString writer = mRun.isRestore() ? QStringLiteral("writeRestoreSetList") : QStringLiteral("writeBackupSetList");
    trace(QStringLiteral("In %1").arg(writer));
    writeDealtLists(lists);
    trace(QStringLiteral("Exit of %1").arg(writer));
}

void OlderEngineDriver::writeDealtLists(const QList<OlderEngineLists::List> &lists)
{
    for (const OlderEngineLists::List &list : lists) {
        // The storage utility reads the lines joined by line feeds, the
        // last one bare; the classic utility takes a name only once its
        // line feed arrives.
        if (list.dealEnd && storageTraces())
            trace(list.engine == 1 ? QStringLiteral("-------normally  engine 1 is running  -- ")
                                   : QStringLiteral("-------normally   engine 2 is running  -- "));
        QByteArray text = PathList::bytes(list.lines);
        if (!mSetup.utility && text.endsWith('\n'))
            text.chop(1);
        writeExchangeFile(listName(list.number), text);
        // An engine that has not had a list yet takes the one dealt to it
        // (the classic deal: only when that one is the next to go, so that
        // no list is skipped or run twice).
        const int e = list.engine - 1;
        mDealtEngines.resize(std::max<qsizetype>(mDealtEngines.size(), list.number + 1));
        mDealtEngines[list.number] = e;
        if (mRun.startMs && !mEnded && !mRun.cancelling && !mEngines[e].started && (e == 0 || mSetup.twoEngines)
            && mListsOnTheFly + 1 < mLists.count() && (!mSetup.utility || list.number == mListsOnTheFly + 1)) {
            mEngines[e].started = true;
            if (moveListToEngine(++mListsOnTheFly, e))
                firstLaunch(e);
        }
    }
}

bool OlderEngineDriver::moveListToEngine(int list, int engine)
{
    QFile file(path(listName(list)));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    if (mRun.isRestore()) {
        // The root line tells the command line where the list's paths lie.
        const qsizetype end = text.indexOf(u'\n');
        const QString root = end < 0 ? text : text.left(end);
        text = end < 0 ? QString() : text.mid(end + 1);
        // Each engine keeps the root of its own list for its retries.
        mEngines[engine].restoreRootMarker = root == OlderEngineLists::restoreRootMarker();
        mEngines[engine].restoreFolder = mEngines[engine].restoreRootMarker ? QString() : root;
        if (mSetup.utility)
            text = mSetup.utility->restoreInput(mEngines[engine].restoreFolder, mEngines[engine].restoreRootMarker, text);
    }
    if (!writeExchangeFile(inputListName(engine), text.toUtf8()))
        return false;
    QFile::remove(file.fileName());
    mEngines[engine].list = list;
    mRun.backupFileList[engine].clear();
    mRun.filesToBeSkipped[engine].clear();
    return true;
}
