// The controller's shared state, the local users and the console user, and
// the small helpers that other subsystems call.
#include "core/SolvaneDaemonController.h"
#include "foundation/HVDaemonUtility.h"

#include "runner/RunnerRun.h"

#include "foundation/ProfileFileReads.h"
#include "accountkeys/DaemonAccountKeys.h"
#include "core/DaemonComposition.h"
#include "core/DaemonAccountLayer.h"

#include "user/User.h"
#include "foundation/AccountLoginDetails.h"
#include "platform/AtomicFile.h"
#include "platform/OwnFileReader.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/FileRegistry.h"

#include <atomic>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <pwd.h>

namespace {

// Read by the scheduler's thread; cleared before a controller goes.
std::atomic<SolvaneDaemonController *> gSharedController{nullptr};

// The daemon files that a code forms with the console user's home.
constexpr int kLastUserLoginDetailsCode = 34;

} // namespace

SolvaneDaemonController::SolvaneDaemonController(const DaemonCoreContext &context, QObject *parent)
    : QObject(parent)
    , mContext(context)
{
    // The pointer is published before the links are installed, so code that runs during the
    // installation can already reach this controller through sharedController(). A controller made
    // later takes the place of an earlier one.
    gSharedController = this;
    DaemonComposition::installControllerLinks(this);
}

SolvaneDaemonController::~SolvaneDaemonController()
{
    // Clears the pointer only while it still names this controller, so one that has taken its
    // place stays reachable. compare_exchange_strong() needs a variable it can overwrite, hence
    // the copy of this.
    SolvaneDaemonController *self = this;
    gSharedController.compare_exchange_strong(self, nullptr);
}

// Null before the first controller is made and after the shared one has gone, so callers have to
// check the result.
SolvaneDaemonController *SolvaneDaemonController::sharedController()
{
    return gSharedController;
}

// ---- Local users and the console user ---------------------------------------

bool SolvaneDaemonController::shouldListLocalUser(const QString &name, uid_t uid, const QString &home)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('_')))
        return false;
    if (name == QLatin1String("root") || name == QLatin1String("nobody") || name == QLatin1String("daemon"))
        return false;
    // System accounts sit below 1000; 65534 is the overflow id of "nobody"
    // whatever its name on this machine.
    if (uid < 1000 || uid == 65534)
        return false;
    // A user who passes the checks above also needs a home folder of their own: uid 1000 with
    // /home/ann is listed, uid 999 or a home of "/" is not.
    return !home.isEmpty() && home != QLatin1String("/") && home != QLatin1String("/nonexistent");
}

// Collects the users into a local map and merges that into the shared one. Entries are added or
// overwritten but not removed, so a user deleted from the machine stays in homeDirProfile until
// setHomeDirProfile() stores another map.
void SolvaneDaemonController::getMacUsers()
{
    // The user database itself, never a shell pipeline into a fixed file.
    QMap<QString, QString> found;
    for (const OwnFileReader::LocalUser &user : OwnFileReader::localUsers()) {
        if (!shouldListLocalUser(user.name, user.uid, user.home))
            continue;
        // Under SOLVANE_ROOT the home folder lies inside the root.
        const QString home = Paths::homeFolder(user.name);
        // The home is the key: of two users with the same home the one listed later remains.
        if (!home.isEmpty())
            found.insert(home, user.name);
    }
    // Taken only for the merge, so other threads do not wait for the field while the user database
    // is read.
    QMutexLocker lock(&mFieldLock);
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        mShared.homeDirProfile.insert(it.key(), it.value());
}

QString SolvaneDaemonController::getConsoleUserName() const
{
    // A user at the console counts only with a home folder, since consoleUserHome() builds on this
    // name. Otherwise the last console user's name is the answer, and that one is not checked for
    // a home; it may be empty.
    const QString current = HVUtility::currentConsoleUserName();
    if (!current.isEmpty() && !Paths::homeFolder(current).isEmpty())
        return current;
    const QString last = HVUtility::lastConsoleUserName();
    return last.isNull() ? QString(QLatin1String("")) : last;
}

