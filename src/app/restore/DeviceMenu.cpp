#include "DeviceMenu.h"

#include "DeviceCheck.h"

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
    connect(this, &QComboBox::activated, this, [this](int index) { emit deviceChosen(mDevices->chooseDevice(index)); });
    rebuild();
}

void DeviceMenu::rebuild()
{
    const QList<QPair<QString, QString>> &entries = mDevices->onlineDevices();
    const DeviceRules::DeviceMenuChoice choice = mDevices->rebuildMenu();
    const QSignalBlocker quiet(this);
    clear();
    for (qsizetype i = 0; i < entries.size(); ++i)
        addItem(choice.titles.value(i), entries.at(i).first);
    if (choice.chosen >= 0)
        setCurrentIndex(choice.chosen);
    setEnabled(!mDevices->busy());
    setVisible(!entries.isEmpty());
}
