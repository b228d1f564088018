/*
 * Turns a restore set into numbered list files for the restore utility and reports each to the
 * delegate. setRestorSetWithFetchedDetailsOrFiles sorts the set into files and folders, and
 * startProcessFileCreation then takes one of three routes: a single file version, an online
 * restore that lists the files at once and searches the folders, or a local restore that searches
 * for both. One search runs at a time; its rows gather in searchedFilePath, splitIntoLists cuts
 * them into lists, and the finish callback starts the next search. mCompleted keeps the end from
 * being reported twice.
 */
#include "joblists/SolvaneRestoreProcessesFilesCreator.h"
#include "joblists/EngineInputList.h"

#include "foundation/ProfileFileReads.h"
#include "records/EngineArgumentArray.h"
#include "records/StoredVersionName.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "utility/PathList.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr qsizetype kListLines = 1000;      // a list is written at this many lines
// Found lines wait until this many have gathered. splitIntoLists deals them out over two lists
// whose first line also counts, so exactly 2000 lines fill two lists with 999 entries each and
// leave one entry for each of two more.
constexpr qsizetype kPendingSearchLines = 2000;
const char kNightly[] = "BackUp_nightly.";

// "/a/b/" gives "b". "/" gives an empty text, as the loop keeps a lone slash.
QString lastComponent(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.section(QLatin1Char('/'), -1);
}

// "/a/b/" gives "/a"; both "/a" and a bare "a" give "/".
QString parentOf(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype at = p.lastIndexOf(QLatin1Char('/'));
    return at <= 0 ? QStringLiteral("/") : p.left(at);
}

// [snapshot number, rest]: the rest is the path without one leading "/"
// and, inside a nightly snapshot folder, without that folder.
QStringList parentFolderAndFilePath(const QString &line)
{
    // "/BackUp_nightly.3/docs/a" first loses its slash and then the snapshot folder, which leaves
    // "docs/a". Without a nightly folder "/docs/a" gives the same.
    QString rest = line.startsWith(QLatin1Char('/')) ? line.mid(1) : line;
    if (line.contains(QLatin1String(kNightly)))
        rest = rest.section(QLatin1Char('/'), 1);
    return {EngineArgumentArray::snapshotNumber(line), rest};
}

// A restore-set name that may become a list line.
bool usableName(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r')))
        return false;
    // Whole components are compared, so "a/../b" is refused while "a..b" passes.
    return !name.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}


} // namespace

// ---- SolvaneVersionRestoreModel ---------------------------------------------------

SolvaneVersionRestoreModel SolvaneVersionRestoreModel::fromOperationData(const QVariantMap &data)
{
    // A key that is absent leaves its field at 0 or empty.
    SolvaneVersionRestoreModel m;
    m.setVersionRestoreType(VersionRestoreType(data.value(QStringLiteral("versionRestoreType")).toInt()));
    m.setVersion(data.value(QStringLiteral("versionForRestore")).toLongLong());
    m.setFileName(data.value(QStringLiteral("versionRestoreFileName")).toString());
    m.setLMD(data.value(QStringLiteral("OVersionRestoreFileModificationDate")).toString());
    m.setSize(data.value(QStringLiteral("OVersionRestoreFileSize")).toString());
    m.setMSizeinBytes(data.value(QStringLiteral("OVersionRestoreFileSizeInBytes")).toDouble());
    m.setMpcName(data.value(QStringLiteral("mpcName")).toString());
    m.setDisplayName(data.value(QStringLiteral("OVersionRestoreFileDispalyName")).toString());
    return m;
}

// ---- Creation -------------------------------------------------------------------------

const QString &SolvaneRestoreProcessesFilesCreator::relativeMarkerLine()
{
    // As the first line handed to splitIntoLists, this marks lines that are chosen files and not
    // the result of a folder search.
    return EngineArgumentArray::rootLineMarker();
}

SolvaneRestoreProcessesFilesCreator::SolvaneRestoreProcessesFilesCreator(const Context &context)
    : mContext(context)
{
    // Searches and their callbacks belong to the main thread's event loop.
    if (QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
}

SolvaneRestoreProcessesFilesCreator::~SolvaneRestoreProcessesFilesCreator()
{
    // The controller was given this object as its delegate; clearing that keeps it from calling
    // into a destroyed creator.
    if (mSearchController)
        mSearchController->setDelegate(nullptr);
}

void SolvaneRestoreProcessesFilesCreator::trace(const QString &text) const
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("[Restore] %1 ").arg(text), false);
}

bool SolvaneRestoreProcessesFilesCreator::isFileVersionRestore() const
{
    return isFolderVersion() && mContext.versionModel.versionRestoreType() == VersionRestoreType::FileVersion;
}

// True for a single file version too, so the places that treat the two apart ask
// isFileVersionRestore first.
bool SolvaneRestoreProcessesFilesCreator::isFolderVersion() const
{
    const CoreOperationDetailedType t = mContext.operationDetailedType;
    return t == CoreOperationDetailedType::ERestoreVersionOp || t == CoreOperationDetailedType::ERestoreVersionTrashOp;
}

