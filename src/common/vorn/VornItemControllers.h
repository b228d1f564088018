#pragma once
// The storage-service controllers that act on single items or small sets
// of them, each running the utility once per request:
//   VornGetInfoController          properties of one item ("--properties")
//   SVRenameController             renames, with the thumbnail companions
//   VornFolderSizeController       size and file count of a folder
//   VornVersionHistoryController   the stored versions of one file
//   VornMoveToOriginalController   puts trashed items back
//
// Each reports one outcome per started run: a run whose output and error
// are both empty reports too (as a failure "No reply from the server.",
// or an empty result where the outcome is a result by nature), so an owner
// never waits for an answer that does not come. Get-info and folder size
// also answer for items of a local or Wi-Fi backup destination from its
// catalogue (asked on a thread of its own, answered on the controller's
// thread): a FolderSizeResult, or the failure "LDB cannot be accessed" for
// a catalogue that is missing or cannot be read.
//
// Threads: each controller lives on the thread that starts it, whose event
// loop runs; the delegate is called there.
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"
#include "registries/UtilityArgumentRequest.h"
#include "vorn/CatalogueRequest.h"
#include "vorn/VornCommandSupport.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

// The text reported for a run that said nothing at all.
inline QString noReplyText() { return QStringLiteral("No reply from the server."); }
// The catalogue's failure text.
inline QString catalogueUnavailableText() { return QStringLiteral("LDB cannot be accessed"); }

// Common plumbing: the executor, the secret files of the run, the utility.
class VornRunController : public QObject, public SVCommandDelegate {
    Q_OBJECT
public:
    explicit VornRunController(QObject *parent = nullptr);
    void setExecutorPath(const QString &path) { mSVSExecutorPath = path; }
    bool isRunning() const { return mIsRunning; }
    void setRunningState(bool running) { mIsRunning = running; }
    SVCommandExcecuter *commandExecuter() const { return mCommandExe; }

    void getOutput(const QString &) override {}
    void getError(const QString &) override {}
    void onTaskCompletion() override {}

protected:
    // Starts an asynchronous run of kind 0-6 with the argument set's list.
    void runSet(int set, const UtilityArgumentRequest &request, bool privateKey, int kind,
                bool commandFile = false);
    void run(const UtilityArgumentList &list, int kind);

    QString mSVSExecutorPath;
    SVCommandExcecuter *mCommandExe;
    bool mIsRunning = false;
    std::shared_ptr<SecretFiles> mSecrets;
};

// ---- Get-info ----------------------------------------------------------------------
// ItemProperties: "CreationTime", "ModificationTime", "AccessTime",
// "FileSize", "FileCount", texts as the utility printed them.
class VornGetInfoController;
class VornGetInfoControllerDelegateProtocol {
public:
    virtual ~VornGetInfoControllerDelegateProtocol() = default;
    virtual void didFetchProperties(const QVariantMap &properties, const QString &path) = 0;
    virtual void unableToFetchPropertiesforFile(const QString &path, const QString &error) = 0;
    virtual void FolderSizeCalculationDidFinishSuccessfully(QObject *controller, const QVariantMap &output)
    {
        (void)controller;
        (void)output;
    }
    virtual void FolderSizeCalculationDidFailWithError(const QString &error, QObject *controller) = 0;
};

class VornGetInfoController : public VornRunController {
    Q_OBJECT
public:
    using VornRunController::VornRunController;
    void setDelegate(VornGetInfoControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }
    void setDeviceId(const QString &id) { mDeviceId = id; }
    QString deviceId() const { return mDeviceId; }
    void setLocalNickName(const QString &name) { mLocalNickName = name; }
    QString mPathForItem() const { return mPath; }

    // path begins with "/".
    void getInfoForPath(const QString &path);
    // isFolder YES asks for the one item's size and date, NO for the
    // totals of the folder and everything below it.
    void getLocalInfoForPath(const QString &path, const QVariant &isFolder);
    // The argument list of a server request (public for tests).
    UtilityArgumentList argumentsForPath(const QString &path) const;
    // The properties of reply lines.
    static QVariantMap parseProperties(const QStringList &lines);

    void vornTaskFinished(SVCommandExcecuter *executer) override;

private:
    VornGetInfoControllerDelegateProtocol *mDelegateObj = nullptr;
    QString mDeviceId;
    QString mLocalNickName;
    QString mPath;
};

