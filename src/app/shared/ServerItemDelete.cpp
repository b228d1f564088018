/*
 * Runs one delete of account items at a time, from the user's confirmation to the final message.
 * deleteItems checks the paths and asks; start then opens the record and hands the paths to a
 * fresh controller with this object as its delegate. The controller's callbacks count and record
 * what went, and the finish, failure and cancel callbacks each close the record before calling
 * end, which lets the controller go and emits finished. mDeleted and mHandOver gather the results
 * of the current run, so they are reset before a new one begins.
 */
#include "ServerItemDelete.h"

#include "platform/Paths.h"
#include "utility/AlertAsker.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVLogger.h"
#include "utility/HVUtility.h"
#include "utility/SVSupportFileManager.h"

#include <QPointer>

namespace {

const QString kSeparator = QString(50, u'-');

} // namespace

ServerItemDelete::ServerItemDelete(QObject *parent)
    : QObject(parent)
{
}

ServerItemDelete::~ServerItemDelete()
{
    // The controller must not call back into an object whose members are being destroyed.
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
    // The lambda looks up mRoutes at the moment of the call, so it uses the routes set last and
    // does nothing when no report route is set.
    mRecorder.setLogReportSender([this](const QVariantMap &report) {
        if (mRoutes.sendLogReport)
            mRoutes.sendLogReport(report);
    });
}

QString ServerItemDelete::contentText(const QStringList &paths)
{
    QString text;
    // Each path is taken by value because replace changes it in place; the caller's list stays as
    // it was. A doubled backslash becomes a single one, and each path ends with a line break, the
    // last one too.
    for (QString p : paths)
        text += p.replace(QStringLiteral("\\\\"), QStringLiteral("\\")) + u'\n';
    return text;
}

void ServerItemDelete::deleteItems(const QStringList &paths, const QString &noneText)
{
    if (isRunning())
        return;
    if (paths.isEmpty()) {
        emit message(noneText);
        return;
    }
    QStringList list;
    // One refused path refuses the whole request: the return comes before the question, so nothing
    // is deleted in part.
    for (const QString &p : paths) {
        // The utility reads one path a line: a line break would name
        // other items.
        if (p.contains(u'\n') || p.contains(u'\r')) {
            emit message(QStringLiteral("%1 cannot be deleted: its name holds a line break.").arg(p.simplified()));
            return;
        }
        // Paths go on in absolute form: "docs/a.txt" becomes "/docs/a.txt", while "/docs/a.txt" is
        // kept.
        list << (p.startsWith(u'/') ? p : u'/' + p);
    }
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (!asker)
        return;
    // The answer may come after this object is gone, so the callback holds a guarded pointer and
    // its own copy of the list. It also asks isRunning again, since another delete may have
    // started while the question was open.
    QPointer<ServerItemDelete> self(this);
    asker->ask(QStringLiteral("Would you like to delete the selected item(s)?"),
               HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("Yes"), QStringLiteral("No"),
               QString(), [self, list](int answer) {
                   if (self && answer == 1 && !self->isRunning())
                       self->start(list);
               });
}

void ServerItemDelete::start(const QStringList &paths)
{
    // The recorder is started first because the callbacks write to it, and the finish callback
    // takes the asked total from it. Search results and the other form differ only in how the path
    // list is laid out.
    mRecorder.start(TrashOpRecorder::Kind::Delete, paths,
                    mForm == Form::SearchResults ? TrashOpRecorder::pathList(paths) : contentText(paths));
    mHandOver = handOver();
    mDeleted = 0;
    mAsked = paths;
    mController = mMake ? mMake() : std::make_unique<VornDeleteController>();
    mController->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mController->setDestinationPath(QStringLiteral(""));
    // The delegate is set before startDelete, so no callback of the run is missed.
    mController->setDelegate(this);
    emit message(QStringLiteral("Deleting..."));
    mController->startDelete(paths);
}

void ServerItemDelete::deleteDidStart(VornDeleteController *)
{
    mHandOver = handOver();
    mDeleted = 0;
}

void ServerItemDelete::deleteDidReceiveData(const QString &name)
{
    ++mDeleted;
    // add does two jobs here: it gathers the name for the hand-over and returns the text shown in
    // the line. Leaving the call out would also leave the item out of what the daemon is told.
    const QString line = QStringLiteral("Deleted [%1] File: %2").arg(HVUtility::getSessionLogTime().toUpper(), mHandOver.add(name));
    mRecorder.write(line);
    HVLogger::logInteractiveTrace(line);
}

void ServerItemDelete::deleteDidReceiveErrors(const QString &name)
{
    // An error line neither ends the run nor changes mDeleted; a failed item shows up as the gap
    // between asked and deleted at the end.
    if (!name.isEmpty())
        mRecorder.write(name);
}

