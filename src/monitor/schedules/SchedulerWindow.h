#pragma once
// The scheduler window of the monitor: the table of the user's schedules
// beside the settings pane of the selected one, and the small log viewer.
// Thin widgets over SolvaneSchedulerController: they draw its pane state
// and working list and hand every click back to it.
#include "utility/AlertAsker.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QWidget>

#include <array>

class QCheckBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSortFilterProxyModel;
class QTableView;
class QTimeEdit;
class QToolBar;
class QToolButton;

namespace monitor {

class SolvaneSchedulerController;
class ScheduleEditSheet;
class ScheduleEditSheetWindow;
class SchedulerSheetAsker;

// The window's colours.
namespace SchedulerTheme {
inline const QColor kBackground{255, 255, 255};
inline const QColor kHeader{0, 113, 188};
inline const QColor kHeaderText{255, 255, 255};
inline const QColor kTableBox{234, 240, 244};
inline const QColor kTimeBox{104, 147, 176};
inline const QColor kPrimaryButton{0, 113, 188};
inline const QColor kPrimaryButtonPressed{0, 73, 122};
} // namespace SchedulerTheme

// The working list as table rows, in the archive's order.
class ScheduleTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Account, Kind, Frequency, NextRun, Status, ColumnCount };
    // The value a column sorts by.
    static constexpr int SortRole = Qt::UserRole + 1;

    explicit ScheduleTableModel(SolvaneSchedulerController *controller, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void reload();

private:
    SolvaneSchedulerController *mController;
};

class SchedulerWindow : public QWidget {
    Q_OBJECT
public:
    explicit SchedulerWindow(SolvaneSchedulerController *controller, QWidget *parent = nullptr);
    ~SchedulerWindow() override;

    // Shows the window (reloading the schedules) and brings it forward.
    void showSchedulerMainWindow();
    // Draws the controller's pane again.
    void refreshPane();

    QTableView *table() const { return mTable; }
    // Selects a display row as the user would.
    void selectDisplayRow(int row);
    // The window's "Stop the scheduled job" menu item (enabled as the
    // controller's menu validation says).
    void stopFromMenu();
    // The toolbar's "Edit": the edit sheet on the selected schedule.
    void editSchedule();
    // The toolbar's "Immediate": the selected schedule (or a new one
    // without a selection) runs at once, as ticking the pane's box does.
    void runImmediately();
    // The item identifiers of the toolbar in their order; "" stands for a
    // fixed space, "FlexibleSpace" for the space that takes the rest.
    static QStringList toolbarDefaultItemIdentifiers();
    QToolBar *toolbar() const { return mToolbar; }
    ScheduleEditSheet *editSheet() const { return mEditSheet; }
    // Null until the first edit.
    ScheduleEditSheetWindow *editSheetWindow() const { return mEditSheetWindow; }

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void setupToolbar();
    // Account and frequency share what the other columns leave; the
    // account is cut short only when both do not fit.
    void fitColumns();
    QFrame *buildTable();
    QFrame *buildPane();
    QFrame *buildTimeBox(QWidget *paneBox);
    QFrame *buildDailyBox(QWidget *paneBox);
    void addNotificationRows(QGridLayout *pane, QWidget *paneBox, int &row);
    void addCutoffRow(QGridLayout *pane, QWidget *paneBox, int &row);
    void bindUserEdits();
    void reloadTable();
    void selectionChangedByView();

    SolvaneSchedulerController *mController;
    QToolBar *mToolbar = nullptr;
    QAction *mImmediateItem = nullptr;
    ScheduleTableModel *mModel = nullptr;
    QSortFilterProxyModel *mSorted = nullptr;
    QTableView *mTable = nullptr;
    bool mSyncing = false;
    // Set while the window closes after its save question was answered.
    bool mClosing = false;

    QLabel *mStartTimeLabel = nullptr;
    QTimeEdit *mScheduleTime = nullptr;
    QCheckBox *mStartImmediate = nullptr;
    QCheckBox *mDaily = nullptr;
    std::array<QCheckBox *, 7> mDays{};
    QCheckBox *mEmail = nullptr;
    QLineEdit *mEmailField = nullptr;
    QRadioButton *mNotifyAlways = nullptr;
    QRadioButton *mNotifyOnFailure = nullptr;
    QToolButton *mNotifyHelp = nullptr;
    QCheckBox *mDesktop = nullptr;
    QCheckBox *mMissed = nullptr;
    QCheckBox *mCutoff = nullptr;
    QTimeEdit *mCutoffTime = nullptr;
    QToolButton *mCutoffHelp = nullptr;
    QToolButton *mStartTimeHelp = nullptr, *mDailyHelp = nullptr, *mDaysHelp = nullptr;
    QLabel *mTimeLock = nullptr, *mFrequencyLock = nullptr, *mCutoffLock = nullptr, *mEmailLock = nullptr;
    QLabel *mNote = nullptr;
    QPushButton *mSave = nullptr;
    SchedulerSheetAsker *mSummaryAsker = nullptr;
    SchedulerSheetAsker *mSheetAsker = nullptr;
    ScheduleEditSheet *mEditSheet = nullptr;
    ScheduleEditSheetWindow *mEditSheetWindow = nullptr;
};

// The window's questions as sheets: modal to the scheduler window only, so
// the tray menu stays usable while one is open. Answers keep the panel's
// codes (default 1, alternate 0, other -1; closed without a click NoAnswer).
class SchedulerSheetAsker : public AlertAsker {
public:
    explicit SchedulerSheetAsker(QWidget *window) : mWindow(window) {}
    void ask(const QString &message, const QString &title, const QString &defaultButton,
             const QString &alternateButton = QString(), const QString &otherButton = QString(),
             Answered answered = {}) override;
    void askReverse(const QString &message, const QString &title, const QString &firstButton,
                    const QString &secondButton, Answered answered = {}) override;

private:
    QWidget *mWindow;
};

// A read-only window showing one log file.
class LogViewerWindow : public QWidget {
    Q_OBJECT
public:
    explicit LogViewerWindow(QWidget *parent = nullptr);
    // Shows the file's UTF-8 text under its name; an unreadable file keeps
    // the text shown before.
    void openLogViewerForFile(const QString &path);
    QPlainTextEdit *text() const { return mText; }

private:
    QPlainTextEdit *mText;
};

} // namespace monitor
