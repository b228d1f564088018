#pragma once
// The settings tab's archive-cleanup section: the periodic cleanup's switch
// (with its "ON"/"OFF" label), the days and percentage steppers, the total
// percentage, "Cleanup Now" with its spinner, the warning whose "Know More"
// is a rich-text link to the help page, and the tooltip button whose help
// is a 380 × 168 pop-up. The administrator's "arch_cleanup" lock disables
// the switch and the steppers, whatever the switch's state.
#include <QWidget>

class APopoverViewController;
class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class SettingsViewController;

class ArchiveSection : public QWidget {
    Q_OBJECT
public:
    explicit ArchiveSection(SettingsViewController *controller, QWidget *parent = nullptr);

    void refresh();
    static QString warningText();

    QCheckBox *switchButton() const { return mSwitch; }
    QLabel *switchLabel() const { return mOnOff; }
    QSpinBox *daysStepper() const { return mDays; }
    QSpinBox *percentageStepper() const { return mPercentage; }
    QLabel *totalLabel() const { return mTotal; }
    QPushButton *cleanupNowButton() const { return mCleanupNow; }
    QProgressBar *spinner() const { return mSpinner; }
    QLabel *spinnerLabel() const { return mSpinnerLabel; }
    QLabel *warning() const { return mWarning; }
    QLabel *lockImage() const { return mLock; }
    QPushButton *tooltipButton() const { return mTooltip; }
    APopoverViewController *popover() const { return mPopover; }

private:
    void showSpinner(bool on);
    void cleanupTooltipBtnAction();

    SettingsViewController *mController;
    bool mRefreshing = false;
    QCheckBox *mSwitch = nullptr;
    QLabel *mOnOff = nullptr;
    QSpinBox *mDays = nullptr;
    QSpinBox *mPercentage = nullptr;
    QLabel *mTotal = nullptr;
    QPushButton *mCleanupNow = nullptr;
    QProgressBar *mSpinner = nullptr;
    QLabel *mSpinnerLabel = nullptr;
    QLabel *mWarning = nullptr;
    QLabel *mLock = nullptr;
    QPushButton *mTooltip = nullptr;
    APopoverViewController *mPopover = nullptr;
};
