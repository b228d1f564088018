#pragma once
// Core-operation requests from the application and the routing of the
// daemon's "operationProgress" messages to the backup, restore and local
// backup views.
//
// A request goes out as {"type": "clientCoreOperation", "data": request}
// with "profileName" the user this program runs as (the daemon accepts no
// other profile from this peer), "userName" the signed-in account,
// "operationStartType" 0 and "serverType" from the account kind; nothing is
// sent (one trace line) while the login-details file is missing.
//
// Progress arrives as its record, decoded where the frame entered; a
// message for another account, or while the account is
// disconnected, is traced and dropped; the first message of an operation
// (whoever started it) prepares its view once; a detailed type outside the
// twelve names is traced and dropped. On a thin client each request opens
// a fresh connection to the daemon (DaemonChannelClient::reopen).
#include "AppViews.h"
#include "SessionJobs.h"
#include "protocol/ChannelRefusal.h"
#include "protocol/CoreOperationRequest.h"

#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>

class DaemonChannel;

class CoreOperationRouter {
public:
    // The detailed-type names, index = "operationDetailedType"; a null text
    // outside 0-11.
    static QString operationName(int detailedType);
    static QString operationName(CoreOperationDetailedType detailedType) { return operationName(int(detailedType)); }
    static constexpr int kOperationNameCount = 12;
    // The server kind a request of the signed-in account names: a classic
    // account's, a deduplicating storage-service one's, else plain storage.
    static AccountServerType signedInServerType();

    CoreOperationRouter(DaemonChannel *channel, const ShellViews &views, const QString &profileName);

    // Completes a tab's request (profile, account, start and server type)
    // and sends it; false when nothing was sent.
    bool sendCoreOperationRequest(CoreOperationRequest request);
    // Stops the account's running jobs of this profile, each with the stop
    // its kind answers to: a core operation by its own stop action, an
    // older job (olderJobs: its job kinds) by the older "Stop" of its kind.
    // The views stay as they are: they go idle when the daemon reports the
    // run's end. The number of stops sent.
    int stopJobs(const QList<SessionJobs::Job> &jobs, const QStringList &olderJobs, const QString &account,
                 const QString &mpcName);
    void didReceiveIPCMessageOperationForProgress(const OperationProgressMessage &message);
    // The daemon runs no operation that a stop, pause or resume of this
    // window named (it ended as the request went out, or before): the run
    // is forgotten and its view, if it still shows it, goes idle as at a
    // run's end. Nothing is shown: a stop's intent is met, and a pause or
    // resume of a run that is over has nothing left to act on.
    void nothingRunsFor(const UnmatchedControl &control);

    // The operation names the application believes are running.
    const QStringList &currentProcess() const { return mCurrentProcess; }
    QStringList &currentProcess() { return mCurrentProcess; }
    void removeJob(const QString &name);
    void clearCurrentProcess() { mCurrentProcess.clear(); }

    QString profileName() const { return mProfileName; }

private:
    void prepareView(const OperationProgressMessage &message);

    DaemonChannel *mChannel;
    ShellViews mViews;
    QString mProfileName;
    QStringList mCurrentProcess;
};
