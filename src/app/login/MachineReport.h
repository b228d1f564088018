#pragma once
// The machine-details report: after a storage-service account signs in,
// the account server hears which computer the account runs on, with the
// system's and the program's versions. It goes out at the account's first
// sign-in on this computer, when the marker file asks for it, or once 30
// whole days have passed since the date the installed-time file keeps
// (that date then becomes today). The request runs in the background and
// its reply is not examined: the report is best effort.
#include "net/ScriptURLConnection.h"

#include <QDateTime>
#include <QObject>

#include <memory>

class MachineReport : public QObject, private ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    explicit MachineReport(QObject *parent = nullptr);
    ~MachineReport() override;

    // Writes the installed-time file with now when it is missing.
    static void recordInstalledTime();
    // True (and the stored date becomes now) once 30 whole days have
    // passed since the stored date; false, writing nothing, before that.
    static bool shouldUpdateMachineDetails();

    // The form body: every value percent-escaped, "os" the fixed "Mac OS "
    // followed by the system's version.
    struct Fields {
        QString userName;
        QString password;
        QString deviceName;
        QString deviceId;
        QString osVersion;
        QString version;
    };
    static QByteArray body(const Fields &fields);

    // The report's conditions after a sign-in; starts it when they hold,
    // and removes the marker in any case once the report was started.
    // True when it was started.
    bool runAfterSignIn(bool firstSignInHere, const QString &deviceName);

    // Sends the report now.
    bool send(const QString &deviceName);

private:
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

    std::unique_ptr<ScriptURLConnection> mConnection;
};
