#pragma once
// LogViewController: the log viewer's list, without widgets. It fills the
// list for the chosen period from the day-log store, keeps the operations
// still running (six slots fed by the daemon's "InProgressLog" notices) on
// top, sorts by column, carries out deletions (the user's and the web
// console's) and exports. The window (LogViewWindow) only shows it.
#include "monitor/logview/LogManager.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace monitor {

class LogViewController : public QObject {
    Q_OBJECT
public:
    // Period pop-up tags.
    enum Period { LastWeek = 0, LastMonth = 1, All = 2, LastTwoWeeks = 3, Archive = 4 };
    enum Column { OperationColumn, DateTimeColumn, DurationColumn, StatusColumn, FilesColumn, ColumnCount };

    explicit LogViewController(QObject *parent = nullptr);
    ~LogViewController() override;

    // The host's side.
    struct Host {
        std::function<void()> showLogsWindow;
        std::function<void()> manageSchedules;
        // A system-wide notification by settings key, with an optional object.
        std::function<void(const QString &key, const QString &object)> post;
    } host;

    // Moves the old flat logs of a session-log folder into its per-kind
    // folders ("Schedule<stamp>" becomes "Backup/<stamp>").
    static void MoveOldLogsAtPath(const QString &folder);
    // New empty list and store on the current day-log folder; the first
    // start also converts the old plain-text logs.
    void initializers();
    void initializeOldSessionLogs();
    // The archive view: old session logs moved into the per-kind layout,
    // then every date of the archive day-log folder.
    void showArchiveLogs();
    // The session-logs list ("shouldShowOldLogs" "1"), made once at start
    // when missing, 0644.
    static void createPlistForOldSessionLogs();
    // Old logs may be offered: the list says so and the archive day-log
    // folder ("LogsDumpOldPath") is a folder with an entry.
    static bool isOldSessionLogsFolderExist();
    void DisplayLogsFrom(int tag);
    // The first day a period reads, for a given today.
    static QDate periodStart(int tag, const QDate &today);

    // The pop-up: the period travels as a notification to every viewer.
    void choosePeriod(int tag);
    // A notification of the bus; true when it was one of the four periods.
    bool periodNotificationReceived(const QString &name);
    int logsFrom() const;
    // Keeps tag as the period last chosen (the user default "logsFrom").
    static void setLogsFrom(int tag);

    // One progress notice ("InProgressLog" frame or "logNotification").
    void receivelogNotification(const QVariantMap &notice);
    // The slot of a notice; none for an operation of no slot.
    static std::optional<int> slotForNotice(const QVariantMap &notice);
    void removeInprogressLog();
    QStringList inProgressOperations() const { return mInProgressOperations; }
    void clearInProgressOperations() { mInProgressOperations.clear(); }
    void setRemovedCalledOnce(bool v) { mRemovedCalledOnce = v; }
    bool isAnyBackupOrRestoreRunning() const { return mIsBackupOrRestoreRunning; }
    // Some slot shows a running operation (whatever the last notice said).
    bool hasRunningOperations() const;

    // A deletion ordered from the web console (file name and operation).
    void deleteLogFromRemote(const QString &fileName, const QString &operation);
    bool isDeleteFromWeb() const { return mIsDeleteFromWeb; }

    // The rows in display order.
    const QList<LogNode> &rows() const { return mLogContainer; }
    bool isRunningRow(int row) const;
    QString cellText(int row, int column) const;
    static QString getOperationName(const QString &optype);
    void sortByColumn(int column, Qt::SortOrder order);

    // User actions; rows are indexes into rows().
    void deleteRows(const QList<int> &rows);
    void deleteAll();
    // The selected rows' logs into folder; sync runs as a zip of their
    // lists. False when the folder cannot be written (nothing written).
    bool exportRows(const QList<int> &rows, const QString &folder);

    // The display after a fill (0.3 s later in the program).
    void displayLogsView();
    // Drives the delays in tests.
    static constexpr qint64 kDisplayDelayMs = 300;
    static constexpr qint64 kSelectDelayMs = 500;

    LogManager *store() const { return mStore.get(); }

    // Robust date parsing of a record's datetime.
    static QDateTime parseDate(const QString &text);
    // A date as the Date column shows it: every readable form in the
    // records' one ("MM-dd-yyyy HH:mm:ss"), anything else as it stands.
    static QString displayDate(const QString &text);

signals:
    void listChanged();
    // Select the first row (after a fill).
    void selectFirstRowRequested();

private:
    void newStore(const QString &folder);
    void xmlParsed(quint64 generation, const QList<LogNode> &records, bool fresh);
    void refillComplete(quint64 generation);
    void deleteLogFromWeb();
    void sortByDate(QList<LogNode> &list, bool newestFirst) const;
    QList<LogNode> runningRecords() const;

    QList<LogNode> mLogContainer;
    std::unique_ptr<LogManager> mStore;
    quint64 mGeneration = 0;
    int mCurrentTag = LastWeek;
    std::array<LogNode, 6> mProgressNodes;
    std::array<bool, 6> mProgressFlags{};
    // Running operations outside the slots, by their name in the notice.
    QMap<QString, LogNode> mOtherProgress;
    QStringList mInProgressOperations;
    bool mRemovedCalledOnce = false;
    bool mIsBackupOrRestoreRunning = false;
    bool mIsDeleteFromWeb = false;
    QString mOperationFilename;
    QString mOperationType;
    // The refill that looks for the web deletion; once it is complete
    // without a match, the deletion expires.
    quint64 mWebDeleteGeneration = 0;
};

} // namespace monitor
