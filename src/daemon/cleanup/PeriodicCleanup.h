#pragma once
// Periodic cleanup: once a day, for every local user whose signed-in
// storage-service account has it switched on, the server copy of a backed-up
// file that has been missing here for the configured number of days is
// deleted, as long as the files to delete are at most the configured share
// of all the files looked at.
//
// "Missing" is strict: lstat must say ENOENT and the file's volume must be
// mounted; a file on an unplugged drive, in a folder that cannot be read or
// whose stat fails otherwise is neither dated nor deleted. Only paths the
// utility's output confirms as deleted (or as no longer on the server)
// leave the cleanup table. A run without a password or a target does not
// start the utility. One run at a time for the whole daemon.
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

#include <functional>

namespace PeriodicCleanup {

struct Settings {
    bool enabled = false;
    int days = 0;
    int percentage = 0;
};
// The account's entry in the profile's application defaults.
Settings settingsFor(const QString &profile, const QString &user);
// The profile's settings file the cleanup reads them from.
QString settingsPathFor(const QString &profile);

// Whether toDelete of total files may go: a share at most the limit.
bool shareAllowsDeletion(qint64 toDelete, qint64 total, int limit);

// Batches of the utility's delete lists: at most 5,000 paths each; a list
// longer than that goes in batches of 4,999 and the rest.
QList<QStringList> deleteBatches(const QStringList &paths);

// What one delete run's output and error text confirm as gone: the
// items reported "deleted" and those the server says it does not have.
// endingStatus, when given, gets the "op" of the first record read that is
// not a deleted item (the summary record's is empty), the record that ends
// the run's list of deletions; it is left alone when there is none. The
// records after it are still read: a deleted item must leave the table.
QStringList confirmedDeletions(const QString &output, const QString &errorText, std::optional<QString> *endingStatus = nullptr);

// Deletes server paths of a storage-service account (the computer folder
// first) with the utility, each image with the thumbnails the server keeps
// beside it; the paths the utility confirms gone (or says it does not
// have). A run that reports an error sets *failed and gives its reason to
// log; no password or no server runs nothing and fails. output, when
// given, gets each run's output as the utility wrote it.
QStringList deleteWithUtility(const QString &profile, const QString &user, const QStringList &serverPaths,
                              const std::function<void(const QString &)> &log, bool *failed,
                              const std::function<void(const QString &)> &output = {});

// Whole days since a stored sync date; nothing for a text that is no date.
std::optional<qint64> daysSince(const QString &syncDate, const QDateTime &now);
QString syncDateText(const QDateTime &when);

// The result of one user's cleanup, for the caller's trace and for tests.
struct Outcome {
    int dated = 0;            // newly found missing
    int present = 0;          // found present again
    QStringList chosen;       // server paths chosen for deletion
    QStringList deleted;      // local paths confirmed deleted
    bool skippedForShare = false;
    bool refused = false;     // no password or target
    QString sessionLog;
};
Outcome runForUser(const QString &profile, const QString &user);

// The daily entry: every profile (home -> name) in turn; returns at once
// while a run is under way.
// capLogs keeps the daemon's logs within their size caps; it runs before
// each user's cleanup.
void performPeriodicCleanupOperation(const QMap<QString, QString> &homeDirProfile, const std::function<void()> &capLogs);

// Takes files of this computer (full local paths) that the server no
// longer holds out of the account's older catalogue, under the computer's
// folder there, so that no cleanup lists them again before the catalogue
// is next refreshed. Storage-service accounts only; nothing without a
// catalogue.
void removeFromOlderCatalogue(const QString &profile, const QString &user, const QStringList &paths);

} // namespace PeriodicCleanup
