#pragma once
// VersionRestoreController: the restore of one stored version of one file
// of a storage-service account, started by a "BackupRestore" request of
// the job type "VersionRestore" (kept in the account's "IntRestore" slot).
//
// The request names the file ("versionFilePath", the account path), the
// version ("versionSelected"), its size ("sizeInBytes", "fileSize") and
// how it is shown ("displayFilePath"); the destination is the profile's
// saved restore location (or the request's "dragDrop" location), judged
// as every restore's is. The utility fetches "<path>_HVVER<nnn>" once,
// as the profile's user, into the destination under the file's name.
//
// Besides the "Progress" frames of "IntRestore" (their data marked
// "FileVersionRestore", their percentage a share of "sizeInBytes", their
// "filesize" the client's "fileSize" and their "totalsize" the version's
// size as shown), the application of the run's profile gets a
// "versionRestore" frame "versionWillStart" before the utility starts
// and "versionDidFinish" when it is over. A run that reported an error,
// or restored nothing, ends as a failure (not over a quota) with the
// status "Failure"; a request without a file to fetch fails the same way
// before anything runs.
#include "older/OlderRestoreOperationController.h"

class VersionRestoreController : public OlderRestoreOperationController {
public:
    // context: the registry, trace and job runner's run the job works with.
    VersionRestoreController(const OlderContext &context, const BackupRestoreMessage &request,
                             std::function<void()> finished);

    static QString noVersionText();
    static QString versionFailedText();

protected:
    bool collectItems(QString *why) override;
    void feed() override;
    void announceStart() override;
    void announceEnd(const QString &state) override;
    QString failureOfSuccessfulRun() const override;
    void shapeProgress(QVariantMap &data) const override;

private:
    void sendVersionFrame(const QString &operation);
    QString mLine;
    // The version's bytes, as the client gave them ("sizeInBytes").
    qint64 mVersionBytes = 0;
    QStringList mErrors;
};
