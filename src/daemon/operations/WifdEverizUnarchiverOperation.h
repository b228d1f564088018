#pragma once
// The copy and unzip steps of a Wi-Fi storage device backup on the older
// job path. Small files travel in numbered zip batches ("zipFile_<n>.zip")
// made in a local folder; for each batch one operation copies the zip onto
// the device's mounted share and a second one unpacks it there. The engine
// driver is the delegate and hears every result.
//
// Everything is written below a trusted base (the share's mount folder),
// each folder opened from there without following links: a link on the
// device never carries a write elsewhere. Unpacking refuses, entry by
// entry, names that are absolute or hold "..", link entries, and names
// that would pass through a link; each refusal reaches the delegate, so the
// driver counts that file failed, and the other entries go on.
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <sys/types.h>

class QThreadPool;

class VornWifdEverizArchiverProtocol {
public:
    virtual ~VornWifdEverizArchiverProtocol() = default;
    // The zip was copied to the location path.
    virtual void didFinishTransferForFile(const QString &location) = 0;
    // Every copy attempt failed (or the queue was stopped); the last error.
    virtual void didFailToTransferForFile(const QString &location, const QString &error) = 0;
    // The zip opened for unpacking, before any entry is written.
    virtual void didStartUnarchivingOfZipFileIndex(qint64 index) = 0;
    // One entry written and dated: "/" + parent folder name + "/" + file name.
    virtual void didCompleteArchivingOfFile(const QString &shortPath) = 0;
    // Every entry of the zip was read (refused ones were reported).
    virtual void didFinishUnArchiverForFiles(const QString &zipIndex) = 0;
    // The zip did not open, an entry could not be read, or the unzip stopped.
    virtual void didFailToUnArchiverForFiles(const QString &zipIndex) = 0;
    // An entry refused as unsafe or not written: its name in the zip and why.
    virtual void didRefuseArchivedFile(const QString &entryName, const QString &why) = 0;
};

class WifdEverizUnarchiverOperation {
public:
    WifdEverizUnarchiverOperation(const QString &zipFilePath, const QString &locationPath);

    QString zipFilePath() const { return mZipFilePath; }
    QString locationPath() const { return mLocationPath; }

    VornWifdEverizArchiverProtocol *delegate = nullptr;
    // Copy mode (the zip to the location path) or unzip mode (into the
    // location folder).
    bool isTransfer = false;
    // The batch's index, reported when unpacking starts.
    qint64 unArchiverCount = 0;
    // The folder below which everything is written; by default the
    // location's parent (copy) or the location itself (unzip).
    QString trustedBase;
    // Owner and group of what is written on the device (unset: the daemon's).
    std::optional<uid_t> owner;
    std::optional<gid_t> group;

    // The digits between "zipFile_" and ".zip" of the zip's name.
    static QString zipIndexText(const QString &zipFilePath);

    void main();
    // A cancelled operation does nothing and reports nothing.
    void cancel() { mCancelled = true; }
    bool isCancelled() const { return mCancelled; }
    // Ends an unzip in progress before its next entry; a copy not yet
    // begun fails without copying.
    void stopUnarchiving() { mStop = true; }

private:
    void performTranfer();
    void performUnarchive();
    bool copyOnce(const QString &base, bool makeParents, QString *error) const;

    QString mZipFilePath;
    QString mLocationPath;
    std::atomic_bool mCancelled{false};
    std::atomic_bool mStop{false};
};

// The daemon's unarchive queue: operations run one after another on a
// worker thread of their own, in the order added (an unzip added after its
// copy runs after it).
class WifdEverizUnarchiveQueue {
public:
    WifdEverizUnarchiveQueue();
    ~WifdEverizUnarchiveQueue();

    void add(std::shared_ptr<WifdEverizUnarchiverOperation> operation);
    // Stop all: an unzip in progress ends before its next entry, and
    // operations not yet run copy and unpack nothing; each reports its
    // failure once.
    void stopUnarchivingForWifdEveriz();
    // Waits until every added operation has run.
    bool waitForDone(int msecs = -1);

private:
    std::unique_ptr<QThreadPool> mPool;
    QMutex mLock;
    QList<std::weak_ptr<WifdEverizUnarchiverOperation>> mOperations;
    std::atomic_bool mStopAll{false};
};
