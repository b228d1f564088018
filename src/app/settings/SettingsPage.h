#pragma once
// The settings tab's widgets, built in code: four section buttons over one
// section box (general, exclusions, archive cleanup, bandwidth) and the
// "Save Settings" button. The widgets show the controller's state and hand
// every edit to it; the administrator's locks disable their controls.
#include "interface/SmallControls.h"

#include <QLineEdit>
#include <QWidget>

class ArchiveSection;
class LockImage;
class QHBoxLayout;
class SectionHeader;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QListWidget;
class QLabel;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;
class QVBoxLayout;
class SettingsViewController;

// The computer-name field: nothing can be pasted into it (no context menu,
// the paste shortcut ignored, and the clipboard and selection cleared when
// the field takes the focus), so a name is always typed.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(SettingsViewController *controller, QWidget *parent = nullptr);

    // Shows section 0..3.
    void showSection(int index);
    int section() const { return mSection; }
    QPushButton *saveButton() const { return mSave; }
    PasteProofNameField *computerNameField() const { return mName; }
    ArchiveSection *archiveSection() const { return mArchive; }
    // The battery controls show only when the computer has a battery.
    static bool hasBattery();
    // The expandable headers of the four areas, in section order.
    const QList<SectionHeader *> &headers() const { return mHeaders; }
    // Back to the start: the general area expanded, the others folded.
    void resetExpandedHeaders();
    // A sign-out clears the flag; the next updateExpandedHeaders then folds
    // the areas back to the start and sets it again, so the areas keep
    // their state from one sign-in to the next until an account is
    // disconnected.
    void setShouldExpandTab(bool on) { mShouldExpandTab = on; }
    bool shouldExpandTab() const { return mShouldExpandTab; }
    void updateExpandedHeaders();

    // Closes the continuous-protection help panel (a save, leaving the tab).
    void removeCdpHelpPanel();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    // A lock key: the controls it disables, the labels it greys and, when
    // imageName is given, its lock image placed at the end of row.
    void bindLock(const char *key, const QList<QWidget *> &controls, const QList<QLabel *> &labels, QHBoxLayout *row,
                  const QString &imageName);
    void addSection(const QString &title, const QString &name, QWidget *content);
    // The sections' contents, each with its controls bound to the controller.
    QWidget *buildGeneralSection();
    void addGeneralBoxes(QVBoxLayout *form);
    void addProtectionRows(QVBoxLayout *protectionColumn);
    void addVerificationRow(QVBoxLayout *protectionColumn);
    QWidget *buildExclusionsSection();
    QWidget *buildBandwidthSection();
    void refreshExclusionButtons();
    // Shows the exclusions' chosen list; a switch by the user also clears
    // both lists' selection.
    void applyPathView(bool clearSelection);
    // The Advanced tab shows only while the pane has something to offer.
    void applyAdvancedShown();

    struct LockBinding {
        QString key;
        QList<QWidget *> controls;
        QList<QLabel *> labels;
        LockImage *image = nullptr;
    };
    QList<LockBinding> mLockBindings;
    QList<SectionHeader *> mHeaders;
    bool mShouldExpandTab = false;

    SettingsViewController *mController;
    QStackedWidget *mStack = nullptr;
    QList<QPushButton *> mTabs;
    int mSection = 0;
    bool mRefreshing = false;
    QLabel *mCdpHelpPanel = nullptr;
    QCheckBox *mHidden = nullptr, *mChunks = nullptr, *mPowerOff = nullptr, *mWake = nullptr, *mAlert = nullptr,
              *mMono = nullptr, *mLaunch = nullptr, *mUpdate = nullptr, *mBattery = nullptr, *mOptimize = nullptr,
              *mDedup = nullptr,
              *mCdp = nullptr;
    QSpinBox *mAlertDays = nullptr, *mFailure = nullptr, *mMissing = nullptr, *mBatteryPercent = nullptr;
    QComboBox *mFrequency = nullptr;
    QSpinBox *mStartMinutes = nullptr;
    QLabel *mStartMinutesLabel = nullptr;
    PasteProofNameField *mName = nullptr;
    QLabel *mNameLabel = nullptr;
    QWidget *mVerifyBox = nullptr, *mProtectionBox = nullptr;
    QLineEdit *mVerifyInterval = nullptr;
    QTimeEdit *mVerifyTime = nullptr;
    QPushButton *mVerifyNow = nullptr;
    QCheckBox *mAutoPause = nullptr;
    QSpinBox *mThrottle = nullptr, *mIdle = nullptr;
    QLabel *mThrottleLabel = nullptr, *mIdleLabel = nullptr;
    QList<QAbstractButton *> mProxyChoices;
    QLineEdit *mProxyAddress = nullptr, *mProxyPort = nullptr, *mProxyUser = nullptr, *mProxyPassword = nullptr;
    QCheckBox *mProxyAuth = nullptr;
    QListWidget *mPaths = nullptr, *mPartial = nullptr;
    QButtonGroup *mExcludeRadios = nullptr;
    QWidget *mFullPathView = nullptr, *mPartialView = nullptr;
    QCheckBox *mExcludeHidden = nullptr;
    QPushButton *mAddPartial = nullptr, *mRemovePartial = nullptr, *mRemovePath = nullptr;
    LockImage *mExcludeLock = nullptr, *mNetworkLock = nullptr;
    void refreshExclusions();
    QPushButton *mSave = nullptr;
    ArchiveSection *mArchive = nullptr;
};
