#pragma once
// AppRestoreRun: a restore of the Restore tab that the application runs
// itself, as the signed-in user, through its own transfer driver
// (VornBackupManager for a storage-service account, SVRBackupManager for a
// classic one) instead of asking the daemon. Used only when the
// deployment setting "ApplicationTransferDrivers" is "1", for online
// restores; the daemon's operations are not involved. The run reports the driver's records and one end (with the
// restore summary's statistics) to its owner, and writes the run's session
// log (the path the tab named).
//
// Also what the Backup tab's own runs share: the setting and the signed-in
// storage-service account as the driver takes it.
#include "AppTransferSessionLog.h"
#include "protocol/OperationProgressMessage.h"
#include "vorn/SVRBackupManager.h"
#include "vorn/VornBackupManager.h"

#include <QNetworkInformation>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace ApplicationTransfers {
// The deployment setting is on.
bool enabled();
// The signed-in storage-service account as the driver runs it.
VornBackupManager::Account vornAccount();
// The driver's operation folders' root for the signed-in account.
QString supportFolder();
// The signed-in classic account as its driver runs it; empty fields when
// it cannot run here.
SVRBackupManager::Account classicAccount();
// A classic driver set up for the signed-in account: its utility, its
// folders and its connection (the application's tunnel unless the
// account chose the direct connection).
void setUpClassic(SVRBackupManager &driver);
// Calls back, in context's thread, each time the system's network comes
// back online after being away, until context is gone. The watch is a
// NetworkReturn, a child of the application named "networkReturn"; the
// system's reachability signal reaches its slot (nothing reaches it where
// the system cannot tell).
void onNetworkBack(QObject *context, std::function<void()> back);

// One watch of the network's return: back() when the reachability turns
// online after it was not.
class NetworkReturn : public QObject {
    Q_OBJECT
public:
    explicit NetworkReturn(bool online, QObject *parent = nullptr) : QObject(parent), mOnline(online) {}

public slots:
    void reachabilityChanged(QNetworkInformation::Reachability reachability);

signals:
    void back();

private:
    bool mOnline;
};
} // namespace ApplicationTransfers

class AppRestoreRun : public QObject {
    Q_OBJECT
public:
    struct Sink {
        std::function<void()> started, listDone, retrying;
        std::function<void(const QVariantMap &)> data;
        // Every second: the elapsed time as the panel shows it.
        std::function<void(const QString &)> elapsed;
        // How the run ended, and the summary's statistics.
        std::function<void(OperationCompletionStatus, const QVariantMap &)> ended;
    };

    explicit AppRestoreRun(const Sink &sink, QObject *parent = nullptr);
    ~AppRestoreRun() override;

    // Restores the set's size list into target; false (with the reason)
    // when the run cannot start here.
    // trash: a set of the account's trash (storage-service accounts).
    bool start(const QVariantList &sizeList, const QString &target, QString *why, bool trash = false);
    // Restores a deduplicating account's snapshot set (its size list, with
    // the files' versions) as the snapshot ending at endDate of the device
    // holds it.
    bool startSnapshot(const QVariantList &sizeList, const QString &endDate, const QString &deviceId,
                       const QString &target, QString *why);
    // Restores a storage-service account's folder as it was version
    // versions ago (0 the most recent) into target, below its name.
    bool startFolderVersion(const QString &folder, qint64 version, const QString &target, QString *why);
    // Restores the local restore set's size list from the backup drive
    // (its mount point) into target: the files are found in the drive's
    // catalogue and copied back from the account's folder on the drive.
    bool startLocal(const QVariantList &sizeList, const QString &drive, const QString &target, QString *why);
    // Restores one stored version of a storage-service account's file (its
    // account path, "/" first) into target; from the trash when trash is set.
    bool startVersion(const QString &filePath, qint64 version, bool trash, const QString &target, QString *why);
    // The session log of the runs started from now on (empty: none).
    void setSessionLog(const QString &path) { mLog = AppTransferSessionLog(path); }
    void pause(bool on);
    void cancel();
    // The network is back: a list waiting out its retry starts again.
    void networkBack();
    bool running() const { return (mDriver && mDriver->isRunning()) || (mClassic && mClassic->isRunning()); }

private:
    // The storage-service driver for the signed-in account, restoring into
    // target; null (with the reason) when it cannot run here.
    bool prepareDriver(const QString &target, QString *why);
    bool startClassic(const QVariantList &sizeList, const QString &target, QString *why);
    void beginLog(const QVariantList &sizeList, const QString &target, const QString &traceLine);
    QVariantMap statistics(const QString &error) const;
    void end(OperationCompletionStatus status, const QString &error);

    Sink mSink;
    VornBackupRestoreCallbacks mEvents;
    QString mStartTime;
    AppTransferSessionLog mLog;
    std::unique_ptr<VornBackupManager> mDriver;
    std::unique_ptr<SVRBackupManager> mClassic;
};
