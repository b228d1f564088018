#pragma once
// DataFilter: whether a changed path matters to one watcher. The path must
// lie inside one of the watched folders (the backup-set entries) and must
// not end in an excluded file type.
//
// Containment is by folder boundary and exact case, as everywhere on this
// case-sensitive system: /home/a/Docs holds /home/a/Docs and
// /home/a/Docs/x, not /home/a/Docs2/x nor /home/a/docs. "/" holds every
// absolute path; a folder given with a trailing "/" holds only itself.
//
// The verdict runs for every kernel event on the reader's thread: it works
// on the path's bytes, starts the folder search at the folder that matched
// last, and finds a file type by binary search. The owner may replace the
// lists from another thread; a verdict in progress finishes against the
// lists it started with.
#include <QByteArray>
#include <QMutex>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

class DataFilter {
public:
    static constexpr int kPass = 1;
    static constexpr int kReject = -1;

    void SetFolderWatchList(const QStringList &folders);
    void SetExcludeFiles(const QStringList &fileTypes);
    // 1 when the path passes, -1 when it is rejected.
    int FileChangeEvent(const QByteArray &path);

    // The position of the file type in a path (the last "." of its last
    // component), or -1 when that component has none.
    static int LocateFileType(const QByteArray &path);
    static bool folderContains(const QByteArray &folder, const QByteArray &path);

private:
    struct Lists {
        std::vector<QByteArray> folders;
        std::vector<QByteArray> types;  // sorted
    };
    std::shared_ptr<const Lists> lists() const;

    mutable QMutex mLock;
    std::shared_ptr<const Lists> mLists = std::make_shared<Lists>();
    std::atomic<size_t> mIterateIndex{0};
};
