#pragma once
// AppRestoreRun: a restore of the Restore tab that the application runs
// itself, as the signed-in user, through its own transfer driver
// (VornBackupManager) instead of asking the daemon. Used only when the
// deployment setting "ApplicationTransferDrivers" is "1", for online
// restores of a storage-service account; the daemon's operations are not
// involved. The run reports the driver's records and one end (with the
// restore summary's statistics) to its owner.
//
// Also what the Backup tab's own runs share: the setting and the signed-in
// storage-service account as the driver takes it.
#include "vorn/VornBackupManager.h"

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
} // namespace ApplicationTransfers

class AppRestoreRun : public QObject {
    Q_OBJECT
public:
    struct Sink {
        std::function<void()> started, listDone, retrying;
        std::function<void(const QVariantMap &)> data;
        // status: 0 done, 1 failed, 2 stopped; the summary's statistics.
        std::function<void(int, const QVariantMap &)> ended;
    };

    explicit AppRestoreRun(const Sink &sink, QObject *parent = nullptr);
    ~AppRestoreRun() override;

    // Restores the set's size list into target; false (with the reason)
    // when the run cannot start here.
    bool start(const QVariantList &sizeList, const QString &target, QString *why);
    void pause(bool on);
    void cancel();
    bool running() const { return mDriver && mDriver->isRunning(); }

private:
    QVariantMap statistics(const QString &error) const;
    void end(int status, const QString &error);

    Sink mSink;
    VornBackupRestoreCallbacks mEvents;
    QString mStartTime;
    std::unique_ptr<VornBackupManager> mDriver;
};
