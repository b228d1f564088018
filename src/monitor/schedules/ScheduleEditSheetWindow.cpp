/*
 * Builds the dialog for editing one schedule and keeps its widgets in step with a
 * ScheduleEditSheet, which holds the state and the rules. User input goes back either through a
 * sheet method, where a choice affects other controls, or straight into editableState() for plain
 * values. When the sheet emits stateChanged, refresh() redraws the controls from state().
 * Redrawing fires some of the same widget signals as the user does, so mSyncing marks that time
 * and the handlers concerned ignore them. The sheet also decides when the dialog shows and hides,
 * through opened and closed.
 */
#include "monitor/schedules/ScheduleEditSheetWindow.h"

#include "interface/DayControl.h"
#include "monitor/schedules/ScheduleEditSheet.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace monitor {

// The sheet is not owned and must outlive the dialog, as the handlers use it directly. build() has
// to run before the connections, because refresh() touches every widget it creates.
ScheduleEditSheetWindow::ScheduleEditSheetWindow(ScheduleEditSheet *sheet, QWidget *parent)
    : QDialog(parent), mSheet(sheet)
{
    setObjectName(QStringLiteral("schedulerEditWindow"));
    setWindowTitle(QStringLiteral("Edit Scheduled Job"));
    setWindowModality(Qt::WindowModal);
    build();
    connect(sheet, &ScheduleEditSheet::stateChanged, this, &ScheduleEditSheetWindow::refresh);
    // The state is drawn before the dialog shows, so it does not appear with the values of the
    // schedule edited before. open() returns at once, unlike exec(), which lets the focus be set
    // right after it.
    connect(sheet, &ScheduleEditSheet::opened, this, [this] {
        refresh();
        open();
        mEmailField->setFocus();
    });
    // Calls done() rather than reject(): reject() is overridden to cancel the sheet, which has
    // already closed by now.
    connect(sheet, &ScheduleEditSheet::closed, this, [this] { QDialog::done(0); });
}

