#include "core/DaemonHousekeeping.h"
#include "platform/ProcessStarts.h"

#include "foundation/ProfileFileReads.h"
#include "runner/RunnerAppStatus.h"

#include "core/DaemonCoreContext.h"
#include "core/SolvaneDaemonController.h"
#include "core/UpdatePackageStaging.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/UserDS.h"
#include "operations/SolvaneCoreOperationEntry.h"
#include "platform/AtomicFile.h"
#include "platform/OwnFileReader.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "remote/RemoteManageNotices.h"
#include "rsync/StunnelLauncher.h"
#include "utility/DottedVersion.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "logging/LogFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QThread>


#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DaemonHousekeeping {

namespace {

void trace(HVBackupProgressLogger *logger, const QString &text) { logger->logDaemonTrace(text, false); }

QString setting(const char *key) { return HVLocalizedString(QString::fromLatin1(key)); }
QString settingPath(const char *key) { return Paths::standardize(setting(key)); }

// A user-formed path of the daemon's table ("%@" is the home folder).
QString homePath(const char *key, const QString &home)
{
    QString value = setting(key);
    if (value.startsWith(u'~'))
        return home + value.mid(1);
    return value.replace(QStringLiteral("%@"), home);
}

// A file nobody but its owner can change: a regular file, not a link,
// owned by owner, writable by neither group nor others.
bool isOwnedAndClosed(const struct stat &st, uid_t owner)
{
    return S_ISREG(st.st_mode) && st.st_uid == owner && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// Whether some process runs the installed application program (by its
// executable, whatever the process calls itself).
bool isSolvaneApplictionRunning()
{
    const QString program = QFileInfo(settingPath("ApplicationExecPath")).canonicalFilePath();
    if (program.isEmpty())
        return false;
    for (const Processes::Info &p : Processes::all())
        if (p.exe == program)
            return true;
    return false;
}

// A silent installation waits while the application runs, or while the
// account signed in at one of the homes backs up or restores there; a
// continuous-protection run alone does not hold it back. Run on the update
// thread: the login details lie below the homes.
bool canProceedSilentInstalation(SolvaneDaemonController *controller)
{
    if (isSolvaneApplictionRunning())
        return false;
    const SolvaneCoreOperationEntry *entry = controller->context().entry;
    if (!entry)
        return true;
    const QMap<QString, QString> homes = controller->homeDirProfile();
    for (auto it = homes.cbegin(); it != homes.cend(); ++it) {
        const QString details = SizeListFiles::userFilePath("LastUserLoginDetailsFilePath", it.key(), QString());
        const QString account = AccountLoginDetails::namedAccount(SizeListFiles::readList(it.key(), details));
        if (!account.isEmpty() && entry->doesBackupRestoreOperationExistForUser(account, it.value()))
            return false;
    }
    return true;
}

bool startHelper(HVBackupProgressLogger *logger, const char *nameKey, const QStringList &arguments)
{
    const QString program = installedHelper(logger, nameKey);
    if (program.isEmpty())
        return false;
    qint64 pid = 0;
    QProcess helper;
    helper.setProgram(program);
    helper.setArguments(arguments);
    QString why;
    if (!ProcessStarts::startDetached(QStringLiteral("maintenance helper"), helper, false, &pid, &why)) {
        trace(logger, QStringLiteral("Could not start %1: %2").arg(program, why));
        return false;
    }
    trace(logger, QStringLiteral("Started %1 (pid %2)").arg(program).arg(pid));
    return true;
}

void sendUpdateProgress(UserDS *users, const QString &consoleUser)
{
    const QVariantMap message =
        RemoteManageNotices::frameOf(RemoteManageNotices::monitorTask(consoleUser, QStringLiteral("updateprogress")));
    // The channel's sockets belong to the main thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(),
                              [users, message, consoleUser] { users->sendData(message, 1, consoleUser); });
}

// Tells the console user's monitor that an update was not installed, and why.
void sendUpdateRefused(UserDS *users, const QString &consoleUser, const QString &reason)
{
    const QVariantMap message = RemoteManageNotices::frameOf(RemoteManageNotices::updateRefused(consoleUser, reason));
    QMetaObject::invokeMethod(QCoreApplication::instance(),
                              [users, message, consoleUser] { users->sendData(message, 1, consoleUser); });
}

// The name and version the signed package gives itself (its control
// fields), read from the staged copy that only root can change; nullopt
// (and *why) when it is not a package that can be read.
struct PackageFields {
    QString name;
    QString version;
};
std::optional<PackageFields> packageFields(HVBackupProgressLogger *logger, const QString &staged, QString *why)
{
    QProcess reader;
    reader.setProcessChannelMode(QProcess::SeparateChannels);
    reader.setProgram(HVLocalizedString(QStringLiteral("UpdatePackageReaderPath")));
    reader.setArguments({QStringLiteral("--field"), staged, QStringLiteral("Package"), QStringLiteral("Version")});
    QString refused;
    if (!ProcessStarts::start(QStringLiteral("update package reader"), reader, false, &refused)) {
        trace(logger, QStringLiteral("Could not read the update package %1: %2").arg(staged, refused));
        *why = QStringLiteral("it is not a package whose name and version can be read");
        return std::nullopt;
    }
    if (!reader.waitForFinished(60'000) || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        const QString stderrLine = QString::fromUtf8(reader.readAllStandardError()).trimmed().section(u'\n', 0, 0);
        const QString said = QStringLiteral("%1 (%2, exit %3) %4")
                                 .arg(reader.program(), reader.errorString())
                                 .arg(reader.exitCode())
                                 .arg(stderrLine);
        reader.kill();
        reader.waitForFinished(5000);
        trace(logger, QStringLiteral("Could not read the update package %1: %2").arg(staged, said));
        *why = QStringLiteral("it is not a package whose name and version can be read");
        return std::nullopt;
    }
    PackageFields fields;
    for (const QString &line : QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith(QLatin1String("Package:")))
            fields.name = line.mid(8).trimmed();
        else if (line.startsWith(QLatin1String("Version:")))
            fields.version = line.mid(8).trimmed();
    }
    if (fields.name.isEmpty() || fields.version.isEmpty()) {
        *why = QStringLiteral("the package names no name or no version");
        return std::nullopt;
    }
    return fields;
}

} // namespace

