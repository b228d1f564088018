#include "vorn/VornItemControllers.h"

#include "catalogue/CatalogueSupport.h"
#include "user/User.h"
#include "platform/PropertyList.h"
#include "vorn/CatalogueRequest.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QLocale>
#include <QPointer>

#include <sys/stat.h>

using VornCommand::trace;

namespace {

// Column options of the replies.
const int kAttributeLines = 10;
const int kVersionColumns = 3;
const int kFolderSizeColumns = 6;

UtilityArgumentRequest withProxy()
{
    UtilityArgumentRequest request;
    request.proxyargument = UtilityArgumentRequest::proxyArgumentFromSettings();
    return request;
}

bool holds(const QString &text, const QString &key)
{
    return HVUtility::isString(text, key);
}

QString passwordMismatchOr(const QString &error)
{
    return HVUtility::isStringContainsKeyStringCaseInsesitive(error, QStringLiteral("password mismatch"))
               ? QStringLiteral("Password mismatch")
               : error;
}

} // namespace

// ---- VornRunController --------------------------------------------------------------

VornRunController::VornRunController(QObject *parent) : QObject(parent), mCommandExe(new SVCommandExcecuter(this)) {}

void VornRunController::runSet(int set, const UtilityArgumentRequest &request, bool privateKey, int kind,
                               bool commandFile)
{
    UtilityArgumentList list =
        SVSupportFileManager::svFileManager()->getArgumentsForOperationType(set, false, request, privateKey);
    mCommandExe->setIsUtf8Commnd(commandFile);
    run(list, kind);
}

void VornRunController::run(const UtilityArgumentList &list, int kind)
{
    mSecrets = list.secrets;
    mCommandExe->setCommandString(mSVSExecutorPath);
    mCommandExe->setCommandArguments(list.arguments);
    mCommandExe->setDelegate(this);
    mCommandExe->performAsynchronousExecutionFor(kind, QString());
}

// ---- VornGetInfoController ----------------------------------------------------------

UtilityArgumentList VornGetInfoController::argumentsForPath(const QString &path) const
{
    // The common prefix carries the secret files and the proxy; this
    // command orders them its own way.
    UtilityArgumentList prefix =
        SVSupportFileManager::svFileManager()->getArgumentsForOperationType(-1, false, withProxy(), true);
    QString password, key;
    QStringList proxy;
    for (const QString &argument : std::as_const(prefix.arguments)) {
        if (argument.startsWith(QLatin1String("--password-file=")))
            password = argument;
        else if (argument.startsWith(QLatin1String("--pvt-key=")))
            key = argument;
        else if (argument.startsWith(QLatin1String("--proxy")))
            proxy << argument;
    }
    const User *user = User::sharedUser();
    const QString target = user->UserName().toLower() + QLatin1Char('@') + user->VornServerIP() + QStringLiteral("::home") + path;
    QStringList args{QStringLiteral("--timeout=900"), QStringLiteral("--xml-output"), QStringLiteral("--encode"),
                     QStringLiteral("--properties")};
    args << proxy;
    if (HVUtility::isDedupServer())
        args << password << key << user->Port() << QStringLiteral("--device-id=") + mDeviceId << target;
    else
        args << user->Port() << password << key << target;
    return {args, prefix.secrets};
}

void VornGetInfoController::getInfoForPath(const QString &path)
{
    mIsRunning = true;
    mPath = path;
    run(argumentsForPath(path), 6);
}

