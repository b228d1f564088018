#pragma once
// Whole-file writes that a reader, a crash or a full disk never sees half
// done: the bytes go to a temporary file in the target's folder, which gets
// its final mode (and owner), is synced and then renamed over the target.
//
// The folder is opened once and everything after that happens relative to
// the opened folder, so a folder swapped for another (or for a symbolic
// link) part way through cannot redirect the write. The temporary file is
// created exclusively and never follows a link planted in its place.
#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace AtomicFile {

struct Options {
    // The file's mode, exactly (the umask does not apply).
    mode_t mode = 0600;
    // The file's owner. Only root can hand a file to another user; any
    // other caller naming a uid other than its own fails. When root names
    // an owner but no group, the group is the owner's primary group.
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
    // Never replace an existing file: the write fails with EEXIST instead,
    // also when the file appears while the temporary one is being written.
    bool noReplace = false;
    // When set, the folder must belong to this uid and be writable by
    // neither its group nor others, or nothing is written.
    std::optional<uid_t> folderOwner;
    // When set, the folder is opened from this trusted folder down without
    // following any link on the way (see SafeFs): for writes below a
    // folder someone else can change.
    QString trustedBase;
};

// Writes bytes as the whole content of path. The folder must exist. On
// failure returns false, sets *error and leaves errno at the first failing
// step's value; the previous file (if any) is untouched and no temporary
// file is left behind. A failure to sync the folder after the rename is not
// reported: the new file is in place by then.
bool write(const QString &path, const QByteArray &bytes, const Options &options, QString *error = nullptr);

// Writes all of bytes to the open descriptor fd, going on after an
// interrupted or short write; false (errno set) on an error.
bool writeAll(int fd, const QByteArray &bytes);

// Whether a file name is one of this writer's temporary names
// (".<name>.<random>.tmp"). Only a process killed part way through a write
// leaves such a file behind; the daemon removes them from its own folders
// when it starts.
bool isTemporaryName(const QByteArray &fileName);

// Removes every regular file with a temporary name in folder (opened as it
// is) and its subfolders, at most maxDepth levels down, never entering a
// link. Answers how many were removed. Only for folders of the caller's
// own: a write in progress there would lose its temporary file.
int removeTemporaryFiles(const QString &folder, int maxDepth = 16);

// Waits for the writes in progress to end and holds every later write back
// for the rest of the process. A program calls it last, just before it
// exits without waiting for its other threads, so that no write is cut
// short and no temporary file outlives it.
void holdWritesForExit();

} // namespace AtomicFile
