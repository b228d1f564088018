#include "older/VersionRestoreController.h"

#include "foundation/UserDS.h"
#include "older/OlderEngineDriver.h"
#include "protocol/DaemonNoticeMessages.h"
#include "older/OlderRestoreLog.h"
#include "older/OlderRestoreFeed.h"

#include "utility/HVUtility.h"

#include <QDir>

#include <algorithm>

VersionRestoreController::VersionRestoreController(const OlderContext &context, const BackupRestoreMessage &request,
                                                   std::function<void()> finished)
    : OlderRestoreOperationController(request, std::move(finished))
{
    setContext(context);
}

QString VersionRestoreController::noVersionText()
{
    return QStringLiteral("Unable to restore the version: the request names no file version to restore.");
}

QString VersionRestoreController::versionFailedText()
{
    return QStringLiteral("Unable to restore the selected version of the file.");
}

bool VersionRestoreController::collectItems(QString *why)
{
    const QString path = mRequest.extra.value(QStringLiteral("versionFilePath")).toString();
    bool ok = false;
    const qint64 version = mRequest.extra.value(QStringLiteral("versionSelected")).toLongLong(&ok);
    const QString clean = QDir::cleanPath(u'/' + path);
    if (path.isEmpty() || clean == QLatin1String("/") || path.contains(u'\n') || path.contains(u'\r') || !ok || version < 1) {
        *why = noVersionText();
        return false;
    }
    mLine = OlderRestoreFeed::versionLine(clean, version);
    mFiles = QStringList{clean};
    return confineDestination(restoreSetOf(mRequest, mProfile, mUser).location, why);
}

void VersionRestoreController::feed()
{
    mDriver->addRestoreGroup(OlderEngineLists::restoreRootMarker(), QStringList{mLine});
    mVersionBytes = qint64(std::max(0.0, mRequest.extra.value(QStringLiteral("sizeInBytes")).toDouble()));
    mDriver->setRestoreBytes(mVersionBytes);
    // Only one engine: the run is one file.
    startEngines();
}

void VersionRestoreController::sendVersionFrame(const QString &operation)
{
    VersionRestoreMessage event;
    event.operation = operation;
    event.userName = mUser;
    event.destination = mDestination;
    event.profile = mProfile;
    // Every window of the run's own profile that follows the account, and
    // none of the same account signed in at another profile: that is
    // another local user, who does not own this run and must not learn
    // where in this user's home the file goes.
    mOlder.users->sendData(event.toMessage(), 100, mProfile.isNull() ? QStringLiteral("") : mProfile, mUser);
}

void VersionRestoreController::shapeProgress(QVariantMap &data) const
{
    data.insert(QStringLiteral("FileVersionRestore"), true);
    // The version as the user picked it: its size as shown in the list of
    // versions, and the whole of it.
    if (const QString shown = mRequest.extra.value(QStringLiteral("fileSize")).toString(); !shown.isEmpty())
        data.insert(QStringLiteral("filesize"), shown);
    data.insert(QStringLiteral("totalsize"), HVUtility::formatedFileSizeAsString(double(mVersionBytes)));
}

void VersionRestoreController::announceStart()
{
    OlderRestoreLog::line(*this, QStringLiteral("Version Restore File Name: %1  | File Version: %2 | File Size: %3 ")
                                     .arg(mRequest.extra.value(QStringLiteral("displayFilePath"), mFiles.value(0)).toString(),
                                          mRequest.extra.value(QStringLiteral("versionSelected")).toString(),
                                          mRequest.extra.value(QStringLiteral("fileSize")).toString()));
    // Errors of the utility make the run a failure, whatever it reports.
    connect(mDriver, &OlderEngineDriver::fileError, this, [this](const QString &message, const QString &) { mErrors << message; });
    connect(mDriver, &OlderEngineDriver::sessionLine, this, [this](const QString &line) { mErrors << line; });
    sendVersionFrame(QStringLiteral("versionWillStart"));
}

void VersionRestoreController::announceEnd(const QString &) { sendVersionFrame(QStringLiteral("versionDidFinish")); }

QString VersionRestoreController::failureOfSuccessfulRun() const
{
    if (!mErrors.isEmpty())
        return mErrors.constFirst();
    if (mCounts.succeeded + mCounts.incremental < 1)
        return versionFailedText();
    return QString();
}
