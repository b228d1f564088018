/*
 * Deletes items from the account one run at a time, from the question to the user to the closing
 * message. deleteItems checks the paths and asks, start sets up a controller, and that controller
 * reports back through the deleteDid callbacks, which count, log and record the results. The
 * success and failure callbacks pass the deleted items on to the daemon before the run closes in
 * end, which lets go of the controller and then emits the signals. The counters, the recorder and
 * the hand-over belong to the current run and are set anew when it starts.
 */
#include "ServerItemDelete.h"
#include "protocol/EngineFailure.h"

#include "platform/Paths.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVBackupProgressLogger.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QPointer>

#include <algorithm>

namespace {

const QString kSeparator = QString(50, u'-');

} // namespace

ServerItemDelete::ServerItemDelete(QObject *parent)
    : QObject(parent)
{
}

ServerItemDelete::~ServerItemDelete()
{
    // The controller holds this object as its delegate; clearing that first keeps it from calling
    // back into an object that is being destroyed.
    if (mController)
        mController->setDelegate(nullptr);
}

// The restore browser and the search name a deduplicating account's items
// from the account's top, as the server keeps them.
DeletedPathsHandOver ServerItemDelete::handOver()
{
    return DeletedPathsHandOver(HVUtility::isDedupServer(), DeletedPathsHandOver::DedupNaming::FromAccountTop);
}

void ServerItemDelete::setRoutes(Routes routes)
{
    mRoutes = std::move(routes);
    // The lambda looks up mRoutes when a report is sent, so it uses the routes in force at that
    // moment.
    mRecorder.setLogReportSender([this](const QVariantMap &report) {
        if (mRoutes->sendLogReport)
            mRoutes->sendLogReport(report);
    });
}

// Two backslashes in a row become one, and every path ends with a line break, the last one too.
// Each path is taken by value because replace changes it in place.
QString ServerItemDelete::contentText(const QStringList &paths)
{
    QString text;
    for (QString p : paths)
        text += p.replace(QStringLiteral("\\\\"), QStringLiteral("\\")) + u'\n';
    return text;
}

// 2 failures among 5 with reasons X and Y read "2 of 5 items could not be deleted. Reason: X; Y".
// The singular follows the number asked for, not the number failed.
QString ServerItemDelete::failedItemsText(qint64 failed, qint64 asked, const QStringList &reasons)
{
    QString text = QStringLiteral("%1 of %2 %3 could not be deleted")
                       .arg(failed)
                       .arg(asked)
                       .arg(asked == 1 ? QStringLiteral("item") : QStringLiteral("items"));
    if (!reasons.isEmpty())
        text += QStringLiteral(". Reason: %1").arg(reasons.join(QStringLiteral("; ")));
    return text;
}

// Nothing is deleted before the user says yes. One path with a line break rejects the whole
// request, so the other paths are not deleted either.
void ServerItemDelete::deleteItems(const QStringList &paths, const QString &noneText)
{
    if (isRunning())
        return;
    if (paths.isEmpty()) {
        emit message(noneText);
        return;
    }
    QStringList list;
    for (const QString &p : paths) {
        // The utility reads one path a line: a line break would name
        // other items.
        if (p.contains(u'\n') || p.contains(u'\r')) {
            emit message(QStringLiteral("%1 cannot be deleted: its name holds a line break.").arg(p.simplified()));
            return;
        }
        // The leading "/" is added here, so start and the recorder see one form of path.
        list << (p.startsWith(u'/') ? p : u'/' + p);
    }
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (!asker)
        return;
    // The answer may come after this object is gone; the guarded pointer turns null then, and the
    // callback does nothing.
    QPointer<ServerItemDelete> self(this);
    asker->ask(QStringLiteral("Would you like to delete the selected item(s)?"),
               HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("Yes"), QStringLiteral("No"),
               QString(), [self, list](int answer) {
                   // isRunning is checked again because another run may have started while the
                   // question was open.
                   if (self && answer == 1 && !self->isRunning())
                       self->start(list);
               });
}