QString upstreamVersion(const QString &packageVersion)
{
    QString v = packageVersion.trimmed();
    if (const qsizetype colon = v.indexOf(u':'); colon >= 0)
        v = v.mid(colon + 1);
    if (const qsizetype dash = v.lastIndexOf(u'-'); dash > 0)
        v = v.left(dash);
    return v;
}

QString productPackageName()
{
    return HVUtility::isThinClient() ? setting("ApplicationFullName").remove(u' ') + QStringLiteral("Thin")
                                     : setting("ApplicationName");
}

QString refusalOfPackage(const QString &name, const QString &version, const QString &installed)
{
    if (name.compare(productPackageName(), Qt::CaseInsensitive) != 0)
        return QStringLiteral("the package is \"%1\", not %2").arg(name, productPackageName());
    const QString upstream = upstreamVersion(version);
    if (!DottedVersion::parts(upstream))
        return QStringLiteral("the package's version \"%1\" cannot be compared").arg(version);
    if (!DottedVersion::isNewer(installed, upstream))
        return QStringLiteral("version %1 is not newer than the installed %2").arg(upstream, installed);
    return QString();
}

namespace {

// Copies the package and its signature out of the user's folder into the
// daemon's staging folder and checks the copy; the staged path, or "" with
// *refusal saying why for the requester.
QString stagePackage(HVBackupProgressLogger *logger, const QString &home, uid_t owner, const QString &package,
                     QString *refusal)
{
    const UpdatePackageStaging::Result staged =
        UpdatePackageStaging::stage(home, homePath("UpdatePackagesFolderPath", home), package, owner,
                                    settingPath("UpdateStagingFolderPath"), settingPath("UpdateSigningKeyPath"));
    if (staged.staged.isEmpty()) {
        trace(logger, QStringLiteral("Update package %1 not taken: %2 (%3)").arg(package, staged.refusal, staged.detail));
        *refusal = staged.refusal;
    }
    return staged.staged;
}

// The update check takes the console user's sign-in this long after it
// found an account name missing.
constexpr qint64 kSetUserDataDelayMs = 30000;
constexpr int kVornUserDetailsCode = 110;

// Whether the account the older runner serves is a storage-service account:
// its details file is there. The file lies in the console user's home and
// is read as that user's own, within the bound of every read below a home;
// only its being there counts.
bool isStorageServiceAccount(SolvaneDaemonController *controller)
{
    if (controller->gSolvaneUserName().isEmpty())
        return false;
    const QString path = controller->pathForApplicationFile(kVornUserDetailsCode);
    if (path.isEmpty())
        return false;
    auto isThere = [path] {
        const bool read = OwnFileReader::readAt(path, nullptr, 64 * 1024).has_value();
        return read || errno == EFBIG;
    };
    const std::optional<OwnFileReader::Home> home = OwnFileReader::homeHolding(path);
    if (!home)
        return isThere();
    return ProfileFileReads::bounded(home->uid, isThere).value_or(false);
}

// A thread with one repeating timer (and, with firstMs, one early run),
// ended before owner goes: its ticks use the owner. Each tick gets the
// thread's own object, for what it leaves to run later on that thread.
void runOnTimerThread(QObject *owner, const QString &name, qint64 intervalMs, qint64 firstMs,
                      std::function<void(QObject *)> tick)
{
    auto *thread = new QThread;
    thread->setObjectName(name);
    auto *anchor = new QObject;
    anchor->moveToThread(thread);
    QObject::connect(thread, &QThread::started, anchor, [anchor, intervalMs, firstMs, tick] {
        auto *timer = new Timing::Timer(anchor);
        timer->setInterval(intervalMs);
        QObject::connect(timer, &Timing::Timer::timeout, anchor, [anchor, tick] { tick(anchor); });
        timer->start();
        if (firstMs >= 0)
            Timing::singleShot(firstMs, anchor, [anchor, tick] { tick(anchor); });
    });
    QObject::connect(owner, &QObject::destroyed, [thread, anchor] {
        // The timers belong to the thread: they end there, then the thread.
        QMetaObject::invokeMethod(anchor, [anchor] { delete anchor; }, Qt::BlockingQueuedConnection);
        thread->quit();
        thread->wait();
        delete thread;
    });
    thread->start();
}

} // namespace

