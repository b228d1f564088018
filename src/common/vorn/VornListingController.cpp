#include "vorn/VornListingController.h"

#include "catalogue/CatalogueSupport.h"
#include "user/User.h"
#include "vorn/CatalogueRequest.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"
#include "vorn/VornCommandSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const int kListingColumns = 10;

QString xmlEscaped(const QString &value)
{
    QString out = value.toHtmlEscaped();
    out.replace(QLatin1Char('\''), QStringLiteral("&apos;"));
    return out;
}

QString stripOneSlash(QString text)
{
    if (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

VornListingController::VornListingController(QObject *parent)
    : QObject(parent), mCommandExe(new SVCommandExcecuter(this))
{
}

VornListingController::~VornListingController() = default;

std::optional<VornListingController::Plan> VornListingController::listingPlan() const
{
    Plan plan;
    plan.request.proxyargument = UtilityArgumentRequest::proxyArgumentFromSettings();
    plan.request.filepath = mRootPath;
    const ListingOwner owner = mDelegateObj ? mDelegateObj->listingOwner() : ListingOwner::Other;
    if (mIsSnapShotClicked) {
        plan.set = 9;
        plan.request.enddate = HVUtility::convertDateFormatToUnix(mEndDateOfSnapShot);
        plan.request.deviceid = mDeviceId;
        return plan;
    }
    if (HVUtility::isDedupServer()) {
        if (owner == ListingOwner::RestoreBrowser) {
            if (mDeviceId.isEmpty())
                return std::nullopt;
            plan.set = 7;
            plan.request.deviceid = mDeviceId;
        } else if (owner == ListingOwner::DedupTrashView) {
            plan.set = 8;
            plan.request.deviceid = mDeviceId;
        }
    } else if (User::sharedUser()->isNewDBVornUser() && owner == ListingOwner::DedupTrashView) {
        plan.set = 8;
    }
    return plan;
}

void VornListingController::startListing(bool local)
{
    if (local) {
        const bool dedup = HVUtility::isDedupServer();
        QString name = User::sharedUser()->UserName();
        if (name.isEmpty())
            name = SVSupportFileManager::svFileManager()->solvaneUserName();
        const QString folder = dedup ? Catalogue::deviceCatalogueFolderFor(AppFileCode::LDBLocalFolderOfRestoreSource, mDeviceId)
                                     : Catalogue::catalogueFolderFor(AppFileCode::LDBLocalFolderOfRestoreSource);
        const QString deviceId = mDelegateObj ? mDelegateObj->mRestoreDeviceId() : QString();
        const CatalogueQuery query{{QStringLiteral("RootPath"), catalogueRootPath(mRootPath, deviceId, dedup)},
                                   {QStringLiteral("LDBFolderPath"), folder},
                                   {QStringLiteral("UserName"), name}};
        VornCommand::runCatalogueRequest(
            this, {folder, name, dedup, [query](LocalSVDatabaseWrapper &w) { w.fetchChildrenForPath(query); }},
            [this](const VornCommand::CatalogueAnswer &a) { catalogueListingEnded(a.failed, a.error, a.output); });
        if (mDelegateObj)
            mDelegateObj->fileListingDidStart(this);
        return;
    }
    mIsRunning = true;
    const std::optional<Plan> plan = listingPlan();
    mCommandExe->setCommandString(mSVSExecutorPath);
    mCommandExe->setDelegate(this);
    if (plan) {
        UtilityArgumentList list =
            SVSupportFileManager::svFileManager()->getArgumentsForOperationType(plan->set, false, plan->request, true);
        mSecrets = std::move(list.secrets);
        mCommandExe->setCommandArguments(list.arguments);
        mCommandExe->performAsynchronousExecutionFor(5, QString());
    } else {
        VornCommand::trace(QStringLiteral("====bypass , no device id================== ======================"));
        mIsRunning = false;
    }
    if (mDelegateObj)
        mDelegateObj->fileListingDidStart(this);
}

void VornListingController::cancelListing()
{
    if (mCommandExe->isRunning())
        mCommandExe->stopProcess();
}

void VornListingController::vornTaskFinished(SVCommandExcecuter *executer)
{
    mSecrets.reset();
    // A run that failed, or never reached the server (its texts carry no
    // "error"), is no empty folder.
    if (HVUtility::isStringContainsKeyStringCaseInsesitive(executer->errorStr(), QStringLiteral("error"))
        || executer->isNetworkError(executer->errorStr())) {
        mIsRunning = false;
        if (mDelegateObj)
            mDelegateObj->fileListingDidFailWithError(executer->errorStr(), this);
        return;
    }
    parseReply(VornCommand::replyLines(executer));
}

QString VornListingController::catalogueRootPath(const QString &root, const QString &deviceId, bool dedup)
{
    if (!dedup || root.isEmpty())
        return root;
    const qsizetype slash = root.indexOf(QLatin1Char('/'));
    const QString first = slash < 0 ? root : root.left(slash);
    const QString rest = slash < 0 ? QString() : root.mid(slash + 1);
    if (first == deviceId)
        return rest.isEmpty() ? deviceId : deviceId + QLatin1Char('/') + rest;
    return deviceId + QLatin1Char('/') + root;
}

void VornListingController::catalogueListingEnded(bool failed, const QString &error, const QVariant &entries)
{
    if (failed) {
        VornCommand::trace(QStringLiteral("queryFailedWithError %1").arg(error));
        if (mDelegateObj)
            mDelegateObj->fileListingDidFailWithError(this);
        return;
    }
    mFileList.clear();
    for (const QVariant &entry : entries.toList())
        mFileList.append(entry.toMap());
    mIsListingInProgress = false;
    if (mDelegateObj)
        mDelegateObj->fileListingDidFinishSuccessfully(this);
}

ListingEntry VornListingController::entryFromRecord(const QString &root, const VornFileListHandler &record)
{
    ListingEntry entry;
    entry.insert(QStringLiteral("FileName"), root + QLatin1Char('/') + record.fileName());
    const std::pair<const char *, QString> rest[] = {
        {"VersionInfo", record.fileVersion()},       {"FileSize", record.fileSize()},
        {"FileType", record.fileType()},             {"FileModificationDate", record.modificationTime()},
        {"ThumbnailStatus", record.thumbnail()},
    };
    for (const auto &[key, value] : rest) {
        if (value.isNull())
            break;
        entry.insert(QLatin1String(key), value);
    }
    return entry;
}

void VornListingController::parseReply(const QStringList &lines)
{
    // An empty reply is an empty folder: every listing ends in one report,
    // or the folder would wait for its rows forever.
    for (const QString &line : lines) {
        VornFileListHandler record;
        if (HVSYNCParser::ParseLineStr(line, record, kListingColumns) == 0 && !record.fileName().isEmpty())
            mFileList.append(entryFromRecord(mRootPath, record));
    }
    mIsRunning = false;
    const QString joined = lines.join(QLatin1Char(' '));
    if (!mDelegateObj)
        return;
    if (joined.contains(QLatin1String("Invalid device id")) || joined.contains(QLatin1String("encryption verification failed")))
        mDelegateObj->fileListingDidFailWithError(joined, this);
    else
        mDelegateObj->fileListingDidFinishSuccessfully(this);
}

QString VornListingController::treeViewReply(const std::optional<QList<ListingEntry>> &entries, bool pollingFlow)
{
    if (!entries)
        return QStringLiteral("ERROR");
    QString lines;
    QJsonArray list;
    for (const ListingEntry &entry : *entries) {
        const QString type = entry.value(QStringLiteral("FileType")).toString() == QLatin1String("D")
                                 ? QStringLiteral("d")
                                 : QStringLiteral("f");
        QString fileName = entry.value(QStringLiteral("FileName")).toString();
        while (fileName.size() > 1 && fileName.endsWith(QLatin1Char('/')))
            fileName.chop(1);
        const QString name = stripOneSlash(fileName.section(QLatin1Char('/'), -1));
        if (pollingFlow)
            lines += QStringLiteral("<item type=\"%1\" name=\"%2\"/>\r\n").arg(xmlEscaped(type), xmlEscaped(name));
        else
            list.append(QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("name"), name}});
    }
    if (pollingFlow)
        return lines;
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}
