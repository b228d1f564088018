#pragma once
// The drives a local backup can go to: every volume mounted directly under
// a volume root (the setting "VolumeRoots", e.g. "/media/<user>/<name>"),
// named by its folder, in mount-table order. Mounts and ejections change
// the list; the chosen destination stays listed (marked ejected) when it is
// pulled, so the user sees which drive is missing, and is plain again when
// it comes back.
//
// Whether a drive can take a backup is decided when a backup starts; here
// the writable flag of each drive is only recorded (the drive permissions
// file), and for the chosen drive the permission-check file that the
// daemon's pre-run check looks for.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class MountWatcher;

class DestinationVolumes : public QObject {
    Q_OBJECT
public:
    struct Files {
        QString drivePermissions;     // name -> writable flag
        QString permissionCheck;      // exists while the chosen drive is writable
        QString destinationDrive;     // the chosen drive's mount point, as text
        // The computer settings of every account (account -> {...,
        // "MultipleMacFolderName", "LocalBackupPath": the chosen drive's name}).
        QString computerSettings;
        QString accountName;          // the key of the account's entry there
        // The account's device information ("device_id", "server_root"):
        // with it a confirmed drive lists the account's catalogue.
        QString deviceInfo;
        // The account's catalogue folder on a drive (beside it "dbpaths.xml").
        std::function<QString(const QString &drive)> catalogueFolderOn;
        // The Wi-Fi drive file: its volumes come last in the list.
        QString wifiDrives;
        // When set, the paths in force at each use (the signed-in account's).
        std::function<Files()> resolve;
        Files now() const { return resolve ? resolve() : *this; }
        // The signed-in account's files.
        static Files forSignedInUser();
    };
    struct Record {
        QString name;
        QString mountPoint;
        bool operator==(const Record &) const = default;
    };

    explicit DestinationVolumes(Files files, QObject *parent = nullptr);

    // Reads the mount table: the list becomes the volumes under the roots,
    // the drive permissions file is written whole.
    void build();
    // Follows the watcher's mount and unmount notices.
    void follow(MountWatcher *watcher);

    QList<Record> records() const { return mRecords; }
    QStringList names() const;
    QString chosenMountPoint() const { return mChosen; }
    QString chosenName() const;
    // The file that names the chosen drive for the daemon ("" when the
    // account has no such file kind).
    QString destinationDriveFile() const { return mFiles.now().destinationDrive; }
    // The chosen destination was ejected and is listed only as a reminder.
    bool isChosenEjected() const { return !mLastUnmounted.isEmpty() && mLastUnmounted == mChosen; }
    bool isEjected(const QString &mountPoint) const { return !mLastUnmounted.isEmpty() && mLastUnmounted == mountPoint; }
    QString latestDrive() const { return mLatestDrive; }

    // Chooses a listed drive by mount point (false for one not listed):
    // the destination drive file gets its mount point and the
    // permission-check file is written when the drive is writable (removed
    // when it is not).
    bool choose(const QString &mountPoint);
    // The user confirmed a drive in the menu: it is chosen as above and the
    // drive lists the account's catalogue (its "dbpaths.xml") when the
    // account's device information is there.
    bool confirm(const QString &mountPoint);
    // A volume mounted from the Wi-Fi drive the user chose: confirmed as
    // above, the notice saying so ({"WifiVolumeMounted": true}).
    bool confirmWifiVolume(const QString &mountPoint);
    // At sign-in: the destination in the destination drive file, chosen
    // again when it is listed (so its permission check and computer
    // settings are written anew), else listed as ejected.
    void restoreRecorded();
    // The destination recorded before. When it is not mounted
    // now it is listed as ejected.
    void addLastSelectedIfEjected(const QString &mountPoint);
    // Drops the ejected reminder from the list (another drive was chosen).
    void removeLastSelectedFromMenu();

    void volumeMounted(const QString &mountPoint);
    void volumeUnmounted(const QString &mountPoint);

signals:
    void changed();
    // The destination changed or a listed drive went away; info is empty,
    // or {"UnmountedVolumnPath": mount point} for another drive ejected.
    void destinationDriveSelected(const QVariantMap &info);
    // The chosen destination was ejected.
    void chosenEjected(const QString &mountPoint);

private:
    bool choose(const QString &mountPoint, const QVariantMap &info);
    bool isUnderVolumeRoot(const QString &mountPoint) const;
    int indexOf(const QString &mountPoint) const;
    void recordPermission(const QString &mountPoint);
    void writePermissionCheck();
    void recordInComputerSettings(const QString &mountPoint);
    void recordCatalogue(const QString &mountPoint);

    Files mFiles;
    QList<Record> mRecords;
    QString mChosen;
    QString mLastUnmounted;
    QString mLatestDrive;
};