// ---- Logs --------------------------------------------------------------------------------

void makeLogsPrivate(HVBackupProgressLogger *logger, const QString &folder)
{
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        trace(logger, QStringLiteral("Could not make the log folder %1").arg(folder));
        return;
    }
    const bool root = ::geteuid() == 0;
    const gid_t group = LogFile::logReadersGroup();
    const QString parent = QFileInfo(folder).absolutePath();
    SafeFs::FolderOptions options;
    options.mode = 0750;
    if (root) {
        options.owner = 0;
        options.group = group;
    }
    QString why;
    const SafeFs::Fd dir = SafeFs::makeFolders(parent, folder, options, &why);
    QByteArrayList names;
    if (!dir || !SafeFs::entryNames(dir.get(), &names)) {
        trace(logger, QStringLiteral("Could not close the log folder %1: %2").arg(folder, why));
        return;
    }
    for (const QByteArray &name : std::as_const(names)) {
        // A link or a folder is left as it is: never followed.
        struct stat st {};
        if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const SafeFs::Fd file(::openat(dir.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file)
            continue;
        if (root && ::fchown(file.get(), 0, group) != 0)
            trace(logger, QStringLiteral("Could not hand the log %1 to root").arg(QFile::decodeName(name)));
        ::fchmod(file.get(), 0640);
    }
}

void makeLogFolderBeforeFirstLookup(HVBackupProgressLogger *logger)
{
    const SettingsKeyTable::TraceSink sink = SettingsKeyTable::setTraceSink(nullptr);
    makeLogsPrivate(logger, settingPath("LogsFolderPath"));
    SettingsKeyTable::setTraceSink(sink);
}

void cleanupLogFiles(HVBackupProgressLogger *logger)
{
    if (HVUtility::shouldRetainLogs())
        return;
    bool removed = false;
    for (const LogLimit &log : kLogLimits) {
        const QString path = settingPath(log.key);
        if (path.isEmpty() || QFileInfo(path).size() <= log.limit)
            continue;
        if (qstrcmp(log.key, "ScheduledBackupLog") == 0)
            trace(logger, QStringLiteral("Removing ScheduleBackupLog"));
        QFile::remove(path);
        removed = true;
    }
    // The trace writers hold their files open between lines: without this
    // the daemon would keep a removed log's descriptor until its next line.
    if (removed)
        logger->closeKeptFiles();
}