void ScheduleEditSheetWindow::build()
{
    auto *outer = new QVBoxLayout(this);

    auto *frequency = new QGroupBox(QStringLiteral("Frequency"), this);
    auto *grid = new QGridLayout(frequency);
    const char *titles[4] = {"Daily Schedule", "Hourly Schedule", "Start the Backup immediately", "Monthly Schedule"};
    for (int i = 0; i < 4; ++i) {
        auto *b = new QRadioButton(QLatin1String(titles[i]), frequency);
        // One choice that may also be empty: the sheet keeps the others off.
        b->setAutoExclusive(false);
        b->setObjectName(QStringLiteral("timeSettingsMatrixRow%1").arg(i));
        // clicked follows a click, not the setChecked() calls in refresh(). on is the state after
        // the click, so clicking the chosen row sends false and can leave no row on.
        connect(b, &QRadioButton::clicked, this, [this, i](bool on) {
            if (!mSyncing)
                mSheet->updateScheduleTimeSettings(i, on);
        });
        mRows[size_t(i)] = b;
        grid->addWidget(b, i, 0);
    }
    mDays = new DayControl(frequency);
    mDays->setObjectName(QStringLiteral("dayControlClassInstance"));
    connect(mDays, &DayControl::stateDidChange, this, [this] {
        if (!mSyncing)
            mSheet->daysChosen(mDays->selectedDays());
    });
    grid->addWidget(mDays, 0, 1);
    mMonthDay = new QComboBox(frequency);
    mMonthDay->setObjectName(QStringLiteral("dayPopupButton"));
    mMonthDay->setAccessibleName(QStringLiteral("Day of the month"));
    for (int d = 1; d <= 31; ++d)
        mMonthDay->addItem(QString::number(d), d);
    // Connected after the list is filled: the first item added to an empty combo box becomes
    // current and would otherwise write day 1 into the sheet.
    connect(mMonthDay, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index 0 is day 1 and index 30 is day 31; a combo box reports -1 when nothing is
        // selected, which is not a day.
        if (!mSyncing && index >= 0)
            mSheet->editableState().monthDay = index + 1;
    });
    grid->addWidget(mMonthDay, 3, 1, Qt::AlignLeft);
    outer->addWidget(frequency);

    auto *form = new QFormLayout;
    mTime = new QTimeEdit(this);
    mTime->setObjectName(QStringLiteral("scheduleTimeField"));
    mTime->setAccessibleName(QStringLiteral("Start time"));
    connect(mTime, &QTimeEdit::timeChanged, this, [this](const QTime &t) {
        if (mSyncing)
            return;
        // Only the clock time changes and the record's date stays: the 14th at 09:00 with the
        // picker moved to 10:30 becomes the 14th at 10:30. Today stands in when the record has no
        // valid time.
        QDateTime &at = mSheet->editableState().scheduleTime;
        at = QDateTime(at.isValid() ? at.date() : QDate::currentDate(), t);
    });
    form->addRow(QStringLiteral("Start time:"), mTime);
    outer->addLayout(form);

    auto *notify = new QGroupBox(QStringLiteral("Notifications"), this);
    auto *nl = new QVBoxLayout(notify);
    mEmail = new QCheckBox(QStringLiteral("Send e-mail notification to:"), notify);
    mEmailField = new QLineEdit(notify);
    mEmailField->setObjectName(QStringLiteral("emailIDField"));
    mEmailField->setAccessibleName(QStringLiteral("E-mail addresses"));
    mEmailField->setPlaceholderText(QStringLiteral("name@example.com, other@example.com"));
    // E-mail, the two notify boxes and cut-off go through sheet methods because other controls
    // depend on them; log extract, desktop and missed are written straight into the state.
    connect(mEmail, &QCheckBox::clicked, this, [this](bool on) { mSheet->setEmail(on); });
    connect(mEmailField, &QLineEdit::textEdited, this,
            [this](const QString &text) { mSheet->editableState().emailText = text; });
    nl->addWidget(mEmail);
    nl->addWidget(mEmailField);
    auto *options = new QHBoxLayout;
    mLogExtract = new QCheckBox(QStringLiteral("Send log extract"), notify);
    mNotifyOnFailure = new QCheckBox(QStringLiteral("Notify on failure"), notify);
    mNotifyAlways = new QCheckBox(QStringLiteral("Notify always"), notify);
    connect(mLogExtract, &QCheckBox::clicked, this, [this](bool on) { mSheet->editableState().logExtract = on; });
    connect(mNotifyOnFailure, &QCheckBox::clicked, this, [this](bool on) { mSheet->setNotifyOnFailure(on); });
    connect(mNotifyAlways, &QCheckBox::clicked, this, [this](bool on) { mSheet->setNotifyAlways(on); });
    options->addWidget(mLogExtract);
    options->addWidget(mNotifyOnFailure);
    options->addWidget(mNotifyAlways);
    nl->addLayout(options);
    mDesktop = new QCheckBox(QStringLiteral("Show desktop notification"), notify);
    mMissed = new QCheckBox(QStringLiteral("Start a missed scheduled backup later"), notify);
    connect(mDesktop, &QCheckBox::clicked, this, [this](bool on) { mSheet->editableState().desktop = on; });
    connect(mMissed, &QCheckBox::clicked, this, [this](bool on) { mSheet->editableState().missed = on; });
    nl->addWidget(mDesktop);
    nl->addWidget(mMissed);
    auto *cut = new QHBoxLayout;
    mCutoff = new QCheckBox(QStringLiteral("Stop the scheduled backup at:"), notify);
    mCutoffTime = new QTimeEdit(notify);
    mCutoffTime->setObjectName(QStringLiteral("cutoffTime"));
    mCutoffTime->setAccessibleName(QStringLiteral("Cut-off time"));
    connect(mCutoff, &QCheckBox::clicked, this, [this](bool on) { mSheet->setCutoff(on); });
    connect(mCutoffTime, &QTimeEdit::timeChanged, this, [this](const QTime &t) {
        // The cut-off is stored with today's date whatever date it had before, unlike the start
        // time, which keeps its own.
        if (!mSyncing)
            mSheet->editableState().cutoffTime = QDateTime(QDate::currentDate(), t);
    });
    cut->addWidget(mCutoff);
    cut->addWidget(mCutoffTime);
    cut->addStretch(1);
    nl->addLayout(cut);
    outer->addWidget(notify);

    auto *buttons = new QDialogButtonBox(this);
    mCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    mUpdate = buttons->addButton(QStringLiteral("Update"), QDialogButtonBox::AcceptRole);
    // Enter in the e-mail field presses this button, so it stores the sheet.
    mUpdate->setDefault(true);
    connect(mCancel, &QPushButton::clicked, this, [this] { mSheet->cancelSchedulerEditWindow(); });
    connect(mUpdate, &QPushButton::clicked, this, [this] {
        // A text still being typed counts.
        mSheet->editableState().emailText = mEmailField->text();
        // The result is not needed here: on success the closed signal hides the dialog, and after
        // a message it stays open for correction.
        mSheet->updateSchedulerEditWindow();
    });
    outer->addWidget(buttons);
    // Puts Update straight after the e-mail field in the tab order, ahead of the option boxes
    // created in between.
    setTabOrder(mEmailField, mUpdate);
}

