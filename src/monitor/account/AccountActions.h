#pragma once
// The account's own menu actions: signing out of this computer, the
// account's web pages (refer a friend, upgrade, change password, web
// access) opened signed in through a one-time token, and the help pages.
//
// Display-free: questions go through the alert asker, addresses through
// openUrl, so the tests follow every step.
#include "net/ScriptURLConnection.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class AlertAsker;

namespace monitor {

class AccountActions : public QObject, public ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    enum class WebPage { Refer, Upgrade, ChangePassword, WebAccess };

    explicit AccountActions(AlertAsker *asker, QObject *parent = nullptr);
    ~AccountActions() override;

    // Sign-out: from the menu it asks first (the stop question while an
    // interactive job of this user runs, else the switch question); "Yes"
    // removes the last sign-in and marks the account disconnected, then
    // the application is started. A closed panel changes nothing.
    void onLogout(bool fromMenu);
    // One of the account's pages; the signed-in hand-off when allowed,
    // the plain web site otherwise.
    // forUser (the upgrade of a window that names its account): that
    // user's login details instead of the last sign-in's.
    void openWebPage(WebPage page, const QString &forUser = QString());
    // Whether the signed-in hand-off may be used.
    bool shouldShowWebFiles() const;
    // The online help page.
    void onlineHelp();
    // The help installed with the program ("SolvaneHelp/index.html" in the
    // install folder), opened in the browser; false, with a trace line,
    // when it is not installed.
    bool launchHelpForApp();
    // Help from the menu: the installed help, else the online page.
    void help();
    static QUrl shippedHelp();

    // An address on the web site ("PublicWebSiteAddress"); invalid when the
    // site is not an https address, so nothing else is ever opened.
    static QUrl siteAddress(const QString &path, const QString &query = QString());
    // The token of a reply ("SUCCESS:<token>", line ends trimmed); "" else.
    static QString tokenOfReply(const QByteArray &reply);

    std::function<bool(const QUrl &)> openUrl;
    std::function<bool()> applicationRunning;

    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

signals:
    void applicationLaunchRequested();
    void signedOut();

private:
    void signOut();
    void open(const QUrl &url);

    AlertAsker *mAsker;
    std::unique_ptr<ScriptURLConnection> mTokenConnection;
};

} // namespace monitor