// Gives the marker and the padding only; the caller appends the number. 7 becomes "_HVVER007", 42
// "_HVVER042" and 123 "_HVVER123".
QString SolvaneRestoreProcessesFilesCreator::versionSuffix(qint64 version)
{
    if (version < 10)
        return QStringLiteral("_HVVER00");
    if (version < 100)
        return QStringLiteral("_HVVER0");
    return QStringLiteral("_HVVER");
}

// ---- Restore set ------------------------------------------------------------------------

QStringList SolvaneRestoreProcessesFilesCreator::setRestorSetWithFetchedDetailsOrFiles(
    const QVariantMap &restoreSet, const std::optional<QVariantList> &sizes)
{
    Q_UNUSED(restoreSet);
    // Sizes handed in win over the file, even when they are an empty list. The sets and totals
    // below are added to, not replaced, so a second call with the same entries would list them
    // twice.
    QVariantList entries = sizes ? *sizes : ProfileFileReads::readPropertyListAt(mContext.restoreSetSizeFile).toList();
    const QString serverRoot = mContext.user.serverRoot();
    QVariantList usable;
    for (QVariant &value : entries) {
        QVariantMap entry = value.toMap();
        QString name = entry.value(QStringLiteral("FileName")).toString();
        if (!usableName(name)) {
            trace(QStringLiteral("Restore set entry left out: a name with a line break or \"..\" cannot be listed"));
            // Only this entry is dropped; the others are still restored.
            continue;
        }
        // A deduplicating drive's rows are paths inside the device's folder
        // (by folder boundary: "<root>x/a" is no path of "<root>").
        if (isLocal() && mContext.serverType == AccountServerType::Dedup && name != serverRoot
            && !name.startsWith(serverRoot + QLatin1Char('/'))) {
            // The drive's top itself ("/") is the device's folder.
            name = name == QLatin1String("/") ? serverRoot : serverRoot + QLatin1Char('/') + name;
            // Written back into the entry, so the returned operation set and the restore sets
            // carry the same path. With the root "R", "docs/a" becomes "R/docs/a", "/" becomes
            // "R", and "R/docs" stays.
            entry.insert(QStringLiteral("FileName"), name);
        }
        usable << entry;
    }
    // Names go in here without a snapshot version; only the file and folder sets get the versioned
    // form further down.
    QStringList operationSet;
    for (const QVariant &v : usable)
        operationSet << v.toMap().value(QStringLiteral("FileName")).toString();

    auto take = [this](const QVariantMap &entry) {
        const QString name = entry.value(QStringLiteral("FileName")).toString();
        // Any type other than "Folder", an absent one included, is taken as a file. Only files
        // count towards the totals, and a negative size counts as 0 so that it cannot wrap to a
        // huge unsigned number.
        if (entry.value(QStringLiteral("FileType")).toString() == QLatin1String("Folder")) {
            folderRestoreSet << name;
        } else {
            fileRestoreSet << name;
            mTotalFiles += 1;
            mTotalBytes += quint64(qMax<qint64>(0, entry.value(QStringLiteral("fileSize")).toLongLong()));
        }
    };
    // A snapshot restore adds each entry's version to its name, or keeps the plain name when there
    // is none. For a single file version nothing is taken here, because singleVersionRestore works
    // from the version model and counts the file itself.
    if (mContext.operationDetailedType == CoreOperationDetailedType::OnlineRestoreSnapShotOp) {
        for (const QVariant &v : usable) {
            const QVariantMap e = v.toMap();
            const QVariant version = e.value(QStringLiteral("fileVersion"));
            QString name = e.value(QStringLiteral("FileName")).toString();
            if (version.isValid() && !version.toString().isEmpty())
                name = EngineInputList::snapshotVersionedName(name, version.toString());
            take({{QStringLiteral("FileName"), name},
                  {QStringLiteral("FileType"), e.value(QStringLiteral("FileType"))},
                  {QStringLiteral("fileSize"), e.value(QStringLiteral("fileSize"))}});
        }
    } else if (!isFileVersionRestore()) {
        for (const QVariant &v : usable)
            take(v.toMap());
        if (isLocal()) {
            // Local restores count every file again from the drive's index.
            mTotalFiles = 0;
            // Without this reset a local file would count twice, once from the set and once from
            // its index row.
            mTotalBytes = 0;
        }
    }
    return operationSet;
}

QString SolvaneRestoreProcessesFilesCreator::shownName(const QString &reported) const
{
    // The map is filled on the search callbacks while lookups may come from another thread, so
    // both sides take this lock.
    QMutexLocker lock(&mShownNamesLock);
    if (mShownNames.isEmpty())
        return reported;
    // The utility may report a line with or without its leading "/".
    for (const QString &key : {reported, reported.startsWith(u'/') ? reported.mid(1) : u'/' + reported})
        if (const auto it = mShownNames.constFind(key); it != mShownNames.constEnd())
            return *it;
    return reported;
}

