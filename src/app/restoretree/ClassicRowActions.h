#pragma once
// The restore browser's row actions of a classic account: "Delete" (asked
// first, then the account's delete script in batches) and "Folder Size"
// (the account's size script). Display-free: questions and results go
// through the installed AlertAsker; finished() tells the page to refresh.
// A delete leaves the trail every delete of the account's items leaves:
// its session log ("<session logs>/Delete/<start>": the items asked for,
// each item the server removed, the failure or "Deleted successfully"),
// the day-log record and the log report.
#include "restoretree/TrashOpRecorder.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class RSyncDeleteController;
struct RSyncDeleteCallbacks;
class RsyncFolderSizeController;
class RSyncSnapshotsController;

class ClassicRowActions : public QObject {
    Q_OBJECT
public:
    explicit ClassicRowActions(QObject *parent = nullptr);
    ~ClassicRowActions() override;

    // The asker of questions and results; unset, the installed one.
    void setAsker(class AlertAsker *asker) { mAsker = asker; }
    // Sends the delete's log report to the daemon.
    void setLogReportSender(std::function<void(const QVariantMap &)> send)
    {
        mRecorder.setLogReportSender(std::move(send));
    }
    // Asks, then deletes the server paths ("/" first): one row's or all
    // the ticked rows', in the delete script's batches.
    void deleteItems(const QStringList &paths);
    // The server paths the last delete removed (each with its leading "/").
    QStringList deletedPaths() const { return mDeleted; }
    // Whether path (with or without its leading "/") is gone after the last
    // delete: removed itself, or below a removed folder.
    bool wasDeleted(const QString &path) const;
    // Asks the server for the folder's size and shows it.
    void folderSize(const QString &path);
    bool isDeleting() const;
    // The toolbar's snapshot switch: the account's stored state, and a
    // switch through the account's snapshot scripts.
    static bool snapshotsOn();
    void switchSnapshots(bool on);

    // The root a row's "Search" looks below ("/<path>/"). A nightly
    // snapshot's folder names the account by its signed-in name, which the
    // server's own paths spell with the account name.
    static QString folderSearchRoot(const QString &path, const QString &signedInName, const QString &accountName);

    // The question before a delete (the same for one row or many).
    static QString deleteQuestion(int count);
    static QString snapshotRefusal() { return QStringLiteral("The snapshot files selected cannot be deleted."); }
    static QString sizeText(const QString &name, const QString &bytes);

signals:
    // A line for the tab's message area ("No items selected", "Deleting...",
    // the outcome).
    void message(const QString &text);
    // The delete was confirmed and its first request goes out.
    void deleteStarted();
    // The delete ended (deleted: the server lost at least one item).
    void deleteEnded(bool deleted, const QString &message);
    void sizeEnded(const QString &text);
    // The switch ended; status is the account's snapshot state now.
    void snapshotsEnded(bool status, const QString &message);

private:
    void show(const QString &text);

    class AlertAsker *asker() const;
    class AlertAsker *mAsker = nullptr;
    RSyncDeleteController *mDelete = nullptr;
    std::unique_ptr<RSyncDeleteCallbacks> mDeleteCallbacks;
    QStringList mDeleted;
    TrashOpRecorder mRecorder;
    RsyncFolderSizeController *mSize = nullptr;
    RSyncSnapshotsController *mSnapshots = nullptr;
};