QString SolvaneDaemonController::consoleUserHome() const
{
    const QString home = Paths::homeFolder(getConsoleUserName());
    return home.isNull() ? QString(QLatin1String("")) : home;
}

// Stores the home folder as UTF-8 text in a file whose path is formed with the daemon's root. An
// empty root or home ends the call without a trace; a failed write is traced but not reported to
// the caller.
void SolvaneDaemonController::writeUserHomePath(const QString &homePath)
{
    const QString root = applicationFilePathRoot();
    if (root.isEmpty() || homePath.isEmpty())
        return;
    const QString path = FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("UserHomePathFile")), {root});
    // Daemon state that users read: root-owned and read-only for them.
    AtomicFile::Options options;
    options.mode = 0644;
    QString error;
    if (!AtomicFile::write(path, homePath.toUtf8(), options, &error))
        mContext.logger->logDaemonTrace(
            QStringLiteral("Could not write user home path %1: %2").arg(path, error), false);
}

// Hands a file over from the daemon's root folder to the console user. Only the last part of path
// picks the source: /home/ann/lists/Set.plist takes Set.plist from the root folder. Every early
// return leaves the source where it is.
void SolvaneDaemonController::moveBackupSetPlistFilesToPath(const QString &path)
{
    if (path.isEmpty() || applicationFilePathRoot().isEmpty())
        return;
    const QString source = applicationFilePathRoot() + QLatin1Char('/') + QFileInfo(path).fileName();
    QFile file(source);
    if (!QFileInfo(source).isFile() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    // A per-user file: the console user's own, readable by nobody else.
    const auto owner = Processes::uidForUserName(getConsoleUserName());
    // No known user id means no owner for the file, and a missing target folder is not made here,
    // so both end the call.
    if (!owner || !QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return;
    AtomicFile::Options options;
    options.mode = 0600;
    options.owner = *owner;
    // The console user's folder: written without following a link there.
    const QString home = Paths::homeFolder(getConsoleUserName());
    // The slash keeps a path under /home/anna from counting as inside /home/ann. For a path
    // outside the home trustedBase stays unset.
    if (!home.isEmpty() && QDir::cleanPath(path).startsWith(home + u'/'))
        options.trustedBase = home;
    // Removed only after the write has succeeded: a failure keeps the source, and a later call can
    // try again.
    if (AtomicFile::write(path, bytes, options))
        QFile::remove(source);
}

// ---- Helpers ----------------------------------------------------------------

// System events and the device state are rare: each note is written at once.
void SolvaneDaemonController::trace(const QString &line) const { mContext.logger->logDaemonTrace(line, true); }

ClientUser SolvaneDaemonController::fetchUserDetails() const
{
    ClientUser user = ClientUser::fromUser(*mContext.account);
    // The sub-account flag is cleared in the result whatever the account says.
    user.setIsSubAccount(false);
    return user;
}

bool SolvaneDaemonController::isSupportedFileType(const QString &path) const
{
    return HVUtility::isSupportedImageFile(path, mFileExtensions());
}

QString SolvaneDaemonController::loadLanguageString(const QString &key) const
{
    // The console user's language when the daemon ships its table and the
    // table has the key; else the daemon's own (English) table, "" for a
    // key it lacks.
    if (key.isEmpty())
        return QString(QLatin1String(""));
    if (const QString language = HVDaemonUtility::consoleUserReportLanguage(); language != QLatin1String("en"))
        if (const std::optional<QString> text = HVDaemonUtility::reportTextIn(language, key))
            return *text;
    const QString text = HVLocalizedString(key);
    // A lookup that hands the key back counts as a missing entry, so the user sees no raw key.
    return text == key ? QString(QLatin1String("")) : text;
}

QString SolvaneDaemonController::convertDateFormatToUnix(const QString &text)
{
    return HVUtility::convertDateFormatToUnix(text);
}

QHash<QString, QString> SolvaneDaemonController::mOperationTypeDictfunc() const
{
    return mOperationTypeDict;
}

QString SolvaneDaemonController::currentSolvaneUserName() const { return gSolvaneUserName(); }
QString SolvaneDaemonController::currentHavrelUserName() const { return guserName(); }

namespace {

std::optional<QVariantMap> loginDetailsAt(const QString &path)
{
    const QVariant value = ProfileFileReads::readPropertyListAt(path);
    // Only a map at the top level counts as login details; an array, a plain value or nothing
    // readable gives nullopt, while an empty map is still a result.
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

void traceUnansweredLoginDetails(HVBackupProgressLogger *logger, const QString &path, const QString &why)
{
    logger->logDaemonTrace(
        QStringLiteral("The console user's login details %1 were not read: %2").arg(path, why), true);
}

} // namespace

// Reads the console user's login details and makes the caller wait for them;
// requestActiveUserDetails() is the form that hands them to a callback instead. nullopt covers no
// path, no usable file and a read that was not answered; only the last is traced here.
std::optional<QVariantMap> SolvaneDaemonController::getActiveUserDetails() const
{
    const QString path = pathForApplicationFile(kLastUserLoginDetailsCode);
    if (path.isEmpty())
        return std::nullopt;
    // A file inside a user's home is read through bounded() with that user's id, while any other
    // path is read directly on this thread.
    const std::optional<OwnFileReader::Home> home = OwnFileReader::homeHolding(path);
    if (!home)
        return loginDetailsAt(path);
    QString why;
    // Two layers: the outer optional is empty when the read gave no answer, the inner one when it
    // finished but found no details. Only the outer case is traced, with the reason from why.
    std::optional<std::optional<QVariantMap>> details =
        ProfileFileReads::bounded(home->uid, [path] { return loginDetailsAt(path); }, &why);
    if (!details) {
        traceUnansweredLoginDetails(mContext.logger, path, why);
        return std::nullopt;
    }
    return std::move(*details);
}

// With an empty path, or a file outside the homes, done is called before this method returns, so
// callers must be ready for it by then; otherwise the answer comes through later().
void SolvaneDaemonController::requestActiveUserDetails(std::function<void(std::optional<QVariantMap>)> done)
{
    const QString path = pathForApplicationFile(kLastUserLoginDetailsCode);
    if (path.isEmpty()) {
        done(std::nullopt);
        return;
    }
    const std::optional<OwnFileReader::Home> home = OwnFileReader::homeHolding(path);
    if (!home) {
        // The daemon's own folder: nothing a user can hold.
        done(loginDetailsAt(path));
        return;
    }
    const uid_t uid = home->uid;
    ProfileFileReads::later(
        uid, this, [path] { return loginDetailsAt(path); },
        std::function<void(std::optional<std::optional<QVariantMap>>)>(
            [logger = mContext.logger, path, uid, done = std::move(done)](std::optional<std::optional<QVariantMap>> details) {
                // The outer optional is empty when no answer came; done still gets nullopt, so its
                // owner is not left waiting.
                if (!details) {
                    traceUnansweredLoginDetails(logger, path, ProfileFileReads::detail::lateText(uid));
                    done(std::nullopt);
                    return;
                }
                done(std::move(*details));
            }));
}

// Draws each character from the system's random generator. A length of zero or less gives an empty
// string.
QString SolvaneDaemonController::randomStringOfLength(int length)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString text;
    text.reserve(qMax(length, 0));
    // bounded(36) gives 0 to 35, the indexes of the 26 letters and 10 digits; the array's closing
    // null at 36 is never drawn. A longer or shorter alphabet needs a new bound.
    for (int i = 0; i < length; ++i)
        text += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(36)]);
    return text;
}

