/*
 * Answers a request to raise the scheduler-progress flag: it checks that the account has a running
 * job for the profile, writes the flag file and replies with the outcome. install() registers the
 * handler, jobRuns() decides and answer() sends. A refusal or a failed write is traced with its
 * reason and still goes on to the reply.
 */
#include "core/SchedulerProgressFlagAction.h"

#include "core/ChannelDispatcher.h"
#include "core/DaemonCoreContext.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "runner/RunnerRun.h"

#include "channel/ClientChannelMessage.h"
#include "logging/HVBackupProgressLogger.h"
#include "platform/AtomicFile.h"
#include "protocol/CoreOperationRequest.h"
#include "protocol/MonitorRequestMessages.h"

#include <QTcpSocket>

namespace SchedulerProgressFlagAction {

namespace {

// Whether a job of account runs for profile now.
bool jobRuns(const DaemonCoreContext &context, const QString &account, const QString &profile)
{
    if (account.isEmpty() || profile.isEmpty())
        return false;
    if (const std::optional<RunnerRun::Job> job = context.runnerRun->job())
        if (job->account == account && job->profile == profile)
            return true;
    // Without a coordinator only the runner's job, checked above, can count as running.
    const SolvaneCoreOperationsCoordinator *coordinator = context.coordinator;
    if (!coordinator)
        return false;
    for (const CoreOperationType type : {CoreOperationType::OnlineBackup, CoreOperationType::LocalBackup,
                                         CoreOperationType::OnlineRestore, CoreOperationType::LocalRestore})
        if (coordinator->doesOperationExistForUser(account, int(type), profile))
            return true;
    return false;
}

void answer(const ChannelFrame &frame, SchedulerProgressFlagMessage reply)
{
    // Only the reply is dropped here: a flag already written stays.
    if (!frame.socket)
        return;
    if (const std::optional<QByteArray> bytes = ClientChannelMessage::encode(reply.toFrame().toVariantMap()))
        ClientChannelMessage::writeFrame(frame.socket, *bytes);
}

} // namespace

void install(ChannelDispatcher *dispatcher, const QString &flagPath, const DaemonCoreContext &context)
{
    if (!dispatcher)
        return;
    // flagPath and context are captured by value, since the handler runs after install() has
    // returned and its arguments may be gone.
    dispatcher->setAction(ChannelMessageType::SchedulerProgressFlag, [flagPath, context](const ChannelFrame &frame) {
        SchedulerProgressFlagMessage request = frame.as<SchedulerProgressFlagMessage>();
        // A root peer may name any profile; a user's own is its own.
        const QString profile = frame.peer.isRoot() ? request.profileName : frame.ownProfile();
        HVBackupProgressLogger *log = context.logger;
        bool written = false;
        QString why;
        // The job check comes first, so an idle account is refused with that reason even when the
        // path is empty too.
        if (!jobRuns(context, request.solvaneUserName, profile))
            why = QStringLiteral("no job of the account runs");
        else if (flagPath.isEmpty())
            why = QStringLiteral("the flag has no path");
        else
            written = AtomicFile::write(flagPath, QByteArrayLiteral("1"), AtomicFile::Options{0644}, &why);
        if (!written)
            log->logDaemonTrace(QStringLiteral("The scheduler-progress flag was not raised for %1 of %2: %3")
                                    .arg(ChannelDispatcher::quotedValue(request.solvaneUserName),
                                         ChannelDispatcher::quotedValue(profile), why),
                                false);
        SchedulerProgressFlagMessage reply;
        // The names go back as the request sent them, even where the profile checked was the
        // peer's own rather than the named one.
        reply.profileName = request.profileName;
        reply.solvaneUserName = request.solvaneUserName;
        reply.written = written;
        answer(frame, std::move(reply));
    });
}

} // namespace SchedulerProgressFlagAction
