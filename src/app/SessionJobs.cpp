#include "SessionJobs.h"

#include "platform/PropertyList.h"
#include "protocol/CurrentJobRecord.h"

#include <QFileInfo>

#include <algorithm>

namespace SessionJobs {

namespace {

bool scheduled(const Job &job) { return job.startType == CoreOperationStartType::ScheduleStartType; }
bool continuous(const Job &job) { return job.startType == CoreOperationStartType::VornCDPStartType; }
bool isBackup(const Job &job)
{
    return job.operationType == CoreOperationType::OnlineBackup || job.operationType == CoreOperationType::LocalBackup;
}
bool isRestore(const Job &job)
{
    return job.operationType == CoreOperationType::OnlineRestore || job.operationType == CoreOperationType::LocalRestore;
}

} // namespace

QList<Job> read(const QString &path, const QString &account)
{
    QList<Job> out;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return out;
    const CurrentJobs jobs =
        decodeCurrentJobs(PropertyList::readDictionary(path), CurrentJobRecord::UntypedEntry::Skip);
    for (const CurrentJobRecord &r : jobs.value(account))
        out << Job{r.profileName, r.operationType, r.detailedType, r.startType};
    return out;
}

QList<Job> jobsToStop(const QList<Job> &jobs, const QString &profile)
{
    QList<Job> out;
    for (const Job &job : jobs)
        if (job.profileName == profile && !scheduled(job) && !continuous(job))
            out << job;
    return out;
}

QStringList olderJobsToStop(const QString &path, const QString &account, const QString &profile)
{
    static const QStringList interactive{QStringLiteral("IntBackup"), QStringLiteral("IntLocalBackup"),
                                         QStringLiteral("IntRestore"), QStringLiteral("LocalIntRestore")};
    QStringList out;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return out;
    const QVariant entry = PropertyList::readDictionary(path).value(account);
    if (entry.typeId() != QMetaType::QVariantMap)
        return out;
    const QVariantMap kinds = entry.toMap();
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        if (interactive.contains(it.key()) && it.value().toString() == profile)
            out << it.key();
    return out;
}

QList<Job> jobsToStopAtPowerOff(const QList<Job> &jobs, const QString &console)
{
    QList<Job> out;
    for (const Job &job : jobs) {
        if (job.profileName != console)
            continue;
        if (isRestore(job) || (isBackup(job) && !scheduled(job)))
            out << job;
    }
    return out;
}

QString Running::word() const
{
    if (restore && (onlineBackup || localBackup))
        return QStringLiteral("Backup/Restore");
    if (restore)
        return QStringLiteral("Restore");
    if (onlineBackup || localBackup)
        return QStringLiteral("Backup");
    return QString();
}

Running runningAtClose(const QList<Job> &jobs, const QString &profile)
{
    Running r;
    for (const Job &job : jobs) {
        if (job.profileName != profile)
            continue;
        if (job.operationType == CoreOperationType::OnlineBackup && !scheduled(job) && !continuous(job))
            r.onlineBackup = true;
        else if (isRestore(job) && !scheduled(job))
            r.restore = true;
        else if (job.operationType == CoreOperationType::LocalBackup && !scheduled(job))
            r.localBackup = true;
    }
    return r;
}

bool isCDPOfDedup(const QList<Job> &jobs, bool deduplicationEnabled)
{
    return deduplicationEnabled
           && std::any_of(jobs.begin(), jobs.end(), continuous);
}

bool isCDPOfNonDedup(const QList<Job> &jobs, int dedupUserKind)
{
    return dedupUserKind != 0 && std::any_of(jobs.begin(), jobs.end(), continuous);
}

} // namespace SessionJobs