// Passes the login to the account layer and then copies two names back into the shared fields.
// mConsoleUserName has to be set before this call, as the marker path is formed with it.
void SolvaneDaemonController::setUserData(const QVariantMap &loginDetails)
{
    // The account layer keeps the passwords and server names; the names
    // every user-formed path uses are the controller's too.
    const QString user = loginDetails.value(QStringLiteral("SolvaneUsername")).toString();
    const bool isVorn = loginDetails.value(QStringLiteral("isVorn")).toBool();
    const QString marker = DaemonAccountKeys::encodedKeyMarkerPath(user, mConsoleUserName());
    DaemonAccountLayer &layer = *mContext.accounts;
    layer.setUserData(loginDetails, isVorn, !marker.isEmpty() && QFileInfo::exists(marker));
    // Read back from the layer rather than taken from loginDetails, so that the controller and the
    // layer hold the same names.
    const DaemonAccountLayer::Fields fields = layer.fields();
    setGSolvaneUserName(fields.solvaneUserName);
    setGuserName(fields.userName);
}

// ---- Shared state -------------------------------------------------------------

QString SolvaneDaemonController::mConsoleUserName() const { return read(&SharedFields::mConsoleUserName); }
// Each accessor names one member of SharedFields and leaves the access to read() or write(). A
// call covers a single field, so code that sets two related fields takes two steps, and another
// thread may look in between.
void SolvaneDaemonController::setMConsoleUserName(const QString &v) { write(&SharedFields::mConsoleUserName, v); }
QMap<QString, QString> SolvaneDaemonController::homeDirProfile() const { return read(&SharedFields::homeDirProfile); }
// Replaces the whole map, where getMacUsers() merges into it.
void SolvaneDaemonController::setHomeDirProfile(const QMap<QString, QString> &v) { write(&SharedFields::homeDirProfile, v); }
QString SolvaneDaemonController::gSolvaneUserName() const { return read(&SharedFields::gSolvaneUserName); }
void SolvaneDaemonController::setGSolvaneUserName(const QString &v) { write(&SharedFields::gSolvaneUserName, v); }
bool SolvaneDaemonController::mIsVornUser() const { return read(&SharedFields::mIsVornUser); }
void SolvaneDaemonController::setMIsVornUser(bool v) { write(&SharedFields::mIsVornUser, v); }
QString SolvaneDaemonController::guserName() const { return read(&SharedFields::guserName); }
void SolvaneDaemonController::setGuserName(const QString &v) { write(&SharedFields::guserName, v); }
QString SolvaneDaemonController::userDeviceId() const { return read(&SharedFields::userDeviceId); }
void SolvaneDaemonController::setUserDeviceId(const QString &v) { write(&SharedFields::userDeviceId, v); }
QString SolvaneDaemonController::userServerRoot() const { return read(&SharedFields::userServerRoot); }
void SolvaneDaemonController::setUserServerRoot(const QString &v) { write(&SharedFields::userServerRoot, v); }
QString SolvaneDaemonController::lastUser() const { return read(&SharedFields::lastUser); }
void SolvaneDaemonController::setLastUser(const QString &v) { write(&SharedFields::lastUser, v); }
QString SolvaneDaemonController::userNameForValidAccount() const { return read(&SharedFields::userNameForValidAccount); }
void SolvaneDaemonController::setUserNameForValidAccount(const QString &v) { write(&SharedFields::userNameForValidAccount, v); }
QString SolvaneDaemonController::currentDaemonOperationProfile() const { return read(&SharedFields::currentDaemonOperationProfile); }
void SolvaneDaemonController::setCurrentDaemonOperationProfile(const QString &v) { write(&SharedFields::currentDaemonOperationProfile, v); }
QString SolvaneDaemonController::gQuotaServerName() const { return read(&SharedFields::gQuotaServerName); }
void SolvaneDaemonController::setGQuotaServerName(const QString &v) { write(&SharedFields::gQuotaServerName, v); }
QString SolvaneDaemonController::portNumber() const { return read(&SharedFields::portNumber); }
void SolvaneDaemonController::setPortNumber(const QString &v) { write(&SharedFields::portNumber, v); }
QString SolvaneDaemonController::currentCapacity() const { return read(&SharedFields::currentCapacity); }
void SolvaneDaemonController::setCurrentCapacity(const QString &v) { write(&SharedFields::currentCapacity, v); }
// The map comes back by value, so changing one entry means taking the map, editing it and storing
// all of it; of two threads that do so, the later store wins.
QVariantMap SolvaneDaemonController::batteryDetailsDictionary() const { return read(&SharedFields::batteryDetailsDictionary); }
void SolvaneDaemonController::setBatteryDetailsDictionary(const QVariantMap &v) { write(&SharedFields::batteryDetailsDictionary, v); }
QString SolvaneDaemonController::periodicCleanupUser() const { return read(&SharedFields::periodicCleanupUser); }
void SolvaneDaemonController::setPeriodicCleanupUser(const QString &v) { write(&SharedFields::periodicCleanupUser, v); }
QString SolvaneDaemonController::periodicCleanupProfile() const { return read(&SharedFields::periodicCleanupProfile); }
void SolvaneDaemonController::setPeriodicCleanupProfile(const QString &v) { write(&SharedFields::periodicCleanupProfile, v); }
QString SolvaneDaemonController::periodicCleanupMpcName() const { return read(&SharedFields::periodicCleanupMpcName); }
void SolvaneDaemonController::setPeriodicCleanupMpcName(const QString &v) { write(&SharedFields::periodicCleanupMpcName, v); }
QString SolvaneDaemonController::tempPeriodicCleanupFilePath() const { return read(&SharedFields::tempPeriodicCleanupFilePath); }
void SolvaneDaemonController::setTempPeriodicCleanupFilePath(const QString &v) { write(&SharedFields::tempPeriodicCleanupFilePath, v); }
QString SolvaneDaemonController::usernameForAccountDB() const { return read(&SharedFields::usernameForAccountDB); }
void SolvaneDaemonController::setUsernameForAccountDB(const QString &v) { write(&SharedFields::usernameForAccountDB, v); }
QString SolvaneDaemonController::profileNameForAccountDB() const { return read(&SharedFields::profileNameForAccountDB); }
void SolvaneDaemonController::setProfileNameForAccountDB(const QString &v) { write(&SharedFields::profileNameForAccountDB, v); }
QVariantMap SolvaneDaemonController::monitorEnableDisable() const { return read(&SharedFields::monitorEnableDisable); }
void SolvaneDaemonController::setMonitorEnableDisable(const QVariantMap &v) { write(&SharedFields::monitorEnableDisable, v); }
QVariantMap SolvaneDaemonController::scPausestatedata() const { return read(&SharedFields::scPausestatedata); }
void SolvaneDaemonController::setScPausestatedata(const QVariantMap &v) { write(&SharedFields::scPausestatedata, v); }
QVariantMap SolvaneDaemonController::fetchTokenTimeDetails() const { return read(&SharedFields::fetchTokenTimeDetails); }
void SolvaneDaemonController::setFetchTokenTimeDetails(const QVariantMap &v) { write(&SharedFields::fetchTokenTimeDetails, v); }
QDateTime SolvaneDaemonController::remoteProgressInterval() const { return read(&SharedFields::remoteProgressInterval); }
void SolvaneDaemonController::setRemoteProgressInterval(const QDateTime &v) { write(&SharedFields::remoteProgressInterval, v); }
QDateTime SolvaneDaemonController::progressMsgTime() const { return read(&SharedFields::progressMsgTime); }
void SolvaneDaemonController::setProgressMsgTime(const QDateTime &v) { write(&SharedFields::progressMsgTime, v); }
// Not one of the shared fields: this and the two functions below call static functions of
// RunnerRun, so they work on the same set whichever controller is asked.
QSet<QString> SolvaneDaemonController::ejectedVolumeSetForScheduleBackup() const { return RunnerRun::ejectedVolumes(); }
QStringList SolvaneDaemonController::mFileExtensions() const { return read(&SharedFields::mFileExtensions); }

// The set lives with the runner's run, which the older controllers that
// walk the set reach from their own threads.
void SolvaneDaemonController::addEjectedVolumeForScheduleBackup(const QString &volumePath)
{
    // The set is handed out as a QSet, so a volume ejected twice appears in it once.
    RunnerRun::addEjectedVolume(volumePath);
}

void SolvaneDaemonController::clearEjectedVolumesForScheduleBackup() { RunnerRun::clearEjectedVolumes(); }