void VornGetInfoController::getLocalInfoForPath(const QString &path, const QVariant &isFolder)
{
    const bool dedup = HVUtility::isDedupServer();
    const QString folder = dedup ? Catalogue::deviceCatalogueFolderFor(AppFileCode::LDBLocalFolder, mDeviceId)
                                 : Catalogue::catalogueFolderFor(AppFileCode::LDBLocalFolder);
    mPath = path;
    if (path.split(QLatin1Char('/')).size() == 2 && dedup)
        mPath = mLocalNickName;
    const CatalogueQuery query{{QStringLiteral("pathForInfo"), path}, {QStringLiteral("isFolder"), isFolder}};
    VornCommand::runCatalogueRequest(
        this, {folder, User::sharedUser()->UserName(), HVUtility::isDedupServer(), [query](LocalSVDatabaseWrapper &w) { w.getProperties(query); }},
        [this](const VornCommand::CatalogueAnswer &a) {
            VornCommand::deliverProperties(a, [this](const QVariantMap &result) {
                if (mDelegateObj)
                    mDelegateObj->FolderSizeCalculationDidFinishSuccessfully(this, result);
            }, [this](const QString &error) {
                if (mDelegateObj)
                    mDelegateObj->FolderSizeCalculationDidFailWithError(error, this);
            });
        });
}

namespace {
// One reply line into the properties: the first property the line carries.
void addProperty(QVariantMap &result, PropertiesDataHandler &record, const QString &line)
{
    if (HVSYNCParser::ParseLineStr(line, record, kAttributeLines) != 0)
        return;
    const std::pair<const char *, QString> fields[] = {
        {"CreationTime", record.createTime()}, {"ModificationTime", record.modificationTime()},
        {"AccessTime", record.accessTime()},   {"FileSize", record.fileSize()},
        {"FileCount", record.filesCount()},
    };
    for (const auto &[key, value] : fields) {
        if (!value.isNull()) {
            result.insert(QLatin1String(key), value);
            return;
        }
    }
}
} // namespace

QVariantMap VornGetInfoController::parseProperties(const QStringList &lines)
{
    QVariantMap result;
    PropertiesDataHandler record;
    for (const QString &line : lines)
        addProperty(result, record, line);
    return result;
}

void VornGetInfoController::vornTaskFinished(SVCommandExcecuter *executer)
{
    mSecrets.reset();
    const QString marker = QStringLiteral("svvorn error:");
    if (holds(executer->errorStr(), marker) || holds(executer->outStr(), marker)) {
        mIsRunning = false;
        if (mDelegateObj)
            mDelegateObj->unableToFetchPropertiesforFile(mPath, executer->errorStr());
        return;
    }
    // Both texts empty is a result too: an item without properties.
    struct Parse {
        QVariantMap result;
        PropertiesDataHandler record;
    };
    auto parse = std::make_shared<Parse>();
    VornCommand::parseLinesInSteps(
        this, VornCommand::replyLines(executer), [parse](const QString &line) { addProperty(parse->result, parse->record, line); },
        [this, parse] {
            // The request runs until its paced parse is done; it is over
            // before the delegate hears, which may start the next one.
            mIsRunning = false;
            if (mDelegateObj)
                mDelegateObj->didFetchProperties(parse->result, mPath);
        });
}

// ---- SVRenameController ------------------------------------------------------------

QStringList SVRenameController::renameListLines(const QList<QVariantMap> &items)
{
    QStringList lines;
    for (const QVariantMap &item : items) {
        const QString from = item.value(QStringLiteral("OriginalPath")).toString();
        const QString to = item.value(QStringLiteral("RenamedPath")).toString();
        lines << QStringLiteral("--O=") + from << QStringLiteral("--N=") + to;
        int companions = 0;
        if (HVUtility::isSupportedImageFile(from, false))
            companions = 3;
        else if (HVUtility::isSupportedImageFile(from, true))
            companions = 4;
        for (int i = 0; i < companions; ++i) {
            const QString suffix = VornCommand::thumbnailSuffixes().at(i);
            lines << QStringLiteral("--O=") + from + suffix << QStringLiteral("--N=") + to + suffix;
        }
    }
    return lines;
}

