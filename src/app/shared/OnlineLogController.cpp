/*
 * Turns a finished operation into a log record and uploads it in the background. beginOperation()
 * notes the start and resets the session file, messages then go to the controller's own uploader,
 * and endRun() or sessionLogsUploadWithOperationsDetails() closes the run. The closing call copies
 * the account, status and file name, then queues a job that works with an uploader of its own, so
 * the next operation can begin while the job runs. Local operations build a record but send
 * nothing, and some backups are also posted to the dashboard.
 */
#include "OnlineLogController.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "logs/LogNode.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"
#include "registries/UtilityArgumentRequest.h"
#include "vorn/OnlineLogUploader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

namespace {

// Shared by the record, the end time, BackupTime.txt and the dashboard post.
const QString kStamp = QStringLiteral("MM-dd-yyyy HH:mm:ss");

QString text(const QVariantMap &details, const char *key) { return details.value(QLatin1String(key)).toString(); }
bool has(const QVariantMap &details, const char *key) { return details.contains(QLatin1String(key)); }
// A missing key or a text that is not a number gives 0.
qint64 number(const QVariantMap &details, const char *key) { return details.value(QLatin1String(key)).toLongLong(); }

} // namespace

// Copies the signed-in user's values into a plain struct. Upload jobs take that copy, so a
// sign-out or a change of account while they wait does not alter what they send.
OnlineLogController::Account OnlineLogController::Account::forSignedInUser()
{
    User *user = User::sharedUser();
    Account a;
    a.userName = user->UserName();
    a.storageService = user->isVornUser();
    // The utility takes a storage-service account's encoded password; an
    // account signed in without it carries its password as the utility
    // takes it.
    a.password = a.storageService && !user->EncodedPwd().isEmpty() ? user->EncodedPwd() : user->Password();
    a.dashboardPassword = user->Password();
    a.login = user->LoggedUserName();
    // The encoded key is preferred; the plain one is used when there is none.
    a.privateKey = user->EncodedPrivKey().isEmpty() ? user->PrivateKey() : user->EncodedPrivKey();
    a.server = user->VornServerIP();
    a.port = user->Port().isEmpty() ? HVUtility::portParam() : user->Port();
    a.executerPath = Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn")));
    a.proxyArgument = UtilityArgumentRequest::proxyArgumentFromSettings();
    a.defaultKey = user->isDefaultKey();
    a.mpcName = HVUtility::mpcName();
    // Without a user name the folder stays empty, and uploadFolder() then returns an empty path,
    // which stops the upload.
    a.rootUserFolder = a.userName.isEmpty()
                           ? QString()
                           : SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::RootUserFolder);
    a.applicationName = HVLocalizedString(QStringLiteral("ApplicationName"));
    a.version = HVUtility::bundleVersion();
    a.computerName = HVUtility::computerName();
    return a;
}

OnlineLogController *OnlineLogController::SharedOnlineLogController()
{
    // Never destroyed: an upload still running at exit is left to the
    // process's end rather than waited for.
    static OnlineLogController *shared = new OnlineLogController;
    return shared;
}

namespace {
// A plain pointer that owns nothing: it is null until installForProgram() is called, and whoever
// installs a log must keep it alive or install null before it goes.
OnlineLogController *gProgramLog = nullptr;
}

OnlineLogController *OnlineLogController::programLog() { return gProgramLog; }
void OnlineLogController::installForProgram(OnlineLogController *log) { gProgramLog = log; }

OnlineLogController::OnlineLogController()
    : mAccountOf(&Account::forSignedInUser), mLog(std::make_unique<OnlineLogUploader>()),
      mUploads(std::make_unique<QThreadPool>())
{
    // One at a time: uploads share the computer's upload folder.
    mUploads->setMaxThreadCount(1);
}

OnlineLogController::~OnlineLogController() { waitForUploads(); }

// Call this before the run's first message: it sets the start time and session folder that the
// run's log depends on.
void OnlineLogController::beginOperation(const QString &startTime)
{
    mStartTime = startTime;
    mStatus = QStringLiteral("InProgress");
    // A local operation ends without clearing its session file, so it is cleared here too;
    // otherwise the next record could name the former run's file.
    mLog->SetOperationSessionFile(QString());
    const Account account = mAccountOf ? mAccountOf() : Account();
    SetSessionPath(account.rootUserFolder.isEmpty() ? QString() : account.rootUserFolder + QStringLiteral("/SessionUpload/Int"));
}

void OnlineLogController::SetOperationSessionFile(const QString &path) { mLog->SetOperationSessionFile(path); }
QString OnlineLogController::OperationSessionFile() const { return mLog->OperationSessionFile(); }
void OnlineLogController::SetSessionPath(const QString &folder) { mLog->SetSessionPath(folder); }
QString OnlineLogController::SessionPath() const { return mLog->SessionPath(); }

