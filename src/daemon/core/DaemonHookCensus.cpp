/*
 * Asks the daemon's interfaces, function slots and channel actions whether something is installed
 * in them, and reports the gaps. A survey passes one growing list through five helpers, each
 * adding rows of a hook's name, its installer and a yes or no; one caller returns the names of the
 * empty rows, another writes them to the daemon's trace with totals. Hooks are examined, not run:
 * a slot is tested for being set, and a virtual is compared by address with the interface's
 * default body. The scheduler's operations are reached through a pointer kept in the context, so
 * their installer has to store it before a survey can see them. The trace after start-up hangs on
 * the controller's finished signal and has to be connected before that signal is sent.
 */
#include "core/DaemonHookCensus.h"
#include "protocol/RunOutcome.h"
#include "platform/OwnFileReader.h"

#include "scheduler/SolvaneOperationLogsController.h"

#include "catalogue/DataBaseWrapper.h"
#include "core/ChannelDispatcher.h"
#include "core/ChannelServer.h"
#include "core/ClientRegistration.h"
#include "core/DaemonComposition.h"
#include "core/DaemonHousekeeping.h"
#include "core/DaemonSchedulerOperations.h"
#include "core/JobRunnerLink.h"
#include "core/OlderJobPath.h"
#include "core/OperationStopHelpers.h"
#include "core/SolvaneDaemonController.h"
#include "enumeration/DedupFileEnumerationMainController.h"
#include "enumeration/DedupFileEnumerationOperationsLookup.h"
#include "enumeration/EnumerationRequests.h"
#include "filestate/DataBaseController.h"
#include "foundation/DaemonControllerLink.h"
#include "older/OlderEngineRetryState.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderProgressController.h"
#include "operations/ClassicLoginServers.h"
#include "operations/DatabaseUploadLists.h"
#include "operations/SolvaneCoreOperationEngineOperation.h"
#include "operations/SolvaneCoreOperationEnginesController.h"
#include "operations/SolvaneCoreOperationEntry.h"
#include "operations/SolvaneCoreOperationManager.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "operations/ServerDatabaseDownloadScheduler.h"
#include "operations/SolvaneVornCDPBackupController.h"
#include "runner/RunnerAccountErrors.h"
#include "runner/RunnerRun.h"
#include "records/RemoteDashboardLink.h"
#include "foundation/AccountLoginDetails.h"
#include "remote/AccountDetails.h"
#include "remote/RemoteOperations.h"
#include "scheduler/SchedulerOperations.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"


#include <atomic>
#include <type_traits>

