#include "vorn/LocalDestinationDelete.h"

#include "catalogue/CatalogueSupport.h"
#include "user/User.h"
#include "platform/AtomicFile.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "vorn/VornCommandSupport.h"
#include "vorn/VornDeleteController.h"
#include "utility/PathList.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>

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
    mEngineRunning = false;
    mFolderCountForDelete = 0;
    mFileCountForDelete = 0;
    mIsRunning = true;
    if (mDelegate)
        mDelegate->deleteDidStart(this);
    // Every lookup and every run it gives counts once.
    mDeleteMaxEngineCount = mFolderSetFordelete.size() + mFileSetForDelete.size();
    if (mDeleteMaxEngineCount == 0) {
        report(QString());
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

void LocalDestinationDelete::addFolderToDelete(const QString &folder)
{
    // The lookup's thread: handed over in order with the lookup's rows.
    QMetaObject::invokeMethod(this, [this, folder] {
        if (mDelegate)
            mDelegate->addFolderToDelete(folder, this);
    }, Qt::QueuedConnection);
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
    QString failure;
    if (!error.isEmpty()) {
        failure = error;
        --mDeleteMaxEngineCount;
    } else if (batch.items.isEmpty()) {
        Catalogue::trace(QStringLiteral("No objects in delete set (VornDeleteController searchDidFinishSuccessfully)"));
        --mDeleteMaxEngineCount;   // nothing to run
    } else {
        mDeleteSetWithMPC.push_back(batch);
        callVorn();
    }
    lookupNext();
    report(failure);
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
    for (const QString &item : batch.items) {
        // A line break would split the item into two list lines.
        if (item.contains(QLatin1Char('\n'))) {
            abandonBatch(QStringLiteral("An item name holds a line break and cannot be listed: %1").arg(item.simplified()));
            return;
        }
    }
    mRunFolder = std::make_unique<QTemporaryDir>();   // 0700: list file and spool of this run
    // The utility deletes what its list names: it never runs on a list
    // that is not there.
    if (!mRunFolder->isValid()) {
        abandonBatch(QStringLiteral("Unable to write the delete list: %1").arg(mRunFolder->errorString()));
        return;
    }
    const QString listFile = mRunFolder->filePath(QStringLiteral("DeleteList.txt"));
    QString why;
    if (!AtomicFile::write(listFile, PathList::bytes(batch.items), AtomicFile::Options{}, &why)) {
        abandonBatch(QStringLiteral("Unable to write the delete list: %1").arg(why));
        return;
    }
    mListFile = listFile;
    const QString spool = mRunFolder->filePath(QStringLiteral("spool"));
    QDir().mkpath(spool);
    mExecuter = std::make_unique<SVCommandExcecuter>();
    mExecuter->setCommandString(mExecutorPath.isEmpty() ? HVLocalizedString(QStringLiteral("ExecuterPathVorn")) : mExecutorPath);
    mExecuter->setCommandArguments(argumentsForBatch(batch.machineFolder, listFile, &mRunSecrets));
    mExecuter->setDelegate(this);
    mExecuter->performAsynchronousExecutionFor(1, spool);
}

void LocalDestinationDelete::abandonBatch(const QString &reason)
{
    mRunFolder.reset();
    // It ends as a run of the utility would, after the call that started
    // it, so that the lookups' own end comes first and the failure is the
    // delete's last word when nothing else is left.
    QMetaObject::invokeMethod(this, [this, reason] {
        mEngineRunning = false;
        --mDeleteMaxEngineCount;
        callVorn();
        report(reason);
    }, Qt::QueuedConnection);
}

void LocalDestinationDelete::vornTaskFinished(SVCommandExcecuter *executer)
{
    QStringList deleted;
    DeleteRunEnd::ItemSink sink;
    sink.deleted = [&deleted](const QString &item) { deleted << item; };
    sink.notDeleted = [this](const QString &item, const QString &reason) {
        if (mDelegate)
            mDelegate->deleteDidReceiveErrors(item, reason, this);
    };
    bool parsed = false;
    const auto parse = [&](const QStringList &lines) {
        parsed = true;
        DeleteRunEnd::parseLines(lines, sink);
    };
    const QString spool = executer->listingFolderPath();
    const std::optional<QString> failed = DeleteRunEnd::failure(executer->errorStr(), executer->outStr(), mListFile, parse, [&] {
        if (!spool.isEmpty())
            VornCommand::readSpooledPieces(spool, [] { return false; }, parse);
    });
    if (mDelegate && !deleted.isEmpty())
        mDelegate->deleteDidReceiveData(deleted, this);
    // After the reply's items, the chosen folders themselves.
    QStringList folders;
    for (const QString &f : std::as_const(mFolderSetFordelete))
        folders << (f == QLatin1String("/") ? f : QStringLiteral("/%1/").arg(f));
    if (mDelegate && parsed && !folders.isEmpty())
        mDelegate->deleteDidReceiveData(folders, this);
    // The executer is still on the stack of this call: drop it later.
    mExecuter.release()->deleteLater();
    mRunSecrets = UtilityArgumentList();
    mRunFolder.reset();
    mListFile.clear();
    mEngineRunning = false;
    --mDeleteMaxEngineCount;
    callVorn();
    report(failed ? *failed : QString());
}

void LocalDestinationDelete::report(const QString &failure)
{
    if (!mIsRunning)
        return;
    const bool over = mDeleteMaxEngineCount <= 0 && !mEngineRunning && !mLookupRunning && mDeleteSetWithMPC.empty();
    if (over)
        mIsRunning = false;
    if (!mDelegate)
        return;
    if (!failure.isNull())
        mDelegate->deleteDidFailWithError(failure, this);
    else if (over)
        mDelegate->deleteDidFinishSuccessfully(this);
}
