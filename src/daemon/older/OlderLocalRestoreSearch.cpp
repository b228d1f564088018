/*
 * Turns a restore choice into list lines by running one catalogue query at a time through a search
 * controller that reports back to this object. start() sets the controller up, builds the parent
 * folder groups and calls next(), which takes the groups first and the chosen folders after them.
 * Each query that ends well queues another next(), until nothing is left and finished goes out.
 * Rows that arrive meanwhile pass through lineOf and leave in signals, and the path behind each
 * line is kept for shownName. A failed or cancelled query clears the running flag, which ends the
 * chain.
 */
#include "older/OlderLocalRestoreSearch.h"

#include "catalogue/CatalogueSupport.h"

#include "joblists/SolvaneRestoreProcessesFilesCreator.h"
#include "logging/HVBackupProgressLogger.h"
#include "older/OlderRestoreFeed.h"

#include <QDir>
#include <QMetaObject>

std::optional<QString> OlderLocalRestoreSearch::lineOf(const QVariantMap &row, qint64 folderVersion)
{
    if (folderVersion <= 0)
        return Catalogue::storedFileLine(row);
    const QString folderId = row.value(QStringLiteral("folderID")).toString();
    const QString encName = row.value(QStringLiteral("encFilename")).toString();
    // Folder id 12 and encoded name ab give "/12/ab" plus the version suffix. A row whose name
    // ends in "/" gives no line.
    if (row.value(QStringLiteral("FileName")).toString().endsWith(u'/') || !Catalogue::isPlainName(folderId)
        || !Catalogue::isPlainName(encName))
        return std::nullopt;
    // Versions 1 to 29 back from the newest are kept beside it.
    return QStringLiteral("/%1/%2").arg(folderId, encName)
           + OlderRestoreFeed::folderVersionSuffix(row.value(QStringLiteral("VersionInfo")).toLongLong(), int(folderVersion));
}

OlderLocalRestoreSearch::OlderLocalRestoreSearch(const Setup &setup, QObject *parent)
    : QObject(parent)
    , mSetup(setup)
{
}

OlderLocalRestoreSearch::~OlderLocalRestoreSearch()
{
    // mSearch is destroyed only after this body has run, so its pointer back to this object is
    // cleared first.
    if (mSearch)
        mSearch->setDelegate(nullptr);
}

void OlderLocalRestoreSearch::start()
{
    mSearch = SolvaneRestoreSearchController::initForUser(mSetup.account);
    mSearch->setDelegate(this);
    mSearch->setMIsLocalSearch(true);
    mSearch->setLocalIndex(mSetup.indexFolder, mSetup.drive);
    if (mSetup.folderVersion > 0) {
        mSearch->setIsFolderVersionRestore(true);
        mSearch->setFolderVersion(mSetup.folderVersion);
    }
    mGroups = SolvaneRestoreProcessesFilesCreator::getParentFolderFileDictWithFileArray(mSetup.files);
    mRunning = true;
    next();
}

void OlderLocalRestoreSearch::next()
{
    if (!mRunning)
        return;
    // A stop between two queries: the next one is not started.
    if (mCancelled) {
        mRunning = false;
        emit cancelled();
        return;
    }
    // Both counters start at -1 and are not reset, so an object serves one start(). With two
    // groups the calls reach 0 and 1; the third gives 2, fails this test and falls through to the
    // first folder.
    if (++mGroup < mGroups.size()) {
        mCurrentFolder.clear();
        mSearch->setOpType(2);
        mSearch->startSearchForFiles(mGroups.at(mGroup).toMap());
        return;
    }
    if (++mFolder < mSetup.folders.size()) {
        // The added "/" makes the path absolute and cleanPath folds a doubled one: "Users/a/" and
        // "/Users/a" both become "/Users/a".
        mCurrentFolder = QDir::cleanPath(u'/' + mSetup.folders.at(mFolder));
        mFound = 0;
        mSearch->setOpType(1);
        mSearch->setPathRoot(mCurrentFolder);
        mSearch->startLocalSearch();
        return;
    }
    mRunning = false;
    emit finished();
}

QString OlderLocalRestoreSearch::shownName(const QString &line) const
{
    // The utility may report a line with or without its leading "/".
    QString key = line;
    if (!mShownNames.contains(key) && key.startsWith(u'/'))
        key.remove(0, 1);
    return mShownNames.value(key, line);
}

void OlderLocalRestoreSearch::cancel()
{
    if (!mRunning || !mSearch)
        return;
    // With a query running, the end comes through searchDidCancel. Between two queries the flag
    // alone does it: the queued next() sees it and emits cancelled.
    mCancelled = true;
    if (mSearch->isRunning())
        mSearch->cancelSearch();
}

void OlderLocalRestoreSearch::searchDidReceiveData(const QVariantList &records, SolvaneRestoreSearchController *)
{
    QStringList lines, small;
    const bool split = mSetup.smallFileLimit >= 0 && mSetup.folderVersion <= 0;
    for (const QVariant &v : records) {
        const QVariantMap row = v.toMap();
        const std::optional<QString> line = lineOf(row, mSetup.folderVersion);
        if (!line)
            continue;
        if (const QString path = row.value(QStringLiteral("FileName")).toString(); !path.isEmpty())
            mShownNames.insert(*line, path.startsWith(u'/') ? path : u'/' + path);
        bool sized = false;
        // A size that is missing or not a number keeps the line with the large ones. With a limit
        // of 100, a file of 100 bytes is small and one of 101 is not.
        const qint64 size = row.value(QStringLiteral("FileSize")).toLongLong(&sized);
        (split && sized && size <= mSetup.smallFileLimit ? small : lines) << *line;
    }
    mFound += lines.size() + small.size();
    if (!lines.isEmpty())
        emit linesFound(lines);
    if (!small.isEmpty())
        emit smallLinesFound(small);
}

void OlderLocalRestoreSearch::searchDidFinishSuccessfully(SolvaneRestoreSearchController *)
{
    if (!mCurrentFolder.isEmpty())
        emit folderSearched(mCurrentFolder, mFound);
    // Files or folders still to search: the restore waits for their queries.
    if (mGroup + 1 < mGroups.size() || mFolder + 1 < mSetup.folders.size())
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("-------return from search did finish--"), true);
    // The next query starts from the event loop, not inside this callback.
    QMetaObject::invokeMethod(this, [this] { next(); }, Qt::QueuedConnection);
}

void OlderLocalRestoreSearch::searchDidFailWithError(const QString &error, SolvaneRestoreSearchController *)
{
    // Cleared before the signal, so that a slot asking isRunning() gets false.
    mRunning = false;
    emit failed(error);
}

void OlderLocalRestoreSearch::searchDidCancel(SolvaneRestoreSearchController *)
{
    mRunning = false;
    emit cancelled();
}
