#pragma once
// "Change": the Cirrane folder put somewhere else. The user picks a new
// parent folder; a folder inside the current one (by folder boundary:
// "Cirrane2" beside "Cirrane" is not inside it), the current one, its
// parent or another user's folder is refused. The content moves on a
// worker thread while the window shows a window-modal progress dialog:
// a rename, or across file systems a copy and then the removal of the
// original; a failed copy removes its partial copy and keeps the original.
// While sync is on, the monitor stops it before and starts it after.
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class AlertAsker;
class SyncAccountSetup;
class SyncStateController;

class SyncFolderMover : public QObject {
    Q_OBJECT
public:
    SyncFolderMover(SyncStateController *state, SyncAccountSetup *setup, QObject *parent = nullptr);

    // The folder chooser (starting folder; the answer, empty when cancelled).
    std::function<void(const QString &, std::function<void(const QString &)>)> chooseFolder;
    // Shows or hides the progress dialog.
    std::function<void(bool)> showProgress;

    void browseSyncHomeLocation();
    bool isMoving() const { return mMoving; }

    // The move itself (exposed for the tests).
    // *errorNumber: the system's error of a rename refused for another
    // reason than a move across file systems (0 otherwise).
    static bool moveFolder(const QString &source, const QString &destination, QString *error, int *errorNumber = nullptr);
    // Why a chosen parent folder cannot take the Cirrane folder (empty: it can).
    static QString refusal(const QString &chosen, const QString &oldPath, const QVariantMap &references);

    // Which folders the folder panel offers: none on a network mount, none
    // in the home's trash; below a volume root only those on a local volume
    // (a root itself is not offered); any other folder.
    struct PanelPlaces {
        QString home;
        QStringList volumeRoots;    // "/media/%@", "/mnt": "%@" stands for any name
        QStringList localVolumes;   // mount points of the local volumes under the roots
        std::function<bool(const QString &)> isNetwork;
    };
    static PanelPlaces panelPlaces();   // this computer's, now
    static bool panelOffers(const QString &path, const PanelPlaces &places);

signals:
    void finished(bool moved, const QString &path);

private:
    void chosen(const QString &folder);
    void move(const QString &oldPath, const QString &newPath, bool syncOn);
    void record(const QString &newPath, bool syncOn);
    void alert(const QString &message, const QString &title = QString());
    void ask(const QString &message, std::function<void()> yes);

    SyncStateController *mState;
    SyncAccountSetup *mSetup;
    bool mMoving = false;
};