void ServerItemDelete::deleteDidFinishSuccessfully(VornDeleteController *)
{
    if (mRoutes.notifyDaemonBackup)
        mRoutes.notifyDaemonBackup();
    if (!mHandOver.isEmpty()) {
        const QString user = SVSupportFileManager::svFileManager()->solvaneUserName();
        QString error;
        // The daemon is messaged only once the list has been written. A failed write is traced and
        // does not change the outcome shown to the user.
        if (mHandOver.write(user, &error)) {
            if (mRoutes.sendToDaemon)
                mRoutes.sendToDaemon(QStringLiteral("DeleteFilesFromDB"),
                                     DeletedPathsHandOver::message(HVUtility::ownUserName(), user));
        } else {
            HVLogger::logInteractiveTrace(QStringLiteral("Deleted items not handed over: %1").arg(error));
        }
    }
    // Success only when every item went; what the utility did not report
    // deleted is still in the account.
    const qint64 asked = mRecorder.totalFileCount();
    const QString endTime = HVUtility::getSessionLogTime();
    if (mDeleted >= asked) {
        mRecorder.finish(true, mDeleted, {QStringLiteral("\nEnd Time: %1").arg(endTime), QStringLiteral("\nDeleted successfully"), kSeparator});
        HVLogger::logInteractiveTrace(QStringLiteral("Deleted successfully"));
        end(mDeleted > 0, QStringLiteral("Deleted successfully"));
    } else {
        // With 3 items asked and 2 reported deleted this reads "1 of 3 items could not be
        // deleted", and finished still carries true because something did go.
        const QString reason = QStringLiteral("%1 of %2 items could not be deleted").arg(asked - mDeleted).arg(asked);
        mRecorder.finish(false, mDeleted,
                         {QStringLiteral("\nDelete operation failed with error: %1").arg(reason), QStringLiteral("\nEnd Time: %1").arg(endTime)});
        end(mDeleted > 0, reason);
    }
}

void ServerItemDelete::deleteDidFailWithError(const QString &error, VornDeleteController *)
{
    // These three account and device conditions are recognised by the error's wording. They get no
    // error line in the record, only the end time, and each has its own route below.
    const bool cancelled = error.contains(QLatin1String("account has been cancelled"));
    const bool unknownDevice = error.contains(QLatin1String("failed to get the device information"))
                               || error.contains(QLatin1String("Invalid device id"));
    const bool removed = error.contains(QLatin1String("device is deleted/removed"), Qt::CaseInsensitive);
    QStringList lines;
    if (!cancelled && !unknownDevice && !removed) {
        const QString unexpected = mForm == Form::SearchResults
                                       ? QStringLiteral("Unable to perform delete operation.\nReason: Unexpected error")
                                       : QStringLiteral("\nUnable to continue the delete operation.\n Reason : Unexpected error.");
        const QString text = error.contains(QLatin1String("unauthorized user"))
                                 ? unexpected
                                 : QStringLiteral("\nDelete operation failed with error: %1").arg(error);
        lines << text;
        HVLogger::logInteractiveTrace(text);
    }
    lines << QStringLiteral("\nEnd Time: %1").arg(HVUtility::getSessionLogTime());
    mRecorder.finish(false, mDeleted, lines);
    // Read before end, whose signals may lead to a new run that resets the hand-over.
    const bool deleted = !mHandOver.isEmpty();
    QString shown = QStringLiteral("Unable to delete. Try later.");
    // A removed device gives an empty text, whichever form is in use; its route is called below.
    // Otherwise only search results show the error itself, and the other form keeps the general
    // wording.
    if (removed)
        shown.clear();
    else if (mForm == Form::SearchResults && !error.trimmed().isEmpty())
        shown = error.contains(QLatin1String("unauthorized user")) ? QStringLiteral("Unexpected error") : error.trimmed();
    end(deleted, shown);
    // The routes run after end, so the record is closed and the controller released before a
    // log-out begins. At most one of the three is called; the encryption check after them is
    // independent and ignores case.
    if (cancelled && mRoutes.logOutOnAccountCancel)
        mRoutes.logOutOnAccountCancel();
    else if (unknownDevice && mRoutes.adoptDevice)
        mRoutes.adoptDevice();
    else if (removed && mRoutes.logOutOnComputerDelete)
        mRoutes.logOutOnComputerDelete();
    if (error.toLower().contains(QLatin1String("encryption verification failed")) && mRoutes.encryptionVerificationFailed)
        mRoutes.encryptionVerificationFailed();
}

void ServerItemDelete::deleteDidCancel(VornDeleteController *)
{
    mRecorder.finish(TrashOpRecorder::Outcome::Cancelled, mDeleted,
                     {QStringLiteral("End Time: %1").arg(HVUtility::getSessionLogTime())});
    end(mDeleted > 0, QStringLiteral("Delete cancelled"));
}

void ServerItemDelete::end(bool deleted, const QString &text)
{
    // The controller is usually the caller here, so it is detached and deleted later from the
    // event loop, not under its own feet. Releasing it before the signals leaves mController
    // empty, so a slot that starts another delete does not have its new controller dropped by this
    // one.
    if (QObject *done = mController.release()) {
        static_cast<VornDeleteController *>(done)->setDelegate(nullptr);
        done->deleteLater();
    }
    emit message(text);
    emit finished(deleted, text);
}
