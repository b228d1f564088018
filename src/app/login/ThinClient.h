#pragma once
// Thin-client mode: an installation that only signs in here and is
// managed from the web console. The installation's thin-client file says
// so ("IsThinClient" true); it is believed only when root owns it and
// nobody else may write it, as the deployment settings. The login views
// then live in a small window of their own instead of the main window; a
// sign-in is announced ("LoginSuccessForThinClient" on the notification
// bus, the monitor shows its message) and the program ends with 0.
#include "LoginViewController.h"

#include <QMap>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class LoginViewStack;
class QLabel;
class QPushButton;

namespace ThinClientRules {

// The installation's thin-client file, read only when trusted.
bool isThinClient();
bool isThinClientFile(const QString &path);
// The floating window's height: 475 points, taller by an error text of
// more than 14 points when an error is shown.
int floatingHeight(bool showsError, int errorTextHeight);
// Whether an error text offers the proxy settings (any case; the German,
// French and Spanish words for preferences in lower case).
bool offersProxySettings(const QString &errorText);
// What the close button does on a view.
enum class CloseAction { Quit, ConfigurationClosed, Nothing };
CloseAction closeAction(LoginViewKind kind);
// The sign-in's page of the online help.
QUrl onlineHelpUrl();
// The text announced after the sign-in.
QString successMessage();

} // namespace ThinClientRules

// The thin-client sign-in window. The single sign-on, private-key and
// configuration views have small windows of their own (over the same
// controller state): whichever view the sign-in shows, its window is the
// one on screen, and the others are hidden.
class ThinClientWindow : public QWidget {
    Q_OBJECT
public:
    // Takes the login views out of the main window into these windows.
    ThinClientWindow(LoginViewStack *stack, QWidget *mainWindow);
    ~ThinClientWindow() override;

    // The window of a view (this one for the sign-in view).
    QWidget *windowFor(LoginViewKind kind) const;
    // The window that holds the shown view.
    QWidget *currentWindow() const;

    // displayFloatingWindow: the size for the shown error, the window in
    // front, the name field focused.
    void displayFloatingWindow();
    // The close button, by the shown view.
    void closeButtonClicked();
    // After the sign-in: the announcement 5 s later, then the windows
    // reset and the program ends with 0 another 5 s later.
    void signedIn();
    // The sign-in's page of the online help, in the browser.
    void onlineHelp();

    // How the program ends from the sign-in window (the application's
    // quit by default) and how a page opens (the desktop's browser).
    std::function<void()> quit;
    std::function<void(const QUrl &)> openUrl;

protected:
    void closeEvent(class QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    LoginViewKind shownKind() const;
    // Moves the views into the window of the shown view, shows it and
    // hides the others.
    void showCurrentWindow();

    QPointer<LoginViewStack> mStack;
    QMap<int, QWidget *> mViewWindows;   // the three windows besides this one
    QPointer<QWidget> mMainWindow;
    QPushButton *mProxy = nullptr;
    bool mEnding = false;
};
