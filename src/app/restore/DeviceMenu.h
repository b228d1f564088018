#pragma once
// The Restore tab's device menu of a deduplicating account: one entry per
// device the last device check listed, this computer's marked
// "(This Computer)". Hidden while there is none. Rebuilt whenever the
// check changes.
#include <QComboBox>
#include <QPair>
#include <QStringList>

class DeviceCheck;

class DeviceMenu : public QComboBox {
    Q_OBJECT
public:
    explicit DeviceMenu(DeviceCheck *devices, QWidget *parent = nullptr);

    // The entries' texts: each nickname, the one of thisDevice followed
    // by " (This Computer)".
    static QStringList titles(const QList<QPair<QString, QString>> &entries, const QString &thisDevice);

private:
    void rebuild();
    DeviceCheck *mDevices;
};
