#pragma once
// SVServerDatabaseDownloader: fills the account database of a deduplicating
// account from the service's list of what the account holds, page after
// page ("--search --dedup-search --file --rowid=<row> --limit=4000"). Each
// page's result lines (longer than 100 characters, with a file name and a
// checksum) become AccountDBRecords; the last row reference received is
// where the next page starts, and it is kept in the row-id file, so that a
// download that ended in an error resumes there. The service's
// 'item items_found="0"' ends the download: the marker file (while it
// exists the account database counts as not downloaded), the row-id file
// and the error-time file go.
//
// Results: Completed; Failed when the utility's error file named a device
// or encryption error (its time goes in the error-time file, and a new
// download follows 1,800 s later); MaxConnections for the service's "max
// connections dedup search (50) reached" (its time goes in the
// last-download file: no scheduled download starts within 3,600 s of it);
// Stopped for every other end short of the list's end (a device text in
// the output of a page with neither rows nor the list's end, a page not
// read whole or not stored whole, a run without rows):
// nothing is planned, the database stays pending and the next download
// resumes from the row reached. A page whose rows leave the row reference
// where it was (its last row has none, or the one the page started at)
// ends the download so: the next page would ask for the same rows again,
// for ever.
//
// The password and the private key reach the utility as paths of 0600
// files that exist for the run alone; the trace of the arguments shows
// neither.
#include "operations/DedupSearchPage.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

class SVServerDatabaseController;

class SVServerDatabaseDownloader : public DedupSearchDownloader {
public:
    static constexpr int kPageLimit = 4000;
    static constexpr int kLineMinimum = 101;
    static constexpr qint64 kMaxConnectionsWaitSeconds = 3600;
    static constexpr qint64 kRestartAfterFailureSeconds = 1800;

    SVServerDatabaseDownloader(const CoreOperationsContext &context, const QString &userName, const QString &profileName,
                               std::shared_ptr<SVServerDatabaseController> account);

    // Runs the pages to the end or the first error that ends the download.
    Result main();
    // Nothing stops an account download once started: it runs to its end
    // or its first error.
    bool isStopped() const override { return false; }

    QString accountDBRowID() const { return mRowID; }
    // Which result lines become records: the paged downloads take those
    // with a file name and a checksum, the one-run recreation every line
    // with a file name (a file the service lists without its checksum is
    // still the account's).
    enum class Admission { NameAndChecksum, Name };
    // The AccountDBRecords of an output block (lines over 100 characters,
    // admitted as admission says).
    static QVariantList parseDedupSearchData(const QString &block, Admission admission = Admission::NameAndChecksum);

    // Whether the account database counts as downloaded: it exists and no
    // download of it is unfinished.
    static bool isAccountDBDownloadedForUser(const QString &user, const QString &profile);
    // Downloads the account database of the registry's controller unless
    // it counts as downloaded; one download of an account at a time (a
    // second caller waits, then finds it done). Nothing when there was
    // nothing to do.
    static std::optional<Result> downloadWhenNeeded(const CoreOperationsContext &context, const QString &user,
                                                    const QString &profile);
    // The same as the setting "AccountDBRecreationRun" chooses it: at "1"
    // the one run of SVAccountServerDBDownloader (Completed or Failed),
    // else the pages. Every download a backup or the scheduling starts
    // comes through here.
    static std::optional<Result> downloadChosenWhenNeeded(const CoreOperationsContext &context, const QString &user,
                                                          const QString &profile);
    // The registry's account-database updater of user and profile, writing
    // to the registry's account and file-state databases once the account
    // database counts as downloaded.
    static std::shared_ptr<class SVServerDatabaseUpdater> accountUpdaterForUser(const QString &user, const QString &profile);
    // Whether a scheduled download may start now: not within 3,600 s of
    // the service refusing one for too many connections.
    static bool mayStartScheduledDownload(const QDateTime &now = QDateTime::currentDateTimeUtc());

    static QString markerPath(const QString &user, const QString &profile);
    static QString rowIdPath(const QString &user, const QString &profile);
    static QString errorTimePath(const QString &user, const QString &profile);
    static QString lastDownloadPath();

private:
    QStringList paging() const override;
    std::shared_ptr<SVServerDatabaseController> mAccount;
};
