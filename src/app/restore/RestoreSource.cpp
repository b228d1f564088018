/*
 * Switches the restore view between the account and the local drive, and guards what may be done
 * with the drive. The source in force is kept by the controller: isLocal and localVolume read it
 * back, and apply and signedOut set it. A switch to the drive first checks that the drive is
 * mounted and not being re-indexed, then records it in a file, and only then calls apply. On a
 * deduplicating account the drive also has a device list, which is reloaded before the tree is
 * listed so that the controller knows whose folder to show.
 */
#include "RestoreSource.h"

#include "DeviceCheck.h"
#include "RemoteViewController.h"
#include "RestoreSetFiles.h"
#include "catalogue/CatalogueSupport.h"
#include "catalogue/DataBaseWrapper.h"
#include "platform/NotificationBus.h"
#include "catalogue/DbPathsFile.h"
#include "platform/PropertyList.h"
#include "platform/AtomicFile.h"
#include "utility/AlertAsker.h"
#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include <QDir>
#include <QFileInfo>

namespace {

void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

QString pathFor(AppFileCode code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

} // namespace

// The mount test is kept as a function and asked again at each check, so a drive unplugged after
// it was chosen is noticed at the next action.
RestoreSource::RestoreSource(RemoteViewController *controller, QObject *parent)
    : QObject(parent)
    , mController(controller)
    , mMounted([](const QString &drive) { return HVUtility::isVolume(drive); })
{
    // The daemon says so over the bus when it has merged a drive's pending
    // catalogue updates (the bus takes it only from root or this user).
    auto *notices = new NotificationBus::Listener(DataBaseWrapper::notificationFolder(), this);
    connect(notices, &NotificationBus::Listener::notificationReceived, this, [this](const QString &name, uint) {
        if (name == DataBaseWrapper::restoreViewNotificationName())
            catalogueUpdated();
    });
    // A restore from the drive that another client or a schedule started:
    // the drive is chosen as the user would choose it.
    connect(controller, &RemoteViewController::localSourceWanted, this, [this] {
        // Without this test, a request made while the drive is already shown would run the whole
        // switch again, with its device reload and signals.
        if (!isLocal())
            choose(true);
    });
}

void RestoreSource::catalogueUpdated()
{
    // The account's tree does not come from a drive's catalogue; a tree
    // the user is reading is not cleared for nothing.
    if (!isLocal())
        return;
    // Nobody asked for this listing: a drive that is gone or being
    // re-indexed is left as it is, without an alert.
    const QString d = mController->localVolume();
    if (d.isEmpty() || !mMounted(d) || reIndexing())
        return;
    trace(QStringLiteral("Restore view listed anew after a catalogue update of %1").arg(d));
    // The reload sets the controller's device, so it has to come before the refresh that lists the
    // tree.
    if (dedup())
        reloadLocalDevices();
    mController->refresh();
    emit changed();
}

QString RestoreSource::drive()
{
    const QString drive = SVSupportFileManager::svFileManager()->restoreDestinationDrive();
    // cleanPath drops a trailing slash: "/Volumes/Backup/" becomes "/Volumes/Backup", from which
    // localTitle takes "Backup". With the slash kept, fileName would be empty.
    return drive.isEmpty() ? QString() : QDir::cleanPath(drive);
}

QString RestoreSource::localTitle()
{
    const QString d = drive();
    return d.isEmpty() ? QStringLiteral("Local Device") : QStringLiteral("Local Device: [%1]").arg(QFileInfo(d).fileName());
}

bool RestoreSource::localOffered() const
{
    return User::sharedUser()->isVornUser() && !HVUtility::isPrivateCloud();
}

bool RestoreSource::dedup() const
{
    return HVUtility::isDedupServer();
}

// Empty when nobody is signed in or the device-information file has no such entry.
QString RestoreSource::ownServerRoot()
{
    const QString user = User::sharedUser()->UserName();
    if (user.isEmpty())
        return QString();
    return PropertyList::readDictionary(DeviceCheck::deviceInfoPath(user)).value(QStringLiteral("server_root")).toString();
}

void RestoreSource::reloadLocalDevices()
{
    // Cleared first, so without a catalogue folder the list stays empty and the controller's
    // device is emptied below.
    mLocalDevices.clear();
    const QString catalogue = Catalogue::catalogueFolderFor(AppFileCode::LDBLocalFolderOfRestoreSource);
    if (!catalogue.isEmpty()) {
        bool ok = true;
        const QString list = DbPathsFile::pathForCatalogueFolder(catalogue);
        mLocalDevices = DbPathsFile::devicesOf(DbPathsFile::read(list, &ok));
        if (!ok)
            trace(QStringLiteral("The drive's device list %1 is damaged; the devices before the fault are offered").arg(list));
    }
    // localMenu reads the controller's present device id, so it must run before setLocalDevice
    // replaces that id.
    const DeviceRules::DeviceMenuChoice choice = localMenu();
    // With no device chosen (-1) the index rests on 0, while the controller gets an empty device.
    mLocalSelectedIndex = qMax(choice.chosen, 0);
    if (choice.chosen >= 0)
        mController->setLocalDevice(mLocalDevices.at(choice.chosen).first, mLocalDevices.at(choice.chosen).second);
    else
        mController->setLocalDevice(QString(), QString());
    trace(QStringLiteral("Devices on the drive: %1, listed: %2").arg(mLocalDevices.size()).arg(mController->localNickName()));
    emit localDevicesChanged();
}

DeviceRules::DeviceMenuChoice RestoreSource::localMenu() const
{
    // On the drive a device is known by its server root, this computer's
    // by the one of its device-information file.
    DeviceRules::DeviceMenuChoice choice =
        DeviceRules::deviceMenu(mLocalDevices, ownServerRoot(), mController->localDeviceId(), false);
    if (mLocalDevices.isEmpty()) {
        const QString mpc = mController->hooks()->mpcName();
        choice.titles = QStringList{mpc.startsWith(u'/') ? mpc.mid(1) : mpc};
        // The title is this computer's name, "/studio" shown as "studio", with no list entry
        // behind it. The -1 keeps reloadLocalDevices from reading entry 0 of an empty list.
        choice.chosen = -1;
    }
    return choice;
}

// The result tells whether the choice moved, not whether it was accepted: with entry 1 selected,
// index 2 returns true, and index 2 once more returns false although the device is set again.
// Nothing is listed from here.
bool RestoreSource::chooseLocalDevice(int index)
{
    if (index < 0 || index >= mLocalDevices.size())
        return false;
    mController->setLocalDevice(mLocalDevices.at(index).first, mLocalDevices.at(index).second);
    const bool other = index != mLocalSelectedIndex;
    mLocalSelectedIndex = index;
    trace(QStringLiteral("Device chosen on the drive: %1").arg(mLocalDevices.at(index).second));
    return other;
}

bool RestoreSource::isLocal() const
{
    return mController->localSource();
}

// The state is a marker file on disk, asked for at each call. While the file exists, the drive
// cannot be chosen, acted on or listed again.
bool RestoreSource::reIndexing()
{
    const QString marker = pathFor(AppFileCode::DatabaseReIndexingStatusPath);
    return !marker.isEmpty() && QFileInfo::exists(marker);
}

void RestoreSource::tell(const QString &message)
{
    // An asker set on this object goes before the installed one. With neither, the message is
    // dropped, but the caller still refuses.
    AlertAsker *a = mAsker ? mAsker : AlertAsker::installed();
    if (a)
        a->ask(message, HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
}

bool RestoreSource::writeRestoreDriveFile(const QString &drive)
{
    const QString path = pathFor(AppFileCode::LocalRestoreDestinationDrivePath);
    if (path.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(path).path());
    QString error;
    if (!AtomicFile::write(path, drive.toUtf8(), AtomicFile::Options{}, &error)) {
        trace(QStringLiteral("The local restore drive file %1 could not be written: %2").arg(path, error));
        return false;
    }
    return true;
}

// False means the switch was refused and the source is as before. Going back to the account needs
// no check and always succeeds.
bool RestoreSource::choose(bool local)
{
    if (!local) {
        if (isLocal())
            apply(false);
        return true;
    }
    const QString d = drive();
    if (!localOffered() || d.isEmpty() || !mMounted(d)) {
        tell(kEjected);
        // Sent although the source stayed the same, so that listeners can show again the one still
        // in force; the other refusals do likewise.
        emit changed();
        return false;
    }
    if (reIndexing()) {
        tell(kReIndexing);
        emit changed();
        return false;
    }
    // The daemon's local restore reads the drive from this file.
    if (!writeRestoreDriveFile(d)) {
        tell(QStringLiteral("Unable to proceed: the local restore source could not be recorded."));
        emit changed();
        return false;
    }
    apply(true);
    return true;
}

// Checks nothing itself: callers test the drive and write its file before they pass true.
void RestoreSource::apply(bool local)
{
    if (local && dedup())
        reloadLocalDevices();
    mController->setLocalSource(local, local ? drive() : QString());
    emit placeholderChanged(local ? kSearchLocal : kSearchAccount);
    emit changed();
}

bool RestoreSource::localActionAllowed()
{
    if (!isLocal())
        return true;
    // Tests the volume the tree was listed from, not the configured drive that drive() returns.
    const QString d = mController->localVolume();
    if (d.isEmpty() || !mMounted(d)) {
        tell(kEjected);
        return false;
    }
    if (reIndexing()) {
        tell(kReIndexing);
        return false;
    }
    return true;
}

// More than a question: on a deduplicating account's drive a yes also reloads the device list and
// may change the controller's device.
bool RestoreSource::refreshAllowed()
{
    if (!localActionAllowed())
        return false;
    if (!isLocal())
        return true;
    if (dedup())
        reloadLocalDevices();
    return true;
}

// The argument is only traced. The drive used comes from drive(), so the support file manager must
// already hold the new one.
void RestoreSource::destinationDriveChanged(const QString &newDrive)
{
    trace(QStringLiteral("Restore view initialised for the destination %1").arg(newDrive));
    emit reIndexMustStop();
    if (!isLocal()) {
        // The account's tree is not the drive's: only the choice's title changed.
        emit changed();
        return;
    }
    const QString d = drive();
    if (d.isEmpty() || !mMounted(d) || !writeRestoreDriveFile(d)) {
        // The view falls back to the account without an alert, unlike a refusal in choose.
        apply(false);
        return;
    }
    apply(true);
}

QList<RestoreSource::Drive> RestoreSource::drives() const
{
    QList<Drive> out;
    // With no drive lister set, the result is an empty list.
    for (const Drive &d : mDriveList ? mDriveList() : QList<Drive>())
        if (d.name != QLatin1String(".DS_Store") && !d.mountPoint.isEmpty())
            out << d;
    return out;
}

bool RestoreSource::chooseDrive(const QString &mountPoint)
{
    // A re-index blocks the pick only while the drive is the source shown.
    if (reIndexing() && isLocal()) {
        tell(kReIndexing);
        emit changed();
        return false;
    }
    // The set of the drive left behind names files of that drive only,
    // also when the same drive is picked again.
    const QString before = drive();
    if (!before.isEmpty())
        RestoreSetFiles(RestoreSetSource::current(true, false, before)).clear();
    const QString picked = QDir::cleanPath(mountPoint);
    if (!writeRestoreDriveFile(picked)) {
        tell(QStringLiteral("Unable to proceed: the local restore source could not be recorded."));
        emit changed();
        return false;
    }
    // Set only after the file was written, so a failed write leaves the configured drive as it
    // was.
    SVSupportFileManager::svFileManager()->setLocalRestoreDestinationDrive(picked, nullptr);
    trace(QStringLiteral("Local restore drive chosen: %1").arg(picked));
    if (isLocal() && mMounted(picked)) {
        apply(true);
        return true;
    }
    // A picked drive that is not mounted stays recorded and the call returns true, but the view
    // goes to the account.
    if (isLocal())
        apply(false);
    else
        emit changed();
    return true;
}

void RestoreSource::signedOut()
{
    emit reIndexMustStop();
    mLocalDevices.clear();
    mLocalSelectedIndex = 0;
    mController->setLocalDevice(QString(), QString());
    if (isLocal())
        mController->setLocalSource(false, QString());
    // Sent even when the account was already shown, because the device list was emptied in either
    // case.
    emit placeholderChanged(kSearchAccount);
    emit changed();
}
