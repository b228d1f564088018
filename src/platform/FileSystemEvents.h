#pragma once
// The kernel's file-system change events, read for a list of watched
// folders and turned into the change types the watcher works with.
//
// As root the reader uses fanotify: one filesystem mark on each file system
// that holds a watched folder, events reported with the directory handle and
// name (FAN_REPORT_DFID_NAME_TARGET), renames as one FAN_RENAME event with
// both paths, and paths rebuilt from the handles with open_by_handle_at.
// The process behind each change comes with the event.
//
// Where fanotify is refused (not root, an old kernel) or a file system has
// no fsid, those folders are watched with inotify instead: a watch on every
// folder below them, added as folders appear, moves paired by their cookie.
// inotify does not say which process made a change, so events from it carry
// pid 0 and the self-filter cannot act on them. A move whose other half lies
// outside the watched folders arrives as MovedIn or MovedOut.
//
// Change kinds (one table for both kernels, kindForFanotifyMask and
// kindForInotifyMask); the numbers are the ones the change queue and the
// traces have always shown:
//   0 Created             FAN_CREATE / IN_CREATE
//   1 Deleted             FAN_DELETE / IN_DELETE
//   3 Moved               FAN_RENAME / IN_MOVED_FROM+IN_MOVED_TO (same cookie)
//   4 ContentModified     FAN_MODIFY / IN_MODIFY
//   7 FolderCreated       FAN_CREATE|FAN_ONDIR / IN_CREATE|IN_ISDIR
//   9 AttributesChanged   FAN_ATTRIB / IN_ATTRIB (Linux has no separate
//                         extended-attribute event: every attribute change,
//                         extended attributes included, is reported so)
//  11 MovedIn             IN_MOVED_TO without its pair
//  12 MovedOut            IN_MOVED_FROM without its pair
// Numbers 2, 5, 6 and 8 have no Linux source and no kind. EventsDropped marks
// a kernel queue overflow: changes were lost and the folders must be walked
// again.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace FileSystemEvents {

enum class ChangeKind : int {
    None = -1,
    Created = 0,
    Deleted = 1,
    Moved = 3,
    ContentModified = 4,
    FolderCreated = 7,
    AttributesChanged = 9,
    MovedIn = 11,
    MovedOut = 12,
    EventsDropped = 999,
};

struct Event {
    ChangeKind type = ChangeKind::None;
    qint64 pid = 0;      // 0 when the kernel did not say (inotify)
    QByteArray path1;    // the item (for a move: the old path)
    QByteArray path2;    // the new path of a move
    bool isFolder = false;
};

// The table above; None for masks that map to nothing.
ChangeKind kindForFanotifyMask(std::uint64_t mask);
ChangeKind kindForInotifyMask(std::uint32_t mask);

enum class Source { Fanotify, Inotify };

class Reader {
public:
    virtual ~Reader() = default;
    // Waits up to timeoutMs (-1: until events or wake()) and appends what
    // came, in the kernel's order. False when the reader cannot go on.
    virtual bool read(std::vector<Event> &out, int timeoutMs) = 0;
    // Makes a blocked read() return; safe from any thread.
    virtual void wake() = 0;
    // Which kernel interface serves each folder given to openReader.
    virtual QList<Source> sources() const = 0;
};

// A reader for the folders (absolute, existing) and everything below them,
// and for the items directly in the shallow folders (the folders of single
// files that are watched); forceInotify skips fanotify. Null, with the
// reason, when no folder could be watched.
std::unique_ptr<Reader> openReader(const QStringList &folders, bool forceInotify, QString *error,
                                   const QStringList &shallowFolders = {});

} // namespace FileSystemEvents
