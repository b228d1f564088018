// What runs: the coordinator's questions about the operations it holds,
// and the current-jobs file that records the running ones on disk.
#include "operations/SolvaneCoreOperationsCoordinator.h"

#include "foundation/DaemonControllerLink.h"
#include "operations/SolvaneCoreOperationMainController.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Keys of one job entry on disk. Adding and removing both use them, so a changed spelling would
// leave entries written earlier unmatched. The detailed type's key also names the value that
// currentOperationDetailsForUser returns.
const QString kProfileName = QStringLiteral("profileName");
const QString kDetailedType = QStringLiteral("operationDetailedType");
const QString kStartType = QStringLiteral("operationStartType");
const QString kOperationType = QStringLiteral("operationType");

} // namespace

// ---- Queries ------------------------------------------------------------------------

std::shared_ptr<SolvaneCoreOperationMainController>
SolvaneCoreOperationsCoordinator::controllerLocked(const QString &user, const QString &slot) const
{
    // The caller holds mLock. An unknown user and an empty slot both give null, and asking adds no
    // entry to the table.
    auto it = mUserOperations.constFind(user);
    return it == mUserOperations.constEnd() ? nullptr : it->bySlot.value(slot);
}

// Takes mLock itself, so it must not be called with that lock held: the mutex is not recursive.
// The shared pointer is copied under the lock, which keeps the controller alive for the caller
// even if its slot is freed right afterwards.
std::shared_ptr<SolvaneCoreOperationMainController>
SolvaneCoreOperationsCoordinator::getOperationControllerForUser(const QString &user, int operationType) const
{
    QMutexLocker lock(&mLock);
    return controllerLocked(user, CoreOperationRequest::slotName(operationType));
}

// Answers for the whole slot, not the exact type: while a type 0 backup runs, asking about type 1
// is also true.
bool SolvaneCoreOperationsCoordinator::doesOperationExistForUser(const QString &user, int operationType) const
{
    return bool(getOperationControllerForUser(user, operationType));
}

bool SolvaneCoreOperationsCoordinator::doesOperationExistForUser(const QString &user, int operationType,
                                                                 const QString &profile) const
{
    auto c = getOperationControllerForUser(user, operationType);
    // The profile is compared after the lock is released; the held pointer makes that possible.
    return c && c->profileName() == profile;
}

bool SolvaneCoreOperationsCoordinator::isOperationRunning(const QString &user, int operationType) const
{
    auto c = getOperationControllerForUser(user, operationType);
    // Stricter than doesOperationExistForUser: the slot finds the controller, then its own type
    // must be equal. With type 0 running, type 1 gives false here.
    return c && c->OperationType() == operationType;
}

std::optional<QVariantMap> SolvaneCoreOperationsCoordinator::currentOperationDetailsForUser(const QString &user,
                                                                                            int operationType,
                                                                                            const QString &profile) const
{
    auto c = getOperationControllerForUser(user, operationType);
    if (!c || c->profileName() != profile)
        return std::nullopt;
    return QVariantMap{{kDetailedType, c->opModelData().operationDetailedType()}};
}

std::optional<QVariantMap> SolvaneCoreOperationsCoordinator::getDetailsOfOngoingOperationForUser(const QString &user,
                                                                                                 int operationType) const
{
    auto c = getOperationControllerForUser(user, operationType);
    if (!c)
        return std::nullopt;
    // These keys differ from those of the current-jobs entries, so the two maps are not
    // interchangeable.
    return QVariantMap{{QStringLiteral("profile"), c->profileName()},
                       {QStringLiteral("startType"), c->operationStartType()},
                       {QStringLiteral("detailedType"), c->opModelData().operationDetailedType()}};
}

std::shared_ptr<SolvaneCoreOperationMainController>
SolvaneCoreOperationsCoordinator::getBackupOpControllerForUser(const QString &user, const QString &profile) const
{
    // Type 0 stands for the whole "Backup" slot, so a running type 1 operation is found as well.
    auto c = getOperationControllerForUser(user, 0);
    return c && c->profileName() == profile ? c : nullptr;
}

QList<std::shared_ptr<SolvaneCoreOperationMainController>> SolvaneCoreOperationsCoordinator::getAllBackupOperationController() const
{
    // The list holds shared pointers gathered under the lock, so callers can work on the
    // controllers after it is released. Users come in no fixed order.
    QMutexLocker lock(&mLock);
    QList<std::shared_ptr<SolvaneCoreOperationMainController>> out;
    for (const UserSlots &s : mUserOperations)
        if (auto c = s.bySlot.value(QStringLiteral("Backup")))
            out << c;
    return out;
}