void truncateSessionLogs()
{
    if (HVUtility::shouldRetainLogs())
        return;
    static const char *const kKeys[] = {"InteractiveSessionLog",     "OperationTraceFilePath",     "SyncInteractiveSessionLogFilePath",
                                        "DaemonTraceFilePath",       "DeduplicationTraceFilePath", "InteractiveTraceFilePath",
                                        "AppInterfaceTraceFilePath", "ScheduledBackupLog",         "MonitorTraceFilePath",
                                        "ScheduleTraceFilePath"};
    for (const char *key : kKeys) {
        const QString path = settingPath(key);
        QFile file(path);
        if (path.isEmpty() || file.size() <= kTruncateAbove)
            continue;
        // Rewritten in place: the trace writers keep appending to the
        // same file.
        if (!file.open(QIODevice::ReadWrite) || !file.seek(file.size() - kKeepBytes))
            continue;
        const QByteArray tail = file.read(kKeepBytes);
        if (tail.size() == kKeepBytes && file.seek(0) && file.write(tail) == kKeepBytes)
            file.resize(kKeepBytes);
    }
}

void writeReatinOperationFile()
{
    const QString path = settingPath("RetainDetailsFile");
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).path());
    AtomicFile::Options options;
    options.mode = 0644;
    options.noReplace = true;
    const QVariantMap defaults{{QStringLiteral("ShouldRetainLogs"), QStringLiteral("0")},
                               {QStringLiteral("ShouldRetainCoreOperationFiles"), QStringLiteral("0")}};
    PropertyList::writeFile(path, defaults, PropertyList::Format::Xml, options);
}

// ---- Leftovers ---------------------------------------------------------------------------

int deleteTempFolders(HVBackupProgressLogger *logger, const QString &consoleProfile, const QString &account)
{
    if (!Paths::isSafeName(consoleProfile) || !Paths::isSafeName(account))
        return 0;
    QString folder = setting("ThumbFolderPath");
    for (const QString &part : {consoleProfile, account}) {
        const qsizetype at = folder.indexOf(QStringLiteral("%@"));
        if (at >= 0)
            folder.replace(at, 2, part);
    }
    folder = Paths::standardize(folder);
    if (!folder.startsWith(u'/'))
        return 0;
    QString why;
    SafeFs::Fd dir = SafeFs::openFolder(folder, folder, &why);
    QByteArrayList names;
    if (!dir || !SafeFs::entryNames(dir.get(), &names))
        return 0;
    int removed = 0;
    for (const QByteArray &raw : names) {
        const QString name = QFile::decodeName(raw);
        if (!name.contains(QLatin1String("Thumbs_")))
            continue;
        // A work folder is removed with what it holds, a stray file or
        // link as itself.
        const QString path = folder + u'/' + name;
        if (SafeFs::removeTree(folder, path, &why) || SafeFs::removeFile(folder, path, &why))
            ++removed;
        else
            trace(logger, QStringLiteral("Could not remove %1: %2").arg(path, why));
    }
    return removed;
}

int deleteAPICallInfoFile(HVBackupProgressLogger *logger, const QMap<QString, QString> &homeDirProfile)
{
    int removed = 0;
    for (auto it = homeDirProfile.cbegin(); it != homeDirProfile.cend(); ++it) {
        const QString &home = it.key();
        const QString details = SizeListFiles::userFilePath("LastUserLoginDetailsFilePath", home, QString());
        const QString account = SizeListFiles::readList(home, details).value(QStringLiteral("Username")).toString();
        if (account.isEmpty() || !Paths::isSafeName(account))
            continue;
        const QString path = SizeListFiles::userFilePath("UserGroupCallInfo", home, account);
        struct stat st {};
        if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QString why;
        if (SafeFs::removeFile(home, path, &why))
            ++removed;
        else
            trace(logger, QStringLiteral("Could not remove %1: %2").arg(path, why));
    }
    return removed;
}

// ---- Update -----------------------------------------------------------------------------

