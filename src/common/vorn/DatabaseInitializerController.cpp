/*
 * Gathers what the utility reports in memory first and touches the catalogue files only around
 * that. startIndexing resets the run's state, starts the engine and opens the build;
 * updateProgress fills mOutputList and mFolderOrder as lines come in; processFinishedOfEngine
 * writes the folders in that order and renames the build over the current catalogue. mStopped and
 * mHadError carry a stop or a failed opening over to that last step, where they prevent the swap.
 * The path, property list and header line helpers at the end take no part in a run.
 */
#include "vorn/DatabaseInitializerController.h"

#include "catalogue/CatalogueSupport.h"
#include "user/User.h"
#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <thread>

const char *const DatabaseInitializerController::kStopText = "stop re-Indexing";
const char *const DatabaseInitializerController::kTempStructureFolder = "6D8E774E749";

namespace {

// "/" + machine folder + the parent of the reported path ("/" adds nothing).
QString folderKey(const QString &mpc, const QString &reportedPath)
{
    QString parent = Catalogue::parentPath(reportedPath.startsWith(QLatin1Char('/')) ? reportedPath
                                                                                      : QLatin1Char('/') + reportedPath);
    // A file at the top has the parent "/", which would make the key "/M/" where "/M" is wanted;
    // "a/b/c.txt" on M gives "/M/a/b".
    if (parent == QLatin1String("/"))
        parent.clear();
    return QStringLiteral("/%1%2").arg(mpc, parent);
}

} // namespace

DatabaseInitializerController::DatabaseInitializerController(QObject *parent)
    : QObject(parent), mEngine(new SolvaneProcessLib(this, this))
{
}

// The build's file is not deleted here; the next startIndexing for the same folder and user clears
// it.
DatabaseInitializerController::~DatabaseInitializerController()
{
    if (fileListDbQuery)
        fileListDbQuery->abandonReIndex();
}

QString DatabaseInitializerController::catalogueName() const
{
    return User::sharedUser()->UserName();
}

QString DatabaseInitializerController::catalogueFolder() const
{
    const AppFileCode code = mIsWifiDevice ? AppFileCode::WifiLDBLocalFolder : AppFileCode::LDBLocalFolderOfRestoreSource;
    if (HVUtility::isDedupServer())
        return Catalogue::deviceCatalogueFolderFor(code, serverRootDestinationPath);
    return Catalogue::catalogueFolderFor(code);
}

void DatabaseInitializerController::startIndexing()
{
    mStopped = false;
    mHadError = false;
    // A stopped run leaves its collected entries behind; without this they would be written into
    // the new run's build.
    mOutputList.clear();
    mFolderOrder.clear();
    // Kept for the whole run, so that a setter called meanwhile does not change the folder in
    // which files are deleted or renamed at the end.
    mCatalogueFolder = catalogueFolder();
    mRunFolder = std::make_unique<QTemporaryDir>();   // 0700, private to this run
    const QString output = mRunFolder->filePath(QStringLiteral("reindexOutput.txt"));
    const QString error = mRunFolder->filePath(QStringLiteral("reindexError.txt"));

    UtilityArgumentRequest request;
    request.ruzPath = mExecutorPath;
    request.poratbleDest = mDestinationDrive;
    request.output = output;
    request.error = error;
    if (HVUtility::isDedupServer())
        request.serverRoot = serverRootDestinationPath;
    mArguments = SVSupportFileManager::svFileManager()->getArgumentsForOperationType(3, false, request, true);

    mEngine->setErrorDataText(error);
    mEngine->setOutDataText(output);
    mEngine->setArguments(mArguments.arguments);
    // The engine starts before the build is opened. That works because updateProgress only gathers
    // entries in memory; the build gets its rows once the end of the process is reported.
    mEngine->startProcess();
    if (mDelegateObj)
        mDelegateObj->databaseInitialisationDidStart(this);

    // A build left by an earlier run that never ended must not lend its
    // rows to this one.
    if (!mCatalogueFolder.isEmpty())
        LocalSVDatabaseWrapper().removeDataBaseAtPath(mCatalogueFolder + catalogueName()
                                                      + LocalSVDatabaseWrapper::kReindexSuffix
                                                      + LocalSVDatabaseWrapper::kCatalogueExtension);
    fileListDbQuery = std::make_unique<LocalSVDatabaseWrapper>();
    fileListDbQuery->setIsCalledFromReindexing(true);
    fileListDbQuery->setIsWifiDestination(mIsWifiDevice);
    if (mCatalogueFolder.isEmpty()
        || !fileListDbQuery->initializeDatabaseAtPath(mCatalogueFolder,
                                                       catalogueName() + LocalSVDatabaseWrapper::kReindexSuffix, true)) {
        Catalogue::trace(QStringLiteral("Re-index: the new catalogue cannot be created in %1").arg(mCatalogueFolder));
        fileListDbQuery.reset();
        // The utility is not stopped here. When its end is reported, this flag keeps
        // processFinishedOfEngine from the swap, and the delegate still gets its finish call.
        mHadError = true;
        return;
    }
    fileListDbQuery->initializeReIndex();
}

