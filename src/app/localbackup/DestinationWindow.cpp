/*
 * Lets the user pick the backup drive in a dialog whose state lives in a separate model. Mount
 * changes and search results reach the model, which emits changed() while it is open; the window
 * then redraws its table from rows() and selectedRow(). Input goes the other way: a table
 * selection becomes selectRow(), and the buttons call ok(), cancel() or searchAgain(). The model
 * remembers the selection by mount point or device address, because row numbers shift when drives
 * come and go. close() ends the search and emits closed(), which hides the window, before ok()
 * acts on the choice.
 */
#include "DestinationWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

// ---- Model ---------------------------------------------------------------------

DestinationWindowModel::DestinationWindowModel(DestinationVolumes *volumes, std::optional<Hooks> hooks, QObject *parent)
    : QObject(parent)
    , mVolumes(volumes)
    , mHooks(std::move(hooks))
{
    connect(mVolumes, &DestinationVolumes::changed, this, [this] {
        // A selected drive that left the list leaves no selection behind.
        if (!mSelected.isEmpty() && selectedRow() < 0)
            mSelected.clear();
        // A closed window needs no redraw, as open() emits changed() itself; the selection above
        // is tidied either way.
        if (mOpen)
            emit changed();
    });
}

QList<DestinationWindowModel::Row> DestinationWindowModel::rows() const
{
    QList<Row> out;
    QStringList names;
    for (const DestinationVolumes::Record &r : mVolumes->records()) {
        out << Row{r.name, r.mountPoint, mVolumes->isEjected(r.mountPoint), QString()};
        names << r.name;
    }
    // Found devices follow the drives. Each accepted name joins the list too, so with drive "USB"
    // and devices "USB", "NAS" and "NAS" the rows are "USB" and one "NAS".
    if (mHooks && mHooks->foundDevices) {
        for (const auto &[name, address] : mHooks->foundDevices()) {
            if (!names.contains(name)) {
                out << Row{name, QString(), false, address};
                names << name;
            }
        }
    }
    return out;
}

int DestinationWindowModel::selectedRow() const
{
    if (mSelected.isEmpty() && mSelectedDevice.isEmpty())
        return -1;
    const QList<Row> all = rows();
    for (int i = 0; i < all.size(); ++i) {
        const Row &r = all.at(i);
        // A drive's mount point takes precedence; the device address is compared only when no
        // drive is selected. A selected device missing from the current results gives -1, but its
        // address is kept, so the row is selected again if the device turns up.
        if (mSelected.isEmpty() ? r.deviceAddress == mSelectedDevice : r.mountPoint == mSelected)
            return i;
    }
    return -1;
}

void DestinationWindowModel::selectRow(int row)
{
    const QList<Row> all = rows();
    // A row out of range, such as the -1 sent for an empty table selection, yields a default Row
    // whose empty strings clear both selection fields.
    const Row r = row >= 0 && row < all.size() ? all.at(row) : Row();
    mSelected = r.mountPoint;
    mSelectedDevice = r.deviceAddress;
    emit changed();
}

void DestinationWindowModel::devicesChanged()
{
    if (mOpen)
        emit changed();
}

void DestinationWindowModel::open(const QString &shownName)
{
    mSelected.clear();
    mSelectedDevice.clear();
    for (const DestinationVolumes::Record &r : mVolumes->records()) {
        if (!shownName.isEmpty() && r.name == shownName) {
            mSelected = r.mountPoint;
            break;
        }
    }
    // Set before the search starts: devicesChanged() passes nothing on while this is false, so
    // results reported during the start call would otherwise be lost.
    mOpen = true;
    if (mHooks && mHooks->startDeviceSearch)
        mHooks->startDeviceSearch();
    emit changed();
}

void DestinationWindowModel::searchAgain()
{
    if (mOpen && mHooks && mHooks->startDeviceSearch)
        mHooks->startDeviceSearch();
}

void DestinationWindowModel::close()
{
    // Makes a second close harmless: the search is stopped and closed() emitted once per opening.
    if (!mOpen)
        return;
    mOpen = false;
    if (mHooks)
        mHooks->stopDeviceSearch();
    emit closed();
}

bool DestinationWindowModel::ok()
{
    const int row = selectedRow();
    if (row < 0) {
        close();
        return false;
    }
    if (mSelected.isEmpty()) {
        // Copied before close() ends the search, so the name and address do not depend on what
        // foundDevices returns afterwards.
        const Row device = rows().at(row);
        close();
        return mHooks && mHooks->chooseDevice && mHooks->chooseDevice(device.name, device.deviceAddress);
    }
    const QString chosen = mSelected;
    // Closing first means that list changes caused by confirm() find mOpen false and do not redraw
    // a window that is going away.
    close();
    return mVolumes->confirm(chosen);
}

void DestinationWindowModel::cancel()
{
    mSelected.clear();
    mSelectedDevice.clear();
    close();
}

// ---- Window --------------------------------------------------------------------

