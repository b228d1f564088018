// A test driver loaded into the real program (LD_PRELOAD) for the
// end-to-end tests: the program itself is unchanged. When the environment
// names a folder in SOLVANE_UI_DRIVER_OUT, the driver waits for the main
// window to show the login view, notes which field has the focus, saves a
// screenshot ("login.png"), types the two lines of "type.txt" in that
// folder when it exists (name, Tab, password, Return), waits until the
// window leaves the login view, and saves "signed-in.png". What it sees
// goes line by line into "driver.txt" there.
//
// Once signed in it carries out the lines a test appends to "commands.txt"
// in that folder, one after the other:
//   tick <path>     opens the Backup tab's tree down to the folder (each
//                   level as it loads) and ticks it with the space key
//   press <title>   clicks the visible, enabled button with that title
//   shot <name>     saves a picture of the main window
//   close summary   clicks OK in the backup summary
// and watches the Backup tab's pane: "pane busy" / "pane idle" as the
// progress panel takes the list's place and leaves it, the first
// "percentage ..." and "file line ..." of each run (with a picture,
// "backup-progress.png", once both show), and "summary ..." (line breaks
// as \n) with "backup-summary.png" and "backup-summary-window.png".
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimeEdit>
#include <QTreeView>
#include <QTimer>
#include <QWindow>

namespace {

class UiDriver : public QObject {
public:
    explicit UiDriver(const QString &folder)
        : QObject(qApp)
        , mFolder(folder)
    {
        connect(&mTimer, &QTimer::timeout, this, &UiDriver::step);
        mTimer.start(20);
    }

private:
    void report(const QString &line)
    {
        QFile f(mFolder + QStringLiteral("/driver.txt"));
        if (f.open(QIODevice::Append | QIODevice::Text))
            f.write((line + QLatin1Char('\n')).toUtf8());
    }

