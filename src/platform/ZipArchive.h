#pragma once
// Zip archives through minizip: a file or a folder tree packed into one
// archive, and an archive unpacked into a folder. Unpacking never writes
// outside its destination: entries with absolute names or ".." components
// are refused, and the whole extraction fails.
#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace ZipArchive {

// Packs source (a file, or every file and folder below a folder, named
// relative to it) into zipPath, replacing an existing archive.
bool compress(const QString &source, const QString &zipPath, QString *error = nullptr);
// The same with every entry encrypted under the password (traditional zip
// encryption, which every zip tool opens); an empty password encrypts none.
bool compress(const QString &source, const QString &zipPath, const QByteArray &password, QString *error = nullptr);

// Packs the given files, each under its own entry name (relative, no ".."),
// into zipPath, replacing an existing archive; nothing is left behind when
// a file cannot be read. An entry with a descriptor is read from it, from
// its start, and its path only names it in errors: a caller that opened
// the file safely keeps the path from being looked up again (the caller
// closes the descriptor).
struct Entry {
    QString path;
    QString name;
    int fd = -1;
};
bool compressEntries(const QList<Entry> &entries, const QString &zipPath, QString *error = nullptr);

// Unpacks zipPath into destination (created when missing).
bool extract(const QString &zipPath, const QString &destination, QString *error = nullptr);
// With the entries' password. A wrong password fails the extraction (the
// entry's checksum does not match); a file it had begun is removed.
bool extract(const QString &zipPath, const QString &destination, const QByteArray &password, QString *error = nullptr);

// Unpacking entry by entry, for archives whose entries each count: an entry
// that cannot be written safely is refused on its own and the others go on.
// Refused: a name that is absolute, holds a ".." component or is empty; an
// entry that is a symbolic link; a name that would pass through a link
// already in the destination (each folder is opened below the destination
// without following links, and the file itself is replaced, never written
// through). Entry names are taken as written: "\" is a letter of a name on
// this system, not a separator.
struct EachOptions {
    // Read before every entry; when set the unpacking ends as Stopped.
    const std::atomic_bool *stop = nullptr;
    // Once the archive has opened, before any entry is written.
    std::function<void()> opened;
    // After each file has been written whole and dated: its full path.
    std::function<void(const QString &path)> written;
    // An entry refused or failed: its name and why.
    std::function<void(const QString &name, const QString &why)> refused;
    // Owner and group of what is written (unset: the caller's).
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
};

enum class EachEnd {
    Complete,   // every entry was read (some may have been refused)
    Stopped,    // the stop flag was found set before an entry
    Unopenable, // the archive did not open
    Damaged,    // an entry could not be read from the archive
};

EachEnd extractEach(const QString &zipPath, const QString &destination, const EachOptions &options,
                    QString *error = nullptr);

} // namespace ZipArchive