QVariantList SolvaneRestoreProcessesFilesCreator::getParentFolderFileDictWithFileArray(QStringList paths)
{
    // Sorting brings files of one folder together, but a subfolder can still part them: "/a/b",
    // "/a/c/x" and "/a/d" give the groups "/a" with b, "/a/c" with x, and "/a" again with d. Each
    // group is a map with exactly one key, which readers rely on when they call firstKey.
    std::sort(paths.begin(), paths.end());
    QVariantList groups;
    QString folder;
    QStringList names;
    for (const QString &path : paths) {
        const QString parent = parentOf(path);
        if (!names.isEmpty() && parent != folder) {
            groups << QVariantMap{{folder, names}};
            names.clear();
        }
        folder = parent;
        names << lastComponent(path);
    }
    if (!names.isEmpty())
        groups << QVariantMap{{folder, names}};
    return groups;
}

// ---- Start and stop -------------------------------------------------------------------------

void SolvaneRestoreProcessesFilesCreator::startProcessFileCreation()
{
    trace(QStringLiteral("Start process file creation for Restore Process"));
    // Tested first, as a single version needs no search and has nothing in the file and folder
    // sets.
    if (isFileVersionRestore()) {
        singleVersionRestore();
        return;
    }
    isSearchRunning = false;
    // The step methods raise the index before they use it, so -1 makes the first folder number 0.
    currentFolderRestoreSetIndex = -1;
    if (isLocal()) {
        trace(QStringLiteral("Start search for Local Restore"));
        {
            QMutexLocker lock(&mLockforSearchedFile);
            mLocalFileGroups = getParentFolderFileDictWithFileArray(fileRestoreSet);
            // The files now live in the groups; the set is emptied so that they are not listed
            // from both.
            fileRestoreSet.clear();
        }
        mCurrentFileGroupIndex = -1;
        // Queued, so the search starts from this object's own event loop whichever thread called
        // the start.
        QMetaObject::invokeMethod(this, [this] { localStep(); }, Qt::QueuedConnection);
        return;
    }
    // Runs directly on the caller's thread, so the lists of chosen files are written before this
    // returns; only the folder searches are queued.
    startOnlineRestoreForFilesAndSearchForFilteredFolders();
}

void SolvaneRestoreProcessesFilesCreator::stopProcessFileCreation()
{
    trace(QStringLiteral("Stop process file creation for Restore"));
    // Set at once, so a loop in progress on another thread can see it; the rest waits for this
    // object's thread, where the search state is used.
    shouldStopProcessFilesCreation = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A running search is cancelled and searchDidCancel completes. If no search was begun,
            // this completes by itself. If one was begun but no longer runs, completion is left to
            // the search callbacks, which check for the stop.
            if (mSearchController && mSearchController->isRunning())
                mSearchController->cancelSearch();
            else if (!isSearchRunning || !mSearchController)
                completeWithTotals();
        },
        Qt::QueuedConnection);
}

AtomicFile::Options SolvaneRestoreProcessesFilesCreator::listOptions() const
{
    // 0600: only the user the utility runs as reads a list.
    AtomicFile::Options options;
    // The operation folder lies in the profile's home.
    options.trustedBase = Paths::homeHolding(profileName, pathForOperationFolder);
    // Owner and group are set only when the context names them, and then for each list this class
    // writes.
    if (mContext.listOwner) {
        options.owner = mContext.listOwner->first;
        options.group = mContext.listOwner->second;
    }
    return options;
}

void SolvaneRestoreProcessesFilesCreator::singleVersionRestore()
{
    const SolvaneVersionRestoreModel &model = mContext.versionModel;
    mTotalFiles += 1;
    // Clamped before the cast, as a negative double has no valid unsigned value.
    mTotalBytes += quint64(qMax(0.0, model.mSizeinBytes()));
    // Version 3 of "docs/a.txt" gives the line "docs/a.txt_HVVER003".
    QString line = model.fileName() + versionSuffix(model.version()) + QString::number(model.version());
    // A drive's version is the stored file "<machine folder>/<folder
    // id>/<encoded name>" with the version's suffix, each part one plain
    // name; any other line is left to the utility to refuse.
    const QStringList parts = model.fileName().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const auto plain = [](const QString &part) {
        return usableName(part) && !part.contains(QLatin1Char('/')) && part != QLatin1String(".");
    };
    if (isLocal() && parts.size() == 2 && plain(model.mpcName()) && plain(parts[0]) && plain(parts[1])) {
        // With the machine folder "M", the stored file "12/abc" at version 3 gives
        // "M/12/abc_HVVER003".
        line = model.mpcName() + u'/' + parts.join(u'/') + versionSuffix(model.version()) + QString::number(model.version());
        const QString shown = model.displayName().isEmpty() ? parts[1] : model.displayName();
        // Stored with and without the version suffix, so shownName finds the display name
        // whichever form the utility reports.
        QMutexLocker names(&mShownNamesLock);
        mShownNames.insert(line, shown);
        mShownNames.insert(StoredVersionName::withoutVersionSuffix(line), shown);
    }
    const qint64 index = mProcessFilesCreatedCount.load();
    const QString path = pathForOperationFolder + QStringLiteral("File_%1").arg(index);
    QString error;
    if (!AtomicFile::write(path, PathList::bytes({line}), listOptions(), &error))
        trace(QStringLiteral("Could not write %1: %2").arg(path, error));
    {
        QMutexLocker lock(&mLockforSearchedFile);
        // Only the last component is kept, as writeList does for the other lists of chosen files.
        mRestoredPaths << lastComponent(model.fileName());
    }
    if (mDelegate)
        mDelegate->didCreateFileWithIndex(index, mTotalFiles, mTotalBytes, QStringLiteral("File"));
    RestoreListCompletion details;
    details.totalFilesConsidered = 1;
    details.totalFileSizeConsidered = quint64(qMax(0.0, model.mSizeinBytes()));
    complete(details);
}

