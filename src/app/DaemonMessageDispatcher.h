#pragma once
// Everything the daemon sends the application except "operationProgress":
// each frame read as its type's record where it enters and dispatched by
// its type to the views, the console's interface updates, and the small
// senders beside them (each sends its record's own frame).
//
// A console change of the local backup set replaces the list by the new one
// with one rename, so that a failed replacement leaves the old list whole;
// lists written back are written atomically.
#include "AppViews.h"
#include "channel/DaemonChannel.h"
#include "protocol/DaemonNoticeMessages.h"
#include "protocol/RemoteManageMessage.h"
#include "protocol/SessionStopMessages.h"

#include <QJsonObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class CoreOperationRouter;

class DaemonMessageDispatcher {
public:
    DaemonMessageDispatcher(DaemonChannel *channel, CoreOperationRouter *router, const ShellViews &views,
                            const QString &profileName);

    // The values of "type", "data", "State", "UserName", "operation",
    // "destination", "profile", "newOperation" that are present, in this
    // order.
    static QVariantList messageArray(const QJsonObject &message);

    void didReceiveFrame(const QJsonObject &frame);
    void updateClientUI(const RemoteManageMessage &notice);
    void updateFileCountUI(const UpdateFileCountMessage &counts);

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
    // Whether userName is the account signed in here.
    bool isSignedInAccount(const QString &userName) const;
    bool disconnected() const;
    // A notice's record, or none (traced) when its frame cannot be read.
    template <class Record>
    static std::optional<Record> readNotice(const QJsonObject &frame);
    void olderJobProgress(const OlderProgressMessage &progress);
    void versionRestore(const VersionRestoreMessage &version);
    void replaceLocalBackupSet();
    // The daemon's answer to the registration names what runs for the
    // account here; each view that follows none takes its run over.
    void takeOverRunningOperations(const QStringList &names);
    template <class Record>
    bool sendRecord(const Record &record)
    {
        return mChannel && mChannel->send(record.toFrame());
    }

    DaemonChannel *mChannel;
    CoreOperationRouter *mRouter;
    ShellViews mViews;
    QString mProfileName;
};