UpdatePlan planForRequest(const QVariantMap &request, const QString &applicationName, const QString &fullName,
                          bool isThinClient)
{
    UpdatePlan plan;
    plan.silent = request.value(QStringLiteral("InstallType")).toString() == QLatin1String("SilentInstall");
    if (isThinClient)
        plan.packageName = fullName + QStringLiteral("Thin");
    else if (applicationName == QLatin1String("Solvane") || applicationName == QLatin1String("Havrel"))
        plan.packageName = applicationName;
    else if (request.contains(QStringLiteral("SetupName")))
        plan.packageName = request.value(QStringLiteral("SetupName")).toString();
    if (!plan.packageName.isEmpty() && !Paths::isSafeName(plan.packageName)) {
        plan.refusal = QStringLiteral("the package name \"%1\" is not a file name").arg(plan.packageName);
        return plan;
    }
    plan.install = true;
    return plan;
}

bool checkForUpdate(SolvaneDaemonController *controller)
{
    HVBackupProgressLogger *const logger = controller->context().logger;
    UserDS *const users = controller->context().users;
    const QString console = controller->getConsoleUserName();
    const QString home = console.isEmpty() ? QString() : Paths::homeFolder(console);
    const auto uid = home.isEmpty() ? std::nullopt : SizeListFiles::profileOwner(console, home);
    if (!uid || home.isEmpty())
        return false;
    const QString path = homePath("UpdateRequestFilePath", home);
    QString why;
    const auto bytes = SizeListFiles::readText(home, path, *uid, &why);
    if (!bytes) {
        if (errno != ENOENT)
            trace(logger, QStringLiteral("Update request not taken: %1").arg(why));
        return false;
    }
    const QVariantMap request = PropertyList::fromData(*bytes).toMap();
    UpdatePlan plan = planForRequest(request, setting("ApplicationName"), setting("ApplicationFullName"),
                                     HVUtility::isThinClient());
    if (plan.install && plan.silent && !canProceedSilentInstalation(controller))
        return false; // looked at again on the next tick
    // The request is consumed before anything starts, so a failing
    // installer is not retried for ever.
    SafeFs::removeFile(home, path);
    if (!plan.install) {
        trace(logger, QStringLiteral("Update request refused: %1").arg(plan.refusal));
        sendUpdateRefused(users, console, plan.refusal);
        return false;
    }
    if (plan.packageName.isEmpty()) {
        // Without a package there is nothing whose version root can check.
        trace(logger, QStringLiteral("SetupName not found in update config file"));
        trace(logger, QStringLiteral("Update request refused: it names no package"));
        sendUpdateRefused(users, console, QStringLiteral("the request names no package"));
        return false;
    }
    QString stageRefusal;
    const QString staged = stagePackage(logger, home, *uid, plan.packageName, &stageRefusal);
    if (staged.isEmpty()) {
        sendUpdateRefused(users, console, stageRefusal);
        return false;
    }
    // The signature says who made the package, not that it is the newer
    // one: an older signed package would take the computer back to the
    // faults it had. The version is the package's own (signed with it),
    // never the request's.
    QString refusal;
    if (const std::optional<PackageFields> fields = packageFields(logger, staged, &refusal))
        refusal = refusalOfPackage(fields->name, fields->version, HVUtility::bundleVersion());
    if (!refusal.isEmpty()) {
        QFile::remove(staged);
        trace(logger, QStringLiteral("Update package %1 refused: %2").arg(plan.packageName, refusal));
        sendUpdateRefused(users, console, refusal);
        return false;
    }

    const QString root = controller->applicationFilePathRoot();
    if (plan.silent)
        startHelper(logger, "LauncherHelperName", {root, setting("ApplicationFullName")});
    AtomicFile::Options marker;
    marker.mode = 0644;
    AtomicFile::write(settingPath("AutoLaunchCheckFilePath"), QByteArrayLiteral("0"), marker);
    if (plan.silent)
        sendUpdateProgress(users, console);
    QStringList arguments{root, setting("ApplicationFullName").remove(u' ')};
    if (!plan.packageName.isEmpty())
        arguments << plan.packageName;
    return startHelper(logger, "InstallerHelperName", arguments);
}

// ---- Stop request ---------------------------------------------------------------------------

