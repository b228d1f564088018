// A test driver loaded into the real program (LD_PRELOAD) for the
// end-to-end tests: the program itself is unchanged. When the environment
// names a folder in SOLVANE_UI_DRIVER_OUT, the driver waits for the main
// window to show the login view, notes which field has the focus, saves a
// screenshot ("login.png"), types the two lines of "type.txt" in that
// folder when it exists (name, Tab, password, Return), waits until the
// window leaves the login view, and saves "signed-in.png". What it sees
// goes line by line into "driver.txt" there. A sign-in that stays on the
// login view with a message reports "login error <text>" (line breaks as
// \n) with "login-error.png".
//
// Once signed in it carries out the lines a test appends to "commands.txt"
// in that folder, one after the other:
//   tick <path>     opens the Backup tab's tree down to the folder (each
//                   level as it loads; "/:volumes/<volume>/..." starts at
//                   that volume's top row) and ticks it with the space key; the
//                   tree is in the selection window: when that is closed,
//                   "Change..." opens it and its Save follows the tick
//                   (likewise for exclude)
//   states <path>   opens the tree the same way without ticking, shows its
//                   top row, and reports "states <path> <tick of each
//                   level>" from the top row down (checked, unchecked or
//                   mixed)
//   marks <path>    the same look, reporting "marks <path> <text colour of
//                   each level>" (the colour's name, or "plain"): an
//                   excluded row shows in the exclusion colour
//   nmarks <path>   the same in the network-drive tree ("share/folder")
//   press <title>   clicks the visible, enabled button with that title
//   shot <name>     saves a picture of the main window
//   smenu <path>|<item> selects the backup-set list's row of that stored
//                   path ("-": none), opens the list's menu and picks the
//                   item ("picked <item>")
//   srows           reports "srows <stored paths of that list's rows, | between>"
//   close summary   clicks OK in the backup summary
//   quit            ends the program's event loop (as at the session's end)
//   network back    calls the program's watches of the network's return as
//                   the system's signal does when the network went and came
//                   back ("network back <watches reached>")
//   click <name>    clicks the middle of the visible widget of that object name
//   checked <name>  reports whether the tick box of that name is ticked
//                   ("checked <name> yes|no")
//   pane shown      reports the Backup tab's visible buttons and
//                   percentages ("pane shown buttons ... percentages ...")
// For the Restore tab:
//   tab <title>          selects the sidebar row with that title
//   rtick <path>         opens the Restore tab's tree down to the row
//                        ("home/nobody/docs", as the server names it) and
//                        ticks it with the space key
//   rename <name>        types the name into the row's name open for editing
//                        (reporting "editing <old> [selected]") and commits it
//   rmenu <path>|<item>  opens that row's context menu and picks the item;
//                        "<submenu>><item>" picks an entry of a submenu
//                        (its text may go on after the item), with
//                        "submenu.png" of the open menus; "?<item>" picks
//                        nothing and reports "menu item <item> enabled|
//                        disabled|absent"
//   setmenu <row>|<item> opens the restore set list's context menu on that
//                        row (from 0) and picks the item
//   choose <folder>      picks the folder in the open folder chooser
//   code <digits>        types into the code window's field
//   close restore summary
// and watches the Restore tab: "restore busy" / "restore idle", "set panel
// shown" / "set panel hidden", "code window shown" ("code-window.png"),
// "code error ...", "code expired", "restore summary ..." (with
// "restore-summary.png" and "restore-summary-window.png"), "restore rows
// <names of the top rows, | between>" as they change, "listing error
// <text>" (line breaks as \n) as the tab shows a failed listing, and any
// alert panel ("alert <message>", then "question loop level <n>", the
// depth of the event loop it was seen from, answered with its first
// button).
// For the trash browser:
//   search <text>        types into the sidebar's search field, then Return
//   trtick <path>        ticks the trash row of that path
//   trmenu <path>|<item> opens that row's context menu and picks the item
//   vselect <version>    selects that row of the version list (on the
//                        Restore tab's version pane, the row's place:
//                        "2nd Most Recent")
// The same commands act on the search results while they are on screen.
// and reports "trash listed <count label>" as the count label changes,
// "versions listed <n>" when the version list (also the Restore tab's)
// fills. Web pages the program opens are reported as "opened <address>"
// and go no further.
// For the Backup tab's local pane:
//   lmenu <name>    picks the drive of that name in the destination menu
//   lmenushot <file> opens the destination menu, saves the pane with it
//                   open and reports "menu shot <file>"
//   dtick <path>    ticks the item in the deduplicating accounts' trash
//                   tree (its top rows are the items; reports "dticked ...")
//   drows           reports "drows <its top rows not hidden, | between>"
//   ltick <path>    ticks the item in the open local selection window
//   lstates <path>  opens the local selection tree the same way without
//                   ticking and reports "states <path> <tick of each level>"
//   ldest <name>    picks the drive of that name in the destination window
//                   (opened with its button; "local-destination.png")
// and watches it: "local drives <names, | between>" whenever the menu
// changes, "local busy" / "local idle" as the progress box shows and
// goes, the first "local percentage ..." and "local file line ..." of each
// run (with "local-progress.png" once the file line shows), and "local
// summary ..." with "local-summary.png" and "local-summary-window.png",
// and "local space <text>" as the used-space line changes.
// From the start it watches the window's line about the daemon: "daemon
// status <text>" (with "daemon-status.png") and "daemon status cleared".
// It also watches the Backup tab's pane: "pane busy" / "pane idle" as the
// progress panel takes the list's place and leaves it, the first
// "percentage ..." and "file line ..." of each run (with a picture,
// "backup-progress.png", once both show), "pane stopping" (with
// "backup-stopping.png") while the panel says the run is stopping, and
// "summary ..." (line breaks
// as \n) with "backup-summary.png" and "backup-summary-window.png".
#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QAbstractItemModel>
#include <QColor>
#include <QComboBox>
#include <QFileSystemModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QUrl>
#include <QFile>
#include <QFileInfo>
#include <QAbstractItemView>
#include <QLabel>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QNetworkInformation>
#include <QPainter>
#include <QPixmap>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QMessageBox>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QDateTimeEdit>
#include <QTimeEdit>
#include <QTableView>
#include <QTableWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QPointer>

#include "UiDriverSupport.h"

namespace {

// A path line is cut to its label's width; the label's tooltip holds the
// whole line.
QString wholeText(const QLabel *label)
{
    return label->inherits("ElidedPathLabel") ? label->toolTip() : label->text();
}

class UiDriver : public QObject {
public:
    explicit UiDriver(const QString &folder)
        : QObject(qApp)
        , mFolder(folder)
        , mOut(folder)
        , mFeed(folder)
    {
        auto *catcher = new uidriver::UrlCatcher(mOut, this);
        QDesktopServices::setUrlHandler(QStringLiteral("https"), catcher, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), catcher, "openUrl");
        connect(&mTimer, &QTimer::timeout, this, &UiDriver::step);
        mTimer.start(20);
    }

private:
    void report(const QString &line) { mOut.report(line); }

