/*
 * Finds accounts on an unlimited read-write plan and runs automatic sync's cleanup on them, one
 * profile after another, once the daemon's start-up has finished. The start-up signal leads to a
 * sweep on its own thread, which picks each profile's account from its settings files and hands it
 * to a single run. Two atomic flags in the shared Runs keep sweeps and runs from overlapping. A
 * direct call to perform competes for the same run flag as the sweep does.
 */
#include "core/LegacyUnlimitedCleanup.h"

#include "core/DaemonCoreContext.h"
#include "core/DaemonHousekeeping.h"
#include "core/SolvaneDaemonController.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "foundation/AccountKind.h"
#include "foundation/BackupSetEntries.h"
#include "platform/Paths.h"
#include "logging/HVBackupProgressLogger.h"

#include <QFileInfo>
#include <QObject>

#include <atomic>
#include <thread>

namespace LegacyUnlimitedCleanup {

namespace {

QString homeOf(const QString &profile)
{
    // An unsafe name gives an empty home, which callers must treat as nothing to do before
    // building any path from it.
    return Paths::isSafeName(profile) ? Paths::homeFolder(profile) : QString();
}

} // namespace

QString accountToClean(const QString &profile)
{
    const QString home = homeOf(profile);
    if (home.isEmpty())
        return QString();
    const QString user =
        SizeListFiles::readList(home, SizeListFiles::userFilePath("LastUserLoginDetailsFilePath", home, QString()))
            .value(QStringLiteral("HavrelUserName"))
            .toString();
    // The name read from the file becomes part of the paths below, so a missing or unsafe one ends
    // the lookup here.
    if (!Paths::isSafeName(user))
        return QString();
    const QVariantMap info = SizeListFiles::readList(home, SizeListFiles::userFilePath("UserInfoPath", home, user));
    if (info.value(QStringLiteral("plan_type")).toString() != QLatin1String("Unlimited")
        || info.value(QStringLiteral("access_type")).toString() != QLatin1String("ReadWrite"))
        return QString();
    return user;
}

// An empty optional means only that another run holds the flag; bad names or an account without a
// usable mirror give a default Outcome instead.
std::optional<AutoSync::Outcome> perform(Runs &runs, const QString &profile, const QString &user)
{
    const QString home = homeOf(profile);
    if (home.isEmpty() || !Paths::isSafeName(user))
        return AutoSync::Outcome{};
    // The exchange tests and claims the flag in one step, so of two simultaneous callers just one
    // goes on. A failed exchange writes true into idle, hence a fresh local for each attempt.
    bool idle = false;
    if (!runs.cleanup.compare_exchange_strong(idle, true))
        return std::nullopt;
    // The computer's folder only when this computer backs up into one of
    // its own; the paths are compared unchanged otherwise.
    const QVariantMap state =
        SizeListFiles::readList(home, SizeListFiles::userFilePath("MultiplePCStateFilePath", home, QString())).value(user).toMap();
    const QString computer = state.value(QStringLiteral("EnableMultipleMacBackupKey")).toString() == QLatin1String("1")
                                 ? state.value(QStringLiteral("MultipleMacFolderName")).toString()
                                 : QString();
    const QStringList set = BackupSetEntries::readFile(SizeListFiles::userFilePath("BackupsetPath", home, user)).paths;
    AutoSync::Outcome outcome;
    // For user "ann" this is "ann.hv" in the listing folder; a symbolic link in its place is not
    // accepted.
    const QFileInfo mirror(SizeListFiles::userFilePath("LDBFolder", home, user) + u'/' + user + QStringLiteral(".hv"));
    // Only storage-service and classic accounts keep a mirror to judge by.
    if (mirror.isFile() && !mirror.isSymLink() && !AccountKind::isDedup(profile, user))
        outcome = AutoSync::run(profile, user, set, computer, AutoSync::Purpose::LegacyUnlimitedCleanup);
    runs.cleanup = false;
    return outcome;
}

bool sweep(const DaemonCoreContext &context, const QStringList &profiles)
{
    // The detached thread keeps this pointer, so the Runs must outlive the sweep; the profile list
    // is copied.
    Runs *runs = context.legacyCleanup;
    bool idle = false;
    if (!runs->sweep.compare_exchange_strong(idle, true))
        return false;
    // Detached: a delete request can take minutes, and the daemon's stop
    // must not wait for it.
    std::thread([logger = context.logger, runs, profiles] {
        for (const QString &profile : profiles) {
            const QString user = accountToClean(profile);
            if (user.isEmpty())
                continue;
            logger->logDaemonTrace(QStringLiteral("Legacy unlimited cleanup of %1 at %2").arg(user, profile), false);
            DaemonHousekeeping::cleanupLogFiles(logger);
            // The result is dropped: an account that meets a run already under way is passed over,
            // not retried in this sweep.
            perform(*runs, profile, user);
        }
        runs->sweep = false;
    }).detach();
    return true;
}

} // namespace LegacyUnlimitedCleanup

void linkAccountUpkeep(SolvaneDaemonController *controller)
{
    QObject::connect(controller, &SolvaneDaemonController::startupFinished, controller, [controller] {
        // The console user's first, as the last sign-in there is the one
        // the application made.
        QStringList profiles;
        if (const QString console = controller->getConsoleUserName(); !console.isEmpty())
            profiles << console;
        // With console user "ann" and homes "bob" and "ann", the order is ann, bob, each swept
        // once.
        for (const QString &profile : controller->homeDirProfile())
            if (!profiles.contains(profile))
                profiles << profile;
        LegacyUnlimitedCleanup::sweep(controller->context(), profiles);
    });
}
