// The checksum pass's reading of the utility's output: a line becomes an
// index record or row, written back by the pass's one writer.
#include "enumeration/DedupFileEnumeration.h"

#include <QStringView>

#include <sched.h>

namespace {

QString withoutLeadingZeros(QStringView digits)
{
    qsizetype i = 0;
    while (i < digits.size() - 1 && digits.at(i) == u'0')
        ++i;
    return digits.isEmpty() ? QStringLiteral("0") : digits.mid(i).toString();
}

// One line of the utility's checksum output:
// "<path>:<checksum>$<mtime>$<size>$<seek id>$<folder seek id>$<full path seek id>[$...]".
struct ChecksumLine {
    QStringView file, checksum, mtime, size, seekId, folderSeekId, fullPathSeekId;
};

std::optional<ChecksumLine> checksumLineOf(QStringView line)
{
    // The path is everything before the last ":" (a path may hold ":").
    const qsizetype colon = line.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    QStringView fields[6];
    QStringView rest = line.mid(colon + 1);
    for (int i = 0; i < 6; ++i) {
        const qsizetype dollar = rest.indexOf(u'$');
        if (dollar < 0) {
            if (i < 5)
                return std::nullopt;
            fields[i] = rest;
            break;
        }
        fields[i] = rest.left(dollar);
        rest = rest.mid(dollar + 1);
    }
    return ChecksumLine{line.left(colon), fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
}

// The date text of a line's modification time: empty for one that is no
// number.
QString lmdOf(QStringView mtime, LocalDateTexts *dates)
{
    bool ok = false;
    const qint64 seconds = mtime.toLongLong(&ok);
    return !ok ? QString("") : dates ? dates->text(seconds) : DedupFileEnumeration::lmdText(seconds);
}

// The last value a column was given, handed again to the next row that has
// the same text: the rows share one copy.
const QVariant &sharedText(QVariant &last, QStringView text)
{
    if (last.typeId() != QMetaType::QString || *static_cast<const QString *>(last.constData()) != text)
        last = text.toString();
    return last;
}

} // namespace

std::optional<QVariantMap> DedupFileEnumeration::checksumRecordFromLine(const QString &line, LocalDateTexts *dates)
{
    const std::optional<ChecksumLine> l = checksumLineOf(line);
    if (!l)
        return std::nullopt;
    return QVariantMap{{QStringLiteral("CHECKSUM_FILENAME"), l->file.toString()},
                       {QStringLiteral("CHECKSUM_VALUE"), l->checksum.toString()},
                       {QStringLiteral("CHECKSUM_FILELMD"), lmdOf(l->mtime, dates)},
                       {QStringLiteral("CHECKSUM_FILESIZE"), withoutLeadingZeros(l->size)},
                       {QStringLiteral("CHECKSUM_FILESEEKID"), l->seekId.toString()},
                       {QStringLiteral("CHECKSUM_FOLDERSEEKID"), l->folderSeekId.toString()},
                       {QStringLiteral("CHECKSUM_FULLPATHSEEKID"), l->fullPathSeekId.toString()},
                       {QStringLiteral("BACKUP_STATUS"), 1}};
}

std::vector<DataBaseController::ChecksumRow> DedupFileEnumeration::checksumRowsOfText(const QString &content, bool considered,
                                                                                      bool cdp, const QStringList &run,
                                                                                      const QList<quint64> &rowIds,
                                                                                      const std::atomic<bool> *stop,
                                                                                      QStringList *improper)
{
    std::vector<DataBaseController::ChecksumRow> rows;
    rows.reserve(size_t(run.size()));
    const bool withIds = !rowIds.isEmpty() && rowIds.size() == run.size();
    // The utility answers in the list's order: each line's path is looked
    // for first where the last one was found, and in a table of the run's
    // paths (made only when needed) when it is not there.
    qsizetype next = 0;
    QHash<QString, qsizetype> indexOf;
    LocalDateTexts dates;
    QString parent, folderName;
    QVariant checksum, folderSeekId;
    const QVariant consideredValue(considered ? 1 : 0), backedUp(1);
    int n = 0;
    for (QStringView line : QStringTokenizer(content, u'\n', Qt::SkipEmptyParts)) {
        if (stop && *stop)
            break;
        if (++n % 500 == 0)
            sched_yield();
        const std::optional<ChecksumLine> l = checksumLineOf(line);
        if (!l) {
            if (improper && line.contains(u':'))
                improper->append(line.toString());
            continue;
        }
        DataBaseController::ChecksumRow row;
        row.name = DataBaseController::quotedName(l->file);
        const QStringView parentView = DataBaseController::parentPathIn(l->file);
        if (folderName.isNull() || parent != parentView) {
            parent = parentView.toString();
            folderName = DataBaseController::folderNameOfParent(parent);
        }
        row.folderName = folderName;
        row.hash = sharedText(checksum, l->checksum);
        // A run's files share a few dates, and each date one text.
        row.lmd = lmdOf(l->mtime, &dates);
        row.size = withoutLeadingZeros(l->size);
        row.seekId = l->seekId.toString();
        row.folderSeekId = sharedText(folderSeekId, l->folderSeekId);
        row.fullPathSeekId = l->fullPathSeekId.toString();
        row.considered = consideredValue;
        row.backupStatus = backedUp;
        row.cdp = cdp;
        if (withIds) {
            if (next < run.size() && run.at(next) == l->file) {
                row.rowId = rowIds.at(next++);
            } else {
                if (indexOf.isEmpty()) {
                    indexOf.reserve(run.size());
                    for (qsizetype i = 0; i < run.size(); ++i)
                        indexOf.insert(run.at(i), i);
                }
                const auto found = indexOf.constFind(l->file.toString());
                if (found != indexOf.constEnd()) {
                    row.rowId = rowIds.at(*found);
                    next = *found + 1;
                }
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void DedupFileEnumeration::traceNotProper(const QString &line) const
{
    traceDedup(QStringLiteral("CDP_> parseCheckSumOutput Output string not proper :: %1").arg(line));
}

bool DedupFileEnumeration::hasChecksumOutput(const QString &content) const
{
    if (content.isEmpty())
        traceDedup(QStringLiteral("Checksum update failed for user: %1 \n").arg(mUserName));
    return !content.isEmpty();
}

std::optional<QVariantList> DedupFileEnumeration::checksumRecordsOfText(const QString &content, bool forContinuousRun)
{
    if (!hasChecksumOutput(content))
        return std::nullopt;
    QVariantList records;
    int n = 0;
    const bool considered = mAccountType == UserAccountType::Dedup;
    LocalDateTexts dates;
    for (const QString &line : content.split(u'\n')) {
        if (line.isEmpty())
            continue;
        if (mStopEnum)
            break;
        auto record = checksumRecordFromLine(line, &dates);
        if (!record && line.contains(u':'))
            traceNotProper(line);
        if (record) {
            record->insert(QStringLiteral("CONSIDERED"), considered ? 1 : 0);
            record->insert(QStringLiteral("LINK_CONSIDERED"), 0);
            // A pass over continuous-protection changes marks its files for
            // the continuous run.
            record->insert(QStringLiteral("CDP_CONSIDERED"), forContinuousRun ? 1 : 0);
            record->insert(QStringLiteral("IS_EXCLUDED"), 0);
            records << *record;
        }
        if (++n % 500 == 0)
            sched_yield();
    }
    return records;
}