// Everything a callback uses (recorder, hand-over, counters) is prepared before the controller
// starts. The delegate too is set before startDelete, so that no early report is lost.
void ServerItemDelete::start(const QStringList &paths)
{
    mRecorder.start(TrashOpRecorder::Kind::Delete, paths,
                    mForm == Form::SearchResults ? TrashOpRecorder::pathList(paths) : contentText(paths));
    mHandOver = handOver();
    mDeleted = 0;
    mDeletedPaths.clear();
    mFailed.clear();
    mReasons.clear();
    mAsked = paths;
    // mMake, when set, supplies the controller in place of the standard one.
    mController = mMake ? mMake() : std::make_unique<VornDeleteController>();
    mController->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mController->setDestinationPath(QStringLiteral(""));
    mController->setDelegate(this);
    // Emitted before the controller starts, so that this text cannot replace the closing message
    // of a run that ends at once.
    emit message(QStringLiteral("Deleting..."));
    mController->startDelete(paths);
}

// Clears the results a second time, so the counts cover only what is reported after the
// controller's own start. The recorder keeps what start gave it.
void ServerItemDelete::deleteDidStart(VornDeleteController *)
{
    mHandOver = handOver();
    mDeleted = 0;
    mDeletedPaths.clear();
    mFailed.clear();
    mReasons.clear();
}

void ServerItemDelete::deleteDidReceiveData(const QString &name)
{
    ++mDeleted;
    mDeletedPaths << (name.startsWith(u'/') ? name : u'/' + name);
    // The call to add does more than supply the name for this line: it also puts the item into the
    // hand-over. Without it the daemon would not be told of this item.
    const QString line = QStringLiteral("Deleted [%1] File: %2").arg(HVUtility::getSessionLogTime().toUpper(), mHandOver.add(name));
    mRecorder.write(line);
    HVLogger::logInteractiveTrace(line);
}

void ServerItemDelete::deleteDidReceiveErrors(const QString &name)
{
    deleteDidReceiveErrorWithReason(name, QString());
}

// A reason is kept once however many items share it. A report without a name adds its reason but
// does not count as a failed item.
void ServerItemDelete::deleteDidReceiveErrorWithReason(const QString &name, const QString &reason)
{
    if (!reason.isEmpty() && !mReasons.contains(reason))
        mReasons << reason;
    if (name.isEmpty())
        return;
    mFailed << name;
    const QString line = reason.isEmpty() ? QStringLiteral("Not deleted File: %1").arg(name)
                                          : QStringLiteral("Not deleted File: %1 Reason: %2").arg(name, reason);
    mRecorder.write(line);
    HVLogger::logInteractiveTrace(line);
}

void ServerItemDelete::deleteDidFinishSuccessfully(VornDeleteController *)
{
    // Comes before the counts are judged, so the route is called even if some items turn out not
    // to be deleted.
    if (mRoutes && mRoutes->notifyDaemonBackup)
        mRoutes->notifyDaemonBackup();
    endWithCounts();
}

// Does nothing when no item was gathered. The daemon gets its message only after the list was
// written, and a list that was written but not sent is logged as such.
void ServerItemDelete::handOverDeleted()
{
    if (!mHandOver.isEmpty()) {
        const QString user = SVSupportFileManager::svFileManager()->solvaneUserName();
        QString error;
        if (mHandOver.write(user, &error)) {
            const bool sent = mRoutes && mRoutes->sendToDaemon
                              && mRoutes->sendToDaemon(DeletedPathsHandOver::message(HVUtility::ownUserName(), user));
            HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                QStringLiteral("Deleted items handed to the daemon: %1%2")
                    .arg(mDeleted)
                    .arg(sent ? QString() : QStringLiteral(" (not sent)")),
                true);
        } else {
            HVLogger::logInteractiveTrace(QStringLiteral("Deleted items not handed over: %1").arg(error));
        }
        // Starting afresh keeps a second call in the same run from handing over the same items
        // again.
        mHandOver = handOver();
    }
}

void ServerItemDelete::endWithCounts()
{
    handOverDeleted();
    // Success only when every item went; what the utility did not report
    // deleted, or named as not deleted, is still in the account.
    const qint64 asked = mRecorder.totalFileCount();
    // The larger of two counts is taken. With 5 asked, 3 deleted and 1 named as failed, 5 - 3 = 2
    // wins over 1. With 1 asked, 10 deleted and 2 named as failed, the difference is -9 and the 2
    // named items count.
    const qint64 failed = std::max<qint64>(asked - mDeleted, mFailed.size());
    const QString endTime = HVUtility::getSessionLogTime();
    if (failed <= 0) {
        mRecorder.finish(true, mDeleted, {QStringLiteral("\nEnd Time: %1").arg(endTime), QStringLiteral("\nDeleted successfully"), kSeparator});
        HVLogger::logInteractiveTrace(QStringLiteral("Deleted successfully"));
        end(mDeleted > 0, QStringLiteral("Deleted successfully"));
    } else {
        // The total is raised to at least the number failed, so the text cannot say 2 of 1.
        const QString reason = failedItemsText(failed, std::max<qint64>(asked, failed), mReasons);
        HVLogger::logInteractiveTrace(QStringLiteral("Delete failed: %1").arg(reason));
        mRecorder.finish(false, mDeleted,
                         {QStringLiteral("\nDelete operation failed with error: %1").arg(reason), QStringLiteral("\nEnd Time: %1").arg(endTime)});
        end(mDeleted > 0, reason);
    }
}

