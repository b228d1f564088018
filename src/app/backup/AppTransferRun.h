#pragma once
// AppTransferRun: a backup that the application runs itself, as the signed-in
// user, through its own transfer driver (VornBackupManager) instead of asking
// the daemon. It is used only when the deployment setting
// "ApplicationTransferDrivers" is "1" and the account is a storage-service
// account; the daemon's operations are not involved.
//
// The run reports to the Backup pane through the pane's older job-progress
// handlers (operationDidStart, operationDidReceiveData, ...), with the
// driver's own counts in the end record, so the progress panel and the
// summary look as for a daemon run.
#include "vorn/VornBackupManager.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class AppTransferRun : public QObject, private VornBackupRestoreHandler {
    Q_OBJECT
public:
    // What the run tells the pane.
    struct Sink {
        std::function<void(const QVariantMap &)> started, data, finished, failed, cancelled, overQuota, retrying;
        std::function<void()> listDone;
    };

    // The deployment setting is on.
    static bool enabled();

    AppTransferRun(const Sink &sink, const QString &profile, QObject *parent = nullptr);
    ~AppTransferRun() override;

    // Starts the backup of the selection; false (with the reason) when the
    // signed-in account cannot be run here.
    bool startBackup(const QStringList &selection, QString *why);
    void pause(bool on);
    void cancel();
    bool running() const { return mDriver && mDriver->isRunning(); }
    const VornBackupManager *driver() const { return mDriver.get(); }

signals:
    void ended();

private:
    QVariantMap endRecord(const QString &error) const;
    void operationDidStart() override;
    void operationDidReceiveData(const QVariantMap &record) override;
    void operationDidFinishFileListGeneration(qint64 bytes) override;
    void operationDidFinishSuccessfully() override;
    void operationDidFailWithError(const QString &text) override;
    void operationDidFailWithOverQuota(const QString &text) override;
    void operationDidCancel() override;
    void operationStartedRetrying() override;

    Sink mSink;
    QString mProfile;
    QString mStartTime;
    std::unique_ptr<VornBackupManager> mDriver;
};
