// The run's start as its logs tell it, and each file the engines report:
// its lines in the logs, its thumbnail, its listing row and file state.
#include "older/VornOperationController.h"

#include "foundation/ProfileFileReads.h"
#include "logging/HVBackupProgressLogger.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderOnlineSessionLog.h"
#include "older/OlderOperationsLink.h"
#include "older/SentFileLine.h"
#include "settingskeys/HVLocalizedString.h"
#include "thumbnails/ThumbnailOperationManager.h"
#include "utility/HVUtility.h"

#include <QLocale>
#include <QSet>

void VornOperationController::started()
{
    sendStart();
    // The set is listed and sized by now; a runner run says so, except a
    // continuous one, whose runs come and go with the folder watch.
    // (An engine that starts while the set is still read waits for the
    // sizes: the lists' end says so then.)
    if (OlderEngineDriver::isJobRunnerRequest(mRequest) && (!mFeedStarted || mListsEnded)
        && mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() != QLatin1String("FolderWatch")
        && !std::exchange(mSizeTold, true))
        send(QStringLiteral("SizeCalculated"));
    // A scheduled run is named as its records name it, its start written as
    // the records write theirs; a folder-watch run has no row of its own in
    // the monitors' list while it runs (its end joins the day's one).
    if (!runnerRecords())
        mLog->postLogNotification(QStringLiteral("Inprogress"), mConsidered, QString());
    else if (!folderWatchRun())
        mLog->postLogNotification(
            QStringLiteral("Inprogress"), mConsidered, QString(), QStringLiteral("Schedule Backup"),
            QLocale::c().toString(QLocale::c().toDateTime(mLog->startTime(), QStringLiteral("MM-dd-yyyy HH:mm:ss")),
                                  QStringLiteral("MMM dd, yyyy hh:mm:ss AP")));
    mLog->dashboardStarted();
    mLog->addLine(QStringLiteral("%1 Version: %2").arg(HVLocalizedString(QStringLiteral("ApplicationName")),
                                                       HVUtility::bundleVersion()));
    mLog->addLine(QStringLiteral("Username: %1").arg(mUser));
    mLog->addLine(QStringLiteral("Start Time: %1").arg(mLog->startTime()));
    if (!runnerRecords()) {
        mLog->addLine(QStringLiteral("Backup location: '/%1'").arg(mMpc));
    } else if (mMultipleComputer.enabled) {
        // A runner run names its server folder only while the computer's
        // own folder is in use.
        mLog->addLine(QStringLiteral("Backup location: '%1'").arg(mMultipleComputer.folderName));
        HVBackupProgressLogger::progressLogger()->logDaemonSession(
            QStringLiteral("Multiple Mac Backup option has been enabled : %1").arg(mMultipleComputer.folderName), true);
    }
    if (runnerRecords()) {
        HVBackupProgressLogger::progressLogger()->logDaemonSession(runnerSetContents(mSet), true);
        mLog->addLine(runnerSetContents(mSet).chopped(1));
    }
    else
        mLog->addLine(QStringLiteral("\nBackup set content:\n") + mSet.join(u'\n'));
    QVariantMap prefs = ProfileFileReads::readDictionaryAt(preferencesPath());
    if (prefs.contains(mUser))
        prefs = prefs.value(mUser).toMap();
    if (prefs.value(QStringLiteral("EnableBandwidthThrottleKey")).toBool())
        // The session file is kept by the server: the line stays as its
        // readers know it.
        mLog->addLine(QStringLiteral("\nThrottle Value: [Mac in use: %1] [Mac not in use: %2]\n")
                          .arg(prefs.value(QStringLiteral("BandwidthThrottleAutoPauseKey")).toString(),
                               prefs.value(QStringLiteral("BandwidthThrottleForIdleKey")).toString()));
    // The driver writes its first throttle value just after it reports the start.
    const QString throttle = mDriver->throttleValue().isEmpty() ? OlderOperationsLink::link().bandwidthThrottleValueFor(mUser)
                                                                : mDriver->throttleValue();
    mLog->addLine(QStringLiteral("\nCurrent bandwidth throttle value: %1\n").arg(throttle));
    mLog->addUploadMessage(QStringLiteral("Backup set content:\n%1\n%2\n").arg(mSet.join(u'\n'), QString(71, u'-')));
}

void VornOperationController::takeProgress(const QVariantMap &d)
{
    if (mEnded)
        return;
    holdProgress(d);
    // A file finished while paused is recorded; the console hears of the
    // run's progress again after the resume.
    if (!mPaused)
        mLog->dashboardProgress(d);
    const QString mode = d.value(QStringLiteral("tansferMode")).toString();
    if (d.value(QStringLiteral("fileTransferedStatus")).toString() == QLatin1String("Done") && mode != QLatin1String("[Sync File]")) {
        const bool runner = OlderEngineDriver::isJobRunnerRequest(mRequest);
        const SentFileLine::File sent{mode, d.value(QStringLiteral("filename")).toString(),
                                      d.value(QStringLiteral("filesize")).toString()};
        const QString line = SentFileLine::sessionLine(runner, sent);
        mLog->addLine(line);
        mLog->addUploadMessage(SentFileLine::uploadLine(runner, sent));
        SentFileLine::logToDaemonSession(runner, line);
        const QString name = d.value(QStringLiteral("filename")).toString();
        if (mThumbnails && isImage(name))
            mThumbnails->addToCraeteThumbnail(name);
    }
    // Files found already stored are on the server as well.
    if (d.value(QStringLiteral("fileTransferedStatus")).toString() == QLatin1String("Done"))
        markBackedUp(d.value(QStringLiteral("filename")).toString(), d.value(QStringLiteral("Remotefilesize")).toLongLong());
}

bool VornOperationController::isImage(const QString &path)
{
    static const QSet<QString> extensions{QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("bmp"), QStringLiteral("dib"),
                                          QStringLiteral("rle"), QStringLiteral("gif"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                          QStringLiteral("jpe"), QStringLiteral("jfif"), QStringLiteral("png"), QStringLiteral("jp2"),
                                          QStringLiteral("psd"), QStringLiteral("tga")};
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot > slash + 1 && extensions.contains(path.mid(dot + 1).toLower());
}

void VornOperationController::markBackedUp(const QString &path, qint64 size)
{
    if (mMirrorCommits)
        mMirrorCommits->insertRecord(path, size);
    if (mFileStates)
        mFileStates->addBackedUpFile(path);
}
