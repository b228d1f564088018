#pragma once
// SolvaneWifiWebDavTransferManager: carries the small files of a backup to
// a Wi-Fi storage device on the core-operation path. While the engines work
// on the small-file slices it is their manager delegate: the utility writes
// each file (and its "_.chk" checksum file) into this manager's temporary
// folder, and every file an engine reports finished is sent to the device
// by HTTP PUT, its checksum file first, one request at a time and in the
// order reported. Only a file the device accepted (a 2xx answer) is passed
// on to the backup manager as backed up; any other answer, a transport
// error or the time-out counts it failed. An engine's completion is passed
// on after every file it reported before it has been handled.
//
// The uploads run on a worker thread of the manager's own with its own
// event loop; a fresh network session is taken before the first upload and
// whenever the count of completed uploads is a multiple of 500 (or, with
// transfersPerSession, whenever that many uploads went through the current
// session, whatever the device answered).
//
// The device's address is the settings template "SolvaneWifiWebdavURL",
// four "%@" filled with the account's user name, the temporary folder's
// name, the file's folder id and its name, each percent-encoded on its own
// (a "%", "#" or "?" in a name stays part of the name). The device's user
// and password ("WifiDeviceSMBUserName", "WifiDeviceSMBPassword") go in an
// Authorization header, never in the address or a trace.
#include "operations/SolvaneCoreOperationEngineOperation.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class HVBackupProgressLogger;
class QNetworkReply;
class QNetworkRequest;
class QThread;
class SolvaneWifiWebDavWorker;

class SolvaneWifiWebDavTransferManager : public SolvaneEngineOperationManagerProtocol {
public:
    struct Setup {
        // The folder the engines write into (a backup's run "engine"
        // folder) and the last component of the engines' destination: the
        // temporary folder is
        // "<userFolder>/TempWifdEverizLocation/<destination name>".
        QString userFolder;
        QString destinationName;
        // Whose the temporary folder is (the engines' user); unset: root's.
        std::optional<std::pair<uid_t, gid_t>> owner;
        // Filled from the settings when left empty.
        QString urlTemplate;
        QString deviceUser;
        QString devicePassword;
        int transferTimeoutMs = 60000;
        // When above 0: a session serves at most this many uploads, refused
        // ones included, instead of being renewed at completed marks.
        int transfersPerSession = 0;
        // The account user name of the device folder; the backup manager's
        // user when left empty.
        QString userName;
    };

    // logger: where the transfers are traced.
    explicit SolvaneWifiWebDavTransferManager(HVBackupProgressLogger &logger);
    ~SolvaneWifiWebDavTransferManager() override;

    // The backup manager, and what it is told once every reported file has
    // been sent or has failed (its webDavTransferCompleted).
    void setMainManager(SolvaneEngineOperationManagerProtocol *manager, std::function<void()> transferCompleted);
    // Makes the temporary folder afresh (root's, 0700) and starts the
    // worker. False, with a reason, when the folder cannot be made.
    bool initialize(const Setup &setup, QString *error = nullptr);

    QString wifdEverizTempDestination() const { return mTempDestination; }

    // The device's user and password for the uploads that follow (sent in
    // an Authorization header only). No request is made: it always answers
    // true. Call it before the first file is reported.
    bool wifiDefaultAuthentication(const QString &userName, const QString &password);

    // A request to the device: the address as given, no cache, the
    // time-out, and the user's credentials in an Authorization header.
    static QNetworkRequest deviceRequest(const QString &address, const QString &user, const QString &password,
                                         int timeoutMs);
    // Whether a finished reply of the device delivered (2xx and no error);
    // otherwise why not, in *why.
    static bool deviceAccepted(const QNetworkReply *reply, QString *why);

    // SolvaneEngineOperationManagerProtocol
    void engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &progress,
                                             const SolvaneEngineDetails &details) override;
    void engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error,
                                          const SolvaneEngineDetails &details) override;
    void engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &details) override;
    const SolvaneUserData *userObject() const override;
    // Its workers send files, never links.
    void shouldSendToCollectLinkFailedDetails(const QVariantList &details) override { Q_UNUSED(details); }

    bool didCompleteTransfer() const;
    bool shouldStopTransfer() const { return mShouldStopTransfer; }
    // Drops every queued upload; the completion still reaches the backup
    // manager, behind them.
    void stopTransferOperation();
    void completeTransferProcess();

    quint64 filesConsideredForTransfer() const { return mConsidered; }
    quint64 filesCompletedTransfer() const { return mCompleted; }
    quint64 filesFailedTransfer() const { return mFailed; }
    // How many network sessions were taken so far.
    int sessionsCreated() const { return mSessions; }

    // The device address of a file lying at
    // "<temp folder>/<folder id>/<name>" (checksum files alike).
    static QString deviceAddress(const QString &urlTemplate, const QString &user, const QString &localPath);

private:
    friend class SolvaneWifiWebDavWorker;
    void trace(const QString &line) const;

    HVBackupProgressLogger &mLogger;
    SolvaneEngineOperationManagerProtocol *mMainManager = nullptr;
    std::function<void()> mTransferCompleted;
    mutable QMutex mManagerLock;
    Setup mSetup;
    QString mUserName;
    QString mTempDestination;
    std::atomic<quint64> mConsidered{0};
    std::atomic<quint64> mCompleted{0};
    std::atomic<quint64> mFailed{0};
    std::atomic_bool mShouldStopTransfer{false};
    std::atomic_int mSessions{0};
    std::unique_ptr<QThread> mThread;
    SolvaneWifiWebDavWorker *mWorker = nullptr;
};
