#include "vorn/VornSearchController.h"

#include "platform/KeyedArchive.h"
#include "utility/HVUtility.h"
#include "utility/SVSupportFileManager.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const int kSearchColumns = 1;
const QString kPageRoot = QStringLiteral("search");

} // namespace

VornSearchController::VornSearchController(QObject *parent) : QObject(parent), mCommandExe(new SVCommandExcecuter(this)) {}

VornSearchController::~VornSearchController() = default;

void VornSearchController::run(const UtilityArgumentList &list, bool commandFile)
{
    mSecrets = list.secrets;
    mIsRunning = true;
    mSearchWasCancelled = false;
    mSpool = std::make_unique<VornCommand::RunFolder>(QStringLiteral("SearchRefFilePath"));
    QStringList arguments = list.arguments;
    if (commandFile) {
        mArguments = std::make_unique<VornCommand::RunFolder>();
        QString error;
        const QString file = mArguments->writeList(QStringLiteral("SearchArguments.txt"), arguments, &error);
        if (file.isNull()) {
            mIsRunning = false;
            if (mDelegateObj)
                mDelegateObj->searchDidFailWithError(error, this);
            return;
        }
        arguments << file;
    }
    mCommandExe->setCommandString(mSVSExecutorPath);
    mCommandExe->setIsUtf8Commnd(commandFile);
    mCommandExe->setCommandArguments(arguments);
    mCommandExe->setDelegate(this);
    mCommandExe->performAsynchronousExecutionFor(2, mSpool->folder());
    if (mDelegateObj)
        mDelegateObj->searchDidStart(this);
}

void VornSearchController::startSearch()
{
    UtilityArgumentRequest request;
    request.proxyargument = UtilityArgumentRequest::proxyArgumentFromSettings();
    request.root = mRootPath;
    request.serachkey = mSearchkey;
    int set = 14;
    if (mSearchInTrash) {
        set = 16;
    } else if (isFolderVersionRestore) {
        set = 15;
        request.folderVersion = QString::number(folderVersion);
    }
    run(SVSupportFileManager::svFileManager()->getArgumentsForOperationType(set, false, request, true), false);
}

void VornSearchController::startPaginationSearch()
{
    mCurrentPage = 0;
    mLastType = QStringLiteral("");
    mShouldContinue = false;
    createTempSearchFolder();
    searchRow(0);
}

std::pair<int, UtilityArgumentRequest> VornSearchController::pageRequest(qint32 r) const
{
    UtilityArgumentRequest request;
    request.proxyargument = UtilityArgumentRequest::proxyArgumentFromSettings();
    request.root = mRootPath;
    request.serachkey = mSearchkey;
    qint32 row = r;
    if (HVUtility::isDedupServer()) {
        qint32 folderRow = 0;
        row = 0;
        if (mLastType.isEmpty() && r == 0)
            row = folderRow = r;
        else if (mLastType == QLatin1String("D"))
            folderRow = r;
        else
            row = r;
        request.flrowid = QString::number(folderRow);
        request.deviceid = mDelegateObj ? mDelegateObj->mRestoreDeviceId() : QString();
    }
    request.rowid = QString::number(row);
    return {mSearchInTrash ? 18 : 17, request};
}

void VornSearchController::searchRow(qint32 rowId)
{
    const auto [set, request] = pageRequest(rowId);
    run(SVSupportFileManager::svFileManager()->getArgumentsForOperationType(set, false, request, true), true);
}

void VornSearchController::cancelSearch()
{
    mSearchWasCancelled = true;
    mIsRunning = false;
    if (!mIsLocalSearch && mCommandExe->isRunning())
        mCommandExe->stopProcess();
}

void VornSearchController::readOutPut(SVCommandExcecuter *)
{
    if (!mSpool)
        return;
    const QString folder = mSpool->folder();
    VornCommand::readSpooledPieces(folder, [this] { return mSearchWasCancelled; },
                                   [this](const QStringList &lines) { parseSearchOutput(lines); });
}

