/*
 * Lays out a page of controls once, in the constructor, and from then on only repaints it from the
 * controller. refresh() copies the controller's layout, quota and busy flags into the widgets,
 * first at the end of construction and then on layoutChanged and busyChanged. Clicks travel the
 * other way, to the controller or to the folder mover, and their result comes back as one of those
 * signals. The selective sync window, the re-login dialog and the move's progress dialog are made
 * on first use and kept for the next.
 */
#include "SyncViewController.h"

#include "SelectiveSyncWindow.h"
#include "SyncFolderMover.h"
#include "SyncStateController.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QProgressDialog>
#include "utility/HVUtility.h"
#include "platform/Paths.h"
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QSortFilterProxyModel>
#include <QFileSystemModel>

namespace {

// Greys out what the filter does not offer.
class OfferedFolders : public QSortFilterProxyModel {
public:
    OfferedFolders(std::function<bool(const QString &)> offers, QObject *parent)
        : QSortFilterProxyModel(parent), mOffers(std::move(offers))
    {
    }
    // A refused folder keeps its row and loses only its enabled and selectable flags.
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags f = QSortFilterProxyModel::flags(index);
        // The cast gives null while the source is no QFileSystemModel, and the flags then stay as
        // the base class made them. The index belongs to this proxy, so it must go through
        // mapToSource() before the file model can give its path.
        auto *files = qobject_cast<QFileSystemModel *>(sourceModel());
        if (files && !mOffers(files->filePath(mapToSource(index))))
            f &= ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        return f;
    }

private:
    // Asked on every flags() call, so an expensive filter would slow down the list's drawing.
    std::function<bool(const QString &)> mOffers;
};

// The folder chooser: only folders the filter offers can be chosen.
class FolderPanel : public QFileDialog {
public:
    // mOffers takes a copy here because the body moves the parameter into the proxy model; the
    // greying and accept() each need their own.
    FolderPanel(QWidget *parent, const QString &start, std::function<bool(const QString &)> offers)
        : QFileDialog(parent, QObject::tr("Choose"), start), mOffers(offers)
    {
        // Must come before setProxyModel(), which has no effect on a native dialog.
        setOption(QFileDialog::DontUseNativeDialog, true);
        setProxyModel(new OfferedFolders(std::move(offers), this));
    }
    // Greying stops only the mouse and keyboard selection, so the choice is tested again here.
    // Returning without the base call leaves the panel open for another choice; an empty selection
    // is left to the base class.
    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (!chosen.isEmpty() && !mOffers(chosen.first()))
            return;
        QFileDialog::accept();
    }

private:
    std::function<bool(const QString &)> mOffers;
};

} // namespace

// The controller is used without a null check from here on and must outlive the page. The build
// steps create the widgets that connectControls() and refresh() use through plain pointers, so
// they have to come first.
SyncViewController::SyncViewController(SyncStateController *controller, QWidget *parent)
    : QWidget(parent), mController(controller)
{
    setObjectName(QStringLiteral("SyncView"));
    auto *layout = new QVBoxLayout(this);
    buildStateRows(layout);
    buildFolderAndQuotaRows(layout);
    buildButtons(layout);
    // Before connectControls(), which connects the Change button to the mover.
    buildMover();
    connectControls();
    // The signals report only later changes, so the first state has to be fetched.
    refresh();
}

// The title, its message and the sync switch with its state.
void SyncViewController::buildStateRows(QVBoxLayout *layout)
{
    mTitle = new QLabel(SyncLayout::title(), this);
    mTitle->setObjectName(QStringLiteral("enableSyncTitle"));
    mTitle->setWordWrap(true);
    QFont big = mTitle->font();
    // Relative to the inherited font: a 13-point default gives a 16-point title.
    big.setPointSize(big.pointSize() + 3);
    big.setBold(true);
    mTitle->setFont(big);
    mMessage = new QLabel(this);
    mMessage->setObjectName(QStringLiteral("enableSyncMessage"));
    mMessage->setWordWrap(true);
    mActivateHelp = new QPushButton(tr("Help"), this);
    mActivateHelp->setObjectName(QStringLiteral("syncEnableHelpButton"));
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(mTitle, 1);
    titleRow->addWidget(mActivateHelp, 0, Qt::AlignTop);
    layout->addLayout(titleRow);
    layout->addWidget(mMessage);

    auto *switchRow = new QHBoxLayout;
    mSwitch = new QPushButton(this);
    mSwitch->setObjectName(QStringLiteral("mSyncStatusButton"));
    // Checkable so that it can look pressed while sync is on; refresh() sets that look.
    mSwitch->setCheckable(true);
    mState = new QLabel(this);
    mState->setObjectName(QStringLiteral("statusLabel"));
    mBusy = new QProgressBar(this);
    // A range of 0 to 0 makes the bar a moving busy sign without a percentage.
    mBusy->setRange(0, 0);
    mBusy->setMaximumWidth(120);
    mSwitchCaption = new QLabel(tr("Sync"), this);
    switchRow->addWidget(mSwitchCaption);
    switchRow->addWidget(mSwitch);
    switchRow->addWidget(mState);
    switchRow->addWidget(mBusy);
    switchRow->addStretch();
    layout->addLayout(switchRow);
}

