/*
 * Builds the sidebar's account area once, in the constructor, and from then on fills it from the
 * tab controller, which holds the state shown. When the controller emits accountLineChanged,
 * refresh() reads the values again and sets texts, visibility and enabled state in one pass.
 * Clicks leave in two ways: the note's close button, the mini boxes and the visual help call the
 * controller directly, while quota, logs, upgrade and help go out as signals for the owner to
 * answer. Text lengths and percentage display follow SidebarRules.
 */
#include "SidebarAccountLine.h"

#include "SidebarRules.h"
#include "SVTabViewController.h"
#include "interface/Gauges.h"
#include "interface/Panels.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The help button's image on the blue band: a white ring round a question
// mark, or, lit, a white disc with the mark in the band's blue.
QIcon helpImage(bool lit)
{
    // 36 device pixels at a ratio of 2 make a canvas of 18 by 18 logical units, the icon size the
    // help button uses. The ring runs from 1 to 17, so half of the 1.2 wide pen (0.6) still fits
    // inside the edge.
    QPixmap image(36, 36);
    image.setDevicePixelRatio(2);
    // A new QPixmap starts with undefined pixels; without this fill they would show around the
    // ring.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring(1, 1, 16, 16);
    p.setPen(QPen(Qt::white, 1.2));
    p.setBrush(lit ? QBrush(Qt::white) : QBrush(Qt::NoBrush));
    p.drawEllipse(ring);
    QFont bold = p.font();
    bold.setBold(true);
    bold.setPixelSize(11);
    p.setFont(bold);
    // The pen is still white from the ring, and on the lit disc a white mark could not be seen.
    p.setPen(lit ? QColor(0, 113, 188) : QColor(Qt::white));
    p.drawText(ring, Qt::AlignCenter, QStringLiteral("?"));
    return QIcon(image);
}

} // namespace

