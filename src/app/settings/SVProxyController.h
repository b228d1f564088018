#pragma once
// The proxy section of the network pane, without a display: no proxy, a
// manual proxy or the system's (the environment's) proxy, with optional
// credentials. A radio choice or the credentials box is written to the
// choice list ("ProxyEnableCheck") and saved at once; typed fields wait for
// the tab's save. The settings list is 0600, the password in its stored
// form; input a proxy cannot work with is refused with a message instead of
// being dropped silently.
#include <QString>
#include <QVariantMap>

class AlertAsker;

class SVProxyController {
public:
    enum Choice { NoProxy = 0, ManualProxy = 1, SystemProxy = 2 };

    struct Fields {
        int enable = NoProxy;
        bool authEnable = false;
        QString address, port, userName, password;
    };

    SVProxyController() = default;
    void setAsker(AlertAsker *asker) { mAsker = asker; }

    // The settings list's path (settings key "ProxySetting").
    static QString settingsPath();
    // The choice list's path (settings key "ProxyEnableCheck"): the radio's
    // and the credentials box's choices as decimal texts, read by the save.
    static QString choicePath();

    Fields &fields() { return mFields; }
    const Fields &fields() const { return mFields; }

    // File to fields.
    void loadProxySettings();
    // Radio choice: "no proxy" empties every field; "system" takes the
    // environment's proxy (GetProxySetting). The choice is written to the
    // choice list and saved; a save the fields cannot make yet (no address)
    // waits quietly for the tab's save, a failed write is told.
    void EnableProxy(int choice);
    // The credentials box: recorded, written to the choice list and saved
    // as EnableProxy is.
    void EnableProxyAuth(bool on);
    // The environment's HTTPS proxy, else its HTTP proxy, into the address
    // and port. Without one the user is told and the choice goes back to
    // "no proxy". Returns whether one was found.
    bool GetProxySetting();
    // Fields to file, with the choices of the choice list (the fields' own
    // when there is none yet, so typed values are not dropped). Returns an
    // empty text when saved, else the message the user is shown (nothing is
    // written then).
    QString SaveSetting();
    static QString writeFailedText() { return QStringLiteral("The proxy settings could not be saved."); }

    static QString disabledText() { return QStringLiteral("Internet proxy settings are currently disabled."); }

private:
    void recordChoice(const QString &key, int value);
    void saveAtChoice();

    Fields mFields;
    QVariantMap mChoice;
    AlertAsker *mAsker = nullptr;
};
