#include "enumeration/DataFilter.h"

#include <algorithm>
#include <cstring>

void CStr::SetCString(const char *bytes, int length)
{
    mCString = QByteArray(bytes, length);
    mLength = length;
}

char CStr::characterAtIndex(int index) const
{
    if (index < 0 || index >= mLength)
        throw IndexOutOfBound();
    return mCString.at(index);
}

void FileRef::File(const char *bytes, int length)
{
    mFile = bytes;
    mLength = length;
    mFileTypeLocation = LocateFileType(bytes, length);
}

int FileRef::LocateFileType(const char *bytes, int length)
{
    for (int i = length - 1; i >= 0; --i) {
        if (bytes[i] == '/')
            return -1;
        if (bytes[i] == '.')
            return i;
    }
    return length > 0 ? 0 : -1;
}

void FolderPath::SetFolders(const QStringList &folders)
{
    mFolderList.clear();
    for (const QString &f : folders)
        if (!f.isEmpty())
            mFolderList.emplace_back(f.toUtf8());
    mIterateIndex = 0;
}

int FolderPath::CompareFolder(const FileRef &path, const CStr &folder)
{
    const int flen = folder.length();
    if (path.length() < flen || flen == 0)
        return -1;
    // "/" holds every absolute path; any other folder holds itself and
    // what lies below it, never a sibling that merely begins with its name.
    if (folder.bytes() != "/" && path.length() > flen && path.characterAtIndex(flen) != '/')
        return -1;
    return std::memcmp(path.CString(), folder.CString(), size_t(flen)) == 0 ? 0 : -1;
}

int FolderPath::Compare(const FileRef &path, int *foundIndex) const
{
    const int n = int(mFolderList.size());
    if (n == 0)
        return -1;
    const int start = mIterateIndex.load() % n;
    int last = -1;
    for (int k = 0; k < n; ++k) {
        const int i = (start + k) % n;
        last = CompareFolder(path, mFolderList[size_t(i)]);
        if (last == 0) {
            mIterateIndex = i;
            if (foundIndex)
                *foundIndex = i;
            return 0;
        }
    }
    return last;
}

std::unique_ptr<FileTypeNode> FileTypeNode::build(const std::vector<QByteArray> &sorted, int a, int b, Node *parent)
{
    if (a > b)
        return nullptr;
    const int m = (a + b) / 2;
    auto node = std::make_unique<FileTypeNode>();
    node->SetData(sorted[size_t(m - 1)]);
    node->SetParent(parent);
    node->SetLChild(build(sorted, a, m - 1, node.get()));
    node->SetRChild(build(sorted, m + 1, b, node.get()));
    return node;
}

std::unique_ptr<FileTypeNode> FileTypeNode::CreateTree(const QStringList &types)
{
    std::vector<QByteArray> sorted;
    for (const QString &t : types)
        if (!t.isEmpty())
            sorted.push_back(t.toUtf8());
    std::sort(sorted.begin(), sorted.end());
    return build(sorted, 1, int(sorted.size()), nullptr);
}

int Node::Compare(const FileRef &path, int index) const
{
    // Bytes compare unsigned, as the tree was sorted.
    const auto *p = reinterpret_cast<const unsigned char *>(path.CString());
    const auto *d = reinterpret_cast<const unsigned char *>(mData.CString());
    const int plen = path.length(), dlen = mData.length();
    int i = index, j = 0;
    for (; i < plen && j < dlen; ++i, ++j)
        if (p[i] != d[j])
            return int(p[i]) - int(d[j]);
    if (i < plen)
        return 1;
    return j == dlen ? 0 : -1;
}

int FileTypeNode::Compare(const FileRef &path, int index) const
{
    if (index < 0)
        return -1;
    return Node::Compare(path, index);
}

int Node::TreeLookUp(const Node *root, const FileRef &path, int index)
{
    int answer = -1;
    for (const Node *node = root; node;) {
        answer = node->Compare(path, index);
        if (answer == 0)
            return 0;
        node = answer < 0 ? node->LChild() : node->RChild();
    }
    return answer;
}

void DataFilter::SetFolderWatchList(const QStringList &folders)
{
    auto next = std::make_shared<FolderPath>();
    next->SetFolders(folders);
    QMutexLocker locker(&mLock);
    mLists.folders = next->isEmpty() ? nullptr : std::move(next);
}

void DataFilter::SetExcludeFiles(const QStringList &fileTypes)
{
    std::shared_ptr<const FileTypeNode> next = FileTypeNode::CreateTree(fileTypes);
    QMutexLocker locker(&mLock);
    mLists.types = std::move(next);
}

DataFilter::Lists DataFilter::lists() const
{
    QMutexLocker locker(&mLock);
    return mLists;
}

int DataFilter::FileChangeEvent(const QByteArray &path) { return FileChangeEvent(FileRef(path.constData(), int(path.size()))); }

int DataFilter::FileChangeEvent(const FileRef &path)
{
    const Lists l = lists();
    if (!l.folders)
        return kReject;
    int found = 0;
    if (l.folders->Compare(path, &found) != 0)
        return kReject;
    if (l.types && FileTypeNode::TreeLookUp(l.types.get(), path, path.FileTypeLocation()) == 0)
        return kReject;
    return kPass;
}
