#pragma once
// VornListingController lists the children of one server folder through
// the storage-service utility's listing commands (argument sets 7-10) and
// keeps the entries in fileList(). A controller is meant for one listing;
// a second listing appends to the first one's entries.
//
// ListingEntry: a map with "FileName" (the listed folder, "/" and the
// name), "VersionInfo", "FileSize", "FileType" ("D"/"F"),
// "FileModificationDate" and "ThumbnailStatus", filled in that order and
// ending before the first value the reply line lacks.
//
// startListing(true) lists a local or Wi-Fi backup destination instead:
// the restore source drive's catalogue (on deduplicating accounts the
// device's own catalogue folder) is browsed on a thread of its own, and the
// folder's entries (folders first, then files) replace fileList(). A
// catalogue that is missing or cannot be read fails the listing
// (fileListingDidFailWithError(controller)); an empty folder is a listing
// without entries.
//
// treeViewReply() is the daemon's answer to the remote-management
// console's tree view: one `<item type="d|f" name="..."/>` line (CR LF) per
// entry for the polling flow, with every value XML-escaped, else a JSON
// list of {"type", "name"}; "ERROR" without an entry list.
//
// Threads: the controller lives on the thread that starts it, whose event
// loop runs; the delegate is called there, catalogue results included.
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"
#include "registries/UtilityArgumentRequest.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

using ListingEntry = QVariantMap;

// Who asks for a listing: the set chosen on deduplicating accounts depends
// on it.
enum class ListingOwner { RestoreBrowser, DedupTrashView, Other };

// The receiver of listing results (the utility and the web-interface
// listing controllers call the same operations).
class VornListingControllerDelegateProtocol {
public:
    virtual ~VornListingControllerDelegateProtocol() = default;
    virtual void fileListingDidStart(QObject *controller) { (void)controller; }
    virtual void fileListingDidFinishSuccessfully(QObject *controller) { (void)controller; }
    virtual void fileListingDidFailWithError(const QString &error, QObject *controller) = 0;
    // A catalogue listing failed.
    virtual void fileListingDidFailWithError(QObject *controller) = 0;
    virtual QString mRestoreDeviceId() const { return QString(); }
    virtual ListingOwner listingOwner() const { return ListingOwner::Other; }
};

class VornListingController : public QObject, public SVCommandDelegate {
    Q_OBJECT
public:
    explicit VornListingController(QObject *parent = nullptr);
    ~VornListingController() override;

    void setDelegate(VornListingControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }
    void setExecutorPath(const QString &path) { mSVSExecutorPath = path; }
    void setPathRoot(const QString &path) { mRootPath = path; }
    QString rootPath() const { return mRootPath; }
    QList<ListingEntry> fileList() const { return mFileList; }
    void setDeviceId(const QString &id) { mDeviceId = id; }
    QString deviceId() const { return mDeviceId; }
    void setIsSnapShotClicked(bool on) { mIsSnapShotClicked = on; }
    bool isSnapShotClicked() const { return mIsSnapShotClicked; }
    void setEndDateOfSnapShot(const QString &date) { mEndDateOfSnapShot = date; }
    QString endDateOfSnapShot() const { return mEndDateOfSnapShot; }
    bool isRunning() const { return mIsRunning; }
    void setRunningState(bool running) { mIsRunning = running; }
    void setIsListingRunning(bool on) { mIsListingInProgress = on; }

    // YES: the backup destination's catalogue; NO: the online storage.
    // Returns at once.
    void startListing(bool local);
    void cancelListing();

    // The argument set and request of a utility listing, or none when
    // nothing is to run (restore browser, deduplicating account, no
    // device identifier).
    struct Plan {
        int set = 10;
        UtilityArgumentRequest request;
    };
    std::optional<Plan> listingPlan() const;

    // Appends the entries of the reply lines and reports.
    void parseReply(const QStringList &lines);

    // One entry from the attributes of a reply line.
    static ListingEntry entryFromRecord(const QString &root, const class VornFileListHandler &record);
    // The folder handed to the catalogue browse: on deduplicating accounts
    // the path below the browsed device's folder ("D/Photos" and "Photos"
    // both become "D/Photos"; "" stays "").
    static QString catalogueRootPath(const QString &root, const QString &deviceId, bool dedup);
    // The catalogue's answer (the entries, or failed).
    void catalogueListingEnded(bool failed, const QString &error, const QVariant &entries);
    // The daemon's tree-view answer; see above.
    static QString treeViewReply(const std::optional<QList<ListingEntry>> &entries, bool pollingFlow);
    // The answer when the daemon's catalogue query failed.
    static QString treeViewFailure() { return QStringLiteral("###"); }

    // SVCommandDelegate.
    void vornTaskFinished(SVCommandExcecuter *executer) override;
    void getOutput(const QString &) override {}
    void getError(const QString &) override {}
    void onTaskCompletion() override {}

private:
    VornListingControllerDelegateProtocol *mDelegateObj = nullptr;
    QString mSVSExecutorPath;
    SVCommandExcecuter *mCommandExe = nullptr;
    QList<ListingEntry> mFileList;
    bool mIsRunning = false;
    QString mRootPath;
    bool mIsListingInProgress = false;
    QString mDeviceId;
    bool mIsSnapShotClicked = false;
    QString mEndDateOfSnapShot;
    std::shared_ptr<SecretFiles> mSecrets;
};
