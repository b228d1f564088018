#pragma once
// One running program of a kind per user (the application, the monitor): a
// lock file in the user's runtime folder (the file name of the program's
// lock settings key, "ApplicationInstanceLockFile" or
// "MonitorInstanceLockFile"), and beside it a local socket (its socket key)
// on which the running instance hears a later start ask it to come
// forward. The folder is $XDG_RUNTIME_DIR when set, else the folder of the
// settings key, else (a user without a login session) ~/.cache/Solvane; it
// must belong to the user and be closed to others, or the check is skipped
// (traced).
#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim { First, AlreadyRunning, Unavailable };

    struct Kind {
        QString lockKey;    // settings key of the lock file's path
        QString socketKey;  // settings key of the socket's path
        QString name;       // the program's name in the trace
        std::function<void(const QString &)> trace;
    };
    // The application's and the monitor's kinds.
    static Kind application();
    static Kind monitor();

    explicit SingleInstance(Kind kind, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or (when another instance holds it) asks that one to
    // raise its window.
    Claim claim();
    // Gives the lock and the socket up, so that a program started now (a
    // relaunch) becomes the first instance while this one ends.
    void release();

    // The folder of the lock and the socket; empty when none is private to
    // this user.
    QString runtimeFolder() const;
    QString lockPath() const;
    QString socketPath() const;

signals:
    void raiseRequested();

private:
    void trace(const QString &line) const;

    Kind mKind;
    std::unique_ptr<QLockFile> mLock;
    QLocalServer *mServer = nullptr;
};
