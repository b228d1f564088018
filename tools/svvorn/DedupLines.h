#pragma once
// Dedup list lines and the keys dedup upload records carry.
//
// A dedup account's upload list names each file with what the caller knows
// of its content:
//   <path>:<checksum>$<mtime>$<size>$<fileSeekID>$<folderSeekID>$<fullPathSeekID>
// with mtime and size as 20 decimal digits. A path may itself hold ":" or
// "$", so a line is read from the right: the last five "$" fields, then the
// last ":" before them. Only a line of exactly that shape (both numbers 20
// digits) is a dedup line; any other line is a plain path.
//
// Their records add:
//   chk              the checksum of the content stored (MD5, lower-case
//                    hex: the stand-in's choice)
//   initial_checksum the checksum the line gave
//   checksum_changed "1" when the line gave a checksum and the content's
//                    differs from it (the file changed since it was
//                    checksummed), else "0"
//   complete_seekid  the line's full-path seek id, or one the store keeps
//                    per path when the line has none ("", "NA", "0")
//   version          the file's version in the store
#include "Output.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace Svvorn {

struct DedupLine {
    QString path;
    QString checksum;
    QString modificationTime; // 20 digits
    QString size;             // 20 digits
    QString fileSeekID;
    QString folderSeekID;
    QString fullPathSeekID;
};

// The fields of a dedup line, or nothing for a plain path.
std::optional<DedupLine> parseDedupLine(const QString &line);

// MD5 of a file's content in lower-case hex; null when it cannot be read.
QString contentChecksum(const QString &path);

// Adds the dedup keys to a record of the file stored at storePath from
// localFile, version its version; the keys named in leftOut are not added.
void addDedupKeys(Record &record, const DedupLine &line, const QString &localFile, const QString &storePath,
                  int version, const QStringList &leftOut = {});

} // namespace Svvorn
