/*
 * Declares the dialog that shows a ScheduleEditSheet and passes the user's input to it. The
 * sheet's signals drive it: it opens, redraws through refresh() and closes on them, so callers
 * work with the sheet, while the accessors give access to single widgets.
 */
#pragma once
// The edit sheet's widgets: modal to the scheduler window only, drawn from
// ScheduleEditSheet's state, every click handed back to it.
#include <QDialog>

#include <array>

class DayControl;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;

namespace monitor {

class ScheduleEditSheet;

class ScheduleEditSheetWindow : public QDialog {
    Q_OBJECT
public:
    ScheduleEditSheetWindow(ScheduleEditSheet *sheet, QWidget *parent);

    void refresh();
    // i must be 0 to 3, numbered as in ScheduleSheetState::Row; it is not checked.
    QRadioButton *row(int i) const { return mRows[size_t(i)]; }
    DayControl *dayPicker() const { return mDays; }
    QComboBox *monthDay() const { return mMonthDay; }
    QTimeEdit *scheduleTime() const { return mTime; }
    QCheckBox *emailBox() const { return mEmail; }
    QLineEdit *emailField() const { return mEmailField; }
    QPushButton *updateButton() const { return mUpdate; }
    QPushButton *cancelButton() const { return mCancel; }

protected:
    void reject() override;
    void showEvent(QShowEvent *event) override;

private:
    void build();

    // Not owned; it has to outlive the dialog.
    ScheduleEditSheet *mSheet;
    // True only while refresh() sets the widgets, so that handlers can tell its changes from the
    // user's.
    bool mSyncing = false;
    std::array<QRadioButton *, 4> mRows{};
    DayControl *mDays = nullptr;
    QComboBox *mMonthDay = nullptr;
    QTimeEdit *mTime = nullptr;
    QCheckBox *mEmail = nullptr;
    QLineEdit *mEmailField = nullptr;
    QCheckBox *mLogExtract = nullptr, *mNotifyOnFailure = nullptr, *mNotifyAlways = nullptr;
    QCheckBox *mDesktop = nullptr, *mMissed = nullptr;
    QCheckBox *mCutoff = nullptr;
    QTimeEdit *mCutoffTime = nullptr;
    QPushButton *mUpdate = nullptr, *mCancel = nullptr;
};

} // namespace monitor