// ---- Online restore ------------------------------------------------------------------------------

void SolvaneRestoreProcessesFilesCreator::startOnlineRestoreForFilesAndSearchForFilteredFolders()
{
    // Leaves without completing; the queued part of stopProcessFileCreation does that when no
    // search was begun.
    if (stopped())
        return;
    trace(QStringLiteral("Start Online Restore for files and search for Filtered folders"));
    if (!fileRestoreSet.isEmpty()) {
        if (mDelegate)
            mDelegate->didStartEngineFileCreation();
        QStringList lines;
        {
            QMutexLocker lock(&mLockforSearchedFile);
            // The marker has to come first, as splitIntoLists looks at the first line alone to
            // tell chosen files from search results.
            lines << relativeMarkerLine() << fileRestoreSet;
            fileRestoreSet.clear();
        }
        splitIntoLists(lines);
    }
    if (!folderRestoreSet.isEmpty()) {
        QMetaObject::invokeMethod(this, [this] { folderStep(); }, Qt::QueuedConnection);
        return;
    }
    // Reached only without folders; otherwise the last folder search brings the completion.
    completeWithTotals();
}

void SolvaneRestoreProcessesFilesCreator::setUpSearch()
{
    // One controller serves all searches of this creator, so its FileCount runs on from one to the
    // next. mCountAtSearchStart is what separates them.
    mSearchController = SolvaneRestoreSearchController::initForUser(mContext.user);
    mSearchController->setDelegate(this);
    if (isClassic())
        mSearchController->setIsVorn(false);
    mSearchController->setExecutorPath(ruzPath);
    mSearchController->setUserFolderPath(mContext.userFolder);
    mSearchController->setTrustedBase(Paths::homeHolding(profileName, mContext.userFolder));
    mSearchController->setExchangeFolder(mContext.searchFolder);
    mSearchController->setProxyArgument(mContext.proxyArgument);
    mSearchController->setIsDedup(mContext.dedup);
    mSearchController->setSearchKey(QStringLiteral("/"));
    if (isFolderVersion()) {
        mSearchController->setIsFolderVersionRestore(true);
        mSearchController->setFolderVersion(versionForRestore);
    }
    mSearchController->setMIsLocalSearch(isLocal());
    // For a local restore startNextLocalSearch sets this again before each search: 2 for a group
    // of files, 1 for a folder.
    mSearchController->setOpType(isLocal() ? 1 : 0);
}

void SolvaneRestoreProcessesFilesCreator::pointSearch(const QString &path, const QString &key)
{
    trace(QStringLiteral("Restore With Path %1 | searchKey: %2").arg(path, key));
    if (isClassic()) {
        // A classic account is searched within one snapshot: with snapshot number 5 and the rest
        // "docs/", the root is "5/docs/" and the parent folder "docs/".
        const QStringList parts = parentFolderAndFilePath(path);
        mSearchController->setParentFolderPath(parts.at(1));
        mSearchController->setPathRoot(parts.at(0) + QLatin1Char('/') + parts.at(1));
    } else {
        mSearchController->setPathRoot(path);
    }
    mSearchController->setSearchKey(key);
}

// Common entry to the first search of either kind. startNext starts a search and answers true, or
// answers false when nothing is left, which ends the list creation. Later searches do not come
// through here but through searchNextFolder.
void SolvaneRestoreProcessesFilesCreator::searchStep(bool (SolvaneRestoreProcessesFilesCreator::*startNext)())
{
    if (stopped()) {
        completeWithTotals();
        return;
    }
    // Created on the first step, so a restore without searches never has a controller.
    if (!mSearchController)
        setUpSearch();
    // Stays true from the first search on, so a second queued step cannot start another search on
    // the same controller.
    if (isSearchRunning)
        return;
    if (mDelegate)
        mDelegate->didStartEngineFileCreation();
    isSearchRunning = true;
    if (!(this->*startNext)())
        completeWithTotals();
}

void SolvaneRestoreProcessesFilesCreator::folderStep()
{
    searchStep(&SolvaneRestoreProcessesFilesCreator::startNextFolderSearch);
}