// The sync folder's row and the storage row.
void SyncViewController::buildFolderAndQuotaRows(QVBoxLayout *layout)
{
    auto *folderRow = new QHBoxLayout;
    mFolderButton = new QPushButton(this);
    mFolderButton->setObjectName(QStringLiteral("locateSyncFolder"));
    // Keeps the button at its own size; the path label, added with stretch 1, takes the spare
    // width.
    mFolderButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    mPath = new QLabel(this);
    mPath->setObjectName(QStringLiteral("syncHomePathField"));
    mPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mChange = new QPushButton(tr("Change"), this);
    mChange->setObjectName(QStringLiteral("modifyButton"));
    folderRow->addWidget(mFolderButton);
    folderRow->addWidget(mPath, 1);
    folderRow->addWidget(mChange);
    mHelp = new QPushButton(tr("Help"), this);
    mHelp->setObjectName(QStringLiteral("helpBtn"));
    folderRow->addWidget(mHelp);
    layout->addLayout(folderRow);

    auto *quotaRow = new QHBoxLayout;
    mQuotaLabel = new QLabel(this);
    mQuotaLabel->setObjectName(QStringLiteral("usedSpaceLabel"));
    mQuotaLevel = new QProgressBar(this);
    mQuotaLevel->setObjectName(QStringLiteral("syncQuotaLevelIndicator"));
    // The quota's level has to lie within this range: QProgressBar ignores a value outside it and
    // keeps the one before.
    mQuotaLevel->setRange(0, 100);
    mQuotaLevel->setMaximumWidth(200);
    mQuotaText = new QLabel(this);
    mQuotaText->setObjectName(QStringLiteral("syncQuotaDisplayField"));
    mQuotaRefresh = new QPushButton(tr("Refresh"), this);
    mQuotaRefresh->setObjectName(QStringLiteral("syncQuotaCalculateBtn"));
    quotaRow->addWidget(mQuotaLabel);
    quotaRow->addWidget(mQuotaLevel);
    quotaRow->addWidget(mQuotaText);
    quotaRow->addWidget(mQuotaRefresh);
    // Spins from the Refresh click until the monitor says the figures are
    // recalculated.
    mQuotaSpinner = new QProgressBar(this);
    mQuotaSpinner->setObjectName(QStringLiteral("mSyncQuotaProgressIndicator"));
    mQuotaSpinner->setRange(0, 0);
    mQuotaSpinner->setTextVisible(false);
    mQuotaSpinner->setMaximumWidth(60);
    quotaRow->addWidget(mQuotaSpinner);
    mQuotaHelp = new QToolButton(this);
    mQuotaHelp->setObjectName(QStringLiteral("syncQuotaHelpButton"));
    mQuotaHelp->setText(QStringLiteral("?"));
    // A screen reader would otherwise have only the question mark to read out.
    mQuotaHelp->setAccessibleName(tr("Help on sync storage"));
    quotaRow->addWidget(mQuotaHelp);
    quotaRow->addStretch();
    layout->addLayout(quotaRow);
}

