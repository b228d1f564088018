#pragma once
// Daemon::DaemonVornFolderSizeController: a local backup destination's
// folder size and file count from its catalogue, for the daily quota
// report.
//
// Named apart from the application's `VornFolderSizeController`, which
// asks the storage service for the signed-in account: this one reads a
// local destination's catalogue.
//
// It creates no catalogue: a destination without one answers as a
// catalogue that cannot be read. The query runs on a thread of its own; the
// answer reaches the delegate on the controller's thread (the daemon's main
// thread), never while the channel waits.
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace Daemon {

class DaemonVornFolderSizeController;
class DaemonVornFolderSizeControllerDelegate {
public:
    virtual ~DaemonVornFolderSizeControllerDelegate() = default;
    virtual void FolderSizeCalculationDidFinishSuccessfully(DaemonVornFolderSizeController *controller,
                                                            const QVariantMap &output) = 0;
    virtual void FolderSizeCalculationDidFailWithError(const QString &error, DaemonVornFolderSizeController *controller) = 0;
};

class DaemonVornFolderSizeController : public QObject {
    Q_OBJECT
public:
    explicit DaemonVornFolderSizeController(QObject *parent = nullptr);

    void setDelegate(DaemonVornFolderSizeControllerDelegate *delegate) { mDelegateObj = delegate; }
    void setFilePath(const QString &path)
    {
        if (!path.isNull())
            mFilePath = path;
    }
    QString filePath() const { return mFilePath; }
    void setUserName(const QString &name) { mUserName = name; }
    QString userName() const { return mUserName; }
    void setProfileName(const QString &name) { mProfileName = name; }
    QString profileName() const { return mProfileName; }

    // Folder totals of the catalogue <folder><dbName>.hvenc; the answer is a
    // FolderSizeResult ("Status", "fileSize", "FileCount") or the failure
    // "LDB cannot be accessed".
    void startLocalFolderSizeCalculation(const QString &folder, const QString &dbName);

private:
    DaemonVornFolderSizeControllerDelegate *mDelegateObj = nullptr;
    QString mFilePath = QStringLiteral("");
    QString mUserName;
    QString mProfileName;
};

} // namespace Daemon
