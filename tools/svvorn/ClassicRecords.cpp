#include "ClassicRecords.h"

#include "TransferRecord.h"

#include "platform/Timing.h"

#include <QRegularExpression>
#include <QSet>

namespace Svvorn {

QList<QByteArray> takeLines(QByteArray &buffer)
{
    QList<QByteArray> lines;
    qsizetype at;
    while ((at = buffer.indexOf('\n')) >= 0) {
        QByteArray line = buffer.left(at);
        if (line.endsWith('\r'))
            line.chop(1);
        lines << line;
        buffer.remove(0, at + 1);
    }
    return lines;
}

bool isClassicFlag(const QString &name)
{
    static const QSet<QString> flags = {"--progress", "-t", "-z", "--compress", "--inplace", "-n", "-r"};
    return flags.contains(name);
}

bool isClassicValuedOption(const QString &name)
{
    static const QSet<QString> valued = {"--bwlimit", "--block-size"};
    return valued.contains(name);
}

QString classicRecordLine(const QString &rsyncLine, const QStringList &listLines, ClassicTotals *totals)
{
    // "%i %l %n": eleven itemise characters, the size, the name.
    static const QRegularExpression form(QStringLiteral("^([<>ch.*][fdLDS].{9}) (\\d+) (.+)$"));
    const QRegularExpressionMatch m = form.match(rsyncLine);
    if (!m.hasMatch() || m.captured(1).at(1) != u'f')
        return QString();
    const QString change = m.captured(1);
    const qint64 size = m.captured(2).toLongLong();
    QString name = m.captured(3);
    // A restore's records name the entry as its list gave it.
    if (listLines.contains(QLatin1Char('/') + name))
        name.prepend(QLatin1Char('/'));

    TransferFigures figures;
    figures.size = size;
    figures.percent = 100;
    figures.name = name;
    figures.version = 1;
    if (change.at(0) == u'.') {
        figures.type = QStringLiteral("FILE IN SYNC");
    } else {
        figures.type = change.mid(2) == QLatin1String("+++++++++") ? QStringLiteral("FULL") : QStringLiteral("INCREMENTAL");
        figures.offset = size;
        figures.runBytes = size;
    }
    figures.runTotal = size;
    if (totals) {
        // The run's figures so far: bytes sent, bytes found in sync, and
        // the time since the previous record for the rate.
        const qint64 now = Timing::monotonicMs();
        if (change.at(0) == u'.')
            totals->skipped += size;
        else
            totals->sent += size;
        totals->total += size;
        figures.runBytes = totals->sent;
        figures.skipped = totals->skipped;
        figures.runTotal = totals->total;
        figures.elapsedMs = totals->lastMs ? now - totals->lastMs : 0;
        totals->lastMs = now;
    }
    const TransferControl noControl{QString(), QString()};
    return transferRecord(figures, noControl, false).toLine();
}

QString classicListingLine(const QString &rsyncLine)
{
    // "-rw-r--r--            120 2026/12/27 17:31:00 sub dir/a b.txt"
    static const QRegularExpression form(
        QStringLiteral("^([-dlcbps][-rwxsStT]{9}) +(\\d+) (\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d) (.+)$"));
    const QRegularExpressionMatch m = form.match(rsyncLine);
    if (!m.hasMatch())
        return QString();
    QString name = m.captured(4);
    if (m.captured(1).startsWith(u'l') && name.contains(QLatin1String(" -> ")))
        name = name.left(name.indexOf(QLatin1String(" -> ")));
    return Record()
        .add(QStringLiteral("perm"), m.captured(1))
        .add(QStringLiteral("size"), m.captured(2).toLongLong())
        .add(QStringLiteral("mod_time"), m.captured(3))
        .add(QStringLiteral("fname"), name)
        .toLine(Record::kMinimumLength);
}

QString classicErrorLine(const QString &rsyncLine)
{
    // rsync: [sender] link_stat "/a/b" failed: No such file or directory (2)
    // rsync: [Receiver] link_stat "/a/b" (in havrel) failed: No such file or directory (2)
    // rsync: [sender] send_files failed to open "/a/b": Permission denied (13)
    static const QRegularExpression perFile(
        QStringLiteral("^rsync: (?:\\[[^\\]]*\\] )?[^\"]*\"(.*)\"( \\(in [^)]+\\))?(?: failed)?: (.+) \\(\\d+\\)$"));
    static const QRegularExpression summary(QStringLiteral("^rsync error: some files/attrs were not transferred.*\\(code (\\d+)\\)"));
    if (const QRegularExpressionMatch m = perFile.match(rsyncLine); m.hasMatch()) {
        QString reason = m.captured(3);
        if (reason == QLatin1String("Permission denied"))
            reason = QStringLiteral("permission denied");
        // A name the server side does not hold is a restore entry it lacks.
        const bool remote = !m.captured(2).isEmpty();
        return fileError(remote ? "SFERROR" : "IOERROR", m.captured(1), reason);
    }
    if (const QRegularExpressionMatch m = summary.match(rsyncLine); m.hasMatch())
        return QStringLiteral("svvorn error: some files could not be transferred (code %1)").arg(m.captured(1));
    return rsyncLine;
}

} // namespace Svvorn
