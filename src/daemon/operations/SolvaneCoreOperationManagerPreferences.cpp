// The user's preferences an operation reads: the number of engines it
// runs, and the bandwidth throttle its engines are given (and the pause
// and resume that write it).
#include "operations/SolvaneCoreOperationManager.h"

#include "foundation/ProfileFileReads.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFileInfo>

namespace {

// A settings value that is an absolute path after re-rooting; null when the
// table has no such path.
QString settingsPath(const char *key)
{
    // A value that does not start with a slash counts as no path, so callers test for null before
    // they read or look for a file.
    const QString value = HVLocalizedString(QString::fromLatin1(key));
    if (!value.startsWith(u'/'))
        return QString();
    return Paths::standardize(value);
}

// Reads a flag that may be stored as a boolean, a number or text. Text is true only as "1", "YES"
// or "true", the words in any case. QVariant's own toBool would also take "NO" for true, as it
// does any text other than an empty one, "0" or "false".
bool boolValue(const QVariant &v)
{
    return v.typeId() == QMetaType::QString ? (v.toString() == QLatin1String("1") || v.toString().compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
                                              || v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                                            : v.toBool();
}

} // namespace

// Picks 1, 2 or 4 engines. Local operations never look at the preference; the others get 4 only
// when the user's entry turns on multiple chunks. mOperationData must be set before the call.
void SolvaneCoreOperationManager::setUserSelectedNumberOfEngines()
{
    const CoreOperationType type = mOperationData->type();
    if (type == CoreOperationType::LocalBackup || type == CoreOperationType::LocalRestore) {
        // The maker's own Wi-Fi device takes one engine at a time.
        mNumberOfEngines = mOperationData->detailedType() == CoreOperationDetailedType::LocalBackupWifiOp
                                   && mOperationData->localBackupDriveType() == 0
                               ? 1
                               : 2;
        return;
    }
    const QVariantMap defaults =
        ProfileFileReads::readDictionaryAt(mFilePathManager.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault));
    // A user without an entry gets an empty map, which reads as the preference being off and gives
    // 2 engines.
    const QVariantMap entry = defaults.value(mUserObject.userName()).toMap();
    if (!boolValue(entry.value(QStringLiteral("UploadMultipleFileChunksKey")))) {
        mNumberOfEngines = 2;
        return;
    }
    mNumberOfEngines = 4;
    // An online restore falls back to 2 engines while an online backup of the same user is
    // running. This is looked up once, here, so a backup that starts later does not change the
    // number.
    if (type == CoreOperationType::OnlineRestore
        && SolvaneCoreOperationsCoordinator::sharedCoordinator()->isOperationRunning(mUserObject.userName(),
                                                                                     int(CoreOperationType::OnlineBackup)))
        mNumberOfEngines = 2;
}

// Chooses which stored limit applies: the plain key while the automatic throttle is off, otherwise
// the idle or the auto-pause key.
QString SolvaneCoreOperationManager::bandwidthThrottleKeyFor(const QString &user)
{
    const QString prefPath = settingsPath("DeamonPreferencePath");
    QVariantMap prefs = prefPath.isNull() ? QVariantMap() : ProfileFileReads::readDictionaryAt(prefPath);
    // The settings may sit under the user's name or at the top level of the file. Without an entry
    // for the user, the top level is read. bandwidthThrottleValueFor has to look in the same
    // place, or key and value would come from different levels.
    if (prefs.contains(user))
        prefs = prefs.value(user).toMap();
    if (!boolValue(prefs.value(QStringLiteral("EnableBandwidthThrottleKey"))))
        return QStringLiteral("BandwidthThrottleKey");
    const QString idlePath = settingsPath("SystemIdleStateFilePath");
    // The file's existence alone marks the machine as idle; its content is not read.
    const bool idle = !idlePath.isNull() && QFileInfo::exists(idlePath);
    return idle ? QStringLiteral("BandwidthThrottleForIdleKey") : QStringLiteral("BandwidthThrottleAutoPauseKey");
}

QString SolvaneCoreOperationManager::bandwidthThrottleValueFor(const QString &user)
{
    const QString prefPath = settingsPath("DeamonPreferencePath");
    QVariantMap prefs = prefPath.isNull() ? QVariantMap() : ProfileFileReads::readDictionaryAt(prefPath);
    if (prefs.contains(user))
        prefs = prefs.value(user).toMap();
    const QVariant value = prefs.value(bandwidthThrottleKeyFor(user));
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    // A missing or unreadable number means 100. A stored "75" gives "75" and "abc" gives "100",
    // while 0 is a valid number and stays 0.
    return QString::number(ok ? n : 100);
}

