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
// The operation's engine pool decides when a link list starts, on its
// serial worker with its own engines' steps (startLinkProcessForInputFile),
// and takes every link engine's end and retry from here: the counts of
// both pools then change in one order, and a stop or a kill of the pool
// reaches the link engines too.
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
namespace SolvaneEnginePool {
class EngineQueue;
}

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

    // Starts one link engine for link list index: it waits on the link
    // queue (at most two run) and reports its end and retries to the link
    // delegate. False once the engines were killed: nothing starts.
    bool startLinkProcessForInputFile(qint64 index);
    // Link engines on the link queue (running or waiting for a place).
    qint64 linkOperationCount() const;
    // The link delegate counts each link engine's end here, in order with
    // its other steps.
    void noteLinkEngineCompleted() { ++mNumberOfEnginesCompletedProcessing; }
    // The pool that starts this handler's link engines and takes their ends
    // and retries (unset: an upload handler). Set before any run.
    void setLinkEngineDelegate(SolvaneCoreOperationEnginesController *pool) { mLinkEngineDelegate = pool; }
    SolvaneCoreOperationEnginesController *linkEngineDelegate() const { return mLinkEngineDelegate; }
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
    // The operation's engine pool, which counts every retry of the
    // operation's engines against the per-engine and cumulative limits: the
    // retries of this handler's upload engines go there too, and a limit
    // passed stops the operation as it does for the pool's own (unset:
    // counted here only). Set before any run.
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
    // Link and upload engines run for deduplicating accounts only, whose
    // utility reads the pause and the bandwidth from the throttle file:
    // nothing is held, and the arguments carry no limit.
    bool engineStartsHeld() const override { return false; }
    QString engineBandwidthLimitArgument() const override { return QString(); }

private:
    std::shared_ptr<SolvaneCoreOperationEngineOperation> makeEngine(const QStringList &arguments, const UploadPaths &files,
                                                                    bool link);
    void runEngines(qint64 count, const std::function<std::shared_ptr<SolvaneCoreOperationEngineOperation>(qint64)> &make);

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
    SolvaneCoreOperationEnginesController *mPool = nullptr;
    SolvaneCoreOperationEnginesController *mLinkEngineDelegate = nullptr;
    // Last: its engines' threads end before the fields they use go.
    std::unique_ptr<SolvaneEnginePool::EngineQueue> mLinkQueue;
};
