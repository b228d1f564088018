#include "vorn/LocalDestinationDelete.h"

#include "catalogue/CatalogueSupport.h"
#include "user/User.h"
#include "platform/AtomicFile.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"
#include "utility/PathList.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>

namespace {

// Error texts after which a run counts as failed; a per-item "No such file
// or directory" only means the item was already gone.
bool isFailure(const QString &error)
{
    for (const QString &line : error.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.contains(QLatin1String("No such file or directory")))
            continue;
        if (!line.trimmed().isEmpty())
            return true;
    }
    return false;
}

// The "fname" of every deleted-item record of the output.
QStringList deletedItems(const QString &output)
{
    QStringList items;
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        struct Record : DataHandler {
            QVariantMap values;
            void Data(const QString &value, const QString &key) override { values.insert(key, value); }
            void ClearData() override { values.clear(); }
        } record;
        if (HVSYNCParser::ParseLineStr(line.trimmed(), record, 0) == 0
            && record.values.value(QStringLiteral("op")).toString() == QLatin1String("deleted"))
            items << record.values.value(QStringLiteral("fname")).toString();
    }
    return items;
}

} // namespace

LocalDestinationDelete::LocalDestinationDelete(QObject *parent) : QObject(parent) {}

LocalDestinationDelete::~LocalDestinationDelete()
{
    // The lookup's threads call back into this object: end them first.
    mLookup.reset();
}

QString LocalDestinationDelete::mRestoreDeviceId() const
{
    return mDelegate ? mDelegate->mRestoreDeviceId() : QString();
}

void LocalDestinationDelete::startLocalDelete()
{
    mDeleteSetWithMPC.clear();
    mFailures.clear();
    mEngineRunning = false;
    mFolderCountForDelete = 0;
    mFileCountForDelete = 0;
    mIsRunning = true;
    if (mDelegate)
        mDelegate->deleteDidStart(this);
    // Every lookup and every run it gives counts once.
    mDeleteMaxEngineCount = mFolderSetFordelete.size() + mFileSetForDelete.size();
    if (mDeleteMaxEngineCount == 0) {
        finishIfDone();
        return;
    }
    lookupNext();
}

void LocalDestinationDelete::lookupNext()
{
    mLookupRows.clear();
    mLookup = std::make_unique<LocalCatalogueSearch>();
    mLookup->setDelegate(this);
    mLookup->setKeepsCatalogueOpen(true);
    mLookup->setLocalSearchKey(QString());
    if (mFolderCountForDelete < mFolderSetFordelete.size()) {
        const QString folder = mFolderSetFordelete.at(mFolderCountForDelete++);
        mLookup->setOpType(LocalCatalogueSearch::kAllInsideFolder);
        mLookup->setRootPath(folder == QLatin1String("/") ? QString() : QLatin1Char('/') + folder);
        mLookupRunning = true;
        mLookup->startLocalSearch();
    } else if (mFileCountForDelete < mFileSetForDelete.size()) {
        const QVariantMap set = mFileSetForDelete.at(mFileCountForDelete++).toMap();
        mLookup->setOpType(LocalCatalogueSearch::kOneItem);
        mLookupRunning = true;
        mLookup->startLocalSearchForFiles(set);
    } else {
        mLookup.reset();
        mLookupRunning = false;
    }
}

void LocalDestinationDelete::searchDidReceiveData(const QVariantList &entries, LocalCatalogueSearch *)
{
    // The lookup's thread: only the lookup itself touches its rows.
    const QVariantList copy = entries;
    QMetaObject::invokeMethod(this, [this, copy] { mLookupRows += copy; }, Qt::QueuedConnection);
}

void LocalDestinationDelete::searchDidFinishSuccessfully(LocalCatalogueSearch *)
{
    QMetaObject::invokeMethod(this, [this] { lookupEnded(mLookupRows, QString()); }, Qt::QueuedConnection);
}

void LocalDestinationDelete::searchDidFailWithError(const QString &error, LocalCatalogueSearch *)
{
    QMetaObject::invokeMethod(this, [this, error] { lookupEnded({}, error.isEmpty() ? QStringLiteral("lookup failed") : error); },
                              Qt::QueuedConnection);
}

void LocalDestinationDelete::searchDidCancel(LocalCatalogueSearch *)
{
    QMetaObject::invokeMethod(this, [this] { lookupEnded({}, QStringLiteral("lookup cancelled")); }, Qt::QueuedConnection);
}

void LocalDestinationDelete::lookupEnded(const QVariantList &rows, const QString &error)
{
    Batch batch;
    for (const QVariant &v : rows) {
        const QVariantMap row = v.toMap();
        if (batch.machineFolder.isNull())
            batch.machineFolder = row.value(QStringLiteral("mpcName")).toString();
        batch.items << QStringLiteral("/%1/%2").arg(row.value(QStringLiteral("folderID")).toString(),
                                                    row.value(QStringLiteral("encFilename")).toString());
    }
    if (mLookup) {
        mLookup->closeFileSearchDBQuery();
        // The lookup's thread is still returning from its callback: keep the
        // object until the next one replaces it (its destructor joins).
    }
    if (!error.isEmpty()) {
        mFailures << error;
        --mDeleteMaxEngineCount;
    } else if (batch.items.isEmpty()) {
        Catalogue::trace(QStringLiteral("No objects in delete set (VornDeleteController searchDidFinishSuccessfully)"));
        --mDeleteMaxEngineCount;   // nothing to run
    } else {
        mDeleteSetWithMPC.push_back(batch);
        callVorn();
    }
    lookupNext();
    finishIfDone();
}

