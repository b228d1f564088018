#include "records/AccountSignInProof.h"

#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonSupportFileManager.h"
#include "platform/Paths.h"
#include "records/EngineArgumentTable.h"
#include "records/SolvaneOperationErrorDataModel.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/ProxySettings.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QProcess>
#include <QStringList>

#include <pwd.h>

namespace AccountSignInProof {

namespace {

// The local users other than profile whose homes hold login details of
// the account. The user database is walked under one lock: getpwent keeps
// its place in process-wide state.
bool otherProfileNames(const QString &account, const QString &profile)
{
    static QMutex walkLock;
    QStringList names;
    {
        QMutexLocker lock(&walkLock);
        ::setpwent();
        while (const passwd *pw = ::getpwent())
            names << QString::fromLocal8Bit(pw->pw_name);
        ::endpwent();
    }
    for (const QString &name : std::as_const(names)) {
        if (name == profile || !Paths::isSafeName(name))
            continue;
        const QString home = Paths::homeFolder(name);
        if (home.isEmpty() || !QFileInfo(home).isDir())
            continue;
        if (AccountLoginDetails::accountRecord(name, account))
            return true;
    }
    return false;
}

bool isWrongPassword(const QString &text)
{
    return text.contains(QLatin1String("password mismatch"), Qt::CaseInsensitive);
}

} // namespace

bool needed(const QString &account, const QString &profile)
{
    if (!Paths::isSafeName(account) || !Paths::isSafeName(profile))
        return false;
    const std::optional<SolvaneUserData> record = AccountLoginDetails::accountRecord(profile, account);
    // A run without a readable record ends at once with its own error.
    if (!record || record->serverType() == 3)
        return false;
    return otherProfileNames(account, profile);
}

Result prove(const QString &account, const QString &profile)
{
    Result result;
    const std::optional<SolvaneUserData> record = AccountLoginDetails::accountRecord(profile, account);
    if (!record) {
        result.reason = AccountLoginDetails::unreadableText(account);
        return result;
    }
    const QString password = record->encodedPwd().isEmpty() ? record->password() : record->encodedPwd();
    const QString key = record->encodedPrivKey().isEmpty() ? record->privateKey() : record->encodedPrivKey();
    const EngineSecretFile passwordFile = EngineArgumentTable::writeSecretFile(password.toUtf8());
    const EngineSecretFile keyFile = EngineArgumentTable::writeSecretFile(key.toUtf8());
    if (passwordFile.path.isEmpty() || keyFile.path.isEmpty()) {
        result.reason = QStringLiteral("the secret files could not be written");
        return result;
    }
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(account);
    files.setUserName(account);
    const QString port = record->port().startsWith(QLatin1String("--port=")) ? record->port().mid(7) : record->port();
    const QString server = record->vornServerIP().isEmpty() ? record->serverIP() : record->vornServerIP();
    QStringList arguments{QStringLiteral("--db-type"), QStringLiteral("--timeout=60"), QStringLiteral("--port=") + port,
                          ProxySettings::utilityArgumentFromFile(files.pathForApplicationFile(DaemonFileCode::ProxySetting)),
                          QStringLiteral("--pvt-key=") + keyFile.path, QStringLiteral("--password-file=") + passwordFile.path,
                          QStringLiteral("%1@%2::home/").arg(account.toLower(), server)};
    arguments.removeAll(QString());

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("VORN_PASSWORD"));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))), arguments);
    if (!process.waitForStarted(10000)) {
        result.reason = QStringLiteral("the storage utility did not start");
        return result;
    }
    if (!process.waitForFinished(int(kTimeoutMs))) {
        process.kill();
        process.waitForFinished(5000);
        result.reason = QStringLiteral("the storage service did not answer");
        return result;
    }
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    const QString error = QString::fromUtf8(process.readAllStandardError()).trimmed();
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        && output.contains(QLatin1String("SUCCESS"))) {
        result.verdict = Verdict::Proven;
        return result;
    }
    // An account-level refusal is the service's answer on the credentials;
    // anything else (the network, the utility) leaves them unproven.
    SolvaneOperationErrorDataModel model;
    model.errorDescriptionForSyncCheckErrors(error);
    if (model.FailureType() == OperationFailureType::Critical) {
        result.verdict = Verdict::Refused;
        result.reason = isWrongPassword(error) ? QStringLiteral("password mismatch") : model.errorDescription();
        return result;
    }
    result.reason = error.isEmpty() ? QStringLiteral("the storage utility ended with code %1").arg(process.exitCode())
                                    : error.section(u'\n', 0, 0);
    return result;
}

void proveLater(const QString &account, const QString &profile, QObject *context,
                std::function<void(const Result &)> done)
{
    static QMutex runningLock;
    static QSet<QString> running;
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(4);
        return p;
    }();
    const QString key = profile + u'/' + account;
    {
        QMutexLocker lock(&runningLock);
        if (running.contains(key)) {
            Result busy;
            busy.reason = QStringLiteral("a sign-in check of the account runs already");
            busy.duplicate = true;
            QMetaObject::invokeMethod(context, [done, busy] { done(busy); }, Qt::QueuedConnection);
            return;
        }
        running.insert(key);
    }
    QPointer<QObject> target(context);
    pool->start([account, profile, key, target, done] {
        const Result result = prove(account, profile);
        {
            QMutexLocker lock(&runningLock);
            running.remove(key);
        }
        if (target)
            QMetaObject::invokeMethod(target.data(), [done, result] { done(result); }, Qt::QueuedConnection);
    });
}

QString failureText(const Result &result)
{
    if (result.verdict == Verdict::Refused && isWrongPassword(result.reason))
        return QStringLiteral("Incorrect password");
    if (result.verdict == Verdict::Refused)
        return QStringLiteral("Unable to sign in to the account. %1").arg(result.reason);
    return QStringLiteral("Unable to sign in to the account: %1").arg(result.reason);
}

} // namespace AccountSignInProof
