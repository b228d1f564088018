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

#include <memory>

class SVDatabaseWrapper;

namespace MirrorListing {

struct Row {
    QString path;   // mirror form
    QString date;
    qint64 size = 0;
};

// The rows of a search output (records of files; folders and other lines
// are skipped).
QList<Row> rowsOfSearchOutput(const QString &text);

// The new catalogue of a listing, "<user>.listing.hv" beside the mirror,
// written as the listing is read: rows go in transactions of kBatch, so a
// listing of millions of files is never held whole. The mirror stays the
// old one, whole, until install() renames the new catalogue over it; a
// listing that fails or ends without a file leaves the mirror as it was
// and the new catalogue is removed. A row whose insert fails is left out;
// the others stay.
class FreshListing {
public:
    static constexpr int kBatch = 1000;
    FreshListing(const QString &folder, const QString &user);
    ~FreshListing();
    FreshListing(const FreshListing &) = delete;
    FreshListing &operator=(const FreshListing &) = delete;
    bool begin(QString *why);
    bool add(const QList<Row> &rows, QString *why);
    // The last rows, the old mirror's client values carried over, and the
    // rename over the mirror.
    bool install(QString *why);
    // Rows written so far.
    qint64 rows() const { return mRows; }

private:
    bool flush(QString *why);
    QString mFolder, mUser, mFreshPath;
    std::unique_ptr<SVDatabaseWrapper> mListing;
    QList<Row> mPending;
    qint64 mRows = 0;
    bool mFailed = false;
    bool mInstalled = false;
};

// Replaces the mirror in folder by the rows, carrying the old mirror's
// client values over. No rows: false, the mirror as it was.
bool replaceMirror(const QString &folder, const QString &user, const QList<Row> &rows, QString *why);

// Lists a storage-service account and merges the listing: false (and the
// mirror unchanged) when the account cannot be listed.
bool listStorageAccount(const QString &profile, const QString &user, QString *why);

// A classic account's downloaded listing file, read in chunks, parsed and
// handed to the new catalogue as it goes; the listing files themselves are
// left out.
bool writeClassicListing(const QString &file, FreshListing &fresh, QString *why);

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
