#pragma once
// The shell's side of a new local-backup destination. The local pane
// chooses the drive and keeps its writable marker; here the file registry
// learns the destination (so the drive's catalogue folder is formed on it),
// a real change drops the local restore set of the drive left behind, and
// the pane's path label names the backup folder on the drive. When the
// chosen drive goes away under a running local backup, the backup stops.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class DestinationDriveChange : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The pane's chosen destination (a mount point; empty for none).
        std::function<QString()> chosenMountPoint;
        std::function<bool()> localBackupRunning;
        std::function<void()> stopLocalBackup;
        // The ejected reminder leaves the pane's menu.
        std::function<void()> removeLastSelectedFromMenu;
        // The path label's text and tooltip ("" clears them).
        std::function<void(const QString &)> setPathLabel;
    };

    explicit DestinationDriveChange(Hooks hooks, QObject *parent = nullptr);
    const Hooks &hooks() const { return mHooks; }

    // "<drive>/<ApplicationName>Local", the folder a local backup writes to;
    // "" for no drive.
    static QString labelFor(const QString &drive);

    // At sign-in, before the pane chooses the recorded drive again: the
    // registry takes it as known, so choosing it is no change.
    void adoptRecorded(const QString &destinationDriveFile);
    // The pane chose a destination, or another listed drive went away
    // (info {"UnmountedVolumnPath": mount point}); {"WifiVolumeMounted":
    // true} counts as a change of the same drive.
    void destinationSelected(const QVariantMap &info);
    // The chosen destination went away.
    void chosenEjected(const QString &mountPoint);
    // Signed out: the next account starts without a destination.
    void signedOut();

signals:
    // The destination really changed: the files of the drive left behind
    // are gone and the registry forms the catalogue folder on the new one.
    void destinationChanged(const QString &drive);

private:
    Hooks mHooks;
};
