#pragma once
// The daemon's side of enumeration: requests from the applications ("Enumeration",
// "DeleteOperation") turned into runs of the backup-set enumerator.
//
// A full request replaces the profile's enumerator: the old one is
// stopped and dropped from the registry (its thread keeps its own
// reference until it has ended), the index is emptied, and a new
// enumerator walks the set on a thread of its own. Paths added to the set
// are walked at once by the registered enumerator, but only those that lie
// inside the set's entries; paths removed from the set leave the index.
//
// An immediate enumeration ("EnumerationNow": from the settings, or after
// the set or its exclusions changed) never empties the index under a running
// backup: the backup is stopped with the reason, the set enumerated again,
// and the backup started again once the stopped one has ended.
#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include "protocol/EnumerationMessages.h"

#include <memory>
#include <optional>

class DedupFileEnumeration;

namespace EnumerationRequests {

// Profile, user and set type of a request ("Profile" or "profileName";
// "Username" when not empty, else "UserName", else "solvaneUserName";
// "BackupsetType", "Online" when absent).
struct Target {
    QString profile;
    QString user;
    QString backupType;
};
Target targetOf(const EnumerationRequest &request);
// The daemon's own request to walk an account's online set.
EnumerationRequest onlineRequest(const QString &user, const QString &profile);

// Algorithm of a full start or restart.
void startEnumeration(const EnumerationRequest &request);
// The same for a request the core operations build as a map.
void startEnumeration(const QVariantMap &request);
// A new enumerator, registered for the profile and set type.
std::shared_ptr<DedupFileEnumeration> createFileEnumerationObject(const QString &user, const QString &profile,
                                                                  const QString &backupType);
std::shared_ptr<DedupFileEnumeration> enumeratorFor(const QString &profile, const QString &user,
                                                    const QString &backupType);
void insertFilesDB(const EnumerationRequest &request);
void deleteFilesDB(const EnumerationRequest &request);
// Enumerate now from the settings: the user's online backup stops (it
// starts again once the set is enumerated again) and the user's
// "LastEnumeratedTime" in the scheduled-enumeration settings becomes now.
// Only for a profile whose last login names an account with such settings.
void enumerationNowFromSetting(const QString &user, const QString &profile);
// Set by an enumerate-now of the user, taken (and cleared) by the stop of
// that user's backup for a changed set, whose reason it words.
void setVerifyNowPressed(const QString &user);
bool takeVerifyNowPressed(const QString &user);

// The core operations' stop and restart ({"userName", "profileName",
// "cancelType"}): stops the user's online backup with that reason,
// enumerates the set again and queues the backup to start once the stopped
// one has ended. Installed by the core operations at start-up; without it a
// restart only enumerates again.
using StopAndRestartHandler = std::function<void(const QVariantMap &details)>;
void setStopBackupAndRestartHandler(StopAndRestartHandler handler);
bool hasStopBackupAndRestartHandler();
// "UpdateFileCount" with the index's totals (zeros without an index).
void updateFileDetailsClient(const QString &profile, const QString &user, const QString &backupType, bool isCDP,
                             bool afterDelete);
// Scheduled enumeration: whether the settings entry of a user
// ({"EnumerationTime", "LastEnumeratedTime", "VerifySelection",
// "EnumerationFrequency"}) is due at now.
bool isEnumerationDue(const QVariantMap &entry, const QDateTime &now);
// The 30-second check over every profile of the machine (home -> name).
void checkForEnumeration(const QMap<QString, QString> &homeDirProfile);
// Start-up: a full enumeration for every profile whose last login was a
// deduplicating storage-service account.
void StartEnumerationForDedupAccounts(const QMap<QString, QString> &homeDirProfile);
// A fresh enumeration of the user's online set in every profile whose last
// login was that account (after the account's kind changed).
void reStartEnumerationForUser(const QString &user, const QMap<QString, QString> &homeDirProfile);
// ---- The account's last file index -------------------------------------
struct LastIndexRequest {
    QString deviceId;
    QStringList proxyArguments; // the proxy argument, and its password file
    QString passwordFile;       // paths of 0600 files holding the secrets
    QString privateKeyFile;
    QString port;
    QString userName;           // the account (lower-cased on the line)
    QString serverName;
};
// The utility's command line of the fetch, in the order it takes it.
QStringList lastIndexArguments(const LastIndexRequest &request);
// The attributes of the reply's first element: the first line that is not
// empty and not "connection established"; empty when there is none.
QVariantMap lastIndexReplyItem(const QString &output);
// The user's device id from the device-information file (absent without the
// file); the daemon controller keeps it and the server root.
std::optional<QString> fetchDeviceIdAndServerRoot(const QString &user, const QString &profile);
// Asks the utility for the account's last file index. A deduplicating
// account known from its settings compares the server's last index rebuild
// with "LastCreateTime.txt" and keeps the newer one; any other account keeps
// the index as its file index for deduplication. Without login details,
// device id or output nothing changes.
void getLastIndexAndUpdate(const QString &user, const QString &profile);
void checkForLastCreateTimeWithDetails(const QVariantMap &item, const QString &user, const QString &profile);
// Called (user, profile) when the server's index was rebuilt since the
// saved time: the account database is then downloaded anew. Installed by
// the account databases' start-up; nothing happens without one.
using AccountDatabaseRebuildHandler = std::function<void(const QString &user, const QString &profile)>;
void setAccountDatabaseRebuildHandler(AccountDatabaseRebuildHandler handler);
bool hasAccountDatabaseRebuildHandler();

// A per-user file of the profile's account (a side-list settings key formed
// with the profile's home and the account), and how the daemon writes such
// files: 0600, the profile's own, without following a link in the home.
QString userFilePath(const QString &user, const QString &profile, const QString &key);
AtomicFile::Options userFileOptions(const QString &profile);

// The "Enumeration" message.
void enumerationMessage(const EnumerationRequest &data);

// Requests are handled one at a time, in the order they came, away from the
// channel's thread (the daemon's start-up sends the channel's "Enumeration"
// and "DeleteOperation" requests, the last-index fetch of a sign-in and the
// scheduled check here).
void inRequestQueue(std::function<void()> work);
// The same for work whose answer is the state when it runs (the file counts
// a registration asks for): while one for key waits in the queue, another
// for it is not added, so one user's stream of registrations keeps one
// place in the queue, not one a registration, ahead of other users'
// requests. A request made once the waiting one has started is queued.
void inRequestQueueOnce(const QString &key, std::function<void()> work);
// The scanning state of a profile's set to its application, through the
// daemon controller (nothing without one).
void sendScanningStatus(const QString &backupType, const QString &profile, const QString &user, bool shouldStop,
                        bool isDBUpdate);

} // namespace EnumerationRequests
