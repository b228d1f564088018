#include "SessionJobs.h"

#include "platform/PropertyList.h"

#include <QFileInfo>

#include <algorithm>

namespace SessionJobs {

QList<Job> read(const QString &path, const QString &account)
{
    QList<Job> out;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return out;
    const QVariantList entries = PropertyList::readDictionary(path).value(account).toList();
    for (const QVariant &entry : entries) {
        const QVariantMap m = entry.toMap();
        bool ok = true;
        Job job;
        job.profileName = m.value(QStringLiteral("profileName")).toString();
        job.operationType = m.value(QStringLiteral("operationType")).toInt(&ok);
        if (!ok)
            continue;
        job.detailedType = m.value(QStringLiteral("operationDetailedType")).toInt();
        job.startType = m.value(QStringLiteral("operationStartType")).toInt(&ok);
        if (!ok)
            continue;
        out << job;
    }
    return out;
}

QList<Job> jobsToStop(const QList<Job> &jobs, const QString &profile)
{
    QList<Job> out;
    for (const Job &job : jobs)
        if (job.profileName == profile && job.startType != 1 && job.startType != 2)
            out << job;
    return out;
}

QList<Job> jobsToStopAtPowerOff(const QList<Job> &jobs, const QString &console)
{
    QList<Job> out;
    for (const Job &job : jobs) {
        if (job.profileName != console)
            continue;
        if (job.operationType == 2 || job.operationType == 3 || ((job.operationType == 0 || job.operationType == 1) && job.startType != 1))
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
        if (job.operationType == 0 && job.startType != 1 && job.startType != 2)
            r.onlineBackup = true;
        else if ((job.operationType == 2 || job.operationType == 3) && job.startType != 1)
            r.restore = true;
        else if (job.operationType == 1 && job.startType != 1)
            r.localBackup = true;
    }
    return r;
}

bool isCDPOfDedup(const QList<Job> &jobs, bool deduplicationEnabled)
{
    return deduplicationEnabled
           && std::any_of(jobs.begin(), jobs.end(), [](const Job &job) { return job.startType == 2; });
}

bool isCDPOfNonDedup(const QList<Job> &jobs, int dedupUserKind)
{
    return dedupUserKind != 0
           && std::any_of(jobs.begin(), jobs.end(), [](const Job &job) { return job.startType == 2; });
}

} // namespace SessionJobs