// For the delegate a stopped run ends with the fail call carrying kStopText;
// databaseInitialisationDidFinish does not follow.
void DatabaseInitializerController::stopIndexing()
{
    // Set before stopProcess, so that an end reported from inside that call already meets the flag
    // and returns early.
    mStopped = true;
    mEngine->stopProcess();
    if (fileListDbQuery) {
        fileListDbQuery->abandonReIndex();
        fileListDbQuery.reset();
    }
    if (!mCatalogueFolder.isEmpty()) {
        LocalSVDatabaseWrapper().removeDataBaseAtPath(mCatalogueFolder + catalogueName()
                                                      + LocalSVDatabaseWrapper::kReindexSuffix
                                                      + LocalSVDatabaseWrapper::kCatalogueExtension);
    }
    if (mDelegateObj)
        mDelegateObj->databaseInitialisationDidFailWitherror(QString::fromLatin1(kStopText));
}

void DatabaseInitializerController::updateProgress(const QString &lines, SolvaneProcessLib *engine)
{
    Q_UNUSED(engine);
    for (const QString &line : lines.split(QLatin1Char('\n'))) {
        if (line.size() <= 22)
            continue;
        FileTransferData record;
        if (HVSYNCParser::ParseLineStr(line, record, 0) != 0)
            continue;
        const QString fname = record.fname();
        // A parse result of 0 does not promise a name: an XML line without a usable attribute also
        // gives 0, with the record still cleared.
        if (fname.isEmpty() || fname == QLatin1String("(null)"))
            continue;
        const QString key = folderKey(record.mpc(), fname);
        // Tested before the append below, because operator[] creates the entry. mFolderOrder thus
        // holds a key once, in the order first seen, which a QHash does not keep.
        if (!mOutputList.contains(key))
            mFolderOrder << key;
        mOutputList[key] << QVariantMap{{QStringLiteral("FilePath"), fname.section(QLatin1Char('/'), -1)},
                                         {QStringLiteral("FileSize"), record.size()},
                                         {QStringLiteral("FileModificationTime"), record.mod_time()},
                                         {QStringLiteral("VersionNumber"), record.file_ver()},
                                         {QStringLiteral("folderID"), record.folder_id()},
                                         {QStringLiteral("mpcName"), record.mpc()},
                                         {QStringLiteral("encFilename"), record.enc_name()}};
    }
}

void DatabaseInitializerController::getError(const QString &text, SolvaneProcessLib *engine)
{
    Q_UNUSED(engine);
    // A warning about one file does not spoil the rest of the rebuild: the
    // text is passed on as it came and the run goes on. Only the utility's
    // exit status decides whether the new catalogue replaces the old one.
    if (mDelegateObj)
        mDelegateObj->databaseInitialisationDidFailWitherror(text);
}

// Also works with no wrapper open, as after a failed opening in startIndexing; then only the file
// is deleted, unless keepBuild is set.
void DatabaseInitializerController::finishWithoutSwap(bool keepBuild)
{
    if (fileListDbQuery) {
        fileListDbQuery->abandonReIndex();
        fileListDbQuery.reset();
    }
    if (!keepBuild && !mCatalogueFolder.isEmpty())
        LocalSVDatabaseWrapper().removeDataBaseAtPath(mCatalogueFolder + catalogueName()
                                                      + LocalSVDatabaseWrapper::kReindexSuffix
                                                      + LocalSVDatabaseWrapper::kCatalogueExtension);
}