void OnlineLogController::AppendOperationMessage(const QString &message) { mLog->AppendOperationMessage(message); }

// False means the time ran out with uploads still queued or running.
bool OnlineLogController::waitForUploads(int msecs) { return mUploads->waitForDone(msecs); }

// "/pc_MAC" gives "pc". The local upload folder, the server folder and the dashboard post use this
// one form, so they name the computer alike.
QString OnlineLogController::computerFolder(const QString &mpcName)
{
    QString name = mpcName;
    if (name.endsWith(QStringLiteral("_MAC")))
        name.chop(4);
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    return name;
}

QString OnlineLogController::uploadFolder(const Account &account)
{
    if (account.rootUserFolder.isEmpty())
        return QString();
    // With the root "/r" and the computer "pc_MAC" this gives "/r/SessionUpload/pc/". cleanPath()
    // drops any slash at the end, so exactly one is added; the upload job appends file names
    // straight to it.
    return QDir::cleanPath(account.rootUserFolder + QStringLiteral("/SessionUpload/") + computerFolder(account.mpcName))
           + QLatin1Char('/');
}

QString OnlineLogController::serverFolder(const Account &account)
{
    return QStringLiteral("/backup_restore_logs_do_not_delete/") + computerFolder(account.mpcName);
}

// Searches LogNode's names backwards, from name to code, and returns the first match; 0 stands for
// a name that none of the codes 1 to 16 has.
int OnlineLogController::operationType(const QString &operation)
{
    for (int code = 1; code <= 16; ++code)
        if (LogNode::getOpName(code) == operation)
            return code;
    return 0;
}

bool OnlineLogController::isLocalOperation(const QString &operation)
{
    return operation == QLatin1String("Local Backup") || operation == QLatin1String("Local Delete")
           || operation == QLatin1String("Local Restore");
}

// Builds the readable part of the record, with "!!!" between its fields. Backups, online or local,
// also get a line for each count that details holds; other operations end after the times.
QString OnlineLogController::contentText(const QString &operation, const QVariantMap &details, const QString &status,
                                         const QString &startTime, const QDateTime &end, const Account &account)
{
    // All values go in through a single arg() call. The computer name is percent-escaped, and in a
    // chain of calls a "%20" in it would be taken for a place marker by the next one.
    QString content = QStringLiteral("Ref : Username - %1!!!%2!!!Computer Name : %3!!!%4!!!%5 Start Time : %6!!!%7 End Time : %8!!!")
                          .arg(account.userName, QStringLiteral("%1 Version: %2").arg(account.applicationName, account.version),
                               HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncoding(account.computerName),
                               status, operation, startTime, operation, end.toString(kStamp));
    if (operation != QLatin1String("Backup") && operation != QLatin1String("Local Backup"))
        return content;
    if (has(details, "FileCount"))
        content += QStringLiteral("Files considered for backup: %1!!!\n").arg(text(details, "FileCount"));
    if (has(details, "SuccessCount"))
        content += has(details, "SuccessSize")
                       ? QStringLiteral("Files backed up now: %1!!! Size: %2\n").arg(text(details, "SuccessCount"), text(details, "SuccessSize"))
                       : QStringLiteral("Files backed up now: %1!!! \n").arg(text(details, "SuccessCount"));
    // endRun() passes no such key, so its records lack this line.
    if (has(details, "AlreadyPresent"))
        content += QStringLiteral("Files already present in your account: %1!!!\n").arg(text(details, "AlreadyPresent"));
    if (has(details, "FailureCount"))
        content += QStringLiteral("Files failed to backup: %1!!!\n").arg(text(details, "FailureCount"));
    return content;
}

QString OnlineLogController::uploadRecord(const QVariantMap &details, const QString &status, const QString &startTime,
                                          const QString &sessionFile, const QDateTime &now, const Account &account)
{
    using OperationLogDayFile::escaped;
    const QString operation = text(details, "opType");
    // Just the optype field gets the longer name; the content text keeps "Backup".
    const QString optype = operation == QLatin1String("Backup") ? QStringLiteral("Interactive Backup") : operation;
    const QString lpath = sessionFile.isEmpty() ? QStringLiteral("No File") : QFileInfo(sessionFile).fileName();
    // Every value is escaped: a user name, a computer name or an error
    // holding "<" or "&" would otherwise break the day's record file on
    // the server.
    return QStringLiteral("<record><DateTime>%1</DateTime><uname>%2</uname><status>%3</status><content>%4</content>"
                          "<optype>%5</optype><lpath>%6</lpath>        \n</record>        \n")
        .arg(escaped(now.toString(kStamp)), escaped(account.userName), escaped(status),
             escaped(contentText(operation, details, status, startTime, now, account)), escaped(optype), escaped(lpath));
}

