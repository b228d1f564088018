#pragma once
// The folders of one folder of the sync account, from the sync web
// server's folder listing ("/sc/vorn/browseFolder" with the sync account's
// credentials from the sync details). One object serves one request; a
// reply that is not status 200, a tree with message "ERROR", XML without a
// "tree" element or no answer within 60 s is a failure.
#include "net/ScriptURLConnection.h"

#include <QObject>
#include <QVariantList>

#include <memory>

class SyncRESTListingController : public QObject, private ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 60000;

    explicit SyncRESTListingController(QObject *parent = nullptr);
    ~SyncRESTListingController() override;

    void setPathRoot(const QString &path) { mRootPath = path; }
    QString pathRoot() const { return mRootPath; }
    QString rootPath() const { return mRootPath; }
    bool isRunning() const { return mRunning; }
    // Records {"FileName", "VersionInfo", "FileSize", "FileType" "D",
    // "FileModificationDate", "ThumbnailStatus"} of the folders, in reply
    // order.
    QVariantList fileList() const { return mFileList; }

    void startListing();
    void cancelListing();

    // Reading of a reply (exposed for the tests): the folders, or a failure
    // text in *error.
    static QVariantList readReply(const QByteArray &data, const QString &rootPath, QString *error);

signals:
    void fileListingDidStart();
    void fileListingDidFinishSuccessfully();
    void fileListingDidFailWithError(const QString &message);

private:
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;
    void finish(const QString &error);

    QString mRootPath = QStringLiteral("/");
    QVariantList mFileList;
    bool mRunning = false;
    quint64 mSerial = 0;
    std::unique_ptr<ScriptURLConnection> mConnection;
};
