#pragma once
// The catalogue side of a single-run upload to a local destination (the
// attribute lists of a local backup's Time Machine stores): every file the
// utility reports stored is entered in the destination drive's index, so
// that a restore from the drive brings it back beside what it belongs to.
#include <QString>

class HVBackupProgressLogger;

namespace LocalUploadRecords {

// The destination's index, as the backup that made the upload writes it.
struct Destination {
    QString indexFolder; // the account's index folder on the drive
    QString drive;       // the drive's mount point
    QString user;        // the account
    QString mpcName;     // the computer's folder
    bool dedup = false;
};

// Backup.parseServerOutputAndUpdateDB: each record line of the utility's
// output becomes an index row of the file named by the origin path (the
// computer's folder taken out) and the record's file name; lines that are
// no record are passed over. False when the index could not be written.
// The count of lines entered goes to the logger's daemon trace.
bool parseServerOutputAndUpdateDB(const QString &output, const QString &originPath, const Destination &destination,
                                  HVBackupProgressLogger &logger);

} // namespace LocalUploadRecords
