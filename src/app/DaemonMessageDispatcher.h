#pragma once
// Everything the daemon sends the application except "operationProgress":
// the message array (the values of "type", "data", "State", "UserName",
// "operation", "destination", "profile", "newOperation" that are present,
// in this order) dispatched by its type to the views, the console's
// interface updates, and the small senders beside them.
//
// A console change of the local backup set replaces the list by the new one
// with one rename, so that a failed replacement leaves the old list whole;
// lists written back are written atomically.
#include "AppViews.h"
#include "protocol/RemoteManageMessage.h"
#include "protocol/SessionStopMessages.h"

#include <QJsonObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class CoreOperationRouter;
class DaemonChannel;

class DaemonMessageDispatcher {
public:
    DaemonMessageDispatcher(DaemonChannel *channel, CoreOperationRouter *router, const ShellViews &views,
                            const QString &profileName);

    static QVariantList messageArray(const QJsonObject &message);

    void didReceiveIPCMessage(const QVariantList &message);
    void updateClientUI(const RemoteManageMessage &notice);
    void updateFileCountUI(const QVariantMap &data);

    // The logout after the computer was deleted from the account; with tell
    // the daemon hears "StopSync" and "MachineDelete".
    void performLogoutOnComputerDeleteWithIPCMessage(bool tell);
    void performLogoutOnComputerDelete() { performLogoutOnComputerDeleteWithIPCMessage(true); }

    void stopAllChannels(const QString &user);
    // Stops this profile's interactive operations listed in the daemon's
    // current-jobs file; scheduled ones and other profiles' are left alone.
    void stopOngoingOperationsforUser(const QString &user);
    // Only for sub-accounts and super accounts.
    void sendLogReportDetailsToDaemonWithDetails(const QVariantMap &record);

private:
    bool sameUser(const QVariant &data) const;
    bool disconnected() const;
    void olderJobProgress(const QVariantList &message);
    void versionRestore(const QVariantList &message);
    void replaceLocalBackupSet();
    // The daemon's answer to the registration names what runs for the
    // account here; each view that follows none takes its run over.
    void takeOverRunningOperations(const QStringList &names);
    bool send(const QString &type, const QVariantMap &data);
    template <class Record>
    bool sendRecord(const Record &record)
    {
        return send(Record::messageType(), record.toData().toMap());
    }

    DaemonChannel *mChannel;
    CoreOperationRouter *mRouter;
    ShellViews mViews;
    QString mProfileName;
};
