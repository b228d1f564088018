#pragma once
// The destination window: the drives of the destination list in a table,
// opened on the drive the pane shows, with OK (the chosen row becomes the
// destination, as a choice in the menu does) and Cancel (nothing changes).
//
// DestinationWindowModel is the window without its widgets. With a device
// search installed (the hooks below) the window also lists the Wi-Fi
// storage devices found on the network, after the drives and under their
// friendly names (a name a drive already has is not listed twice), after
// the Wi-Fi network's entry; OK on such a row mounts the device's share. Without one, its search indicator
// and "search again" button stay hidden.
#include "DestinationVolumes.h"
#include "utility/HookRequired.h"

#include <QDialog>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

class DestinationWindowModel : public QObject {
    Q_OBJECT
public:
    // The Wi-Fi device search (none installed: the window lists drives only).
    struct Hooks {
        // Starts a search for Wi-Fi storage devices on the network.
        std::function<void()> startDeviceSearch;
        // Ends a running search (its socket is closed): whoever installs a
        // search answers it.
        RequiredHook<void()> stopDeviceSearch;
        // Whether a search is running (the indicator turns meanwhile).
        std::function<bool()> deviceSearchRunning;
        // The devices found so far: name and "host:port".
        std::function<QList<QPair<QString, QString>>()> foundDevices;
        // Mounts a found device's share (false when it failed).
        std::function<bool(const QString &name, const QString &address)> chooseDevice;
    };
    struct Row {
        QString name;
        QString mountPoint;
        bool ejected = false;
        QString deviceAddress;   // a found Wi-Fi device: "host:port"
    };

    explicit DestinationWindowModel(DestinationVolumes *volumes, std::optional<Hooks> hooks = std::nullopt,
                                    QObject *parent = nullptr);
    void setHooks(std::optional<Hooks> hooks) { mHooks = std::move(hooks); }
    const std::optional<Hooks> &hooks() const { return mHooks; }
    // The search's results or its state changed.
    void devicesChanged();
    bool deviceSearchRunning() const { return mHooks && mHooks->deviceSearchRunning && mHooks->deviceSearchRunning(); }

    // Opens on the drive named shownName: its row (the first of that name)
    // is selected, none when no row has it. A device search starts when
    // one is installed.
    void open(const QString &shownName);
    bool isOpen() const { return mOpen; }
    QList<Row> rows() const;
    // The selected row (-1 for none). Rows follow the destination list, so
    // the selection is kept by mount point across mounts and ejections.
    int selectedRow() const;
    void selectRow(int row);
    bool deviceSearchShown() const { return mHooks && mHooks->startDeviceSearch; }
    void searchAgain();

    // OK: with a selected row its drive is confirmed as the destination
    // (true), or a device row's share mounted; without one the window only
    // closes (false).
    bool ok();
    // Cancel, or the window closed otherwise: no selection, nothing chosen.
    void cancel();

signals:
    void changed();
    void closed();

private:
    void close();

    DestinationVolumes *mVolumes;
    std::optional<Hooks> mHooks;
    bool mOpen = false;
    QString mSelected;   // mount point of the selected row
    QString mSelectedDevice;   // or the address of the selected device row
};

// The window's widgets over the model, run window-modal.
class DestinationWindow : public QDialog {
    Q_OBJECT
public:
    explicit DestinationWindow(DestinationWindowModel *model, QWidget *parent = nullptr);
    // Opens on the drive the pane shows.
    void openOn(const QString &shownName);
    QTableWidget *table() const { return mTable; }
    QPushButton *okButton() const { return mOk; }
    QPushButton *cancelButton() const { return mCancel; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void refresh();

    DestinationWindowModel *mModel;
    QTableWidget *mTable;
    QLabel *mEmpty;
    QProgressBar *mSearching;
    QPushButton *mSearchAgain;
    QPushButton *mOk;
    QPushButton *mCancel;
    bool mRefreshing = false;
};
