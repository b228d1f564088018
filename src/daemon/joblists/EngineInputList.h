#pragma once
// EngineInputList: the numbered input list of one engine run, the file the
// transfer utility reads with "--files-from=". One list kind per use:
//
//   kind                 folder                      name         lines
//   ordinary backup      the backup operation folder "File"       <= 1,000
//   Wi-Fi small files    the same folder             "Wifi_File"  <= 1,000
//   restore              the restore operation folder "File"      <= 1,000 (+1)
//   link                 the link folder             "File"       <= 4,000
//
// A list is named <folder>/<name>_<index> (indexes from 0, counted per name
// and folder by whoever writes the lists). Every line ends with a line feed,
// the last one too (see utility/PathList.h), and the UTF-8 text replaces the
// file atomically: an engine never sees half a list.
//
// A line holds one path, so a path with a line feed in it cannot be listed:
// it would be read as two paths. Writers leave such paths out, count them
// and say so (SolvaneOperationProcessesFilesCreator::admitPath).
//
// Line forms:
//   plain        <absolute path>
//   dedup        <path>:<checksum>$<mtime>$<size>$<fileSeek>$<folderSeek>$<fullSeek>
//                mtime (seconds since 1970, local "MM-dd-yyyy HH:mm:ss") and
//                size left-padded with "0" to 20 digits
//   link         <dedup line>27α/ß20<target>$<version>$<repository>$<flag>
//                target "NA" when it holds ":"; version "1" and repository
//                "NA" without a matched copy; flag "1" with a repository
//   restore      leading line (the 29-character root marker, "//" for a
//                local restore, or a server folder), then one "/..." entry a
//                line; a classic account's list ends with the snapshot
//                number or "*"
//   version      <file>_HVVER<nnn> (at least three digits), snapshot
//                entries <file>_HVVER00<text>
// A dedup or link line is read from the right by the utility: a path may
// itself hold ":" or "$".
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace EngineInputList {

// List names.
QString backupListName();    // "File"
QString wifiSmallListName(); // "Wifi_File"

inline constexpr int kLinesPerList = 1000;
inline constexpr int kLinesPerLinkList = 4000;

// "<folder>/<name>_<index>"; a folder that already ends in "/" gets no
// second one (the operation folders do).
QString filePath(const QString &folder, const QString &name, quint64 index);

// The file's bytes: every line ends with a line feed, the last one too
// (rsync's daemon rejects a last name without one), UTF-8.
QByteArray encode(const QStringList &lines);

// Writes the list atomically (mode 0600). False, with the reason in
// *error, when it could not be written; the earlier file, if any, stays.
// With a trusted base (the home the operation folder lies in) the list is
// written from there down without following a link.
bool write(const QString &path, const QStringList &lines, QString *error = nullptr,
           const QString &trustedBase = QString());

// A path that cannot be one line of a list.
bool containsLineBreak(const QString &path);

// The text left-padded with "0" to 20 characters; a text of 20 or more
// characters comes back as it is.
QString appendZeroesToString(const QString &digits);

// Seconds since 1970 of a local "MM-dd-yyyy HH:mm:ss" text, as decimal
// text; "0" when it does not parse, null for null.
QString convertDateFormatToUnix(const QString &text);

// The dedup line of one file.
QString dedupChecksumLine(const QString &path, const QString &checksum, const QString &modificationDate,
                          quint64 size, const QString &fileSeekID, const QString &folderSeekID,
                          const QString &fullPathSeekID);
// The same from a file-state record ("FILE_PATH", "CHECKSUM_VALUE",
// "CHECKSUM_FILELMD", "FILE_SIZE", "CHECKSUM_FILESEEKID",
// "CHECKSUM_FOLDERSEEKID", "CHECKSUM_FULLPATHSEEKID").
QString dedupChecksumLine(const QVariantMap &record);

// The 7-character separator of a link line ("27α/ß20", 9 UTF-8 bytes).
const QString &linkSeparator();
// A link line: the linked file's dedup line, then the stored copy whose
// content it reuses. An empty version means no matched copy ("1"); an
// empty repository gives "NA" and flag "0".
QString linkLine(const QString &dedupLine, const QString &targetPath, const QString &version,
                 const QString &repository);

// Restore leading lines.
const QString &relativeRootMarker(); // 14 "$", then 15 "#"
QString localRestoreRootLine();      // "//"

// "<file>_HVVER007", "<file>_HVVER012", "<file>_HVVER123".
QString versionedName(const QString &fileName, int version);
// Snapshot entries: "<file>_HVVER00<text>", the text unchanged.
QString snapshotVersionedName(const QString &fileName, const QString &versionText);

} // namespace EngineInputList
