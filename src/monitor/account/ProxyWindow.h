#pragma once
// The monitor's proxy window: the thin widgets over ProxyController (the
// three choices, address, port, authentication, validation text, OK and
// the online help). OK saves and closes when the form accepts the fields;
// closing the window saves what it accepts too.
#include <QUrl>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;

namespace monitor {

class ProxyController;

// Centred on the application's main window when it saved one, else on the
// screen (the proxy window and the update windows).
void placeCentred(QWidget *window);

class ProxyWindow : public QWidget {
    Q_OBJECT
public:
    // form not owned.
    explicit ProxyWindow(ProxyController *form, QWidget *parent = nullptr);
    // Loads the stored settings and brings the window up; centred first
    // when asked (a notice that names some other object), else where it was.
    void showProxyWindow(bool centred = false);
    // Only brings the window up, its fields as they are (the exclusion
    // notice: the user is sent to the preferences, nothing reloaded).
    void bringToFront();

    QButtonGroup *choices() const { return mChoices; }
    QLineEdit *addressField() const { return mAddress; }
    QLineEdit *portField() const { return mPort; }
    QCheckBox *authenticationBox() const { return mAuth; }
    QLineEdit *userField() const { return mUser; }
    QLineEdit *passwordField() const { return mPassword; }
    QLabel *validationLabel() const { return mValidation; }
    QAbstractButton *helpButton() const { return mHelp; }
    void save();

    // The help page's address; opened through openUrl (a test replaces it).
    static QUrl helpAddress();
    std::function<bool(const QUrl &)> openUrl;

signals:
    // The window has closed, after saving what the user chose.
    void closed();

protected:
    // Closing the window saves the pending choice (unless this is a thin
    // client, whose proxy the console sets), as OK does; a choice the form
    // refuses is not saved.
    void closeEvent(QCloseEvent *event) override;

private:
    void refresh();

    QAbstractButton *mHelp = nullptr;

    ProxyController *mForm;
    QButtonGroup *mChoices;
    QLineEdit *mAddress, *mPort, *mUser, *mPassword;
    QCheckBox *mAuth;
    QLabel *mValidation;
};

} // namespace monitor
