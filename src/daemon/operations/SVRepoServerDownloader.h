#pragma once
// SVRepoServerDownloader: fills the repository database of a deduplicating
// account (every content the account's repository holds) from the
// service, page after page ("--search --dedup-search2 --file --limit=4000
// --rowid=<row>"). Each page's result lines (longer than 100 characters,
// with a file name and a checksum) become AccountDBRecords of the
// repository database; the row reference of the page's last record is
// where the next page starts.
//
// The position (the row-id file) is written after each page's rows are in
// the database, never before: a download that stops, fails or is killed
// leaves the position at the last page stored, and the next download
// resumes there. A page stored again after a kill between its rows and
// its position makes no second rows (the repository database keeps one
// row per path and checksum).
//
// The service's 'item items_found="0"' completes the download: the marker
// file goes (while it exists the repository database counts as not
// downloaded) and the page folder with it. A failed lookup of the server
// or a network failure runs the page again (DedupSearchPage::run). A
// device, key or utility error ("svvorn error: ..."), in the output or the
// error file, a network failure still there when the page's retries are
// spent, or a failed insert ends the download without completing it:
// nothing of that page is stored, and the marker and the last good
// position stay. "max connections dedup search (50) reached" ends it too,
// with its time in the last-download file, which holds the scheduled
// downloads for an hour. Any other error text is a warning: it is traced
// and the page's rows stand.
//
// The password and the private key reach the utility as paths of 0600
// files that exist for the run alone; the trace of the arguments shows
// neither.
#include "operations/DedupSearchPage.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class SVServerDatabaseController;

class SVRepoServerDownloader : public DedupSearchDownloader {
public:
    static constexpr int kPageLimit = DedupSearchPage::kPageLimit;

    SVRepoServerDownloader(const CoreOperationsContext &context, const QString &userName, const QString &profileName,
                           std::shared_ptr<SVServerDatabaseController> repository);

    // Runs the pages to the end or the first page that ends the download.
    Result main();

    QString repoDBRowID() const { return mRowID; }

    // Whether the repository database counts as downloaded: it exists and
    // no download of it is unfinished.
    static bool isRepoDBDownloadedForUser(const QString &user, const QString &profile);
    // Downloads into the registry's repository database of the account, one
    // download of an account at a time.
    static Result downloadForUser(const CoreOperationsContext &context, const QString &user, const QString &profile);

    // While a stop of the user's downloads stands, a download asks for no
    // further page: the one running ends after the page it has (its rows
    // and position stored), as Stopped, with the marker and the position
    // kept for the next download.
    static void setStopRequested(const QString &user, bool stop);
    static bool isStopRequested(const QString &user);
    // Called after each page's rows and position are stored (pages so
    // far); for tests that act between pages.
    void setPageObserver(std::function<void(int pages)> observer) { mPageObserver = std::move(observer); }

    static QString markerPath(const QString &user, const QString &profile);
    static QString rowIdPath(const QString &user, const QString &profile);

private:
    QStringList paging() const override;
    bool isStopped() const override { return isStopRequested(mUserName); }
    bool keepPosition(const QString &home) const;

    std::shared_ptr<SVServerDatabaseController> mRepository;
    std::function<void(int)> mPageObserver;
};