DestinationWindow::DestinationWindow(DestinationWindowModel *model, QWidget *parent)
    : QDialog(parent)
    , mModel(model)
{
    setObjectName(QStringLiteral("localDestinationWindow"));
    setWindowTitle(QStringLiteral("Select Destination"));
    // Window modality blocks the parent window only, and show() does not wait for an answer, so
    // the outcome travels through the model's calls and signals.
    setWindowModality(Qt::WindowModal);
    auto *header = new QLabel(QStringLiteral("Select the drive to back up to:"), this);
    mTable = new QTableWidget(0, 1, this);
    mTable->setObjectName(QStringLiteral("localDestinationTable"));
    mTable->setHorizontalHeaderLabels({QStringLiteral("Drive")});
    mTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    mTable->verticalHeader()->hide();
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mEmpty = new QLabel(QStringLiteral("No drive is connected. Connect a drive to back up to it."), this);
    mEmpty->setObjectName(QStringLiteral("localDestinationNone"));
    mEmpty->setWordWrap(true);
    mSearching = new QProgressBar(this);
    // An equal minimum and maximum turn a QProgressBar into a busy indicator without a figure.
    mSearching->setRange(0, 0);
    mSearching->setMaximumWidth(80);
    mSearching->setTextVisible(false);
    mSearchAgain = new QPushButton(QStringLiteral("Search Again"), this);
    mSearchAgain->setObjectName(QStringLiteral("localDestinationSearchAgain"));
    mOk = new QPushButton(QStringLiteral("OK"), this);
    mOk->setObjectName(QStringLiteral("localDestinationOk"));
    mOk->setDefault(true);
    mCancel = new QPushButton(QStringLiteral("Cancel"), this);
    mCancel->setObjectName(QStringLiteral("localDestinationCancel"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(mSearching);
    buttons->addWidget(mSearchAgain);
    buttons->addStretch();
    buttons->addWidget(mCancel);
    buttons->addWidget(mOk);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addWidget(mTable, 1);
    layout->addWidget(mEmpty);
    layout->addLayout(buttons);
    resize(420, 300);

    connect(mTable, &QTableWidget::itemSelectionChanged, this, [this] {
        // refresh() changes the table's selection itself. Without this test its clearSelection()
        // would reach the model as row -1, wiping the real selection and starting another refresh.
        if (mRefreshing)
            return;
        const QModelIndexList rows = mTable->selectionModel()->selectedRows();
        mModel->selectRow(rows.isEmpty() ? -1 : rows.first().row());
    });
    // The press that begins a double click has already selected the row, so this only has to press
    // OK for it.
    connect(mTable, &QTableWidget::cellDoubleClicked, this, [this] { mOk->click(); });
    connect(mSearchAgain, &QPushButton::clicked, mModel, &DestinationWindowModel::searchAgain);
    connect(mOk, &QPushButton::clicked, this, [this] { mModel->ok(); });
    connect(mCancel, &QPushButton::clicked, mModel, &DestinationWindowModel::cancel);
    connect(mModel, &DestinationWindowModel::changed, this, &DestinationWindow::refresh);
    connect(mModel, &DestinationWindowModel::closed, this, &QDialog::hide);
    refresh();
}

void DestinationWindow::openOn(const QString &shownName)
{
    // The model opens first; its changed() signal fills the table before the window becomes
    // visible.
    mModel->open(shownName);
    show();
    raise();
    activateWindow();
}

void DestinationWindow::refresh()
{
    mRefreshing = true;
    const QList<DestinationWindowModel::Row> rows = mModel->rows();
    mTable->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const DestinationWindowModel::Row &r = rows.at(i);
        auto *item = new QTableWidgetItem(r.ejected ? QStringLiteral("%1 (ejected)").arg(r.name)
                                          : r.deviceAddress.isEmpty() ? r.name
                                                                      : QStringLiteral("%1 (Wi-Fi drive)").arg(r.name));
        item->setToolTip(r.deviceAddress.isEmpty() ? r.mountPoint : r.deviceAddress);
        // The table owns its items and deletes the one replaced here, so repeated refreshes do not
        // pile up items.
        mTable->setItem(i, 0, item);
    }
    // Rows that survive a refresh keep their highlight in the widget, so it is cleared first;
    // otherwise a model without a selection would still show one.
    mTable->clearSelection();
    if (mModel->selectedRow() >= 0)
        mTable->selectRow(mModel->selectedRow());
    mEmpty->setVisible(rows.isEmpty());
    mSearching->setVisible(mModel->deviceSearchShown() && mModel->deviceSearchRunning());
    mSearchAgain->setVisible(mModel->deviceSearchShown());
    // One search at a time: the button comes back when it has ended.
    mSearchAgain->setEnabled(!mModel->deviceSearchRunning());
    mRefreshing = false;
}

void DestinationWindow::closeEvent(QCloseEvent *event)
{
    // A close by the window frame counts as Cancel. After OK or Cancel the model is already
    // closed, and nothing is cancelled a second time.
    if (mModel->isOpen())
        mModel->cancel();
    QDialog::closeEvent(event);
}
