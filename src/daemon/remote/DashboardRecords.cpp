#include "remote/DashboardRecords.h"

#include <QXmlStreamReader>

namespace DashboardRecords {

namespace {

QString esc(const QString &value)
{
    return value.toHtmlEscaped();
}

// The record with its description and values; the last three attributes
// only when withSet.
QString record(const QString &desc, const QString &fname, const QString &type, const QString &fsize,
               const QString &cumsize, const QString &totrfsize, const QString &trfrate, const QString &totpers,
               const QString &telapse, const QString &tleft, const QString &opType, const QString &user,
               const QString &prgtype, bool withSet, const QString &backedUp = QString(),
               const QString &remaining = QString(), const QString &setName = QString())
{
    QString out = QStringLiteral("<item desc=\"%1\" fname=\"%2\" type=\"%3\" fsize=\"%4\" cumsize=\"%5\" totrfsize=\"%6\" "
                                 "trfrate=\"%7\" totpers=\"%8\" telapse=\"%9\" ")
                      .arg(esc(desc), esc(fname), esc(type), esc(fsize), esc(cumsize), esc(totrfsize), esc(trfrate),
                           esc(totpers), esc(telapse));
    out += QStringLiteral("tleft=\"%1\" bckstart=\"0\" opType=\"%2\" username=\"%3\" prgtype=\"%4\" ")
               .arg(esc(tleft), esc(opType), esc(user), esc(prgtype));
    if (withSet)
        out += QStringLiteral("backedupFilesCount=\"%1\" remainingFilesCount=\"%2\" bkpSetName=\"%3\" ")
                   .arg(esc(backedUp), esc(remaining), esc(setName));
    out += QStringLiteral("/>");
    return out;
}

QString progressTypeOf(const OperationFacts &f)
{
    return f.progressType.isEmpty() ? progressType(f.operationType) : f.progressType;
}

QString empty(const QString &desc, const OperationFacts &f)
{
    return record(desc, {}, {}, {}, {}, {}, {}, {}, {}, {}, opTypeName(f.operationType), f.userName, progressTypeOf(f),
                  !f.olderPath, {}, {}, backupSetName(f.operationType, f.profileName));
}

} // namespace

QString opTypeName(CoreOperationType operationType)
{
    return CoreOperationRequest::isRestoreType(operationType) ? QStringLiteral("Restore") : QStringLiteral("Backup");
}

QString progressType(CoreOperationType operationType)
{
    return CoreOperationRequest::isRestoreType(operationType) ? QStringLiteral("3") : QStringLiteral("1");
}

QString backupSetName(CoreOperationType operationType, const QString &profile)
{
    return (operationType == CoreOperationType::OnlineBackup ? QStringLiteral("Default BackupSet_") : QStringLiteral("LocalBackupSet_")) + profile;
}

QString transferModeType(const QString &mode)
{
    if (mode == QLatin1String("[Full Restore]") || mode == QLatin1String("[Full Backup]") || mode == QLatin1String("Full"))
        return QStringLiteral("1");
    if (mode == QLatin1String("[Incremental Restore]") || mode == QLatin1String("[Incremental Backup]")
        || mode == QLatin1String("INCREMENTAL"))
        return QStringLiteral("2");
    if (mode == QLatin1String("[Sync File]"))
        return QStringLiteral("4");
    return QString();
}

QString dataRecord(const OperationFacts &f, const OperationProgressDetails &p)
{
    // The older path names the account up to a ": " its runs may append.
    const QString user = f.olderPath ? f.userName.section(QStringLiteral(": "), 0, 0) : f.userName;
    return record(QString(), p.filename, transferModeType(p.tansferMode), p.Remotefilesize, p.RemoteCumulativeSize,
                  p.RemoteTotalSize, p.RemoteTransferSpeed, p.RemotePercentage, p.elapsedtime, p.estimatedTime,
                  opTypeName(f.operationType), user, f.dataProgressType.isEmpty() ? progressTypeOf(f) : f.dataProgressType,
                  !f.olderPath, p.dedupCompletedFiles,
                  p.dedupRemainingFiles, backupSetName(f.operationType, f.profileName));
}

QVariantMap webSocketForm(const QString &record)
{
    QXmlStreamReader reader(record);
    QVariantMap out;
    if (reader.readNextStartElement())
        for (const QXmlStreamAttribute &a : reader.attributes())
            out.insert(a.name().toString(), a.value().toString());
    return out;
}

QVariantMap webSocketDataRecord(const OperationFacts &f, const OperationProgressDetails &p, bool enumCompleted)
{
    QVariantMap out = webSocketForm(dataRecord(f, p));
    out.insert(QStringLiteral("fsize"), p.fileSizeInBytes ? QVariant(*p.fileSizeInBytes) : QVariant(QString()));
    if (!enumCompleted)
        out.insert(QStringLiteral("totpers"), QStringLiteral("0"));
    return out;
}

QString preparingRecord(const OperationFacts &facts)
{
    return empty(QStringLiteral("MSG_PREP_FILE_LIST"), facts);
}

QString stopRecord(const OperationFacts &facts)
{
    OperationFacts stop = facts;
    if (!facts.stopProgressType.isEmpty())
        stop.progressType = facts.stopProgressType;
    return empty(QStringLiteral("?stop"), stop);
}

QString fullStopRecord(const QString &operation, const QString &userName, const QString &progressType)
{
    return record(QStringLiteral("?fullstop"), {}, {}, {}, {}, {}, {}, {}, {}, {}, operation, userName, progressType,
                  false);
}

QString backupStatusRecord(int inProgress, int status, const QString &seconds)
{
    return QStringLiteral("<item inprogress=\"%1\" status=\"%2\" time=\"%3\"/>").arg(inProgress).arg(status).arg(esc(seconds));
}

QString aliveTimeRecord(const QString &seconds)
{
    return QStringLiteral("<item alivetime=\"%1\"/>").arg(esc(seconds));
}

} // namespace DashboardRecords
