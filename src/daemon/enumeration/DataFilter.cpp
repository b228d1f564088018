#include "enumeration/DataFilter.h"

#include <algorithm>

void DataFilter::SetFolderWatchList(const QStringList &folders)
{
    QMutexLocker locker(&mLock);
    auto next = std::make_shared<Lists>(*mLists);
    next->folders.clear();
    for (const QString &f : folders)
        if (!f.isEmpty())
            next->folders.push_back(f.toUtf8());
    mLists = next;
    mIterateIndex = 0;
}

void DataFilter::SetExcludeFiles(const QStringList &fileTypes)
{
    QMutexLocker locker(&mLock);
    auto next = std::make_shared<Lists>(*mLists);
    next->types.clear();
    for (const QString &t : fileTypes)
        if (!t.isEmpty())
            next->types.push_back(t.toUtf8());
    std::sort(next->types.begin(), next->types.end());
    mLists = next;
}

std::shared_ptr<const DataFilter::Lists> DataFilter::lists() const
{
    QMutexLocker locker(&mLock);
    return mLists;
}

bool DataFilter::folderContains(const QByteArray &folder, const QByteArray &path)
{
    if (folder == "/")
        return path.startsWith('/');
    if (!path.startsWith(folder))
        return false;
    return path.size() == folder.size() || path.at(folder.size()) == '/';
}

int DataFilter::LocateFileType(const QByteArray &path)
{
    for (int i = int(path.size()) - 1; i >= 0; --i) {
        if (path.at(i) == '/')
            return -1;
        if (path.at(i) == '.')
            return i;
    }
    return path.isEmpty() ? -1 : 0;
}

int DataFilter::FileChangeEvent(const QByteArray &path)
{
    const auto l = lists();
    const size_t n = l->folders.size();
    if (n == 0)
        return kReject;
    const size_t start = mIterateIndex.load() % n;
    bool found = false;
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (start + k) % n;
        if (folderContains(l->folders[i], path)) {
            mIterateIndex = i;
            found = true;
            break;
        }
    }
    if (!found)
        return kReject;
    if (!l->types.empty()) {
        const int at = LocateFileType(path);
        if (at >= 0) {
            const QByteArray type = path.mid(at);
            if (std::binary_search(l->types.begin(), l->types.end(), type))
                return kReject;
        }
    }
    return kPass;
}