void SyncViewController::buildButtons(QVBoxLayout *layout)
{
    mNotify = new QCheckBox(tr("Show notifications"), this);
    mNotify->setObjectName(QStringLiteral("mShowNotificationButton"));
    mSelective = new QPushButton(tr("Selective Sync Down"), this);
    mSelective->setObjectName(QStringLiteral("mSelectiveSyncButton"));
    mOnlineTour = new QPushButton(tr("Online Tour"), this);
    mOnlineTour->setObjectName(QStringLiteral("mOnlineTourButton"));
    // The older sync button: kept hidden in every layout; its title says
    // what a click would do.
    mOlderButton = new QPushButton(this);
    mOlderButton->setObjectName(QStringLiteral("enableSyncButton"));
    // An explicit hide() outlasts the showing of the parent, so opening the page does not bring
    // the button up. refresh() touches only its title and tool tip.
    mOlderButton->hide();
    layout->addWidget(mNotify);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(mOnlineTour);
    buttonRow->addWidget(mSelective);
    buttonRow->addWidget(mOlderButton);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    // Takes the spare height, which keeps the rows together at the top.
    layout->addStretch();
}

// The move of the sync folder: its folder panel and its progress.
void SyncViewController::buildMover()
{
    mMover = new SyncFolderMover(mController, mController->setup(), this);
    // The answer comes later: open() returns at once and fileSelected delivers the folder. A
    // cancelled panel never calls answer.
    mMover->chooseFolder = [this](const QString &start, std::function<void(const QString &)> answer) {
        // The places the Cirrane folder may not go are greyed out, and a
        // path typed in is not taken either.
        const SyncFolderMover::PanelPlaces offered = SyncFolderMover::panelPlaces();
        // The places are worked out once for each opening. The filter holds its own copy because
        // it is still asked long after this function has returned.
        auto *dialog = new FolderPanel(this, start, [offered](const QString &path) {
            return SyncFolderMover::panelOffers(path, offered);
        });
        dialog->setFileMode(QFileDialog::Directory);
        // Has an effect only in the Directory mode set just before.
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        dialog->setLabelText(QFileDialog::Accept, tr("Choose"));
        // The home folder and the local volumes.
        QList<QUrl> places{QUrl::fromLocalFile(Paths::homeFolder(Paths::currentUserName()))};
        for (const QString &volume : HVUtility::getListOfVolume())
            places.append(QUrl::fromLocalFile(volume));
        // Replaces the default sidebar entries instead of adding to them.
        dialog->setSidebarUrls(places);
        // Each opening makes a new panel; without this the closed ones would pile up as children
        // of the page.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::fileSelected, this, [answer](const QString &file) { answer(file); });
        dialog->open();
    };
    // Called with true and false around a move. The dialog is made at the first true and reused; a
    // false before that does nothing.
    mMover->showProgress = [this](bool on) {
        if (on) {
            if (!mMoveProgress) {
                // No percentage reaches this callback, so the 0 to 0 range shows a busy bar. The
                // empty text and the null button leave the dialog without Cancel.
                mMoveProgress = new QProgressDialog(tr("Moving the Cirrane folder..."), QString(), 0, 0, this);
                mMoveProgress->setWindowModality(Qt::WindowModal);
                mMoveProgress->setCancelButton(nullptr);
                // QProgressDialog by default waits some seconds before it shows itself.
                mMoveProgress->setMinimumDuration(0);
            }
            mMoveProgress->open();
        } else if (mMoveProgress) {
            mMoveProgress->close();
        }
    };
}

