#pragma once
// VornRESTListingController lists one folder of the online backup (or of a
// snapshot of a deduplicating account) through the storage service's web
// interface: one HTTPS form POST to "/sc/vorn/browseFolder" or
// "/sc/vorn/snapshot", whose "tree" of "item" elements becomes listing
// entries (VornListingController.h) reported with the same delegate
// operations as the utility listing.
//
// A deduplicating account's listing asks for the device of setDeviceId at
// the web server's address the sign-in gave (else its name), on the web
// server port the sign-in named.
//
// Every started listing ends in exactly one report: an empty folder is a
// finished listing without entries (as is "PATH NOT FOUND" for the top of
// an account that holds nothing yet), a reply whose "tree" says "ERROR" a
// failure with its "desc" (mended: it was taken for an empty folder), a
// failed proxy check a failure with the text "Proxy Failure:Vorn listing
// failed", and a cancelled listing reports nothing more (cancelListing
// stops the request).
//
// The password and the private key travel only in the POST body and are
// never logged.
//
// Threads: the controller lives on the thread that starts it, whose event
// loop runs; the delegate is called there.
#include "net/ScriptURLConnection.h"
#include "vorn/VornListingController.h"

#include <QObject>

#include <memory>

class VornRESTListingController : public QObject, public ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    explicit VornRESTListingController(QObject *parent = nullptr);
    ~VornRESTListingController() override;

    void setDelegate(VornListingControllerDelegateProtocol *delegate) { mDelegate = delegate; }
    void setPathRoot(const QString &path) { mRootPath = path; }
    QString rootPath() const { return mRootPath; }
    QList<ListingEntry> fileList() const { return mFileList; }
    bool isRunning() const { return mIsRunning; }
    void setRunningState(bool running) { mIsRunning = running; }
    void setIsDedup(bool on) { mIsDedup = on; }
    void setIsSnapshot(bool on) { mIsSnapshot = on; }
    void setSnapshotEndDate(const QString &date) { mSnapshotEndDate = date; }
    void setDeviceId(const QString &id) { mDeviceId = id; }
    bool isAccountCancelledError() const { return mIsAccountCancelledError; }

    void startListing();
    void cancelListing();

    // The request's address and body (public for tests).
    QUrl listingAddress(bool retry) const;
    QByteArray requestBody() const;
    // Appends the entries of a reply and reports.
    void parseReply(const QByteArray &data);

    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

private:
    void finish(const QString &error);

    VornListingControllerDelegateProtocol *mDelegate = nullptr;
    QList<ListingEntry> mFileList;
    bool mIsRunning = false;
    QString mRootPath;
    bool mIsAccountCancelledError = false;
    bool mRefused = false;   // the reply's "tree" said "ERROR"
    QString mServerError;    // and this was its "desc"
    bool mIsDedup = false;
    bool mIsSnapshot = false;
    QString mSnapshotEndDate;
    QString mDeviceId;
    std::unique_ptr<ScriptURLConnection> mConnection;
};
