#pragma once
// ProxyController: the monitor's proxy settings form, without widgets. The
// user chooses no proxy (0), a proxy of their own (1) or the system's (2,
// the environment's proxy), with optional authentication; every change of
// a choice goes to the pending-choice file ("ProxyEnableCheck"), and
// saveSetting() validates the fields and writes the proxy settings list
// ("ProxySetting", password scrambled) from it. The window shows the
// fields and the validation text and closes when saving says so.
#include <QObject>
#include <QString>
#include <QVariantMap>

class AlertAsker;

namespace monitor {

class ProxyController : public QObject {
    Q_OBJECT
public:
    enum class SaveResult { NothingPending, Invalid, Saved };
    Q_ENUM(SaveResult)

    // asker not owned; null: alerts are left out.
    explicit ProxyController(AlertAsker *asker, QObject *parent = nullptr);

    // The fields from the stored settings.
    void loadProxySettings();
    // A new proxy choice (0, 1 or 2).
    void enableProxy(int choice);
    void enableProxyAuth(bool on);
    // Fills address and port from the system's proxy; without one, the
    // alert and the fall-back to no proxy.
    void getProxySetting();
    // Validates and writes; closeAfter is the OK button's "save and close".
    SaveResult saveSetting(bool closeAfter = true);

    // The fields the window shows and edits.
    int choice = 0;
    bool authentication = false;
    QString address, port, userName, password;
    QString validationText;
    bool addressEnabled() const { return choice != 0; }
    bool credentialsEnabled() const { return choice != 0 && authentication; }

signals:
    void changed();
    void closeRequested();

private:
    void writePending();
    void selectFirstMatrixRow();

    AlertAsker *mAsker;
    QVariantMap mPending;
};

} // namespace monitor