// ---- Rename -------------------------------------------------------------------------
class SVRenameController;
class SVRenameControllerDelegate {
public:
    virtual ~SVRenameControllerDelegate() = default;
    virtual void renameDidStart(SVRenameController *) {}
    virtual void renameDidReceiveData(const QString &oldPath, const QString &newPath)
    {
        (void)oldPath;
        (void)newPath;
    }
    virtual void renameDidReceiveErrors(const QString &description, const QString &oldPath, const QString &newPath,
                                        SVRenameController *) = 0;
    virtual void renameDidFinishSuccessfully(SVRenameController *) {}
    virtual void renameDidFailWithError(const QString &error, SVRenameController *) = 0;
    // A failure of the utility itself, with the first line of the list.
    virtual void renameDidFailWithError(const QString &error, SVRenameController *, const QString &firstLine) = 0;
    virtual void renameDiDFinish(SVRenameController *) {}
};

class SVRenameController : public VornRunController {
    Q_OBJECT
public:
    using VornRunController::VornRunController;
    void setDelegate(SVRenameControllerDelegate *delegate) { mDelegateObj = delegate; }
    void setDeviceId(const QString &id) { mDeviceId = id; }
    QString renameFileListPath() const { return mRenameFileListPath; }

    // Items: {"OriginalPath", "RenamedPath"}. Nothing happens for none.
    void startRenameWithPaths(const QList<QVariantMap> &items);
    // The list lines for the items: "--O=old", "--N=new", then the
    // companions of images (3) and videos (4).
    static QStringList renameListLines(const QList<QVariantMap> &items);

    void vornTaskFinished(SVCommandExcecuter *executer) override;

private:
    void startRename();
    void executeCollectiveRename();
    // Parses the reply (pausing every hundredth line), reports, then ends.
    void parseLines(const QStringList &lines);
    void end();

    SVRenameControllerDelegate *mDelegateObj = nullptr;
    QString mDeviceId;
    QString mRenameFileListPath;
    QStringList mListLines;
    std::unique_ptr<VornCommand::RunFolder> mListFolder;
};

// ---- Folder size ----------------------------------------------------------------------
// FolderSizeResult of a server run: "fileSize" (the size, or a negative
// code "-1".."-5" when the run failed and no size line came), "FileCount".
class VornFolderSizeController;
class VornFolderSizeControllerDelegateProtocol {
public:
    virtual ~VornFolderSizeControllerDelegateProtocol() = default;
    virtual void FolderSizeCalculationDidFinishSuccessfully(VornFolderSizeController *controller,
                                                            const QVariantMap &output) = 0;
    virtual void FolderSizeCalculationDidFailWithError(const QString &error, VornFolderSizeController *controller) = 0;
    virtual QString mRestoreDeviceId() const { return QString(); }
};

class VornFolderSizeController : public VornRunController {
    Q_OBJECT
public:
    using VornRunController::VornRunController;
    void setDelegate(VornFolderSizeControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }
    void setFilePath(const QString &path)
    {
        if (!path.isNull())
            mFilePath = path;
    }
    QString filePath() const { return mFilePath; }
    void setIsSnapShot(bool on) { mIsSnapShot = on; }
    void setEndDateForSnapShot(const QString &date) { mEndDateForSnapShot = date; }
    void setFolderSizeArgumentIndex(qint64 index) { mFolderSizeArgumentIndex = index; }
    void setDeviceId(const QString &id) { mDeviceId = id; }
    QString deviceId() const { return mDeviceId; }
    void setIsCalledFromRemoteViewController(bool on) { mIsCalledFromRemoteViewController = on; }
    bool isCalledFromRemoteViewController() const { return mIsCalledFromRemoteViewController; }

    void startFolderSizeCalculation();
    // Totals of the folder from the catalogue: the restore source's when the
    // restore browser asks (isCalledFromRemoteViewController, consumed
    // here), else the backup destination's; on deduplicating accounts in
    // the device's folder (deviceId, or this computer's getNickName).
    void startLocalFolderSizeCalculation();
    // The Wi-Fi mirror walk: {"pathForInfo": "/<computer folder>/<below>"
    // or "" for every device, "UserName"}; the total of the "Filesize" of
    // every property list below, and their count.
    void calculateFolderSize(const QVariantMap &request);
    static QStringList wifiFoldersFor(const QVariantMap &request);
    // "server_root" of the device-information list: this computer's folder
    // in a deduplicating local backup.
    QString getNickName() const;
    // The result of a run's texts.
    static QVariantMap resultFor(const QString &output, const QString &error);

