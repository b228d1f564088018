/*
 * Draws the controller's rows as a checkable list and sends each tick back to it. The controller
 * holds the state: a tick calls its toggle, its rowsChanged signal runs refresh, and refresh
 * rebuilds the whole list from the rows. List items therefore live only until the next refresh.
 */
#include "settings/AdvanceSection.h"

#include "settings/AdvanceViewController.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QListWidget>
#include <QVBoxLayout>

AdvanceSection::AdvanceSection(AdvanceViewController *controller, QWidget *parent)
    : QWidget(parent), mController(controller)
{
    setObjectName(QStringLiteral("advanceSection"));
    auto *column = new QVBoxLayout(this);
    mStores = new QListWidget(this);
    mStores->setObjectName(QStringLiteral("timeMachineStores"));
    mStores->setAccessibleName(QStringLiteral("Time Machine backups"));
    mStores->setMinimumHeight(90);
    mStores->setIconSize(QSize(16, 16));
    column->addWidget(mStores);
    // The message sits inside the list's area while the list is empty.
    mEmpty = new QLabel(mStores->viewport());
    mEmpty->setObjectName(QStringLiteral("timeMachineEmpty"));
    mEmpty->move(60, 15);
    connect(mStores, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (mRefreshing)
            return;
        // The item's position serves as the controller's row number, which holds because refresh
        // adds the items in row order.
        mController->toggleCheckBoxSate(mStores->row(item));
    });
    connect(mController, &AdvanceViewController::rowsChanged, this, &AdvanceSection::refresh);
    refresh();
}

void AdvanceSection::refresh()
{
    // Each item joins the list before its flags, tick, tooltip and icon are set, and those setters
    // emit itemChanged. Without this flag, filling the list would toggle the controller's rows.
    mRefreshing = true;
    mStores->clear();
    const auto &rows = mController->rows();
    for (int i = 0; i < rows.size(); ++i) {
        auto *item = new QListWidgetItem(mController->rowTitle(i), mStores);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(rows.at(i).checkState ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(rows.at(i).path);
        item->setIcon(storeIcon());
    }
    const QString message = mController->emptyMessage();
    mEmpty->setText(message);
    mEmpty->adjustSize();
    mEmpty->setVisible(!message.isEmpty());
    mRefreshing = false;
}

QIcon AdvanceSection::storeIcon()
{
    // A clock face with a turning-back arrow round it: a store of earlier
    // states of a disk.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Coordinates below are in a 16 by 16 grid, drawn at double size on the 32 pixel pixmap.
    p.scale(2, 2);
    const QColor ink(0, 113, 188);
    p.setPen(QPen(ink, 1.4));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    p.drawLine(QPointF(8, 8), QPointF(8, 4.8));
    p.drawLine(QPointF(8, 8), QPointF(10.4, 9.4));
    p.setPen(QPen(ink, 1.2));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, counterclockwise from three o'clock: the arc starts at
    // 100 degrees and spans 250, ending at 350.
    p.drawArc(QRectF(0.8, 0.8, 14.4, 14.4), 100 * 16, 250 * 16);
    p.setBrush(ink);
    p.setPen(Qt::NoPen);
    const QPointF tip[] = {QPointF(1.0, 4.2), QPointF(4.6, 3.4), QPointF(2.0, 1.0)};
    p.drawPolygon(tip, 3);
    p.end();
    return QIcon(pixmap);
}