void SVRenameController::startRenameWithPaths(const QList<QVariantMap> &items)
{
    mListLines = renameListLines(items);
    if (mListLines.isEmpty())
        return;
    mListFolder = std::make_unique<VornCommand::RunFolder>();
    QString error;
    mRenameFileListPath = mListFolder->writeList(QStringLiteral("SolvaneRenameList"), mListLines, &error);
    if (mRenameFileListPath.isNull()) {
        if (mDelegateObj)
            mDelegateObj->renameDidStart(this);
        if (mDelegateObj)
            mDelegateObj->renameDidFailWithError(error, this);
        end();
        return;
    }
    startRename();
}

void SVRenameController::startRename()
{
    mIsRunning = true;
    if (mDelegateObj)
        mDelegateObj->renameDidStart(this);
    executeCollectiveRename();
}

void SVRenameController::executeCollectiveRename()
{
    UtilityArgumentRequest request = withProxy();
    request.filesfrom = mRenameFileListPath;
    if (HVUtility::isDedupServer())
        request.deviceid = mDeviceId;
    runSet(23, request, true, 3);
}

void SVRenameController::vornTaskFinished(SVCommandExcecuter *executer)
{
    mSecrets.reset();
    const QString marker = QStringLiteral("svvorn error:");
    if (holds(executer->errorStr(), marker) || holds(executer->outStr(), marker)) {
        if (mDelegateObj)
            mDelegateObj->renameDidFailWithError(passwordMismatchOr(executer->errorStr()), this, mListLines.value(0));
        end();
        return;
    }
    parseLines(VornCommand::replyLines(executer));
}

void SVRenameController::parseLines(const QStringList &lines)
{
    struct Parse {
        bool failed = false;
        QString collected = QStringLiteral("");
        RenameHandlerData record;
    };
    auto parse = std::make_shared<Parse>();
    const auto perLine = [this, parse](const QString &line) {
        if (HVSYNCParser::ParseLineStr(line, parse->record, kAttributeLines) != 0
            || VornCommand::isThumbnailCompanion(parse->record.oldName()))
            return;
        const RenameHandlerData &record = parse->record;
        const QString status = record.operationStatus().toLower();
        if (status == QLatin1String("success")) {
            if (mDelegateObj)
                mDelegateObj->renameDidReceiveData(record.oldName(), record.newName());
        } else if (status == QLatin1String("failed")) {
            parse->failed = true;
            if (mDelegateObj)
                mDelegateObj->renameDidReceiveErrors(record.errDesc(), record.oldName(), record.newName(), this);
        } else {
            parse->failed = true;
            parse->collected += line;
        }
    };
    VornCommand::parseLinesInSteps(this, lines, perLine, [this, parse] {
        if (mDelegateObj) {
            if (parse->failed)
                mDelegateObj->renameDidFailWithError(passwordMismatchOr(parse->collected), this);
            else
                mDelegateObj->renameDidFinishSuccessfully(this);
        }
        end();
    });
}

void SVRenameController::end()
{
    mIsRunning = false;
    mListFolder.reset();
    if (mDelegateObj)
        mDelegateObj->renameDiDFinish(this);
}

// ---- VornFolderSizeController ------------------------------------------------------

void VornFolderSizeController::startFolderSizeCalculation()
{
    const QString folder = Paths::standardize(HVLocalizedString(QStringLiteral("FolderSizeCalculationArgPath")))
                               .replace(QStringLiteral("%@"), User::sharedUser()->UserName());
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);

    UtilityArgumentRequest request = withProxy();
    request.filepath = mFilePath;
    int set = 19;
    if (HVUtility::isDedupServer()) {
        request.deviceid = mDelegateObj ? mDelegateObj->mRestoreDeviceId() : QString();
        if (mIsSnapShot) {
            set = 20;
            request.enddate = mEndDateForSnapShot;
        }
    }
    mIsSnapShot = false;
    UtilityArgumentList list = SVSupportFileManager::svFileManager()->getArgumentsForOperationType(
        set, false, request, !User::sharedUser()->isDefaultKey());
    mArgumentsFile = folder + QStringLiteral("/Args_%1.txt").arg(mFolderSizeArgumentIndex);
    mIsRunning = true;
    AtomicFile::write(mArgumentsFile, list.arguments.join(QLatin1Char('\n')).toUtf8(), AtomicFile::Options{});
    list.arguments << mArgumentsFile;
    mCommandExe->setIsUtf8Commnd(true);
    run(list, 0);
}

