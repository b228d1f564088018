#pragma once
// FolderSizeRuns: the restore browser's "Folder Size" of account folders
// with the utility (VornFolderSizeController). Several may run at once,
// each with its own argument file "Args_<n>.txt" in the account's argument
// folder; the folder is removed once the last of them has ended, and the
// numbering starts again at 0.
//
// The answer's "fileSize" is a size, or a code: -1 size not available now,
// -2 account under maintenance, -3 account cancelled (sign-out, no alert),
// -4 device not found (the device check, no alert), -5 the key's
// verification failed (the key alert, no size alert).
#include "utility/HookRequired.h"
#include "vorn/VornItemControllers.h"

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AlertAsker;

class FolderSizeRuns : public QObject, public VornFolderSizeControllerDelegateProtocol {
    Q_OBJECT
public:
    // Whoever routes the answers answers the account's cancel and the
    // encryption key's failure.
    struct Routes {
        RequiredHook<void()> logOutOnAccountCancel;
        std::function<void()> adoptDevice;
        RequiredHook<void()> encryptionVerificationFailed;
    };
    enum class Route { None, LogOut, AdoptDevice, EncryptionKey };

    explicit FolderSizeRuns(QObject *parent = nullptr);
    ~FolderSizeRuns() override;

    void setRoutes(Routes routes) { mRoutes = std::move(routes); }
    // What the view browses: a deduplicating account's device, and the
    // end of the snapshot shown (Unix seconds; empty outside a snapshot).
    void setViewState(std::function<QString()> deviceId, std::function<QString()> snapshotEnd)
    {
        mDeviceId = std::move(deviceId);
        mSnapshotEnd = std::move(snapshotEnd);
    }
    QString mRestoreDeviceId() const override { return mDeviceId ? mDeviceId() : QString(); }
    void setAsker(AlertAsker *asker) { mAsker = asker; }
    // Tests run the utility through this (the utility's controller by default).
    // How long a failure's message stays before it is cleared.
    int messageClearMs = 5000;
    static QString failureText() { return QStringLiteral("Unable to fetch folder size. Try later."); }
    void setControllerFactory(std::function<std::unique_ptr<VornFolderSizeController>()> make) { mMake = std::move(make); }

    // Starts the size of the account folder ("/" first or not); local: of
    // the folder in the restore source drive's catalogue.
    void getFolderSize(const QString &path, bool local = false);
    qint64 nextIndex() const { return mIndex; }
    int running() const { return mCalls; }
    // The account's argument folder.
    static QString argumentFolder();

    // The alert of an answer (empty: none) and the route it takes.
    static QString resultText(const QVariantMap &output, Route *route);

    void FolderSizeCalculationDidFinishSuccessfully(VornFolderSizeController *controller, const QVariantMap &output) override;
    void FolderSizeCalculationDidFailWithError(const QString &error, VornFolderSizeController *controller) override;

signals:
    void busyChanged(bool busy, const QString &operation);
    // The status line ("Unable to fetch folder size. Try later."); an empty
    // text clears it, messageClearMs after a failure's message.
    void message(const QString &text);
    void shown(const QString &text);

private:
    void cleanupTempFolderSizeFolder(VornFolderSizeController *controller);

    std::optional<Routes> mRoutes; // none before setRoutes: no answer is routed
    AlertAsker *mAsker = nullptr;
    std::function<std::unique_ptr<VornFolderSizeController>()> mMake;
    std::function<QString()> mDeviceId, mSnapshotEnd;
    std::vector<std::unique_ptr<VornFolderSizeController>> mRuns;
    qint64 mIndex = 0;
    int mCalls = 0;
};