namespace {


// The function an object's virtual table holds for member: GCC gives it
// from a bound member-function pointer. Two objects of classes that do not
// override member give the same function.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
template <class Base, class R, class... A>
const void *entryOf(Base *object, R (Base::*member)(A...))
{
    using Fn = R (*)(Base *, A...);
    // Binding member to object looks the function up in the object's virtual table and yields its
    // plain address; nothing is called. Fn takes the object as an explicit first parameter because
    // a plain function pointer has no hidden one. The lookup reads the object, so it must be alive
    // and not null.
    return reinterpret_cast<const void *>(Fn(object->*member));
}
template <class Base, class R, class... A>
const void *entryOf(Base *object, R (Base::*member)(A...) const)
{
    using Fn = R (*)(const Base *, A...);
    // The same lookup for const members: a pointer to a const member function has a type of its
    // own, which the overload above does not match, so surveying a const virtual would not compile
    // without this one.
    return reinterpret_cast<const void *>(Fn(object->*member));
}
#pragma GCC diagnostic pop

// Objects that keep every default body, to compare with.
class DefaultRemoteOperations : public RemoteOperations {
public:
    // The bodies here exist so that the class can be instantiated; their return values are not
    // used, since the object is handed to the address comparison alone. Do not override a surveyed
    // member here: the comparison would then be with this class's body, and an installed object
    // that kept the interface's default would count as overriding it.
    QStringList profiles() override { return {}; }
    bool validateUser(const QVariantMap &) override { return false; }
    void receivedCoreOperationMessageWithDetails(const CoreOperationRequest &) override {}
    // Answered by every implementor (pure), so not surveyed.
    void stopAllOperationsForUser(const QString &, const QString &) override {}
    void stopBackgroundWorkForUser(const QString &, const QString &) override {}
    bool isNetworkRechable() override { return false; }
};

// The comparison object for the enumeration's reports. It leaves initiateCDPBackup alone, the one
// virtual surveyed on that interface, so that its table still holds the default body.
class DefaultEnumerationReports : public DedupFileEnumerationMainController {
public:
    void updateBackupSetSizeDetailsForBackupType(bool, const QString &, const QString &, const QVariantMap &,
                                                 bool) override
    {
    }
    void initiateBackupTimer(const QVariantMap &) override {}
    bool validateBackupTimer(const QString &) override { return false; }
};

// The comparison object for the scheduler's operations. consoleUserName and
// deduplicationCheckMethodWithDetails are left out on purpose, because they are the two the survey
// compares; the members given here are fillers that the survey does not call.
class DefaultSchedulerOperations : public SchedulerOperations {
public:
    QStringList knownProfiles() override { return {}; }
    int typeOfUser(const QString &, const QString &) override { return 0; }
    void startScheduleOperationWithDetails(const CoreOperationRequest &) override {}
    void stopOperationForOpDetails(const CoreOperationRequest &, int) override {}
    std::optional<QVariantMap> getDetailsOfOngoingOperationForUser(const QString &, int) override
    {
        return std::nullopt;
    }
    bool isVornCDPBackupRunning(const CoreOperationRequest &) override { return false; }
    void stopVornCDPBackupOperationWithDetails(const CoreOperationRequest &) override {}
    bool isDaemonStartedWithin5mins() override { return false; }
    void checkForRemoteManageIpChangeWithUserInfo(const QVariantMap &, const QString &) override {}
    void updateRemotePostScheduleOperation(const QString &, const QString &) override {}
};

// True when member of the installed object is not the default body.
template <class Base, class Member>
bool overridden(Base *installed, Base *defaults, Member member)
{
    // A null installed object answers false before any table is read. Otherwise the two addresses
    // decide: if the installed class, or a class between it and the interface, has its own body,
    // the addresses differ and the result is true; if it inherited the default, both tables hold
    // the same address and the result is false. What the body does plays no part.
    return installed && entryOf(installed, member) != entryOf(defaults, member);
}

// True when Class declares its own member (the name then belongs to Class,
// not to the interface that holds the default).
#define SOLVANE_CLASS_OVERRIDES(Class, Interface, member) \
    (!std::is_same_v<decltype(&Class::member), decltype(&Interface::member)> \
     || std::is_same_v<Class, Interface>)

// Collects the rows in the order they are added, which is also the order in which the missing
// hooks are later listed and traced. The installer is plain text for the reader of the trace;
// nothing looks it up, so renaming an installer means changing its string here by hand.
class Survey {
public:
    void add(const char *name, const char *installer, bool installed)
    {
        // fromLatin1 copies the characters, so callers may pass the data of a temporary byte
        // array, as the loops over job types and message types do.
        mHooks << DaemonHookCensus::Hook{QString::fromLatin1(name), QString::fromLatin1(installer), installed};
    }
    template <class Function>
    void set(const char *name, const char *installer, const Function &function)
    {
        // The slot is converted to bool, which tells whether it holds a function without calling
        // it. An empty slot still gets its row, marked as not installed.
        add(name, installer, bool(function));
    }
    QList<DaemonHookCensus::Hook> hooks() const { return mHooks; }

private:
    QList<DaemonHookCensus::Hook> mHooks;
};

} // namespace

void DaemonHookCensus::watchSchedulerOperations(const DaemonCoreContext &context, SchedulerOperations *operations)
{
    // Keeps the pointer without taking ownership. A later survey reads the object's virtual table
    // through it, so the object must outlive the surveys or be replaced here by null, which the
    // survey reports as one missing hook. The context's scheduler state must already exist.
    context.scheduler->operations.store(operations);
}

