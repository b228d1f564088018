/*
 * Declares a page whose controls are Qt children of the widget, so plain pointers to them suffice.
 * Windows that come and go are held through QPointer, which turns null when one is deleted.
 */
#pragma once
// The "Cirrane" tab's page: thin widgets over SyncStateController. The
// re-login window of an unlinked computer is a window-modal dialog.
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QProgressDialog;
class QVBoxLayout;
class SyncFolderMover;
class QPushButton;
class QToolButton;
#include "SelectiveSyncWindow.h"

class SyncStateController;

class SyncViewController : public QWidget {
    Q_OBJECT
public:
    explicit SyncViewController(SyncStateController *controller, QWidget *parent = nullptr);

    SyncStateController *controller() const { return mController; }
    // Null before the first opening and again after the controller has asked for the window to be
    // closed.
    SelectiveSyncWindow *selectiveSyncWindow() const { return mSelectiveWindow; }

private:
    void buildStateRows(QVBoxLayout *layout);
    void buildFolderAndQuotaRows(QVBoxLayout *layout);
    void buildButtons(QVBoxLayout *layout);
    void buildMover();
    void connectControls();
    void refresh();
    void showRelogin(const QString &user);

    // Not owned; it has to outlive the page.
    SyncStateController *mController;
    // The control pointers have no initial value and are set by the build functions.
    QLabel *mTitle;
    QLabel *mMessage;
    QPushButton *mSwitch;
    QLabel *mState;
    QLabel *mSwitchCaption;
    QPushButton *mFolderButton;
    QLabel *mPath;
    QPushButton *mChange;
    QCheckBox *mNotify;
    QLabel *mQuotaLabel;
    QProgressBar *mQuotaLevel;
    QLabel *mQuotaText;
    QPushButton *mQuotaRefresh;
    QProgressBar *mQuotaSpinner;
    QToolButton *mQuotaHelp;
    QPushButton *mSelective;
    QPushButton *mOnlineTour;
    QPushButton *mActivateHelp;
    QPushButton *mHelp;
    QPushButton *mOlderButton;
    QProgressBar *mBusy;
    QPointer<QDialog> mRelogin;
    SyncFolderMover *mMover = nullptr;
    QPointer<QProgressDialog> mMoveProgress;
    QPointer<SelectiveSyncWindow> mSelectiveWindow;
    // A child of the re-login dialog, null until showRelogin() has first built it.
    QLabel *mReloginError = nullptr;
};
