#pragma once
// A share link for account items: the items' paths go to the application
// host's token call ("/solvane/desktop/getToken") together with the
// account's sign-in; a "SUCCESS:<token>" reply opens the web site's
// "/solvane/desktop/Auto?token=<token>" page in the user's browser. Any other
// reply and a failed call open nothing. One request is tracked at a time: a
// new share replaces the one still under way.
//
// The browser is reached through an opener that tests replace; by default
// QDesktopServices opens the address (no shell is involved).
#include "net/ScriptURLConnection.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

struct ShareItem {
    QString path;
    bool isFile = true;
};

class ShareLinkRequest : public QObject, public ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    explicit ShareLinkRequest(QObject *parent = nullptr);
    ~ShareLinkRequest() override;

    // The account (defaults: the signed-in account).
    void setAccount(const QString &userName, const QString &password);
    void setUrlOpener(std::function<void(const QUrl &)> opener) { mOpener = std::move(opener); }
    // The "device_id" of a deduplicating account's share: the device the
    // items are on ("" leaves the field out).
    void setDeviceField(std::function<QString()> field) { mDeviceField = std::move(field); }
    // "<nickname>_<raw id>": the wrapped id without its 4-character prefix
    // and suffix; "" when there is no such id.
    static QString deviceField(const QString &nickName, const QString &wrappedId);

    // Asks for the token of the items; "fromMenu" picks the trace wording of
    // a failed proxy check. False when nothing was sent.
    bool share(const QList<ShareItem> &items, bool fromMenu);
    // The same with the caller's own trace line for a failed proxy check.
    bool share(const QList<ShareItem> &items, const QString &proxyFailureTrace);
    // The account's upgrade page: the same token call with "op_type=upgrade";
    // its page is "/solvane/desktop/Auto" of "PublicWebSiteAddress" for
    // storage-service accounts, "/dozadeze/desktop/Auto" of
    // "OlderWebSiteAddress" for classic ones. False when nothing was sent.
    bool upgrade(bool storageService);
    QByteArray upgradeBody() const;
    // One folder of the sync account opened in the web application
    // ("op_type=browseFolder", "from=sync"); its page is the share page.
    // False when nothing was sent.
    bool browseSyncFolder(const QString &folderPath);
    QByteArray browseSyncFolderBody(const QString &folderPath) const;
    bool isBusy() const { return bool(mConnection); }

    // The form of a share (public for tests): "uid", "pwd", "device_id"
    // when there is one, "op_type" and
    // one "filePaths" or "folderPaths" per item, each value percent-encoded.
    QByteArray body(const QList<ShareItem> &items) const;
    // The page a reply opens; empty for a reply that is not a success.
    static QUrl pageForReply(const QByteArray &reply, const QString &site,
                             const QString &page = QStringLiteral("/solvane/desktop/Auto"));

    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

signals:
    // opened: the browser was given the page.
    void finished(bool opened);

private:
    void release();
    bool send(const QByteArray &body, const QString &failureTrace);

    QString mUser;
    QString mPassword;
    bool mAccountSet = false;
    std::function<void(const QUrl &)> mOpener;
    std::function<QString()> mDeviceField;
    std::unique_ptr<ScriptURLConnection> mConnection;
    QString mSite = QStringLiteral("PublicWebSiteAddress");
    QString mPage = QStringLiteral("/solvane/desktop/Auto");
};
