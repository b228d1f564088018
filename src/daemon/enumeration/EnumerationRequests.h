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
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class ChannelDispatcher;
class DedupFileEnumeration;
class SolvaneDaemonController;

namespace EnumerationRequests {

// Profile, user and set type of a request ("Profile" or "profileName";
// "Username" when not empty, else "UserName", else "solvaneUserName";
// "BackupsetType", "Online" when absent).
struct Target {
    QString profile;
    QString user;
    QString backupType;
};
Target targetOf(const QVariantMap &request);

// Algorithm of a full start or restart.
void startEnumeration(const QVariantMap &request);
// A new enumerator, registered for the profile and set type.
std::shared_ptr<DedupFileEnumeration> createFileEnumerationObject(const QString &user, const QString &profile,
                                                                  const QString &backupType);
std::shared_ptr<DedupFileEnumeration> enumeratorFor(const QString &profile, const QString &user,
                                                    const QString &backupType);
void insertFilesDB(const QVariantMap &request);
void deleteFilesDB(const QVariantMap &request);
void enumerationNowFromSetting(const QString &user, const QString &profile);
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
// The "Enumeration" message.
void enumerationMessage(const QVariantMap &data);

// Installs the channel actions of "Enumeration" and "DeleteOperation".
void registerChannelActions(ChannelDispatcher &dispatcher);
void linkToDaemonController(SolvaneDaemonController *controller);

} // namespace EnumerationRequests
