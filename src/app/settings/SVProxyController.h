#pragma once
// The proxy section of the network pane, without a display: no proxy, a
// manual proxy or the system's (the environment's) proxy, with optional
// credentials. The choices live here until a save writes the proxy settings
// list (0600, the password in its stored form); input a proxy cannot work
// with is refused with a message instead of being dropped silently.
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

    Fields &fields() { return mFields; }
    const Fields &fields() const { return mFields; }

    // File to fields.
    void loadProxySettings();
    // Radio choice: "no proxy" empties every field; "system" takes the
    // environment's proxy (GetProxySetting).
    void EnableProxy(int choice);
    // The environment's HTTPS proxy, else its HTTP proxy, into the address
    // and port. Without one the user is told and the choice goes back to
    // "no proxy". Returns whether one was found.
    bool GetProxySetting();
    // Fields to file. Returns an empty text when saved, else the message
    // the user is shown (nothing is written then).
    QString SaveSetting();

    static QString disabledText() { return QStringLiteral("Internet proxy settings are currently disabled."); }

private:
    Fields mFields;
    AlertAsker *mAsker = nullptr;
};
