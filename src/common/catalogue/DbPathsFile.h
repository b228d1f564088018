#pragma once
// The drive catalogue path list ("dbpaths.xml" beside the catalogue
// folders of a drive): one <dbpathinfo> element per account catalogue kept
// on that drive, with its server root, device id, catalogue path and the
// computer's nickname. The restore browser reads it to offer the devices
// whose backups are on the drive. The application records the account
// when a drive is chosen, the daemon again when a backup to it starts.
//
// It is read line by line, each line parsed on its own (a damaged line
// loses only its own entry), and written with escaped values, so a
// nickname holding a quote, "&", "<" or a line end comes back as it went
// in and an element never spans lines.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace DbPathsFile {

struct Entry {
    QString serverRoot;
    QString deviceId;
    QString dbPath;
    QString nickname;
    bool operator==(const Entry &) const = default;
};

// The list's path for a drive's catalogue folder (its parent folder).
QString pathForCatalogueFolder(const QString &catalogueFolder);

// The entries of a document, in its order, each line parsed on its own;
// elements without a server root are skipped. *ok is false when a line is
// malformed (that line's entries are dropped, the other lines' answered).
QList<Entry> parse(const QByteArray &document, bool *ok = nullptr);
// The entries of the file; none when it is missing.
QList<Entry> read(const QString &path, bool *ok = nullptr);

// The entries of the list at path on a drive, read without following any
// link on the drive (for the daemon, which reads as root); none when it is
// missing.
QList<Entry> readOnDrive(const QString &drive, const QString &path);

// The list's text: "<dbpaths> \n", one "<dbpathinfo … />" line per entry
// and "</dbpaths> ", values escaped; the last entry is the account being
// recorded.
QByteArray format(const QList<Entry> &entries);
// The text as far as the kept entries (no closing): "<dbpaths> \n" and
// one line per entry.
QString keptEntriesText(const QList<Entry> &entries);

// The devices a drive's list offers for restore, in file order: one
// [server root, nickname] per entry that has a nickname.
QList<QPair<QString, QString>> devicesOf(const QList<Entry> &entries);

// The folder of one device's catalogue on a drive
// ("<catalogue list folder>/LDBNEW/<server root>/", the list's dbpath),
// from the drive's catalogue folder of the account. The server root comes
// from a file on the drive, so it is taken only as one plain name: empty
// for anything else ("..", a "/", an empty id).
QString deviceCatalogueFolder(const QString &catalogueFolder, const QString &serverRoot);

// The device id inside its stored form (a 4-character prefix and a
// 4-character suffix around it); nullopt when nothing is left inside.
std::optional<QString> innerDeviceId(const QString &storedId);

// The entries with the account's catalogue recorded: entries of other
// server roots stay in their order, the account's one comes last, and
// catalogue names of the older "_Dedup" form are normalised.
QList<Entry> withAccount(const QList<Entry> &entries, const QString &serverRoot, const QString &deviceId,
                         const QString &userName, const QString &nickname);

// Records the signed-in account's catalogue in the list at path: entries of
// other server roots stay in their order, the account's one comes last,
// and catalogue names of the older "_Dedup" form are normalised. Refused
// (false, *error) for a stored device id with nothing inside it, and for a
// list that exists but cannot be read (it is left as it is).
bool recordAccount(const QString &path, const QString &serverRoot, const QString &storedDeviceId,
                   const QString &userName, const QString &computerFolder, QString *error = nullptr);

// The mode of the list's folder on a drive: the application of every user
// of the drive reads the list (the restore browser's devices, the device
// check), and only its owner may change what is in the folder.
inline constexpr mode_t kDriveListFolderMode = 0755;

// Records the account's catalogue in the list at path on a drive the
// daemon writes to as root: the list's folder is made from the drive down
// (mode folderMode, owned by folderOwner when given), the old list is read
// and the new one written without following any link on the drive.
// deviceId is the inner id (innerDeviceId). *written gets the new text.
bool recordAccountOnDrive(const QString &drive, const QString &path, const QString &serverRoot, const QString &deviceId,
                          const QString &userName, const QString &nickname, mode_t folderMode,
                          std::optional<uid_t> folderOwner, QByteArray *written = nullptr, QString *error = nullptr);

} // namespace DbPathsFile