    void vornTaskFinished(SVCommandExcecuter *executer) override;

private:
    VornFolderSizeControllerDelegateProtocol *mDelegateObj = nullptr;
    QString mFilePath = QStringLiteral("");
    bool mIsSnapShot = false;
    QString mEndDateForSnapShot;
    qint64 mFolderSizeArgumentIndex = 0;
    QString mArgumentsFile;
    QString mDeviceId;
    bool mIsCalledFromRemoteViewController = false;
    quint64 mTotalBytes = 0;
    qint64 mTotalFiles = 0;

    void queryEnded(const VornCommand::CatalogueAnswer &answer);
};

// ---- Versions -------------------------------------------------------------------------
// One stored version of a file.
struct VersionEntry {
    QString filePath;
    QString fileSize;         // size text of the byte count
    QString modificationDate; // "MM/dd/yyyy HH:mm:ss"; empty when unreadable
    int fileType = 1;         // a file
    QString version;
    quint64 sizeInBytes = 0;
    QString mpcName;
};

class VornVersionHistoryController;
class VornVersionHistoryControllerDelegateProtocol {
public:
    virtual ~VornVersionHistoryControllerDelegateProtocol() = default;
    virtual void VornVersionHistoryDidFinishSuccessfully(VornVersionHistoryController *, const QList<VersionEntry> &) = 0;
    virtual void VornVersionHistoryDidFailWithError(const QString &error, VornVersionHistoryController *) = 0;
};

class VornVersionHistoryController : public VornRunController {
    Q_OBJECT
public:
    using VornRunController::VornRunController;
    void setDelegate(VornVersionHistoryControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }
    void setFilePath(const QString &path)
    {
        if (!path.isNull())
            mFilePath = path;
    }
    void setDestination(const QString &folder)
    {
        if (!folder.isNull())
            mDestinationFolder = folder;
    }
    void setMpcName(const QString &name) { mpcName = name; }
    void setMIsLocalDiskOperation(bool on) { mIsLocalDiskOperation = on; }
    void setDeviceId(const QString &id) { mDeviceId = id; }
    void setIsDedupTrash(bool on) { isDedupTrash = on; }
    void setIsVornTrash(bool on) { isVornTrash = on; }

    void StartVersionHistory();
    QList<VersionEntry> parseVersions(const QString &output) const;

    void vornTaskFinished(SVCommandExcecuter *executer) override;

private:
    VornVersionHistoryControllerDelegateProtocol *mDelegateObj = nullptr;
    QString mFilePath = QStringLiteral("");
    QString mpcName;
    QString mDestinationFolder;
    bool mIsLocalDiskOperation = false;
    QString mDeviceId;
    bool isDedupTrash = false;
    bool isVornTrash = false;
};

// ---- Put-back -------------------------------------------------------------------------
class VornMoveToOriginalController;
class VornMoveToOriginalControllerDelegateProtocol {
public:
    virtual ~VornMoveToOriginalControllerDelegateProtocol() = default;
    // Keys "<op><ordinal>", values the file names.
    virtual void MoveToOriginalFinishSuccessfully(VornMoveToOriginalController *, const QVariantMap &output) = 0;
    virtual void MoveToOriginalDidFailWithError(const QString &error, VornMoveToOriginalController *) = 0;
    virtual QString mRestoreDeviceId() const { return QString(); }
};

class VornMoveToOriginalController : public VornRunController {
    Q_OBJECT
public:
    using VornRunController::VornRunController;
    void setDelegate(VornMoveToOriginalControllerDelegateProtocol *delegate) { mDelegate = delegate; }
    void setFilesArray(const QStringList &paths) { mFilesArray = paths; }
    QStringList filesArray() const { return mFilesArray; }

    void moveFilesToOriginalLocation();

    void vornTaskFinished(SVCommandExcecuter *executer) override;

private:
    void failWith(QString error);

    VornMoveToOriginalControllerDelegateProtocol *mDelegate = nullptr;
    QStringList mFilesArray;
    std::unique_ptr<VornCommand::RunFolder> mListFolder;
};
