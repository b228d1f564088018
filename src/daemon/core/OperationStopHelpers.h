#pragma once
// Stopping the work of an account when something about a profile changes:
// a logout on a thin client (everything of the account in that profile),
// the notice to the account's other profiles that sync stops, and the test
// whether a core online backup of an account is listed.
//
// The local-to-online switch belongs to the older job path (OlderJobPath)
// and the older folder watch is not served here. The channel stops of an
// adoption and of "StopAllChannel" reach remote management's channels.
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "utility/HookRequired.h"

#include <QMutex>

#include <functional>
#include <optional>


class ChannelDispatcher;
class SolvaneDaemonController;
struct DaemonCoreContext;
class UserDS;

namespace OperationStopHelpers {

// The enumeration of a deduplicating account, continuous protection when
// it serves exactly this account and profile, the account's schedules in
// the profile and every core operation of the account in the profile.
// Each stop below works with the registry, logger and entry of the context
// it is given: the daemon's own, or a test's.
void stopAllOperationsForUser(const DaemonCoreContext &context, const QString &user, const QString &profile);
// The same without the core operations: the enumeration, continuous
// protection and the schedules.
void stopBackgroundWorkForUser(const DaemonCoreContext &context, const QString &user, const QString &profile);
// Removes the account's schedules of a profile (of every profile when the
// profile is empty); installed in the context's stop hooks by the daemon's
// composition at the scheduler's start-up (nothing is removed before).
void setScheduleRemover(const DaemonCoreContext &context,
                        std::function<void(const QString &user, const QString &profile)> remover);
bool hasScheduleRemover(const DaemonCoreContext &context);
// Whether the current-jobs file lists a core online backup of the user, in
// any profile.
bool isAnyBackupRinning(const QString &user, const QString &profile = QString());
// Those of the candidate profiles whose own login details hold the account.
QStringList getProfileListForUser(const QString &user, const QStringList &candidates);
// "StopSyncOnLogout" {"UserName", "Profile"} to the application of every
// other profile of the account among the candidates; the profiles it went to.
QStringList stopSyncForUser(const DaemonCoreContext &context, const QString &user, const QString &stayingProfile, const QStringList &candidates);

// What the adoption of this computer's backup by another stops beyond this
// folder: remote management's channels and the account-database downloads.
// Whoever installs them answers all three; before the daemon's composition
// installs them, an adoption stops nothing beyond this folder.
struct AdoptionHooks {
    RequiredHook<void(const QString &user)> stopConnectedChannelForUser;
    RequiredHook<void(const QString &user)> stopAdminChannelForUser;
    RequiredHook<void(const QString &user)> cancelAllServerDBDownloadOperationForUserName;
};
// What the stops reach beyond this folder, as installed: the process has
// one (the context's stops), asked from any thread.
class InstalledHooks {
public:
    void setScheduleRemover(std::function<void(const QString &user, const QString &profile)> remover);
    std::function<void(const QString &user, const QString &profile)> scheduleRemover() const;
    // Removes the account's schedules of a profile through the installed
    // remover; false when none is installed.
    bool removeSchedulesOfUser(const QString &user, const QString &profile) const;
    // The same in every profile's schedules (the remover gets no profile).
    bool removeSchedulesOfAccount(const QString &user) const;
    void setAdoption(std::optional<AdoptionHooks> hooks);
    std::optional<AdoptionHooks> adoption() const;

private:
    mutable QMutex mLock;
    std::optional<AdoptionHooks> mAdoption;
    std::function<void(const QString &, const QString &)> mScheduleRemover;
};
// Installs the adoption hooks in the context's stop hooks (none: forgets
// them).
void setAdoptionHooks(const DaemonCoreContext &context, std::optional<AdoptionHooks> hooks);
// The adoption hooks installed there now, if any.
std::optional<AdoptionHooks> adoptionHooks(const DaemonCoreContext &context);
// The daemon's own: every connected channel of a profile whose last
// sign-in is the account is told to stop and forgotten, the account leaves
// its administrator's channel (which stops with its last sub-account); the
// account's database downloads are cancelled in each of its profiles.
AdoptionHooks daemonAdoptionHooks(const DaemonCoreContext &context);
// Stops and forgets the connected channels of the account's profiles (only
// onlyProfile's when given) and the account's propagation polling once no
// session of it is left; the profiles whose channel stopped.
QStringList stopConnectedChannelForUser(const DaemonCoreContext &context, const QString &user,
                                        const std::optional<QString> &onlyProfile = std::nullopt);
// "StopAllChannel": the connected channels as above, then the account
// leaves its administrator's channel (at onlyProfile, or everywhere).
void stopAllChannelsForUser(const DaemonCoreContext &context, const QString &user, const std::optional<QString> &onlyProfile);
// "LocalReIndexing": the daemon's connection to the account's (userName)
// rebuilt catalogue (dbPath, "<folder>/<account>.hvenc", a plain absolute
// path) is dropped and made anew, unopened, so that its next use reads the
// new file. False, with *why, for any other path.
bool recreateLocalDbConnections(UserDS &users, const QString &dbPath, const QString &userName, QString *why = nullptr);
// Another computer adopted the account's backup: when deviceId is the one
// in the account's device information (in the console user's folder), the
// account's channels stop (in the background), the adoption state is
// written once, the trust information is cleared, its database downloads
// end and its applications hear "logoutOnAdopt". Whether it matched.
bool stopAllOperationOnMachineAdoptforUser(const DaemonCoreContext &context, const QString &user, const QString &deviceId, const QString &consoleUser);

// "StopSync", "LocalReIndexing", "StopAllChannel" and the registration's
// stop of a user's operations; the daemon's composition installs them once
// the channel is open; they work with the controller's context.
void installChannelActions(ChannelDispatcher *dispatcher, SolvaneDaemonController *controller);

} // namespace OperationStopHelpers
