#include "browse/DaemonVornSearchController.h"

#include "utility/HVUtility.h"

#include <QDir>
#include <QFile>

namespace Daemon {

DaemonVornSearchController::DaemonVornSearchController(QObject *parent) : QObject(parent), VornSearchRun(this) {}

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
    beginRun();
    mFileList.clear();
    auto secrets = std::make_shared<SecretFiles>();
    mSecrets = secrets;
    auto secretFile = [&secrets](const QString &name, const QString &secret) {
        return secret.isEmpty() ? QString() : secrets->write(name, secret.toUtf8());
    };
    const QStringList args = arguments(secretFile(QStringLiteral("password"), mUser.encodedPwd()),
                                       secretFile(QStringLiteral("key"), mUser.encodedPrivKey()));
    mCommandExe->setPassword(mUser.encodedPwd());
    mCommandExe->setVornServerIP(mUser.vornServerIP());
    mCommandExe->setServerIP(mUser.serverIP());
    startUtility(args);
}

void DaemonVornSearchController::cancelSearch()
{
    mSearchWasCancelled = true;
    if (mCommandExe->isRunning())
        mCommandExe->stopProcess();
}

std::optional<QString> DaemonVornSearchController::failureOf(SVCommandExcecuter *executer) const
{
    if (HVUtility::isString(executer->errorStr(), QStringLiteral("svvorn error:")))
        return executer->errorStr();
    return std::nullopt;
}

} // namespace Daemon
