/*
 * Keeps the text and the busy state of the line in step with one question to the daemon at a time.
 * A refresh sends the question and starts a deadline; the answer or the deadline, whichever comes
 * first, ends the busy state and signals the change. A running number ties each deadline to its
 * question.
 */
#include "LocalUsedSpace.h"

#include "DestinationVolumes.h"
#include "LocalPaneHooks.h"
#include "platform/Timing.h"
#include "protocol/SizeCalculationMessages.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QFile>

LocalUsedSpace::UsageFile LocalUsedSpace::usageFileOfSignedInUser()
{
    // The account is looked up at each call, so the path follows a change of sign-in. With nobody
    // signed in it is empty, which answered() treats as an unreadable file.
    return [] {
        const SVSupportFileManager *files = SVSupportFileManager::svFileManager();
        return files->solvaneUserName().isEmpty() ? QString()
                                                  : files->pathForApplicationFile(AppFileCode::LocalDriveUsedSpace);
    };
}

LocalUsedSpace::LocalUsedSpace(DestinationVolumes *volumes, LocalPaneHooks *hooks, UsageFile usageFile, QObject *parent)
    : QObject(parent)
    , mVolumes(volumes)
    , mHooks(hooks)
    , mUsageFile(std::move(usageFile))
{
}

QString LocalUsedSpace::textFor(qint64 bytes)
{
    return QStringLiteral("Space used: %1").arg(HVUtility::formatedFileSizeAsString(bytes));
}

bool LocalUsedSpace::refresh()
{
    const QString drive = mVolumes->chosenMountPoint();
    const bool ask = !mHooks->isReIndexing() && !drive.isEmpty() && !mVolumes->isChosenEjected()
                     && HVUtility::isVolume(drive) && HVUtility::isWritableFileAtPath(drive);
    if (ask) {
        LocalDriveUsedSpaceMessage request;
        request.profileName = mHooks->profile();
        request.solvaneUserName = mHooks->userName();
        const int asked = ++mAsked;
        // A question that never left gets no answer: the line says so now
        // instead of turning for two minutes.
        if (!mHooks->sendMessage(request)) {
            HVLogger::logAppInterfaceTrace(QStringLiteral("Space used: LocalDriveUsedSpace not sent (no channel to the daemon)"));
            mBusy = false;
            setText(unansweredText());
            return false;
        }
        // Only the latest question's deadline counts. With question 1 asked at 0 s and question 2
        // at 100 s, the first deadline at 120 s finds 1 against 2 and returns; the second is due
        // at 220 s.
        Timing::singleShot(kAnswerWaitMs, this, [this, asked] {
            if (!mBusy || asked != mAsked)
                return;
            HVLogger::logAppInterfaceTrace(QStringLiteral("Space used: no answer to LocalDriveUsedSpace within %1 s")
                                               .arg(kAnswerWaitMs / 1000));
            mBusy = false;
            setText(unansweredText());
        });
    }
    // Asking again while busy signals nothing. When nothing may be asked, busy ends here and the
    // text stays as it was.
    if (mBusy != ask) {
        mBusy = ask;
        emit changed();
    }
    return ask;
}

void LocalUsedSpace::answered(const LocalDriveUsedSpaceMessage &answer)
{
    // Another account's answer (a sign-in changed it meanwhile).
    if (answer.solvaneUserName != mHooks->userName())
        return;
    const QString status = answer.status.value_or(QString());
    // Busy is not tested first, so an answer that comes after the deadline still replaces the
    // unanswered text.
    mBusy = false;
    if (status == QLatin1String("Success")) {
        const QString path = mUsageFile ? mUsageFile() : QString();
        QFile file(path);
        bool ok = false;
        // At most 64 bytes are read and blanks around the number are dropped: "2048" with a line
        // end gives 2048. ok stays false when the file cannot be opened or holds no number.
        const double bytes = !path.isEmpty() && file.open(QIODevice::ReadOnly)
                                 ? QString::fromUtf8(file.read(64)).trimmed().toDouble(&ok)
                                 : 0;
        if (ok && bytes >= 0) {
            setText(textFor(qint64(bytes)));
            return;
        }
        HVLogger::logAppInterfaceTrace(QStringLiteral("Unable to fetch folder size. Try later :the usage file %1 is unreadable").arg(path));
        setText(failedText());
    } else if (status == QLatin1String("Failure")) {
        HVLogger::logAppInterfaceTrace(
            QStringLiteral("Unable to fetch folder size. Try later :%1").arg(answer.errorMssg.value_or(QString())));
        setText(failedText());
    } else {
        // Any other status keeps the text, but the end of the busy state must still be signalled.
        emit changed();
    }
}

void LocalUsedSpace::setText(const QString &text)
{
    mText = text;
    emit changed();
}
