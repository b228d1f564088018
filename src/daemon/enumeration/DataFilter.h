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
// on a view of the path's bytes (FileRef), starts the folder search at the
// folder that matched last (FolderPath), and looks the file type up in a
// balanced tree (FileTypeNode). The owner may replace the lists from
// another thread; a verdict in progress finishes against the lists it
// started with.
#include <QByteArray>
#include <QMutex>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

// A view of a path held elsewhere, with the position of its file type.
class FileRef {
public:
    FileRef() = default;
    FileRef(const char *bytes, int length) { File(bytes, length); }
    void File(const char *bytes, int length);
    char characterAtIndex(int index) const { return mFile[index]; }
    int length() const { return mLength; }
    const char *CString() const { return mFile; }
    int FileTypeLocation() const { return mFileTypeLocation; }
    // The last "." of the last component (the type keeps its dot), -1 when
    // that component has none or the path ends in "/", 0 for a bare name
    // without "/" and without ".".
    static int LocateFileType(const char *bytes, int length);

private:
    const char *mFile = nullptr;
    int mLength = 0;
    int mFileTypeLocation = -1;
};

// The watched folders, in the order given, searched from the last match.
class FolderPath {
public:
    void SetFolders(const QStringList &folders);
    bool isEmpty() const { return mFolderList.empty(); }
    // 0 and the index of a folder holding the path; non-zero when none does.
    int Compare(const FileRef &path, int *foundIndex) const;
    // 0 when the folder holds the path.
    static int CompareFolder(const FileRef &path, const QByteArray &folder);

private:
    std::vector<QByteArray> mFolderList;
    mutable std::atomic<int> mIterateIndex{0};
};

// A node of the excluded-type tree, built balanced over the sorted types.
class FileTypeNode {
public:
    static std::unique_ptr<FileTypeNode> CreateTree(const QStringList &types);
    // The path's bytes from position index against this node's type:
    // negative, 0 or positive; case-sensitive.
    int Compare(const FileRef &path, int index) const;
    // 0 when a node equals the path's type, else the last comparison.
    static int TreeLookUp(const FileTypeNode *root, const FileRef &path, int index);
    const QByteArray &Data() const { return mData; }
    const FileTypeNode *LChild() const { return mLChild.get(); }
    const FileTypeNode *RChild() const { return mRChild.get(); }
    const FileTypeNode *Parent() const { return mParent; }

private:
    static std::unique_ptr<FileTypeNode> build(const std::vector<QByteArray> &sorted, int a, int b, FileTypeNode *parent);
    QByteArray mData;
    FileTypeNode *mParent = nullptr;
    std::unique_ptr<FileTypeNode> mLChild, mRChild;
};

class DataFilter {
public:
    static constexpr int kPass = 1;
    static constexpr int kReject = -1;

    void SetFolderWatchList(const QStringList &folders);
    void SetExcludeFiles(const QStringList &fileTypes);
    // 1 when the path passes, -1 when it is rejected.
    int FileChangeEvent(const QByteArray &path);
    int FileChangeEvent(const FileRef &path);

private:
    struct Lists {
        std::shared_ptr<const FolderPath> folders;
        std::shared_ptr<const FileTypeNode> types;
    };
    Lists lists() const;

    mutable QMutex mLock;
    Lists mLists;
};
