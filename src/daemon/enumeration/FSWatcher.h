#pragma once
// FSWatcher: the kernel's change events for a watcher's folders, with the
// system's own changes left out, passed through the event filter and handed
// to the delegate as FSData.
//
// Kinds as delivered: Created, Deleted, Moved (inside the watched folders),
// ContentModified, FolderCreated, AttributesChanged (every attribute change
// on Linux, extended attributes included), MovedIn (only the new path is
// watched), MovedOut (only the old path is).
//
// The self-filter leaves out changes made by this daemon and by the
// utilities it started, known by process id and checked through
// /proc/<pid>/exe (OwnProcesses); a process's name proves nothing. Changes
// seen through the inotify fallback carry no process and pass.
//
// When the kernel's queue overflowed, changes were lost: the watcher then
// walks its folders and reports every item changed since shortly before
// the last events it read, as Created, so that
// nothing new or changed is missed. Deletions in that window are not seen
// and wait for the next full enumeration.
#include "enumeration/DataFilter.h"

#include "platform/FileSystemEvents.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

struct FSData {
    QString path1;
    QString path2;
    FileSystemEvents::ChangeKind type = FileSystemEvents::ChangeKind::None;
};

class FSWatcherDelegate {
public:
    virtual ~FSWatcherDelegate() = default;
    virtual void eventOccured(const FSData &data) = 0;
};

class FSWatcher {
public:
    FSWatcher();
    ~FSWatcher();

    void addPaths(const QStringList &folders);
    void SetExcludeFiles(const QStringList &fileTypes);
    void setDelegate(FSWatcherDelegate *delegate) { mDelegate = delegate; }
    // Watch with inotify only (the deployment setting, and tests).
    void setForceInotify(bool force) { mForceInotify = force; }
    // Replaces the self-filter (tests); the default is OwnProcesses::isOwn.
    void setSelfFilter(std::function<bool(qint64)> isOwn) { mIsOwn = std::move(isOwn); }
    // Called once the reader watches (its kernel sources, one per folder).
    void setStartedCallback(std::function<void(const QList<FileSystemEvents::Source> &)> cb) { mStarted = std::move(cb); }

    // Kept for the owner: the watcher itself hands hidden items on like any
    // other, the owner's exclusion rules decide on them.
    void setShouldExcludeHiddenFiles(bool exclude) { mShouldExcludeHiddenFiles = exclude; }
    bool shouldExcludeHiddenFiles() const { return mShouldExcludeHiddenFiles; }

    // Runs the read loop on the calling thread until stopMonitoring(), which
    // may come first (the loop then never begins).
    // False at once when no folder could be watched (the reason in
    // lastError()): the owner must not take a watch that never began for
    // one that ended.
    bool startMonitoring();
    void stopMonitoring();
    int getState() const { return mState; }
    bool isRunning() const { return mState != 1; }
    QString lastError() const { return mLastError; }
    static bool isDirectory(const QString &path);
    int overflowWalks() const { return mOverflowWalks; }

    // One decoded kernel event (public for the tests of the decoding rules).
    void handleEvent(const FileSystemEvents::Event &event);

private:
    bool passes(const QByteArray &path, bool appendSlash);
    void deliver(const QByteArray &p1, const QByteArray &p2, FileSystemEvents::ChangeKind type);
    void walkAfterOverflow();

    DataFilter mFilter;
    QStringList mFolders;
    FSWatcherDelegate *mDelegate = nullptr;
    std::function<bool(qint64)> mIsOwn;
    std::function<void(const QList<FileSystemEvents::Source> &)> mStarted;
    bool mForceInotify = false;
    std::atomic<bool> mShouldExcludeHiddenFiles{false};
    QString mLastError;
    std::atomic<int> mState{1};
    // Set by stopMonitoring() for good: a watcher is started once.
    std::atomic<bool> mStopRequested{false};
    std::atomic<int> mOverflowWalks{0};
    std::mutex mReaderLock;
    FileSystemEvents::Reader *mReader = nullptr;
    qint64 mLastReadSecs = 0;
};
