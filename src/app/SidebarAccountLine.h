#pragma once
// The account line at the foot of the sidebar, built in code: the account
// name button with the account menu button beside it, the quota line (a
// level bar, the text with the full text as its tooltip and the red pie
// that turns while the figures are read; a click asks for the quota), and the "View Logs" and "Upgrade" buttons.
// It only shows what the tab controller holds.
#include "interface/Panels.h"

#include <QWidget>

class LevelBar;
class PieIndicator;
class QTimer;
class QLabel;
class QPushButton;
class QToolButton;
class SVTabViewController;

class SidebarAccountLine : public QWidget {
    Q_OBJECT
public:
    explicit SidebarAccountLine(SVTabViewController *tabs, QWidget *parent = nullptr);

    QToolButton *accountNameButton() const { return mName; }
    QToolButton *accountMenuButton() const { return mMenu; }
    QLabel *quotaLabel() const { return mQuota; }
    LevelBar *levelBar() const { return mLevel; }
    PieIndicator *busyIndicator() const { return mBusy; }
    HoverButton *viewLogsButton() const { return mViewLogs; }
    HoverButton *upgradeButton() const { return mUpgrade; }
    // Swaps to its lit image while the pointer is over it.
    HoverButton *helpButton() const { return mHelp; }
    QToolButton *visualHelpButton() const { return mVisualHelp; }
    QWidget *saveChangesNote() const { return mSaved; }
    QToolButton *saveChangesCloseButton() const { return mSavedClose; }
    QPushButton *backupMiniBox() const { return mBackupMini; }
    QPushButton *restoreMiniBox() const { return mRestoreMini; }

signals:
    void quotaClicked();
    void viewLogsClicked();
    void upgradeClicked();
    void helpClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    SVTabViewController *mTabs;
    QToolButton *mName = nullptr;
    QToolButton *mMenu = nullptr;
    QLabel *mQuota = nullptr;
    PieIndicator *mBusy = nullptr;
    QTimer *mBusyTurn = nullptr;
    LevelBar *mLevel = nullptr;
    HoverButton *mViewLogs = nullptr;
    HoverButton *mUpgrade = nullptr;
    HoverButton *mHelp = nullptr;
    QToolButton *mVisualHelp = nullptr;
    QWidget *mSaved = nullptr;
    QToolButton *mSavedClose = nullptr;
    QPushButton *mBackupMini = nullptr;
    QPushButton *mRestoreMini = nullptr;
};
