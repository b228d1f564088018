#pragma once
// The classic accounts' listing, snapshot switch and folder size, each one
// web-script request a start (RSyncDeleteController.h has the delete).
//
// RSyncListingController: one server folder ("list_files_mac_new.cgi" for an
// older web-server account, else "list_files_mac_new_long.cgi"), its rows
// parsed by HVUtility::parseOutput.
// RSyncSnapshotsController: "enable_snapshots" / "disable_snapshots"; a
// reply without "N" succeeded, and the status becomes what the called
// script asked for. The request (it carries the password in its query) is
// never traced.
// RsyncFolderSizeController: "compute_size_long.cgi", "<bytes> <path>".
// Every form and query value is percent-encoded.
#include "net/ScriptURLConnection.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class RSyncListingController : public QObject, private ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    struct Delegate {
        std::function<void()> fileListingDidStart;
        std::function<void()> fileListingDidFinishSuccessfully;
        std::function<void(const QString &)> fileListingDidFailWithError;
        std::function<bool()> isW2Account;
    };
    explicit RSyncListingController(QObject *parent = nullptr) : QObject(parent) {}
    ~RSyncListingController() override;
    void setDelegate(const Delegate &delegate) { mDelegate = delegate; }
    void setPathRoot(const QString &path) { mRootPath = path; }
    QString rootPath() const { return mRootPath; }
    const QVariantList &fileList() const { return mFileList; }
    void startListing();
    void cancelListing() {}
    bool isRunning() const { return mRunning; }
    void setRunningState(bool on) { mRunning = on; }

private:
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

    Delegate mDelegate;
    QString mRootPath;
    QVariantList mFileList;
    bool mRunning = false;
    std::unique_ptr<ScriptURLConnection> mConnection;
};

class RSyncSnapshotsController : public QObject, private ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    struct Delegate {
        std::function<void()> operationDidStart;
        std::function<void()> enabledSuccessfully;
        std::function<void()> disabledSuccessfully;
        std::function<void(const QString &)> operationDidFailWithError;
    };
    explicit RSyncSnapshotsController(QObject *parent = nullptr);
    ~RSyncSnapshotsController() override;
    void setDelegate(const Delegate &delegate) { mDelegate = delegate; }
    void enableSnapshots() { request(true); }
    void disableSnapshots() { request(false); }
    bool snapShotsStatus() const { return mStatus; }
    void setSnapShotsStatus(bool on) { mStatus = on; }
    bool isRunning() const { return mRunning; }
    // The reply's verdict: the message of a failure, none for a success.
    static std::optional<QString> failureOf(const QString &reply);

private:
    void request(bool enable);
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

    Delegate mDelegate;
    bool mStatus = false;
    bool mAsked = false;
    bool mRunning = false;
    std::unique_ptr<ScriptURLConnection> mConnection;
};

class RsyncFolderSizeController : public QObject, private ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    struct Delegate {
        // {"fileSize": size text}
        std::function<void(const QVariantMap &)> didFinishSuccessfully;
        std::function<void(const QString &)> didFailWithError;
        std::function<bool()> isW2Account;
    };
    explicit RsyncFolderSizeController(QObject *parent = nullptr) : QObject(parent) {}
    ~RsyncFolderSizeController() override;
    void setDelegate(const Delegate &delegate) { mDelegate = delegate; }
    void setExecutorPath(const QString &path) { mExecutor = path; }
    void setFilePath(const QString &path)
    {
        if (!path.isNull())
            mFilePath = path;
    }
    QString filePath() const { return mFilePath; }
    // Asynchronous here: the reply comes on this object's thread.
    void startFolderSizeCalculation();
    // The size of a reply, or none ("Error").
    static std::optional<QString> sizeOf(const QString &reply);

private:
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

    Delegate mDelegate;
    QString mExecutor, mFilePath;
    std::unique_ptr<ScriptURLConnection> mConnection;
};