namespace {

// The composition installs them before the first start-up step.
constexpr const char *kHooks = "DaemonComposition::installHooks";

// The interface objects, and the virtuals with a default body in the
// installed ones.
void surveyInstalledObjects(Survey &s)
{
    // ---- Interface objects ----------------------------------------------------
    s.add("RemoteOperations", kHooks, RemoteOperations::installed());
    s.add("OwnFileReader::setReadWatch", kHooks, OwnFileReader::readWatch() != nullptr);
    s.add("RemoteDashboardLink", kHooks, RemoteDashboardLink::installed());
    s.add("DedupFileEnumerationMainController", kHooks, DedupFileEnumerationMainController::installed());
    s.add("DedupFileEnumerationOperationsLookup", kHooks, DedupFileEnumerationOperationsLookup::installed());
    s.add("DaemonControllerLink", "DaemonComposition::installControllerLinks", DaemonControllerLink::installed());
    s.add("OlderOperationsLink", "DaemonComposition::installControllerLinks", OlderOperationsLink::installed());
    s.add("ServerDatabaseDownloadScheduler", kHooks, ServerDatabaseDownloadScheduler::installed());
    // These rows are added only in the mode that installs them; listed in the other mode, they
    // would be traced as missing in a daemon that does not use them.
    if (JobRunnerLink::takesOver()) {
        s.add("ClassicLoginServers", kHooks, ClassicLoginServers::installed());
        s.add("RunnerAccountErrors", kHooks, RunnerAccountErrors::installed());
    }

    // ---- Virtuals with a default body, in the installed objects ---------------
    // Listed only while their object is installed (its absence is the
    // one hook reported then).
    if (RemoteOperations *remote = RemoteOperations::installed()) {
        // One comparison object serves all the rows below; the lambda holds it by reference, so it
        // has to stay in this scope.
        DefaultRemoteOperations defaults;
        // The interface is named explicitly because the two objects have different static types,
        // which template deduction would reject as a conflict. The generic parameter lets one
        // lambda take members of differing signatures.
        auto member = [&](const char *name, auto fn) { s.add(name, kHooks, overridden<RemoteOperations>(remote, &defaults, fn)); };
        // The rows are written out by hand: a virtual with a default body that is added to the
        // interface stays unseen by the census until it gets a line here.
        member("RemoteOperations::dayLogRecords", &RemoteOperations::dayLogRecords);
        member("RemoteOperations::postAccountScript", &RemoteOperations::postAccountScript);
        member("RemoteOperations::clientMessage", &RemoteOperations::clientMessage);
        member("RemoteOperations::localBackupDriveSet", &RemoteOperations::localBackupDriveSet);
        member("RemoteOperations::localRestoreListing", &RemoteOperations::localRestoreListing);
        member("RemoteOperations::rememberMonitorStatus", &RemoteOperations::rememberMonitorStatus);
        member("RemoteOperations::doesOperationExistForUser", &RemoteOperations::doesOperationExistForUser);
        member("RemoteOperations::isOnlineBackupRunning", &RemoteOperations::isOnlineBackupRunning);
        member("RemoteOperations::machineAdopted", &RemoteOperations::machineAdopted);
        member("RemoteOperations::redownloadAccountDatabases", &RemoteOperations::redownloadAccountDatabases);
        member("RemoteOperations::initiateBackupTimer", &RemoteOperations::initiateBackupTimer);
        member("RemoteOperations::updateLoginDetailsForUser", &RemoteOperations::updateLoginDetailsForUser);
    }
    if (DedupFileEnumerationMainController *reports = DedupFileEnumerationMainController::installed()) {
        DefaultEnumerationReports defaults;
        // The installer named here differs from the one of the reports object itself, so a trace
        // line about this member points to the continuous protection's wiring rather than to the
        // installation of the object.
        s.add("DedupFileEnumerationMainController::initiateCDPBackup", "ContinuousProtectionLink",
              overridden<DedupFileEnumerationMainController>(reports, &defaults,
                                                             &DedupFileEnumerationMainController::initiateCDPBackup));
    }
}

// The engines' virtuals in the class the daemon runs, the scheduler's
// operations and the hooks installed at the step that makes their target.
void surveySchedulerAndDatabaseHooks(Survey &s, const DaemonCoreContext &context)
{
    // ---- Virtuals with a default body, in the class the daemon runs -----------
    // Every core operation's engines ask its manager for the account kind.
    s.add("EnginesController::accountType", "SolvaneCoreOperationManager",
          SOLVANE_CLASS_OVERRIDES(SolvaneCoreOperationManager, SolvaneEngineControllerOperationManagerProtocol,
                                  accountType));

    // The scheduler's operations, once its installer has shown them.
    const char *const scheduler = "SolvaneDaemonController::startSubsystemScheduler";
    // Loaded once into a local, so that the row, the null test and the table lookups below all
    // speak of the same object even if the pointer is stored anew meanwhile.
    SchedulerOperations *schedule = context.scheduler->operations.load();
    s.add("SchedulerOperations", scheduler, schedule);
    // Without this test the lookups would still be harmless on null, but each virtual would add
    // its own missing row; this way a scheduler not yet shown gives exactly one.
    if (schedule) {
        DefaultSchedulerOperations defaults;
        auto member = [&](const char *name, auto fn) { s.add(name, scheduler, overridden<SchedulerOperations>(schedule, &defaults, fn)); };
        member("SchedulerOperations::consoleUserName", &SchedulerOperations::consoleUserName);
        member("SchedulerOperations::deduplicationCheckMethodWithDetails",
               &SchedulerOperations::deduplicationCheckMethodWithDetails);
    }

    // ---- Installed by the composition at the step that makes their target ----
    // The scheduler's schedule time as the job logs read it, the
    // coordinator's questions around a sleep, the removal of schedules.
    const char *const schedulerHooks = "DaemonComposition::installSchedulerHooks";
    s.add("SolvaneDaemonController::getCurrentConsideredScheduleTime", schedulerHooks,
          bool(SolvaneOperationLogsController::scheduleTimeSource()));
    // Taken into a local once, so that the three rows below describe the same set of hooks.
    const SolvaneCoreOperationsCoordinator::SchedulerSleepHooks sleep =
        context.coordinator->schedulerSleepHooks();
    s.set("SchedulerSleepHooks::shouldPreventSystemSleepForOngoingScheduleOperation", schedulerHooks,
          sleep.shouldPreventSystemSleepForOngoingScheduleOperation);
    s.set("SchedulerSleepHooks::wakeSystemForUpcomingScheduleOperation", schedulerHooks,
          sleep.wakeSystemForUpcomingScheduleOperation);
    s.set("SchedulerSleepHooks::resetScheduledSleep", schedulerHooks, sleep.resetScheduledSleep);
    s.add("OperationStopHelpers::setScheduleRemover", schedulerHooks, OperationStopHelpers::hasScheduleRemover(context));
    // The reminder belongs to the job runner, so its row exists only when the runner takes over,
    // matching the condition under which the scheduler's hooks include it.
    if (JobRunnerLink::takesOver())
        s.add("JobRunnerLink::setFailureDayReminder", schedulerHooks, JobRunnerLink::hasFailureDayReminder(context));
    const char *const accountDatabaseHooks = "DaemonComposition::installAccountDatabaseHooks";
    s.add("DataBaseController::setAccountDatabaseRemoval", accountDatabaseHooks,
          DataBaseController::hasAccountDatabaseRemoval());
    s.add("EnumerationRequests::setAccountDatabaseRebuildHandler", accountDatabaseHooks,
          EnumerationRequests::hasAccountDatabaseRebuildHandler());
}

// The function slots of the core operations and the job paths.
void surveyCoreOperationHooks(Survey &s, const DaemonCoreContext &context)
{
    // ---- Function slots of the core operations and the job paths -------------
    const char *const coreHooks = "DaemonComposition::installCoreOperationHooks";
    s.add("SolvaneCoreOperationEngineOperation::setOperationExistsCheck", coreHooks,
          SolvaneCoreOperationEngineOperation::hasOperationExistsCheck());
    s.add("EnumerationRequests::setStopBackupAndRestartHandler", coreHooks,
          EnumerationRequests::hasStopBackupAndRestartHandler());
    // Asked in both modes, unlike continuous protection's registration services further down,
    // which are left out when the job runner takes over. The context's protection controller must
    // therefore be set in either mode.
    s.add("SolvaneVornCDPBackupController::setDedupTimerTick", coreHooks,
          context.protection->hasDedupTimerTick());
    s.add("DaemonHousekeeping::setPeriodicCleanupOperation", coreHooks, DaemonHousekeeping::hasPeriodicCleanupOperation(context));
    const char *const jobPaths = "DaemonComposition::installJobPathHooks";
    // Each job type gives a row of its own, such as OlderJobPath::setFactory::IntBackup, so a
    // single absent factory is named in the trace. The strings are the keys the factories are
    // looked up by and must match those used at installation exactly; a new type needs an entry
    // here to be surveyed.
    for (const char *type : {"IntBackup", "IntLocalBackup", "IntRestore", "LocalIntRestore", "VersionRestore"}) {
        const QByteArray name = QByteArray("OlderJobPath::setFactory::") + type;
        // The factory is looked up and tested for being set; no job is made.
        s.add(name.constData(), jobPaths, bool(context.olderJobs->factory(QString::fromLatin1(type))));
    }
    if (JobRunnerLink::takesOver()) {
        s.add("SolvaneCoreOperationsCoordinator::setBackupHoldCheck", jobPaths,
              context.coordinator->hasBackupHoldCheck());
        // Answered by count: with no observer the row reads missing, with one or more it reads
        // installed. The list is not asked which observer it holds.
        s.add("RunEndObservers::add (the runner's run ends with its job)", jobPaths, context.runEnds->size() > 0);
        s.add("OlderProgressController::setRunnerFrameObserver", jobPaths, OlderProgressController::hasRunnerFrameObserver());
        s.add("OlderProgressController::setRunnerMonitorGate", jobPaths, OlderProgressController::hasRunnerMonitorGate());
        s.add("OlderEngineRetryState::setObserver", jobPaths, OlderEngineRetryState::hasObserver());
        s.add("SolvaneCoreOperationEntry::setRunControl", jobPaths, context.entry->hasRunControl());
    }
}

// The hooks whose builder must answer them, the function members and
// setters, and the coordinator's completion hooks.
void surveyRequiredAndCompletionHooks(Survey &s, const DaemonCoreContext &context)
{
    // ---- Hooks whose builder must answer them -----------------------------------
    // A required hook cannot be left out where its owner is built (checked
    // when this file is compiled); those the census can reach are also set.
    const std::optional<OperationStopHelpers::AdoptionHooks> adoption = OperationStopHelpers::adoptionHooks(context);
// A row reads installed when three things hold in turn: the member is declared as a required hook,
// the adoption hooks have been set at all, and this member holds a function. The middle test must
// come before the last, which reads through the optional. The member's name is also turned into
// the row's text, so stopAdminChannelForUser gives
// OperationStopHelpers::AdoptionHooks::stopAdminChannelForUser.
#define SOLVANE_ADOPTION(member)                                                                       \
    s.add("OperationStopHelpers::AdoptionHooks::" #member, kHooks,                                        \
          SOLVANE_REQUIRED_HOOK(OperationStopHelpers::AdoptionHooks, member) && adoption && bool(adoption->member))
    SOLVANE_ADOPTION(stopConnectedChannelForUser);
    SOLVANE_ADOPTION(stopAdminChannelForUser);
    SOLVANE_ADOPTION(cancelAllServerDBDownloadOperationForUserName);
#undef SOLVANE_ADOPTION
    // This row and the next rest on the declared type of the member alone; no live run or upload
    // list is asked, so they do not change while the daemon runs.
    s.add("RunnerRun::Hooks::stopEngines", "JobRunnerLink::runHooks", SOLVANE_REQUIRED_HOOK(RunnerRun::Hooks, stopEngines));
    s.add("DatabaseUploadLists::Hooks::handOverFailure", "VornOperationController, PendingUploadPages",
          SOLVANE_REQUIRED_HOOK(DatabaseUploadLists::Hooks, handOverFailure));

    // ---- Function members and setters ----------------------------------------
    s.add("DataBaseWrapper::setDedupResolver", kHooks, DataBaseWrapper::hasDedupResolver());
    s.add("AccountLoginDetails::setPrivateKeyLookup", "DaemonComposition::installControllerLinks",
          AccountLoginDetails::hasPrivateKeyLookup());

    // One copy for all the rows below, as with the sleep hooks above. Each slot is listed by hand,
    // so a slot added to the completion hooks needs its own line here.
    const SolvaneCoreOperationsCoordinator::CompletionHooks completion =
        context.coordinator->completionHooks();
    const char *const completionHooks = "DaemonComposition::installCompletionHooks";
    s.set("CompletionHooks::resetSchedulerFlagOnScheduleOperationCompletion", completionHooks,
          completion.resetSchedulerFlagOnScheduleOperationCompletion);
    s.set("CompletionHooks::resetSchedulerPlistAfterScheduleOperation", completionHooks,
          completion.resetSchedulerPlistAfterScheduleOperation);
    s.set("CompletionHooks::scheduleOperationCompleted", completionHooks, completion.scheduleOperationCompleted);
    s.set("CompletionHooks::localBackupCompleted", completionHooks, completion.localBackupCompleted);
    s.set("CompletionHooks::onlineBackupEnded", completionHooks, completion.onlineBackupEnded);
    s.set("CompletionHooks::recreateRepositoryDatabase", completionHooks, completion.recreateRepositoryDatabase);
    s.set("CompletionHooks::machineAdopted", completionHooks, completion.machineAdopted);
    s.set("CompletionHooks::deviceTrustLost", completionHooks, completion.deviceTrustLost);
    s.set("CompletionHooks::machineDeletedFromAccount", completionHooks, completion.machineDeletedFromAccount);
}

// The channel's registration services and every channel action.
void surveyChannel(Survey &s, SolvaneDaemonController *controller)
{
    // Each step falls to null if the one before it is null, so a survey without a controller, or
    // before the channel exists, still completes. It then gives one missing row for the
    // registration, no rows for its services, and a missing row for each channel action.
    ChannelServer *server = controller ? controller->channelServer() : nullptr;
    ChannelDispatcher *dispatcher = server ? server->dispatcher() : nullptr;
    ClientRegistration *registration = dispatcher ? dispatcher->registration() : nullptr;
    s.add("ClientRegistration", "SolvaneDaemonController channel", registration);
    const char *const composition = "DaemonComposition::installChannelActions";
    if (registration) {
        // Held by reference, so the rows read the services as they stand now; the registration has
        // to live until the block ends.
        const RegistrationServices &r = registration->services();
        const char *const links = composition;
// The member's name serves both as the row's text and as the slot tested, so the two cannot drift
// apart.
#define SOLVANE_SERVICE(member) s.set("RegistrationServices::" #member, links, r.member)
        SOLVANE_SERVICE(applicationStarted);
        SOLVANE_SERVICE(UserpauseState);
        SOLVANE_SERVICE(UserRetryState);
        SOLVANE_SERVICE(legacyRunState);
        SOLVANE_SERVICE(sendProgressForOngoingCoreOperationToUser);
        SOLVANE_SERVICE(isCDPEnumeration);
        SOLVANE_SERVICE(updateFileDetailsClient);
        SOLVANE_SERVICE(startEnumeration);
        SOLVANE_SERVICE(stopEnumeration);
        SOLVANE_SERVICE(getLastIndexAndUpdate);
        SOLVANE_SERVICE(copyMainDBToCacheDB);
        SOLVANE_SERVICE(dbControllerForUser);
        SOLVANE_SERVICE(callForPerformSyncCheck);
        SOLVANE_SERVICE(StopSizeCalculationOfUIDisplay);
        SOLVANE_SERVICE(stopAllOperationsForUser);
        // Continuous protection's, which the job runner replaces when it
        // takes over (it watches folders itself).
        if (!JobRunnerLink::takesOver()) {
            SOLVANE_SERVICE(stopCDPControllerIfServingOther);
            SOLVANE_SERVICE(timerCallForInitilazeCDP);
        }
        SOLVANE_SERVICE(connChannelUserForProfile);
        SOLVANE_SERVICE(resetRemoteOnLoginForUser);
        SOLVANE_SERVICE(pullLockDetailsForUser);
        SOLVANE_SERVICE(stopPropagationChannelforUser);
        SOLVANE_SERVICE(stopAndStartAdminChannelforUser);
        SOLVANE_SERVICE(validateUser);
        SOLVANE_SERVICE(adminChannelOnOtherServer);
        SOLVANE_SERVICE(resetAdminChannelForAdmin);
        // (sendLastActivityStatusNotification is not needed: without it the
        // notice goes through UserDS.)
#undef SOLVANE_SERVICE
    }

    // ---- Channel actions ----------------------------------------------------------
    // Every message type whose action the composition installs has one.
    for (const ChannelMessageType type : DaemonComposition::channelActionTypes()) {
        // The prefix is more than a label: the trace recognises channel actions by it when it
        // counts them, so a change here has to be made there too.
        const QByteArray name = "ChannelAction::" + ChannelMessageTable::name(type).toLatin1();
        // The dispatcher is tested first, so without one each type reads missing instead of being
        // looked up through null.
        s.add(name.constData(), composition, dispatcher && bool(dispatcher->action(type)));
    }
}

} // namespace