// The controller is kept as a plain pointer, not owned. It must not be null, since the constructor
// already reads it through refresh(), and it must outlive the clicks that use it.
SidebarAccountLine::SidebarAccountLine(SVTabViewController *tabs, QWidget *parent)
    : QWidget(parent)
    , mTabs(tabs)
{
    setObjectName(QStringLiteral("accountLine"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);

    // The note that the changes were saved, closed by its button.
    mSaved = new QWidget(this);
    mSaved->setObjectName(QStringLiteral("mSaveChangesNotifyBox"));
    mSaved->setAttribute(Qt::WA_StyledBackground);
    // The background rule selects by object name, so it stays off the label and the button inside
    // the box. Renaming the object without changing the rule loses the colour.
    mSaved->setStyleSheet(QStringLiteral("#mSaveChangesNotifyBox { background: #e8f5e9; border-radius: 4px; }"
                                         " QLabel { color: #1b5e20; } QToolButton { color: #1b5e20; border: none; }"));
    auto *savedRow = new QHBoxLayout(mSaved);
    savedRow->setContentsMargins(6, 3, 3, 3);
    auto *savedText = new QLabel(QStringLiteral("\u2714 Changes saved"), mSaved);
    savedText->setObjectName(QStringLiteral("changeSaveImageView"));
    mSavedClose = new QToolButton(mSaved);
    mSavedClose->setObjectName(QStringLiteral("mSaveChangesCloseButton"));
    mSavedClose->setText(QStringLiteral("\u2715"));
    mSavedClose->setToolTip(QStringLiteral("Close"));
    savedRow->addWidget(savedText, 1);
    savedRow->addWidget(mSavedClose);
    column->addWidget(mSaved);
    // The note is closed through the controller, not by hiding the widget: refresh() sets its
    // visibility from isSaveChangesNoteShown() and would bring back a box hidden only here.
    connect(mSavedClose, &QToolButton::clicked, this, [this] { mTabs->setSaveChangesBoxHidden(true); });

    mBackupMini = new QPushButton(this);
    mBackupMini->setObjectName(QStringLiteral("backupMiniBox"));
    mBackupMini->setStyleSheet(QStringLiteral("#backupMiniBox { color: white; background: rgba(255,255,255,40);"
                                              " border: 1px solid white; border-radius: 4px; padding: 4px; text-align: left; }"));
    column->addWidget(mBackupMini);
    connect(mBackupMini, &QPushButton::clicked, this, [this] { mTabs->showBackupProgress(); });
    mRestoreMini = new QPushButton(this);
    mRestoreMini->setObjectName(QStringLiteral("restoreMiniBox"));
    mRestoreMini->setStyleSheet(QStringLiteral("#restoreMiniBox { color: white; background: rgba(255,255,255,40);"
                                               " border: 1px solid white; border-radius: 4px; padding: 4px; text-align: left; }"));
    column->addWidget(mRestoreMini);
    connect(mRestoreMini, &QPushButton::clicked, this, [this] { mTabs->showRestoreProgress(); });

    auto *nameRow = new QHBoxLayout;
    mName = new QToolButton(this);
    mName->setObjectName(QStringLiteral("accountNameButton"));
    mName->setToolButtonStyle(Qt::ToolButtonTextOnly);
    mName->setStyleSheet(QStringLiteral("QToolButton { color: white; font-size: 13px; border: none; }"));
    mMenu = new QToolButton(this);
    mMenu->setObjectName(QStringLiteral("accountMenuButton"));
    mMenu->setText(QStringLiteral("\u25BE"));
    // Its text is an arrow: a screen reader names it by what it opens.
    mMenu->setAccessibleName(QStringLiteral("Account menu"));
    // A press opens the menu at once, so the button needs no click handler; refresh() attaches the
    // menu.
    mMenu->setPopupMode(QToolButton::InstantPopup);
    // Hides the arrow Qt draws on a button with a menu, which would stand beside the one in the
    // text.
    mMenu->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; }"
                                        " QToolButton::menu-indicator { image: none; }"));
    nameRow->addWidget(mName, 1);
    nameRow->addWidget(mMenu);
    column->addLayout(nameRow);

    auto *quotaRow = new QHBoxLayout;
    // The red pie turns while the figures are read.
    mBusy = new PieIndicator(this);
    mBusy->setObjectName(QStringLiteral("quotaBusy"));
    mBusy->setFixedSize(16, 16);
    mBusyTurn = new QTimer(this);
    mBusyTurn->setInterval(80);
    // Each tick adds 5, so the pie fills from 0 to 100 in 20 ticks of 80 ms, 1.6 seconds, and the
    // tick after 100 starts it again at 0.
    connect(mBusyTurn, &QTimer::timeout, this,
            [this] { mBusy->setValue(mBusy->value() >= 100 ? 0 : mBusy->value() + 5); });
    mQuota = new QLabel(this);
    mQuota->setObjectName(QStringLiteral("quotaLabel"));
    mQuota->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so its mouse events are watched in eventFilter(); the level
    // bar gets the same filter, and both lead to quotaClicked().
    mQuota->installEventFilter(this);
    quotaRow->addWidget(mBusy);
    quotaRow->addWidget(mQuota, 1);
    column->addLayout(quotaRow);
    mLevel = new LevelBar(this);
    mLevel->setObjectName(QStringLiteral("quotaLevelBar"));
    mLevel->setCursor(Qt::PointingHandCursor);
    mLevel->installEventFilter(this);
    column->addWidget(mLevel);

    auto *buttons = new QHBoxLayout;
    // The sidebar's buttons show the pointing hand.
    mViewLogs = new HoverButton(this);
    mViewLogs->setText(QStringLiteral("View Logs"));
    mViewLogs->setObjectName(QStringLiteral("viewLogsButton"));
    mUpgrade = new HoverButton(this);
    mUpgrade->setText(QStringLiteral("Upgrade"));
    mUpgrade->setObjectName(QStringLiteral("upgradeButton"));
    // The help of the view the selected row shows; lit while the pointer
    // is over it.
    mHelp = new HoverButton(this);
    mHelp->setObjectName(QStringLiteral("onlineHelpButton"));
    mHelp->setToolTip(QStringLiteral("Help"));
    mHelp->setTag(HoverButton::kSwapsImages);
    mHelp->setImages(helpImage(false), helpImage(true));
    mHelp->setIconSize(QSize(18, 18));
    mHelp->setFlat(true);
    mHelp->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    buttons->addWidget(mViewLogs);
    buttons->addWidget(mUpgrade);
    buttons->addWidget(mHelp);
    column->addLayout(buttons);
    // Points out the selected tab's controls for a while.
    mVisualHelp = new QToolButton(this);
    mVisualHelp->setObjectName(QStringLiteral("visualHelpButton"));
    mVisualHelp->setText(QStringLiteral("Visual Help?"));
    mVisualHelp->setCheckable(true);
    mVisualHelp->setStyleSheet(QStringLiteral("QToolButton { color: white; font-weight: bold; font-size: 11px;"
                                              " border: none; text-decoration: underline; }"
                                              " QToolButton:checked { color: #ffd75e; }"));
    column->addWidget(mVisualHelp, 0, Qt::AlignLeft);
    // clicked comes only from the user and carries the state after the toggle. The setChecked() in
    // refresh() does not emit it, so showing the controller's state does not call the controller
    // back.
    connect(mVisualHelp, &QToolButton::clicked, this, [this](bool on) { mTabs->displayVisualHelp(on); });

    connect(mViewLogs, &QPushButton::clicked, this, &SidebarAccountLine::viewLogsClicked);
    connect(mUpgrade, &QPushButton::clicked, this, &SidebarAccountLine::upgradeClicked);
    connect(mHelp, &QPushButton::clicked, this, &SidebarAccountLine::helpClicked);
    connect(tabs, &SVTabViewController::accountLineChanged, this, &SidebarAccountLine::refresh);
    // The signal reports later changes only; this call fills the widgets for the first time and
    // needs all of them to exist.
    refresh();
}

