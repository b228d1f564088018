/*
 * Shows the schedule settings as a page of controls and a summary line below the sidebar. Edits go
 * one way, from a control's signal to a SchedulerController method; the state comes back the other
 * way, when controlsChanged makes refresh copy the controller's SchedulerControls into the
 * widgets. During that copy, signal blockers and mRefreshing keep the page's own changes from
 * being taken for the user's. The builders must run before the connections and the first refresh,
 * which use the widgets without checking them. The summary line is separate: it exists only after
 * attachLineBelow has found a layout for it, and setSchedulerLine fills it.
 */
#include "scheduler/SchedulerTab.h"
#include "interface/SmallControls.h"
#include "interface/TimeField.h"
#include "utility/HVUtility.h"
#include "user/User.h"

#include <QBoxLayout>
#include <QEvent>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The widget is a TimeField handled through its QTimeEdit base; the parent owns it.
QTimeEdit *timeEdit(QWidget *parent, const QString &name)
{
    auto *edit = new TimeField(parent);
    edit->setObjectName(name);
    return edit;
}

// A guide note beside an option, hidden until the guide shows.
QLabel *guideLabel(QWidget *parent, int index)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("guide%1").arg(index));
    // Its place stays when it hides, so that the controls do not move.
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->setStyleSheet(QStringLiteral("QLabel { background: rgb(255, 249, 196); color: rgb(69, 106, 130); "
                                        "border: 1px solid rgb(130, 154, 179); border-radius: 4px; padding: 3px 6px; }"));
    label->hide();
    return label;
}

// Hidden until refresh shows it from c.locks. Unlike a guide note it keeps no place while hidden.
QLabel *lockLabel(QWidget *parent)
{
    auto *label = new QLabel(QStringLiteral("\U0001F512"), parent);
    label->setToolTip(QStringLiteral("This option has been locked by Administrator. Contact your Administrator to unlock it."));
    label->hide();
    return label;
}

// Shows the controller's time. A field whose value already is that time is
// left alone: the page refreshes every five seconds (the display timer), and
// a time being typed is not yet the field's value.
void setTime(QTimeEdit *edit, const QDateTime &when)
{
    // An invalid time leaves the field showing what it had.
    if (!when.isValid())
        return;
    // The field shows wall-clock time: a moment stored as 01:30 UTC appears as 07:00 on a computer
    // set five and a half hours ahead.
    const QTime time = when.toLocalTime().time();
    if (edit->time() != time)
        edit->setTime(time);
}

// Gives the controller the full date and time its edit methods are called with. The date is always
// today, even for a time already past: 09:00 picked at 15:00 gives this morning's 09:00.
QDateTime todayAt(const QTime &time)
{
    return QDateTime(QDate::currentDate(), time);
}

} // namespace

