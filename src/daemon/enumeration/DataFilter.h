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

#include <QString>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

// What reading a CStr past its end raises; the filter never does.
struct IndexOutOfBound : std::out_of_range {
    static constexpr const char *kName = "Indexoutofbound";
    IndexOutOfBound() : std::out_of_range("Index out of bound") {}
};

// An owned, zero-terminated copy of a string's bytes. The length is -1
// until the first string is set.
class CStr {
public:
    CStr() = default;
    explicit CStr(const QByteArray &bytes) { SetCString(bytes.constData(), int(bytes.size())); }
    void SetCString(const char *bytes, int length);
    const char *CString() const { return mCString.constData(); }
    int length() const { return mLength; }
    char characterAtIndex(int index) const;
    const QByteArray &bytes() const { return mCString; }

private:
    QByteArray mCString;
    int mLength = -1;
};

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
    static int CompareFolder(const FileRef &path, const CStr &folder);

private:
    std::vector<CStr> mFolderList;
    mutable std::atomic<int> mIterateIndex{0};
};

// A node of a binary search tree of strings. A node owns its children and
// only points back at its parent.
class Node {
public:
    virtual ~Node() = default;
    void SetData(const QByteArray &bytes) { mData.SetCString(bytes.constData(), int(bytes.size())); }
    QString Data() const { return QString::fromUtf8(mData.bytes()); }
    const CStr &data() const { return mData; }
    void SetLChild(std::unique_ptr<Node> child) { mLChild = std::move(child); }
    void SetRChild(std::unique_ptr<Node> child) { mRChild = std::move(child); }
    void SetParent(Node *parent) { mParent = parent; }
    const Node *LChild() const { return mLChild.get(); }
    const Node *RChild() const { return mRChild.get(); }
    const Node *Parent() const { return mParent; }
    // The path's bytes from position index against this node's string:
    // negative, 0 or positive; case-sensitive.
    virtual int Compare(const FileRef &path, int index) const;
    // 0 when a node equals the path from index on, else the last comparison.
    static int TreeLookUp(const Node *root, const FileRef &path, int index);

private:
    Node *mParent = nullptr;
    std::unique_ptr<Node> mLChild, mRChild;
    CStr mData;
};

// A node of the excluded-type tree, built balanced over the sorted types;
// it compares a path from its file-type position.
class FileTypeNode : public Node {
public:
    static std::unique_ptr<FileTypeNode> CreateTree(const QStringList &types);
    // A path without a file type (position -1) answers negative at once.
    int Compare(const FileRef &path, int index) const override;

private:
    static std::unique_ptr<FileTypeNode> build(const std::vector<QByteArray> &sorted, int a, int b, Node *parent);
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
