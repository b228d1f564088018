/*
 * Starts one controller per folder-size request and acts as the delegate that receives its answer.
 * A request takes an argument index, is stored in the list of runs and then started; success or
 * failure comes back through the delegate methods. Both endings pass through the cleanup, which
 * drops the controller and, after the last one, resets the numbering and removes the argument
 * folder. A successful answer is turned into either an alert text or a route.
 */
#include "FolderSizeRuns.h"

#include "platform/Paths.h"
#include "utility/AlertAsker.h"
#include "utility/HavrelExtension.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "user/User.h"

#include <QTimer>
#include <QDir>

FolderSizeRuns::FolderSizeRuns(QObject *parent)
    : QObject(parent)
{
}

// The controllers are destroyed with the members, after this body; without a delegate they cannot
// call back into a half-destroyed object.
FolderSizeRuns::~FolderSizeRuns()
{
    for (const auto &run : mRuns)
        run->setDelegate(nullptr);
}

QString FolderSizeRuns::argumentFolder()
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("FolderSizeCalculationArgPath")))
        .replace(QStringLiteral("%@"), User::sharedUser()->UserName());
}

void FolderSizeRuns::getFolderSize(const QString &path, bool local)
{
    if (path.isEmpty())
        return;
    emit busyChanged(true, QStringLiteral("Calculating Folder Size... "));
    emit message(QString());
    std::unique_ptr<VornFolderSizeController> run = mMake ? mMake() : std::make_unique<VornFolderSizeController>();
    run->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    run->setFolderSizeArgumentIndex(mIndex);
    // The index and the count of running calls move apart: with runs 0 and 1 started and run 0
    // ended, the count is 1 but the next index is 2, so run 1's arguments are not overwritten.
    ++mIndex;
    ++mCalls;
    run->setFilePath(path.startsWith(u'/') ? path : u'/' + path);
    run->setDelegate(this);
    // In a snapshot the folder as it was at the snapshot's end.
    const QString end = local || !mSnapshotEnd ? QString() : mSnapshotEnd();
    run->setIsSnapShot(!end.isEmpty());
    run->setEndDateForSnapShot(end);
    VornFolderSizeController *started = run.get();
    // Stored before the start, so that cleanup can find the run whenever its answer comes. The raw
    // pointer is needed because the move empties the unique_ptr.
    mRuns.push_back(std::move(run));
    if (local) {
        // A deduplicating account's drive: the catalogue of the device the
        // tree shows, whose folder the row paths leave out.
        started->setDeviceId(mRestoreDeviceId());
        started->setIsCalledFromRemoteViewController(true);
        started->startLocalFolderSizeCalculation();
        return;
    }
    started->startFolderSizeCalculation();
}

// Codes -3, -4 and -5 give an empty text and a route, the other results a text and Route::None.
// The route pointer may be null.
QString FolderSizeRuns::resultText(const QVariantMap &output, Route *route)
{
    if (route)
        *route = Route::None;
    // A catalogue's total comes as a real number ("4115.0").
    const qint64 s = qint64(output.value(QStringLiteral("fileSize")).toString().toDouble());
    switch (s) {
    case -2:
        return QStringLiteral("Your account is under maintenance. Try later.");
    case -3:
        if (route)
            *route = Route::LogOut;
        return QString();
    case -4:
        if (route)
            *route = Route::AdoptDevice;
        return QString();
    case -5:
        if (route)
            *route = Route::EncryptionKey;
        return QString();
    case -1:
        return QStringLiteral("Unable to retrieve the file size at this moment. Try again later. ");
    default:
        break;
    }
    // With a file count the size is formatted as it is; without one it is multiplied by 1000
    // first, so 4115 is formatted as 4115000.
    if (output.contains(QStringLiteral("FileCount")))
        return QStringLiteral("Folder Size: %1\nFile Count: %2")
            .arg(HVUtility::formatedFileSizeAsString(s), HavrelExtension::numberFormat(output.value(QStringLiteral("FileCount")).toString()));
    return QStringLiteral("Folder Size: %1").arg(HVUtility::formatedFileSizeAsString(s * 1000));
}

void FolderSizeRuns::FolderSizeCalculationDidFinishSuccessfully(VornFolderSizeController *controller, const QVariantMap &output)
{
    // The controller stays valid for the rest of this call, since cleanup only schedules its
    // deletion.
    cleanupTempFolderSizeFolder(controller);
    emit busyChanged(false, QString());
    Route route = Route::None;
    const QString text = resultText(output, &route);
    if (mRoutes) {
        if (route == Route::LogOut)
            mRoutes->logOutOnAccountCancel();
        else if (route == Route::AdoptDevice && mRoutes->adoptDevice)
            mRoutes->adoptDevice();
        else if (route == Route::EncryptionKey)
            mRoutes->encryptionVerificationFailed();
    }
    if (text.isEmpty())
        return;
    emit shown(text);
    if (AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed())
        asker->ask(text, HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
}

void FolderSizeRuns::FolderSizeCalculationDidFailWithError(const QString &error, VornFolderSizeController *controller)
{
    HVLogger::logInteractiveTrace(QStringLiteral("Folder Siz eCalculation Did Fail With Error =%1\n").arg(error));
    emit busyChanged(false, QString());
    emit message(failureText());
    // With this object as context, the timer's call is dropped if the object is destroyed first.
    QTimer::singleShot(messageClearMs, this, [this] { emit message(QString()); });
    cleanupTempFolderSizeFolder(controller);
}

void FolderSizeRuns::cleanupTempFolderSizeFolder(VornFolderSizeController *controller)
{
    for (auto it = mRuns.begin(); it != mRuns.end(); ++it) {
        if (it->get() == controller) {
            (*it)->setDelegate(nullptr);
            // The controller is still running the call that led here, so it is deleted from the
            // event loop. Releasing it first keeps the erase from deleting it at once.
            it->release()->deleteLater();
            mRuns.erase(it);
            break;
        }
    }
    if (--mCalls > 0)
        return;
    mCalls = 0;
    mIndex = 0;
    const QString folder = argumentFolder();
    // An empty user name would leave the account's place in the path blank, and a recursive
    // removal could then reach beyond one account's folder.
    if (!folder.isEmpty() && !User::sharedUser()->UserName().isEmpty())
        QDir(folder).removeRecursively();
}
