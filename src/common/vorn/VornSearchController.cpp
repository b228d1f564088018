#include "vorn/VornSearchController.h"

#include "platform/KeyedArchive.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kPageRoot = QStringLiteral("search");

} // namespace

VornSearchController::VornSearchController(QObject *parent) : QObject(parent), VornSearchRun(this) {}

VornSearchController::~VornSearchController() = default;

void VornSearchController::run(const UtilityArgumentList &list, bool commandFile)
{
    mSecrets = list.secrets;
    beginRun();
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
    mCommandExe->setIsUtf8Commnd(commandFile);
    startUtility(arguments);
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

std::optional<QString> VornSearchController::failureOf(SVCommandExcecuter *executer) const
{
    // The utility's own failure marker in either text fails the search, as
    // does a run that never reached the server or whose credentials were
    // refused (those texts carry no marker); anything else on the error
    // stream, a warning, leaves a search whose rows came in whole. A run
    // that could not connect, or that ended badly without a single row, is
    // no empty result either: the server was never asked or never answered.
    const QString marker = QStringLiteral("svvorn error:");
    const QString error = executer->errorStr().trimmed();
    const QString output = executer->outStr();
    const bool marked = HVUtility::isString(error, marker) || HVUtility::isString(output, marker);
    const bool refused = executer->isNetworkError(error) || isConnectFailure(error)
                         || error.contains(QLatin1String("password mismatch"), Qt::CaseInsensitive)
                         || error.contains(QLatin1String("encryption verification failed"), Qt::CaseInsensitive);
    const std::optional<int> exit = executer->exitCode();
    const bool endedBadlyEmpty = mRunRows == 0 && exit != 0;
    if (!marked && !refused && !endedBadlyEmpty)
        return std::nullopt;
    if (!error.isEmpty())
        return error;
    // The reason of a marker in the reply is its own line, not the rows
    // around it.
    if (marked) {
        QStringList lines;
        for (const QString &line : output.split(u'\n')) {
            if (HVUtility::isString(line, marker))
                lines << line.trimmed();
        }
        return lines.join(u'\n');
    }
    return exit ? QStringLiteral("The search ended with exit status %1 and no reply.").arg(*exit)
                : QStringLiteral("The search utility did not run to its end.");
}

bool VornSearchController::isConnectFailure(const QString &errorText)
{
    // The utility's lines for a server or proxy it could not reach:
    // "svvorn: connect: <reason>", "svvorn: connect to proxy <host:port>:
    // <reason>", "svvorn: proxy <host:port> refused the tunnel: ...".
    return errorText.contains(QLatin1String("svvorn: connect")) || errorText.contains(QLatin1String("svvorn: proxy "));
}

std::optional<ListingEntry> VornSearchController::searchEntry(const VornFileListHandler &record, bool typed)
{
    return VornSearchRows::entry(record, typed);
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
