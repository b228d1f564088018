#pragma once
// One running application per user: a lock file in the user's runtime
// folder (the file name of settings key "ApplicationInstanceLockFile"), and
// beside it a local socket ("ApplicationInstanceSocket") on which the
// running instance hears a later start ask it to come to the front. The
// folder is $XDG_RUNTIME_DIR when set, else the folder of the settings key,
// else (a user without a login session) ~/.cache/Solvane; it must belong to
// the user and be closed to others, or the check is skipped (traced).
#include <QLockFile>
#include <QObject>

#include <memory>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim { First, AlreadyRunning, Unavailable };

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or (when another instance holds it) asks that one to
    // raise its window.
    Claim claim();
    // Gives the lock and the socket up, so that a program started now (a
    // relaunch) becomes the first instance while this one ends.
    void release();

    // The folder of the lock and the socket; empty when none is private to
    // this user.
    static QString runtimeFolder();
    static QString lockPath();
    static QString socketPath();

signals:
    void raiseRequested();

private:
    std::unique_ptr<QLockFile> mLock;
    QLocalServer *mServer = nullptr;
};
