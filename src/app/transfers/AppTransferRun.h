#pragma once
// AppTransferRun: a backup that the application runs itself, as the signed-in
// user, through its own transfer driver instead of asking the daemon:
// VornBackupManager for a storage-service account, SVRBackupManager for a
// classic one (through the application's tunnel unless the account chose
// the direct connection, with the free quota of the account's quota
// record). It is used only when the deployment setting
// "ApplicationTransferDrivers" is "1"; the daemon's operations are not
// involved.
//
// The run reports to the Backup pane through the pane's older job-progress
// handlers (operationDidStart, operationDidReceiveData, ...), with the
// driver's own counts in its end's RunOutcome, so the progress panel and the
// summary look as for a daemon run; that record is told to the pane, whose
// end handling is the run's only reader in this program; the run's
// session log (the path the pane named) gets its head, every failed file and
// its end.
#include "AppTransferSessionLog.h"
#include "protocol/OlderProgressRecord.h"
#include "protocol/RunOutcome.h"
#include "vorn/SVRBackupManager.h"
#include "vorn/VornBackupManager.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class AppTransferRun : public QObject, private VornBackupRestoreHandler {
    Q_OBJECT
public:
    // What the run tells the pane.
    struct Sink {
        std::function<void(const QVariantMap &)> started, retrying;
        // The file progress, decoded as the older job path's is.
        std::function<void(const OlderFileProgress &)> data;
        // The run's end, once: its outcome, with the counts, profile, start
        // time and the figures its summary shows.
        std::function<void(const RunOutcome &)> ended;
        std::function<void()> listDone;
        // Every second: the elapsed time as the panel shows it.
        std::function<void(const QString &)> elapsed;
    };

    // The deployment setting is on.
    static bool enabled();
    // The session log of the runs started from now on (empty: none).
    void setSessionLog(const QString &path) { mLog = AppTransferSessionLog(path); }

    AppTransferRun(const Sink &sink, const QString &profile, QObject *parent = nullptr);
    ~AppTransferRun() override;

    // Starts the backup of the selection; false (with the reason) when the
    // signed-in account cannot be run here. quota: the account's quota
    // record ("TOTALQUOTASIZE", "USEDQUOTASIZE", MB); a classic backup cuts
    // nothing when its total is not known.
    bool startBackup(const QStringList &selection, QString *why, const QVariantMap &quota = {});
    // The free quota a classic backup starts from, or none.
    static std::optional<double> freeQuotaMB(const QVariantMap &quota);
    // The account's bandwidth percentage now, from the daemon's preference
    // file (the idle value while the computer is idle).
    static int bandwidthPercent(const QString &account, bool storageAccount);
    void pause(bool on);
    void cancel();
    bool running() const { return (mDriver && mDriver->isRunning()) || (mClassic && mClassic->isRunning()); }
    const VornBackupManager *driver() const { return mDriver.get(); }
    const SVRBackupManager *classicDriver() const { return mClassic.get(); }

signals:
    void ended();

private:
    bool startClassicBackup(const QStringList &selection, QString *why, const QVariantMap &quota);
    QStringList ownFolders() const;
    // The run's end record from the driver's own figures.
    RunOutcome outcome(RunStatus status, FailureKind kind, const QString &error) const;
    // Tells the pane, then ended().
    void end(RunStatus status, FailureKind kind, const QString &error);
    void beginLog(const QString &user, const QString &location, const QStringList &selection);
    void endLog(const QString &text);
    void operationDidReceiveErrors(const QString &text, const QString &path) override;
    void operationDidStart() override;
    void operationDidReceiveData(const QVariantMap &record) override;
    void operationDidFinishFileListGeneration(qint64 bytes) override;
    void operationDidFinishSuccessfully() override;
    void operationDidFailWithError(const QString &text) override;
    void operationDidFailWithOverQuota(const QString &text) override;
    void operationDidCancel() override;
    void operationStartedRetrying() override;
    void operationElapsedTimeString(const QString &text) override;

    Sink mSink;
    QString mProfile;
    QString mStartTime;
    QDateTime mStartedAt;
    AppTransferSessionLog mLog;
    std::unique_ptr<VornBackupManager> mDriver;
    std::unique_ptr<SVRBackupManager> mClassic;
};