void VornFolderSizeController::startLocalFolderSizeCalculation()
{
    const bool fromBrowser = mIsCalledFromRemoteViewController;
    mIsCalledFromRemoteViewController = false;
    QString folder = Catalogue::catalogueFolderFor(fromBrowser ? AppFileCode::LDBLocalFolderOfRestoreSource
                                                               : AppFileCode::LDBLocalFolder);
    QString path = mFilePath;
    if (HVUtility::isDedupServer()) {
        QString device = mDeviceId;
        if (!fromBrowser) {
            device = getNickName();
            mDeviceId = device;
        }
        if (device.isEmpty()) {
            // Nothing can be asked without the device's folder; the owner
            // still hears of the request's end.
            trace(QStringLiteral("no device id"));
            if (mDelegateObj)
                mDelegateObj->FolderSizeCalculationDidFailWithError(catalogueUnavailableText(), this);
            return;
        }
        folder = Catalogue::deviceCatalogueFolderFor(fromBrowser ? AppFileCode::LDBLocalFolderOfRestoreSource
                                                                 : AppFileCode::LDBLocalFolder,
                                                     device);
        if (!path.isEmpty())
            path = QLatin1Char('/') + device + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
    }
    const CatalogueQuery query{{QStringLiteral("pathForInfo"), path}, {QStringLiteral("isFolder"), false}};
    VornCommand::runCatalogueRequest(
        this, {folder, User::sharedUser()->UserName(), HVUtility::isDedupServer(), [query](LocalSVDatabaseWrapper &w) { w.getProperties(query); }},
        [this](const VornCommand::CatalogueAnswer &a) { queryEnded(a); });
}

void VornFolderSizeController::queryEnded(const VornCommand::CatalogueAnswer &answer)
{
    VornCommand::deliverProperties(answer, [this](const QVariantMap &result) {
        if (mDelegateObj)
            mDelegateObj->FolderSizeCalculationDidFinishSuccessfully(this, result);
    }, [this](const QString &error) {
        if (mDelegateObj)
            mDelegateObj->FolderSizeCalculationDidFailWithError(error, this);
    });
}

QString VornFolderSizeController::getNickName() const
{
    const QString file = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::DeviceInfoPath);
    const QVariant name = PropertyList::readDictionary(file).value(QStringLiteral("server_root"));
    return name.typeId() == QMetaType::QString ? name.toString() : QString();
}

QStringList VornFolderSizeController::wifiFoldersFor(const QVariantMap &request)
{
    const SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    const QString drive = files->destinationDrive();
    const QString info = request.value(QStringLiteral("pathForInfo")).toString();
    if (!info.isEmpty()) {
        const QStringList parts = info.mid(1).split(QLatin1Char('/'));
        QString folder = FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("TempStructureFolder")),
                                                        {drive, request.value(QStringLiteral("UserName")).toString(),
                                                         parts.first()});
        const QString below = parts.mid(1).join(QLatin1Char('/'));
        if (!below.isEmpty())
            folder += QLatin1Char('/') + below;
        return {folder};
    }
    const QString devices = QStringLiteral("%1/%2Local/WIFI/%3")
                                .arg(drive, HVLocalizedString(QStringLiteral("ApplicationName")), User::sharedUser()->UserName());
    QStringList folders;
    for (const QString &entry : QDir(devices).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry != QLatin1String("LDBNEW"))
            folders << devices + QStringLiteral("/%1/6D8E774E749/").arg(entry);
    }
    return folders;
}

