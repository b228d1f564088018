/*
 * Composes the file names and text lines of the engines' input lists and writes the finished lists
 * to disk. A dedup line is built from its values or from a record, and a link line extends such a
 * dedup line with its target. The functions keep no state between calls; counting indexes and
 * limiting lines per list are left to the caller.
 */
#include "joblists/EngineInputList.h"

#include "platform/AtomicFile.h"
#include "records/EngineArgumentArray.h"
#include "utility/HVUtility.h"
#include "utility/PathList.h"

namespace EngineInputList {

QString backupListName()
{
    return QStringLiteral("File");
}

QString wifiSmallListName()
{
    return QStringLiteral("Wifi_File");
}

QString filePath(const QString &folder, const QString &name, quint64 index)
{
    // Both "/a" and "/a/" give "/a/File_0" for index 0; an empty folder gives a path in the root,
    // "/File_0".
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    return base + name + u'_' + QString::number(index);
}

QByteArray encode(const QStringList &lines)
{
    return PathList::bytes(lines);
}

// Lines are written as given: a path with a line feed has to be sorted out with containsLineBreak
// beforehand.
bool write(const QString &path, const QStringList &lines, QString *error, const QString &trustedBase)
{
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = trustedBase;
    return AtomicFile::write(path, encode(lines), options, error);
}

bool containsLineBreak(const QString &path)
{
    return path.contains(u'\n');
}

QString appendZeroesToString(const QString &digits)
{
    if (digits.size() >= 20)
        return digits;
    // "1024" becomes sixteen zeroes and "1024". The largest quint64 has 20 digits, so every size
    // fits the width.
    return QString(20 - digits.size(), u'0') + digits;
}

QString convertDateFormatToUnix(const QString &text)
{
    return HVUtility::convertDateFormatToUnix(text);
}

QString dedupChecksumLine(const QString &path, const QString &checksum, const QString &modificationDate,
                          quint64 size, const QString &fileSeekID, const QString &folderSeekID,
                          const QString &fullPathSeekID)
{
    // A missing date is passed on as empty text and ends up as twenty zeroes.
    const QString seconds = convertDateFormatToUnix(modificationDate.isNull() ? QStringLiteral("") : modificationDate);
    // All seven values go in with one arg() call, so a path containing "%2" is kept literally.
    return QStringLiteral("%1:%2$%3$%4$%5$%6$%7")
        .arg(path, checksum, appendZeroesToString(seconds), appendZeroesToString(QString::number(size)), fileSeekID,
             folderSeekID, fullPathSeekID);
}

QString dedupChecksumLine(const QVariantMap &record)
{
    return dedupChecksumLine(record.value(QStringLiteral("FILE_PATH")).toString(),
                             record.value(QStringLiteral("CHECKSUM_VALUE")).toString(),
                             record.value(QStringLiteral("CHECKSUM_FILELMD")).toString(),
                             record.value(QStringLiteral("FILE_SIZE")).toULongLong(),
                             record.value(QStringLiteral("CHECKSUM_FILESEEKID")).toString(),
                             record.value(QStringLiteral("CHECKSUM_FOLDERSEEKID")).toString(),
                             record.value(QStringLiteral("CHECKSUM_FULLPATHSEEKID")).toString());
}

const QString &linkSeparator()
{
    // The literal is split before "20" because a hex escape takes all hex digits that follow it;
    // "\x9F20" would be read as one escape.
    static const QString separator = QString::fromUtf8("27\xCE\xB1/\xC3\x9F" "20");
    return separator;
}

QString linkLine(const QString &dedupLine, const QString &targetPath, const QString &version,
                 const QString &repository)
{
    // For target "/t" with no version and no repository, the text after the separator is
    // "/t$1$NA$0".
    const QString target = targetPath.contains(u':') ? QStringLiteral("NA") : targetPath;
    const QString repo = repository.isEmpty() ? QStringLiteral("NA") : repository;
    const QString flag = repository.isEmpty() ? QStringLiteral("0") : QStringLiteral("1");
    return dedupLine + linkSeparator() + target + u'$' + (version.isEmpty() ? QStringLiteral("1") : version) + u'$'
           + repo + u'$' + flag;
}

const QString &relativeRootMarker()
{
    return EngineArgumentArray::rootLineMarker();
}

QString localRestoreRootLine()
{
    return QStringLiteral("//");
}

QString versionedName(const QString &fileName, int version)
{
    // The number is formatted apart from the file name, so a "%1" in the name stays untouched.
    // Version 1234 keeps all four digits.
    return fileName + QStringLiteral("_HVVER") + QStringLiteral("%1").arg(version, 3, 10, QLatin1Char('0'));
}

QString snapshotVersionedName(const QString &fileName, const QString &versionText)
{
    // The two zeroes are fixed, not padding: "7" gives "_HVVER007", but "12" gives "_HVVER0012".
    return fileName + QStringLiteral("_HVVER00") + versionText;
}

} // namespace EngineInputList