void SyncViewController::connectControls()
{
    connect(mQuotaRefresh, &QPushButton::clicked, mController, &SyncStateController::calculateSyncQuota);
    // Connected to clicked, not toggled: setChecked() in refresh() emits toggled, and a repaint
    // would then reach the controller as if the user had changed the setting.
    connect(mNotify, &QCheckBox::clicked, mController, &SyncStateController::changeNotificationStatus);
    connect(mOnlineTour, &QPushButton::clicked, mController, &SyncStateController::onlineTourAction);
    connect(mActivateHelp, &QPushButton::clicked, mController, &SyncStateController::onlineHelp);
    connect(mHelp, &QPushButton::clicked, mController, &SyncStateController::onlineHelp);
    connect(mQuotaHelp, &QToolButton::clicked, mController, &SyncStateController::onlineHelp);
    // The button's title is the argument, so the text refresh() last wrote decides what is asked
    // for. Reword or decorate it only together with the controller.
    connect(mOlderButton, &QPushButton::clicked, this,
            [this] { mController->enableDisableActivateSync(mOlderButton->text()); });
    connect(mController, &SyncStateController::openUrlRequested, this, [](const QUrl &url) { QDesktopServices::openUrl(url); });
    connect(mController, &SyncStateController::selectiveSyncCloseRequested, this, [this] {
        // Dropped, not only closed: the next opening lists the account anew.
        if (mSelectiveWindow) {
            // deleteLater() waits for the event loop, so code of the window still running can
            // finish. The pointer is cleared at once, so that a click before the deletion makes a
            // new window instead of showing the closed one.
            mSelectiveWindow->close();
            mSelectiveWindow->deleteLater();
            mSelectiveWindow = nullptr;
        }
    });

    connect(mSelective, &QPushButton::clicked, this, [this] {
        // The window and its tree are kept between openings; the account's
        // top folder is listed again when the monitor said it changed, and
        // everything after a failed listing.
        if (!mSelectiveWindow) {
            // The window reaches the controller only through these two arguments; as a child of
            // the page it is deleted with it at the latest.
            mSelectiveWindow = new SelectiveSyncWindow(
                mController->asker(), [this](const QString &key) { mController->postNotice(key); }, this);
            mSelectiveWindow->initializers();
        } else if (mSelectiveWindow->shouldRefreshSWindow()) {
            // Cleared before the check starts, so that a change reported while it runs can set the
            // flag again and is not lost.
            mSelectiveWindow->setRefreshSWindow(false);
            mSelectiveWindow->CheckForChangesInTree();
        }
        // Not modal: the rest of the window stays usable meanwhile.
        mSelectiveWindow->show();
        mSelectiveWindow->raise();
        // Runs at every opening, a new window's included, and after the window is visible.
        mSelectiveWindow->checkForRefresh();
    });
    connect(mChange, &QPushButton::clicked, mMover, &SyncFolderMover::browseSyncHomeLocation);
    connect(mFolderButton, &QPushButton::clicked, mController, &SyncStateController::locateSyncHomeFolder);
    connect(mSwitch, &QPushButton::clicked, this, [this] {
        // The switch shows the controller's state, not its own click.
        mSwitch->setChecked(mController->layout().switchOn);
        // Start and Stop clicks both pass true; the direction is not in the argument.
        mController->setSyncStatus(true);
    });
    connect(mController, &SyncStateController::layoutChanged, this, &SyncViewController::refresh);
    // The busy flags are read from the controller itself and are not part of the layout, hence the
    // second signal to the same slot.
    connect(mController, &SyncStateController::busyChanged, this, &SyncViewController::refresh);
    connect(mController, &SyncStateController::openFolderRequested, this,
            [](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });
    connect(mController, &SyncStateController::reloginRequested, this, &SyncViewController::showRelogin);
    // The label exists only once showRelogin() has built the dialog; a text that comes earlier is
    // dropped.
    connect(mController, &SyncStateController::reloginError, this, [this](const QString &text) {
        if (mReloginError)
            mReloginError->setText(text);
    });
    // Closing only hides the dialog; showRelogin() opens the same one again.
    connect(mController, &SyncStateController::reloginClosed, this, [this] {
        if (mRelogin)
            mRelogin->close();
    });
}

