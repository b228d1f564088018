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
// without one the watch covers the folders on the way to it that exist,
// and the watch is rebuilt when the next folder on that way appears.
//
// The watch is built for the user at the console. At the login screen
// (nobody at the console) it waits, looking once a second, and is built
// with the first user who logs in; a watch built that way is never rebuilt
// for a later user. A watch built for a console user is rebuilt when an
// application starts while another user is at the console, so that the
// homes of users added since are watched too.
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
#include <functional>
#include <memory>
#include <thread>

namespace FileSystemEvents {
class Reader;
}
namespace Timing {
class Timer;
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

    // The home folders whose trash is watched, listed again at each build
    // of the watch: every local user's, the console user's among them.
    using HomesSource = std::function<QStringList()>;
    // The user at the console now; empty at the login screen.
    using ConsoleSource = std::function<QString()>;

    // logger takes the watch's and the helper's trace.
    SolvaneAutoUnistaller(HVBackupProgressLogger *logger, HomesSource homes, ConsoleSource console,
                          QObject *parent = nullptr);
    ~SolvaneAutoUnistaller() override;

    // The install folder, its parent and the trash folders of the homes
    // (home -> user) that exist.
    static QString installFolder();
    static QStringList trashFolders(const QStringList &homes);
    // For the homes whose trash folder is not there yet: the folders on the
    // way from the home to it that exist (the home first).
    static QStringList trashWaysInto(const QStringList &homes);

    // Whether a move is the install folder going into one of the trash
    // folders (pure; the analysis of one event).
    static bool isInstallFolderTrashed(const Move &move, const QString &installFolder, const QStringList &trashFolders);

    // Copies the helper into the support folder; whether a copy is there.
    static bool moveSolvaneAppUninstaller(HVBackupProgressLogger *logger);

    // Starts watching for the console user, or waits for one at the login
    // screen.
    void launchWather();
    void stopWatcher();
    // An application has started: with another user at the console than
    // the one the watch was built for, the watch is built again.
    void CheckLogedInUserChanged();
    // The user the watch was built for; empty when it was built from the
    // login screen (or not yet).
    QString consoleUser() const { return mConsoleUser; }
    bool isUninstalCalled() const { return mIsUninstalCalled; }

    // Writes the marker and starts the helper copy (on the object's thread).
    void prepareForExecuteUninstallerScript();

private:
    // The watch over the homes' trash folders (and the ways into them);
    // a running one is rebuilt.
    void setWatchListAndStart(const QStringList &homes);
    void waitAndLaunch();
    void startWatching(QString install, QStringList trash, QStringList waysIn);

    void trace(const QString &text) const;

    HVBackupProgressLogger *const mLogger;
    const HomesSource mHomesSource;
    const ConsoleSource mConsoleSource;
    QString mConsoleUser;
    Timing::Timer *mWaitTimer = nullptr;
    QStringList mHomes, mWatchedTrash;
    std::unique_ptr<FileSystemEvents::Reader> mReader;
    std::thread mWatcher;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mIsUninstalCalled{false};
};