// Checks in a fixed order: a stop, a missing destination, a failed run, and only then the swap.
// Every path but the stop ends with databaseInitialisationDidFinish, so that call says the run is
// over, not that the catalogue was replaced.
void DatabaseInitializerController::processFinishedOfEngine(SolvaneProcessLib *engine)
{
    Q_UNUSED(engine);
    if (mStopped) {
        // The stop already removed the new catalogue and told the delegate.
        return;
    }
    const bool endedWell = !mHadError && mEngine->terminationStatus() == 0 && fileListDbQuery;
    if (!QFileInfo(mDestinationDrive).isDir()) {
        // The destination went away: nothing is written, moved or deleted;
        // both catalogues stay as they are (the next run clears the build).
        finishWithoutSwap(true);
    } else if (!endedWell) {
        if (!mHadError)
            Catalogue::trace(QStringLiteral("Re-index: the utility ended with status %1; the catalogue is kept")
                                 .arg(mEngine->terminationStatus()));
        finishWithoutSwap();
    } else {
        for (const QString &key : std::as_const(mFolderOrder)) {
            // updateProgress gathers no time or size for folders, so the folder row gets an empty
            // time and a fixed size.
            didFinishEnumerationForFolder({{QStringLiteral("FilePath"), key},
                                           {QStringLiteral("FileModificationTime"), QStringLiteral("")},
                                           {QStringLiteral("FileSize"), QStringLiteral("1024")}});
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (fileListDbQuery->concludeReIndex()) {
            const QString base = mCatalogueFolder + catalogueName();
            const QString built = base + LocalSVDatabaseWrapper::kReindexSuffix + LocalSVDatabaseWrapper::kCatalogueExtension;
            const QString current = base + LocalSVDatabaseWrapper::kCatalogueExtension;
            // rename(2) replaces the old catalogue in one step; its WAL
            // companions belong to the old file and go with it.
            if (::rename(QFile::encodeName(built).constData(), QFile::encodeName(current).constData()) == 0) {
                QFile::remove(current + QStringLiteral("-wal"));
                QFile::remove(current + QStringLiteral("-shm"));
                // The old companions have to go first: QFile::rename does not overwrite an
                // existing file, unlike rename(2) above.
                QFile::rename(built + QStringLiteral("-wal"), current + QStringLiteral("-wal"));
            }
        } else {
            finishWithoutSwap();
        }
        fileListDbQuery.reset();
    }
    mRunFolder.reset();
    if (mDelegateObj)
        mDelegateObj->databaseInitialisationDidFinish(this);
}

void DatabaseInitializerController::didFinishEnumerationForFolder(const QVariantMap &folder)
{
    if (!fileListDbQuery || !QFileInfo(mDestinationDrive).isDir())
        return;
    const QString key = folder.value(QStringLiteral("FilePath")).toString();
    fileListDbQuery->addFolderToDatabase(folder);
    fileListDbQuery->addFilesToDatabase(mOutputList.value(key), key);
    // Frees the written entries; a second call with the same key would add the folder with an
    // empty file list.
    mOutputList.remove(key);
}

// Runs in the calling thread, whatever its name says. If the parent folder cannot be made nothing
// is written; an unusable entry is skipped and the others go on.
void DatabaseInitializerController::createTempStructureInBackground(const QVariantMap &request)
{
    const QString parent = request.value(QStringLiteral("parentPath")).toString();
    if (!Catalogue::makeFolder(parent))
        return;
    for (const QVariant &v : request.value(QStringLiteral("filePaths")).toList()) {
        const QVariantMap f = v.toMap();
        const QString name = f.value(QStringLiteral("FilePath")).toString();
        // Only a plain name stays directly inside parent; one with "/" or the name ".." could lead
        // elsewhere, and "." is the folder itself.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..") || name == QLatin1String("."))
            continue;
        const QString path = parent + QLatin1Char('/') + name;
        if (QFileInfo::exists(path))
            continue;
        // Text without a zone is read as local time. Text that does not fit the pattern gives an
        // invalid time, and the file then carries 0.0.
        QDateTime time = QDateTime::fromString(f.value(QStringLiteral("FileModificationTime")).toString(),
                                               QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        PropertyList::writeFile(path, QVariantMap{{QStringLiteral("FileModificationDate"),
                                                   time.isValid() ? double(time.toSecsSinceEpoch()) : 0.0},
                                                  {QStringLiteral("Filesize"), f.value(QStringLiteral("FileSize"))}});
    }
}

// Only builds text and does not look at the disk. Empty parts are dropped, so "//M//R/" gives the
// same as "/M/R"; "/M" gives the temporary folder itself, and a path without parts a null string.
QString DatabaseInitializerController::getMPCNameForFolder(const QString &folder) const
{
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QString();
    QString path = mDestinationDrive + QLatin1Char('/') + parts.first() + QLatin1Char('/') + QLatin1String(kTempStructureFolder);
    if (parts.size() > 1)
        path += QLatin1Char('/') + parts.mid(1).join(QLatin1Char('/'));
    return path;
}

// Cuts line in place, so the buffer must be writable and must outlive name. "T:disk:10:20" gives
// the name "disk" and the numbers 10 and 20.
int get_header_details_for_portable(char *line, char **name, qint64 *first, qint64 *second)
{
    if (!line)
        return 0;
    char *colon = std::strchr(line, ':');
    if (!colon)
        return 0;
    *name = colon + 1;
    char *nameEnd = std::strchr(colon + 1, ':');
    if (!nameEnd)
        return 0;
    *nameEnd = '\0';
    // A failure from here on leaves traces: "T:disk:10" returns 0, yet name is set and line is
    // already cut after "disk".
    char *firstEnd = std::strchr(nameEnd + 1, ':');
    if (!firstEnd)
        return 0;
    *firstEnd = '\0';
    *first = std::strtoll(nameEnd + 1, nullptr, 10);
    *second = std::strtoll(firstEnd + 1, nullptr, 10);
    return 1;
}
