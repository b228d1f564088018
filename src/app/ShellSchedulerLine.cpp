/*
 * Answers clicks on a one-line schedule display, given as a heading and a text, and supplies its
 * tooltip. A click is turned into a state that SchedulerLine::onClick judges; the outcome is a
 * small pop-up, a notification posted on the bus, a plain switch to the Scheduler tab, or that
 * tab's own upgrade question. Except for the upgrade case, a click ends on tab row 2 with the
 * backup type of the displayed schedule selected. Tooltip and click find that schedule through the
 * same lookup, so they agree on which one is meant.
 */
#include "ShellSchedulerLine.h"

#include "SVTabViewController.h"
#include "SchedulerLine.h"

#include "platform/NotificationBus.h"
#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

void trace(const QString &line) { HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true); }

QString archivePath()
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::SchedulerSettingsFile);
}

} // namespace

ShellSchedulerLine::ShellSchedulerLine(std::function<SVTabViewController *()> tabs, Hooks hooks, QObject *parent)
    : QObject(parent), mTabsOf(std::move(tabs)), mHooks(std::move(hooks))
{
}

// The tab bar is fetched anew on each call because it may not exist yet or may be replaced.
// mWatched keeps repeated calls from connecting rowSelected to the same bar twice, which would run
// the handler once per connection.
SVTabViewController *ShellSchedulerLine::tabs()
{
    SVTabViewController *current = mTabsOf ? mTabsOf() : nullptr;
    if (current && current != mWatched) {
        mWatched = current;
        // Another tab than the Scheduler's closes the pop-up.
        connect(current, &SVTabViewController::rowSelected, this, [this](int row) {
            if (row != 2)
                closePopup();
        });
    }
    return current;
}

// A heading starting with "Scheduled" asks the running hook first. When that yields nothing, or
// for another heading, the schedule is looked up in the settings file by the displayed time text,
// the signed-in account and the system user. The result may be empty, so callers must check it.
std::optional<SolvaneScheduleItem> ShellSchedulerLine::shownSchedule(const QString &heading, const QString &text) const
{
    std::optional<SolvaneScheduleItem> shown;
    if (heading.startsWith(QLatin1String("Scheduled")) && mHooks.running)
        shown = mHooks.running();
    if (!shown)
        shown = SchedulerLine::scheduleForTime(archivePath(), text, User::sharedUser()->UserName(),
                                               HVUtility::ownUserName());
    return shown;
}

QString ShellSchedulerLine::tooltip(const QString &heading, const QString &text) const
{
    const std::optional<SolvaneScheduleItem> shown = shownSchedule(heading, text);
    return SchedulerLine::headingTooltip(heading, shown ? std::optional<QString>(shown->username()) : std::nullopt);
}

void ShellSchedulerLine::clicked(QWidget *anchor, const QString &heading, const QString &text)
{
    SchedulerLine::ClickState state;
    state.planType = User::sharedUser()->mAccountPlanType();
    state.backupTypeTag = mHooks.backupTypeTag ? mHooks.backupTypeTag() : ScheduleBackupType::Online;
    state.heading = heading;
    state.text = text;
    // Without the hook, the state says that no interactive run is under way.
    state.noInteractiveRun = !mHooks.noInteractiveRun || mHooks.noInteractiveRun();
    switch (SchedulerLine::onClick(state)) {
    case SchedulerLine::Click::UpgradeAlert:
        // The Scheduler row itself asks about the upgrade and stays where it was.
        if (SVTabViewController *t = tabs())
            t->selectRow(2);
        // Returning here skips the backup type selection below, which belongs to the other
        // outcomes.
        return;
    case SchedulerLine::Click::ToggleEnablePopup:
        if (isPopupOpen())
            closePopup();
        else
            openPopup(anchor);
        break;
    case SchedulerLine::Click::ShowSchedulerProgress: {
        const int reached = NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")),
                                                  HVLocalizedString(QStringLiteral("ShowSchedulerProgress")));
        trace(QStringLiteral("Scheduler line: the monitor asked for the schedule's progress (%1 listener(s))").arg(reached));
        break;
    }
    case SchedulerLine::Click::OpenTab:
        break;
    }
    // Selecting row 2 leaves a pop-up opened just above in place, since the rowSelected handler
    // closes it for other rows only.
    if (SVTabViewController *t = tabs(); t && t->selectedRow() != 2)
        t->selectRow(2);
    if (mHooks.selectBackupType) {
        const std::optional<SolvaneScheduleItem> shown = shownSchedule(heading, text);
        const ScheduleBackupType type = shown ? shown->backupType() : ScheduleBackupType::Online;
        // Only Local and NetworkDrive pass through; another type, or no schedule found, selects
        // Online.
        mHooks.selectBackupType(type == ScheduleBackupType::Local || type == ScheduleBackupType::NetworkDrive
                                    ? type
                                    : ScheduleBackupType::Online);
    }
}

void ShellSchedulerLine::openPopup(QWidget *anchor)
{
    closePopup();
    // A frame over the window just under the line (not a window of its
    // own): a second click on the line, its button or another tab closes it.
    QWidget *window = anchor ? anchor->window() : nullptr;
    auto *popup = new QFrame(window);
    popup->setObjectName(QStringLiteral("enableAllScheduledJobsPopup"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    popup->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(6, 6, 6, 6);
    auto *button = new QPushButton(HVLocalizedString(QStringLiteral("Enable all scheduled jobs")), popup);
    button->setObjectName(QStringLiteral("enableAllScheduledJobs"));
    button->setMinimumSize(180, 30);
    layout->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this] {
        if (!SchedulerLine::enableAllScheduledJobs())
            trace(QStringLiteral("Scheduler line: the scheduler status file could not be written"));
        // The pop-up closes even if the write failed. WA_DeleteOnClose deletes it later from the
        // event loop, so the button outlives its own click handler.
        closePopup();
    });
    // The placement below needs the final height, so the size is settled first.
    popup->adjustSize();
    if (anchor && window) {
        QPoint at = anchor->mapTo(window, QPoint(0, anchor->height()));
        // Above the line when it sits at the window's foot.
        if (at.y() + popup->height() > window->height())
            at.setY(qMax(0, at.y() - anchor->height() - popup->height()));
        popup->move(at);
    }
    mPopup = popup;
    mAnchor = anchor;
    popup->show();
    popup->raise();
}

void ShellSchedulerLine::hideEnableAllScheduleJobsButton(const QPointF &globalPress)
{
    if (!isPopupOpen())
        return;
    auto inside = [&](QWidget *w) {
        return w && w->isVisible() && QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(globalPress.toPoint());
    };
    // A press on the line itself is left alone: closing here would let the click that follows find
    // no pop-up and open it again.
    if (!inside(mPopup) && !inside(mAnchor))
        closePopup();
}

// May be called with nothing open. The pointer is cleared at once because the widget's deletion is
// deferred.
void ShellSchedulerLine::closePopup()
{
    if (mPopup)
        mPopup->close();
    mPopup = nullptr;
}
