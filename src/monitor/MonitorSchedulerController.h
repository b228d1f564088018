#pragma once
// The monitor's side of the schedules archive (apart from the daemon's
// scheduler of the same name): the queries about the running and the next
// schedule, the changes the monitor makes, and the stop and backup-now
// actions of the status menu.
//
// Every change is a read-modify-write of the archive under its lock, so a
// status the daemon wrote in between (a job it started, one it finished)
// is never undone by the monitor's write. After each change the other
// programs' scheduler views hear "updateSchedularUI" on the notification
// bus and the daemon gets the two "RemoteManage" frames.
#include "model/SolvaneScheduleItem.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class AlertAsker;

namespace monitor {

// What the scheduler needs of the monitor's central controller.
class SchedulerHost {
public:
    virtual ~SchedulerHost() = default;
    virtual bool sendData(const QJsonObject &frame) = 0;
    // A "clientCoreOperation" for the running schedule (1 pause, 2 resume, 3 stop).
    virtual bool sendDataToDaemonForCoreOperation(int actionType) = 0;
    virtual void reSetSchedulerProgressWindow() = 0;
    virtual void resumeToPause() = 0;
};

class SolvaneSchedulerController : public QObject {
    Q_OBJECT
public:
    explicit SolvaneSchedulerController(SchedulerHost *host, AlertAsker *asker, QObject *parent = nullptr);

    // The archive of the running user (file code 37); its records are the
    // console user's.
    QString archivePath() const;

    // ---- Queries ------------------------------------------------------------
    QList<SolvaneScheduleItem> solvaneSchedulerDetailsForAllUsers() const;
    // Records whose username is exactly the text.
    QList<SolvaneScheduleItem> solvaneSchedulerDetailsForUser(const QString &username) const;
    std::optional<SolvaneScheduleItem> getRunningSchedule() const;
    // True when the first running record is a restore.
    bool scheduleOperationType() const;
    // True when a record runs; records its account and type. An empty
    // archive clears the account; no running record leaves it.
    bool isScheduleBackupInProgress();
    bool isScheduleBackupInProgressForUser(const QString &username) const;
    // The earliest of the account's records on this computer (the last of
    // equal times).
    std::optional<SolvaneScheduleItem> getNextScheduleForUser(const QString &accountUser) const;
    // True when the record is no longer waiting in the archive.
    bool isItemCompleted(const SolvaneScheduleItem &item) const;

    QString currentscheduleuser() const { return mCurrentScheduleUser; }
    int currentScheduleType() const { return mCurrentScheduleType; }
    void setCurrentScheduleUser(const QString &user = QString()) { mCurrentScheduleUser = user; }

    // ---- Changes ------------------------------------------------------------
    bool solvaneaddSchedulerDetails(const SolvaneScheduleItem &item);
    // Removes the record equal in every field to item.
    bool solvaneDeleteSchedulerDeatils(const SolvaneScheduleItem &item);
    // Replaces the record equal in every field to selected by edited; a
    // selected record no longer in the archive replaces nothing.
    bool solvaneUpdateSchedule(const SolvaneScheduleItem &edited, const SolvaneScheduleItem &selected);
    // Type 1 removes the account's first restore; type 0 its first backup
    // of backupType. Announces even when nothing was removed.
    bool removeSchduleJobsForUser(const QString &username, int type, int backupType);
    // The two "RemoteManage" frames (online, then local) and the bus notice.
    void updateScheduler();

    // ---- Status-menu actions ---------------------------------------------------
    // Asks before stopping; only "Yes" stops.
    void stopSchedulerSubmenu();
    void stopRunningScheduleJob();
    // Adds an immediate backup 45 s ahead from the last-login details and
    // the account's backup set; no value when either is missing or empty.
    std::optional<SolvaneScheduleItem> backupNow();

signals:
    // The in-progress note after an immediate backup was stored.
    void noteShown(const QString &text);

private:
    bool change(const std::function<void(QList<SolvaneScheduleItem> &)> &edit);

    SchedulerHost *mHost;
    AlertAsker *mAsker;
    QString mCurrentScheduleUser;
    int mCurrentScheduleType = 0;
};

// The console user this monitor serves (the profile of its records).
QString monitorProfileName();

} // namespace monitor
