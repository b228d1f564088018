#pragma once
// The scheduler line's click and tooltip in the sidebar: a click opens the
// Scheduler tab (a mobile-only plan gets the tab's upgrade alert instead);
// while every scheduled job is disabled it also opens a small pop-up under
// the line whose one button enables them all; while a scheduled run shows,
// it asks the monitor for its progress window. The heading's tooltip names
// the account of the schedule shown.
#include "model/SolvaneScheduleItem.h"

#include <QFrame>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include "SVTabViewController.h"

#include <functional>
#include <optional>


class QWidget;

class ShellSchedulerLine : public QObject {
public:
    struct Hooks {
        std::function<ScheduleBackupType()> backupTypeTag;            // the scheduler's selected backup type
        std::function<bool()> noInteractiveRun;                       // nothing started by hand runs
        std::function<std::optional<SolvaneScheduleItem>()> running;  // the schedule that runs, if any
        // The scheduler shows the backup type of the schedule the line
        // names (online without one).
        std::function<void(ScheduleBackupType backupType)> selectBackupType;
    };
    // tabs: the window's tab controller at the time of a click (it is made
    // after this line's owner).
    ShellSchedulerLine(std::function<SVTabViewController *()> tabs, Hooks hooks, QObject *parent = nullptr);

    // The heading's tooltip for the line's texts.
    QString tooltip(const QString &heading, const QString &text) const;
    // A click on the line (anchor: the line, for the pop-up's place).
    void clicked(QWidget *anchor, const QString &heading, const QString &text);

    bool isPopupOpen() const { return mPopup && mPopup->isVisible(); }
    void closePopup();
    // A press anywhere in the main window outside the pop-up and the line
    // closes the pop-up (a press on the line is the line's own click).
    void hideEnableAllScheduleJobsButton(const QPointF &globalPress);
    QFrame *popup() const { return mPopup; }

private:
    void openPopup(QWidget *anchor);
    std::optional<SolvaneScheduleItem> shownSchedule(const QString &heading, const QString &text) const;

    SVTabViewController *tabs();

    std::function<SVTabViewController *()> mTabsOf;
    QPointer<SVTabViewController> mWatched;
    Hooks mHooks;
    QPointer<QFrame> mPopup;
    QPointer<QWidget> mAnchor;
};
