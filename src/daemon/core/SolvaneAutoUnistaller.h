#pragma once
// SolvaneAutoUnistaller: starts the uninstaller when a user moves the
// application's install folder ("ApplicationInstallFolderPath") into their
// trash (~/.local/share/Trash/files, "UserTrashFilesFolder", for every
// local user).
//
// The watch covers the folder that holds the install folder and each
// user's trash folder, without what lies below them; a move shows up as
// one rename event with both paths (inotify moves paired by their cookie).
// Only the install folder itself moving into a trash folder counts: a
// rename in place, a move elsewhere or another folder trashed is ignored.
// A user's trash is made by the desktop at that user's first delete, which
// may come long after the daemon and the application started: for a home
// without one the watch covers the nearest folder on the way to it that
// exists, and the watch is rebuilt when the next folder on that way appears.
//
// At every start the daemon copies the uninstaller helper out of the
// install folder into its own support folder (root's, 0755), so that the
// copy is still there once the install folder has gone; the copy is what
// runs, with the daemon's root folder and the application's full name.
// The uninstall marker ("UninstallMarkerFilePath", root's, 0644) then
// holds "1". The helper starts once per process.
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

namespace FileSystemEvents {
class Reader;
}

class HVBackupProgressLogger;

class SolvaneAutoUnistaller : public QObject {
    Q_OBJECT
public:
    // What the analysis saw: the old and the new path of a move between folders.
    struct Move {
        QString from, to;
        bool isFolder = false;
    };

    // logger takes the watch's and the helper's trace.
    explicit SolvaneAutoUnistaller(HVBackupProgressLogger *logger, QObject *parent = nullptr);
    ~SolvaneAutoUnistaller() override;

    // The install folder, its parent and the trash folders of the homes
    // (home -> user) that exist.
    static QString installFolder();
    static QStringList trashFolders(const QStringList &homes);
    // For the homes whose trash folder is not there yet: the nearest folder
    // on the way from the home to it that exists (the home at most).
    static QStringList trashWaysInto(const QStringList &homes);

    // Whether a move is the install folder going into one of the trash
    // folders (pure; the analysis of one event).
    static bool isInstallFolderTrashed(const Move &move, const QString &installFolder, const QStringList &trashFolders);

    // Copies the helper into the support folder; whether a copy is there.
    static bool moveSolvaneAppUninstaller(HVBackupProgressLogger *logger);

    // Starts watching for the homes (home -> user); a running watch is
    // rebuilt (a new user's trash is then watched too).
    void launchWather(const QStringList &homes);
    void stopWatcher();
    // An application has started for the profile: a trash folder of its
    // home that the watch does not cover yet (a user who had never trashed
    // anything, a user added since) is taken in.
    void applicationStarted(const QString &profile);
    bool isUninstalCalled() const { return mIsUninstalCalled; }

    // Writes the marker and starts the helper copy (on the object's thread).
    void prepareForExecuteUninstallerScript();

private:
    void startWatching(QString install, QStringList trash, QStringList waysIn);

    void trace(const QString &text) const;

    HVBackupProgressLogger *const mLogger;
    QStringList mHomes, mWatchedTrash;
    std::unique_ptr<FileSystemEvents::Reader> mReader;
    std::thread mWatcher;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mIsUninstalCalled{false};
};
