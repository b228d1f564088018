#pragma once
// The listing of an account's files on the server, and its merge into the
// account's listing mirror ("<user>.hv" in the account's mirror folder).
//
// A storage-service account is listed by the storage utility's search of
// the account's computer folder ("--search --file", files only, at any
// depth); each record becomes a mirror row (FILEPATH the mirror form of
// the record's path, FILE_LMD its date text, FILE_SIZE its size, "NA"
// elsewhere). Paths holding "backup_restore_logs_do_not_delete" and "."
// are left out.
//
// A classic account's server writes the account's list into its listing
// file at the account's top when asked to (ClassicListingRequest); the
// file is downloaded with the rsync-protocol utility
// (ClassicListingDownload) and parsed (ClassicListingParser).
//
// The merge builds the new catalogue beside the mirror, carries the
// values only this computer knows (backup time stamp, sync date and the
// date and size recorded with them) over from the old mirror onto the
// same paths, and renames the new file over the mirror, so that a crash
// leaves one or the other whole. A listing that failed or gave no file
// never replaces the mirror. After a merge the account's details say
// "Is listing done for recalculate" and date it ("Login Date").
//
// Runs on the mirror update's thread; the utility's wait is bounded.
#include <QList>
#include <QString>

namespace MirrorListing {

struct Row {
    QString path;   // mirror form
    QString date;
    qint64 size = 0;
};

// The rows of a search output (records of files; folders and other lines
// are skipped).
QList<Row> rowsOfSearchOutput(const QString &text);

// Replaces the mirror in folder by the rows, carrying the old mirror's
// client values over. No rows: false, the mirror as it was.
bool replaceMirror(const QString &folder, const QString &user, const QList<Row> &rows, QString *why);

// Lists a storage-service account and merges the listing: false (and the
// mirror unchanged) when the account cannot be listed.
bool listStorageAccount(const QString &profile, const QString &user, QString *why);

// The rows of a classic account's downloaded listing file, read in
// chunks; the listing files themselves are left out.
QList<Row> rowsOfClassicListing(const QString &file);

// Lists a classic account: the server is asked to write its list, the
// list is downloaded (as the account's backups connect) and merged. False
// (and the mirror unchanged) when any step fails or the list holds no file.
bool listClassicAccount(const QString &profile, const QString &user, QString *why);

// The used quota of a classic account worked out again from its mirror
// (the sum of its sizes, in megabytes) into the account's user-details
// file; the total stays as it was. The finished progress catalogues beside
// the mirror count too: they are merged into a copy of the mirror in a
// root-only folder, and the mirror and the catalogues stay as they are.
// Nothing without a mirror.
bool updateQuota(const QString &profile, const QString &user);

// The listing the mirror update runs for an account whose mirror is due.
void listAccount(const QString &profile, const QString &user);

} // namespace MirrorListing