    QWidget *mainWindow() const
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("MainWindow") && w->isVisible() && w->windowHandle()
                && w->windowHandle()->isExposed())
                return w;
        return nullptr;
    }

    void save(QWidget *window, const QString &name)
    {
        QApplication::processEvents();
        report(window->grab().save(mFolder + u'/' + name) ? QStringLiteral("saved ") + name
                                                           : QStringLiteral("not saved ") + name);
    }

    void step()
    {
        QWidget *window = mainWindow();
        if (!window)
            return;
        auto *container = window->findChild<QWidget *>(QStringLiteral("loginContainer"));
        auto *name = window->findChild<QLineEdit *>(QStringLiteral("userName"));
        if (!container || !name)
            return;
        if (mState == State::WaitingForLogin) {
            if (!container->isVisible() || !name->isVisible())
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
                report(QStringLiteral("typed"));
            }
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
            runCommands(window);
        }
    }

    // ---- After the sign-in: the test's commands ------------------------------

    void runCommands(QWidget *window)
    {
        if (mTick.active) {
            stepTick(window);
            return;
        }
        QFile f(mFolder + QStringLiteral("/commands.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
        // Only whole lines: the last piece may still be being written.
        if (mDone >= lines.size() - 1)
            return;
        const QString line = lines.at(mDone++);
        if (line.startsWith(QLatin1String("tick "))) {
            mTick = Tick{};
            mTick.active = true;
            mTick.target = line.mid(5);
            mTick.parts = mTick.target.split(u'/', Qt::SkipEmptyParts);
            mTick.clock.start();
            stepTick(window);
        } else if (line.startsWith(QLatin1String("press "))) {
            press(window, line.mid(6));
        } else if (line.startsWith(QLatin1String("shot "))) {
            save(window, line.mid(5));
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
        } else if (!line.isEmpty()) {
            report(QStringLiteral("unknown command ") + line);
        }
    }

    // Commands on named widgets:
    //   select <row>            clicks that row of the sidebar's tab list
    //   click <objectName>      clicks the button of that name
    //   time <objectName> HH:mm sets the time field of that name
    //   text <objectName>       reports "text <objectName> <its text>", with
    //                           " (disabled)" after it when it is disabled
    bool runWidgetCommand(QWidget *window, const QString &line)
    {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.size() < 2)
            return false;
        const QString &verb = words.first();
        if (verb == QLatin1String("select")) {
            auto *list = window->findChild<QListView *>();
            QAbstractItemModel *model = list ? list->model() : nullptr;
            const QModelIndex index = model ? model->index(words.at(1).toInt(), 0) : QModelIndex();
            if (!index.isValid()) {
                report(QStringLiteral("no row ") + words.at(1));
                return true;
            }
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
            report(QStringLiteral("selected ") + words.at(1));
            return true;
        }
        if (verb == QLatin1String("click")) {
            auto *button = window->findChild<QAbstractButton *>(words.at(1));
            if (!button || !button->isVisible() || !button->isEnabled()) {
                report(QStringLiteral("no button ") + words.at(1));
                return true;
            }
            button->click();
            report(QStringLiteral("clicked ") + words.at(1));
            return true;
        }
        if (verb == QLatin1String("time") && words.size() == 3) {
            auto *edit = window->findChild<QTimeEdit *>(words.at(1));
            const QTime time = QTime::fromString(words.at(2), QStringLiteral("HH:mm"));
            if (!edit || !edit->isEnabled() || !time.isValid()) {
                report(QStringLiteral("no time field ") + words.at(1));
                return true;
            }
            edit->setTime(time);
            report(QStringLiteral("time ") + words.at(1) + u' ' + words.at(2));
            return true;
        }
        if (verb == QLatin1String("text")) {
            QWidget *widget = window->findChild<QWidget *>(words.at(1));
            QString text;
            if (auto *button = qobject_cast<QAbstractButton *>(widget))
                text = button->text();
            else if (auto *label = qobject_cast<QLabel *>(widget))
                text = label->text();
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
            if (b->text() == title && b->isVisible() && b->isEnabled()) {
                QTest::mouseClick(b, Qt::LeftButton);
                report(QStringLiteral("pressed ") + title);
                return;
            }
        }
        report(QStringLiteral("no button ") + title);
    }

    // One step of opening the tree down to the folder: the first row is the
    // computer's "/", each level below loads when its row is expanded.
    void stepTick(QWidget *window)
    {
        auto *page = window->findChild<QWidget *>(QStringLiteral("backupPage"));
        auto *tree = page ? page->findChild<QTreeView *>() : nullptr;
        QAbstractItemModel *model = tree ? tree->model() : nullptr;
        if (!model || model->rowCount() == 0) {
            failTickAfterTimeout();
            return;
        }
        QModelIndex at = model->index(0, 0);
        for (int level = 0; level < mTick.parts.size(); ++level) {
            if (!tree->isExpanded(at))
                tree->expand(at);
            if (model->canFetchMore(at))
                model->fetchMore(at);
            QModelIndex child;
            for (int row = 0; row < model->rowCount(at); ++row) {
                const QModelIndex candidate = model->index(row, 0, at);
                if (candidate.data(Qt::DisplayRole).toString() == mTick.parts.at(level)) {
                    child = candidate;
                    break;
                }
            }
            if (!child.isValid()) {
                failTickAfterTimeout();   // not loaded yet
                return;
            }
            at = child;
        }
        mTick.active = false;
        tree->scrollTo(at);
        tree->setCurrentIndex(at);
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_Space);
        const int state = at.data(Qt::CheckStateRole).toInt();
        report(QStringLiteral("ticked %1 %2").arg(mTick.target, state == Qt::Checked ? QStringLiteral("checked")
                                                                   : QStringLiteral("state %1").arg(state)));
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
                const QString text = label->text();
                if (mPercentage.isEmpty() && percentage.match(text).hasMatch()) {
                    mPercentage = text;
                    report(QStringLiteral("percentage ") + text);
                }
                if (mFileLine.isEmpty() && text.contains(QLatin1String("  (")) && text.endsWith(u')')) {
                    mFileLine = text;
                    report(QStringLiteral("file line ") + text);
                }
            }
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

    struct Tick {
        bool active = false;
        QString target;
        QStringList parts;
        QElapsedTimer clock;
    };

    enum class State { WaitingForLogin, SigningIn, Settling, Done };
    QString mFolder;
    QTimer mTimer;
    State mState = State::WaitingForLogin;
    int mDone = 0;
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
