#pragma once
// The Wi-Fi drive views over WifiUplinkController: the device sign-in
// (administrator name and password, the error line) and the network list
// (the scan, the network's password, the state line, Refresh, Connect,
// Cancel). A window of its own, shown while the controller offers a view.
#include "WifiUplinkController.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;

class WifiUplinkWindow : public QDialog {
    Q_OBJECT
public:
    explicit WifiUplinkWindow(WifiUplinkController *controller, QWidget *parent = nullptr);

    QLineEdit *userField() const { return mUser; }
    QLineEdit *passwordField() const { return mPassword; }
    QLabel *errorLabel() const { return mError; }
    QPushButton *signInButton() const { return mSignIn; }
    QTableWidget *networkTable() const { return mTable; }
    QLineEdit *networkPasswordField() const { return mNetworkPassword; }
    QLabel *indicatorLabel() const { return mIndicator; }
    QPushButton *refreshButton() const { return mRefresh; }
    QPushButton *connectButton() const { return mConnect; }
    QPushButton *cancelButton() const { return mCancel; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void refresh();

    WifiUplinkController *mController;
    QStackedWidget *mPages;
    QLineEdit *mUser, *mPassword, *mNetworkPassword;
    QLabel *mError, *mIndicator;
    QPushButton *mSignIn, *mRefresh, *mConnect, *mCancel;
    QTableWidget *mTable;
};

// The login view's one entry: after a failed sign-in the Wi-Fi drive views
// may be offered; signInAgain runs when this computer joined the network
// the user chose.
namespace WifiUplinkFlow {
void signInFailed(std::function<void()> signInAgain);
// The controller and window of the program (created on first use).
WifiUplinkController *controller();
WifiUplinkWindow *window();
// What closing the network window by its close button does after the flow
// is cancelled: the program disconnects, so the sign-in view starts from
// its signed-out state.
void setClosedAction(std::function<void()> action);
}