// connectControls comes before refresh, so the first fill already runs with the handlers in place
// and relies on the same guards as every later one.
SchedulerPage::SchedulerPage(SchedulerController *controller, QWidget *parent)
    : QWidget(parent), mController(controller)
{
    setObjectName(QStringLiteral("schedulerPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addLayout(buildHeaderRow());
    layout->addWidget(buildWhenBox());
    layout->addWidget(buildOptionsBox());
    layout->addLayout(buildBottomRow());
    layout->addStretch(1);
    connectControls();
    refresh();
}

// The heading and the backup-type popup.
QHBoxLayout *SchedulerPage::buildHeaderRow()
{
    auto *top = new QHBoxLayout;
    // Back to the Backup tab, when one of its panes opened this tab.
    mBack = new QToolButton(this);
    mBack->setObjectName(QStringLiteral("mBackToLocalBackupButton"));
    mBack->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    mBack->setText(QStringLiteral("Back"));
    mBack->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    mBack->setAccessibleName(QStringLiteral("Back"));
    mBack->setToolTip(QStringLiteral("Back to Backup"));
    mBack->setAutoRaise(true);
    mBack->hide();
    top->addWidget(mBack);
    mHeading = new QLabel(this);
    QFont headingFont = mHeading->font();
    headingFont.setPointSize(headingFont.pointSize() + 3);
    headingFont.setBold(true);
    mHeading->setFont(headingFont);
    top->addWidget(mHeading);
    top->addStretch(1);
    mBackupType = new QComboBox(this);
    mBackupType->setObjectName(QStringLiteral("mBackupTypePopUpButton"));
    // The number stored with each text is the backup type. connectControls casts it to
    // ScheduleBackupType and refresh finds the row by it, so neither depends on the position of a
    // row.
    mBackupType->addItem(QStringLiteral("Online Backup"), 0);
    mBackupType->addItem(QStringLiteral("Local Backup"), 1);
    mBackupType->addItem(QStringLiteral("NetworkAndExternal Drive Backup"), 2);
    top->addWidget(mBackupType);
    // Accounts that back up to the account alone (a private storage server,
    // a classic account: their Backup tab offers no local drive) choose
    // from their own list instead.
    mLocalBackupType = new QComboBox(this);
    mLocalBackupType->setObjectName(QStringLiteral("mLocalBackupTypePopUpButton"));
    mLocalBackupType->addItem(QStringLiteral("Online Backup"), 0);
    mLocalBackupType->hide();
    top->addWidget(mLocalBackupType);
    return top;
}

// When and how often: the start time, daily and the week days, run now.
QGroupBox *SchedulerPage::buildWhenBox()
{
    auto *when = new QGroupBox(QStringLiteral("When"), this);
    auto *whenGrid = new QGridLayout(when);
    // Has no text yet: this label and the daily and run-now titles come from the controller in
    // refresh, as they change with what is being edited.
    mStartLabel = new QLabel(when);
    whenGrid->addWidget(mStartLabel, 0, 0);
    mTime = timeEdit(when, QStringLiteral("scheduleTimeField"));
    // Named by its label ("Backup Start Time"), not by the box around it.
    mStartLabel->setBuddy(mTime);
    whenGrid->addWidget(mTime, 0, 1);
    // The index ties a lock to its option, since refresh shows mLocks[i] from c.locks[i]: 0 start
    // time, 1 days, 2 cut-off, 3 e-mail, 4 desktop notice, 5 missed schedules. A new lock needs
    // the same index on both sides.
    mLocks[0] = lockLabel(when);
    whenGrid->addWidget(mLocks[0], 0, 2);
    mDaily = new QCheckBox(when);
    mDaily->setObjectName(QStringLiteral("dailyScheduleJobButton"));
    whenGrid->addWidget(mDaily, 1, 0);
    whenGrid->addLayout(buildDayRow(when), 1, 1);
    mLocks[1] = lockLabel(when);
    whenGrid->addWidget(mLocks[1], 1, 2);
    // Gets its text in refresh, because the wording differs between backup and restore; the other
    // guides have fixed texts.
    mGuides[0] = guideLabel(when, 0);
    whenGrid->addWidget(mGuides[0], 0, 3);
    mGuides[1] = guideLabel(when, 1);
    mGuides[1]->setText(QStringLiteral("The days it runs on"));
    whenGrid->addWidget(mGuides[1], 1, 3);
    mRunNow = new QCheckBox(when);
    mRunNow->setObjectName(QStringLiteral("startImmediateJobButton"));
    whenGrid->addWidget(mRunNow, 2, 0, 1, 2);
    // The column with the time and the days takes the spare width, so the locks and guides stay at
    // the right.
    whenGrid->setColumnStretch(1, 1);
    return when;
}

// The seven day buttons, each telling the controller of its own toggle.
QHBoxLayout *SchedulerPage::buildDayRow(QWidget *box)
{
    auto *dayRow = new QHBoxLayout;
    static const char *const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // Day 0 is Sunday, here and in c.days, so the order of the names must not change.
    for (int d = 0; d < 7; ++d) {
        auto *cell = new QToolButton(box);
        cell->setObjectName(QStringLiteral("day%1").arg(d));
        cell->setText(QString::fromLatin1(names[d]));
        cell->setCheckable(true);
        cell->setMinimumWidth(44);
        cell->setStyleSheet(QStringLiteral("QToolButton:checked { background: #0071bc; color: white; }"));
        dayRow->addWidget(cell);
        mDays[size_t(d)] = cell;
        // d is captured by value, so each button reports its own day: "Wed" calls
        // getSelectedDays(3, on).
        connect(cell, &QToolButton::toggled, this, [this, d](bool on) {
            if (!mRefreshing)
                mController->getSelectedDays(d, on);
        });
    }
    dayRow->addStretch(1);
    return dayRow;
}

// The options: cut-off, e-mail and its notice choice, desktop notice,
// missed schedules.
QGroupBox *SchedulerPage::buildOptionsBox()
{
    auto *opts = new QGroupBox(QStringLiteral("Options"), this);
    auto *optGrid = new QGridLayout(opts);
    mCutoff = new QCheckBox(QStringLiteral("Cut-off time for the scheduled backup"), opts);
    mCutoff->setObjectName(QStringLiteral("enableCutoffForScheduleJobPreferenceButton"));
    optGrid->addWidget(mCutoff, 0, 0);
    mCutoffTime = timeEdit(opts, QStringLiteral("cutoffTime"));
    mCutoffTime->setAccessibleName(QStringLiteral("Cut-off time"));
    optGrid->addWidget(mCutoffTime, 0, 1);
    mLocks[2] = lockLabel(opts);
    optGrid->addWidget(mLocks[2], 0, 2);
    mGuides[2] = guideLabel(opts, 2);
    mGuides[2]->setText(QStringLiteral("A backup still running then stops"));
    optGrid->addWidget(mGuides[2], 0, 3);
    mEmail = new QCheckBox(QStringLiteral("Send e-mail notification to"), opts);
    mEmail->setObjectName(QStringLiteral("enableEmailIDNotificationForScheduleJobPreferenceButton"));
    optGrid->addWidget(mEmail, 1, 0);
    mEmailField = new QLineEdit(opts);
    mEmailField->setObjectName(QStringLiteral("mUserEmailField"));
    mEmailField->setPlaceholderText(QStringLiteral("name@example.com"));
    optGrid->addWidget(mEmailField, 1, 1);
    mLocks[3] = lockLabel(opts);
    optGrid->addWidget(mLocks[3], 1, 2);
    mGuides[3] = guideLabel(opts, 3);
    mGuides[3]->setText(QStringLiteral("Who gets the report"));
    optGrid->addWidget(mGuides[3], 1, 3);
    // Sits under the address field, and refresh enables both with the same flag,
    // emailFieldEnabled.
    optGrid->addLayout(buildNotifyRow(opts), 2, 1);
    mDesktop = new QCheckBox(QStringLiteral("Show desktop notification"), opts);
    mDesktop->setObjectName(QStringLiteral("desktopNotificationButton"));
    optGrid->addWidget(mDesktop, 3, 0, 1, 2);
    mLocks[4] = lockLabel(opts);
    optGrid->addWidget(mLocks[4], 3, 2);
    mMissed = new QCheckBox(QStringLiteral("Start the missed scheduled backup when computer is turned on"), opts);
    mMissed->setObjectName(QStringLiteral("shouldStartMissedScheduleBackupButton"));
    optGrid->addWidget(mMissed, 4, 0, 1, 2);
    mLocks[5] = lockLabel(opts);
    optGrid->addWidget(mLocks[5], 4, 2);
    optGrid->setColumnStretch(1, 1);
    return opts;
}

// Notify always or on failure only.
QHBoxLayout *SchedulerPage::buildNotifyRow(QWidget *box)
{
    auto *notifyRow = new QHBoxLayout;
    mNotifyAlways = new QRadioButton(QStringLiteral("Notify always"), box);
    mNotifyFailure = new QRadioButton(QStringLiteral("Notify on failure"), box);
    auto *notifyGroup = new QButtonGroup(box);
    // The ids are the notifyTag values that refresh compares with and notifyMe receives: 0 for
    // always, 1 for failure.
    notifyGroup->addButton(mNotifyAlways, 0);
    notifyGroup->addButton(mNotifyFailure, 1);
    notifyRow->addWidget(mNotifyAlways);
    notifyRow->addWidget(mNotifyFailure);
    notifyRow->addStretch(1);
    // The group signals even while its buttons' own signals are blocked:
    // a repaint is no choice of the user's.
    connect(notifyGroup, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        // A change toggles two buttons. Going from "always" to "failure" signals id 0 off and id 1
        // on; only the second is passed on, so notifyMe(1) is called once.
        if (on && !mRefreshing)
            mController->notifyMe(id);
    });
    return notifyRow;
}

// Manage scheduled jobs, help, the saved mark and Save.
QHBoxLayout *SchedulerPage::buildBottomRow()
{
    auto *bottom = new QHBoxLayout;
    mManage = new QPushButton(QStringLiteral("Manage Scheduled Jobs"), this);
    mManage->setObjectName(QStringLiteral("manageSchJobs"));
    mManage->setFlat(true);
    mManage->setStyleSheet(QStringLiteral("color: rgb(19, 90, 172); text-decoration: underline;"));
    bottom->addWidget(mManage);
    bottom->addWidget(HelpLink::make(this, &SchedulerController::onlineHelpUrl));
    bottom->addStretch(1);
    mSaved = new QLabel(QStringLiteral("Changes saved"), this);
    mSaved->setObjectName(QStringLiteral("savedBox"));
    bottom->addWidget(mSaved);
    mSave = new QPushButton(QStringLiteral("Save Changes"), this);
    mSave->setObjectName(QStringLiteral("SaveChangesButton"));
    mSave->setStyleSheet(QStringLiteral("QPushButton { background: rgb(0, 113, 188); color: white; padding: 6px 16px; "
                                        "border-radius: 4px; } QPushButton:disabled { background: rgb(130, 154, 179); }"));
    bottom->addWidget(mSave);
    return bottom;
}

// Each control tells the controller of the user's edit; the page repaints
// when the controller's state changes.
void SchedulerPage::connectControls()
{
    // activated fires only when the user picks a row, not on setCurrentIndex, so no check of
    // mRefreshing is needed. It also fires when the current row is picked again.
    for (QComboBox *types : {mBackupType, mLocalBackupType})
        connect(types, &QComboBox::activated, this, [this, types](int index) {
            mController->backupSetSelection(ScheduleBackupType(types->itemData(index).toInt()), types->itemText(index));
        });
    // timeChanged fires for setTime as well as for typing, so without the check a repaint could
    // come back to the controller as an edit.
    connect(mTime, &QTimeEdit::timeChanged, this, [this](const QTime &t) {
        if (!mRefreshing)
            mController->editSchedule(todayAt(t));
    });
    // The check boxes do not test mRefreshing; they rely on the signal blockers in refresh. A
    // control connected this way must also be in the list there, or a repaint would call the
    // controller.
    connect(mDaily, &QCheckBox::toggled, this, [this](bool on) { mController->setDailyJob(on); });
    connect(mRunNow, &QCheckBox::toggled, this, [this](bool on) { mController->immidiatelyRunSchedule(on); });
    connect(mCutoff, &QCheckBox::toggled, this, [this](bool on) { mController->enableCutoffTime(on); });
    connect(mCutoffTime, &QTimeEdit::timeChanged, this, [this](const QTime &t) {
        if (!mRefreshing)
            mController->editCutOffTime(todayAt(t));
    });
    // The controller is told first: a disabled field takes no focus, and it is refresh that
    // enables this one.
    connect(mEmail, &QCheckBox::toggled, this, [this](bool on) {
        mController->sendEmailNotificationButtonStateToggle(on);
        if (on)
            mEmailField->setFocus();
    });
    // textEdited reports only the user's typing, so the setText in refresh does not come back
    // here.
    connect(mEmailField, &QLineEdit::textEdited, this, [this](const QString &text) { mController->emailTextDidChange(text); });
    connect(mDesktop, &QCheckBox::toggled, this, [this](bool on) { mController->editNotifyMeOnDesktop(on); });
    connect(mMissed, &QCheckBox::toggled, this, [this](bool on) { mController->editStartMissedScheduleJob(on); });
    connect(mSave, &QPushButton::clicked, this, [this] {
        // A time typed but not yet finished (no Enter, the focus still in
        // the field, as when the button is pressed from the keyboard's
        // shortcut or by a screen reader) is what the user means to save.
        for (QTimeEdit *edit : {mTime, mCutoffTime})
            if (edit->isEnabled())
                edit->interpretText();
        // interpretText has by now sent a changed time through timeChanged to editSchedule or
        // editCutOffTime, so the controller has it before it saves.
        mController->saveChanges();
    });
    connect(mManage, &QPushButton::clicked, this, [this] { mController->viewManageScheduleJobs(); });
    connect(mBack, &QToolButton::clicked, this, [this] { mController->backToLocalBackupTab(); });
    connect(mController, &SchedulerController::controlsChanged, this, &SchedulerPage::refresh);
}

// Copies the whole state each time instead of tracking what changed. Every value shown comes from
// the controller, so a control it has not accepted an edit for goes back to the controller's
// value.
void SchedulerPage::refresh()
{
    const SchedulerControls &c = mController->controls();
    // Covers what the blockers below cannot: the notify button group still signals while its
    // buttons are blocked.
    mRefreshing = true;
    const QList<QObject *> all{mBackupType, mLocalBackupType, mTime, mDaily, mRunNow, mCutoff, mCutoffTime, mEmail, mEmailField,
                               mNotifyAlways, mNotifyFailure, mDesktop, mMissed};
    // A QSignalBlocker cannot be copied, hence the shared pointers. They live to the end of the
    // function and then restore the earlier state of each control, so a refresh inside another
    // does not unblock signals too soon.
    QList<std::shared_ptr<QSignalBlocker>> blockers;
    for (QObject *o : all)
        blockers.append(std::make_shared<QSignalBlocker>(o));
    mHeading->setText(c.heading);
    mBack->setVisible(c.backButtonShown);
    // The network-drive type is a deduplicating account's only (its
    // backup runs through that engine); kept while it is the one shown.
    const int networkDrive = int(ScheduleBackupType::NetworkDrive);
    const bool offerNetworkDrive = HVUtility::isDedupUser() || c.backupTypeTag == ScheduleBackupType::NetworkDrive;
    // findData gives -1 when the row is absent. The row is added only if missing and removed only
    // if present, so repeated refreshes never double it.
    const int networkDriveRow = mBackupType->findData(networkDrive);
    if (offerNetworkDrive && networkDriveRow < 0)
        mBackupType->addItem(QStringLiteral("NetworkAndExternal Drive Backup"), networkDrive);
    else if (!offerNetworkDrive && networkDriveRow >= 0)
        mBackupType->removeItem(networkDriveRow);
    // Looked up only after the row has been added or removed, as the lookup needs the final list.
    mBackupType->setCurrentIndex(mBackupType->findData(int(c.backupTypeTag)));
    const bool ownList = !User::sharedUser()->isVornUser() || HVUtility::isPrivateCloud();
    // On a backup exactly one of the two lists shows; on the restore tab neither does.
    mBackupType->setVisible(!c.isRestoreTab && !ownList);
    mLocalBackupType->setVisible(!c.isRestoreTab && ownList);
    mStartLabel->setText(c.startTimeLabel);
    setTime(mTime, c.timeField);
    mTime->setEnabled(c.timeEnabled);
    mDaily->setText(c.dailyTitle);
    mDaily->setChecked(c.daily);
    mDaily->setEnabled(c.frequencyEnabled);
    for (int d = 0; d < 7; ++d) {
        // The day buttons are not in the list above, so each is blocked here for its own pass of
        // the loop.
        QSignalBlocker block(mDays[size_t(d)]);
        mDays[size_t(d)]->setChecked(c.days[size_t(d)]);
        mDays[size_t(d)]->setEnabled(c.frequencyEnabled);
    }
    mRunNow->setText(c.runNowTitle);
    mRunNow->setChecked(c.runNow);
    mRunNow->setEnabled(c.frequencyEnabled);
    mCutoff->setVisible(c.cutoffVisible);
    mCutoffTime->setVisible(c.cutoffVisible);
    mCutoff->setChecked(c.cutoffOn);
    mCutoff->setEnabled(c.cutoffEnabled);
    setTime(mCutoffTime, c.cutoffTime);
    mCutoffTime->setEnabled(c.cutoffPickerEnabled);
    mEmail->setChecked(c.emailOn);
    mEmail->setEnabled(c.emailCheckEnabled);
    // setText moves the cursor to the end. Skipping it for equal text lets the user type in the
    // middle of the field while the page refreshes.
    if (mEmailField->text() != c.emailIds)
        mEmailField->setText(c.emailIds);
    mEmailField->setEnabled(c.emailFieldEnabled);
    // In an exclusive group the checked button cannot be unchecked directly. On a change from 0 to
    // 1 this call does nothing, and checking the failure button in the next one switches this one
    // off. With tag 0 the first call does the work.
    mNotifyAlways->setChecked(c.notifyTag == 0);
    mNotifyFailure->setChecked(c.notifyTag == 1);
    mNotifyFailure->setToolTip(c.notifyToolTip);
    mNotifyAlways->setEnabled(c.emailFieldEnabled);
    mNotifyFailure->setEnabled(c.emailFieldEnabled);
    mDesktop->setChecked(c.desktop);
    mDesktop->setEnabled(c.desktopEnabled);
    mMissed->setChecked(c.missed);
    mMissed->setEnabled(c.missedEnabled);
    mSave->setEnabled(c.saveEnabled);
    mSaved->setVisible(c.savedBoxShown);
    for (size_t i = 0; i < mLocks.size(); ++i)
        mLocks[i]->setVisible(c.locks[i]);
    mGuides[0]->setText(c.isRestoreTab ? QStringLiteral("When the restore starts") : QStringLiteral("When the backup starts"));
    for (size_t i = 0; i < mGuides.size(); ++i)
        mGuides[i]->setVisible(c.guides[i]);
    mRefreshing = false;
}

// Asks for the guide again. A visible page shows it at once; otherwise mGuidePending holds the
// request until showEvent.
void SchedulerPage::showGuideAtNextShow()
{
    mController->setSchedulerGuideCalledOnce(false);
    mGuidePending = true;
    if (isVisible()) {
        mGuidePending = false;
        mController->displaySchedulerGuide(true);
    }
}

// Runs at every show, so the flag decides whether the guide is due. It is cleared before the call,
// so one request shows the guide once even if the page is shown again meanwhile.
void SchedulerPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (mGuidePending) {
        mGuidePending = false;
        mController->displaySchedulerGuide(true);
    }
}

