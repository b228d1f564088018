#pragma once
// The stand-in's side of the storage service: a local store folder that
// keeps, per server name and account, the account's files, their earlier
// versions and the trash.
//
//   <store>/<server>/<user>/account.plist   {"password", optional "pvtkey"}
//   <store>/<server>/<user>/files/<path>    latest content of each file
//   <store>/<server>/<user>/versions/<h>/<n> earlier version n of the file
//                                           whose path has SHA-1 <h>
//   <store>/<server>/<user>/trash/files/..., trash/versions/...
//   <store>/<server>/<user>/tmp/            transfers in progress
//
// A file's current version is one more than its highest earlier version.
// A stored copy is readable by everyone (0644): a restore runs as the
// profile's user. The file's own permission bits are kept as data of their
// own, an extended attribute of the copy ("user.svvorn.mode", the octal
// bits as text), which goes with it into its versions and the trash.
// A server folder may be a symbolic link to another one inside the store
// (an address standing for a name, as after a failed name lookup).
#include "Arguments.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

#include <sys/stat.h>

namespace Svvorn {

// The store folder: $SOLVANE_VORN_STORE, else the default re-rooted under
// $SOLVANE_ROOT.
QString storeRoot();

enum class Area { Live, Trash };

struct StoredItem {
    QString name;       // last path component
    bool folder = false;
    qint64 size = 0;
    int version = 0;    // files only
    QDateTime modified;
    QString refId;      // stable per path
};

class Account {
public:
    // The account a remote operand names. Without a folder for the server
    // the lookup fails like a name that does not resolve; without the
    // account the run is refused like a wrong password. *errorText then
    // holds the line for the error stream.
    static std::optional<Account> open(const QString &store, const RemoteTarget &target, QString *errorText);

    QString folder() const { return mFolder; }
    const QVariantMap &settings() const { return mSettings; }

    // Where the latest content of a path lies (it may not exist).
    QString filePath(Area area, const QString &path) const;
    // Earlier versions of a file, ascending.
    QList<int> earlierVersions(Area area, const QString &path) const;
    // The current version of a stored file, 0 when there is none.
    int currentVersion(Area area, const QString &path) const;
    // The content of one version: the file itself for the current one, the
    // kept copy for an earlier one; a null text when there is none.
    QString versionPath(Area area, const QString &path, int version) const;
    // The version a snapshot ending at end holds of a file: the newest
    // whose stored copy was last modified on or before end (the store
    // keeps no upload times: a copy's time stands for when it was backed
    // up); 0 when none was.
    int snapshotVersion(Area area, const QString &path, const QDateTime &end) const;

    // A folder for transfers in progress, on the store's file system.
    QString tempFolder() const;
    // Makes the folder that will hold path (and its parents); false when a
    // file stands in the way.
    bool makeParent(Area area, const QString &path, QString *error) const;
    // Puts a finished transfer in place as the new content of path. The
    // previous content becomes an earlier version, unless keepVersion is
    // false, in which case it is simply replaced. Returns the version the
    // file has now, or 0 with *error set.
    int commit(Area area, const QString &path, const QString &tempFile, bool keepVersion, QString *error) const;

    // The item at a path, or nothing.
    std::optional<StoredItem> item(Area area, const QString &path) const;
    // The items of a folder, sorted by name.
    QList<StoredItem> children(Area area, const QString &path) const;
    // Where the earlier versions of a file lie (Manage.cpp).
    QString versionFolderOf(Area area, const QString &path) const;

private:
    QString areaFolder(Area area) const;
    QString versionFolder(Area area, const QString &path) const;
    StoredItem describe(Area area, const QString &path, const QString &name) const;

    QString mFolder;
    QVariantMap mSettings;
};

// The account's store belongs to the owner of its folder (the account's
// user, who runs the utility from the application). A run as root hands
// what it made there to that owner, so that the owner's own runs can read,
// move and delete it whatever umask the root run had. Nothing is done when
// root owns the folder.
void handOverToAccountOwner(const Account &account);

// The mode every stored copy has when its own bits are recorded.
constexpr mode_t kStoredCopyMode = 0644;

// Records a file's permission bits on the stored copy open at fd. False
// when the store's file system keeps no such record: the copy then keeps
// the bits as its own mode, as before.
bool recordStoredMode(int fd, mode_t mode);

// The permission bits to give back for the stored copy open at fd: its
// record, else the copy's own bits (st).
mode_t storedModeOf(int fd, const struct stat &st);

// A stored folder carries the permission bits of the folder it was made
// from, so that a restore gives a private folder back private. Recording
// fails quietly where the store keeps no such record (the folder's bits
// are then the restore's default); the stored folder's own bits never
// change, so later runs can still store into it.
bool recordFolderMode(const QString &storedFolder, mode_t mode);
std::optional<mode_t> storedFolderMode(const QString &storedFolder);

// Reads a secret file: regular, at most 64 KiB, and neither group nor others
// may have any access to it. One final line end is not part of the secret.
// Absent with *refusal set to the error line otherwise.
std::optional<QByteArray> readSecretFile(const QString &path, QString *refusal);

// The check of the credentials a run gives against the account: the
// "--password-file=" and "--pvt-key=" files hold the utility-encoded
// password and private key; a "--proxy-password-file=" must be a secret
// file as well. Returns a null text when they match, or the
// line for the error stream: "password mismatch", "encryption verification
// failed", or a refusal of a secret file that others may read.
QString checkCredentials(const Account &account, const Invocation &invocation);

// A number that stays the same for a path across uploads: the listing's
// row id and the seek id of dedup records.
QString stableIdForPath(const QString &path);

// The date form of listing records.
QString listingDate(const QDateTime &time);
// The end of the snapshot a run asks for ("--snap-shot2" with
// "--snapshot-edate=": Unix seconds, or microseconds as the listings and
// restores send it); nothing when the run is not of a snapshot.
std::optional<QDateTime> snapshotEnd(const Invocation &invocation);

} // namespace Svvorn