// Reads the live state anew on each call and keeps nothing, so two calls at different moments of
// start-up may differ. The number of rows is not fixed either: it depends on whether the job
// runner takes over and on which objects are installed. A null controller is allowed, but the
// context's scheduler state, coordinator, protection controller and older job path are used
// unchecked, and so are the run-end observers and the entry when the runner takes over.
QList<DaemonHookCensus::Hook> DaemonHookCensus::survey(const DaemonCoreContext &context,
                                                     SolvaneDaemonController *controller)
{
    Survey s;
    surveyInstalledObjects(s);
    surveySchedulerAndDatabaseHooks(s, context);
    surveyCoreOperationHooks(s, context);
    surveyRequiredAndCompletionHooks(s, context);
    surveyChannel(s, controller);
    return s.hooks();
}

// Gives the bare names in survey order, without the installers; an empty list means that each
// surveyed row was installed.
QStringList DaemonHookCensus::missing(const DaemonCoreContext &context, SolvaneDaemonController *controller)
{
    QStringList out;
    for (const Hook &hook : survey(context, controller))
        if (!hook.installed)
            out << hook.name;
    return out;
}

// Unlike the survey, this needs a controller that is not null, since both the logger and the
// context are taken from it. It reports and nothing more: a missing hook does not stop the daemon.
void DaemonHookCensus::trace(SolvaneDaemonController *controller)
{
    HVBackupProgressLogger *logger = controller->context().logger;
    // One survey feeds all the lines below, so the names traced as missing and the totals agree
    // with each other.
    const QList<Hook> hooks = survey(controller->context(), controller);
    int missingCount = 0;
    for (const Hook &hook : hooks) {
        if (hook.installed)
            continue;
        ++missingCount;
        // Both texts are filled in by a single arg call, which replaces the two markers in one
        // pass; a percent sign inside a hook's name is then not taken for a marker.
        logger->logDaemonTrace(QStringLiteral("Hook not installed: %1 (installed by %2)").arg(hook.name, hook.installer),
                               true);
    }
    if (missingCount == 0)
        logger->logDaemonTrace(QStringLiteral("All daemon hooks are installed (%1)").arg(hooks.size()), true);
    // Counts the channel actions apart from the other hooks. With 30 rows, 10 of them actions, and
    // two missing of which one is an action, the lines read 9 of 10 for the actions and 28 of 30
    // for the whole census.
    int actions = 0, actionsInstalled = 0;
    for (const Hook &hook : hooks)
        if (hook.name.startsWith(QLatin1String("ChannelAction::"))) {
            ++actions;
            // The flag adds 1 when the action is installed and 0 when it is not.
            actionsInstalled += hook.installed;
        }
    logger->logDaemonTrace(QStringLiteral("Channel actions: %1 of %2 installed").arg(actionsInstalled).arg(actions), true);
    // Written whether or not something is missing, so a trace without this line means that the
    // census did not run to its end.
    logger->logDaemonTrace(
        QStringLiteral("Hook census: %1 of %2 installed").arg(hooks.size() - missingCount).arg(hooks.size()), true);
}

// Call it before start-up can finish: a connection made after the signal was sent gives no trace.
// Each call adds its own connection, so calling twice traces the census twice. The controller is
// also the connection's context object, so the connection goes when the controller is destroyed.
void DaemonHookCensus::traceAfterStartup(SolvaneDaemonController *controller)
{
    // Some installers run on startupFinished themselves: the census waits
    // behind them on the event loop.
    QObject::connect(controller, &SolvaneDaemonController::startupFinished, controller,
                     [controller] { Timing::singleShot(0, controller, [controller] { trace(controller); }); });
}
