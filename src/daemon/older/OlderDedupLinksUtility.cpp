// The utility's side of the links: the run's own folder and secret files,
// the arguments it is given, and what its replies and error files say.
#include "older/OlderDedupLinks.h"
#include "older/OlderDedupLinksCommon.h"
#include "logging/HVBackupProgressLogger.h"

#include "platform/AtomicFile.h"
#include "processes/UtilityRetry.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace OlderDedupLinksCommon;

bool OlderDedupLinks::makeRunFolder(QString *error)
{
    if (!mFolder.isEmpty())
        return true;
    const QByteArray base = QFile::encodeName(mSetup.operationBase);
    QByteArray templ = base + "/links-XXXXXX";
    // The base is shared with the runs of users' utilities, which pass
    // through it (0711, as their driver makes it); this run's own folder
    // is root's alone (mkdtemp: 0700).
    if (!QDir().mkpath(mSetup.operationBase) || ::chmod(base.constData(), 0711) != 0 || !::mkdtemp(templ.data())) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    mFolder = QFile::decodeName(templ);
    // The engines' secret files are the user's when they run as the user:
    // the checks and link runs, root's, read copies of root's own here.
    AtomicFile::Options secret;
    secret.mode = 0600;
    const QString password = mFolder + QStringLiteral("/password");
    const QString key = mFolder + QStringLiteral("/key");
    if (!AtomicFile::write(password, mSetup.encodedPassword.toUtf8(), secret, error)
        || (!mSetup.privateKeyFile.isEmpty() && !AtomicFile::write(key, mSetup.encodedKey.toUtf8(), secret, error))) {
        QDir(mFolder).removeRecursively();
        mFolder.clear();
        return false;
    }
    // A scheduled run exchanges its files with the utility in one working
    // folder of its own inside the run's folder (root's alone as well).
    if (mSetup.scheduled && ::mkdir(QFile::encodeName(exchangeFolder()).constData(), 0700) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        QDir(mFolder).removeRecursively();
        mFolder.clear();
        return false;
    }
    mPasswordFile = password;
    mKeyFile = mSetup.privateKeyFile.isEmpty() ? QString() : key;
    return true;
}

QString OlderDedupLinks::exchangeFolder() const
{
    return mSetup.scheduled ? mFolder + QStringLiteral("/SchCheckSumLink") : mFolder;
}

QString OlderDedupLinks::errorFileText(const QString &path)
{
    // The run's own file in root's run folder; its first 64 KiB say enough.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(64 * 1024)) : QString();
}

void OlderDedupLinks::traceLinkReply(const QString &output) const
{
    if (mSetup.scheduled)
        dedupTrace(QStringLiteral("Parse Checksum output link creation file  for user: %1 : Data: %2\n").arg(mSetup.user, output),
                   true);
}

void OlderDedupLinks::lookThroughErrorFile(const QString &path) const
{
    if (!mSetup.scheduled)
        return;
    QString text = errorFileText(path);
    if (text.isEmpty())
        return;
    HVBackupProgressLogger *logger = mSetup.context.logger;
    // The utility names itself in its messages: the trace names the
    // program that ran.
    const QString said = QString(text).replace(QStringLiteral("svvorn"), mSetup.executable, Qt::CaseInsensitive);
    if (!text.trimmed().isEmpty() && !mCancelled)
        logger->logDaemonTrace(QStringLiteral("RUZ link creation returned an error  - (%1)").arg(said), true);
    logger->logDaemonTrace(QStringLiteral("End of parseErrorFileOfRUZResponse  "), true);
}

QString OlderDedupLinks::failureReason(const QString &errorStream, const QString &errorFile)
{
    const QString stream = errorStream.trimmed();
    return (stream.isEmpty() ? errorFile.trimmed() : stream).left(300);
}

std::optional<QStringList> OlderDedupLinks::retryArguments(const QStringList &runArguments, const QString &errorText,
                                                          int *retries) const
{
    const UtilityRetry::Failure failure = UtilityRetry::classify(errorText);
    if (failure == UtilityRetry::Failure::None || !UtilityRetry::mayRetry(*retries))
        return std::nullopt;
    UtilityRetry::Request request;
    request.arguments = runArguments;
    request.lookupFailure = failure == UtilityRetry::Failure::Lookup;
    request.networkFailure = failure == UtilityRetry::Failure::Network;
    request.serverName = mSetup.server;
    request.serverIP = mSetup.serverIP;
    request.accountPort = QStringLiteral("--port=") + mSetup.port;
    ++*retries;
    const UtilityRetry::Outcome outcome = UtilityRetry::patch(UtilityRetry::Rules::Daemon, request);
    if (outcome.kind == UtilityRetry::Outcome::GiveUp)
        return std::nullopt;
    return outcome.kind == UtilityRetry::Outcome::Patched ? outcome.arguments : runArguments;
}

QStringList OlderDedupLinks::arguments(const QString &command, const QString &list, const QString &out, const QString &err) const
{
    // The list's paths are named from the account's top, as the uploads
    // named them, so the links land beside the uploaded files. The device
    // is named too: the service notes the links it makes as this device's
    // own changes, which the next index check then leaves out (without it
    // every linked file came back as changed and was checked again).
    const QString below = mSetup.destination.startsWith(u'/') ? mSetup.destination.mid(1) : mSetup.destination;
    return {QStringLiteral("--encode"),
            QStringLiteral("--port=") + mSetup.port,
            command,
            QStringLiteral("--files-from=") + list,
            QStringLiteral("--o=") + out,
            QStringLiteral("--e=") + err,
            QStringLiteral("--device-id=") + mSetup.deviceId,
            QStringLiteral("%1@%2::home/%3").arg(mSetup.user.toLower(), mSetup.server, below),
            QStringLiteral("--password-file=") + mPasswordFile,
            QStringLiteral("--pvt-key=") + mKeyFile};
}
