#pragma once
// SolvaneLinkOperationHandler: the link engines of a deduplicating
// account's backup. Each link list in the link folder ("File_<n>",
// written by the list creator's link flow) goes to one run of the dedup
// utility with "--create-link", which stores the listed files as links to
// content the account already holds instead of receiving their bytes. At
// most two link engines run at once; their per-file results go to the
// backup's manager like those of the upload engines (the link output
// parser), and retries follow the engines' own rules (100 per engine, 300
// for the whole operation, counted by the operation's engine pool).
//
// The link run's 13 arguments, in order: the utility, "--encode", the
// password file, the private-key file (both as the upload engines have
// them: paths of 0600 files), "--xml-output", "--device-id=", "--files-from=",
// "--create-link", "--o=", "--e=", the timeout, the port and the account.
#include "records/EngineArgumentTable.h"
#include "operations/SolvaneCoreOperationEngineOperation.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SolvaneCoreOperationEnginesController;
class SolvaneUserData;

class SolvaneLinkOperationHandler : public SolvaneEngineControllerProtocol {
public:
    static constexpr qint64 kNumberOfEngines = 2;
    static constexpr qint32 kPerEngineRetryCount = 100;

    SolvaneLinkOperationHandler(QString linkFolder, QString profile, const SolvaneUserData &user,
                                EngineArgumentSet engineArguments, SolvaneEngineOperationManagerProtocol *manager,
                                const CoreOperationsContext &context);
    ~SolvaneLinkOperationHandler() override;

    QString pathForOperationFolder() const { return mLinkFolder; }
    QString inputFilePath(qint64 index) const;
    QString outputFilePath(qint64 index) const;
    QString errorFilePath(qint64 index) const;
    QStringList getLinkProcessArguments(qint64 index) const;

    // Runs the link lists first .. first+count-1, at most two at a time;
    // returns when every run has ended (or was stopped). origin names, in
    // the trace of the first starts, the end that started them
    // ("BackupEngineDidComplete:" for lists of a backup engine's end; none
    // for the lists of the link phase).
    void runLinkLists(qint64 count, qint64 first = 0, const QString &origin = QString());
    // Link lists handed over so far, and those of them started.
    qint64 totalLinkLists() const { return mLinkListsTotal.load(); }
    qint64 startedLinkLists() const { return mLinkListsStarted.load(); }
    // Upload lists the pool no longer runs (the next copies of contents
    // whose upload failed), at most two at a time: list i runs with
    // arguments(i) and the files paths(i) gives ({input, output, error}),
    // as the pool's own engines would. Returns when every run has ended.
    using UploadPaths = std::array<QString, 3>;
    void runUploadLists(const QList<qint64> &indices, const std::function<QStringList(qint64)> &arguments,
                        const std::function<UploadPaths(qint64)> &paths);
    // Stops the running engines and starts no more.
    void killEngineOperations();
    // Engine identifiers are base + 1, base + 2 ...: runs of two handlers
    // that report to one manager at the same time keep their progress
    // apart.
    void setEngineIdentifierBase(qint64 base) { mEngineIdentifierBase = base; }
    // The user the engines run as (none: the daemon's own), and the folder
    // of that user's where link runs write their output (unset: the link
    // folder). Set before any run.
    void setChildIdentity(const std::optional<Processes::Identity> &identity) { mChildIdentity = identity; }
    void setOutputFolder(const QString &folder) { mOutputFolder = folder; }
    // Where the link runs' starts, ends and retries are told (unset: not
    // told). Set before any run.
    void setLinkTrace(std::function<void(const QString &)> trace) { mLinkTrace = std::move(trace); }
    // The operation's engine pool, which counts every retry of the
    // operation's engines against the per-engine and cumulative limits: the
    // retries of this handler's engines go there too, and a limit passed
    // stops the operation as it does for the pool's own (unset: counted
    // here for the trace only). Set before any run.
    void setEnginesController(SolvaneCoreOperationEnginesController *pool) { mPool = pool; }

    qint64 numberOfEnginesLaunched() const { return mNumberOfEnginesLaunched.load(); }
    qint64 numberOfEnginesCompletedProcessing() const { return mNumberOfEnginesCompletedProcessing.load(); }
    quint64 totalFilesOutputFromEngine() const { return mTotalFilesOutputFromEngine.load(); }

    // SolvaneEngineControllerProtocol
    void didCompleteEngineTaskWithEngineNumber(const EngineTaskReport &report) override;
    // Each link engine retries by itself (kPerEngineRetryCount times); its
    // retries and its end go to the pool's retry accounting.
    void engineDidReceiveRetryWithEngineNumber(const EngineTaskReport &report) override;
    void totalOutputFileFromEngine(quint64 count) override { mTotalFilesOutputFromEngine += count; }

private:
    std::shared_ptr<SolvaneCoreOperationEngineOperation> makeEngine(const QStringList &arguments, const UploadPaths &files,
                                                                    bool link);
    void runEngines(qint64 count, const std::function<std::shared_ptr<SolvaneCoreOperationEngineOperation>(qint64)> &make,
                    const QString &origin = QString());

    const QString mLinkFolder;
    const QString mProfile;
    const QString mUserName;
    const QString mDeviceID;
    const bool mIsSSL;
    const QString mServerRoot;
    EngineArgumentSet mEngineArguments;
    SolvaneEngineOperationManagerProtocol *mManager;
    const CoreOperationsContext mContext;
    std::atomic<bool> mKilled{false};
    QMutex mLock;
    std::vector<std::shared_ptr<SolvaneCoreOperationEngineOperation>> mRunning;
    std::atomic<qint64> mCurrentEnginefileIndex{0};
    qint64 mEngineIdentifierBase = 0;
    std::optional<Processes::Identity> mChildIdentity;
    QString mOutputFolder;
    std::atomic<qint64> mNumberOfEnginesLaunched{0};
    std::atomic<qint64> mNumberOfEnginesCompletedProcessing{0};
    std::atomic<quint64> mTotalFilesOutputFromEngine{0};
    std::atomic<qint64> mTotalRetryCount{0};
    std::function<void(const QString &)> mLinkTrace;
    SolvaneCoreOperationEnginesController *mPool = nullptr;
    std::atomic<qint64> mLinkListsTotal{0};
    std::atomic<qint64> mLinkListsStarted{0};
};
