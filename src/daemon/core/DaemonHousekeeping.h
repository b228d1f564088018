#pragma once
// The daemon keeping itself in order: its logs trimmed at start-up, the
// log-retention defaults, the update a monitor asked for, the uninstaller's
// request to stop, and the daily periodic cleanup.
//
// Helpers (installer, launcher) are programs of ours in the install folder
// ("ApplicationInstallFolderPath"), which only root can change; they are
// started from there, never from a copy in a folder anyone else can write.
//
// The update request lies in the console user's own folder (the monitor
// runs as that user and cannot write the daemon's folder). It counts only
// when that user owns it and nobody else can write it. The package it
// names must be a safe file name; it is streamed out of the user's folder
// into the daemon's staging folder (core/UpdatePackageStaging.h: capped,
// never held whole in memory) and installed only when that copy's detached
// signature ("<package>.sig" beside it, made over the whole file) verifies
// against the public key of "UpdateSigningKeyPath", and the package (a
// Debian package, whose control fields are read with
// "UpdatePackageReaderPath") is the product's, newer than the running one.
// A refusal is told to the console user's monitor with its reason.
//
// The stop request ("KILLDAEMON" in the uninstall file) counts only when
// root owns it and nobody else can write it; it is deleted before the
// daemon ends, and one that cannot be deleted is traced and ignored, so
// that it cannot end every later start.
#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <functional>

class HVBackupProgressLogger;
class QObject;
struct DaemonCoreContext;
class SolvaneDaemonController;

namespace DaemonHousekeeping {

// A trace bigger than its limit is deleted (not when logs are retained).
struct LogLimit {
    const char *key;
    qint64 limit;
};
inline constexpr LogLimit kLogLimits[] = {
    {"DaemonTraceFilePath", 204800}, {"DeduplicationTraceFilePath", 204800}, {"ScheduledBackupLog", 204800},
    {"MonitorTraceFilePath", 102400}, {"RemoteTraceFile", 204800},          {"AppInterfaceTraceFilePath", 204800},
    {"ScheduleTraceFilePath", 204800},
};
// A session log bigger than kTruncateAbove keeps only its last kKeepBytes.
inline constexpr qint64 kTruncateAbove = 512000;
inline constexpr qint64 kKeepBytes = 51200;

// The daemon's log folder (made when missing) 0750 and every file in it
// 0640, root's and of the log readers' group ("adm"), whatever the umask or
// an earlier version left: the traces name every user's paths and accounts.
// Nothing in it is followed through a link. (What fails here and below is
// traced to the logger given; the update check traces to the controller's.)
void makeLogsPrivate(HVBackupProgressLogger *logger, const QString &folder);
// The same for the log folder of the settings ("LogsFolderPath"), called
// before anything else looks a setting up: what the first lookup has to say
// (a deployment settings file refused) waits until the folder is there, so
// that a fresh machine's first start keeps it too.
void makeLogFolderBeforeFirstLookup(HVBackupProgressLogger *logger);
void cleanupLogFiles(HVBackupProgressLogger *logger);
void truncateSessionLogs();
// Writes {"ShouldRetainLogs": "0", "ShouldRetainCoreOperationFiles": "0"}
// (root's, 0644) when the file is missing; an existing one stays as it is.
void writeReatinOperationFile();

// ---- Leftovers of an earlier run ---------------------------------------------------------
// Removes the thumbnail work items ("Thumbs_" in the name) of the console
// user's account left in root's thumbnail folder ("ThumbFolderPath",
// formatted with the profile and the account); how many went. Names that
// cannot be path components remove nothing.
int deleteTempFolders(HVBackupProgressLogger *logger, const QString &consoleProfile, const QString &account);
// Removes every local user's group-call time file ("UserGroupCallInfo" of
// the home and the "Username" of its last sign-in), so that the first
// group request after a start is always made; how many went. The files lie
// in the users' homes and are removed without following links.
int deleteAPICallInfoFile(HVBackupProgressLogger *logger, const QMap<QString, QString> &homeDirProfile);

// ---- The update request ----------------------------------------------------------------
struct UpdatePlan {
    bool install = false;
    bool silent = false;
    QString packageName;   // empty: the installer gets two arguments
    QString refusal;       // why nothing is installed ("" when install)
};
// What a request asks for: the package name from the application's name,
// the thin-client name or the request's "SetupName", which must be a safe
// name (it becomes a path component).
UpdatePlan planForRequest(const QVariantMap &request, const QString &applicationName, const QString &fullName,
                          bool isThinClient);
// The package's own name and version decide, once its signature verified:
// root installs only the product's package ("ApplicationName", or the
// thin client's name), and only a version newer than the running one, so
// that an older package, however validly signed, never takes the computer
// back. Either refusal is traced and told to the console user's monitor
// ("RemoteManage", "ChannelType" "updaterefused", with the "reason").
//
// The upstream part of a package version ("2:1.2.3-4" -> "1.2.3").
QString upstreamVersion(const QString &packageVersion);
// The name the product's package carries.
QString productPackageName();
// Why a package of this name and version is not installed over installed;
// "" when it may be.
QString refusalOfPackage(const QString &name, const QString &version, const QString &installed);
// One 30-second look at the console user's request: installs what it asks
// for when it may, returns whether an installer was started.
bool checkForUpdate(SolvaneDaemonController *controller);

// ---- The uninstaller's stop request -------------------------------------------------------
// Whether the daemon is to end now: a valid request was found and deleted,
// the tunnel stopped and the logs cleaned.
bool checkKillForUninstall(HVBackupProgressLogger *logger, const QString &uninstallPath);

// A helper program of the install folder, when it is root's and nobody
// else can change it; "" otherwise (traced).
QString installedHelper(HVBackupProgressLogger *logger, const char *nameKey);

// Stops the scheduler's tunnel left running, by its PID file only.
void killPreviousHavrelSchRsyncExcutables(HVBackupProgressLogger *logger);
// Nothing runs at start-up: the account names an earlier run left as the
// running scheduled job ("Schedule" in the application status file) and the
// running continuous backup ("CDP" in "CDPbkpstat.plist" beside it) go, so
// that the monitor does not refuse a backup for a job that ended with that
// run. Each file is rewritten only when it held the entry; the rest stays.
void clearSchedulerBackupStatus(const QString &statusPath);

// ---- Threads -----------------------------------------------------------------------------------
// The 30-second update and stop-request check, on a thread of its own that
// ends before the controller does.
void startCheckForUpdateTimer(SolvaneDaemonController *controller);
// The daily cleanup thread: the operation installed in the context's
// periodic cleanup runs every 86,400 s and once 60 s after the start;
// nothing until one is installed. The thread ends before owner does.
void setPeriodicCleanupOperation(const DaemonCoreContext &context, std::function<void()> operation);
bool hasPeriodicCleanupOperation(const DaemonCoreContext &context);
void startPeriodicCleanupTimer(const DaemonCoreContext &context, QObject *owner);

// The daily pass as installed: the process has one (the context's),
// installed on the main thread and asked on the cleanup thread.
class DailyCleanupPass {
public:
    void set(std::function<void()> operation);
    std::function<void()> operation() const;

private:
    mutable QMutex mLock;
    std::function<void()> mOperation;
};

} // namespace DaemonHousekeeping
