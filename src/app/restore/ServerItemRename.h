#pragma once
// Renames one item of the account in place with the storage utility's
// rename (SVRenameController). The new name is checked first: the utility
// takes one path a line, so a name with a line break or another control
// character would rename a different item; a slash would move it.
//
// Each rename leaves its session log in "Rename" (the renamed line or the
// reason it failed, and the end time), a day-log record and a log report.
#include "TrashOpRecorder.h"
#include "vorn/VornItemControllers.h"

#include <QObject>
#include <QString>

#include <memory>

class ServerItemRename : public QObject, public SVRenameControllerDelegate {
    Q_OBJECT
public:
    explicit ServerItemRename(QObject *parent = nullptr);
    ~ServerItemRename() override;

    // Empty when the name may be used, else the message to show.
    static QString nameError(const QString &name);
    // The renamed path: the item's folder with the new name.
    static QString renamedPath(const QString &path, const QString &name);

    // Starts the rename of the account path ("/" first); false (and
    // nothing run) when the name is refused or a rename runs.
    bool start(const QString &path, const QString &name);
    bool isRunning() const { return bool(mController); }
    // Sends {"operationType": "Rename", "operationStatus"} to the daemon.
    void setLogReportSender(std::function<void(const QVariantMap &)> send) { mRecorder.setLogReportSender(std::move(send)); }
    TrashOpRecorder *recorder() { return &mRecorder; }

    void renameDidReceiveData(const QString &oldPath, const QString &newPath) override;
    void renameDidReceiveErrors(const QString &description, const QString &oldPath, const QString &newPath,
                                SVRenameController *) override;
    void renameDidFailWithError(const QString &error, SVRenameController *) override;
    void renameDidFailWithError(const QString &error, SVRenameController *, const QString &firstLine) override;
    void renameDiDFinish(SVRenameController *) override;

signals:
    // The account renamed oldPath to newPath (its answer, paths with the
    // leading "/"); the run may still report a failure afterwards.
    void itemRenamed(const QString &oldPath, const QString &newPath);
    // renamed: the server answered the new path; message: what to show
    // ("Unable to rename. Try later." on a failure).
    void finished(bool renamed, const QString &oldPath, const QString &newPath, const QString &message);
    // The run failed on the account's encryption key.
    void encryptionVerificationFailed();

private:
    std::unique_ptr<SVRenameController> mController;
    QString mOld, mNew;
    bool mRenamed = false;
    bool mFailed = false;
    bool mEncryptionFailed = false;
    TrashOpRecorder mRecorder;
};
