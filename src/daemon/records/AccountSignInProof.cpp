#include "records/AccountSignInProof.h"
#include "platform/ProcessStarts.h"

#include "records/AccountHolders.h"

#include "foundation/AccountLoginDetails.h"
#include "foundation/ProfileFileReads.h"
#include "platform/Paths.h"
#include "records/EngineArgumentTable.h"
#include "records/SolvaneOperationErrorDataModel.h"
#include "registries/SecretFiles.h"
#include "platform/OwnFileReader.h"
#include "platform/Processes.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <memory>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AccountSignInProof {

namespace {

// Whether another local user's own login details name the account. Each
// user's files are read on a thread of their own, bounded: a home whose
// read does not return (a hung share, a FUSE mount of that user's) names
// nothing, so that no user can hold another's start by a file that never
// answers, and holds at most its own uid's few threads.
bool otherProfileNames(const QString &account, const QString &profile)
{
    for (const OwnFileReader::LocalUser &user : OwnFileReader::localUsers()) {
        const QString name = user.name;
        if (name == profile || !Paths::isSafeName(name))
            continue;
        QString why;
        const std::optional<bool> names = ProfileFileReads::bounded(user.uid, [name, account] {
            const QString home = Paths::homeFolder(name);
            return !home.isEmpty() && QFileInfo(home).isDir() && AccountLoginDetails::accountRecord(name, account).has_value();
        }, &why);
        if (names.value_or(false))
            return true;
    }
    return false;
}

// The profile's own record of the account, read as the others' are.
std::optional<SolvaneUserData> ownRecord(const QString &account, const QString &profile)
{
    const std::optional<OwnFileReader::Home> home = OwnFileReader::homeOfUser(profile);
    if (!home)
        return std::nullopt;
    return ProfileFileReads::bounded(home->uid, [profile, account] {
        return AccountLoginDetails::accountRecord(profile, account);
    }).value_or(std::nullopt);
}

// Whether the profile's own login details still name the account; none
// when their read did not answer (which releases nothing).
std::optional<bool> stillNames(const QString &account, const QString &profile)
{
    if (!Paths::isSafeName(account) || !Paths::isSafeName(profile))
        return false;
    const std::optional<OwnFileReader::Home> home = OwnFileReader::homeOfUser(profile);
    if (!home)
        return false;
    return ProfileFileReads::bounded(home->uid, [profile, account] {
        return AccountLoginDetails::accountRecord(profile, account).has_value();
    });
}

// The account's recorded holder while its own login details still name
// the account; a holder whose details no longer do has let it go.
std::optional<AccountHolders::Holder> liveHolder(const QString &account)
{
    const std::optional<AccountHolders::Holder> holder = AccountHolders::holderOf(account);
    if (!holder || stillNames(holder->account, holder->profile).value_or(true))
        return holder;
    AccountHolders::release(holder->account, holder->profile);
    return std::nullopt;
}

// The exit of a child that could not take on the profile's user.
constexpr int kIdentityFailedExit = 126;

// A host name or address as the check may hand it on: no scheme, path,
// user part, blank or option.
bool isPlainHost(const QString &host)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9.:-]{0,252}$"));
    return plain.match(host).hasMatch();
}

// One secret in a 0600 file, in a fresh 0700 folder of root's secrets
// folder; with an identity, file and folder are that user's (the secrets
// folder lets others pass but not list), so that the check running as the
// user reads it and nobody else does. An empty path when it cannot be.
EngineSecretFile secretFileFor(const std::optional<Processes::Identity> &identity, const QByteArray &secret)
{
    EngineSecretFile file = EngineArgumentTable::writeSecretFile(secret);
    if (file.path.isEmpty() || !identity)
        return file;
    QString why;
    const bool ok = SecretFiles::handTo(file.path, *identity, &why);
    // The holder deletes the file and its folder either way.
    return ok ? file : EngineSecretFile{};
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
    const std::optional<SolvaneUserData> record = ownRecord(account, profile);
    // A run without a readable record ends at once with its own error.
    if (!record || record->serverType() == AccountServerType::Rsync)
        return false;
    // The holder's runs go on whoever else names the account; a newcomer
    // proves its credentials.
    const std::optional<AccountHolders::Holder> holder = liveHolder(account);
    if (holder)
        return holder->profile != profile;
    if (otherProfileNames(account, profile))
        return true;
    // Nobody else names the account: this profile holds it from now on,
    // unless another took it meanwhile.
    const QString claimed = AccountHolders::claim(account, profile);
    return !claimed.isEmpty() && claimed != profile;
}

bool heldByAnother(const QString &account, const QString &profile)
{
    if (!Paths::isSafeName(account) || !Paths::isSafeName(profile))
        return false;
    const std::optional<AccountHolders::Holder> holder = liveHolder(account);
    return holder && holder->profile != profile && !holder->proven.contains(profile);
}