// Writes the whole page each time, so a widget property set elsewhere lasts only until the next
// signal. New state belongs in the controller or its layout, with a line here.
void SyncViewController::refresh()
{
    const SyncLayout &l = mController->layout();
    mTitle->setVisible(l.activateExtrasShown);
    mMessage->setText(l.message);
    mMessage->setVisible(l.messageShown);
    mSwitch->setVisible(l.switchShown);
    mSwitch->setChecked(l.switchOn);
    // The caption names what a click does, not the present state: with sync on it reads Stop.
    mSwitch->setText(l.switchOn ? tr("Stop") : tr("Start"));
    mSwitch->setToolTip(l.switchToolTip);
    // Blocks a second click while the first change is still under way.
    mSwitch->setEnabled(!mController->switchBusy());
    mState->setVisible(l.switchShown);
    mSwitchCaption->setVisible(l.switchShown);
    mState->setText(l.stateText);
    // Not tied to switchShown, so an activation can show its progress while the switch is hidden.
    mBusy->setVisible(mController->switchBusy() || mController->activationSpinning());
    mFolderButton->setText(l.folderButtonTitle);
    mFolderButton->setEnabled(l.folderButtonEnabled);
    mFolderButton->setToolTip(l.folderButtonToolTip);
    mPath->setVisible(l.lowerBoxShown);
    mPath->setText(mController->containerPath());
    mPath->setEnabled(l.lowerBoxEnabled);
    mChange->setVisible(l.lowerBoxShown);
    // Change has its own flag: it can be disabled while the path and Help stay enabled.
    mChange->setEnabled(l.changeEnabled);
    const SyncQuota q = mController->quota();
    const bool box = l.lowerBoxShown;
    // The box flag hides all quota widgets at once. With the box shown, showLevel false and
    // showUsedOnly true, the label and the text appear but the bar and Refresh do not; with
    // showLevel true all four appear.
    mQuotaLabel->setVisible(box && (q.showLevel || q.showUsedOnly));
    mQuotaLabel->setText(q.label);
    mQuotaLevel->setVisible(box && q.showLevel);
    mQuotaLevel->setValue(q.level);
    mQuotaText->setVisible(box && (q.showLevel || q.showUsedOnly));
    mQuotaText->setText(q.text);
    mQuotaRefresh->setVisible(box && q.showLevel);
    // A click while the spinner shows does nothing (the controller's guard).
    mQuotaRefresh->setEnabled(l.lowerBoxEnabled);
    // Depends on the box and the running calculation only, whichever figures are shown.
    mQuotaSpinner->setVisible(box && mController->quotaBusy());
    mQuotaHelp->setVisible(box && q.showHelp);
    mQuotaHelp->setToolTip(q.showHelp ? SyncQuota::helpToolTip() : QString());
    mNotify->setVisible(l.notificationsShown);
    mNotify->setChecked(mController->notificationsOn());
    mNotify->setEnabled(l.notificationsEnabled);
    mSelective->setVisible(l.selectiveSyncShown);
    mActivateHelp->setVisible(l.activateExtrasShown);
    mHelp->setVisible(l.lowerBoxShown);
    mHelp->setEnabled(l.lowerBoxEnabled);
    mOlderButton->setText(l.olderButtonTitle);
    mOlderButton->setToolTip(mController->olderButtonToolTip());
}

// Opens the dialog for a new attempt, building it the first time. It closes by the controller's
// reloginClosed signal, not by its own buttons.
void SyncViewController::showRelogin(const QString &user)
{
    if (!mRelogin) {
        auto *dialog = new QDialog(this);
        dialog->setObjectName(QStringLiteral("syncLoginWindow"));
        dialog->setWindowTitle(tr("Sign in to sync"));
        dialog->setWindowModality(Qt::WindowModal);
        auto *form = new QFormLayout(dialog);
        auto *name = new QLineEdit(user, dialog);
        // Shown for information: the password asked for belongs to this account, and another
        // cannot be entered here.
        name->setEnabled(false);
        auto *password = new QLineEdit(dialog);
        password->setObjectName(QStringLiteral("syncPasswordField"));
        password->setEchoMode(QLineEdit::Password);
        mReloginError = new QLabel(dialog);
        mReloginError->setObjectName(QStringLiteral("syncLoginError"));
        auto *signIn = new QPushButton(tr("Sign in"), dialog);
        signIn->setObjectName(QStringLiteral("syncLoginButton"));
        auto *cancel = new QPushButton(tr("Cancel"), dialog);
        form->addRow(tr("Username"), name);
        form->addRow(tr("Password"), password);
        form->addRow(mReloginError);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(cancel);
        buttons->addWidget(signIn);
        form->addRow(buttons);
        // The old error goes first, so that a text shown afterwards belongs to this attempt. The
        // dialog stays open meanwhile, ready for another try. The captured field is a child of the
        // same dialog as the button and lives as long.
        connect(signIn, &QPushButton::clicked, this, [this, password] {
            mReloginError->clear();
            mController->validateSyncUser(password->text());
        });
        // Only tells the controller, which has to answer with reloginClosed for the dialog to go
        // away.
        connect(cancel, &QPushButton::clicked, mController, &SyncStateController::cancelRelogin);
        mRelogin = dialog;
    }
    mReloginError->clear();
    // The dialog is reused, so a password typed earlier would still be in the field. It is found
    // by its object name, which must stay the same as the one given above.
    if (auto *password = mRelogin->findChild<QLineEdit *>(QStringLiteral("syncPasswordField")))
        password->clear();
    mRelogin->open();
    mRelogin->raise();
}