bool SidebarAccountLine::eventFilter(QObject *watched, QEvent *event)
{
    // The type is tested before the cast, as only a mouse event may be read as one. Returning true
    // ends the release here, so the label does not handle it as well; other buttons and events
    // pass on.
    if ((watched == mQuota || watched == mLevel) && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        emit quotaClicked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SidebarAccountLine::refresh()
{
    const bool shown = mTabs->isAccountLineShown();
    const SidebarRules::Buttons b = mTabs->buttons();
    mName->setText(SidebarRules::accountButtonTitle(mTabs->accountName()));
    mName->setToolTip(SidebarRules::accountButtonTooltip(mTabs->accountName()));
    mName->setVisible(shown);
    // Without a menu the arrow button stays hidden, as it would open nothing. SignInPage::start()
    // hands the menu to the controller.
    mMenu->setMenu(mTabs->accountMenu());
    mMenu->setVisible(shown && mTabs->accountMenu());
    const QString text = mTabs->quotaText();
    if (mTabs->isQuotaLink()) {
        mQuota->setTextFormat(Qt::RichText);
        // Rich text would read a "<" or "&" in the figures as markup, hence the escaping. The "#"
        // target only gives the look of a link; the click itself is taken by eventFilter().
        mQuota->setText(QStringLiteral("<a href=\"#\" style=\"color:white; text-decoration:underline;\">%1</a>").arg(text.toHtmlEscaped()));
    } else {
        // The label keeps its format between calls, so it has to be set back after a pass that
        // showed a link.
        mQuota->setTextFormat(Qt::PlainText);
        mQuota->setText(SidebarRules::quotaLabelText(text));
    }
    // The line answers a click (the figures read again): its tip says so
    // where the line has no tip of its own.
    QString tip = mTabs->quotaTooltip();
    // A text of 40 characters is shortened to 19, differs from the original and so becomes the
    // tooltip's first line; one of 20 is unchanged and leaves just the click tip.
    if (tip.isEmpty() && SidebarRules::quotaLabelText(text) != text)
        tip = text;
    mQuota->setToolTip(tip.isEmpty() ? SidebarRules::quotaClickTip() : tip + u'\n' + SidebarRules::quotaClickTip());
    mQuota->setAccessibleDescription(SidebarRules::quotaClickTip());
    mQuota->setVisible(shown);
    const bool busy = shown && mTabs->isQuotaBusy();
    mBusy->setVisible(busy);
    // A refresh while the pie turns must not restart it: at 45 it goes on to 50 instead of jumping
    // back to 0. The value is reset only when the timer starts.
    if (busy && !mBusyTurn->isActive()) {
        mBusy->setValue(0);
        mBusyTurn->start();
    } else if (!busy) {
        mBusyTurn->stop();
    }
    mLevel->setPercentage(mTabs->quotaPercent());
    mLevel->setVisible(shown && b.levelBar);
    mViewLogs->setVisible(shown && b.viewLogs);
    mUpgrade->setVisible(shown && b.upgrade);
    mHelp->setVisible(shown);
    // From here on visibility does not depend on shown: the visual help, the saved note and the
    // mini boxes can appear while the account line itself is hidden.
    mVisualHelp->setVisible(mTabs->isVisualHelpAvailable());
    mVisualHelp->setChecked(mTabs->isDisplayingVisualHelp());
    mSaved->setVisible(mTabs->isSaveChangesNoteShown());
    const QString mini = mTabs->backupMiniPercentage();
    // With "37 %" the box reads "Backup in progress   37 %"; with "0 %" or an empty text it keeps
    // the plain title.
    mBackupMini->setText(SidebarRules::showsMiniPercentage(mini) ? QStringLiteral("Backup in progress   %1").arg(mini)
                                                                 : QStringLiteral("Backup in progress"));
    mBackupMini->setVisible(mTabs->isBackupMiniShown());
    const QString restoreMini = mTabs->restoreMiniPercentage();
    mRestoreMini->setText(SidebarRules::showsMiniPercentage(restoreMini)
                              ? QStringLiteral("Restore in progress   %1").arg(restoreMini)
                              : QStringLiteral("Restore in progress"));
    mRestoreMini->setVisible(mTabs->isRestoreMiniShown());
    const bool enabled = mTabs->controlsEnabled();
    // Only these four follow controlsEnabled(); the account menu, View Logs and help buttons stay
    // usable while it is false. The upgrade tip is removed along with the button's use.
    mLevel->setEnabled(enabled);
    mUpgrade->setEnabled(enabled);
    mBackupMini->setEnabled(enabled);
    mRestoreMini->setEnabled(enabled);
    mUpgrade->setToolTip(shown && enabled ? QStringLiteral("Upgrade to a higher storage plan") : QString());
}
