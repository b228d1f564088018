// Matching found files against the cache copy of the index, and the
// zero-byte files that need no checksum run.
#include "filestate/DataBaseController.h"
#include "filestate/FileStateSchema.h"

#include "utility/HavrelExtension.h"
#include "platform/Timing.h"

#include <QHash>
#include <QSet>

namespace {

// Keys of one statement: with the names beside them, under the 999 bound
// values of SQLite's smallest limit.
constexpr qsizetype kCacheMatchSlice = 450;

} // namespace

// Builds name, folder, size and time joined by colons, in the same order as the concatenation in
// the SELECT of searchIfFileWithSameLMDAndSizeExists. The two must change together: the comparison
// is on exact text, so a difference of one character makes every file look unmatched without
// raising an error.
QString DataBaseController::cacheMatchKey(const QString &path, qint64 size, const QString &lmd)
{
    return quotedName(path) + u':' + folderNameOfParent(parentPathOf(path)) + u':' + QString::number(size) + u':' + lmd;
}

// Splits the input into files whose stored record can be reused and files that have none. No value
// means the cache copy was not available or the call did not run, which differs from a result with
// an empty matchingRecords list. The notMatchingRecords entry is there only when at least one path
// was left over.
std::optional<QVariantMap> DataBaseController::searchIfFileWithSameLMDAndSizeExists(const QVariantMap &pathToKey,
                                                                                    const QString &profile,
                                                                                    const QString &backupType)
{
    auto cache = dbq_prev();
    if (!cache)
        return std::nullopt;
    QVariantList matching;
    // Begins as the whole input and loses a path only when its row is accepted below. A row that
    // is found but rejected for its checksum therefore ends up among the paths that did not match.
    QVariantMap left = pathToKey;
    const UserAccountType type = mAccountType;
    // The input's keys, each naming one path: the key holds the path's
    // folder and name.
    QHash<QString, QString> pathOfKey;
    pathOfKey.reserve(pathToKey.size());
    for (auto it = pathToKey.begin(); it != pathToKey.end(); ++it)
        pathOfKey.insert(it.value().toString(), it.key());
    const QStringList keys = pathOfKey.keys();
    const bool ran = polledCall(cache, callArguments(profile, backupType, pathToKey), [&](const DBCallArguments &, Database &db) {
        Timing::sleepMs(50);
        qint64 rowsRead = 0;
        // One statement per slice of keys (SQLite's limit on bound values),
        // the key compared exactly as the row's concatenation; the file
        // names bound beside the keys let the name index find the rows
        // instead of a scan of the whole copy.
        for (qsizetype from = 0; from < keys.size(); from += kCacheMatchSlice) {
            const QStringList slice = keys.mid(from, kCacheMatchSlice);
            QVariantList values;
            // A set, because files of the same name in different folders need the name bound only
            // once. At worst 450 different names stand beside 450 keys, which makes 900 bound
            // values.
            QSet<QString> names;
            for (const QString &key : slice)
                names.insert(quotedName(pathOfKey.value(key)));
            // Names go in before keys because the first IN list of the statement takes the names
            // and the second takes the keys.
            for (const QString &name : names)
                values << name;
            for (const QString &key : slice)
                values << key;
            ResultSet rows = db.executeQuery(
                QStringLiteral("SELECT hvfile.NAME, hvfolder.NAME, hvfile.FILE_SIZE, hvfile.FILE_LMD, HASH_VALUE, EXCLUDED, "
                               "CONSIDERED, hvfile.SEEK_ID, FULLPATHSEEK_ID, BACKUP_STATUS, hvfolder.SEEK_ID, hvfile.NAME || ':' "
                               "|| hvfolder.NAME || ':' || hvfile.FILE_SIZE || ':' || hvfile.FILE_LMD FROM hvfile INNER JOIN "
                               "hvfolder ON hvfile.DIRID = hvfolder.DIRID WHERE hvfile.NAME IN (%1) AND hvfile.NAME || ':' || "
                               "hvfolder.NAME || ':' || hvfile.FILE_SIZE || ':' || hvfile.FILE_LMD IN (%2)")
                    .arg(placeholderList(names.size()), placeholderList(slice.size())),
                values);
            while (rows.next()) {
                // Turns a NULL column into a null string, which the isNull tests further down rely
                // on to reject incomplete rows. An empty text is a different case and is checked
                // separately for deduplicating accounts.
                auto col = [&](int i) { return rows.columnIndexIsNull(i) ? QString() : rows.stringForColumnIndex(i); };
                const QString path = pathOfKey.value(col(11));
                QString checksum = col(4);
                const QString size = col(2);
                if (type == UserAccountType::DedupBySettings) {
                    // A placeholder checksum, "NA" or at most four characters, is accepted only
                    // for sizes of up to 1048576 bytes or above 4294967294. A file of 500000 bytes
                    // with "NA" keeps its record, while one of 2000000 bytes gets a null checksum
                    // and is rejected below. An empty checksum is rejected at every size.
                    if (checksum.compare(QLatin1String("NA"), Qt::CaseInsensitive) == 0 || checksum.size() <= 4) {
                        const qint64 bytes = size.toLongLong();
                        const bool noChecksumSize = size == QLatin1String("0") || bytes > 4294967294LL || bytes <= 1048576;
                        if (checksum.isEmpty() || !noChecksumSize)
                            checksum = QString();
                    }
                } else if (type == UserAccountType::Dedup) {
                    // This account type needs the checksum and the file, folder and full-path seek
                    // ids, and the row must have been considered already. One missing item nulls
                    // the checksum, which is the signal for rejection. The other account types
                    // reach the test below with the checksum as stored.
                    if (col(7).isEmpty() || checksum.isEmpty() || col(10).isEmpty() || col(8).isEmpty()
                        || col(6) != QLatin1String("1"))
                        checksum = QString();
                }
                if (!path.isNull() && !col(10).isNull() && !col(9).isNull() && !col(8).isNull() && !col(7).isNull()
                    && !col(6).isNull() && !col(5).isNull() && !checksum.isNull()) {
                    // CONSIDERED is not always copied: a row whose BACKUP_STATUS is "0" is
                    // reported as considered even if its own column says "0". The CDP and link
                    // flags start at "0" for the new record whatever the copy held.
                    matching << QVariantMap{
                        {QStringLiteral("IS_FOUND"), true},
                        {QStringLiteral("CHECKSUM_FILENAME"), HavrelExtension::trimFirstLastCharacters(col(1))
                                                                   + HavrelExtension::trimFirstLastCharacters(col(0))},
                        {QStringLiteral("CHECKSUM_VALUE"), checksum},
                        {QStringLiteral("CHECKSUM_FILELMD"), col(3)},
                        {QStringLiteral("CHECKSUM_FILESIZE"), size},
                        {QStringLiteral("CHECKSUM_FILESEEKID"), col(7)},
                        {QStringLiteral("CHECKSUM_FOLDERSEEKID"), col(10)},
                        {QStringLiteral("CHECKSUM_FULLPATHSEEKID"), col(8)},
                        {QStringLiteral("CONSIDERED"), col(9) == QLatin1String("0") ? QStringLiteral("1") : col(6)},
                        {QStringLiteral("IS_EXCLUDED"), col(5)},
                        {QStringLiteral("BACKUP_STATUS"), col(9)},
                        {QStringLiteral("CDP_CONSIDERED"), QStringLiteral("0")},
                        {QStringLiteral("LINK_CONSIDERED"), QStringLiteral("0")},
                    };
                    left.remove(path);
                }
                // The pause counts rows read, matched or not.
                if (++rowsRead % 500 == 0)
                    Timing::sleepMs(50);
            }
        }
        return true;
    });
    if (!ran)
        return std::nullopt;
    QVariantMap result{{QStringLiteral("matchingRecords"), matching}};
    if (!left.isEmpty())
        result.insert(QStringLiteral("notMatchingRecords"), QVariant(left.keys()));
    return result;
}