bool checkKillForUninstall(HVBackupProgressLogger *logger, const QString &uninstallPath)
{
    struct stat st {};
    if (uninstallPath.isEmpty() || ::lstat(QFile::encodeName(uninstallPath).constData(), &st) != 0)
        return false;
    if (!isOwnedAndClosed(st, 0)) {
        trace(logger, QStringLiteral("Uninstall request %1 ignored: only root may ask the daemon to stop").arg(uninstallPath));
        return false;
    }
    if (!ProfileFileReads::readDictionaryAt(uninstallPath).value(QStringLiteral("KILLDAEMON")).toBool())
        return false;
    if (!QFile::remove(uninstallPath)) {
        trace(logger, QStringLiteral("Uninstall request %1 cannot be deleted: ignored").arg(uninstallPath));
        return false;
    }
    killPreviousHavrelSchRsyncExcutables(logger);
    logger->logDaemonTrace(QStringLiteral("cleanupLogFiles2"), true);
    cleanupLogFiles(logger);
    return true;
}

QString installedHelper(HVBackupProgressLogger *logger, const char *nameKey)
{
    const QString folder = settingPath("ApplicationInstallFolderPath");
    const QString program = folder + u'/' + setting(nameKey);
    struct stat folderStat {}, programStat {};
    const bool trusted = ::lstat(QFile::encodeName(folder).constData(), &folderStat) == 0 && S_ISDIR(folderStat.st_mode)
                         && folderStat.st_uid == 0 && !(folderStat.st_mode & (S_IWGRP | S_IWOTH))
                         && ::lstat(QFile::encodeName(program).constData(), &programStat) == 0
                         && isOwnedAndClosed(programStat, 0) && (programStat.st_mode & S_IXUSR);
    if (!trusted) {
        trace(logger, QStringLiteral("Helper %1 is missing or not root's alone: not started").arg(program));
        return QString();
    }
    return program;
}

void killPreviousHavrelSchRsyncExcutables(HVBackupProgressLogger *logger)
{
    QString error;
    if (!StunnelLauncher::stop(&error))
        trace(logger, QStringLiteral("The scheduler's tunnel could not be stopped: %1").arg(error));
}

void clearSchedulerBackupStatus(const QString &statusPath)
{
    if (!statusPath.isEmpty())
        RunnerAppStatus::clear(statusPath);
}

// ---- Threads ------------------------------------------------------------------------------------

void startCheckForUpdateTimer(SolvaneDaemonController *controller)
{
    const QString uninstallPath = controller->applicationFilePathUninstall();
    runOnTimerThread(controller, QStringLiteral("UpdateCheck"), 30000, -1, [controller, uninstallPath](QObject *thread) {
        checkForUpdate(controller);
        // Without both account names the console user's sign-in is taken
        // in half a minute later, on this thread.
        if (controller->guserName().isEmpty() || controller->gSolvaneUserName().isEmpty())
            if (const auto details = controller->getActiveUserDetails())
                Timing::singleShot(kSetUserDataDelayMs, thread, [controller, details = *details] {
                    controller->setUserData(details);
                });
        if (checkKillForUninstall(controller->context().logger, uninstallPath))
            QMetaObject::invokeMethod(controller, [controller] {
                controller->stopRunningWorkForExit();
                QCoreApplication::exit(0);
            });
        controller->setMIsVornUser(isStorageServiceAccount(controller));
    });
}

void DailyCleanupPass::set(std::function<void()> operation)
{
    QMutexLocker lock(&mLock);
    mOperation = std::move(operation);
}

std::function<void()> DailyCleanupPass::operation() const
{
    QMutexLocker lock(&mLock);
    return mOperation;
}

void setPeriodicCleanupOperation(const DaemonCoreContext &context, std::function<void()> operation)
{
    context.periodicCleanup->set(std::move(operation));
}

bool hasPeriodicCleanupOperation(const DaemonCoreContext &context) { return bool(context.periodicCleanup->operation()); }

void startPeriodicCleanupTimer(const DaemonCoreContext &context, QObject *owner)
{
    runOnTimerThread(owner, QStringLiteral("PeriodicCleanup"), 86400000, 60000, [cleanup = context.periodicCleanup](QObject *) {
        // Run outside the lock: a pass takes as long as it takes.
        if (const std::function<void()> operation = cleanup->operation())
            operation();
    });
}

} // namespace DaemonHousekeeping