// The error text is sorted into kinds first, since the kind decides the log lines, the message
// shown and the route that follows. Runs that named failed items end with counts instead, unless
// the account was cancelled or the device is missing or deleted.
void ServerItemDelete::deleteDidFailWithError(const QString &error, VornDeleteController *)
{
    const EngineFailure failure = EngineFailure::read(error);
    const bool cancelled = failure.is(FailureKind::AccountCancelled);
    const bool unknownDevice = failure.is(FailureKind::DeviceMissing);
    const bool removed = failure.is(FailureKind::DeviceDeleted);
    const bool unauthorized = failure.is(FailureKind::UnauthorizedUser);
    // The utility named the items it could not delete: the run itself
    // ended, and what did go is gone from the account.
    if (!mFailed.isEmpty() && !cancelled && !unknownDevice && !removed) {
        if (mDeleted > 0 && mRoutes && mRoutes->notifyDaemonBackup)
            mRoutes->notifyDaemonBackup();
        endWithCounts();
        return;
    }
    // What went before the failure is gone from the account all the same.
    handOverDeleted();
    QStringList lines;
    // These three kinds have routes of their own below, so the record gets just the end time for
    // them.
    if (!cancelled && !unknownDevice && !removed) {
        const QString unexpected = mForm == Form::SearchResults
                                       ? QStringLiteral("Unable to perform delete operation.\nReason: Unexpected error")
                                       : QStringLiteral("\nUnable to continue the delete operation.\n Reason : Unexpected error.");
        const QString text = unauthorized
                                 ? unexpected
                                 : QStringLiteral("\nDelete operation failed with error: %1").arg(error);
        lines << text;
        HVLogger::logInteractiveTrace(text);
    }
    lines << QStringLiteral("\nEnd Time: %1").arg(HVUtility::getSessionLogTime());
    mRecorder.finish(false, mDeleted, lines);
    const bool deleted = mDeleted > 0;
    // A deleted device leaves the message empty. The search form shows the error itself where
    // there is one, while the other form keeps this general text.
    QString shown = QStringLiteral("Unable to delete. Try later.");
    if (removed)
        shown.clear();
    else if (mForm == Form::SearchResults && !error.trimmed().isEmpty())
        shown = unauthorized ? QStringLiteral("Unexpected error") : error.trimmed();
    // The run is closed before any route is called, so the controller is already released if a
    // route logs the user out.
    end(deleted, shown);
    if (!mRoutes)
        return;
    if (cancelled)
        mRoutes->logOutOnAccountCancel();
    else if (unknownDevice && mRoutes->adoptDevice)
        mRoutes->adoptDevice();
    else if (removed && mRoutes->logOutOnComputerDelete)
        mRoutes->logOutOnComputerDelete();
    // Tested apart from the chain above, as it does not depend on which of those branches was
    // taken.
    if (failure.is(FailureKind::EncryptionVerification))
        mRoutes->encryptionVerificationFailed();
}

// A cancelled run is recorded with an outcome of its own, and finished still tells whether some
// items went before it stopped.
void ServerItemDelete::deleteDidCancel(VornDeleteController *)
{
    mRecorder.finish(TrashOpRecorder::Outcome::Cancelled, mDeleted,
                     {QStringLiteral("End Time: %1").arg(HVUtility::getSessionLogTime())});
    end(mDeleted > 0, QStringLiteral("Delete cancelled"));
}

void ServerItemDelete::end(bool deleted, const QString &text)
{
    // end is reached from the controller's own callbacks, so deleting it directly would destroy an
    // object whose call is still running. It is released and left to the event loop, with the
    // delegate cleared so that late reports go nowhere.
    if (QObject *done = mController.release()) {
        static_cast<VornDeleteController *>(done)->setDelegate(nullptr);
        done->deleteLater();
    }
    emit message(text);
    emit finished(deleted, text);
}
