#pragma once
// Daemon::DaemonVornListingController: the remote-management console's tree
// view of a local backup destination: one folder of the destination's
// catalogue, answered as `<item type="d|f" name="..."/>` lines (CR LF,
// values XML-escaped) for the polling flow, else a JSON list of {"type",
// "name"}; "###" when the catalogue cannot be read, "ERROR" without an
// entry list.
//
// Named apart from the application's `VornListingController`, which asks
// the storage service for the signed-in account: this one reads a local
// destination's catalogue.
//
// It creates no catalogue: a destination without one answers as a
// catalogue that cannot be read. Queries run on a thread of their own; the
// answers reach the delegate on the controller's thread (the daemon's main
// thread), never while the channel waits.
#include "vorn/CatalogueRequest.h"
#include "vorn/VornListingController.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace Daemon {

class DaemonSupportFileManager;

class DaemonVornListingControllerDelegate {
public:
    virtual ~DaemonVornListingControllerDelegate() = default;
    virtual QString profileName() const = 0;
    virtual bool shouldFollowPollingFlow() const = 0;
    virtual void setListingResponseString(const QString &response) = 0;
};

class DaemonVornListingController : public QObject {
    Q_OBJECT
public:
    explicit DaemonVornListingController(QObject *parent = nullptr);

    void setDelegate(DaemonVornListingControllerDelegate *delegate) { mDelegateObj = delegate; }
    // The registry the destination drive and user names come from (not
    // owned; must outlive the listing).
    void setSupportFileManager(DaemonSupportFileManager *files) { mSupportFileManager = files; }
    DaemonSupportFileManager *supportFileManager() const { return mSupportFileManager; }
    void setPathRoot(const QString &path) { mRootPath = path; }
    QString rootPath() const { return mRootPath; }
    QList<ListingEntry> fileList() const { return mFileList; }
    void setIsListingRunning(bool on) { mIsListingInProgress = on; }

    // Always the local destination's catalogue, whatever the flag says.
    void startListing(bool local = true);

    // One listing of the folder rootName of the catalogue on drive, for
    // the profile's account user, waited for on the calling thread (which
    // runs its own loop meanwhile: the answer comes on the thread that
    // started the listing). The reply as the delegate hears it: the entries
    // in the flow's form, "ERROR" without a list, "###" when the catalogue
    // could not be read. The listing always ends.
    static QString listAndWait(const QString &profile, const QString &user, const QString &drive,
                               const QString &rootName, bool pollingFlow);

    // "//" collapsed, then one leading and one trailing "/" removed.
    static QString removeLeadTrailSlash(QString path);
    // The folder the catalogue is asked for: "" for "root".
    static QString browsePath(const QString &root);
    // The catalogue's name: "Username" of the profile's last login details,
    // else the registry's account user name.
    QString databaseName() const;

private:
    void ended(const VornCommand::CatalogueAnswer &answer);

    DaemonVornListingControllerDelegate *mDelegateObj = nullptr;
    DaemonSupportFileManager *mSupportFileManager = nullptr;
    QString mRootPath;
    QList<ListingEntry> mFileList;
    bool mIsListingInProgress = false;
};

} // namespace Daemon
