/*
 * Runs one catalogue rebuild at a time, with the indexer object itself as the running flag: while
 * mIndexer is set, a new request is dropped. A request passes the checks and then the question,
 * and only a Yes creates the indexer and starts it. The indexer reports back through the delegate
 * calls: the start report puts up the marker and the status line, while the finish and failure
 * reports both lead to end(), which takes them down again. The drive and device are fixed when the
 * question is asked and stay the same until the end.
 */
#include "RestoreSourceReIndex.h"

#include "RestoreSource.h"
#include "catalogue/LocalSVDatabaseWrapper.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "protocol/SessionStopMessages.h"
#include "utility/AlertAsker.h"
#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QPointer>

namespace {

QString markerPath()
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::DatabaseReIndexingStatusPath);
}

void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

} // namespace

RestoreSourceReIndex::RestoreSourceReIndex(Hooks hooks, QObject *parent)
    : QObject(parent)
    , mHooks(std::move(hooks))
{
}

// The delegate is cleared before the stop, so a report caused by stopping cannot reach an object
// being destroyed. As end() then never runs, the marker has to be removed here.
RestoreSourceReIndex::~RestoreSourceReIndex()
{
    if (mIndexer) {
        mIndexer->setDelegate(nullptr);
        mIndexer->stopIndexing();
        QFile::remove(markerPath());
    }
}

void RestoreSourceReIndex::tell(const QString &text)
{
    if (AlertAsker *a = mAsker ? mAsker : AlertAsker::installed())
        a->ask(text, HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
}

// Both conditions must hold for the same job: a backup started in another way does not count, nor
// does a scheduled job of another type.
bool RestoreSourceReIndex::scheduledBackupRuns(const QList<SessionJobs::Job> &jobs)
{
    for (const SessionJobs::Job &job : jobs)
        if (job.startType == CoreOperationStartType::ScheduleStartType
            && (job.operationType == CoreOperationType::OnlineBackup || job.operationType == CoreOperationType::LocalBackup))
            return true;
    return false;
}

void RestoreSourceReIndex::reIndexLocalDisk()
{
    if (mIndexer)
        return;
    const QString drive = mHooks.drive ? mHooks.drive() : QString();
    // Without a mounted hook the drive counts as gone, so the request is refused rather than
    // started unchecked.
    if (drive.isEmpty() || !mHooks.mounted || !mHooks.mounted(drive)) {
        tell(RestoreSource::kEjected);
        return;
    }
    if (mHooks.currentJobs && scheduledBackupRuns(mHooks.currentJobs())) {
        tell(kScheduled);
        return;
    }
    // A deduplicating account rebuilds the catalogue of the device listed;
    // its server root comes from the drive's list, so only a plain name
    // goes into the paths.
    const bool dedup = mHooks.dedup && mHooks.dedup();
    // Stays empty for an account that does not deduplicate; start() takes an empty device to mean
    // that there is no device folder.
    const QString device = dedup && mHooks.device ? mHooks.device() : QString();
    if (dedup && !Paths::isSafeName(device)) {
        tell(QStringLiteral("Unable to proceed: no device of this drive is chosen."));
        return;
    }
    // Without anyone to ask there is no consent, so nothing starts.
    AlertAsker *a = mAsker ? mAsker : AlertAsker::installed();
    if (!a)
        return;
    QPointer<RestoreSourceReIndex> self(this);
    a->ask(kQuestion, HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("Yes"), QStringLiteral("No"),
           QString(), [self, drive, device](int answer) {
               // The answer may come late: this object may be gone or another re-index may have
               // begun. Answer 1 is the first button, Yes.
               if (self && answer == 1 && !self->mIndexer) {
                   self->mDrive = drive;
                   self->mDevice = device;
                   self->start();
               }
           });
}

void RestoreSourceReIndex::start()
{
    mIndexer = std::make_unique<DatabaseInitializerController>();
    // The delegate and all settings are in place before startIndexing(), so that even an immediate
    // start report arrives here.
    mIndexer->setDelegate(this);
    // The account's backups on the drive, "<drive>/<ApplicationName>Local/<account>",
    // a deduplicating account's in the folder of the device listed.
    QString backups = QStringLiteral("%1/%2Local/%3")
                          .arg(QDir::cleanPath(mDrive), HVLocalizedString(QStringLiteral("ApplicationName")),
                               mHooks.userName ? mHooks.userName() : QString());
    // With drive "/Volumes/Disk/", application name "App" and user "ann", the folder is
    // "/Volumes/Disk/AppLocal/ann"; device "dev1" makes it "/Volumes/Disk/AppLocal/ann/dev1".
    if (!mDevice.isEmpty()) {
        backups += u'/' + mDevice;
        mIndexer->setServerRootDestinationPath(mDevice);
    }
    mIndexer->setDestinationDrive(backups);
    mIndexer->setMpcName(mHooks.mpcName ? mHooks.mpcName() : QString());
    mIndexer->setMExecutorPath(mExecutorPath.isEmpty()
                                   ? Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn")))
                                   : mExecutorPath);
    mIndexer->setMIsWifiDevice(false);
    trace(QStringLiteral("Re-indexing the catalogue of %1").arg(mDrive));
    mIndexer->startIndexing();
}

// Only requests the stop. The marker, the status line and mIndexer stay until the indexer's report
// reaches end().
void RestoreSourceReIndex::stopReIndexing()
{
    if (mIndexer)
        mIndexer->stopIndexing();
}

void RestoreSourceReIndex::databaseInitialisationDidStart(DatabaseInitializerController *)
{
    const QString marker = markerPath();
    if (!marker.isEmpty() && !PropertyList::writeFile(marker, QVariantMap()))
        trace(QStringLiteral("The re-index marker %1 could not be written").arg(marker));
    if (mHooks.showStatus)
        mHooks.showStatus(kStatus);
    emit runningChanged(true);
}

void RestoreSourceReIndex::databaseInitialisationDidFinish(DatabaseInitializerController *)
{
    end(true);
}

void RestoreSourceReIndex::databaseInitialisationDidFailWitherror(const QString &error)
{
    trace(QStringLiteral("Re-indexing failed: %1").arg(error));
    end(false);
}

void RestoreSourceReIndex::end(bool good)
{
    // A second report finds no indexer and changes nothing.
    if (!mIndexer)
        return;
    // Read now, since the indexer is given up just below.
    const QString catalogue = mIndexer->catalogueFolder() + mIndexer->catalogueName() +
                              QLatin1String(LocalSVDatabaseWrapper::kCatalogueExtension);
    // Released once its own call into us has returned.
    mIndexer->setDelegate(nullptr);
    mIndexer.release()->deleteLater();
    // Must be gone before listAgain(), because the tab refuses local actions while the marker
    // stands.
    QFile::remove(markerPath());
    if (mHooks.showStatus)
        mHooks.showStatus(QString());
    if (good && mHooks.send) {
        const QString user = mHooks.userName ? mHooks.userName() : QString();
        const LocalReIndexingMessage reindexed{mHooks.consoleUserName ? mHooks.consoleUserName() : QString(),
                                               mHooks.mpcName ? mHooks.mpcName() : QString(), user,
                                               QDir::cleanPath(catalogue), {}};
        mHooks.send(reindexed);
    }
    emit runningChanged(false);
    // Asks about the drive that was rebuilt, which may have been ejected meanwhile.
    if (mHooks.listAgain && mHooks.mounted && mHooks.mounted(mDrive))
        mHooks.listAgain();
}