void LocalDestinationDelete::callVorn()
{
    if (mEngineRunning || mDeleteSetWithMPC.empty())
        return;
    mEngineRunning = true;
    const Batch batch = mDeleteSetWithMPC.front();
    mDeleteSetWithMPC.pop_front();
    fireDeleteEngine(batch);
}

QStringList LocalDestinationDelete::argumentsForBatch(const QString &machineFolder, const QString &listFile,
                                                      UtilityArgumentList *secrets) const
{
    const User *user = User::sharedUser();
    // The prefix of the argument sets carries the password, key and proxy
    // as files: [--encode, --password-file=, --xml-output, --pvt-key=, proxy...].
    UtilityArgumentRequest request;
    request.proxyargument = UtilityArgumentRequest::proxyArgumentFromSettings();
    *secrets = SVSupportFileManager::svFileManager()->getArgumentsForOperationType(-1, false, request, true);
    const QStringList prefix = secrets->arguments;
    const QString name = user->UserName().toLower();
    // The stored checksums carry the account name as it signed in: the
    // check looks under that name, only the target's is lower-cased.
    HVUtility::createTempCheckSums(user->UserName());
    QStringList args{QStringLiteral("--delete-items"), QStringLiteral("--timeout=900"), QStringLiteral("--xml-output"),
                     QStringLiteral("--encode"), QStringLiteral("--enc-opt"), QStringLiteral("--mask-name"),
                     QStringLiteral("--portable")};
    if (HVUtility::validateCheckSums(user->UserName()))
        args << QStringLiteral("--def-local=%1").arg(user->isDefaultKey() ? 1 : 0);
    args << QStringLiteral("--portable-dest=") + mDestinationPath;
    args << prefix.mid(4);   // the proxy arguments
    args << user->Port() << prefix.value(1) << prefix.value(3) << QStringLiteral("--files-from=") + listFile
         << QStringLiteral("%1@%2::home/%3/%4").arg(name, user->VornServerIP(), mDestinationPath, machineFolder);
    return args;
}

void LocalDestinationDelete::fireDeleteEngine(const Batch &batch)
{
    mRunFolder = std::make_unique<QTemporaryDir>();   // 0700: list file and spool of this run
    const QString listFile = mRunFolder->filePath(QStringLiteral("DeleteList.txt"));
    for (const QString &item : batch.items) {
        if (item.contains(QLatin1Char('\n'))) {
            // A line break would split the item into two list lines.
            mFailures << QStringLiteral("An item name holds a line break and cannot be listed: %1").arg(item.simplified());
            mEngineRunning = false;
            --mDeleteMaxEngineCount;
            callVorn();
            finishIfDone();
            return;
        }
    }
    AtomicFile::write(listFile, PathList::bytes(batch.items), AtomicFile::Options{});
    const QString spool = mRunFolder->filePath(QStringLiteral("spool"));
    QDir().mkpath(spool);
    mExecuter = std::make_unique<SVCommandExcecuter>();
    mExecuter->setCommandString(mExecutorPath.isEmpty() ? HVLocalizedString(QStringLiteral("ExecuterPathVorn")) : mExecutorPath);
    mExecuter->setCommandArguments(argumentsForBatch(batch.machineFolder, listFile, &mRunSecrets));
    mExecuter->setDelegate(this);
    mExecuter->performAsynchronousExecutionFor(1, spool);
}

void LocalDestinationDelete::vornTaskFinished(SVCommandExcecuter *executer)
{
    QString output;
    const QString spool = executer->listingFolderPath();
    if (!spool.isEmpty()) {
        for (const QString &chunk : QDir(spool).entryList(QDir::Files, QDir::Name)) {
            QFile f(spool + QLatin1Char('/') + chunk);
            if (f.open(QIODevice::ReadOnly))
                output += QString::fromUtf8(f.readAll());
        }
    }
    output += executer->outStr();
    const QString error = executer->errorStr();
    const QStringList deleted = deletedItems(output);
    if (mDelegate && !deleted.isEmpty())
        mDelegate->deleteDidReceiveData(deleted, this);
    QStringList folders;
    for (const QString &f : std::as_const(mFolderSetFordelete))
        folders << (f == QLatin1String("/") ? f : QStringLiteral("/%1/").arg(f));
    if (mDelegate && !folders.isEmpty())
        mDelegate->deleteDidReceiveData(folders, this);
    if (isFailure(error))
        mFailures << error.trimmed();
    // The executer is still on the stack of this call: drop it later.
    mExecuter.release()->deleteLater();
    mRunSecrets = UtilityArgumentList();
    mRunFolder.reset();
    mEngineRunning = false;
    --mDeleteMaxEngineCount;
    callVorn();
    finishIfDone();
}

void LocalDestinationDelete::finishIfDone()
{
    if (!mIsRunning || mDeleteMaxEngineCount > 0 || mEngineRunning || !mDeleteSetWithMPC.empty())
        return;
    mIsRunning = false;
    if (!mDelegate)
        return;
    if (mFailures.isEmpty())
        mDelegate->deleteDidFinishSuccessfully(this);
    else
        mDelegate->deleteDidFailWithError(mFailures.join(QLatin1Char('\n')), this);
}
