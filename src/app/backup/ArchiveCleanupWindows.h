#pragma once
// The archive cleanup's windows on the Backup tab, thin over
// ArchiveCleanupFlow: the cleanup panel (the periodic cleanup's settings,
// "Cleanup Now" and its spinner) and the list window (the files found and
// "Delete"). Both are window-modal dialogs opened with open(); alerts go
// through the AlertAsker.
//
// The panel's settings are the account's entry of the application
// defaults: "AutomaticSync", "mNumberOfDays" (30 for 0 or none),
// "mPercentageOfFiles" (5) and "mTotalPercentageOfFiles" (always stored
// as 100); an administrator's "arch_cleanup" lock disables them.
#include "backup/ArchiveCleanupFlow.h"

#include <QObject>
#include <QPointer>

class AlertAsker;
class QCheckBox;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QWidget;

struct ArchiveCleanupPreferences {
    bool automaticSync = false;
    qint64 numberOfDays = 30;
    qint64 percentageOfFiles = 5;
    qint64 totalPercentageOfFiles = 100;

    // The account's values (missing or 0: the defaults).
    static ArchiveCleanupPreferences load(const QString &path, const QString &user);
    // Writes the four keys into the account's entry; nothing when the file
    // does not exist.
    bool save(const QString &path, const QString &user) const;
    // The administrator's lock of these settings.
    static bool isLocked(const QString &lockDetailsPath);
};

class ArchiveCleanupWindows : public QObject {
    Q_OBJECT
public:
    ArchiveCleanupWindows(ArchiveCleanupFlow *flow, QWidget *parentWindow);
    ~ArchiveCleanupWindows() override;

    void setAsker(AlertAsker *asker) { mAsker = asker; }
    // onSync: opens the cleanup panel (or brings the open list forward).
    void onSync();
    // SelArchieveCleanup: the selective panel for the chosen backup-set
    // entries (full paths); refused while a backup runs.
    void selectiveCleanup(const QStringList &paths);

    QDialog *cleanupPanel() const { return mPanel; }
    QDialog *listWindow() const { return mList; }
    QPushButton *cleanupNowButton() const { return mCleanupNow; }
    QPushButton *deleteButton() const { return mDelete; }
    QPlainTextEdit *listText() const { return mText; }
    // "View entire File List" below a clipped list.
    QLabel *wholeListLink() const { return mWholeList; }
    QCheckBox *automaticSyncBox() const { return mAutomatic; }
    QSpinBox *daysBox() const { return mDays; }
    QSpinBox *percentageBox() const { return mPercentage; }
    QLabel *lockLabel() const { return mLock; }
    QDialog *selectivePanel() const { return mSelective; }
    QPushButton *selectiveCleanupButton() const { return mSelectiveNow; }
    QSpinBox *selectiveLimitBox() const { return mSelectiveLimit; }

    static QString appDefaultsPath();
    static QString lockDetailsPath();

private:
    void buildCleanupPanel(QWidget *parentWindow);
    void buildSelectivePanel(QWidget *parentWindow);
    void buildListWindow(QWidget *parentWindow);
    void followFlow();
    void loadPrefrences();
    void savePreferences();
    // A change by the user: saved and told to the remote-management store.
    void settingsEdited();
    void updatePeriodicCleanupLock();
    void setPreparing(bool on);
    void refreshList();
    void showAlert(const QString &text);

    // The boxes' usual ranges; a stored value beyond them widens them.
    static constexpr int kDaysMin = 1;
    static constexpr int kDaysMax = 365;
    static constexpr int kPercentageMin = 5;
    static constexpr int kPercentageMax = 25;

    ArchiveCleanupFlow *mFlow;
    QPointer<QWidget> mParent;
    AlertAsker *mAsker = nullptr;
    QDialog *mPanel = nullptr;
    QCheckBox *mAutomatic = nullptr;
    QSpinBox *mDays = nullptr;
    QSpinBox *mPercentage = nullptr;
    QLabel *mLock = nullptr;
    QPushButton *mCleanupNow = nullptr;
    QLabel *mPreparing = nullptr;
    QProgressBar *mPreparingBar = nullptr;
    QDialog *mList = nullptr;
    QPlainTextEdit *mText = nullptr;
    QLabel *mWholeList = nullptr;
    QLabel *mPreparingText = nullptr;
    QLabel *mDeletingText = nullptr;
    QProgressBar *mDeletingBar = nullptr;
    QPushButton *mDelete = nullptr;
    QDialog *mSelective = nullptr;
    QSpinBox *mSelectiveLimit = nullptr;
    QPushButton *mSelectiveNow = nullptr;
    QLabel *mSelectivePreparing = nullptr;
    QProgressBar *mSelectivePreparingBar = nullptr;
    QStringList mSelectedPaths;
    bool mLoading = false;
};
