#pragma once
// The restore browser's delete of storage-service items: the paths of the
// restore set go to the account's trash with the utility's server delete
// (VornDeleteController), after the user's Yes.
//
// The run leaves the trail every delete leaves (TrashOpRecorder): its
// session log in "Delete" with the header, the list of paths (a pair of
// backslashes written as one) and a line per deleted item, a day-log
// record and the log report. The items the utility reports deleted are
// handed to the daemon (DeletedPathsHandOver, then "DeleteFilesFromDB"),
// also when others failed; nothing deleted sends nothing.
//
// A success is a run in which every item went. An item the utility names
// as not deleted (its reason given), or one it never reports, makes the
// delete a failure that says how many of the items stayed and why.
//
// A failure that means the account or this computer is gone ("account
// has been cancelled", an unknown device, a removed computer) takes its
// sign-out route and writes no failure line.
#include "protocol/ClientRecordFrames.h"
#include "DeletedPathsHandOver.h"
#include "TrashOpRecorder.h"
#include "utility/HookRequired.h"
#include "vorn/VornDeleteController.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AlertAsker;

class ServerItemDelete : public QObject, public VornDeleteControllerDelegate {
    Q_OBJECT
public:
    struct Routes {
        std::function<void(const QVariantMap &)> sendLogReport;
        ClientRecordSender sendToDaemon;
        // Whoever routes the answers answers the account's cancel and the
        // encryption key's failure.
        RequiredHook<void()> logOutOnAccountCancel;
        std::function<void()> adoptDevice;
        std::function<void()> logOutOnComputerDelete;
        RequiredHook<void()> encryptionVerificationFailed;
        // After a delete the utility ended well: the daemon's listing
        // request ("bckp").
        std::function<void()> notifyDaemonBackup;
    };

    // The restore browser's texts, or the search results' (the list as a
    // quoted array, the error text as the utility gave it).
    enum class Form { RestoreBrowser, SearchResults };

    explicit ServerItemDelete(QObject *parent = nullptr);
    ~ServerItemDelete() override;
    void setForm(Form form) { mForm = form; }

    void setRoutes(Routes routes);
    // The asker of the question (unset: the installed one).
    void setAsker(AlertAsker *asker) { mAsker = asker; }
    // The device whose items a deduplicating account deletes (the one the
    // Restore tab browses); the utility names it in the run.
    void setDeviceIdSource(std::function<QString()> source) { mDeviceId = std::move(source); }
    QString mRestoreDeviceId() const override { return mDeviceId ? mDeviceId() : QString(); }
    // Tests run the utility through this (the utility's controller by default).
    void setControllerFactory(std::function<std::unique_ptr<VornDeleteController>()> make) { mMake = std::move(make); }

    // Asks, then deletes the account paths ("/" first or not). Nothing to
    // delete shows noneText; a path holding a line break is
    // refused (the utility reads one path a line).
    void deleteItems(const QStringList &paths, const QString &noneText = QStringLiteral("No items selected"));
    // The items the last delete reported deleted.
    qint64 deletedCount() const { return mDeleted; }
    // Their names as the utility reported them (from the account's top,
    // "/" first).
    const QStringList &deletedPaths() const { return mDeletedPaths; }
    // The paths of the last delete, as handed to the utility ("/" first).
    const QStringList &askedPaths() const { return mAsked; }
    bool isRunning() const { return bool(mController); }
    TrashOpRecorder *recorder() { return &mRecorder; }

    // The session log's list of paths.
    static QString contentText(const QStringList &paths);
    // What a delete that left items says: "<failed> of <asked> items could
    // not be deleted", with the utility's reasons when it gave any.
    static QString failedItemsText(qint64 failed, qint64 asked, const QStringList &reasons);

    void deleteDidStart(VornDeleteController *controller) override;
    void deleteDidReceiveData(const QString &name) override;
    void deleteDidReceiveErrors(const QString &name) override;
    void deleteDidReceiveErrorWithReason(const QString &name, const QString &reason) override;
    void deleteDidFinishSuccessfully(VornDeleteController *controller) override;
    void deleteDidFailWithError(const QString &error, VornDeleteController *controller) override;
    void deleteDidCancel(VornDeleteController *controller) override;

signals:
    // The status line of the browser ("Deleting...", the outcome).
    void message(const QString &text);
    // The delete ended; deleted: the server lost at least one item.
    void finished(bool deleted, const QString &message);

private:
    static DeletedPathsHandOver handOver();
    void start(const QStringList &paths);
    void end(bool deleted, const QString &text);
    // What was deleted goes to the daemon.
    void handOverDeleted();
    // The run ended with a report for its items: a success only when all
    // of them went.
    void endWithCounts();

    std::optional<Routes> mRoutes; // none before setRoutes: nothing is routed
    AlertAsker *mAsker = nullptr;
    std::function<std::unique_ptr<VornDeleteController>()> mMake;
    std::function<QString()> mDeviceId;
    std::unique_ptr<VornDeleteController> mController;
    TrashOpRecorder mRecorder;
    DeletedPathsHandOver mHandOver;
    qint64 mDeleted = 0;
    QStringList mDeletedPaths;
    QStringList mFailed;
    QStringList mReasons;
    QStringList mAsked;
    Form mForm = Form::RestoreBrowser;
};