QList<std::shared_ptr<SolvaneCoreOperationMainController>> SolvaneCoreOperationsCoordinator::getAllOperationController() const
{
    QMutexLocker lock(&mLock);
    QList<std::shared_ptr<SolvaneCoreOperationMainController>> out;
    // For each user the backup comes before the restore; empty slots are skipped.
    for (const UserSlots &s : mUserOperations)
        for (const char *slot : {"Backup", "Restore"})
            if (auto c = s.bySlot.value(QLatin1String(slot)))
                out << c;
    return out;
}

bool SolvaneCoreOperationsCoordinator::hasFinishingOperations() const
{
    QMutexLocker lock(&mLock);
    // Controllers here have already left their slots, so getAllOperationController does not list
    // them. Whoever waits for all work to end has to ask both.
    return !mFinishing.isEmpty();
}

QHash<QString, CoreOperationRequest> SolvaneCoreOperationsCoordinator::pendingOperationForUser(const QString &user) const
{
    QMutexLocker lock(&mLock);
    return mPendingOperations.value(user);
}

// ---- Current jobs ---------------------------------------------------------------------

QString SolvaneCoreOperationsCoordinator::currentJobsFilePath()
{
    // Only an absolute path is accepted. Anything else gives an empty string, on which
    // updateCurrentJobsFileWithDetails returns false without touching the disk.
    const QString value = HVLocalizedString(QStringLiteral("CurrentJobs"));
    return value.startsWith(u'/') ? Paths::standardize(value) : QString();
}

bool SolvaneCoreOperationsCoordinator::updateCurrentJobsFileWithDetails(const CoreOperationRequest &request, bool shouldAdd)
{
    const QString path = currentJobsFilePath();
    const QString user = request.user();
    if (path.isEmpty() || user.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(path).path());
    // Held until the method returns, so it spans the whole read, change and write. It is taken
    // before the file is updated; code needing both locks must keep that order. With no daemon
    // controller installed, this lock is skipped.
    std::optional<QMutexLocker<QMutex>> jobLock;
    if (DaemonControllerLink *daemon = DaemonControllerLink::installed())
        jobLock.emplace(&daemon->jLock());

    const int detailed = int(request.detailedType());
    return updatePropertyList(
        path,
        [&](QVariant &value) {
            // A missing or non-map root counts as empty, so the first add builds the structure.
            QVariantMap root = value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
            const QVariant current = root.value(user);
            if (current.isValid() && current.typeId() != QMetaType::QVariantList) {
                // The older job path's entry for this user: left as it is.
                logger()->logInteractiveTrace(
                    QStringLiteral("Current jobs of %1 hold an older job entry; core entry not recorded").arg(user), false);
                return false;
            }
            QVariantList jobs = current.toList();
            if (shouldAdd) {
                // Appended at the end, which keeps the array oldest first; the removal below
                // relies on that. Equal entries are not merged.
                jobs << QVariantMap{{kProfileName, request.profile()},
                                    {kDetailedType, detailed},
                                    {kStartType, int(request.startType())},
                                    {kOperationType, int(request.type())}};
            } else {
                // Only an entry of the run's own profile: the account's run
                // at another profile keeps its entry.
                const QString profile = request.profile();
                std::optional<QVariant> taken;
                for (const QVariant &job : std::as_const(jobs)) {
                    const int d = CoreOperationRequest::intValue(job.toMap().value(kDetailedType));
                    if (job.toMap().value(kProfileName).toString() != profile)
                        continue;
                    // A Wi-Fi device's run takes the local drive run's entry.
                    using D = CoreOperationDetailedType;
                    // The extra match works one way: a request of type 9 takes an entry of type 8,
                    // but a request of type 8 leaves an entry of type 9.
                    if (d == detailed
                        || (D(detailed) == D::LocalBackupWifiOp && D(d) == D::LocalBackupOp)) {
                        taken = job;
                        break;
                    }
                }
                if (!taken)
                    return false;
                // Whole entries are compared, start type and operation type included. From A, A,
                // B, where B differs from A only in its start type, both A go and B stays.
                jobs.removeAll(*taken);
            }
            // A user's key goes with the last job, so no empty arrays remain in the file.
            if (jobs.isEmpty())
                root.remove(user);
            else
                root.insert(user, jobs);
            // The work was done on a copy, so the earlier returns of false leave the value
            // unchanged.
            value = root;
            return true;
        },
        PropertyList::Format::Xml, 0644);
}

void SolvaneCoreOperationsCoordinator::removeJobFromCurrentJobWithOperationType(int detailedType, const QString &user,
                                                                                const QString &profile)
{
    // Only the fields the removal reads are filled in. Start type and operation type keep their
    // defaults, since the search ignores them and takes them from the entry it finds.
    CoreOperationRequest job;
    job.userName = user;
    job.profileName = profile;
    job.operationDetailedType = CoreOperationDetailedType(detailedType);
    updateCurrentJobsFileWithDetails(job, false);
}
