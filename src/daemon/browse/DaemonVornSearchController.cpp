#include "browse/DaemonVornSearchController.h"

#include "utility/HVUtility.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"
#include "vorn/VornSearchController.h"

#include <QDir>
#include <QFile>

namespace Daemon {

namespace {

const int kSearchColumns = 1;

} // namespace

DaemonVornSearchController::DaemonVornSearchController(QObject *parent) : QObject(parent), mCommandExe(new SVCommandExcecuter(this)) {}

DaemonVornSearchController::~DaemonVornSearchController() = default;

QStringList DaemonVornSearchController::arguments(const QString &passwordFile, const QString &keyFile) const
{
    QStringList args{QStringLiteral("--timeout=900"), QStringLiteral("--xml-output"), QStringLiteral("--encode"),
                     QStringLiteral("--search")};
    if (mSearchInTrash)
        args << QStringLiteral("--trash");
    if (!mProxyArgument.isEmpty())
        args << mProxyArgument;
    args << QStringLiteral("--password-file=") + passwordFile << QStringLiteral("--pvt-key=") + keyFile;
    if (!mUser.port().isEmpty())
        args << mUser.port();
    args << QStringLiteral("%1@%2::havrel/%3%4").arg(mUser.userName().toLower(), mUser.vornServerIP(), mRootPath, mSearchkey);
    return args;
}

void DaemonVornSearchController::startSearch()
{
    mIsRunning = true;
    mSearchWasCancelled = false;
    mFileList.clear();
    mSecrets = std::make_unique<SecretFiles>();
    auto secretFile = [this](const QString &name, const QString &secret) {
        return secret.isEmpty() ? QString() : mSecrets->write(name, secret.toUtf8());
    };
    const QStringList args = arguments(secretFile(QStringLiteral("password"), mUser.encodedPwd()),
                                       secretFile(QStringLiteral("key"), mUser.encodedPrivKey()));
    mSpool = std::make_unique<VornCommand::RunFolder>(QStringLiteral("SearchRefFilePath"));
    mCommandExe->setCommandString(mSVSExecutorPath);
    mCommandExe->setCommandArguments(args);
    mCommandExe->setPassword(mUser.encodedPwd());
    mCommandExe->setVornServerIP(mUser.vornServerIP());
    mCommandExe->setServerIP(mUser.serverIP());
    mCommandExe->setDelegate(this);
    mCommandExe->performAsynchronousExecutionFor(2, mSpool->folder());
    if (mDelegateObj)
        mDelegateObj->searchDidStart(this);
}

void DaemonVornSearchController::cancelSearch()
{
    mSearchWasCancelled = true;
    if (mCommandExe->isRunning())
        mCommandExe->stopProcess();
}

void DaemonVornSearchController::parseSearchOutput(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    QList<ListingEntry> page;
    for (const QString &line : lines) {
        VornFileListHandler record;
        if (HVSYNCParser::ParseLineStr(line, record, kSearchColumns) != 0)
            continue;
        if (std::optional<ListingEntry> entry = ::VornSearchController::searchEntry(record, false))
            page.append(*entry);
    }
    if (mDelegateObj)
        mDelegateObj->searchDidReceiveData(page, this);
    mFileList += page;
}

void DaemonVornSearchController::readOutPut(SVCommandExcecuter *)
{
    if (!mSpool)
        return;
    const QString folder = mSpool->folder();
    VornCommand::readSpooledPieces(folder, [this] { return mSearchWasCancelled; },
                                   [this](const QStringList &lines) { parseSearchOutput(lines); });
}

void DaemonVornSearchController::vornTaskFinished(SVCommandExcecuter *executer)
{
    mSecrets.reset();
    if (mSearchWasCancelled) {
        mSpool.reset();
        mIsRunning = false;
        if (mDelegateObj)
            mDelegateObj->searchDidCancel(this);
        return;
    }
    parseSearchOutput(VornCommand::replyLines(executer));
    mSpool.reset();
    mIsRunning = false;
    if (!mDelegateObj)
        return;
    if (HVUtility::isString(executer->errorStr(), QStringLiteral("svvorn error:")))
        mDelegateObj->searchDidFailWithError(executer->errorStr(), this);
    else
        mDelegateObj->searchDidFinishSuccessfully(this);
}

} // namespace Daemon
