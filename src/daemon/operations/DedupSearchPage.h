#pragma once
// One page of a deduplicating account's search with the dedup build of the
// storage utility, as the account-database and repository downloads run
// it: the command line, the run and what its output says.
//
// The password and the private key reach the utility as paths of 0600
// files that exist for the run alone; the traced command line shows
// neither.
#include "operations/CoreOperationsContext.h"
#include "platform/AtomicFile.h"
#include "records/SolvaneUniversalErrorParserController.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QMutex>

#include <functional>
#include <memory>
#include <optional>

namespace DedupSearchPage {

inline constexpr int kPageLimit = 4000;

// A file of the account's dedup folder by its settings key; empty without
// a home or for an unsafe name.
QString accountFile(const char *key, const QString &user, const QString &profile);
// The account's login details (empty when they cannot be read).
QVariantMap loginDetails(const QString &user, const QString &profile);
// The device identifier of the account (its device file, else the
// daemon's table of devices).
QString deviceId(const QString &user, const QString &profile);

// The proxy argument of the account's proxy settings ("--proxy=" without
// a proxy).
QString proxyArgument(const QString &user, const QString &profile);

// The command line after the executable: the search flags (the mode
// first: "--search", "--search3"), the device, the
// page files, the proxy, the secrets' files, paging (in the caller's
// order), the port (the registry's) and the account's top.
// The account and its server are the given login details'.
QStringList arguments(UserDS &users, const QVariantMap &login, const QString &user, const QString &profile,
                      const QStringList &searchFlags,
                      const QString &outputPath, const QString &errorPath, const QString &passwordFile,
                      const QString &keyFile, const QStringList &paging);
// The command line as the trace shows it: without the secrets' files.
QString tracedArguments(QStringList arguments);

struct Page {
    QString output;
    QString errors;
    // Why the page's output or error file could not be read whole (empty
    // when both were): such a page is a failed one, never an empty one.
    QString readError;
};
// The account's private key for its searches: the key stored for the
// account (root's own file), else the one its login details hold; empty
// for an account on the default key.
QString privateKey(const QVariantMap &login, const QString &profile);
// The pause between a page's failed attempt and the next.
inline constexpr qint64 kRetryPauseMs = 1000;
// Passing: a page whose error file reports a failed lookup of the server
// or a network failure runs again, at most 3 times, each after
// kRetryPauseMs (the port becomes "--port=4437", and after a failed lookup
// the server's address takes the place of its name); the page returned is
// the last attempt's; no retry follows once stopped() answers true. None:
// the page runs once.
enum class Retries { None, Passing };
// Runs one page; arguments gets the paths of the secrets' files.
Page run(const QVariantMap &login, const QString &profile, const QString &outputPath, const QString &errorPath,
         const std::function<QStringList(const QString &passwordFile, const QString &keyFile)> &arguments,
         Retries retries = Retries::None, const std::function<bool()> &stopped = {});

// The lock that keeps one download of a kind ("account", "repository")
// of a user at a time.
std::shared_ptr<QMutex> downloadLock(const QString &kind, const QString &user);
// The folder of a download's page files, its temporary files and its
// cancel file: root's alone, outside the user's home (the utility runs as
// root and writes there), made afresh; empty, with why, when it cannot be
// made.
QString pageFolder(const QString &user, const QString &profile, const QString &name, QString *why);
// Removes a folder pageFolder() made, with what the run left there.
bool removePageFolder(const QString &folder, QString *why);
// Records now as the time the service refused a download for too many
// connections (the last-download file).
void recordRefusal(const QString &lastDownloadPath);

// Whether the lower-cased text holds a device or encryption error, the
// service's refusal for too many connections, or the end of the list.
bool isDeviceError(const QString &lower);
bool isMaxConnections(const QString &lower);
bool isEndOfList(const QString &lower);

} // namespace DedupSearchPage

// What the account-database and repository downloads share: their result,
// the position they resume at, the command line traced once, the setup of
// a run and the run of one page. They differ in how a page ends the
// download: the repository's keeps its position after each stored page and
// stores nothing of a failed one; the account's tries a device error once
// more and keeps its position when the download ends.
class DedupSearchDownloader {
public:
    enum class Result { Completed, Failed, MaxConnections, Stopped };

    int pagesRun() const { return mPagesRun; }
    // The command line of a page: the search flags, then the paging (the
    // next page's position among them) in the download's order.
    QStringList arguments(const QVariantMap &login, const QString &outputPath, const QString &errorPath,
                          const QString &passwordFile, const QString &keyFile) const;

protected:
    // name: the download's name in the trace; rowIdPath: the file of its
    // position (read here); context: the registry and the logger it
    // works with.
    DedupSearchDownloader(const CoreOperationsContext &context, const QString &userName, const QString &profileName,
                          QString name, const QString &rowIdPath, QStringList searchFlags);
    virtual ~DedupSearchDownloader() = default;

    // A run's files: the home they lie in, the marker and the page files.
    struct Run {
        QString home;
        AtomicFile::Options options;
        QString marker;
        QVariantMap login;
        QString folder;
        QString output;
        QString error;
    };
    // Writes the marker unless it exists, reads the login and makes the
    // page folder folderName; false when one of them fails (a page folder
    // that cannot be made is traced).
    bool prepareRun(Run &run, const QString &markerPath, const QString &folderName) const;
    // The previous page's files go, then the utility runs one page with
    // the command line of arguments(); none (traced) when a page after the
    // first finds the login details unreadable.
    std::optional<DedupSearchPage::Page> runPage(Run &run);
    // Whether the page's files could not be read whole, traced: rows that
    // were not read are no page without rows, and the download ends failed
    // to resume at this page.
    bool isUnread(const DedupSearchPage::Page &page) const;
    virtual QStringList paging() const = 0;
    // Whether the download is to ask for no further page (no retry of the
    // page either).
    virtual bool isStopped() const = 0;
    void trace(const QString &line) const;
    // Whether an error text (lower-cased) is one to try again later: the
    // error parser finds a network or retry error, the account
    // deduplicates, and no row has come yet (rows already stored mean the
    // service answers; the download resumes from them instead).
    bool isRetryableError(const QString &lower, bool outputReceived);

    const CoreOperationsContext mContext;
    const QString mUserName;
    const QString mProfileName;
    const QString mName;
    const QStringList mSearchFlags;
    // The row reference the next page starts at.
    QString mRowID = QStringLiteral("0");
    int mPagesRun = 0;
    mutable bool mIsArgumentsWritten = false;
    SolvaneUniversalErrorParserController mErrorParser;
};
