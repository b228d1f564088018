#pragma once
// What remote management asks of the rest of the daemon: the profiles
// there are, whether the network is up, the business-account test of a
// login, and the core-operation entry that runs what the web console
// starts or stops. The daemon controller installs an implementation at
// start-up; tests install their own.
#include "foundation/InstalledInterface.h"
#include "protocol/CoreOperationRequest.h"
#include "protocol/RemoteManageMessage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class RemoteOperations : public InstalledInterface<RemoteOperations> {
public:
    virtual ~RemoteOperations() { uninstall(this); }

    // The profiles whose login details the daemon-start walk reads, in the
    // order of the daemon's profile map.
    virtual QStringList profiles() = 0;
    // The daemon's own knowledge of the network; asked before it knows, it
    // finds out at once.
    virtual bool isNetworkRechable() = 0;
    // Whether a login-details dictionary is a business account's: its
    // session carries a parent name and its console groups are asked for.
    virtual bool validateUser(const QVariantMap &loginDetails) = 0;
    // The records of the profile's day logs (see ConsoleLogRecords: keys
    // "optype", "type", "datetime", "duration", "status", "files",
    // "filename", "uname", "size", "alert", "bkpfiles", "mpc", "lpath").
    virtual QList<QVariantMap> dayLogRecords(const QString &profile, const QString &user)
    {
        (void)profile, (void)user;
        return {};
    }
    // A form posted to one of the account server's scripts (a path on
    // "AccountScriptHost"): the reply body, or none with *error.
    virtual std::optional<QByteArray> postAccountScript(const QString &path, const QByteArray &body, QString *error)
    {
        (void)path, (void)body;
        if (error)
            *error = QStringLiteral("no account scripts here");
        return std::nullopt;
    }
    // A change the console made to a profile's settings, handled as the
    // same message from the profile's application ("CDPTimer",
    // "ExcludeChanged", "bandwidthThrottleChanged", "Enumeration",
    // "BackupSetChanged"); handed on without waiting.
    virtual void clientMessage(const QString &type, const QVariantMap &data) { (void)type, (void)data; }
    // The last account-status message ("RemoteManage" with "StartStop")
    // for the profile's monitor, kept so that a monitor registering later
    // is told the current state.
    virtual void rememberMonitorStatus(const QString &profile, const RemoteManageMessage &status)
    {
        (void)profile, (void)status;
    }
    // The console set the account's local backup drive in the profile: the
    // drive's usage is measured (and reported after a completed backup)
    // unless the application runs for the profile; handed on without
    // waiting.
    virtual void localBackupDriveSet(const QString &user, const QString &profile) { (void)user, (void)profile; }
    // One folder (rootName, "root" for the top) of the catalogue of the
    // local destination drive: the listing's reply in the flow's form, or
    // "###" when the catalogue could not be read. Waits for the listing.
    virtual QString localRestoreListing(const QString &profile, const QString &user, const QString &drive,
                                        const QString &rootName, bool pollingFlow)
    {
        (void)profile, (void)user, (void)drive, (void)rootName, (void)pollingFlow;
        return QStringLiteral("###");
    }
    // A CoreOperationRequest from the console; handed on without waiting.
    virtual void receivedCoreOperationMessageWithDetails(const CoreOperationRequest &request) = 0;

    // ---- Deletion and adoption of this computer ------------------------------
    // Stops every operation of the account in the profile (enumeration,
    // continuous protection, schedules and core operations).
    virtual void stopAllOperationsForUser(const QString &user, const QString &profile) = 0;
    // Stops the account's background work in the profile (its enumeration,
    // continuous protection and schedules) and leaves its running core
    // operations alone.
    virtual void stopBackgroundWorkForUser(const QString &user, const QString &profile) = 0;
    // Whether an operation of the account in the profile still runs.
    virtual bool doesOperationExistForUser(const QString &user, const QString &profile)
    {
        (void)user, (void)profile;
        return false;
    }
    // Whether an online backup of the account runs in the profile: a
    // scheduled backup skipped for it leaves the dashboard's status to it.
    virtual bool isOnlineBackupRunning(const QString &user, const QString &profile)
    {
        (void)user, (void)profile;
        return false;
    }
    // Another computer took over the device: when deviceId is this
    // computer's for the account, the account's work here stops.
    virtual void machineAdopted(const QString &user, const QString &deviceId) { (void)user, (void)deviceId; }
    // This computer adopted another's backup: the account's databases are
    // downloaded again, in place of those there are.
    virtual void redownloadAccountDatabases(const QString &user, const QString &profile) { (void)user, (void)profile; }
    // The console changed the profile's delayed backup start ({"profileName",
    // "userName", "StartBackupTimer", "StartBackupTimerTextFieldValue"}):
    // the daemon's delayed-start timer is started again on its main thread.
    virtual void initiateBackupTimer(const QVariantMap &details) { (void)details; }
    // The administrator's server moved: the new one is written into the
    // account's login files at the profile (the last sign-in's, the
    // account's and its user information), so that the profile's next
    // sign-in does not take the channel back. Whether anything was written.
    virtual bool updateLoginDetailsForUser(const QString &user, const QString &profile, const QString &server)
    {
        (void)user, (void)profile, (void)server;
        return false;
    }
};
