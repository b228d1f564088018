/*
 * Runs one search of an account's online storage through a command-line utility. startSearch
 * resets the last run's state, writes the secrets to files, builds the argument list and hands it
 * to startUtility of the shared run base; failureOf judges how a run ended. The user, device,
 * version and snapshot setters must be called before startSearch, since the arguments are built
 * there once.
 */
#include "browse/DaemonVornSearchController.h"

#include "utility/HVUtility.h"
#include "vorn/VornSearchController.h"

#include <QDir>
#include <QFile>

namespace Daemon {

DaemonVornSearchController::DaemonVornSearchController(QObject *parent) : QObject(parent), VornSearchRun(this) {}

DaemonVornSearchController::~DaemonVornSearchController() = default;

QStringList DaemonVornSearchController::arguments(const QString &passwordFile, const QString &keyFile) const
{
    const bool dedup = !mDeviceId.isEmpty();
    const QString proxy = mProxyArgument.isEmpty() ? QStringLiteral("--proxy=") : mProxyArgument;
    QStringList args;
    // A folder version wins over the snapshot, and so does the trash flag: the snapshot form is
    // used only when neither is set and a device id is given.
    if (mFolderVersion <= 0 && dedup && !mSearchInTrash && !mSnapshotEnd.isEmpty()) {
        // Everything below the folder as the snapshot holds it.
        args << QStringLiteral("--timeout=900") << QStringLiteral("--all") << QStringLiteral("--xml-output")
             << QStringLiteral("--encode") << QStringLiteral("--snap-shot2") << QStringLiteral("--snapshot-sdate=0")
             << QStringLiteral("--snapshot-edate=") + mSnapshotEnd << proxy << QStringLiteral("--case");
    } else {
        args << QStringLiteral("--timeout=900") << QStringLiteral("--case") << QStringLiteral("--xml-output")
             << QStringLiteral("--encode") << QStringLiteral("--search");
        if (mFolderVersion > 0)
            args << QStringLiteral("--file") << QStringLiteral("--prv-versions=%1").arg(mFolderVersion);
        else if (dedup && mSearchInTrash)
            args << QStringLiteral("--trash");
        args << proxy;
    }
    args << QStringLiteral("--password-file=") + passwordFile << QStringLiteral("--pvt-key=") + keyFile;
    if (dedup)
        args << QStringLiteral("--device-id=") + mDeviceId;
    if (!mUser.port().isEmpty())
        args << mUser.port();
    // All values go in with one arg call, so a "%1" inside a path is not taken for a placeholder.
    // Root "docs/" and key "a.txt" end the argument in "::home/docs/a.txt"; nothing separates the
    // two but the root's own slash.
    args << QStringLiteral("%1@%2::home/%3%4").arg(mUser.userName().toLower(), mUser.vornServerIP(), mRootPath, mSearchkey);
    return args;
}

void DaemonVornSearchController::startSearch()
{
    beginRun();
    mFileList.clear();
    auto secrets = std::make_shared<SecretFiles>();
    // Kept in a member because the utility needs these files for longer than this function runs.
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
    const QString error = executer->errorStr();
    if (HVUtility::isString(error, QStringLiteral("svvorn error:")))
        return error;
    // A run that never reached the server, or ended badly without a row,
    // is no empty folder: a restore would otherwise bring nothing of it
    // back and call that a success.
    const std::optional<int> exit = executer->exitCode();
    // A missing exit status also differs from 0. So status 23, or none, without a row is a
    // failure, while status 23 after five rows is not, unless the text reports a connect failure.
    if (!VornSearchController::isConnectFailure(error) && !(mRunRows == 0 && exit != 0))
        return std::nullopt;
    if (!error.trimmed().isEmpty())
        return error.trimmed();
    return exit ? QStringLiteral("The search ended with exit status %1 and no reply.").arg(*exit)
                : QStringLiteral("The search utility did not run to its end.");
}

} // namespace Daemon