bool SolvaneRestoreProcessesFilesCreator::startNextFolderSearch()
{
    // Raised before use and never turned back, so each folder is searched once and a call after
    // the last one answers false.
    ++currentFolderRestoreSetIndex;
    if (currentFolderRestoreSetIndex >= folderRestoreSet.size())
        return false;
    // Kept as it was chosen, without the slash added below, because splitIntoLists builds the list
    // heads and entry names from it.
    currentPathForSearch = folderRestoreSet.at(currentFolderRestoreSetIndex);
    QString path = currentPathForSearch;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    pointSearch(path, QString());
    // Noted before the start, as rows raise the count from then on.
    mCountAtSearchStart = mSearchController->FileCount();
    mSearchController->startSearchWithProcessLib();
    return true;
}

// ---- Local restore -------------------------------------------------------------------------------

void SolvaneRestoreProcessesFilesCreator::localStep()
{
    searchStep(&SolvaneRestoreProcessesFilesCreator::startNextLocalSearch);
}

bool SolvaneRestoreProcessesFilesCreator::startNextLocalSearch()
{
    mSearchController->setLocalIndex(mContext.localIndexFolder, mContext.localDrive);
    // The groups of chosen files come first, then the folders. Once the groups are through, the
    // index only moves further past their end, so later calls go straight to the folders.
    if (++mCurrentFileGroupIndex < mLocalFileGroups.size()) {
        const QVariantMap group = mLocalFileGroups.at(mCurrentFileGroupIndex).toMap();
        currentPathForSearch = group.firstKey();
        mSearchedGroup = group;
        // Cleared for each group, or a name found in an earlier folder would hide a missing file
        // of the same name in this one.
        mFoundNames.clear();
        mSearchController->setOpType(2);
        pointSearch(currentPathForSearch, QString());
        mCountAtSearchStart = mSearchController->FileCount();
        mSearchController->startSearchForFiles(group);
        return true;
    }
    // From here on the rows belong to a folder search, so their names are no longer collected and
    // no chosen file is reported as missing.
    mSearchedGroup.reset();
    if (++currentFolderRestoreSetIndex < folderRestoreSet.size()) {
        currentPathForSearch = folderRestoreSet.at(currentFolderRestoreSetIndex);
        mSearchController->setOpType(1);
        // Both "docs/" and "/docs" come out as "/docs", so the root has one leading slash and none
        // at the end.
        pointSearch(QDir::cleanPath(QLatin1Char('/') + currentPathForSearch), QStringLiteral("/"));
        mCountAtSearchStart = mSearchController->FileCount();
        mSearchController->startLocalSearch();
        return true;
    }
    return false;
}

// ---- Search results ---------------------------------------------------------------------------------

void SolvaneRestoreProcessesFilesCreator::searchDidReceiveData(const QVariantList &records,
                                                               SolvaneRestoreSearchController *)
{
    // Rows that arrive after a stop are dropped, and so are not counted either.
    if (stopped())
        return;
    QStringList lines;
    quint64 bytes = 0;
    for (const QVariant &value : records) {
        const QVariantMap item = value.toMap();
        const QString name = item.value(QStringLiteral("FileName")).toString();
        // Index rows of a local restore name the stored file by its three
        // parts instead; each must be one plain path component.
        bool localRowUsable = isLocal();
        for (const char *key : {"mpcName", "folderID", "encFilename"}) {
            const QString part = item.value(QLatin1String(key)).toString();
            if (!usableName(part) || part.contains(QLatin1Char('/')) || part == QLatin1String("."))
                localRowUsable = false;
        }
        // A name that ends in "/" is a folder and no list line. Online the name itself becomes the
        // line and has to be usable; locally the line is built from the three stored parts, so
        // those are checked instead.
        if (name.endsWith(QLatin1Char('/')) || (isLocal() ? !localRowUsable : !usableName(name)))
            continue;
        QString line = name;
        // The suffix number is the distance between the file's version and the wanted one. With
        // versionForRestore 2, a row of VersionInfo 5 gives 3 and thus "_HVVER003", while
        // VersionInfo 2 gives 0 and the plain name. A distance above 29 also keeps the plain name.
        const qint64 d = item.value(QStringLiteral("VersionInfo")).toLongLong() - versionForRestore;
        const bool olderVersion = isFolderVersion() && versionForRestore >= 1 && d >= 1 && d <= 29;
        if (isLocal()) {
            const QString folderId = item.value(QStringLiteral("folderID")).toString();
            const QString encName = item.value(QStringLiteral("encFilename")).toString();
            // A folder version names the stored file as "/folder/file" without the machine folder;
            // other local restores put the machine folder in front, as in "M/12/abc".
            if (isFolderVersion())
                line = olderVersion ? QStringLiteral("/%1/%2%3%4").arg(folderId, encName, versionSuffix(d)).arg(d)
                                    : QStringLiteral("/%1/%2").arg(folderId, encName);
            else
                line = QStringLiteral("%1/%2/%3").arg(item.value(QStringLiteral("mpcName")).toString(), folderId, encName);
        } else if (olderVersion) {
            // Two paddings are enough here, as the distance is at most 29.
            line = name + (d < 10 ? QStringLiteral("_HVVER00") : QStringLiteral("_HVVER0")) + QString::number(d);
        }
        if (isLocal()) {
            // A folder version's line is reported without its version suffix.
            const QString shown = name.startsWith(u'/') ? name : u'/' + name;
            QMutexLocker names(&mShownNamesLock);
            mShownNames.insert(line, shown);
            mShownNames.insert(StoredVersionName::withoutVersionSuffix(line), shown);
        }
        // Only rows of a group search are remembered; reportFilesNotFound compares them with the
        // chosen names.
        if (mSearchedGroup)
            mFoundNames.insert(lastComponent(name));
        lines << line;
        bytes += quint64(qMax<qint64>(0, item.value(QStringLiteral("FileSize")).toLongLong()));
    }
    // Raised before any list of these rows is written, so the totals reported with a list already
    // include them.
    mTotalFiles += quint64(lines.size());
    mTotalBytes += bytes;
    QStringList batch;
    {
        // The full batch is swapped out under the lock and split after it is released, since
        // writeList takes the same lock.
        QMutexLocker lock(&mLockforSearchedFile);
        searchedFilePath << lines;
        if (searchedFilePath.size() >= kPendingSearchLines)
            batch.swap(searchedFilePath);
    }
    if (!batch.isEmpty())
        splitIntoLists(batch);
}