// Runs at each show but fills in only empty names, so a name set elsewhere is kept.
void ScheduleEditSheetWindow::showEvent(QShowEvent *event)
{
    // Every control is named for assistive tools by what it says.
    for (QAbstractButton *b : findChildren<QAbstractButton *>())
        if (b->accessibleName().isEmpty() && !b->text().isEmpty())
            b->setAccessibleName(b->text());
    QDialog::showEvent(event);
}

// Copies the whole state into the widgets and writes nothing back. A control added here whose
// signal also fires on programmatic changes needs the mSyncing check in its handler, or drawing
// would edit the sheet.
void ScheduleEditSheetWindow::refresh()
{
    const ScheduleSheetState &s = mSheet->state();
    mSyncing = true;
    // Keeps the day picker's signals from all listeners until this method returns, on top of the
    // mSyncing check in its handler.
    const QSignalBlocker blockDays(mDays);
    for (int i = 0; i < 4; ++i) {
        mRows[size_t(i)]->setChecked(s.rows[size_t(i)]);
        mRows[size_t(i)]->setEnabled(s.rowsEnabled);
    }
    mRows[0]->setText(s.row0Title);
    mDays->setDayState(1);
    QVariantList days;
    for (int d : s.days.selectedDays())
        days << d;
    mDays->setSelectedDays(days);
    mDays->setEnabled(s.daysEnabled);
    // Clamped so that the index stays within the 31 entries: day 31 gives index 30, and a day of 0
    // is drawn as day 1.
    mMonthDay->setCurrentIndex(qBound(1, s.monthDay, 31) - 1);
    mMonthDay->setEnabled(s.monthDayEnabled);
    // QTimeEdit ignores an invalid time, so a state without one leaves the picker showing what it
    // had.
    mTime->setTime(s.scheduleTime.time());
    mTime->setEnabled(s.scheduleTimeEnabled);
    mEmail->setChecked(s.email);
    mEmail->setEnabled(s.emailEnabled);
    // Setting the text moves the cursor to the end, so it is left alone when equal; otherwise a
    // refresh during typing would disturb the user.
    if (mEmailField->text() != s.emailText)
        mEmailField->setText(s.emailText);
    mEmailField->setEnabled(s.emailFieldEnabled);
    mLogExtract->setChecked(s.logExtract);
    mNotifyOnFailure->setChecked(s.notifyOnFailure);
    mNotifyAlways->setChecked(s.notifyAlways);
    for (QCheckBox *b : {mLogExtract, mNotifyOnFailure, mNotifyAlways})
        b->setEnabled(s.emailOptionsEnabled);
    mDesktop->setChecked(s.desktop);
    mDesktop->setEnabled(s.desktopEnabled);
    mMissed->setChecked(s.missed);
    mMissed->setEnabled(s.missedEnabled);
    mCutoff->setChecked(s.cutoff);
    mCutoff->setEnabled(s.cutoffEnabled);
    mCutoff->setVisible(s.cutoffVisible);
    mCutoffTime->setTime(s.cutoffTime.time());
    mCutoffTime->setEnabled(s.cutoffTimeEnabled);
    mCutoffTime->setVisible(s.cutoffVisible);
    // Must be reached on every path: an early return above would leave the handlers ignoring the
    // user.
    mSyncing = false;
}

// Does not call QDialog::reject(), so the dialog stays up until the sheet emits closed.
void ScheduleEditSheetWindow::reject()
{
    // Escape or the close button cancel the edit.
    mSheet->cancelSchedulerEditWindow();
}

} // namespace monitor