void VornFolderSizeController::calculateFolderSize(const QVariantMap &request)
{
    const QStringList folders = wifiFoldersFor(request);
    mTotalBytes = 0;
    mTotalFiles = 0;
    QObject *relay = new QObject;
    relay->moveToThread(thread());
    QPointer<VornFolderSizeController> guard(this);
    LocalSVDatabaseWrapper::runDetached([relay, guard, folders] {
        // Each file of the mirror is a property list of one stored file.
        quint64 bytes = 0;
        qint64 count = 0;
        for (const QString &folder : folders) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                bytes += PropertyList::readDictionary(it.next()).value(QStringLiteral("Filesize")).toULongLong();
                ++count;
            }
        }
        QMetaObject::invokeMethod(
            relay,
            [relay, guard, bytes, count] {
                if (guard) {
                    guard->mTotalBytes = bytes;
                    guard->mTotalFiles = count;
                    VornCommand::CatalogueAnswer answer;
                    answer.output = QVariantMap{{QStringLiteral("fileSize"), QString::number(bytes)},
                                                {QStringLiteral("FileCount"), QString::number(count)},
                                                {QStringLiteral("Status"), QStringLiteral("Success")}};
                    guard->queryEnded(answer);
                }
                relay->deleteLater();
            },
            Qt::QueuedConnection);
    });
}

QVariantMap VornFolderSizeController::resultFor(const QString &output, const QString &error)
{
    QString size;
    QString count;
    if (!error.isEmpty()) {
        if (error.contains(QLatin1String("account is under maintenance")))
            size = QStringLiteral("-2");
        else if (error.contains(QLatin1String("account has been cancelled")))
            size = QStringLiteral("-3");
        else if (error.contains(QLatin1String("failed to get the device information"))
                 || error.contains(QLatin1String("Invalid device id"))
                 || error.contains(QLatin1String("device is deleted/removed.")))
            size = QStringLiteral("-4");
        else if (output.contains(QLatin1String("encryption verification failed")))
            size = QStringLiteral("-5");
        else
            size = QStringLiteral("-1");
    }
    FolderSizeData record;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (HVSYNCParser::ParseLineStr(line, record, kFolderSizeColumns) != 0)
            continue;
        if (!record.folderSize().isNull())
            size = record.folderSize();
        if (!record.totalFilesCount().isNull())
            count = record.totalFilesCount();
    }
    QVariantMap result;
    if (size.isNull())
        return result;
    result.insert(QStringLiteral("fileSize"), size);
    if (!count.isNull())
        result.insert(QStringLiteral("FileCount"), count);
    return result;
}

void VornFolderSizeController::vornTaskFinished(SVCommandExcecuter *executer)
{
    mSecrets.reset();
    QFile::remove(mArgumentsFile);
    mIsRunning = false;
    if (mDelegateObj)
        mDelegateObj->FolderSizeCalculationDidFinishSuccessfully(this, resultFor(executer->outStr(), executer->errorStr()));
}

// ---- VornVersionHistoryController --------------------------------------------------

void VornVersionHistoryController::StartVersionHistory()
{
    UtilityArgumentRequest request = withProxy();
    request.filepath = mFilePath;
    const bool ownKey = !User::sharedUser()->isDefaultKey();
    int set = 26;
    bool privateKey = ownKey;
    if (mIsLocalDiskOperation) {
        HVUtility::createTempCheckSums(User::sharedUser()->UserName());
        set = 28;
        privateKey = true;
        request.poratbleDest = mDestinationFolder;
    } else if (HVUtility::isDedupServer()) {
        set = isDedupTrash ? 25 : 24;
        request.deviceid = mDeviceId;
    } else if (isVornTrash) {
        set = 27;
    }
    mIsRunning = true;
    runSet(set, request, privateKey, 0);
}