void SolvaneRestoreProcessesFilesCreator::searchDidFinishSuccessfully(SolvaneRestoreSearchController *controller)
{
    // After a stop nothing more is reported or searched, lines still waiting are not written, and
    // the creation completes with the totals so far.
    if (!stopped()) {
        trace(QStringLiteral("Search did finish successfully"));
        // The controller counts over all its searches; this folder's count
        // is what it found since this search started.
        const bool groupSearch = mSearchedGroup.has_value();
        // reportFilesNotFound resets mSearchedGroup, so the kind of search had to be noted before
        // this call.
        if (groupSearch)
            reportFilesNotFound();
        // A root that is not there and a root with nothing in it are told apart. If the count was
        // 40 at the start and is still 40, the search found nothing; 55 would mean 15 files. A
        // folder version that finds nothing is not reported as empty.
        if (controller->rootNotFound() && !groupSearch)
            reportMissingFolder(controller->rootPath());
        else if (controller->FileCount() == mCountAtSearchStart && !isFolderVersion())
            reportEmptyFolder(controller->rootPath(), groupSearch);
        // When another search was started its own callback carries on, so completion has to wait.
        if (searchNextFolder())
            return;
    }
    if (mTotalFiles.load() == 0)
        trace(QStringLiteral("There are no files from search"));
    completeWithTotals();
}

namespace {

// A chosen item the account or the drive lacks: a failed file, named with
// its reason in the session log's form.
SolvaneOperationErrorDataModel missingItemError(const QString &path, const QString &reason)
{
    SolvaneOperationErrorDataModel error;
    error.setFailureType(OperationFailureType::Failure);
    error.setErrorCode(OperationErrorCode::FileMissing);
    error.setErrorFileName(path);
    error.setErrorDescription(
        QStringLiteral("Error Info: [%1] %2 Reason: %3").arg(HVUtility::getSessionLogTime().toUpper(), path, reason));
    return error;
}

} // namespace

void SolvaneRestoreProcessesFilesCreator::reportMissingFolder(const QString &root)
{
    if (!mDelegate)
        return;
    QString path = root;
    // Trailing slashes go but a lone "/" stays; with the slash added below, "docs/" is reported as
    // "/docs".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    // The chosen folder is not on the account: it fails as a chosen file
    // the account lacks does, and the folders beside it are still restored.
    trace(QStringLiteral("The chosen folder %1 is not on the account").arg(path));
    mDelegate->didFindItemNotRestorable(missingItemError(path, QStringLiteral("Path not Found")));
}

void SolvaneRestoreProcessesFilesCreator::reportEmptyFolder(const QString &root, bool groupSearch)
{
    SolvaneOperationErrorDataModel error;
    error.setErrorDescription(
        QStringLiteral("Empty Folder encountered: [%1] %2").arg(HVUtility::getSessionLogTime().toUpper(), root));
    error.setFailureType(OperationFailureType::Failure);
    // A chosen folder with nothing in it is not restored. A group of chosen
    // files that found nothing has had each file named and counted: its
    // folder is no item of the user's and is only traced, not shown as one
    // more problem naming nothing.
    if (groupSearch) {
        trace(error.errorDescription());
    } else if (mDelegate) {
        error.setErrorFileName(root);
        mDelegate->didFindItemNotRestorable(error);
    }
}

bool SolvaneRestoreProcessesFilesCreator::searchNextFolder()
{
    QStringList batch;
    {
        QMutexLocker lock(&mLockforSearchedFile);
        // Waiting lines are written before the next search begins, because splitIntoLists builds
        // heads and entries from currentPathForSearch, which the next search overwrites. This also
        // writes the remainder of the last folder, however few lines it has.
        batch.swap(searchedFilePath);
    }
    if (!batch.isEmpty())
        splitIntoLists(batch);
    return isLocal() ? startNextLocalSearch() : startNextFolderSearch();
}

