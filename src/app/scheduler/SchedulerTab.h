#pragma once
// The Scheduler tab's widgets, built in code, over SchedulerController:
// each control hands its edit to the controller and shows the controller's
// state again after every change. Also the shell's side of the tab
// (SchedulerFlowView) and the scheduler line shown in the sidebar.
#include "AppViews.h"
#include "scheduler/SchedulerController.h"

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;
class QToolButton;

class SchedulerPage : public QWidget {
    Q_OBJECT
public:
    explicit SchedulerPage(SchedulerController *controller, QWidget *parent = nullptr);

    // Shows the controller's state.
    void refresh();
    // The next time the page shows, the guide notes show (once).
    void showGuideAtNextShow();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QHBoxLayout *buildHeaderRow();
    QGroupBox *buildWhenBox();
    QHBoxLayout *buildDayRow(QWidget *box);
    QGroupBox *buildOptionsBox();
    QHBoxLayout *buildNotifyRow(QWidget *box);
    QHBoxLayout *buildBottomRow();
    void connectControls();

    bool mGuidePending = false;
    std::array<QLabel *, 4> mGuides{};
    SchedulerController *mController;
    bool mRefreshing = false;
    QToolButton *mBack = nullptr;
    QLabel *mHeading = nullptr;
    QComboBox *mBackupType = nullptr;
    QComboBox *mLocalBackupType = nullptr;
    QLabel *mStartLabel = nullptr;
    QTimeEdit *mTime = nullptr;
    QCheckBox *mDaily = nullptr;
    std::array<QToolButton *, 7> mDays{};
    QCheckBox *mRunNow = nullptr;
    QCheckBox *mCutoff = nullptr;
    QTimeEdit *mCutoffTime = nullptr;
    QCheckBox *mEmail = nullptr;
    QLineEdit *mEmailField = nullptr;
    QRadioButton *mNotifyAlways = nullptr;
    QRadioButton *mNotifyFailure = nullptr;
    QCheckBox *mDesktop = nullptr;
    QCheckBox *mMissed = nullptr;
    QPushButton *mSave = nullptr;
    QLabel *mSaved = nullptr;
    QPushButton *mManage = nullptr;
    std::array<QLabel *, 6> mLocks{};
};

// The tab as the program installs it.
class SchedulerTab : public SchedulerFlowView, public SchedulerHost {
public:
    SchedulerTab();
    ~SchedulerTab() override;

    SchedulerController *controller() { return &mController; }
    QWidget *page() const { return mPage; }
    // The scheduler line goes below the sidebar's list.
    void attachLineBelow(QWidget *sidebar);

    std::function<bool(const QJsonObject &)> sender;
    std::function<void()> monitorLauncher;
    // The back button's Backup tab.
    std::function<void()> backupViewOpener;
    // The line's owner (the sidebar): a click on the line with its heading
    // and text, and the heading's tooltip for them.
    std::function<void(QWidget *line, const QString &heading, const QString &text)> lineClicked;
    std::function<QString(const QString &heading, const QString &text)> lineTooltip;
    // What the other views follow: a scheduled backup in the online or the
    // local backup view, a scheduled restore in the restore view; and
    // whether the account is a super account. Unset they answer NO.
    std::function<bool()> nonInteractiveBackupRunning;
    std::function<bool()> nonInteractiveRestoreRunning;
    std::function<bool()> superAccount;
    // The stop of a schedule's running job: the view that follows jobs of
    // that kind sends it (a backup of type 0 or 2, a local backup, else a
    // restore).
    std::function<void(ScheduleBackupType type, const QString &account)> scheduleStopper;

    // ---- SchedulerFlowView -------------------------------------------------
    bool isDirtyWindow() const override { return mController.isDirtyWindow(); }
    void saveChanges() override { mController.saveChanges(); }
    void writeNotificationDetails() override { mController.writeNotificationDetails(); }
    void setStartImmediateJobButtonchanged(bool on) override { mController.setStartImmediateJobButtonchanged(on); }
    void setIsDirtyWindow(bool on) override { mController.setIsDirtyWindow(on); }
    ScheduleBackupType selectedBackupTypeTag() const override { return mController.controls().backupTypeTag; }
    void reloadSchedule() override { mController.setSchedulerUIOnSelectionChange(); }
    void deleteScheduledJobsForUser(const QString &account) override { mController.removeAllScheduleJobsOfUser(account); }
    void displaySchedulerGuide(bool show) override { mController.displaySchedulerGuide(show); }

    // ---- SchedulerHost -------------------------------------------------------
    bool sendData(const QJsonObject &frame) override { return sender && sender(frame); }
    void sendScheduleStopForUser(ScheduleBackupType type, const QString &account) override
    {
        if (scheduleStopper)
            scheduleStopper(type, account);
        else
            SchedulerHost::sendScheduleStopForUser(type, account);
    }
    void launchMonitor() override
    {
        if (monitorLauncher)
            monitorLauncher();
    }
    void setSchedulerLine(const QString &heading, const QString &next, bool headerButton) override;
    bool isSuperAccount() const override { return superAccount && superAccount(); }
    bool isNonInteractiveBackupRunning() const override
    {
        return nonInteractiveBackupRunning && nonInteractiveBackupRunning();
    }
    bool isNonInteractiveRestoreRunning() const override
    {
        return nonInteractiveRestoreRunning && nonInteractiveRestoreRunning();
    }
    void displayBackupView() override
    {
        if (backupViewOpener)
            backupViewOpener();
    }
    // At an account's first sign-in: the guide shows when the tab is next
    // shown.
    void showGuideAtNextShow()
    {
        if (mPage)
            mPage->showGuideAtNextShow();
    }

private:
    SchedulerController mController;
    QPointer<SchedulerPage> mPage;
    QPointer<QWidget> mLine;
    QPointer<QLabel> mLineHeading;
    QPointer<QLabel> mLineNext;
};
