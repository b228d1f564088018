#pragma once
// What the Restore tab browses: the account ("Online Account") or the local
// backup drive the local backup pane writes to ("Local Device: [<drive>]"),
// whose catalogue the tree then lists and whose files a restore reads. No
// widgets: the page shows the two choices and calls in.
//
// A local choice needs a storage-service account with a mounted drive and
// no re-indexing of the drive's catalogue under way; refused, the account
// stays the source and the user is told why. The drive chosen is handed to
// the daemon in the user's restore-drive file (the daemon's local restore
// reads it). The search field follows the source ("Search your local disk"
// searches the drive's catalogue). A new local backup destination starts
// the tab afresh: the local source lists the new drive. A restore from the
// drive that the tab first sees running (another client's, a schedule's)
// chooses the drive as the user would.
//
// A deduplicating account's drive holds one catalogue per device, named in
// the drive's "dbpaths.xml": the local source lists one of them, chosen in
// the device menu (this computer's, by its server root, unless another one
// was being browsed), and the drive's device list is read again whenever
// the source is chosen or refreshed.
#include "DeviceRules.h"

#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class AlertAsker;
class RemoteViewController;

class RestoreSource : public QObject {
    Q_OBJECT
public:
    static inline const QString kOnline = QStringLiteral("Online Account");
    static inline const QString kEjected = QStringLiteral("Unable to proceed as destination volume ejected.");
    static inline const QString kReIndexing = QStringLiteral("Unable to proceed as database re-indexing is underway.");
    static inline const QString kSearchAccount = QStringLiteral("Search your account");
    static inline const QString kSearchLocal = QStringLiteral("Search your local disk");

    explicit RestoreSource(RemoteViewController *controller, QObject *parent = nullptr);

    void setAsker(AlertAsker *asker) { mAsker = asker; }
    // Whether a drive is mounted (the system's mount table by default).
    void setMountCheck(std::function<bool(const QString &)> check) { mMounted = std::move(check); }

    // The local backup drive (its mount point); "" for none.
    static QString drive();
    // "Local Device: [<drive's name>]", "Local Device" without a drive.
    static QString localTitle();
    // Whether the account can browse a local drive at all.
    bool localOffered() const;
    bool isLocal() const;

    // The choice of the two buttons; false (told) when the drive cannot
    // be browsed.
    bool choose(bool local);
    // The Refresh button: false (told) while the local drive is gone or
    // its catalogue is being re-indexed.
    bool refreshAllowed();
    // The same two refusals for an action on the listed tree (a folder's
    // search): false (told) while the local drive is gone or re-indexed.
    bool localActionAllowed();
    // The local backup destination changed to drive: the tab starts
    // afresh; the local source lists the new drive (the account when the
    // drive is gone).
    void destinationDriveChanged(const QString &drive);
    // Signed out: the next account starts with its account.
    void signedOut();
    // The daemon merged catalogue updates ("updateRestoreView" on the bus,
    // heard from construction on): while the drive is shown, mounted and
    // not re-indexed, its tree is listed anew; otherwise nothing happens.
    void catalogueUpdated();

    // ---- The drive pop-up ---------------------------------------------------
    struct Drive {
        QString name;
        QString mountPoint;
        bool operator==(const Drive &) const = default;
    };
    // The drives the local backup pane can write to (installed by the
    // program; none when unset).
    void setDriveList(std::function<QList<Drive>()> list) { mDriveList = std::move(list); }
    // The drives the pop-up offers, in the pane's order, ".DS_Store" left out.
    QList<Drive> drives() const;
    // The user picked a drive: the drive left behind drops its local
    // restore set, the picked one becomes the local source (the
    // restore-drive file names it) and is listed. Refused (told) while a
    // re-index runs on the local source.
    bool chooseDrive(const QString &mountPoint);

    // The marker that stands while the drive's catalogue is re-indexed.
    static bool reIndexing();

    // ---- Devices on the drive (deduplicating accounts) ---------------------
    // [server root, nickname] per device the drive's list names.
    const QList<QPair<QString, QString>> &localDevices() const { return mLocalDevices; }
    // Reads the drive's list again and chooses the device to list (the one
    // browsed so far when it is still there, else this computer's, else the
    // first); with none, nothing is listed.
    void reloadLocalDevices();
    // The device menu now: its titles (with none, the computer's own name
    // alone) and the entry chosen (-1 for none).
    DeviceRules::DeviceMenuChoice localMenu() const;
    // The user picked the entry at index: it is listed from now on. True
    // when it is another device than the one listed before (the restore
    // set then starts empty).
    bool chooseLocalDevice(int index);

signals:
    // The search field's placeholder for the source.
    void placeholderChanged(const QString &text);
    void changed();
    // The drive's device list was read again.
    void localDevicesChanged();
    // Signed out or a new destination drive: a re-index of the drive
    // must stop.
    void reIndexMustStop();

private:
    void apply(bool local);
    void tell(const QString &message);
    static bool writeRestoreDriveFile(const QString &drive);
    static QString ownServerRoot();
    bool dedup() const;

    RemoteViewController *mController;
    AlertAsker *mAsker = nullptr;
    std::function<bool(const QString &)> mMounted;
    std::function<QList<Drive>()> mDriveList;
    QList<QPair<QString, QString>> mLocalDevices;
    int mLocalSelectedIndex = 0;
};
