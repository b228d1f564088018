#include "DedupLines.h"
#include "Store.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

namespace Svvorn {

std::optional<DedupLine> parseDedupLine(const QString &line)
{
    // Greedy ".*" before the last ":" keeps colons of the path in it; the
    // five fields after the checksum hold no "$".
    static const QRegularExpression shape(QStringLiteral(
        "^(.+):([^:$]*)\\$([0-9]{20})\\$([0-9]{20})\\$([^$]*)\\$([^$]*)\\$([^$]*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = shape.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    DedupLine d;
    d.path = m.captured(1);
    d.checksum = m.captured(2);
    d.modificationTime = m.captured(3);
    d.size = m.captured(4);
    d.fileSeekID = m.captured(5);
    d.folderSeekID = m.captured(6);
    d.fullPathSeekID = m.captured(7);
    return d;
}

QString contentChecksum(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

void addDedupKeys(Record &record, const DedupLine &line, const QString &localFile, const QString &storePath,
                  int version, const QStringList &leftOut)
{
    const QString actual = contentChecksum(localFile);
    const bool changed = !line.checksum.isEmpty() && !actual.isEmpty()
                         && line.checksum.compare(actual, Qt::CaseInsensitive) != 0;
    const QString seek = line.fullPathSeekID;
    const bool known = !seek.isEmpty() && seek != QLatin1String("NA") && seek != QLatin1String("0");
    record.add(QStringLiteral("chk"), actual.isEmpty() ? line.checksum : actual)
        .add(QStringLiteral("initial_checksum"), line.checksum)
        .add(QStringLiteral("checksum_changed"), changed ? QStringLiteral("1") : QStringLiteral("0"));
    if (!leftOut.contains(QStringLiteral("complete_seekid")))
        record.add(QStringLiteral("complete_seekid"), known ? seek : stableIdForPath(storePath));
    if (!leftOut.contains(QStringLiteral("version")))
        record.add(QStringLiteral("version"), qint64(version));
}

} // namespace Svvorn
