#include "DeviceMenu.h"

#include "DeviceCheck.h"

DeviceMenu::DeviceMenu(DeviceCheck *devices, QWidget *parent)
    : QComboBox(parent), mDevices(devices)
{
    setObjectName(QStringLiteral("mNickNamePopUp"));
    setAccessibleName(QStringLiteral("Computer"));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(mDevices, &DeviceCheck::changed, this, &DeviceMenu::rebuild);
    connect(mDevices, &DeviceCheck::deviceCreated, this, &DeviceMenu::rebuild);
    connect(mDevices, &DeviceCheck::deviceLinked, this, &DeviceMenu::rebuild);
    rebuild();
}

QStringList DeviceMenu::titles(const QList<QPair<QString, QString>> &entries, const QString &thisDevice)
{
    QStringList out;
    for (const auto &entry : entries)
        out << (entry.first == thisDevice ? entry.second + QStringLiteral(" (This Computer)") : entry.second);
    return out;
}

void DeviceMenu::rebuild()
{
    const QList<QPair<QString, QString>> &entries = mDevices->onlineDevices();
    const QString own = mDevices->restoreDeviceId();
    const QStringList texts = titles(entries, own);
    clear();
    int current = -1;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        addItem(texts.at(i), entries.at(i).first);
        if (entries.at(i).first == own)
            current = int(i);
    }
    if (current >= 0)
        setCurrentIndex(current);
    setEnabled(!mDevices->busy());
    setVisible(!entries.isEmpty());
}
