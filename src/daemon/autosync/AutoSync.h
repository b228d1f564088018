#pragma once
// Automatic sync of a classic or storage-service account: files that were
// backed up once and have since gone from this computer are deleted from
// the account and from its listing mirror.
//
// A run walks the mirror rows under each folder of the last backup set
// that the latest backup did not touch and looks at the disk:
//   - a present file keeps (or gets back) SYNC_DATE "NA";
//   - a missing file gets the date it was first found missing; once it has
//     been missing for the configured number of days ("mNumberOfDays") it
//     is a candidate; on a classic account with a folder per computer, a
//     folder gone with its content is one candidate (its highest missing
//     level below the set's folder), not one per file;
//   - a file whose state cannot be told (unmounted volume, permission
//     error, any failure but ENOENT) is left exactly as it was.
// When the candidates are no more than the configured share of the mirror
// ("mPercentageOfFiles"), they are deleted on the server: a classic
// account's through its delete script, a storage-service account's by the
// storage utility's delete of the items (with the thumbnails the server
// keeps beside images; the thumbnail rows themselves are never judged).
// Only the paths the server confirms ("unlink"/"rmdir <path>" from the script, a
// "deleted" record or "No such file or directory" from the utility) are
// logged as deleted and leave the mirror. Above the share nothing is deleted and
// the session logs list the candidates for the user. A run with
// candidates ends with one day-log record and the upload of its session
// record and lines to the account's log folder (AutoSyncLog); it writes
// nothing that a backup's summary reads.
//
// Every run keeps its own sets and logs: runs of different accounts share
// nothing.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class AutoSyncLog;

namespace AutoSync {

// Paths the delete script must never receive.
bool canDelete(const QString &path);

// The form bodies of the delete requests: user and password, then
// "path1=", "path2=", ... with "+" and "&" in paths written as
// "plus_encode_mac" and "and_encode_mac"; at most 25 paths a request, and
// a path joins only while the request text stays shorter than the limit
// (a path that alone does not fit is left out). Values are form-escaped.
QList<QByteArray> deleteRequests(const QString &user, const QString &password, const QStringList &paths,
                                 int limit = 8000);

struct ScriptReply {
    QStringList deleted;    // paths the server says it removed
    bool invalidPath = false;
};
// "unlink <path>" (a file) and "rmdir <path>" (a folder) lines (a
// "//"-rooted path comes back "/"-rooted) and "Invalid path." lines;
// anything else is ignored.
ScriptReply parseScriptReply(const QByteArray &reply);

enum class Presence { Present, Missing, Unknown };
// Missing only for an absolute path on a mounted volume, not a network
// share, that lstat finds absent (ENOENT); never through a link.
Presence presence(const QString &path);

struct Outcome {
    qint64 total = 0;       // rows of the mirror
    QStringList candidates; // server paths judged deletable
    double share = 0;
    bool overLimit = false;
    QStringList deleted;    // confirmed by the server, gone from the mirror
    QString sessionLog;     // empty when the run had nothing to delete
};

// What a run is for. The cleanup of a legacy unlimited read-write account
// judges every mirror file under the backup set, whatever the last backup
// touched, and a missing file is a candidate at once; the share limit
// still holds (the account's own, else kLegacyDefaultLimit), as does the
// rule that a file whose state cannot be told stays. Its logs name it
// (its own header, day-log code 18, upload type "Delete").
enum class Purpose { AutomaticSync, LegacyUnlimitedCleanup };
constexpr double kLegacyDefaultLimit = 5.0;

// One run for an account whose mirror exists; backupSet: the paths of the
// backup that asked for it (for the legacy cleanup, the account's set);
// computer: its folder on the server (a storage-service account's own
// folder when empty).
Outcome run(const QString &profile, const QString &user, const QStringList &backupSet, const QString &computer = {},
            Purpose purpose = Purpose::AutomaticSync);

// The lines of the storage utility's delete output that are records: a
// "deleted" record as "Deleted [<time>] File: <name>", any other record's
// operation as it stands, each to the delete's logs (AutoSyncLog).
void logDeleteReply(AutoSyncLog &log, const QString &output);

} // namespace AutoSync