// ---- SchedulerTab -----------------------------------------------------------------

SchedulerTab::SchedulerTab()
    : mController(this), mPage(new SchedulerPage(&mController))
{
}

// A page never given a parent has no other owner and is deleted here, while the controller it
// points to still exists: members are destroyed only after this body has run.
SchedulerTab::~SchedulerTab()
{
    // The page belongs to the main window once it is placed there.
    if (mPage && !mPage->parent())
        delete mPage;
}

namespace {

// Hands a press on the scheduler line to its owner.
class LineClicks : public QObject {
public:
    // The parent owns the filter, so it goes away together with the line it watches.
    LineClicks(QObject *parent, std::function<void()> clicked) : QObject(parent), mClicked(std::move(clicked)) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // One click, one call: a release on a label of the line reaches the
        // line too, and must not toggle the pop-over a second time.
        if (event->type() == QEvent::MouseButtonRelease && mClicked) {
            mClicked();
            event->accept();
            // Returning true ends the handling of the release. With an empty callback, or for any
            // other event, the base class decides instead.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> mClicked;
};

} // namespace

// Needs a sidebar whose parent has a box layout, since the line is added at the end of that
// layout. Otherwise it makes nothing, mLine is not set here, and setSchedulerLine checks for that.
void SchedulerTab::attachLineBelow(QWidget *sidebar)
{
    QWidget *side = sidebar ? sidebar->parentWidget() : nullptr;
    auto *box = side ? qobject_cast<QBoxLayout *>(side->layout()) : nullptr;
    if (!box)
        return;
    mLine = new QWidget(side);
    mLine->setObjectName(QStringLiteral("schedulerLine"));
    auto *layout = new QVBoxLayout(mLine);
    layout->setContentsMargins(8, 4, 8, 8);
    mLineHeading = new QLabel(mLine);
    mLineHeading->setObjectName(QStringLiteral("schedulerMiniHeading"));
    QFont bold = mLineHeading->font();
    bold.setBold(true);
    mLineHeading->setFont(bold);
    mLineNext = new QLabel(mLine);
    mLineNext->setObjectName(QStringLiteral("nextScheduleString"));
    mLineHeading->setWordWrap(true);
    mLineNext->setWordWrap(true);
    layout->addWidget(mLineHeading);
    layout->addWidget(mLineNext);
    box->addWidget(mLine);
    mLine->setCursor(Qt::PointingHandCursor);
    // lineClicked is looked at on each click, not now, so it may be assigned after the line is
    // attached. It gets the texts the labels show at that moment.
    auto *clicks = new LineClicks(mLine, [this] {
        if (lineClicked && mLine)
            lineClicked(mLine, mLineHeading->text(), mLineNext->text());
    });
    // The labels take no clicks of their own: theirs go on to the line.
    mLine->installEventFilter(clicks);
    // Stays hidden until setSchedulerLine has something to show.
    mLine->hide();
}

void SchedulerTab::setSchedulerLine(const QString &heading, const QString &next, bool headerButton)
{
    if (!mLine)
        return;
    mLineHeading->setText(heading);
    mLineNext->setText(next);
    // Without a lineTooltip function the heading's tooltip is left as it is.
    if (lineTooltip)
        mLineHeading->setToolTip(lineTooltip(heading, next));
    // Hides only when there is neither a button nor any text. With headerButton true the line
    // shows even when both texts are empty.
    mLine->setVisible(headerButton || !heading.isEmpty() || !next.isEmpty());
}
