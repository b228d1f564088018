#pragma once
// The delete of items of a local backup drive (the Restore tab's ticked
// rows while it browses the drive, or the search field's results found on
// it): after the user's Yes the rows, grouped as the device's delete takes
// them (LocalDeleteSets), are deleted from the drive by the utility's
// portable delete (LocalDestinationDelete), from "<drive>/<ApplicationName>
// Local/<account>". The run leaves the trail of every delete
// (TrashOpRecorder: session log in "Delete", day log, log report); once it
// succeeded the drive's catalogue forgets the items ("DeleteFilesFromDB",
// location "Local", each path "/" first) and the caller drops the rows.
// A delete in which any run failed ends failed, with every run's failure,
// and the catalogue keeps the items.
#include "protocol/ClientRecordFrames.h"
#include "LocalDeleteGrouping.h"
#include "TrashOpRecorder.h"
#include "vorn/LocalDestinationDelete.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class AlertAsker;

class LocalItemDelete : public QObject, public LocalDestinationDeleteDelegate {
    Q_OBJECT
public:
    explicit LocalItemDelete(QObject *parent = nullptr);
    ~LocalItemDelete() override;

    void setAsker(AlertAsker *asker) { mAsker = asker; }
    void setSender(ClientRecordSender send) { mSend = std::move(send); }
    void setLogReportSender(std::function<void(const QVariantMap &)> send) { mRecorder.setLogReportSender(std::move(send)); }
    // Called once a delete succeeded: the daemon's listing request ("bckp").
    void setNotifyDaemonBackup(std::function<void()> notify) { mNotifyDaemonBackup = std::move(notify); }
    // A deduplicating account's drive: the device whose catalogue names
    // the rows (its server root; "" for the drive's own catalogue).
    void setDeviceId(std::function<QString()> device) { mDeviceId = std::move(device); }
    QString mRestoreDeviceId() const override { return mDeviceId ? mDeviceId() : QString(); }
    // Tests run the utility through this (the configured one by default).
    void setExecutorPath(const QString &path) { mExecutorPath = path; }

    // Asks, then deletes the rows from the drive (its mount point). No rows
    // shows "Select file(s) to delete".
    void deleteItems(const QList<LocalDeleteRow> &rows, const QString &drive);
    bool isRunning() const { return bool(mController); }
    // The rows of the last delete, as the table shows them, with the
    // sub-folders the drive's catalogue found below the chosen folders.
    QStringList deletedRows() const { return mRows + mFoldersFound; }

    void deleteDidReceiveData(const QStringList &items, LocalDestinationDelete *controller) override;
    void deleteDidReceiveErrors(const QString &item, const QString &reason, LocalDestinationDelete *controller) override;
    void addFolderToDelete(const QString &folder, LocalDestinationDelete *controller) override;
    void deleteDidFinishSuccessfully(LocalDestinationDelete *controller) override;
    void deleteDidFailWithError(const QString &error, LocalDestinationDelete *controller) override;

signals:
    void message(const QString &text);
    // The delete ended; deleted: the rows of deletedRows() are gone.
    void finished(bool deleted, const QString &text);

private:
    void start(const QList<LocalDeleteRow> &rows, const QString &drive);
    void end(bool deleted, const QString &text);

    AlertAsker *mAsker = nullptr;
    ClientRecordSender mSend;
    QString mExecutorPath;
    std::function<void()> mNotifyDaemonBackup;
    std::function<QString()> mDeviceId;
    std::unique_ptr<LocalDestinationDelete> mController;
    TrashOpRecorder mRecorder;
    QStringList mRows;
    QStringList mFoldersFound;
    // The failures of the runs so far (each run of the drive's utility
    // reports its own).
    QStringList mFailures;
    QList<LocalDeleteRow> mChosen;
    qint64 mItems = 0;
};