void SolvaneRestoreProcessesFilesCreator::reportFilesNotFound()
{
    // Needs a group to be set, which the caller checks. It is copied and reset first, so one group
    // is reported at most once.
    const QVariantMap group = *mSearchedGroup;
    mSearchedGroup.reset();
    if (group.isEmpty() || !mDelegate)
        return;
    const QString folder = group.firstKey();
    QSet<QString> reported;
    for (const QVariant &value : group.first().toList()) {
        const QString name = value.toString();
        // Names are compared exactly, and a name chosen twice is reported once: with a, b and b
        // chosen and only a found, b gives one error.
        if (mFoundNames.contains(name) || reported.contains(name))
            continue;
        reported.insert(name);
        // The file as the user chose it; the drive has no copy to restore.
        QString path = folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
        if (!path.startsWith(u'/'))
            path.prepend(u'/');
        trace(QStringLiteral("No row in the drive's index for the chosen file %1").arg(path));
        mDelegate->didFindItemNotRestorable(missingItemError(path, QStringLiteral("No such file or directory")));
    }
}

void SolvaneRestoreProcessesFilesCreator::searchDidCancel(SolvaneRestoreSearchController *)
{
    // Completes with plain totals even when they are 0; unlike completeWithTotals, a cancel brings
    // no "no files" error.
    RestoreListCompletion details;
    details.totalFilesConsidered = mTotalFiles;
    details.totalFileSizeConsidered = mTotalBytes;
    complete(details);
}

void SolvaneRestoreProcessesFilesCreator::searchDidFailWithError(const QString &errorText,
                                                                 SolvaneRestoreSearchController *)
{
    // A stop or a failure without a text is no critical error. With files already counted the
    // creation completes with the totals and an error text; otherwise it completes as one that
    // found nothing.
    if (stopped() || errorText.isEmpty()) {
        if (mTotalFiles.load() > 0) {
            RestoreListCompletion details;
            details.totalFilesConsidered = mTotalFiles;
            details.totalFileSizeConsidered = mTotalBytes;
            details.errorString = QStringLiteral("Unable to continue the restore operation.");
            complete(details);
        } else {
            completeWithTotals();
        }
        return;
    }
    trace(QStringLiteral("Search did fail with error with error string %1").arg(errorText));
    SolvaneOperationErrorDataModel error;
    // Sets a description from the error text first; the cases below replace it where the cause is
    // not the network, and the last one fills in a text if it is still empty.
    error.errorDescriptionForSearchFailureErrors(errorText);
    if (isLocal())
        error.setErrorDescription(errorText); // the drive's own reason, no network one
    else if (errorText.startsWith(QLatin1String("Could not start ")))
        error.setErrorDescription(QStringLiteral("Reason: ") + errorText); // the utility's, no network one
    if (error.errorDescription().isEmpty())
        error.setErrorDescription(errorText.contains(QLatin1String("device is deleted/removed"), Qt::CaseInsensitive)
                                      ? QStringLiteral("Reason: Device deleted from account.")
                                      : QStringLiteral("Reason: Unable to connect to server."));
    error.setFailureType(OperationFailureType::Critical);
    mCompleted = true; // the manager ends list creation on this error
    if (mDelegate)
        mDelegate->didEncounterFileErrorFileListCreationWithDetails(error);
}

// ---- Completion ------------------------------------------------------------------------------------------

void SolvaneRestoreProcessesFilesCreator::completeWithTotals()
{
    RestoreListCompletion details;
    // Finding no files is still a completion, only with an error record in its details instead of
    // totals.
    if (mTotalFiles.load() > 0) {
        details.totalFilesConsidered = mTotalFiles;
        details.totalFileSizeConsidered = mTotalBytes;
    } else {
        SolvaneOperationErrorDataModel error;
        error.setErrorDescription(QStringLiteral("Reason: There are no files to restore"));
        details.errorData = error;
    }
    complete(details);
}

void SolvaneRestoreProcessesFilesCreator::complete(const RestoreListCompletion &details)
{
    // Stop, cancel, failure and the last search can each get here. The exchange lets only the
    // first through, so the delegate hears of one end at most.
    if (mCompleted.exchange(true))
        return;
    if (mDelegate)
        mDelegate->didCompleteFileListCreationWithDetails(details);
}

// ---- Lists ---------------------------------------------------------------------------------------------------

void SolvaneRestoreProcessesFilesCreator::addFirstElementForRestoreForArray(QStringList &list, bool relative) const
{
    // The first line tells where the entries below it start: the marker for chosen files, "//" for
    // a local restore, the nightly snapshot folder itself for a classic account, and otherwise the
    // parent of the searched folder. The parent fits because splitIntoLists puts the folder's own
    // name at the start of each entry.
    if (relative)
        list << relativeMarkerLine();
    else if (isLocal())
        list << QStringLiteral("//");
    else if (isClassic() && lastComponent(currentPathForSearch).contains(QLatin1String(kNightly)))
        list << currentPathForSearch;
    else
        list << parentOf(currentPathForSearch);
}

