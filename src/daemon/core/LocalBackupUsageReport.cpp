#include "core/LocalBackupUsageReport.h"

#include "catalogue/LocalSVDatabaseWrapper.h"
#include "core/SolvaneDaemonController.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "filestate/LocalDBQueueWrapper.h"
#include "foundation/UserDS.h"
#include "utility/HavrelExtension.h"
#include "utility/ShellTask.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "scheduler/AccountScript.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QLocale>
#include <QMutex>
#include <QThread>
#include <QThreadPool>

namespace LocalBackupUsageReport {

namespace {

void trace(const CoreOperationsContext &services, const QString &text) { services.logger->logDaemonTrace(text, false); }

QString referencePath() { return Paths::standardize(HVLocalizedString(QStringLiteral("LocalBackupUsedSpace"))); }

void writeReferenceDate(const QDateTime &when)
{
    const QString path = referencePath();
    QDir().mkpath(QFileInfo(path).path());
    AtomicFile::Options options;
    options.mode = 0644;
    AtomicFile::write(path, QLocale::c().toString(when, QString::fromLatin1(kDateFormat)).toUtf8(), options);
}

QDateTime readReferenceDate()
{
    QFile file(referencePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QLocale::c().toDateTime(QString::fromUtf8(file.readAll()).trimmed(), QString::fromLatin1(kDateFormat));
}

// Collects the catalogue's answer.
struct Answer : CatalogueQueryDelegate {
    void queryFinishedWithOutput(const QVariant &o) override { output = o.toMap(); }
    void queryFailedWithError(const QString &e) override { error = e; }
    QVariantMap output;
    QString error;
};

// The account's catalogue folder on the destination drive; "" when the
// destination is not a plain absolute folder.
QString catalogueFolder(const CoreOperationsContext &services, const QString &home, const QString &user, const QString &profile)
{
    const auto record = SizeListFiles::readText(home, SizeListFiles::userFilePath("DestinationDrivePath", home, user));
    const QString drive = record ? QString::fromUtf8(*record).trimmed() : QString();
    if (drive.isEmpty() || !QDir::isAbsolutePath(drive) || QDir::cleanPath(drive) != drive || !QFileInfo(drive).isDir())
        return QString();
    // The catalogue's folder ends with "/": the wrapper appends the name.
    QString folder = SizeListFiles::userFilePath("LDBLocalFolder", drive, user) + u'/';
    const UserAccountType type = services.users->typeOfUser(user, profile);
    if (type != UserAccountType::Storage) {
        const QVariantMap device = SizeListFiles::readList(home, SizeListFiles::userFilePath("DeviceInfoPath", home, user));
        const QString serverRoot = device.value(QStringLiteral("server_root")).toString();
        if (!serverRoot.isEmpty() && Paths::isSafeName(serverRoot))
            folder = LocalDBQueueWrapper::accountIndexFolder(folder, user, true, serverRoot, drive,
                                                             LocalDBQueueWrapper::IndexUse::Read)
                     + u'/';
    }
    return folder;
}

QString usageText(double used)
{
    // A fraction only when there is one.
    return used == double(qint64(used)) ? QString::number(qint64(used)) : QString::number(used, 'f', 6);
}

// The completion marker of the account's local backups.
QString markerPath(const QString &home, const QString &account)
{
    return SizeListFiles::userFilePath("UserFolder", home, account) + QStringLiteral("/localBackup");
}

} // namespace

void writeReferenceDateWhenMissing()
{
    if (!readReferenceDate().isValid())
        writeReferenceDate(Timing::now());
}

bool gateOpen(const CoreOperationsContext &services, const QDateTime &now)
{
    const QDateTime since = readReferenceDate();
    if (!since.isValid()) {
        writeReferenceDate(now);
        return false;
    }
    const qint64 elapsed = since.secsTo(now);
    if (elapsed < kGateSeconds)
        return false;
    trace(services, QStringLiteral("timeInterval %1").arg(double(elapsed), 0, 'f', 6));
    return true;
}

QByteArray uploadForm(const QString &user, const QString &password, const QString &hostDescription, double usedBytes)
{
    using HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey;
    return (QStringLiteral("username=") + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(user)
            + QStringLiteral("&password=") + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(password)
            + QStringLiteral("&host_description=") + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(hostDescription)
            + QStringLiteral("&enabled=1&quota_used=") + QString::asprintf("%f", usedBytes))
        .toUtf8();
}

Outcome measureForUser(const CoreOperationsContext &services, const QString &user, const QString &profile, QVariantMap *login)
{
    Outcome outcome;
    const QString home = profile.isEmpty() ? QString() : Paths::homeFolder(profile);
    if (home.isEmpty()) {
        outcome.note = QStringLiteral("no home folder for the profile");
        return outcome;
    }
    QString loginPath = HVLocalizedString(QStringLiteral("LastUserLoginDetailsFilePath"));
    if (loginPath.startsWith(u'~'))
        loginPath = home + loginPath.mid(1);
    const QVariantMap details = SizeListFiles::readList(home, loginPath);
    if (login)
        *login = details;
    const QString account = details.value(QStringLiteral("SolvaneUsername")).toString();
    if (account.isEmpty() || !Paths::isSafeName(account) || (!user.isEmpty() && user != account)) {
        trace(services, QStringLiteral("UserName mismatch found in uploadLocalBackupQuota for user %1 profile %2").arg(user, profile));
        outcome.note = QStringLiteral("the profile's account is another");
        return outcome;
    }

    const QString folder = catalogueFolder(services, home, account, profile);
    LocalSVDatabaseWrapper catalogue;
    Answer answer;
    catalogue.setIsDedupServer(services.users->isDedupServerForUserName(account, profile));
    catalogue.setDelegate(&answer);
    // Only a catalogue a local backup made is read; none is created here.
    const QString file = folder + account + QString::fromLatin1(LocalSVDatabaseWrapper::kCatalogueExtension);
    if (folder.isEmpty() || !QFileInfo(file).isFile()) {
        outcome.note = QStringLiteral("LDB cannot be accessed");
        return outcome;
    }
    {
        // Measured between two batches of a run that still writes, never
        // inside one.
        const std::shared_ptr<QMutex> indexLock = LocalDBQueueWrapper::lockOfIndexFile(file);
        QMutexLocker locked(indexLock.get());
        if (!catalogue.initializeDatabaseAtPath(folder, account, true)) {
            outcome.note = QStringLiteral("LDB cannot be accessed");
            return outcome;
        }
        catalogue.getProperties({{QStringLiteral("pathForInfo"), QString()}, {QStringLiteral("isFolder"), false}});
        catalogue.unInitializeDatabase();
    }
    if (answer.output.value(QStringLiteral("Status")).toString() != QLatin1String("Success")) {
        outcome.note = answer.output.value(QStringLiteral("ErrorMssg"), answer.error).toString();
        return outcome;
    }
    const double used = answer.output.value(QStringLiteral("fileSize")).toString().toDouble();
    if (used == -1 || used == -2)
        return outcome;
    outcome.measured = true;
    outcome.usedBytes = used;
    outcome.written = SizeListFiles::writeText(home, profile,
                                               SizeListFiles::userFilePath("LocalDriveUsedSpace", home, account),
                                               usageText(used).toUtf8());
    if (!outcome.written)
        outcome.note = QStringLiteral("the usage file could not be written");
    return outcome;
}

Outcome uploadLocalBackupQuotaForUser(const CoreOperationsContext &services, const QString &user, const QString &profile)
{
    QVariantMap login;
    Outcome outcome = measureForUser(services, user, profile, &login);
    if (!outcome.measured)
        return outcome;
    const double used = outcome.usedBytes;
    const QString home = Paths::homeFolder(profile);
    const QString account = login.value(QStringLiteral("SolvaneUsername")).toString();
    const QString marker = markerPath(home, account);
    if (used <= 0 || !QFileInfo::exists(marker))
        return outcome;
    // One upload per completed backup, whatever the upload's outcome.
    SafeFs::removeFile(home, marker);

    QString hostDescription;
    QString statePath = HVLocalizedString(QStringLiteral("MultiplePCStateFilePath"));
    if (statePath.startsWith(u'~'))
        statePath = home + statePath.mid(1);
    hostDescription = SizeListFiles::readList(home, statePath)
                          .value(account)
                          .toMap()
                          .value(QStringLiteral("MultipleMacFolderName"))
                          .toString();
    if (hostDescription.isEmpty())
        hostDescription = QHostInfo::localHostName();
    // The login details hold the password scrambled; the server checks
    // the account's own password. Neither form is ever traced.
    QString password = HavrelExtension::decryptedString(login.value(QStringLiteral("SolvanePassword")).toString());
    QByteArray form = uploadForm(account, password, hostDescription, used);
    password.fill(u'\0');
    trace(services, QStringLiteral("called update_local_backup_info"));
    QString error;
    // The profile's proxy, with its login when it asks for one.
    const bool sent = AccountScript::postFormExpectingSuccess(
                          HVLocalizedString(QStringLiteral("UpdateLocalBackupInfoScriptPath")), form, &error, profile)
                          .has_value();
    form.fill('\0');
    if (sent) {
        outcome.uploaded = true;
    } else {
        outcome.uploadFailed = true;
        outcome.note = error;
        trace(services, QStringLiteral("update_local_backup_info failed: %1").arg(error));
        writeReferenceDate(Timing::now());
    }
    return outcome;
}

bool markCompletedLocalBackup(const QString &user, const QString &profile)
{
    const QString home = profile.isEmpty() ? QString() : Paths::homeFolder(profile);
    if (home.isEmpty() || user.isEmpty() || !Paths::isSafeName(user))
        return false;
    return SizeListFiles::writeText(home, profile, markerPath(home, user), QByteArray());
}

bool applicationRunsFor(const CoreOperationsContext &services, const QString &profile)
{
    if (profile.isEmpty())
        return false;
    // A program of the profile's user running the application, signed in
    // or not (side-by-side roots count only their own); a window that
    // speaks for the profile is the application too.
    return processIDsForUserNameInThisRoot(HVLocalizedString(QStringLiteral("ApplicationName")), profile) > 0
           || services.users->socketOnProfile(profile);
}

void requestUnlessApplicationRuns(const CoreOperationsContext &services, const QString &user, const QString &profile)
{
    if (applicationRunsFor(services, profile)) {
        services.logger->logDaemonTrace(
            QStringLiteral("Local backup usage of %1 is left to the application of %2").arg(user, profile), true);
        return;
    }
    QThreadPool::globalInstance()->start([services, user, profile] {
        const Outcome outcome = uploadLocalBackupQuotaForUser(services, user, profile);
        if (!outcome.measured)
            trace(services, QStringLiteral("Local backup usage of %1 not measured: %2").arg(user, outcome.note));
    });
}

void startDailyTimer(SolvaneDaemonController *controller)
{
    writeReferenceDateWhenMissing();
    auto *timer = new Timing::Timer(controller);
    timer->setInterval(86400000);
    QObject::connect(timer, &Timing::Timer::timeout, controller, [controller, services = controller->context().operations()] {
        trace(services, QStringLiteral("uploadLocalBackupQuota called"));
        if (!gateOpen(services, Timing::now()))
            return;
        // The catalogue query and the upload wait on the disk and the
        // network: never on the main thread.
        QThread *worker = QThread::create([services, profile = controller->getConsoleUserName()] {
            uploadLocalBackupQuotaForUser(services, QString(), profile);
        });
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->start();
    });
    timer->start();
}

} // namespace LocalBackupUsageReport
