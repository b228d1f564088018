#pragma once
// The monitor's proxy window: the thin widgets over ProxyController (the
// three choices, address, port, authentication, validation text, OK and
// Cancel). OK saves and closes when the form accepts the fields.
#include <QWidget>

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
    void save();

private:
    void refresh();

    ProxyController *mForm;
    QButtonGroup *mChoices;
    QLineEdit *mAddress, *mPort, *mUser, *mPassword;
    QCheckBox *mAuth;
    QLabel *mValidation;
};

} // namespace monitor
