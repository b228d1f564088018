#pragma once
// OnlineLogController: the process-wide online session log of the server
// operation the application runs now (a delete, a rename, a put back), and
// its upload to the account.
//
// The session log is a plain-text file of CR LF lines in
// "<RootUserFolder>/SessionUpload/Int" (0700, the file 0600), made on the
// first line of an operation. At the end of a server operation,
// sessionLogsUploadWithOperationsDetails hands the operation's record and
// that file to the shared uploader (OnlineLogUploader), which sends both
// through the transfer utility, run as this user, into
// "/backup_restore_logs_do_not_delete/<computer>" of the account; the
// password and the private key reach the utility only through its secret
// files. An upload that does not go through keeps its files in the
// computer's upload folder ("<RootUserFolder>/SessionUpload/<computer>")
// and the next upload carries them.
//
// Uploads run one after another on a thread of their own; the caller
// never waits for one. A backup of a storage-service account with files
// also posts its summary to the dashboard.
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class OnlineLogUploader;
class QThreadPool;

class OnlineLogController {
public:
    // What an upload needs of the signed-in account and this computer.
    struct Account {
        QString userName;
        QString password;       // the utility's form (encoded for storage-service accounts)
        QString dashboardPassword;
        QString privateKey;
        QString server;
        QString port;
        QString executerPath;
        QString proxyArgument;
        bool storageService = false;
        QString login;          // a classic account's rsync login
        bool defaultKey = false;
        QString mpcName;        // "/" and the computer's folder name
        QString rootUserFolder; // application file 58
        QString applicationName;
        QString version;
        QString computerName;
        static Account forSignedInUser();
    };

    static OnlineLogController *SharedOnlineLogController();
    // The log the program's operations write to: none until the program
    // installs the shared one at start-up (tests of single views run
    // without uploads unless they install one).
    static OnlineLogController *programLog();
    static void installForProgram(OnlineLogController *log);
    OnlineLogController();
    ~OnlineLogController();
    OnlineLogController(const OnlineLogController &) = delete;
    OnlineLogController &operator=(const OnlineLogController &) = delete;

    // A new operation: its start time ("MM-dd-yyyy HH:mm:ss"), status
    // "InProgress", no session file yet, the session folder of the
    // signed-in user.
    void beginOperation(const QString &startTime);

    void setOperationStartTime(const QString &v) { mStartTime = v; }
    QString operationStartTime() const { return mStartTime; }
    void setOperationStatus(const QString &v) { mStatus = v; }
    QString operationStatus() const { return mStatus; }
    // Empty: the next message starts a new file.
    void SetOperationSessionFile(const QString &path);
    QString OperationSessionFile() const;
    void SetSessionPath(const QString &folder);
    QString SessionPath() const;
    // One line of the operation's session log (made on the first line).
    void AppendOperationMessage(const QString &message);

    // The name of the session file the last upload took ("No File" before
    // any), as day-log records show it.
    QString onlineLogSessionFiles() const { return mLastUploaded; }

    // The operation's upload (details: "opType" and the optional counts,
    // below). Local operations upload nothing.
    void sessionLogsUploadWithOperationsDetails(const QVariantMap &details);
    // The end of a run the application made itself: its lines, its status
    // ("Success", "Cancelled", "Failure") and the upload of opType with its
    // counts (the size as bytes).
    struct RunEnd {
        QString opType, status;
        QStringList lines;
        qint64 considered = 0, succeeded = 0, failed = 0;
        QVariant bytes;
    };
    void endRun(const RunEnd &end);

    // Where the account comes from (tests; default: the signed-in user).
    void setAccountSource(std::function<Account()> source) { mAccountOf = std::move(source); }
    // Waits for the uploads queued so far (tests, and the program's exit;
    // a negative time waits as long as they take). True when none is left.
    bool waitForUploads(int msecs = -1);

    // The pieces of an upload, for a given account and clock.
    // The computer's folder name N: mpcName without a trailing "_MAC" and
    // without its leading "/".
    static QString computerFolder(const QString &mpcName);
    static QString uploadFolder(const Account &account);
    static QString serverFolder(const Account &account);
    // The content text: the "!!!" marks line breaks for the log viewer.
    static QString contentText(const QString &operation, const QVariantMap &details, const QString &status,
                               const QString &startTime, const QDateTime &end, const Account &account);
    // The upload record (values escaped for XML).
    static QString uploadRecord(const QVariantMap &details, const QString &status, const QString &startTime,
                                const QString &sessionFile, const QDateTime &now, const Account &account);
    static bool isLocalOperation(const QString &operation);
    // Whether the upload also posts a dashboard summary.
    static bool sendsDashboard(const QVariantMap &details, const Account &account);
    // "S", "F" or "C" of the operation status.
    static QString dashboardStatus(const QString &status);
    // The operation-type number of a name (0 for none).
    static int operationType(const QString &operation);

private:
    std::function<Account()> mAccountOf;
    std::unique_ptr<OnlineLogUploader> mLog;   // the session file, on the caller's thread
    std::unique_ptr<QThreadPool> mUploads;
    QString mStartTime;
    QString mStatus;
    QString mLastUploaded = QStringLiteral("No File");
};