// A missing "FileCount" reads as 0, so such a backup is not posted, nor is one that considered no
// files.
bool OnlineLogController::sendsDashboard(const QVariantMap &details, const Account &account)
{
    return text(details, "opType") == QLatin1String("Backup") && account.storageService && number(details, "FileCount") != 0;
}

QString OnlineLogController::dashboardStatus(const QString &status)
{
    // Any other status, "InProgress" included, gives "C".
    return status == QLatin1String("Success") ? QStringLiteral("S")
           : status == QLatin1String("Failure") ? QStringLiteral("F")
                                                : QStringLiteral("C");
}

// Closes a run from its totals. The lines and the status must be in place before the last call,
// which puts the status into the record and lets go of the session file.
void OnlineLogController::endRun(const RunEnd &end)
{
    for (const QString &line : end.lines)
        AppendOperationMessage(line);
    setOperationStatus(end.status);
    const QString size = HVUtility::formatedFileSizeAsString(end.bytes);
    // Counts travel as text, which number() turns back for the dashboard. The same size text
    // serves the record as "SuccessSize" and the dashboard as "totalSize".
    sessionLogsUploadWithOperationsDetails({{QStringLiteral("opType"), end.opType},
                                            {QStringLiteral("FileCount"), QString::number(end.considered)},
                                            {QStringLiteral("SuccessCount"), QString::number(end.succeeded)},
                                            {QStringLiteral("SuccessSize"), size},
                                            {QStringLiteral("FailureCount"), QString::number(end.failed)},
                                            {QStringLiteral("totalSize"), size}});
}

void OnlineLogController::sessionLogsUploadWithOperationsDetails(const QVariantMap &details)
{
    const Account account = mAccountOf ? mAccountOf() : Account();
    // Taken once, so the record, BackupTime.txt and the dashboard post carry the same end time.
    const QDateTime now = Timing::now().toLocalTime();
    const QString operation = text(details, "opType");
    const QString sessionFile = mLog->OperationSessionFile();
    const QString record = uploadRecord(details, mStatus, mStartTime, sessionFile, now, account);
    // Set before the early return below, so it also names a local operation's file.
    mLastUploaded = sessionFile.isEmpty() ? QStringLiteral("No File") : QFileInfo(sessionFile).fileName();
    const QString folder = uploadFolder(account);
    // A local operation's logs stay here.
    if (isLocalOperation(operation) || folder.isEmpty())
        return;
    // The file goes with this upload; the next operation starts its own.
    mLog->SetOperationSessionFile(QString());
    const QString server = serverFolder(account);
    const QString status = mStatus;
    // Captures copies and not this: the next operation may change the status, start time and
    // session file while the job still waits in the queue.
    mUploads->start([account, record, folder, server, sessionFile, details, now] {
        OnlineLogUploader uploader;
        // A classic account's logs go by rsync, signed in with its login.
        uploader.SetUserName(account.storageService || account.login.isEmpty() ? account.userName : account.login);
        uploader.SetPassword(account.password);
        uploader.SetPrivateKeyPath(account.privateKey);
        uploader.SetServerIP(account.server);
        uploader.SetPort(account.port);
        uploader.SetExecuterPath(account.executerPath);
        uploader.SetVornUser(account.storageService);
        uploader.SetDefaultKeyFlag(account.defaultKey);
        uploader.setProxyArgument(account.proxyArgument);
        uploader.SetOperationSessionFile(sessionFile);
        uploader.AppendMessageSessionUpload(record, folder, server);
        // Replaced whole: the daemon reads these files whenever it reports.
        AtomicFile::write(folder + QStringLiteral("BackupTime.txt"), now.toString(kStamp).toUtf8(), AtomicFile::Options{});
        PropertyList::writeFile(folder + QStringLiteral("FileCountInfo.plist"), details);
        // Holds the pool's single thread until the upload ends. counter() and state() are read
        // after it, and the next job cannot write to the shared folder before then.
        uploader.waitForUpload();
        HVLogger::logInteractiveTrace(uploader.counter() == 1 && uploader.state() == 1
                                          ? QStringLiteral("Session log uploaded to %1").arg(server)
                                          : QStringLiteral("Session log upload to %1 failed; kept for the next upload").arg(server));
    });
    // Reached for online operations with an upload folder alone. The post does not wait for the
    // queued job, so it is made whether or not that upload succeeds.
    if (!sendsDashboard(details, account))
        return;
    // Signs in with the plain password, not the encoded one that the upload job may use.
    OnlineLogUploader::postDashboardInfoforUser(
        account.userName, account.dashboardPassword, 2, dashboardStatus(status), operation, text(details, "totalSize"),
        now.toString(kStamp), computerFolder(account.mpcName), number(details, "FileCount"), number(details, "SuccessCount"),
        number(details, "FailureCount"), number(details, "AlreadyPresent"), {}, operationType(operation));
}
