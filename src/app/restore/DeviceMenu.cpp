/*
 * Fills a combo box from one of two device lists, the device check's or the local drive's, and
 * passes a pick back to whichever list is in use. Change signals from both sources lead to the
 * same rebuild, which replaces all entries. Whether the box is enabled depends on two separate
 * flags, one set by the rebuild and one by the holder.
 */
#include "DeviceMenu.h"

#include "DeviceCheck.h"
#include "RestoreSource.h"
#include "utility/HVUtility.h"

#include <QSignalBlocker>

DeviceMenu::DeviceMenu(DeviceCheck *devices, QWidget *parent)
    : QComboBox(parent), mDevices(devices)
{
    setObjectName(QStringLiteral("mNickNamePopUp"));
    setAccessibleName(QStringLiteral("Computer"));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(mDevices, &DeviceCheck::changed, this, &DeviceMenu::rebuild);
    connect(mDevices, &DeviceCheck::deviceCreated, this, &DeviceMenu::rebuild);
    connect(mDevices, &DeviceCheck::deviceLinked, this, &DeviceMenu::rebuild);
    // QComboBox emits activated for a user's pick and not for setCurrentIndex, so a rebuild never
    // counts as a choice. The index is passed on as it stands, so entries must keep the order of
    // the device list.
    connect(this, &QComboBox::activated, this, [this](int index) {
        emit deviceChosen(local() ? mSource->chooseLocalDevice(index) : mDevices->chooseDevice(index));
    });
    rebuild();
}

void DeviceMenu::setSource(RestoreSource *source)
{
    mSource = source;
    connect(source, &RestoreSource::changed, this, &DeviceMenu::rebuild);
    connect(source, &RestoreSource::localDevicesChanged, this, &DeviceMenu::rebuild);
    rebuild();
}

// False until a source is set, which lets the constructor's rebuild run with the device check
// alone.
bool DeviceMenu::local() const
{
    return mSource && mSource->isLocal() && HVUtility::isDedupServer();
}

void DeviceMenu::rebuild()
{
    const bool onDrive = local();
    const QList<QPair<QString, QString>> &entries = onDrive ? mSource->localDevices() : mDevices->onlineDevices();
    const DeviceRules::DeviceMenuChoice choice = onDrive ? mSource->localMenu() : mDevices->rebuildMenu();
    // Clearing and refilling would otherwise emit index changes for entries the user did not pick.
    const QSignalBlocker quiet(this);
    clear();
    // QList::value returns an empty pair past the end, so a title without a device gets an empty
    // string as its data.
    for (qsizetype i = 0; i < choice.titles.size(); ++i)
        addItem(choice.titles.at(i), entries.value(i).first);
    if (choice.chosen >= 0)
        setCurrentIndex(choice.chosen);
    // A drive without devices shows the computer's name alone, to pick nothing.
    mPickable = !entries.isEmpty() && (onDrive || !mDevices->busy());
    setEnabled(!mHeld && mPickable);
    setVisible(onDrive || !entries.isEmpty());
}

void DeviceMenu::setHeld(bool held)
{
    // Only whether it can be picked: a rebuild here would choose the
    // menu's entry anew and undo the user's pick.
    mHeld = held;
    setEnabled(!mHeld && mPickable);
}