QString SolvaneCoreOperationManager::getCurrentBandwidthThrottleValeKey() const
{
    return bandwidthThrottleKeyFor(mUserObject.userName());
}

QString SolvaneCoreOperationManager::getBandwidthThrottleVale() const
{
    return bandwidthThrottleValueFor(mUserObject.userName());
}

bool SolvaneCoreOperationManager::isRestoreOperation() const
{
    // Without operation data the answer is false, and the bandwidth code then treats the run as a
    // backup.
    return mOperationData && CoreOperationRequest::isRestoreType(mOperationData->type());
}

void SolvaneCoreOperationManager::setBandwidthThrottle()
{
    const QString path = bandwidthThrottleEngineFilePath();
    // The bandwidth setting is the backups': a restore's engines read the
    // file only to hold while paused, and run at full speed otherwise.
    const QString value = isRestoreOperation() ? QStringLiteral("100") : getBandwidthThrottleVale();
    if (!path.isEmpty())
        SolvaneCoreOperationEnginesController::writeOperationFile(*logger(), path, value, operationTrustedBase(),
                                                                  controlFileOwner());
}

// Returns a copy taken under the lock, so callers can write the file without holding mManagerLock.
QString SolvaneCoreOperationManager::bandwidthThrottleEngineFilePath() const
{
    QMutexLocker lock(&mManagerLock);
    return mBandwidthThrottleEngineFilePath;
}

void SolvaneCoreOperationManager::pauseOperation()
{
    mOperationData->pauseOperationState();
    // The hold is written only if the state did change to paused. The state comes first, so that a
    // bandwidth change arriving now is already turned away by resetBandwidthThrottle.
    if (mOperationData->operationCurrentState() != SolvaneOperationDataModel::kPaused)
        return;
    const QString path = bandwidthThrottleEngineFilePath();
    if (!path.isEmpty())
        SolvaneCoreOperationEnginesController::writeOperationFile(*logger(), path, QStringLiteral("-1"),
                                                                  operationTrustedBase(), controlFileOwner());
}

void SolvaneCoreOperationManager::resumeOperation()
{
    // The state has to leave paused first: resetBandwidthThrottle does nothing while paused, and
    // the engines would go on reading "-1".
    mOperationData->resumeOperationState();
    resetBandwidthThrottle();
}

void SolvaneCoreOperationManager::resetBandwidthThrottle()
{
    // A bandwidth change while paused keeps "-1" until the resume.
    if (mOperationData->operationCurrentState() == SolvaneOperationDataModel::kPaused)
        return;
    setBandwidthThrottle();
}

// Replaces the engine arguments in the middle of a run. Without an argument array, or with an
// empty new set, nothing changes, not even the SSL flag.
void SolvaneCoreOperationManager::switchSliceArguments(EngineArgumentSet arguments, bool userIsSSL)
{
    QMutexLocker lock(&mManagerLock);
    if (!mArgumentArray || arguments.isEmpty())
        return;
    // Carries the current bandwidth over before the old set is overwritten; afterwards it could no
    // longer be read from there.
    arguments.keepBandwidthOf(mArgumentArray->engineArguments());
    mArgumentArray->setEngineArguments(arguments);
    mArgumentArray->setUserIsSSL(userIsSSL);
    mEngineArguments = arguments;
}

void SolvaneCoreOperationManager::SetLatestBandwidthThrottleValueForRsync()
{
    QMutexLocker lock(&mManagerLock);
    if (!mArgumentArray)
        return;
    EngineArgumentSet set = mArgumentArray->engineArguments();
    const bool paused = EngineArgumentTable::SetLatestBandwidthThrottleValueForRsync(set, mBandwidthThrottleEngineFilePath);
    // A restore takes no bandwidth limit: only the hold of its starts.
    if (isRestoreOperation())
        set.remove(EngineArgumentTable::key(EngineArgumentTable::Mbwlimit));
    // The array and the controller get the same set, and both before the waiting engines start
    // below, so that those start with the new limit.
    mArgumentArray->setEngineArguments(set);
    mEnginesController->setEngineArguments(set);
    // The slices held while paused start now: nothing else would start
    // them once every running engine has ended.
    if (!paused)
        mEnginesController->startWaitingEngines();
}