void VornSearchController::vornTaskFinished(SVCommandExcecuter *executer)
{
    mSecrets.reset();
    mArguments.reset();
    if (mSearchWasCancelled) {
        mSpool.reset();
        mIsRunning = false;
        mFileList.clear();
        if (mDelegateObj)
            mDelegateObj->searchDidCancel(this);
        return;
    }
    parseSearchOutput(VornCommand::replyLines(executer));
    mSpool.reset();
    mIsRunning = false;
    // The utility writes to its error stream only when the search went
    // wrong, with or without its "svvorn error:" prefix (a refused password
    // reads "password mismatch"): either is a failure, never an empty result.
    const QString marker = QStringLiteral("svvorn error:");
    const QString error = executer->errorStr().trimmed();
    if (error.isEmpty() && !HVUtility::isString(executer->outStr(), marker)) {
        if (mDelegateObj)
            mDelegateObj->searchDidFinishSuccessfully(this);
        mFileList.clear();
    } else if (mDelegateObj) {
        mDelegateObj->searchDidFailWithError(error.isEmpty() ? executer->outStr().trimmed() : error, this);
    }
}

std::optional<ListingEntry> VornSearchController::searchEntry(const VornFileListHandler &record, bool typed)
{
    if (record.fileName().isEmpty())
        return std::nullopt;
    const QString type = record.fileType();
    const bool isTyped = typed && (type == QLatin1String("D") || type == QLatin1String("F"));
    if (!isTyped && record.fileName().endsWith(QLatin1Char('/')))
        return std::nullopt;
    const bool folder = isTyped && type == QLatin1String("D");
    auto orDefault = [folder](const QString &value, const char *fallback) {
        return value.isNull() && folder ? QString::fromLatin1(fallback) : value;
    };
    ListingEntry entry;
    entry.insert(QStringLiteral("FileName"), record.fileName());
    const std::pair<const char *, QString> rest[] = {
        {"VersionInfo", orDefault(record.fileVersion(), "-")},
        {"FileSize", orDefault(record.fileSize(), "-")},
        {"FileModificationDate", record.modificationTime()},
        {"ThumbnailStatus", orDefault(record.thumbnail(), "0")},
        {"InTrash", record.inTrash()},
        {"RefId", record.refId()},
    };
    for (const auto &[key, value] : rest) {
        if (value.isNull())
            return entry;
        entry.insert(QLatin1String(key), value);
    }
    if (isTyped)
        entry.insert(QStringLiteral("FileType"), type);
    return entry;
}

void VornSearchController::parseSearchOutput(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    QList<ListingEntry> page;
    for (const QString &line : lines) {
        VornFileListHandler record;
        if (HVSYNCParser::ParseLineStr(line, record, kSearchColumns) != 0)
            continue;
        if (std::optional<ListingEntry> entry = searchEntry(record, true))
            page.append(*entry);
    }
    if (mDelegateObj)
        mDelegateObj->searchDidReceiveData(page, this);
    mFileList += page;
}

void VornSearchController::createTempSearchFolder()
{
    mPages = std::make_unique<VornCommand::RunFolder>();
    mPages->folder();
}

void VornSearchController::deleteTempSearchFolder()
{
    mPages.reset();
}

QString VornSearchController::getAbsFileNameFromIndex(int index) const
{
    return mPages ? mPages->folder() + QStringLiteral("/search_%1").arg(index) : QString();
}

bool VornSearchController::dumpSearchInfoFile(const QList<ListingEntry> &entries, qint64 rowId)
{
    if (entries.isEmpty() || !mPages)
        return false;
    QVariantList list;
    for (const ListingEntry &entry : entries)
        list.append(entry);
    const QVariantMap page{{QString::number(rowId), list}};
    return KeyedArchive::writeFile(getAbsFileNameFromIndex(mCurrentPage), kPageRoot, page, 0600);
}

std::optional<QVariantMap> VornSearchController::loadArchivedFile(int index) const
{
    const QString path = getAbsFileNameFromIndex(index);
    if (path.isNull() || !QFileInfo::exists(path))
        return std::nullopt;
    bool ok = false;
    const QVariant value = KeyedArchive::readFile(path, kPageRoot, &ok);
    if (!ok || !value.canConvert<QVariantMap>())
        return std::nullopt;
    return value.toMap();
}

void VornSearchController::deletePageFromIndex(int index)
{
    for (int n = index; n <= mMaxPage; ++n)
        QFile::remove(getAbsFileNameFromIndex(n));
}