void SolvaneRestoreProcessesFilesCreator::splitIntoLists(QStringList lines)
{
    const bool relative = !lines.isEmpty() && lines.first() == relativeMarkerLine();
    if (relative)
        lines.removeFirst();
    // Lines go to the two lists in turn, even positions to the first and odd ones to the second.
    // Each always starts with its head line, so a size of 1 means an empty list.
    QStringList lists[2];
    addFirstElementForRestoreForArray(lists[0], relative);
    addFirstElementForRestoreForArray(lists[1], relative);
    const QString folderName = lastComponent(currentPathForSearch);
    QString trailing;

    // A classic list gets one more line at its end: the snapshot number of its entries, or "*"
    // when they come from a folder search. The list is then started again with a new head.
    auto flush = [&](QStringList &list) {
        if (isClassic())
            list << (trailing.isEmpty() ? QStringLiteral("*") : trailing);
        writeList(list, relative);
        list.clear();
        addFirstElementForRestoreForArray(list, relative);
    };

    for (qsizetype k = 0; k < lines.size() && !stopped(); ++k) {
        QString line = lines.at(k);
        if (!relative && !isLocal() && !isClassic()) {
            QString rest = line;
            // For the searched folder "/home/docs", the line "/home/docs/a/b.txt" leaves
            // "a/b.txt", becomes "docs/a/b.txt" and is listed as "/docs/a/b.txt" under the head
            // "/home". A line without the searched path keeps its whole text behind the folder
            // name.
            const qsizetype at = rest.indexOf(currentPathForSearch);
            if (at >= 0 && !currentPathForSearch.isEmpty()) {
                rest.remove(at, currentPathForSearch.size());
                // The rest begins with the separator the folder's own path
                // ended at; the folder's name brings its own.
                while (rest.startsWith(QLatin1Char('/')))
                    rest.remove(0, 1);
            }
            line = folderName + QLatin1Char('/') + rest;
        }
        const QStringList parts = parentFolderAndFilePath(line);
        const QString next = k + 1 < lines.size() ? lines.at(k + 1) : QString();
        // A classic list of chosen files ends in one snapshot number, so it may hold only files of
        // that snapshot. With the numbers 3, 3 and 4, both lists are written after the second
        // line, each ending in 3, and the third line begins a new one.
        const bool boundary = isClassic() && relative && parts.at(0) != EngineArgumentArray::snapshotNumber(next);
        trailing = isClassic() && relative ? parts.at(0) : QString();
        // Every entry is a path from its list's top, "/"-led.
        lists[k % 2] << QLatin1Char('/') + parts.at(1);
        for (QStringList &list : lists) {
            // The head counts towards the limit, so a full list has 999 entries. At a snapshot
            // change a list with nothing but its head is not written.
            if (list.size() >= kListLines || (boundary && list.size() > 1))
                flush(list);
        }
    }
    // After a stop the partly filled lists are dropped.
    if (stopped())
        return;
    for (QStringList &list : lists) {
        if (list.size() > 1)
            flush(list);
    }
}

bool SolvaneRestoreProcessesFilesCreator::writeList(const QStringList &lines, bool relative)
{
    const qint64 index = mProcessFilesCreatedCount.load();
    // The folder is joined without a separator, so pathForOperationFolder has to end in "/". The
    // first list is "File_0".
    const QString path = pathForOperationFolder + QStringLiteral("File_%1").arg(index);
    QString error;
    if (!AtomicFile::write(path, PathList::bytes(lines), listOptions(), &error)) {
        trace(QStringLiteral("Could not write %1: %2").arg(path, error));
        return false;
    }
    // Raised only after a successful write, so a list that failed leaves its number to the next
    // one and the numbers have no gap.
    ++mProcessFilesCreatedCount;
    {
        QMutexLocker lock(&mLockforSearchedFile);
        // The first line is the head, and for a classic account the last is the snapshot number or
        // "*"; neither is a restored path.
        const qsizetype last = isClassic() ? lines.size() - 1 : lines.size();
        for (qsizetype i = 1; i < last; ++i) {
            const QString entry = StoredVersionName::withoutVersionSuffix(lines.at(i));
            // Chosen files are kept by name alone, others as a cleaned path without leading
            // slashes: "/docs//a" becomes "docs/a".
            mRestoredPaths << (relative ? lastComponent(entry)
                                        : QDir::cleanPath(entry).remove(QRegularExpression(QStringLiteral("^/+"))));
        }
    }
    // Told last, so a delegate that asks for restoredPaths here already finds this list's entries.
    if (mDelegate)
        mDelegate->didCreateFileWithIndex(index, mTotalFiles, mTotalBytes, QStringLiteral("File"));
    return true;
}

QStringList SolvaneRestoreProcessesFilesCreator::restoredPaths() const
{
    // Hands out a copy made under the lock, so a caller can read it while further lists are
    // written.
    QMutexLocker lock(&mLockforSearchedFile);
    return mRestoredPaths;
}