QList<VersionEntry> VornVersionHistoryController::parseVersions(const QString &output) const
{
    QList<VersionEntry> entries;
    VersionData record;
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (HVSYNCParser::ParseLineStr(line, record, kVersionColumns) != 0)
            continue;
        VersionEntry entry;
        entry.filePath = mFilePath;
        entry.sizeInBytes = quint64(qMax(0.0, record.SizeinBytes()));
        entry.fileSize = HVUtility::formatedFileSizeAsString(QVariant::fromValue(entry.sizeInBytes));
        const QDateTime when = QLocale::c().toDateTime(record.LMD(), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        if (when.isValid())
            entry.modificationDate = QLocale::c().toString(when, QStringLiteral("MM/dd/yyyy HH:mm:ss"));
        entry.version = record.version();
        if (mIsLocalDiskOperation)
            entry.mpcName = mpcName;
        entries.append(entry);
    }
    return entries;
}

void VornVersionHistoryController::vornTaskFinished(SVCommandExcecuter *executer)
{
    mSecrets.reset();
    mIsRunning = false;
    if (!mDelegateObj)
        return;
    if (!executer->outStr().isEmpty())
        mDelegateObj->VornVersionHistoryDidFinishSuccessfully(this, parseVersions(executer->outStr()));
    else
        mDelegateObj->VornVersionHistoryDidFailWithError(
            executer->errorStr().isEmpty() ? noReplyText() : executer->errorStr(), this);
}

// ---- VornMoveToOriginalController --------------------------------------------------

void VornMoveToOriginalController::moveFilesToOriginalLocation()
{
    mListFolder = std::make_unique<VornCommand::RunFolder>();
    QString error;
    const QString list = mListFolder->writeList(QStringLiteral("MoveFiles.txt"), mFilesArray, &error);
    if (list.isNull()) {
        failWith(error);
        return;
    }
    UtilityArgumentRequest request = withProxy();
    request.filesfrom = list;
    if (HVUtility::isDedupServer())
        request.deviceid = mDelegate ? mDelegate->mRestoreDeviceId() : QString();
    mIsRunning = true;
    runSet(6, request, !User::sharedUser()->isDefaultKey(), 0);
}

void VornMoveToOriginalController::failWith(QString error)
{
    mIsRunning = false;
    mListFolder.reset();
    if (mDelegate)
        mDelegate->MoveToOriginalDidFailWithError(passwordMismatchOr(error), this);
    else
        trace(QStringLiteral("no delegate object"));
}

void VornMoveToOriginalController::vornTaskFinished(SVCommandExcecuter *executer)
{
    mSecrets.reset();
    const QString output = executer->outStr();
    const QString error = executer->errorStr();
    // The texts go to the trace without any secret: the run's arguments
    // name files, never their contents.
    trace(QStringLiteral("\noutput = %1 , error= %2\n").arg(output, error));
    if (output.isEmpty()) {
        failWith(error.isEmpty() ? noReplyText() : error);
        return;
    }
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVariantMap result;
    int ordinal = 0;
    PutBackData record;
    for (const QString &line : lines) {
        if (HVSYNCParser::ParseLineStr(line, record, kVersionColumns) != 0)
            continue;
        if (!record.op().isEmpty() && !record.fname().isEmpty())
            result.insert(record.op() + QString::number(ordinal), record.fname());
        ++ordinal;
    }
    const bool firstLineError = result.isEmpty() && !lines.isEmpty()
                                && lines.first().contains(QLatin1String("ERROR"), Qt::CaseInsensitive);
    if (firstLineError || error.contains(QLatin1String("ERROR"), Qt::CaseInsensitive)) {
        failWith(error.isEmpty() ? lines.first() : error);
        return;
    }
    mIsRunning = false;
    mListFolder.reset();
    if (mDelegate)
        mDelegate->MoveToOriginalFinishSuccessfully(this, result);
}
