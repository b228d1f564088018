#pragma once
// What remote management asks of the rest of the daemon: the profiles
// there are, whether the network is up, the business-account test of a
// login, and the core-operation entry that runs what the web console
// starts or stops. The daemon controller installs an implementation at
// start-up; tests install their own.
#include "foundation/InstalledInterface.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

class RemoteOperations : public InstalledInterface<RemoteOperations> {
public:
    virtual ~RemoteOperations() { uninstall(this); }

    // The profiles whose login details the daemon-start walk reads, in the
    // order of the daemon's profile map.
    virtual QStringList profiles() = 0;
    virtual bool isNetworkRechable() { return true; }
    // Whether a login-details dictionary is a business sub-account's.
    virtual bool validateUser(const QVariantMap &loginDetails)
    {
        (void)loginDetails;
        return false;
    }
    // The records of the profile's day logs (see ConsoleLogRecords: keys
    // "optype", "type", "datetime", "duration", "status", "files",
    // "filename", "uname").
    virtual QList<QVariantMap> dayLogRecords(const QString &profile, const QString &user)
    {
        (void)profile, (void)user;
        return {};
    }
    // A CoreOperationRequest from the console; handed on without waiting.
    virtual void receivedCoreOperationMessageWithDetails(const QVariantMap &request) = 0;
};