    QWidget *mainWindow() const
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if ((w->objectName() == QLatin1String("MainWindow")
                 || (w->objectName().startsWith(QLatin1String("ThinClient")) && w->objectName().endsWith(QLatin1String("Window"))))
                && w->isVisible() && w->windowHandle()
                && w->windowHandle()->isExposed())
                return w;
        return nullptr;
    }

    void save(QWidget *window, const QString &name) { mOut.save(window, name); }

    void step()
    {
        QWidget *window = mainWindow();
        if (!window)
            return;
        watchDaemonStatus(window);
        auto *container = window->findChild<QWidget *>(QStringLiteral("loginContainer"));
        auto *name = window->findChild<QLineEdit *>(QStringLiteral("userName"));
        if (!container || !name)
            return;
        if (mState == State::WaitingForLogin) {
            // The single sign-on view stands in for the login view.
            auto *ssoName = window->findChild<QLineEdit *>(QStringLiteral("ssoUserName"));
            if (!container->isVisible() || !(name->isVisible() || (ssoName && ssoName->isVisible())))
                return;
            mState = State::SigningIn;
            QWidget *focus = QApplication::focusWidget();
            report(QStringLiteral("focus ") + (focus ? focus->objectName() : QStringLiteral("(none)")));
            save(window, QStringLiteral("login.png"));
            QFile typing(mFolder + QStringLiteral("/type.txt"));
            if (typing.open(QIODevice::ReadOnly)) {
                const QStringList lines = QString::fromUtf8(typing.readAll()).split(QLatin1Char('\n'));
                QTest::keyClicks(QApplication::focusWidget(), lines.value(0));
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QWidget *second = QApplication::focusWidget();
                report(QStringLiteral("after tab ") + (second ? second->objectName() : QStringLiteral("(none)")));
                QTest::keyClicks(second, lines.value(1));
                QTest::keyClick(second, Qt::Key_Return);
                mTyped = true;
                report(QStringLiteral("typed"));
            }
            return;
        }
        if (mState == State::SigningIn && container->isVisible()) {
            // A sign-in that ends on the login view: its message, once.
            auto *error = window->findChild<QLabel *>(QStringLiteral("loginError"));
            const QString text = error && error->isVisible() ? error->text() : QString();
            if (!text.isEmpty() && text != mLoginError) {
                mLoginError = text;
                save(window, QStringLiteral("login-error.png"));
                report(QStringLiteral("login error ") + QString(text).replace(u'\n', QLatin1String("\\n")));
            }
            // The views of the login container after the account check (a
            // key, a code window, the adopt window) take commands too, and so
            // does the login view once a typed sign-in failed. Nothing typed
            // and the test asked for it ("commands-at-login" in the folder):
            // the test signs in by its commands.
            if (signInAsksMore(window) || (mTyped && !mLoginError.isEmpty())
                || (!mTyped && QFileInfo::exists(mFolder + QStringLiteral("/commands-at-login"))))
                runCommands(window);
            return;
        }
        if (mState == State::SigningIn && !container->isVisible()) {
            mState = State::Settling;
            // Let the tab pages lay themselves out before the picture.
            QTimer::singleShot(500, this, [this] {
                if (QWidget *w = mainWindow())
                    save(w, QStringLiteral("signed-in.png"));
                report(QStringLiteral("signed-in"));
                mState = State::Done;
            });
            return;
        }
        if (mState == State::Done) {
            watchBackupPane(window);
            watchRestoreTab(window);
            watchTrash(window);
            watchLocalPane(window);
            watchAlerts();
            runCommands(window);
        }
    }

    bool signInAsksMore(QWidget *window) const
    {
        auto *stack = window->findChild<QStackedWidget *>(QStringLiteral("loginViewStack"));
        if (stack && stack->currentWidget() && stack->currentWidget()->objectName() != QLatin1String("LoginView"))
            return true;
        // A deduplicating account's sign-in ends only once this computer
        // has a device: the adopt window asks over the login view.
        for (const char *name : {"twoSetpVerificationWindow", "oneTimeCodeVerificationWindow", "adoptAnotherComputerWindow"})
            if (QWidget *w = window->findChild<QWidget *>(QLatin1String(name)); w && w->isVisible())
                return true;
        return false;
    }

    // ---- After the sign-in: the test's commands ------------------------------

    void runCommands(QWidget *window)
    {
        if (mTick.active) {
            stepTick(window);
            return;
        }
        if (mRow.active) {
            stepRestoreRow(window);
            return;
        }
        if (!mMenuItem.isEmpty()) {
            pickMenuItem();
            return;
        }
        if (!mChoose.isEmpty()) {
            chooseFolder(window);
            return;
        }
        if (!mPress.isEmpty()) {
            press(window, mPress);
            return;
        }
        if (!mWaitingFor.isEmpty()) {
            const QString line = mWaitingFor;
            runWidgetCommand(window, line);
            return;
        }
        const std::optional<QString> next = mFeed.next();
        if (!next)
            return;
        const QString line = *next;
        if (line.startsWith(QLatin1String("tick ")) || line.startsWith(QLatin1String("states "))
            || line.startsWith(QLatin1String("exclude ")) || line.startsWith(QLatin1String("dtick "))
            || line.startsWith(QLatin1String("ntick ")) || line.startsWith(QLatin1String("marks "))
            || line.startsWith(QLatin1String("nmarks "))) {
            mTick = Tick{};
            mTick.active = true;
            mTick.dedup = line.startsWith(QLatin1String("dtick "));
            mTick.network = line.startsWith(QLatin1String("ntick ")) || line.startsWith(QLatin1String("nmarks "));
            mTick.marks = line.startsWith(QLatin1String("marks ")) || line.startsWith(QLatin1String("nmarks "));
            mTick.onlyLook = line.startsWith(QLatin1String("states ")) || mTick.marks;
            mTick.exclude = line.startsWith(QLatin1String("exclude "));
            mTick.target = line.section(u' ', 1);
            mTick.parts = mTick.target.split(u'/', Qt::SkipEmptyParts);
            mTick.clock.start();
            stepTick(window);
        } else if (line.startsWith(QLatin1String("press "))) {
            mPress = line.mid(6);
            mPressClock.start();
            press(window, mPress);
        } else if (line.startsWith(QLatin1String("shot "))) {
            save(window, line.mid(5));
        } else if (line.startsWith(QLatin1String("smenu "))) {
            backupSetMenu(window, line.mid(6));
        } else if (line == QLatin1String("srows")) {
            QStringList rows;
            if (auto *table = window->findChild<QTableView *>(QStringLiteral("mBackupsetTableView")); table && table->model())
                for (int row = 0; row < table->model()->rowCount(); ++row)
                    rows << table->model()->index(row, 0).data(Qt::ToolTipRole).toString();
            report(QStringLiteral("srows ") + rows.join(u'|'));
        } else if (line.startsWith(QLatin1String("wshot "))) {
            // "wshot <objectName> <file>": one of the main window's dialogs.
            const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
            QWidget *dialog = words.size() == 3 ? window->findChild<QWidget *>(words.at(1)) : nullptr;
            if (dialog && dialog->isVisible())
                save(dialog, words.at(2));
            else
                report(QStringLiteral("no window ") + line.mid(6));
        } else if (line == QLatin1String("close window")) {
            // As the window's close box: the close rules decide.
            QPointer<QWidget> w(window);
            QTimer::singleShot(0, this, [w] {
                if (w)
                    w->close();
            });
            report(QStringLiteral("closing window"));
            // What still shows a second later (a window left open keeps the
            // program running).
            QTimer::singleShot(1000, this, [this] {
                QStringList open;
                for (QWidget *t : QApplication::topLevelWidgets())
                    if (t->isVisible())
                        open << t->objectName() + u':' + QString::fromLatin1(t->metaObject()->className());
                report(QStringLiteral("windows open ") + open.join(u' '));
            });
        } else if (line == QLatin1String("network back")) {
            // The program's watches of the network's return get what the
            // system's reachability signal gives them when the network
            // goes and comes back.
            int reached = 0;
            for (QObject *watch : qApp->findChildren<QObject *>(QStringLiteral("networkReturn"), Qt::FindDirectChildrenOnly))
                for (auto r : {QNetworkInformation::Reachability::Disconnected, QNetworkInformation::Reachability::Online})
                    reached += QMetaObject::invokeMethod(watch, "reachabilityChanged", Qt::DirectConnection,
                                                         Q_ARG(QNetworkInformation::Reachability, r))
                               && r == QNetworkInformation::Reachability::Online;
            report(QStringLiteral("network back %1").arg(reached));
        } else if (line.startsWith(QLatin1String("daemonframe "))) {
            // "daemonframe <JSON object>": the frame enters the program where
            // the daemon's frames do (SVMainController::frameReceived), so
            // that a test reaches every kind the daemon may send.
            QObject *controller = qApp->findChild<QObject *>(QStringLiteral("SVMainController"), Qt::FindDirectChildrenOnly);
            const QJsonObject frame = QJsonDocument::fromJson(line.mid(12).toUtf8()).object();
            const bool handed = controller && !frame.isEmpty()
                                && QMetaObject::invokeMethod(controller, "frameReceived", Q_ARG(QJsonObject, frame));
            report(QStringLiteral("daemonframe %1 %2").arg(frame.value(QStringLiteral("type")).toString(),
                                                          handed ? QStringLiteral("handed") : QStringLiteral("not handed")));
        } else if (line == QLatin1String("quit")) {
            // The application ends its event loop (as at the session's end),
            // without the window's close rules.
            report(QStringLiteral("quitting"));
            QCoreApplication::exit(0);
        } else if (line == QLatin1String("drows")) {
            // The top rows the deduplicating accounts' trash tree shows.
            auto *page = window->findChild<QWidget *>(QStringLiteral("TrashDeduplicationView"));
            auto *tree = page ? page->findChild<QTreeView *>(QStringLiteral("mOutlineView")) : nullptr;
            QStringList names;
            for (int row = 0; tree && tree->model() && row < tree->model()->rowCount(); ++row)
                if (!tree->isRowHidden(row, QModelIndex()))
                    names << tree->model()->index(row, 0).data().toString();
            report(QStringLiteral("drows ") + names.join(u'|'));
        } else if (line.startsWith(QLatin1String("throttle "))) {
            // The online pane's bandwidth control dragged to a value and let go.
            QSlider *slider = nullptr;
            if (auto *page = window->findChild<QWidget *>(QStringLiteral("backupPage")))
                for (auto *panel : page->findChildren<QWidget *>(QStringLiteral("progressViewBox")))
                    if (auto *s = panel->findChild<QSlider *>(); s && s->isVisible() && s->isEnabled())
                        slider = s;
            if (slider) {
                slider->setSliderDown(true);
                slider->setValue(line.mid(9).toInt());
                slider->setSliderDown(false);
                report(QStringLiteral("throttled ") + QString::number(slider->value()));
            } else {
                report(QStringLiteral("no throttle"));
            }
        } else if (line == QLatin1String("pane shown")) {
            reportPaneShown(window);
        } else if (line == QLatin1String("close summary")) {
            auto *summary = window->findChild<QDialog *>(QStringLiteral("mBackupCancelPanel"));
            QDialogButtonBox *box = summary ? summary->findChild<QDialogButtonBox *>() : nullptr;
            if (box && summary->isVisible()) {
                QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
                report(QStringLiteral("closed summary"));
            } else {
                report(QStringLiteral("no summary to close"));
            }
        } else if (runWidgetCommand(window, line)) {
        } else if (runRestoreCommand(window, line)) {
        } else if (runTrashCommand(window, line)) {
        } else if (runLocalCommand(window, line)) {
        } else if (runHelpCommand(window, line)) {
        } else if (runSyncTreeCommand(window, line)) {
        } else if (!line.isEmpty()) {
            report(QStringLiteral("unknown command ") + line);
        }
    }

    // Commands on named widgets:
    //   select <row>            clicks that row of the sidebar's tab list
    //   click <objectName>      clicks the button of that name
    //   (click, pick and toggle wait, as a user would, while their shown
    //   control is disabled for a while: a listing holds the Restore tab's
    //   source and device choices until it ends)
    //   time <objectName> HH:mm sets the time field of that name
    //   datetime <objectName> yyyy-MM-dd HH:mm:ss  sets that date field
    //   exclude <path>  opens the tree down to the row as tick does and chooses
    //                   the first entry of its context menu; reports "excluded
    //                   <path> <entry text>" (" (disabled)" when it was)
    //   wshot <objectName> <file>  saves a picture of that (visible) window
    //   pick <objectName> <n>   picks entry n of that drop-down list
    //                           ("picked <objectName> <entry text>")
    //   text <objectName>       reports "text <objectName> <its text>" (a
    //                           text box's lines joined by "\n", a pop-up's
    //                           "<shown> of <item> | <item>", a list's
    //                           "<row> | <row>"), with
    //                           " (disabled)" after it when it is disabled
    //   shown <objectName>      reports "shown <objectName> yes|no|(none)"
    //   toggle <objectName>     the accessible Toggle action on that button
    //   headers <objectName>    reports "headers <objectName> <title> | ..."
    //   ticks <objectName>      reports "ticks <objectName> <row>=yes|no | ..."
    //   step <objectName> <n>   n clicks on that stepper's up arrow
    //                           ("stepped <objectName> <what it shows>")
    //   row <objectName> <n>    one click on row n of that shown list
    //                           ("clicked row <objectName> <row text>")
    // Whether the command waits: its control is shown but disabled, and
    // has been so for less than a minute.
    bool waitsWhileDisabled(const QWidget *control, const QString &line)
    {
        if (!control || !control->isVisible() || control->isEnabled()) {
            mWaitingFor.clear();
            return false;
        }
        if (mWaitingFor != line) {
            mWaitingFor = line;
            mWaitingClock.start();
        }
        if (mWaitingClock.elapsed() <= 60000)
            return true;
        mWaitingFor.clear();
        return false;
    }

    bool runWidgetCommand(QWidget *window, const QString &line)
    {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.size() < 2)
            return false;
        const QString &verb = words.first();
        if (verb == QLatin1String("row") && words.size() == 3) {
            QListView *list = nullptr;
            for (QListView *l : window->findChildren<QListView *>(words.at(1)))
                if (l->isVisible())
                    list = l;
            const QModelIndex index = list ? list->model()->index(words.at(2).toInt(), 0) : QModelIndex();
            if (!index.isValid()) {
                report(QStringLiteral("no row ") + words.at(1) + u' ' + words.at(2));
                return true;
            }
            list->scrollTo(index);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
            report(QStringLiteral("clicked row %1 %2").arg(words.at(1), index.data().toString()));
            return true;
        }
        if (verb == QLatin1String("select")) {
            auto *list = window->findChild<QListView *>();
            QAbstractItemModel *model = list ? list->model() : nullptr;
            const QModelIndex index = model ? model->index(words.at(1).toInt(), 0) : QModelIndex();
            if (!index.isValid()) {
                report(QStringLiteral("no row ") + words.at(1));
                return true;
            }
            // After this step: leaving a tab may ask a question in a window
            // with a loop of its own, in which the driver's steps go on.
            QPointer<QListView> view(list);
            const QPoint at = list->visualRect(index).center();
            QTimer::singleShot(0, this, [view, at] {
                if (view)
                    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
            });
            report(QStringLiteral("selected ") + words.at(1));
            return true;
        }
        if (verb == QLatin1String("click")) {
            // A button is clicked as a button; any other visible widget of
            // that name (the scheduler line) gets a click in its middle.
            QAbstractButton *button = nullptr;
            for (QAbstractButton *b : window->findChildren<QAbstractButton *>(words.at(1)))
                if (!button || (b->isVisible() && !button->isVisible()))
                    button = b;
            if (!button) {
                QWidget *target = nullptr;
                for (QWidget *w : window->findChildren<QWidget *>(words.at(1)))
                    if (w->isVisible())
                        target = w;
                if (target) {
                    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
                    report(QStringLiteral("clicked ") + words.at(1));
                } else {
                    report(QStringLiteral("nothing to click ") + words.at(1));
                }
                return true;
            }
            if (waitsWhileDisabled(button, line))
                return true;
            if (!button->isVisible() || !button->isEnabled()) {
                report(QStringLiteral("no button ") + words.at(1));
                return true;
            }
            button->click();
            report(QStringLiteral("clicked ") + words.at(1));
            return true;
        }
        if (verb == QLatin1String("pick") && words.size() == 3) {
            // The user picks an entry of a visible drop-down list.
            QComboBox *combo = nullptr;
            for (QComboBox *c : window->findChildren<QComboBox *>(words.at(1)))
                if (c->isVisible())
                    combo = c;
            if (waitsWhileDisabled(combo, line))
                return true;
            const int index = words.at(2).toInt();
            if (!combo || !combo->isEnabled() || index < 0 || index >= combo->count()) {
                report(QStringLiteral("no entry ") + words.at(1) + u' ' + words.at(2));
                return true;
            }
            combo->setCurrentIndex(index);
            emit combo->activated(index);
            report(QStringLiteral("picked ") + words.at(1) + u' ' + combo->itemText(index));
            return true;
        }
        if (verb == QLatin1String("time") && words.size() == 3) {
            auto *edit = window->findChild<QTimeEdit *>(words.at(1));
            const QTime time = QTime::fromString(words.at(2), QStringLiteral("HH:mm"));
            if (!edit || !edit->isEnabled() || !time.isValid()) {
                report(QStringLiteral("no time field ") + words.at(1));
                return true;
            }
            // After this step: the change may ask a question in a window
            // with a loop of its own, in which the driver's steps go on.
            QPointer<QTimeEdit> field(edit);
            QTimer::singleShot(0, this, [field, time] {
                if (field)
                    field->setTime(time);
            });
            report(QStringLiteral("time ") + words.at(1) + u' ' + words.at(2));
            return true;
        }
        if (verb == QLatin1String("datetime") && words.size() == 4) {
            // "datetime <objectName> yyyy-MM-dd HH:mm:ss" in a visible field.
            QDateTimeEdit *edit = nullptr;
            for (QDateTimeEdit *e : window->findChildren<QDateTimeEdit *>(words.at(1)))
                if (e->isVisible())
                    edit = e;
            const QDateTime when = QDateTime::fromString(words.at(2) + u' ' + words.at(3), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (!edit || !edit->isEnabled() || !when.isValid()) {
                report(QStringLiteral("no date field ") + words.at(1));
                return true;
            }
            edit->setDateTime(when);
            report(QStringLiteral("datetime ") + words.at(1) + u' ' + edit->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            return true;
        }
        if (verb == QLatin1String("checked")) {
            // A tick box's state, the one on screen.
            QAbstractButton *box = nullptr;
            for (QAbstractButton *b : window->findChildren<QAbstractButton *>(words.at(1)))
                if (!box || (b->isVisible() && !box->isVisible()))
                    box = b;
            report(QStringLiteral("checked ") + words.at(1) + u' ' +
                   (!box ? QStringLiteral("(none)") : box->isChecked() ? QStringLiteral("yes") : QStringLiteral("no")));
            return true;
        }
        if (verb == QLatin1String("toggle")) {
            // "toggle <objectName>": the accessible Toggle action on that
            // button, as a screen reader gives it.
            QAbstractButton *button = nullptr;
            for (QAbstractButton *b : window->findChildren<QAbstractButton *>(words.at(1)))
                if (b->isVisible())
                    button = b;
            if (waitsWhileDisabled(button, line))
                return true;
            QAccessibleInterface *face = button ? QAccessible::queryAccessibleInterface(button) : nullptr;
            QAccessibleActionInterface *actions = face ? face->actionInterface() : nullptr;
            if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::toggleAction())) {
                report(QStringLiteral("no toggle ") + words.at(1));
                return true;
            }
            actions->doAction(QAccessibleActionInterface::toggleAction());
            report(QStringLiteral("toggled ") + words.at(1));
            return true;
        }
        if (verb == QLatin1String("ticks")) {
            // "ticks <objectName>": each row of that list with its tick,
            // "ticks <objectName> <row>=yes|no | ...".
            QListWidget *list = nullptr;
            for (QListWidget *l : window->findChildren<QListWidget *>(words.at(1)))
                if (!list || l->isVisible())
                    list = l;
            QStringList rows;
            for (int r = 0; list && r < list->count(); ++r)
                rows << list->item(r)->text() + (list->item(r)->checkState() == Qt::Checked ? QStringLiteral("=yes")
                                                                                            : QStringLiteral("=no"));
            report(QStringLiteral("ticks ") + words.at(1) + u' ' + (list ? rows.join(QStringLiteral(" | ")) : QStringLiteral("(none)")));
            return true;
        }
        if (verb == QLatin1String("headers")) {
            // "headers <objectName>": the column titles of that tree or table.
            auto *view = window->findChild<QAbstractItemView *>(words.at(1));
            for (QAbstractItemView *candidate : window->findChildren<QAbstractItemView *>(words.at(1)))
                if (candidate->isVisible())
                    view = candidate;
            QStringList titles;
            QAbstractItemModel *model = view ? view->model() : nullptr;
            // A hidden column is not one the user sees.
            auto *table = qobject_cast<QTableView *>(view);
            for (int c = 0; model && c < model->columnCount(); ++c)
                if (!table || !table->isColumnHidden(c))
                    titles << model->headerData(c, Qt::Horizontal).toString().trimmed();
            report(QStringLiteral("headers ") + words.at(1) + u' ' + titles.join(QStringLiteral(" | ")));
            return true;
        }
        if (verb == QLatin1String("step") && words.size() == 3) {
            // "step <objectName> <n>": n presses of a visible stepper's up
            // arrow, as a user clicks it; reports what it then shows.
            QSpinBox *spin = nullptr;
            for (QSpinBox *b : window->findChildren<QSpinBox *>(words.at(1)))
                if (b->isVisible())
                    spin = b;
            if (!spin || !spin->isEnabled()) {
                report(QStringLiteral("no stepper ") + words.at(1));
                return true;
            }
            for (int i = 0; i < words.at(2).toInt(); ++i)
                spin->stepUp();
            report(QStringLiteral("stepped ") + words.at(1) + u' ' + spin->text());
            return true;
        }
        if (verb == QLatin1String("shown")) {
            // Of widgets of one name on pages made twice, the one whose
            // page is on screen is meant.
            const QWidget *widget = window->findChild<QWidget *>(words.at(1));
            for (const QWidget *candidate : window->findChildren<QWidget *>(words.at(1)))
                if (candidate->parentWidget() && candidate->parentWidget()->isVisible())
                    widget = candidate;
            report(QStringLiteral("shown ") + words.at(1) + u' ' +
                   (!widget ? QStringLiteral("(none)") : widget->isVisible() ? QStringLiteral("yes") : QStringLiteral("no")));
            return true;
        }
        if (verb == QLatin1String("text")) {
            // Pages made twice (the trash browser and the search page) hold
            // widgets of one name: the one on screen is meant.
            QWidget *widget = window->findChild<QWidget *>(words.at(1));
            for (QWidget *candidate : window->findChildren<QWidget *>(words.at(1))) {
                if (candidate->isVisible()) {
                    widget = candidate;
                    break;
                }
            }
            QString text;
            if (auto *button = qobject_cast<QAbstractButton *>(widget))
                text = button->text();
            else if (auto *label = qobject_cast<QLabel *>(widget))
                text = label->text();
            else if (auto *edit = qobject_cast<QLineEdit *>(widget))
                text = edit->text();
            else if (auto *edit = qobject_cast<QPlainTextEdit *>(widget))
                text = edit->toPlainText().replace(u'\n', QLatin1String("\\n"));
            else if (auto *time = qobject_cast<QTimeEdit *>(widget))
                text = time->time().toString(QStringLiteral("HH:mm"));
            else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
                // The item shown, then every item: "<shown> of <a> | <b>".
                QStringList items;
                for (int i = 0; i < combo->count(); ++i)
                    items << combo->itemText(i);
                text = combo->currentText() + QStringLiteral(" of ") + items.join(QStringLiteral(" | "));
            }
            else if (auto *list = qobject_cast<QListView *>(widget); list && list->model()) {
                // A list's rows: "<row> | <row>".
                QStringList rows;
                for (int r = 0; r < list->model()->rowCount(); ++r)
                    rows << list->model()->index(r, 0).data().toString();
                text = rows.join(QStringLiteral(" | "));
            }
            else if (widget)
                text = widget->accessibleDescription();   // a drawn widget: what it tells a screen reader
            if (widget && !widget->isEnabled())
                text += QStringLiteral(" (disabled)");
            report(QStringLiteral("text ") + words.at(1) + u' ' + (widget ? text : QStringLiteral("(none)")));
            return true;
        }
        return false;
    }

    void press(QWidget *window, const QString &title)
    {
        for (QPushButton *b : window->findChildren<QPushButton *>()) {
            const bool named = b->text() == title || (b->text().isEmpty() && b->accessibleName() == title);
            if (named && b->isVisible() && b->isEnabled()) {
                // After this step: a button may open a window with a loop
                // of its own, in which the driver's steps go on.
                QPointer<QPushButton> button(b);
                QPointer<QWidget> at(window);
                QTimer::singleShot(0, this, [this, button, at] {
                    if (!button)
                        return;
                    QTest::mouseClick(button, Qt::LeftButton);
                    // The pane as the click left it, before a message from
                    // the daemon can change it: a stop may end within the
                    // step's 20 ms, its "stopping" line with it.
                    if (at)
                        watchBackupPane(at);
                });
                report(QStringLiteral("pressed ") + title);
                mPress.clear();
                return;
            }
        }
        // A button that is about to be enabled (a window still closing) is
        // waited for, long enough for a loaded machine.
        if (mPressClock.elapsed() > 60000) {
            report(QStringLiteral("no button ") + title);
            mPress.clear();
        }
    }

    // One step of opening the tree down to the folder: the first row is the
    // computer's "/", each level below loads when its row is expanded.
    void stepTick(QWidget *window)
    {
        auto *page = mTick.local   ? window->findChild<QWidget *>(QStringLiteral("localSelectionWindow"))
                     : mTick.dedup ? window->findChild<QWidget *>(QStringLiteral("TrashDeduplicationView"))
                                   : window->findChild<QWidget *>(QStringLiteral("backupPage"));
        const bool backupTab = !mTick.local && !mTick.dedup;
        QTreeView *tree = page && backupTab
                              ? page->findChild<QTreeView *>(mTick.network ? QStringLiteral("networkTree") : QStringLiteral("backupTree"))
                              : nullptr;
        if (!tree && page)
            tree = page->findChild<QTreeView *>();
        // The tree in the closed selection window: "Change..." opens it (a
        // look at the ticks needs no window).
        auto *selection = page && backupTab
                              ? page->findChild<QDialog *>(mTick.network ? QStringLiteral("networksetWindow")
                                                                         : QStringLiteral("backupsetWindow"))
                              : nullptr;
        if (selection && !selection->isVisible() && !mTick.onlyLook) {
            if (mTick.saveAfter) {
                failTickAfterTimeout();   // refused, or still opening
                return;
            }
            auto *change = page->findChild<QPushButton *>(mTick.network ? QStringLiteral("changeBackupSetButtonMappedDrive")
                                                                        : QStringLiteral("changeBackupset"));
            if (!change || !change->isEnabled()) {
                mTick.active = false;
                report(QStringLiteral("tick failed ") + mTick.target + QStringLiteral(" (no Change...)"));
                return;
            }
            mTick.saveAfter = true;
            QTest::mouseClick(change, Qt::LeftButton);
            return;
        }
        QAbstractItemModel *model = tree ? tree->model() : nullptr;
        if (!model || model->rowCount() == 0) {
            failTickAfterTimeout();
            return;
        }
        // The trash tree has no computer row: its top rows are the items;
        // the network-drive tree's are the shares.
        // The selection model's path and shortcut roles (PathRole,
        // ShortcutRole): the computer's row is the first top row that is
        // not a home folder's shortcut.
        constexpr int kPathRole = Qt::UserRole + 1, kShortcutRole = Qt::UserRole + 2;
        QModelIndex at;
        // A path given in the tree's own form ("/:volumes/<volume>/...")
        // starts at that volume's top row.
        int firstLevel = 0;
        if (!mTick.dedup && !mTick.network && mTick.parts.size() >= 2 && mTick.parts.first() == QLatin1String(":volumes")) {
            const QString top = QStringLiteral("/:volumes/") + mTick.parts.at(1);
            for (int row = 0; row < model->rowCount() && !at.isValid(); ++row)
                if (model->index(row, 0).data(kPathRole).toString() == top)
                    at = model->index(row, 0);
            if (!at.isValid()) {
                failTickAfterTimeout();
                return;
            }
            firstLevel = 2;
        } else if (!mTick.dedup && !mTick.network) {
            for (int row = 0; row < model->rowCount() && !at.isValid(); ++row)
                if (!model->index(row, 0).data(kShortcutRole).toBool())
                    at = model->index(row, 0);
        }
        QStringList ticks;
        const auto tickOf = [](const QModelIndex &index) {
            const int state = index.data(Qt::CheckStateRole).toInt();
            return state == Qt::Checked ? QStringLiteral("checked")
                   : state == Qt::PartiallyChecked ? QStringLiteral("mixed")
                                                   : QStringLiteral("unchecked");
        };
        const auto colourOf = [](const QModelIndex &index) {
            const QVariant colour = index.data(Qt::ForegroundRole);
            return colour.canConvert<QColor>() && colour.value<QColor>().isValid() ? colour.value<QColor>().name()
                                                                                 : QStringLiteral("plain");
        };
        const auto lookOf = [&](const QModelIndex &index) { return mTick.marks ? colourOf(index) : tickOf(index); };
        ticks << lookOf(at);
        if (!at.isValid())
            ticks.clear();
        for (int level = firstLevel; level < mTick.parts.size(); ++level) {
            if (at.isValid() && !tree->isExpanded(at))
                tree->expand(at);
            if (at.isValid() && model->canFetchMore(at))
                model->fetchMore(at);
            QModelIndex child;
            for (int row = 0; row < model->rowCount(at); ++row) {
                const QModelIndex candidate = model->index(row, 0, at);
                if (candidate.data(Qt::DisplayRole).toString() == mTick.parts.at(level)) {
                    child = candidate;
                    break;
                }
            }
            // A folder shown as a shortcut at the top, not under its folder.
            const QString wanted = at.data(kPathRole).toString() + u'/' + mTick.parts.at(level);
            for (int row = 0; row < model->rowCount() && !child.isValid() && at.isValid(); ++row) {
                const QModelIndex top = model->index(row, 0);
                if (top.data(kShortcutRole).toBool() && top.data(kPathRole).toString() == wanted)
                    child = top;
            }
            if (!child.isValid()) {
                failTickAfterTimeout();   // not loaded yet
                return;
            }
            at = child;
            ticks << lookOf(at);
        }
        mTick.active = false;
        if (mTick.onlyLook) {
            // The top row in sight for a picture (for marks, the row looked at).
            if (mTick.marks)
                tree->scrollTo(at, QAbstractItemView::PositionAtCenter);
            else
                tree->scrollToTop();
            report(QString::fromLatin1(mTick.marks ? "marks %1 %2" : "states %1 %2").arg(mTick.target, ticks.join(u' ')));
            return;
        }
        tree->scrollTo(at);
        tree->setCurrentIndex(at);
        tree->setFocus();
        if (mTick.exclude) {
            // The row's context menu, its exclude/include entry chosen.
            emit tree->customContextMenuRequested(tree->visualRect(at).center());
            QMenu *menu = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("backupTreeMenu") && w->isVisible())
                    menu = qobject_cast<QMenu *>(w);
            QAction *entry = menu && !menu->actions().isEmpty() ? menu->actions().first() : nullptr;
            if (!entry) {
                report(QStringLiteral("no menu ") + mTick.target);
                return;
            }
            const QString text = entry->text();
            const bool enabled = entry->isEnabled();
            if (enabled)
                entry->trigger();
            menu->close();
            saveSelectionWindow(selection);
            report(QStringLiteral("excluded %1 %2%3").arg(mTick.target, text, enabled ? QString() : QStringLiteral(" (disabled)")));
            return;
        }
        QTest::keyClick(tree, Qt::Key_Space);
        const int state = at.data(Qt::CheckStateRole).toInt();
        saveSelectionWindow(selection);
        report(QString::fromLatin1(mTick.local ? "lticked %1 %2" : mTick.dedup ? "dticked %1 %2" : mTick.network ? "nticked %1 %2" : "ticked %1 %2").arg(mTick.target, state == Qt::Checked ? QStringLiteral("checked")
                                                                   : QStringLiteral("state %1").arg(state)));
    }

    // The selection window this tick opened: its Save, as the user's click.
    void saveSelectionWindow(QDialog *selection)
    {
        if (!mTick.saveAfter || !selection)
            return;
        mTick.saveAfter = false;
        if (auto *save = selection->findChild<QPushButton *>(mTick.network ? QStringLiteral("saveButtonNetworkDrive")
                                                                          : QStringLiteral("backupsetSave")))
            QTest::mouseClick(save, Qt::LeftButton);
    }

    void failTickAfterTimeout()
    {
        if (mTick.clock.elapsed() < 30000)
            return;
        mTick.active = false;
        report(QStringLiteral("tick failed ") + mTick.target);
    }

    // ---- After the sign-in: what the Backup tab's pane shows -----------------

    void watchBackupPane(QWidget *window)
    {
        auto *page = window->findChild<QWidget *>(QStringLiteral("backupPage"));
        auto *stack = page ? page->findChild<QStackedWidget *>() : nullptr;
        auto *panel = page ? page->findChild<QWidget *>(QStringLiteral("progressViewBox")) : nullptr;
        auto *button = page ? page->findChild<QPushButton *>(QStringLiteral("mBackupButton")) : nullptr;
        if (!stack || !panel || !button)
            return;
        const bool busy = stack->currentIndex() == 1 || !button->isEnabled();
        if (busy != mBusy) {
            mBusy = busy;
            report(busy ? QStringLiteral("pane busy") : QStringLiteral("pane idle"));
            if (busy) {
                mPercentage.clear();
                mFileLine.clear();
                mProgressShot = false;
            }
        }
        if (busy && stack->currentIndex() == 1) {
            static const QRegularExpression percentage(QStringLiteral("^\\d+(\\.\\d+)? ?%$"));
            for (QLabel *label : panel->findChildren<QLabel *>()) {
                const QString text = wholeText(label);
                if (mPercentage.isEmpty() && percentage.match(text).hasMatch()) {
                    mPercentage = text;
                    report(QStringLiteral("percentage ") + text);
                }
                if (mFileLine.isEmpty() && text.contains(QLatin1String("  (")) && text.endsWith(u')')) {
                    mFileLine = text;
                    report(QStringLiteral("file line ") + text);
                }
            }
            bool stopping = false;
            for (QLabel *label : panel->findChildren<QLabel *>())
                stopping = stopping || (label->isVisible() && label->text() == QLatin1String("Stopping backup operation..."));
            if (stopping && !mStopping) {
                report(QStringLiteral("pane stopping"));
                save(window, QStringLiteral("backup-stopping.png"));
            }
            mStopping = stopping;
            if (!mProgressShot && !mPercentage.isEmpty() && !mFileLine.isEmpty()) {
                mProgressShot = true;
                save(window, QStringLiteral("backup-progress.png"));
            }
        }
        auto *summary = window->findChild<QDialog *>(QStringLiteral("mBackupCancelPanel"));
        const bool shown = summary && summary->isVisible();
        if (shown && !mSummaryShown) {
            auto *text = summary->findChild<QTextEdit *>();
            QString body = text ? text->toPlainText() : QString();
            report(QStringLiteral("summary ") + body.replace(u'\n', QLatin1String("\\n")));
            save(summary, QStringLiteral("backup-summary.png"));
            save(window, QStringLiteral("backup-summary-window.png"));
        }
        mSummaryShown = shown;
    }

    // "pane shown buttons <visible buttons of the Backup tab, | between,
    // "(disabled)" after a disabled one> percentages <visible texts of the
    // window that read as a percentage, | between>".
    void reportPaneShown(QWidget *window)
    {
        auto *page = window->findChild<QWidget *>(QStringLiteral("backupPage"));
        QStringList buttons, percentages;
        static const QRegularExpression percentage(QStringLiteral("^\\d+(\\.\\d+)? ?%$"));
        if (page) {
            for (QPushButton *b : page->findChildren<QPushButton *>())
                if (b->isVisible())
                    buttons << b->text() + (b->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
        }
        for (QLabel *label : window->findChildren<QLabel *>())
            if (label->isVisible() && percentage.match(label->text()).hasMatch())
                percentages << label->text();
        report(QStringLiteral("pane shown buttons ") + buttons.join(u'|') + QStringLiteral(" percentages ")
               + percentages.join(u'|'));
    }

    // ---- After the sign-in: the Restore tab -----------------------------------

    bool runRestoreCommand(QWidget *window, const QString &line)
    {
        if (line.startsWith(QLatin1String("tab "))) {
            const QString title = line.mid(4);
            for (QListView *list : window->findChildren<QListView *>()) {
                QAbstractItemModel *model = list->model();
                for (int row = 0; model && row < model->rowCount(); ++row) {
                    const QModelIndex index = model->index(row, 0);
                    if (index.data().toString() == title) {
                        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
                        report(QStringLiteral("tab ") + title);
                        return true;
                    }
                }
            }
            report(QStringLiteral("no tab ") + title);
            return true;
        }
        if (line.startsWith(QLatin1String("rtick ")) || line.startsWith(QLatin1String("rmenu "))) {
            mRow = Row{};
            mRow.active = true;
            const QString rest = line.mid(6);
            mRow.target = rest.section(u'|', 0, 0);
            mRow.menuItem = line.startsWith(QLatin1String("rmenu ")) ? rest.section(u'|', 1) : QString();
            mRow.parts = mRow.target.split(u'/', Qt::SkipEmptyParts);
            mRow.clock.start();
            stepRestoreRow(window);
            return true;
        }
        // "rshown <path>": how the Restore tab's tree shows that row now,
        // without opening or listing anything: "rshown <path> shown
        // <tick>" when every folder above it is open and the row is there,
        // else where the walk stopped.
        if (line.startsWith(QLatin1String("rshown "))) {
            const QString target = line.mid(7);
            auto *tree = window->findChild<QTreeView *>(QStringLiteral("mOutlineView"));
            QAbstractItemModel *model = tree ? tree->model() : nullptr;
            QModelIndex at;
            QString result = QStringLiteral("shown");
            const QStringList parts = target.split(u'/', Qt::SkipEmptyParts);
            for (int level = 0; model && level < parts.size(); ++level) {
                if (level > 0 && !tree->isExpanded(at)) {
                    result = QStringLiteral("closed at ") + parts.at(level - 1);
                    break;
                }
                QModelIndex child;
                for (int row = 0; row < model->rowCount(at); ++row)
                    if (model->index(row, 0, at).data(Qt::DisplayRole).toString() == parts.at(level))
                        child = model->index(row, 0, at);
                if (!child.isValid()) {
                    result = QStringLiteral("missing ") + parts.at(level);
                    break;
                }
                at = child;
            }
            if (!model)
                result = QStringLiteral("no tree");
            else if (result == QLatin1String("shown"))
                result += at.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStringLiteral(" checked")
                                                                            : QStringLiteral(" unchecked");
            report(QStringLiteral("rshown ") + target + u' ' + result);
            return true;
        }
        if (line.startsWith(QLatin1String("setmenu "))) {
            auto *list = window->findChild<QListWidget *>(QStringLiteral("mRestoresetTableView"));
            const int row = line.mid(8).section(u'|', 0, 0).toInt();
            if (!list || !list->item(row)) {
                report(QStringLiteral("no set row"));
                return true;
            }
            list->clearSelection();
            list->item(row)->setSelected(true);
            mMenuItem = line.mid(8).section(u'|', 1);
            mMenuClock.start();
            const QPoint point = list->visualItemRect(list->item(row)).center();
            QTimer::singleShot(0, list, [list, point] { emit list->customContextMenuRequested(point); });
            report(QStringLiteral("set menu on ") + list->item(row)->text());
            return true;
        }
        if (line.startsWith(QLatin1String("choose "))) {
            mChoose = line.mid(7);
            mChooseClock.start();
            chooseFolder(window);
            return true;
        }
        if (line.startsWith(QLatin1String("rename "))) {
            // The name open for editing in the tree's row, committed with
            // Return as a user would.
            auto *tree = window->findChild<QTreeView *>(QStringLiteral("mOutlineView"));
            QLineEdit *editor = nullptr;
            for (QLineEdit *e : tree ? tree->viewport()->findChildren<QLineEdit *>() : QList<QLineEdit *>())
                if (e->isVisible())
                    editor = e;
            if (!editor) {
                report(QStringLiteral("no rename editor"));
                return true;
            }
            const bool whole = editor->selectedText() == editor->text();
            report(QStringLiteral("editing ") + editor->text() + (whole ? QStringLiteral(" selected") : QString()));
            editor->setText(line.mid(7));
            report(QStringLiteral("renaming to ") + line.mid(7));
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(editor, &press);
            return true;
        }
        // "popup": clicks the account button, which opens the account
        // pop-up (in a loop of its own, where the driver's steps go on);
        // "popup shown <entries>" once it is on screen.
        if (line == QLatin1String("popup")) {
            auto *button = window->findChild<QToolButton *>(QStringLiteral("accountMenuButton"));
            if (!button || !button->isVisible() || !button->menu()) {
                report(QStringLiteral("no account button"));
                return true;
            }
            QPointer<QToolButton> b(button);
            QTimer::singleShot(0, this, [b] {
                if (b)
                    b->showMenu();
            });
            QPointer<QMenu> menu(button->menu());
            QTimer::singleShot(500, this, [this, menu] {
                QStringList entries;
                if (menu && menu->isVisible())
                    for (QAction *a : menu->actions())
                        if (!a->isSeparator() && a->isVisible())
                            entries << a->text();
                report(menu && menu->isVisible() ? QStringLiteral("popup shown ") + entries.join(u'|')
                                                 : QStringLiteral("popup not shown"));
            });
            return true;
        }
        // "pshot <file>": the main window with the account pop-up over it,
        // where it stands on the screen.
        if (line.startsWith(QLatin1String("pshot "))) {
            QMenu *popup = nullptr;
            for (QWidget *w : QApplication::allWidgets())
                if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->objectName() == QLatin1String("accountMenu"))
                    popup = menu;
            if (!popup || !popup->isVisible()) {
                report(QStringLiteral("no popup"));
                return true;
            }
            QApplication::processEvents();
            QPixmap shot = window->grab();
            {
                QPainter painter(&shot);
                painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)), popup->grab());
            }
            const QString file = line.mid(6).trimmed();
            report(shot.save(mFolder + u'/' + file) ? QStringLiteral("saved ") + file : QStringLiteral("not saved ") + file);
            return true;
        }
        // "account <actionName>": triggers that entry of the account menu.
        if (line.startsWith(QLatin1String("account "))) {
            const QString name = line.mid(8).trimmed();
            QAction *action = nullptr;
            for (QWidget *w : QApplication::allWidgets())
                if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->objectName() == QLatin1String("accountMenu"))
                    action = menu->findChild<QAction *>(name);
            if (!action) {
                report(QStringLiteral("no account entry ") + name);
                return true;
            }
            if (auto *menu = qobject_cast<QMenu *>(action->parent()); menu && menu->isVisible())
                menu->hide();
            action->trigger();
            report(QStringLiteral("account ") + name);
            return true;
        }
        // "answer <objectName> <button text>": clicks that button of a
        // shown question of that name.
        if (line.startsWith(QLatin1String("answer "))) {
            const QString name = line.section(u' ', 1, 1);
            const QString text = line.section(u' ', 2);
            for (QWidget *w : QApplication::allWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(w);
                if (!box || box->objectName() != name || !box->isVisible())
                    continue;
                for (QAbstractButton *b : box->buttons())
                    if (b->text() == text) {
                        b->click();
                        report(QStringLiteral("answered ") + name + u' ' + text);
                        return true;
                    }
            }
            report(QStringLiteral("no question ") + name);
            return true;
        }
        // "return <objectName>": Return on that shown widget.
        if (line.startsWith(QLatin1String("return "))) {
            const QString name = line.mid(7).trimmed();
            for (QWidget *w : QApplication::allWidgets())
                if (w->objectName() == name && w->isVisible()) {
                    QTest::keyClick(w, Qt::Key_Return);
                    report(QStringLiteral("returned ") + name);
                    return true;
                }
            report(QStringLiteral("no widget ") + name);
            return true;
        }
        // "type <objectName> <text>": types into that field (anywhere in
        // the program's windows), then Return.
        if (line.startsWith(QLatin1String("type "))) {
            const QString name = line.section(u' ', 1, 1);
            const QString text = line.section(u' ', 2);
            QLineEdit *field = nullptr;
            for (QWidget *w : QApplication::allWidgets())
                if (w->objectName() == name && w->isVisible())
                    field = qobject_cast<QLineEdit *>(w);
            if (!field) {
                report(QStringLiteral("no field ") + name);
                return true;
            }
            field->setFocus();
            field->selectAll();
            QTest::keyClick(field, Qt::Key_Delete);
            QTest::keyClicks(field, text);
            QTest::keyClick(field, Qt::Key_Return);
            report(QStringLiteral("typed ") + name);
            return true;
        }
        if (line.startsWith(QLatin1String("code "))) {
            auto *field = window->findChild<QLineEdit *>(QStringLiteral("twoStepVerificationCodeTextField"));
            if (!field || !field->isVisible()) {
                report(QStringLiteral("no code field"));
                return true;
            }
            field->selectAll();
            QTest::keyClick(field, Qt::Key_Delete);
            QTest::keyClicks(field, line.mid(5));
            report(QStringLiteral("typed code ") + field->text());
            return true;
        }
        if (line == QLatin1String("close restore summary")) {
            auto *summary = window->findChild<QDialog *>(QStringLiteral("mRestoreSummaryPanel"));
            QDialogButtonBox *box = summary ? summary->findChild<QDialogButtonBox *>() : nullptr;
            if (box && summary->isVisible()) {
                QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
                report(QStringLiteral("closed restore summary"));
            } else {
                report(QStringLiteral("no restore summary to close"));
            }
            return true;
        }
        return false;
    }

    // ---- After the sign-in: the trash browser --------------------------------

    // The trash browser or the search results, whichever is on screen.
    static QWidget *resultsPage(QWidget *window)
    {
        for (const char *name : {"searchPage", "trashPage"})
            if (auto *page = window->findChild<QWidget *>(QString::fromLatin1(name)); page && page->isVisible())
                return page;
        return window->findChild<QWidget *>(QStringLiteral("trashPage"));
    }

    QModelIndex trashRow(QWidget *window, const QString &path, QTableView **table)
    {
        auto *page = resultsPage(window);
        *table = page ? page->findChild<QTableView *>(QStringLiteral("mTrashTableView")) : nullptr;
        QAbstractItemModel *model = *table ? (*table)->model() : nullptr;
        for (int row = 0; model && row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == path)
                return model->index(row, 0);
        return QModelIndex();
    }

    bool runTrashCommand(QWidget *window, const QString &line)
    {
        if (line.startsWith(QLatin1String("search "))) {
            for (QLineEdit *field : window->findChildren<QLineEdit *>()) {
                if (!field->isVisible() || !field->placeholderText().startsWith(QLatin1String("Search")))
                    continue;
                field->setFocus();
                field->setText(line.mid(7));
                report(QStringLiteral("searched ") + line.mid(7) + QStringLiteral(" in ") + field->placeholderText());
                QTest::keyClick(field, Qt::Key_Return);
                return true;
            }
            report(QStringLiteral("no search field"));
            return true;
        }
        if (line.startsWith(QLatin1String("trtick ")) || line.startsWith(QLatin1String("trmenu "))) {
            const QString rest = line.mid(7);
            const QString path = rest.section(u'|', 0, 0);
            QTableView *table = nullptr;
            const QModelIndex at = trashRow(window, path, &table);
            if (!at.isValid()) {
                report(QStringLiteral("trash row not found ") + path);
                return true;
            }
            table->scrollTo(at);
            if (line.startsWith(QLatin1String("trtick "))) {
                table->model()->setData(at, Qt::Checked, Qt::CheckStateRole);
                report(QStringLiteral("trticked %1 %2").arg(path, at.data(Qt::CheckStateRole).toInt() == Qt::Checked
                                                                      ? QStringLiteral("checked")
                                                                      : QStringLiteral("unchecked")));
                return true;
            }
            mMenuItem = rest.section(u'|', 1);
            mMenuClock.start();
            const QPoint point = table->visualRect(at).center();
            QTimer::singleShot(0, table, [table, point] { emit table->customContextMenuRequested(point); });
            return true;
        }
        if (line.startsWith(QLatin1String("vselect "))) {
            QTableView *versions = versionTable(window);
            QAbstractItemModel *model = versions ? versions->model() : nullptr;
            for (int row = 0; model && row < model->rowCount(); ++row) {
                if (model->index(row, 0).data().toString() == line.mid(8)) {
                    versions->selectRow(row);
                    report(QStringLiteral("vselected ") + line.mid(8));
                    return true;
                }
            }
            report(QStringLiteral("no version ") + line.mid(8));
            return true;
        }
        return false;
    }

    // The version list on screen: the search or trash page's, else the
    // Restore tab's version pane.
    static QTableView *versionTable(QWidget *window)
    {
        QWidget *page = resultsPage(window);
        if (page && page->isVisible())
            return page->findChild<QTableView *>(QStringLiteral("mVersionTableView"));
        auto *restore = window->findChild<QWidget *>(QStringLiteral("restorePage"));
        return restore && restore->isVisible() ? restore->findChild<QTableView *>(QStringLiteral("mVersionTableView")) : nullptr;
    }

    void watchTrash(QWidget *window)
    {
        auto *page = resultsPage(window);
        if (!page || !page->isVisible()) {
            watchVersionRows(versionTable(window));
            return;
        }
        auto *count = page->findChild<QLabel *>(QStringLiteral("mOutputLabel"));
        auto *spinner = page->findChild<QWidget *>(QStringLiteral("trashSpinner"));
        const QString text = count && !(spinner && spinner->isVisible()) ? count->text() : QString();
        if (text != mTrashCount) {
            mTrashCount = text;
            if (!text.isEmpty())
                report(QStringLiteral("trash listed ") + text);
        }
        watchVersionRows(page->findChild<QTableView *>(QStringLiteral("mVersionTableView")));
    }

    void watchVersionRows(QTableView *versions)
    {
        const int rows = versions && versions->isVisible() && versions->model() ? versions->model()->rowCount() : 0;
        if (rows != mVersionRows) {
            mVersionRows = rows;
            if (rows > 0)
                report(QStringLiteral("versions listed %1").arg(rows));
        }
    }

    QString mTrashCount;
    int mVersionRows = 0;

    // One step of opening the Restore tab's tree down to a row: the top
    // rows are the account's top folders, each level loads when expanded.
    void stepRestoreRow(QWidget *window)
    {
        auto *page = window->findChild<QWidget *>(QStringLiteral("restorePage"));
        auto *tree = page ? page->findChild<QTreeView *>(QStringLiteral("mOutlineView")) : nullptr;
        QAbstractItemModel *model = tree ? tree->model() : nullptr;
        if (!model) {
            failRowAfterTimeout();
            return;
        }
        QModelIndex at;
        for (int level = 0; level < mRow.parts.size(); ++level) {
            if (level > 0 && !tree->isExpanded(at))
                tree->expand(at);
            if (model->canFetchMore(at))
                model->fetchMore(at);
            QModelIndex child;
            for (int row = 0; row < model->rowCount(at); ++row) {
                const QModelIndex candidate = model->index(row, 0, at);
                if (candidate.data(Qt::DisplayRole).toString() == mRow.parts.at(level)) {
                    child = candidate;
                    break;
                }
            }
            if (!child.isValid()) {
                failRowAfterTimeout();
                return;
            }
            at = child;
        }
        mRow.active = false;
        tree->scrollTo(at);
        tree->setCurrentIndex(at);
        tree->setFocus();
        if (mRow.menuItem.isEmpty()) {
            QTest::keyClick(tree, Qt::Key_Space);
            const int state = at.data(Qt::CheckStateRole).toInt();
            report(QStringLiteral("rticked %1 %2").arg(mRow.target, state == Qt::Checked ? QStringLiteral("checked")
                                                                        : QStringLiteral("state %1").arg(state)));
            return;
        }
        mMenuItem = mRow.menuItem;
        mMenuClock.start();
        const QPoint point = tree->visualRect(at).center();
        // The menu runs its own loop: open it after this step.
        QTimer::singleShot(0, tree, [tree, point] { emit tree->customContextMenuRequested(point); });
    }

    // Picks the folder once the chooser is open (it may open after a menu).
    void chooseFolder(QWidget *window)
    {
        for (QFileDialog *d : window->findChildren<QFileDialog *>()) {
            if (!d->isVisible())
                continue;
            const QString folder = mChoose;
            mChoose.clear();
            d->setDirectory(folder);
            d->selectFile(folder);
            // The name field decides what accept() takes, whatever the
            // folder view has loaded yet.
            if (auto *edit = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                edit->setText(folder);
            report(QStringLiteral("chose ") + folder + QStringLiteral(" in ") + d->windowTitle());
            QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
            return;
        }
        if (mChooseClock.elapsed() > 10000) {
            report(QStringLiteral("no folder chooser"));
            mChoose.clear();
        }
    }

    // "smenu <path>|<item>": selects the Backup tab's backup-set row of that
    // stored path ("-" selects none), opens the list's menu and picks the
    // item.
    void backupSetMenu(QWidget *window, const QString &rest)
    {
        const QString path = rest.section(u'|', 0, 0);
        auto *table = window->findChild<QTableView *>(QStringLiteral("mBackupsetTableView"));
        if (!table || !table->model()) {
            report(QStringLiteral("no backup-set list"));
            return;
        }
        table->clearSelection();
        QModelIndex at;
        QAbstractItemModel *model = table->model();
        for (int row = 0; row < model->rowCount() && !at.isValid(); ++row)
            for (int column = 0; column < model->columnCount(); ++column)
                if (model->index(row, column).data(Qt::ToolTipRole).toString() == path) {
                    at = model->index(row, 0);
                    break;
                }
        if (path != QLatin1String("-")) {
            if (!at.isValid()) {
                report(QStringLiteral("backup-set row not found ") + path);
                return;
            }
            table->selectRow(at.row());
        }
        mMenuItem = rest.section(u'|', 1);
        mMenuClock.start();
        const QPoint point = at.isValid() ? table->visualRect(at).center() : QPoint(2, 2);
        QTimer::singleShot(0, table, [table, point] { emit table->customContextMenuRequested(point); });
    }

    void pickMenuItem()
    {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            if (mMenuClock.elapsed() > 10000) {
                report(QStringLiteral("no menu for ") + mMenuItem);
                mMenuItem.clear();
            }
            return;
        }
        if (mMenuItem.contains(u'>')) {
            pickSubmenuItem(menu);
            return;
        }
        const QString item = mMenuItem;
        mMenuItem.clear();
        if (item.startsWith(u'?')) {
            // "?<item>": what the menu offers of that item, nothing picked.
            QString state = QStringLiteral("absent");
            for (QAction *action : menu->actions())
                if (action->text() == item.mid(1) && action->isVisible())
                    state = action->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled");
            report(QStringLiteral("menu item %1 %2").arg(item.mid(1), state));
            menu->close();
            return;
        }
        for (QAction *action : menu->actions()) {
            if (action->text() == item && action->isEnabled() && action->isVisible()) {
                report(QStringLiteral("picked ") + item);
                action->trigger();
                menu->close();
                return;
            }
        }
        report(QStringLiteral("no menu item ") + item);
        menu->close();
    }

    // "<submenu>><item>": opens the submenu, waits until an enabled entry
    // whose text begins with the item shows (entries may arrive later),
    // saves the window with both menus over it ("submenu.png") and picks
    // the entry. The menu that is active may be the submenu by then.
    void pickSubmenuItem(QMenu *active)
    {
        const QString parentTitle = mMenuItem.section(u'>', 0, 0);
        const QString item = mMenuItem.section(u'>', 1);
        QMenu *top = active;
        while (auto *up = qobject_cast<QMenu *>(top->parentWidget()))
            top = up;
        QAction *parent = nullptr;
        for (QAction *a : top->actions())
            if (a->text() == parentTitle && a->menu())
                parent = a;
        if (!parent || !parent->isEnabled()) {
            report(QStringLiteral("no menu item ") + parentTitle);
            mMenuItem.clear();
            top->close();
            return;
        }
        QMenu *sub = parent->menu();
        if (!sub->isVisible()) {
            top->setActiveAction(parent);
            sub->popup(top->mapToGlobal(top->actionGeometry(parent).topRight()));
        }
        QAction *found = nullptr;
        for (QAction *a : sub->actions())
            if (a->isEnabled() && (a->text() == item || a->text().startsWith(item + u' ')))
                found = a;
        if (!found) {
            if (mMenuClock.elapsed() > 60000) {
                QStringList seen;
                for (QAction *a : sub->actions())
                    seen << a->text();
                report(QStringLiteral("no menu item ") + item + QStringLiteral(" among ") + seen.join(QStringLiteral(" | ")));
                mMenuItem.clear();
                sub->close();
                top->close();
            }
            return;
        }
        mMenuItem.clear();
        QStringList entries;
        for (QAction *a : sub->actions())
            entries << a->text();
        report(QStringLiteral("submenu ") + entries.join(QStringLiteral(" | ")));
        saveWithMenus({top, sub}, QStringLiteral("submenu.png"));
        report(QStringLiteral("picked ") + found->text());
        found->trigger();
        sub->close();
        top->close();
    }

    // The main window with open menus drawn over it where they stand.
    void saveWithMenus(const QList<QMenu *> &menus, const QString &name)
    {
        QApplication::processEvents();
        QWidget *window = mainWindow();
        if (!window)
            return;
        const QPoint origin = window->mapToGlobal(QPoint(0, 0));
        QRect area(QPoint(0, 0), window->size());
        for (QMenu *m : menus)
            area |= QRect(m->mapToGlobal(QPoint(0, 0)) - origin, m->size());
        QPixmap canvas(area.size());
        canvas.fill(Qt::darkGray);
        QPainter painter(&canvas);
        painter.drawPixmap(-area.topLeft(), window->grab());
        for (QMenu *m : menus)
            painter.drawPixmap(m->mapToGlobal(QPoint(0, 0)) - origin - area.topLeft(), m->grab());
        painter.end();
        report(canvas.save(mFolder + u'/' + name) ? QStringLiteral("saved ") + name : QStringLiteral("not saved ") + name);
    }

    void failRowAfterTimeout()
    {
        // Each level of the path is a listing of its own, which a loaded
        // machine can stretch to seconds: the search outlasts the tests'
        // own waits for its answer rather than ending before them.
        if (mRow.clock.elapsed() < 150000)
            return;
        mRow.active = false;
        report(QStringLiteral("row not found ") + mRow.target);
    }

    void watchRestoreTab(QWidget *window)
    {
        auto *page = window->findChild<QWidget *>(QStringLiteral("restorePage"));
        auto *stack = page ? page->findChild<QStackedWidget *>() : nullptr;
        auto *setPanel = page ? page->findChild<QWidget *>(QStringLiteral("restoreSetPanel")) : nullptr;
        if (!stack || !setPanel)
            return;
        const bool busy = stack->currentIndex() == 1;
        if (busy != mRestoreBusy) {
            mRestoreBusy = busy;
            report(busy ? QStringLiteral("restore busy") : QStringLiteral("restore idle"));
            if (busy)
                QTimer::singleShot(300, this, [this] {
                    if (QWidget *w = mainWindow())
                        save(w, QStringLiteral("restore-progress.png"));
                });
        }
        const bool setShown = setPanel->isVisibleTo(page) && stack->currentIndex() == 0;
        if (setShown != mSetPanelShown) {
            mSetPanelShown = setShown;
            report(setShown ? QStringLiteral("set panel shown") : QStringLiteral("set panel hidden"));
        }
        auto *code = window->findChild<QDialog *>(QStringLiteral("twoStepVerificationWindow"));
        const bool codeShown = code && code->isVisible();
        if (codeShown && !mCodeShown) {
            report(QStringLiteral("code window shown"));
            save(code, QStringLiteral("code-window.png"));
        }
        mCodeShown = codeShown;
        if (codeShown) {
            auto *error = code->findChild<QLabel *>(QStringLiteral("twoStepVerificationErrorLabel"));
            const QString text = error && error->isVisible() ? error->text() : QString();
            if (text != mCodeError) {
                mCodeError = text;
                if (!text.isEmpty())
                    report(QStringLiteral("code error ") + text);
            }
            auto *resendNow = code->findChild<QPushButton *>(QStringLiteral("twoStepResendNowBoxButton"));
            auto *field = code->findChild<QLineEdit *>(QStringLiteral("twoStepVerificationCodeTextField"));
            const bool expired = resendNow && resendNow->isVisible() && field && !field->isEnabled();
            if (expired && !mCodeExpired) {
                report(QStringLiteral("code expired"));
                save(code, QStringLiteral("code-expired.png"));
            }
            mCodeExpired = expired;
        }
        auto *summary = window->findChild<QDialog *>(QStringLiteral("mRestoreSummaryPanel"));
        const bool shown = summary && summary->isVisible();
        if (shown && !mRestoreSummaryShown) {
            auto *text = summary->findChild<QTextEdit *>();
            QString body = text ? text->toPlainText() : QString();
            report(QStringLiteral("restore summary ") + body.replace(u'\n', QLatin1String("\\n")));
            save(summary, QStringLiteral("restore-summary.png"));
            save(window, QStringLiteral("restore-summary-window.png"));
        }
        mRestoreSummaryShown = shown;
        if (auto *tree = page->findChild<QTreeView *>(QStringLiteral("mOutlineView"))) {
            QStringList names;
            for (int row = 0; tree->model() && row < tree->model()->rowCount(); ++row)
                names << tree->model()->index(row, 0).data(Qt::DisplayRole).toString();
            const QString rows = names.join(u'|');
            if (rows != mRestoreRows) {
                mRestoreRows = rows;
                if (!rows.isEmpty())
                    report(QStringLiteral("restore rows ") + rows);
            }
        }
        auto *failure = page->findChild<QLabel *>(QStringLiteral("mListingErrorLabel"));
        const QString listing = failure && failure->isVisibleTo(page) ? failure->text() : QString();
        if (listing != mListingError) {
            mListingError = listing;
            if (!listing.isEmpty()) {
                report(QStringLiteral("listing error ") + QString(listing).replace(u'\n', QLatin1String("\\n")));
                save(window, QStringLiteral("listing-error.png"));
            }
        }
    }

    // The window's line about the daemon, from the start: "daemon status
    // <text>" with "daemon-status.png" as it shows, "daemon status cleared"
    // as it goes.
    void watchDaemonStatus(QWidget *window)
    {
        auto *line = window->findChild<QLabel *>(QStringLiteral("daemonStatus"));
        const QString text = line && line->isVisible() ? line->text() : QString();
        if (text == mDaemonStatus)
            return;
        mDaemonStatus = text;
        if (text.isEmpty()) {
            report(QStringLiteral("daemon status cleared"));
            return;
        }
        report(QStringLiteral("daemon status ") + text);
        save(window, QStringLiteral("daemon-status.png"));
    }

    void watchAlerts() { mAlerts.watch(mOut); }

    // ---- The Help menu ---------------------------------------------------------
    //   report <email>|<description>  opens Help > "Send Error Report...",
    //                                 types the address, tabs through phone,
    //                                 ticket and subject to the description,
    //                                 types it, tabs to Send and presses it
    //                                 with the space key; reports "report
    //                                 focus <field>" at each step and
    //                                 "report form closed" once the form hides.

    // syncmenu <row> <entry text>  opens the context menu of the top-level
    //                   row of that name in the selective sync tree and
    //                   chooses the entry; reports "chose <entry>" or
    //                   "<entry> (disabled)", "no row <row>" when not listed
    bool runSyncTreeCommand(QWidget *window, const QString &line)
    {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.size() < 3 || words.first() != QLatin1String("syncmenu"))
            return false;
        const QString entry = words.mid(2).join(u' ');
        auto *tree = window->findChild<QTreeWidget *>(QStringLiteral("selectiveSyncTree"));
        QTreeWidgetItem *row = nullptr;
        for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == words.at(1))
                row = tree->topLevelItem(i);
        if (!row) {
            report(QStringLiteral("no row ") + words.at(1));
            return true;
        }
        const QList<QMenu *> before = window->findChildren<QMenu *>();
        emit tree->customContextMenuRequested(tree->visualItemRect(row).center());
        QMenu *menu = nullptr;
        for (QMenu *m : window->findChildren<QMenu *>())
            if (!before.contains(m))
                menu = m;
        QAction *action = nullptr;
        for (QAction *a : menu ? menu->actions() : QList<QAction *>())
            if (a->text() == entry)
                action = a;
        if (!action || !action->isEnabled()) {
            report(entry + QStringLiteral(" (disabled)"));
        } else {
            action->trigger();
            report(QStringLiteral("chose ") + entry);
        }
        if (menu)
            menu->close();
        return true;
    }

    bool runHelpCommand(QWidget *window, const QString &line)
    {
        if (line == QLatin1String("speed upload") || line == QLatin1String("speed download")
            || line == QLatin1String("speed close"))
            return runSpeedCommand(window, line.mid(6));
        if (!line.startsWith(QLatin1String("report ")))
            return false;
        QAction *action = window->findChild<QAction *>(QStringLiteral("sendErrorReportAction"));
        if (!action) {
            report(QStringLiteral("report no menu item"));
            return true;
        }
        action->trigger();
        QWidget *form = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("sendErrorReportWindow") && w->isVisible())
                form = w;
        if (!form) {
            report(QStringLiteral("report no form"));
            return true;
        }
        // E-mail, then phone, ticket and subject left empty, then the
        // description.
        uidriver::typeErrorReport(this, mOut, form,
                                  {line.mid(7).section(u'|', 0, 0), QString(), QString(), QString(),
                                   line.mid(7).section(u'|', 1)});
        return true;
    }

    //   speed upload|download  picks Help > "Upload Speed" or "Download
    //                          Speed"; reports "speed testing <message>",
    //                          then "speed result <speed>|<time>" or, when
    //                          the window hides without one, "speed closed"
    //   speed close            closes the test window (as its close box)
    bool runSpeedCommand(QWidget *window, const QString &which)
    {
        auto testWindow = [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("bandwidthTestWindow"))
                    return w;
            return static_cast<QWidget *>(nullptr);
        };
        if (which == QLatin1String("close")) {
            QWidget *w = testWindow();
            if (w && w->isVisible())
                w->close();
            report(QStringLiteral("speed window closed"));
            return true;
        }
        QAction *action = window->findChild<QAction *>(which == QLatin1String("upload") ? QStringLiteral("uploadSpeedAction")
                                                                                          : QStringLiteral("downloadSpeedAction"));
        if (!action) {
            report(QStringLiteral("speed no menu item"));
            return true;
        }
        action->trigger();
        QPointer<QWidget> watched = testWindow();
        if (!watched || !watched->isVisible()) {
            report(QStringLiteral("speed no window"));
            return true;
        }
        if (auto *message = watched->findChild<QLabel *>(QStringLiteral("processingMessage")))
            report(QStringLiteral("speed testing ") + message->text());
        auto *poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll, watched] {
            if (!watched || !watched->isVisible()) {
                report(QStringLiteral("speed closed"));
                poll->deleteLater();
                return;
            }
            auto *speed = watched->findChild<QLabel *>(QStringLiteral("resultSpeed"));
            auto *time = watched->findChild<QLabel *>(QStringLiteral("resultTime"));
            if (speed && !speed->text().isEmpty()) {
                report(QStringLiteral("speed result ") + speed->text() + u'|' + (time ? time->text() : QString()));
                save(watched, QStringLiteral("bandwidth-result.png"));
                poll->deleteLater();
            }
        });
        poll->start(100);
        return true;
    }

    // ---- After the sign-in: the Backup tab's local pane ----------------------

    bool runLocalCommand(QWidget *window, const QString &line)
    {
        if (runDestinationWindowCommand(window, line))
            return true;
        if (line.startsWith(QLatin1String("lmenushot "))) {
            auto *menu = window->findChild<QComboBox *>(QStringLiteral("localDestinationMenu"));
            if (!menu) {
                report(QStringLiteral("no destination menu"));
                return true;
            }
            menu->showPopup();
            QWidget *popup = menu->view()->window();
            // The pane with the open list drawn under the menu.
            QPixmap pane = window->grab();
            QPainter painter(&pane);
            painter.drawPixmap(menu->mapTo(window, QPoint(0, menu->height())), popup->grab());
            painter.end();
            menu->hidePopup();
            QLabel canvas;
            canvas.setPixmap(pane);
            canvas.resize(pane.size() / pane.devicePixelRatio());
            save(&canvas, line.mid(10));
            report(QStringLiteral("menu shot ") + line.mid(10));
            return true;
        }
        if (line.startsWith(QLatin1String("lmenu "))) {
            const QString name = line.mid(6);
            auto *menu = window->findChild<QComboBox *>(QStringLiteral("localDestinationMenu"));
            const int index = menu && menu->isEnabled() ? menu->findText(name) : -1;
            if (index < 0) {
                report(QStringLiteral("no drive ") + name);
                return true;
            }
            menu->setCurrentIndex(index);
            emit menu->activated(index);
            report(QStringLiteral("picked drive ") + name);
            return true;
        }
        if (line.startsWith(QLatin1String("ltick ")) || line.startsWith(QLatin1String("lstates "))) {
            const bool look = line.startsWith(QLatin1String("lstates "));
            const QString path = line.section(u' ', 1);
            auto *selection = window->findChild<QDialog *>(QStringLiteral("localSelectionWindow"));
            auto *tree = selection ? selection->findChild<QTreeView *>(QStringLiteral("localSelectionTree")) : nullptr;
            auto *model = tree ? qobject_cast<QFileSystemModel *>(tree->model()) : nullptr;
            if (tree && !model && selection->isVisible()) {
                // The selection tree: opened level by level as the Backup
                // tab's tree is.
                mTick = Tick{};
                mTick.active = true;
                mTick.local = true;
                mTick.onlyLook = look;
                mTick.target = path;
                mTick.parts = path.split(u'/', Qt::SkipEmptyParts);
                mTick.clock.start();
                stepTick(window);
                return true;
            }
            const QModelIndex index = model && selection->isVisible() ? model->index(path) : QModelIndex();
            if (!index.isValid()) {
                report(QStringLiteral("ltick failed ") + path);
                return true;
            }
            tree->scrollTo(index);
            model->setData(index, Qt::Checked, Qt::CheckStateRole);
            report(QStringLiteral("lticked %1 %2").arg(path, index.data(Qt::CheckStateRole).toInt() == Qt::Checked
                                                                  ? QStringLiteral("checked")
                                                                  : QStringLiteral("unchecked")));
            return true;
        }
        return false;
    }

    // "ldest <name>": opens the destination window with its button, picks
    // the row of that name, saves "local-destination.png" and presses OK.
    bool runDestinationWindowCommand(QWidget *window, const QString &line)
    {
        if (!line.startsWith(QLatin1String("ldest ")))
            return false;
        const QString name = line.mid(6);
        auto *button = window->findChild<QPushButton *>(QStringLiteral("localDestinationButton"));
        if (!button || !button->isEnabled()) {
            report(QStringLiteral("no destination window"));
            return true;
        }
        button->click();
        auto *dialog = window->findChild<QDialog *>(QStringLiteral("localDestinationWindow"));
        auto *table = dialog ? dialog->findChild<QTableWidget *>(QStringLiteral("localDestinationTable")) : nullptr;
        int row = -1;
        for (int i = 0; table && i < table->rowCount(); ++i)
            if (table->item(i, 0) && table->item(i, 0)->text() == name)
                row = i;
        if (!dialog || !dialog->isVisible() || row < 0) {
            report(QStringLiteral("no drive ") + name);
            return true;
        }
        table->selectRow(row);
        save(dialog, QStringLiteral("local-destination.png"));
        if (auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("localDestinationOk")))
            ok->click();
        report(QStringLiteral("chose drive %1%2").arg(name, dialog->isVisible() ? QStringLiteral(" (still open)") : QString()));
        return true;
    }

    // "local space <text>" whenever the pane's used-space line changes.
    void watchUsedSpaceLine(QWidget *window)
    {
        auto *line = window->findChild<QLabel *>(QStringLiteral("localSpaceUsed"));
        const QString text = line ? line->text() : QString();
        if (text != mLocalSpace) {
            mLocalSpace = text;
            if (!text.isEmpty())
                report(QStringLiteral("local space ") + text);
        }
    }
    QString mLocalSpace;

    void watchLocalPane(QWidget *window)
    {
        watchUsedSpaceLine(window);
        if (auto *menu = window->findChild<QComboBox *>(QStringLiteral("localDestinationMenu"))) {
            QStringList names;
            for (int i = 0; i < menu->count(); ++i)
                names << menu->itemText(i);
            if (names != mLocalDrives) {
                mLocalDrives = names;
                report(QStringLiteral("local drives ") + names.join(u'|'));
            }
        }
        auto *box = window->findChild<QWidget *>(QStringLiteral("localProgressBox"));
        const bool busy = box && box->isVisible();
        if (busy != mLocalBusy) {
            mLocalBusy = busy;
            report(busy ? QStringLiteral("local busy") : QStringLiteral("local idle"));
            if (busy) {
                mLocalPercentage.clear();
                mLocalFileLine.clear();
            }
        }
        if (busy) {
            auto *percent = box->findChild<QLabel *>(QStringLiteral("localPercent"));
            auto *file = box->findChild<QLabel *>(QStringLiteral("localFile"));
            if (mLocalPercentage.isEmpty() && percent && !percent->text().isEmpty()) {
                mLocalPercentage = percent->text();
                report(QStringLiteral("local percentage ") + mLocalPercentage);
            }
            const QString fileLine = file ? wholeText(file) : QString();
            if (mLocalFileLine.isEmpty() && !fileLine.isEmpty()) {
                mLocalFileLine = fileLine;
                report(QStringLiteral("local file line ") + mLocalFileLine);
                save(window, QStringLiteral("local-progress.png"));
            }
        }
        auto *summary = window->findChild<QDialog *>(QStringLiteral("localSummary"));
        const bool shown = summary && summary->isVisible();
        if (shown && !mLocalSummaryShown) {
            auto *text = summary->findChild<QTextEdit *>();
            QString body = text ? text->toPlainText() : QString();
            report(QStringLiteral("local summary ") + body.replace(u'\n', QLatin1String("\\n")));
            save(summary, QStringLiteral("local-summary.png"));
            save(window, QStringLiteral("local-summary-window.png"));
        }
        mLocalSummaryShown = shown;
    }

    QStringList mLocalDrives;
    bool mLocalBusy = false;
    QString mLocalPercentage;
    QString mLocalFileLine;
    bool mLocalSummaryShown = false;

    struct Row {
        bool active = false;
        QString target;
        QString menuItem;
        QStringList parts;
        QElapsedTimer clock;
    };
    Row mRow;
    QString mMenuItem;
    QElapsedTimer mMenuClock;
    QString mChoose;
    QElapsedTimer mChooseClock;
    QString mPress;
    QElapsedTimer mPressClock;
    // A click, pick or toggle waiting for its control to be enabled.
    QString mWaitingFor;
    QElapsedTimer mWaitingClock;
    bool mRestoreBusy = false;
    bool mSetPanelShown = false;
    bool mCodeShown = false;
    bool mCodeExpired = false;
    QString mCodeError;
    QString mRestoreRows;
    QString mListingError;
    bool mRestoreSummaryShown = false;
    uidriver::AlertWatcher mAlerts;
    QString mDaemonStatus;
    bool mStopping = false;

    struct Tick {
        bool active = false;
        bool onlyLook = false;
        bool marks = false;   // the look reports text colours, not ticks
        bool exclude = false;
        bool local = false;   // in the local selection window's tree
        bool dedup = false;   // in the deduplicating accounts' trash tree
        // In the network-drive window's tree ("share/folder", from the
        // share's row): opened by "Network Drives..." and saved after it.
        bool network = false;
        // The Backup tab's tree is in its selection window: opened for the
        // tick (or the exclusion) and saved after it.
        bool saveAfter = false;
        QString target;
        QStringList parts;
        QElapsedTimer clock;
    };

    enum class State { WaitingForLogin, SigningIn, Settling, Done };
    QString mFolder;
    uidriver::Output mOut;
    uidriver::CommandFeed mFeed;
    QTimer mTimer;
    State mState = State::WaitingForLogin;
    QString mLoginError;   // the last message reported of the login view
    bool mTyped = false;   // the sign-in was typed from type.txt
    Tick mTick;
    bool mBusy = false;
    bool mSummaryShown = false;
    bool mProgressShot = false;
    QString mPercentage;
    QString mFileLine;
};

void startDriver()
{
    const QString folder = QString::fromLocal8Bit(qgetenv("SOLVANE_UI_DRIVER_OUT"));
    if (folder.isEmpty())
        return;
    // Run once the event loop runs: the application object is still being
    // made when this is called. The programs the application starts inherit
    // the preload; the driver stays idle in those without widgets.
    QMetaObject::invokeMethod(
        qApp,
        [folder] {
            if (qobject_cast<QApplication *>(QCoreApplication::instance()))
                new UiDriver(folder);
        },
        Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)

