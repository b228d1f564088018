/*
 * Draws the menu model as a system tray icon with its context menu, and passes the user's clicks
 * back to the host. Each changed() from the model, and each stateChanged() from the sync
 * controller once one is set, leads to rebuild(), which empties the menus and fills them again
 * from the model. rebuild() then settles whether the sync animation runs, and only if it does not
 * does it set the model's own icon. While the animation runs, its frames arrive as names that
 * iconForKey() turns into images.
 */
#include "monitor/tray/MonitorTray.h"
#include "utility/HVUtility.h"

#include "monitor/tray/MonitorMenuHost.h"
#include "monitor/tray/MenuIconAnimation.h"
#include "monitor/sync/MonitorSyncController.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QtMath>

#include <cmath>

namespace monitor {

namespace {

// A sync frame: the normal image with a circling arrow in its lower right
// corner, turned a fifth further each frame.
QIcon syncFrameIcon(bool monochrome, int frame, bool alt)
{
    const QString base = monochrome ? (alt ? QStringLiteral("BlackAndWhiteAppIcon_alt") : QStringLiteral("BlackAndWhiteAppIcon"))
                                    : QStringLiteral("ApplicationIcon");
    // Calls back into iconForKey(), but a base key does not match the frame pattern there, so it
    // goes no deeper. A missing image gives a null pixmap and an empty icon is returned.
    QPixmap pixmap = iconForKey(base).pixmap(64, 64);
    if (pixmap.isNull())
        return {};
    const QColor ink = monochrome ? (alt ? Qt::white : Qt::black) : QColor(0, 113, 188);
    const QColor ground = monochrome ? (alt ? Qt::black : Qt::white) : Qt::white;
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Measured for a 64 pixel image: the badge ends at 34 + 28 = 62, two pixels from the edge.
    const QRectF badge(34, 34, 28, 28);
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawEllipse(badge);
    // Leaves a 16 by 16 square centred on (48, 48), so the arc has a radius of 8.
    const QRectF ring = badge.adjusted(6, 6, -6, -6);
    // Qt's angles run counter-clockwise in sixteenths of a degree; the
    // arrow turns clockwise.
    const int start = 90 - (5 - frame) * 72;
    p.setPen(QPen(ink, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(ring, start * 16, 270 * 16);
    const double end = qDegreesToRadians(double(start + 270));
    // The sine is subtracted because y grows downwards in the pixmap. For frame 5 the end is 360
    // degrees and the tip is at (56, 48).
    const QPointF tip(ring.center().x() + ring.width() / 2 * std::cos(end), ring.center().y() - ring.height() / 2 * std::sin(end));
    const QPointF along(std::sin(end), std::cos(end));   // the direction of travel
    const QPointF across(std::cos(end), -std::sin(end));
    QPainterPath head;
    head.moveTo(tip + along * 5);
    head.lineTo(tip - across * 5);
    head.lineTo(tip + across * 5);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(head);
    // The painter has to let go of the pixmap before the icon takes a copy.
    p.end();
    return QIcon(pixmap);
}

} // namespace

QIcon iconForKey(const QString &key)
{
    // Static, so the pattern is built once. "sync_menubw3_alt" yields bw, 3 and the optional third
    // group, which is how the dark form is told.
    static const QRegularExpression frame(QStringLiteral("^sync_menu(col|bw)([1-5])(_alt)?$"));
    const QRegularExpressionMatch m = frame.match(key);
    if (m.hasMatch())
        return syncFrameIcon(m.captured(1) == QLatin1String("bw"), m.captured(2).toInt(), m.hasCaptured(3));
    // The file name is the text that HVLocalizedString() returns for the key, not the key itself.
    return QIcon(QStringLiteral(":/monitor/icons/%1.png").arg(HVLocalizedString(key)));
}

// The menus have no parent, because a QMenu takes only a widget as one; the tray icon and the
// animation are children of this object. The host's menu() must already work here, as the
// constructor connects to the model and draws it.
MonitorTray::MonitorTray(MonitorMenuHost *host, QObject *parent)
    : QObject(parent), mHost(host), mMenu(new QMenu), mSchedulerMenu(new QMenu),
      mTray(new QSystemTrayIcon(this)), mSyncAnimation(new MenuIconAnimation(this))
{
    connect(mSyncAnimation, &MenuIconAnimation::frameShown, this,
            [this](const QString &frame) { mTray->setIcon(iconForKey(frame)); });
    mMenu->setObjectName(QStringLiteral("trayMenu"));
    mMenu->setToolTipsVisible(true);
    mTray->setObjectName(QStringLiteral("statusItem"));
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        HVLogger::logMonitorTrace(QStringLiteral("No tray host on this desktop; the monitor runs without its icon"));
    // Sent before the menu appears, so a model change the host makes in this call is drawn in
    // time.
    connect(mMenu, &QMenu::aboutToShow, this, [this] { mHost->menuWillOpen(); });
    connect(&mHost->menu(), &MenuModel::changed, this, &MonitorTray::rebuild);
    mTray->setContextMenu(mMenu);
    rebuild();
    mTray->show();
}

MonitorTray::~MonitorTray()
{
    // The parentless menus are freed by hand. The recent-files menu is a child of mSyncMenu and
    // goes with it.
    delete mMenu;
    delete mSchedulerMenu;
    delete mSyncMenu;
}

void MonitorTray::setSyncController(MonitorSyncController *sync)
{
    // Stored before rebuild(), which reads it. The controller must not be null, since it is
    // connected to without a test.
    mSync = sync;
    if (!mSyncMenu)
        mSyncMenu = new QMenu;
    connect(sync, &MonitorSyncController::stateChanged, this, &MonitorTray::rebuild);
    rebuild();
}

void MonitorTray::rebuild()
{
    const MenuModel &model = mHost->menu();
    // Deletes the actions the menu owns, and their connections with them. The entries of the
    // submenus belong to those submenus, so they survive and can be added again.
    mMenu->clear();
    mSchedulerMenu->clear();
    for (const MenuItem &item : model.attachedItems()) {
        QMenu *target = item.inSchedulerSubmenu ? mSchedulerMenu : mMenu;
        QAction *action = nullptr;
        if (item.tag == MenuTag::ScheduledJobs) {
            mSchedulerMenu->setTitle(item.title);
            // This action stands for the whole submenu, so the enabled and visible flags set below
            // apply to all of it.
            action = mMenu->addMenu(mSchedulerMenu);
        } else {
            if (item.tag == MenuTag::Quit)
                mMenu->addSeparator();
            action = target->addAction(item.title);
            // Copied because the lambda outlives the loop's item.
            const MenuTag tag = item.tag;
            connect(action, &QAction::triggered, this, [this, tag] { mHost->triggerMenuItem(tag); });
        }
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(*item.checked);
        }
        action->setEnabled(item.enabled);
        action->setVisible(item.visible);
        if (!item.toolTip.isEmpty())
            action->setToolTip(item.toolTip);
        // The "Cirrane" submenu follows the web-access item; a thin client
        // has no sync of its own.
        if (item.tag == MenuTag::WebAccess && mSync && mSyncMenu && mSync->isSyncEnabled() && !HVUtility::isThinClient())
            addSyncMenu();
    }
    // Comes before the icon is set: the test below relies on its outcome, and a running animation
    // must not have its frame overwritten.
    updateSyncAnimation();
    if (!mSyncAnimation->isAnimating())
        mTray->setIcon(iconForKey(model.iconKey()));
    mTray->setToolTip(mSync ? mSync->toolTip(model.toolTip()) : model.toolTip());
}

void MonitorTray::addSyncMenu()
{
    mSyncMenu->clear();
    mSyncMenu->setTitle(QStringLiteral("Cirrane"));
    mSyncMenu->setToolTipsVisible(true);
    for (const SyncMenuEntry &entry : mSync->syncMenu()) {
        QAction *sub = nullptr;
        if (!entry.recent.isEmpty()) {
            // One menu is made and reused, so only one entry may carry a recent list; a second
            // would empty and refill the same menu.
            if (!mRecentMenu)
                mRecentMenu = new QMenu(mSyncMenu);
            mRecentMenu->clear();
            mRecentMenu->setTitle(entry.title);
            mRecentMenu->setToolTipsVisible(true);
            for (const RecentSyncItem &file : entry.recent) {
                QAction *open = mRecentMenu->addAction(file.title);
                open->setToolTip(file.path);
                open->setEnabled(file.opens);
                // With mSync as context the connection ends when the controller does. The file is
                // captured by value, as the loop variable is gone by the time of the click.
                connect(open, &QAction::triggered, mSync, [this, file] { mSync->openRecentModifiedFile(file); });
            }
            sub = mSyncMenu->addMenu(mRecentMenu);
        } else {
            sub = mSyncMenu->addAction(entry.title);
            const SyncMenuEntry::Action what = entry.action;
            connect(sub, &QAction::triggered, mSync, [this, what] { mSync->triggerSyncMenu(what); });
        }
        sub->setEnabled(entry.enabled);
        sub->setToolTip(entry.toolTip);
        QFont font = sub->font();
        font.setBold(entry.bold);
        sub->setFont(font);
    }
    mSyncMenu->menuAction()->setData(MonitorSyncController::kSyncMenuTag);
    mMenu->addMenu(mSyncMenu);
    mMenu->addSeparator();
}

// The icon cycles while the helper reports work and the quota icon is not
// up; any other sync line (up to date, paused, cancelled, no network) and
// sync switched off show the normal icon again.
void MonitorTray::updateSyncAnimation()
{
    const bool animate = mSync && mSync->isSyncEnabled() && MonitorSyncController::reportsActivity(mSync->syncStatus())
                         && !mHost->isQuotaExceeded();
    if (!animate) {
        // Only the timer stops here; rebuild() puts the normal icon back after this returns.
        mSyncAnimation->stopAnimation();
        return;
    }
    const IconInputs in = mHost->iconInputs();
    // Dark counts only in monochrome, so a colour icon on a dark desktop still uses
    // "sync_menucol5" without "_alt".
    const QStringList frames = MenuIconAnimation::syncFrames(in.monochrome, in.monochrome && in.darkAppearance);
    // Any model change leads here, and without this test each would throw the animation back to
    // its first frame.
    if (mSyncAnimation->isAnimating() && mSyncAnimation->animatingIcons() == frames)
        return;
    mSyncAnimation->setAnimatingIcons(frames);
    mSyncAnimation->startAnimation();
    // Shown at once, since the timer's first tick comes only after 170 ms.
    mTray->setIcon(iconForKey(frames.first()));
}

} // namespace monitor
