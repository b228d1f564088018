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
// outside the watched folders arrives as type 11 (moved in) or 12 (moved
// out).
//
// Change types (one table for both kernels, typeForFanotifyMask and
// typeForInotifyMask):
//   0 file created        FAN_CREATE / IN_CREATE
//   1 item deleted        FAN_DELETE / IN_DELETE
//   3 moved or renamed    FAN_RENAME / IN_MOVED_FROM+IN_MOVED_TO (same cookie)
//   4 content modified    FAN_MODIFY / IN_MODIFY
//   7 folder created      FAN_CREATE|FAN_ONDIR / IN_CREATE|IN_ISDIR
//   9 attributes changed  FAN_ATTRIB / IN_ATTRIB (Linux has no separate
//                         extended-attribute event: every attribute change,
//                         extended attributes included, is reported as 9)
//  11 moved in            IN_MOVED_TO without its pair
//  12 moved out           IN_MOVED_FROM without its pair
// Types 2, 5, 6 and 8 have no Linux source. kDroppedEvents marks a kernel
// queue overflow: changes were lost and the folders must be walked again.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace FileSystemEvents {

constexpr int kDroppedEvents = 999;
constexpr int kNoType = -1;

struct Event {
    int type = kNoType;
    qint64 pid = 0;      // 0 when the kernel did not say (inotify)
    QByteArray path1;    // the item (for a move: the old path)
    QByteArray path2;    // the new path of a move
    bool isFolder = false;
};

// The table above; kNoType for masks that map to nothing.
int typeForFanotifyMask(std::uint64_t mask);
int typeForInotifyMask(std::uint32_t mask);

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