// Hands out at most 1000 zero-byte files that are neither excluded nor considered, and passes the
// same paths on to be flagged.
QVariantList DataBaseController::fetchZeroKBFilesForProfileName(const QString &profile, const QString &backupType)
{
    QVariantList out;
    QStringList paths;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    directRead(dbq(), [&](Database &db) {
        ResultSet rows = db.executeQuery(
            QStringLiteral("SELECT hvfile.NAME, hvfolder.NAME, hvfile.FILE_LMD, hvfile.FILE_SIZE, hvfile.HASH_VALUE, hvfile.SEEK_ID, "
                           "hvfolder.SEEK_ID, hvfile.FULLPATHSEEK_ID FROM hvfile INNER JOIN hvfolder ON hvfile.DIRID = "
                           "hvfolder.DIRID WHERE hvfile.HASH_VALUE = ? AND hvfile.BKSET_NAME = ? AND hvfile.EXCLUDED = ? AND "
                           "hvfile.CONSIDERED = ? ORDER BY hvfile.rowid LIMIT ?"),
            {FileStateSchema::kZeroByteChecksum, set, 0, 0, 1000});
        while (rows.next()) {
            // Stored names are wrapped in one extra character at each end, and the folder name
            // ends with a slash. So '/home/a/' and 'x.txt' join to /home/a/x.txt without a
            // separator.
            const QString path = HavrelExtension::trimFirstLastCharacters(rows.stringForColumnIndex(1))
                                 + HavrelExtension::trimFirstLastCharacters(rows.stringForColumnIndex(0));
            out << QVariantMap{{QStringLiteral("FILE_PATH"), path},
                               {QStringLiteral("CHECKSUM_FILELMD"), rows.stringForColumnIndex(2)},
                               {QStringLiteral("FILE_SIZE"), rows.longLongIntForColumnIndex(3)},
                               {QStringLiteral("CHECKSUM_VALUE"), rows.stringForColumnIndex(4)},
                               {QStringLiteral("CHECKSUM_FILESEEKID"), rows.stringForColumnIndex(5)},
                               {QStringLiteral("CHECKSUM_FOLDERSEEKID"), rows.stringForColumnIndex(6)},
                               {QStringLiteral("CHECKSUM_FULLPATHSEEKID"), rows.stringForColumnIndex(7)}};
            paths << path;
        }
    });
    // Done after the read has ended, with exactly the paths that were returned. The SELECT asks
    // for CONSIDERED = 0, so this flag is what keeps a later call from handing out the same files.
    setConsideredForFilePaths(paths, profile, backupType);
    return out;
}