Result prove(const QString &account, const QString &profile)
{
    Result result;
    const std::optional<SolvaneUserData> record = ownRecord(account, profile);
    if (!record) {
        result.reason = AccountLoginDetails::unreadableText(account);
        return result;
    }
    // The server root trusts, never the one the profile's own files name.
    const QString server = HVLocalizedString(QStringLiteral("SignInCheckServer")).trimmed();
    const QString port = HVLocalizedString(QStringLiteral("SignInCheckPort")).trimmed();
    if (server.isEmpty() || server == QLatin1String("SignInCheckServer") || !isPlainHost(server)) {
        result.reason = QStringLiteral("the deployment settings name no storage server for the sign-in check");
        return result;
    }
    // The check runs as the profile's user, as that user's runs do: root
    // answers for nobody.
    std::optional<Processes::Identity> identity = Processes::identityOfUser(profile);
    if (!identity) {
        // Only a private root gives a home to a name that is no user: its
        // files are root's there, and so is the check.
        const std::optional<OwnFileReader::Home> home = OwnFileReader::homeOfUser(profile);
        if (!home || home->uid != 0) {
            result.reason = QStringLiteral("\"%1\" is not a user of this computer").arg(profile);
            return result;
        }
    } else if (identity->uid == 0) {
        identity.reset();
    }
    const QString password = record->encodedPwd().isEmpty() ? record->password() : record->encodedPwd();
    const QString key = record->encodedPrivKey().isEmpty() ? record->privateKey() : record->encodedPrivKey();
    const EngineSecretFile passwordFile = secretFileFor(identity, password.toUtf8());
    const EngineSecretFile keyFile = secretFileFor(identity, key.toUtf8());
    if (passwordFile.path.isEmpty() || keyFile.path.isEmpty()) {
        result.reason = QStringLiteral("the secret files could not be written");
        return result;
    }
    QStringList arguments{QStringLiteral("--db-type"), QStringLiteral("--timeout=60"),
                          QStringLiteral("--pvt-key=") + keyFile.path, QStringLiteral("--password-file=") + passwordFile.path,
                          QStringLiteral("%1@%2::home/").arg(account.toLower(), server)};
    if (!port.isEmpty() && port != QLatin1String("SignInCheckPort"))
        arguments.insert(2, QStringLiteral("--port=") + port);

    QProcess process;
    QProcessEnvironment environment = Processes::childEnvironment(identity);
    environment.remove(QStringLiteral("VORN_PASSWORD"));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setWorkingDirectory(QStringLiteral("/"));
    if (identity) {
        // Copied into the modifier: after fork() nothing may be allocated.
        const Processes::Identity user = *identity;
        process.setChildProcessModifier([user] {
            if (!Processes::takeOnIdentityInChild(user))
                ::_exit(kIdentityFailedExit);
        });
    }
    process.setProgram(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    process.setArguments(arguments);
    QString refused;
    if (!ProcessStarts::start(QStringLiteral("sign-in proof"), process, identity.has_value(), &refused)) {
        result.reason = refused;
        return result;
    }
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
    if (identity && process.exitStatus() == QProcess::NormalExit && process.exitCode() == kIdentityFailedExit) {
        result.reason = QStringLiteral("the storage utility could not run as %1").arg(identity->name);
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

namespace {
QMutex runningLock;
QSet<QString> running;

// A check counts as running until its answer is delivered, or dropped with
// its receiver: a caller that sees none running must find every answer
// already posted, and a second check of the account stays refused until
// the first one's answer is in.
struct RunningCheck {
    explicit RunningCheck(QString k) : key(std::move(k)) {}
    ~RunningCheck()
    {
        QMutexLocker lock(&runningLock);
        running.remove(key);
    }
    QString key;
};
} // namespace

int checksRunning()
{
    QMutexLocker lock(&runningLock);
    return int(running.size());
}

namespace {
QThreadPool *checksPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(4);
        return p;
    }();
    return pool;
}
} // namespace

void noteSignIn(const QString &account, const QString &profile)
{
    if (!Paths::isSafeName(account) || !Paths::isSafeName(profile) || AccountHolders::holderOf(account))
        return;
    checksPool()->start([account, profile] { needed(account, profile); });
}

void checkLater(const QString &account, const QString &profile, QObject *context,
                std::function<void(const Result &)> done)
{
    QThreadPool *pool = checksPool();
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
    auto held = std::make_shared<RunningCheck>(key);
    pool->start([account, profile, target, done, held]() mutable {
        Result result;
        if (needed(account, profile)) {
            result = prove(account, profile);
            // Proven where nobody holds the account: this profile does;
            // a proven newcomer is noted as one.
            if (result.verdict == Verdict::Proven && AccountHolders::claim(account, profile) != profile)
                AccountHolders::noteProven(account, profile);
        } else {
            result.verdict = Verdict::NotNeeded;
        }
        if (target)
            QMetaObject::invokeMethod(
                target.data(),
                [done, result, held = std::move(held)]() mutable {
                    held.reset();
                    done(result);
                },
                Qt::QueuedConnection);
        held.reset();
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
