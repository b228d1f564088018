// A test driver loaded into the real monitor (LD_PRELOAD) for the
// end-to-end tests: the program itself is unchanged. When the environment
// names a folder in SOLVANE_UI_DRIVER_OUT, the driver reports what it sees
// line by line into "driver.txt" there and carries out the lines a test
// appends to "commands.txt", one after the other (the pictures' names
// begin with SOLVANE_UI_DRIVER_PREFIX when set):
//   report <email>|<phone>|<ticket>|<message>
//                   waits for the error-report form, saves
//                   "form.png", types the four fields from
//                   the focused one on with a Tab after each and presses
//                   the button then focused with the space key (the
//                   filled form first as "form-filled.png"; "report
//                   focus <field>" at each step, "report form closed")
//   menu <title>    opens the tray menu as a click on the icon does,
//                   reports "menu <entries, | between>" (a ticked one ends
//                   in " [x]", a dimmed one in " (off)"), saves
//                   "tray-menu.png" and picks the enabled entry of that
//                   title, at the top or in a sub-menu ("picked <title>"
//                   or "no menu item <title>")
//   menu            the same without picking anything
//   answer <text>   the next alert is answered with that button (else
//                   with its first)
//   state <name>    reports "state <name> shown|hidden enabled|disabled"
//                   of the widget of that object name
//   text <name>     reports "text <name> <text>" of the shown label or
//                   text view of that object name (line ends as \n)
//   shot <name> <file>  saves a picture of the shown window of that name
//   close <name>    closes the shown window of that name as its title
//                   bar would ("closed <name>" or "no window <name>")
//   click <name>    clicks the shown button of that object name ("clicked
//                   <name>" or "no button <name>")
//   choose <name> <text>  selects that item of the shown choice box of
//                   that object name ("chose <text>" or "no choice <text>")
//   await <name> <file>  waits (up to two minutes) for the window of that
//                   name to show a progress bar past its start, then saves
//                   its picture and reports "progress <value>/<maximum>"
//                   ("await no progress <name>" when it never does)
//   tray            watches the tray icon for two seconds and reports
//                   "tray <n> looks (last <name>), tip <tooltip>": how
//                   many different pictures it showed (2 or more: it
//                   blinks), a short name of the last one and its
//                   tooltip at the end ("no tray icon" without one)
//   quit            ends the program's event loop
// It also reports each alert, and each question sheet of the scheduler
// window, as the application's driver does ("alert <message>", "answered
// <button>"); a toolbar item is clicked by its identifier ("click
// DeleteItem"), each named window as it shows
// ("window <name> shown") and web pages the monitor opens ("opened
// <address>", which go no further).
#include "UiDriverSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTimer>

namespace {

class MonitorUiDriver : public QObject {
public:
    explicit MonitorUiDriver(const QString &folder)
        : QObject(qApp), mOut(folder, QString::fromLocal8Bit(qgetenv("SOLVANE_UI_DRIVER_PREFIX"))), mFeed(folder)
    {
        auto *catcher = new uidriver::UrlCatcher(mOut, this);
        QDesktopServices::setUrlHandler(QStringLiteral("https"), catcher, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), catcher, "openUrl");
        connect(&mTimer, &QTimer::timeout, this, &MonitorUiDriver::step);
        mTimer.start(20);
        mOut.report(QStringLiteral("driver started"));
    }

private:
    void step()
    {
        mAlerts.watch(mOut);
        watchWindows();
        if (!mWaitingForForm.isNull()) {
            typeReportWhenShown();
            return;
        }
        if (!mAwaited.isEmpty()) {
            saveWhenProgressing();
            return;
        }
        const std::optional<QString> line = mFeed.next();
        if (line)
            run(*line);
    }

    void run(const QString &line)
    {
        if (line.startsWith(QLatin1String("report "))) {
            mWaitingForForm = line.mid(7);
            mFormClock.start();
            typeReportWhenShown();
        } else if (line == QLatin1String("menu") || line.startsWith(QLatin1String("menu "))) {
            pickTrayMenuItem(line.mid(5));
        } else if (line.startsWith(QLatin1String("answer "))) {
            mAlerts.answerNextWith(line.mid(7));
        } else if (line.startsWith(QLatin1String("state "))) {
            const QString name = line.mid(6);
            QWidget *widget = nullptr;
            for (QWidget *w : QApplication::allWidgets())
                if (w->objectName() == name)
                    widget = w;
            if (!widget)
                mOut.report(QStringLiteral("no widget ") + name);
            else
                mOut.report(QStringLiteral("state %1 %2 %3")
                                .arg(name, widget->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"),
                                     widget->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled")));
        } else if (line.startsWith(QLatin1String("text "))) {
            const QString name = line.mid(5);
            QWidget *widget = nullptr;
            for (QWidget *w : QApplication::allWidgets())
                if (w->objectName() == name && w->isVisible())
                    widget = w;
            QString shown;
            if (auto *label = qobject_cast<QLabel *>(widget))
                shown = label->text();
            else if (auto *text = qobject_cast<QTextEdit *>(widget))
                shown = text->toPlainText();
            if (!widget)
                mOut.report(QStringLiteral("no widget ") + name);
            else
                mOut.report(QStringLiteral("text %1 %2").arg(name, shown.replace(u'\n', QLatin1String("\\n"))));
        } else if (line.startsWith(QLatin1String("shot "))) {
            QWidget *window = uidriver::visibleWindow(line.section(u' ', 1, 1));
            if (window)
                mOut.save(window, line.section(u' ', 2));
            else
                mOut.report(QStringLiteral("no window ") + line.section(u' ', 1, 1));
        } else if (line.startsWith(QLatin1String("close "))) {
            // As the title bar's close button does.
            QWidget *window = uidriver::visibleWindow(line.mid(6));
            if (window) {
                mOut.report(QStringLiteral("closed ") + line.mid(6));
                window->close();
            } else {
                mOut.report(QStringLiteral("no window ") + line.mid(6));
            }
        } else if (line.startsWith(QLatin1String("click "))) {
            auto *button = qobject_cast<QAbstractButton *>(visibleWidget(line.mid(6)));
            if (!button) {
                mOut.report(QStringLiteral("no button ") + line.mid(6));
            } else {
                mOut.report(QStringLiteral("clicked ") + line.mid(6));
                button->click();
            }
        } else if (line.startsWith(QLatin1String("choose "))) {
            auto *box = qobject_cast<QComboBox *>(visibleWidget(line.section(u' ', 1, 1)));
            const QString text = line.section(u' ', 2);
            const int index = box ? box->findText(text) : -1;
            if (index < 0) {
                mOut.report(QStringLiteral("no choice ") + text);
            } else {
                box->setCurrentIndex(index);
                mOut.report(QStringLiteral("chose ") + text);
            }
        } else if (line.startsWith(QLatin1String("await "))) {
            mAwaited = line.section(u' ', 1, 1);
            mAwaitedFile = line.section(u' ', 2);
            mAwaitClock.start();
            saveWhenProgressing();
        } else if (line == QLatin1String("tray")) {
            watchTray();
        } else if (line == QLatin1String("quit")) {
            mOut.report(QStringLiteral("quitting"));
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        } else if (!line.isEmpty()) {
            mOut.report(QStringLiteral("unknown command ") + line);
        }
    }

    void watchTray()
    {
        QSystemTrayIcon *tray = qApp->findChild<QSystemTrayIcon *>(QStringLiteral("statusItem"));
        if (!tray) {
            mOut.report(QStringLiteral("no tray icon"));
            return;
        }
        QSet<QByteArray> looks;
        QByteArray last;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 2000) {
            const QImage picture = tray->icon().pixmap(16, 16).toImage();
            last = QCryptographicHash::hash(
                QByteArray(reinterpret_cast<const char *>(picture.constBits()), picture.sizeInBytes()),
                QCryptographicHash::Md5);
            looks.insert(last);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // The last look's name tells two steady icons apart.
        mOut.report(QStringLiteral("tray %1 looks (last %2), tip %3")
                        .arg(looks.size())
                        .arg(QString::fromLatin1(last.toHex().left(8)), tray->toolTip()));
    }

    static QWidget *visibleWidget(const QString &name)
    {
        for (QWidget *w : QApplication::allWidgets())
            if (w->objectName() == name && w->isVisible())
                return w;
        return nullptr;
    }

    void saveWhenProgressing()
    {
        QWidget *window = uidriver::visibleWindow(mAwaited);
        QProgressBar *bar = window ? window->findChild<QProgressBar *>() : nullptr;
        if (bar && bar->maximum() > 0 && bar->value() > bar->minimum()) {
            mOut.save(window, mAwaitedFile);
            mOut.report(QStringLiteral("progress %1/%2").arg(bar->value()).arg(bar->maximum()));
            mAwaited.clear();
        } else if (mAwaitClock.elapsed() > 120000) {
            mOut.report(QStringLiteral("await no progress ") + mAwaited);
            mAwaited.clear();
        }
    }

    // The form opens at start from the command file, maybe after the
    // test's line: it is waited for, up to a minute.
    void typeReportWhenShown()
    {
        QWidget *form = uidriver::visibleWindow(QStringLiteral("sendErrorReportWindow"));
        if (!form) {
            if (mFormClock.elapsed() > 60000) {
                mOut.report(QStringLiteral("report no form"));
                mWaitingForForm.clear();
            }
            return;
        }
        const QStringList fields = mWaitingForForm.split(u'|');
        mWaitingForForm.clear();
        mOut.save(form, QStringLiteral("form.png"));
        QPointer<QWidget> shown = form;
        uidriver::typeErrorReport(this, mOut, form, fields, [this, shown] {
            if (shown)
                mOut.save(shown, QStringLiteral("form-filled.png"));
        });
    }

    void pickTrayMenuItem(const QString &title)
    {
        QMenu *menu = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("trayMenu"))
                menu = qobject_cast<QMenu *>(w);
        if (!menu) {
            mOut.report(QStringLiteral("no tray menu"));
            return;
        }
        // As a click on the tray icon: the menu refreshes its entries as it
        // is about to show.
        menu->popup(QPoint(20, 20));
        QApplication::processEvents();
        QStringList entries;
        QAction *found = nullptr;
        for (QAction *a : menu->actions()) {
            if (a->isSeparator() || !a->isVisible())
                continue;
            QString entry = a->text();
            if (a->isCheckable() && a->isChecked())
                entry += QStringLiteral(" [x]");
            if (!a->isEnabled())
                entry += QStringLiteral(" (off)");
            entries << entry;
            if (!title.isEmpty() && a->text() == title && a->isEnabled())
                found = a;
            // An entry of a sub-menu ("Scheduled Jobs") is picked the same way.
            if (a->menu() && !found && !title.isEmpty())
                for (QAction *sub : a->menu()->actions())
                    if (sub->text() == title && sub->isEnabled() && sub->isVisible())
                        found = sub;
        }
        // The picture first: a test may take it once the line shows.
        mOut.save(menu, QStringLiteral("tray-menu.png"));
        mOut.report(QStringLiteral("menu ") + entries.join(QStringLiteral(" | ")));
        if (title.isEmpty()) {
            menu->close();
            return;
        }
        if (!found) {
            mOut.report(QStringLiteral("no menu item ") + title);
            menu->close();
            return;
        }
        menu->close();
        mOut.report(QStringLiteral("picked ") + title);
        found->trigger();
    }

    void watchWindows()
    {
        QSet<QWidget *> shown;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || w->objectName().isEmpty() || qobject_cast<QMenu *>(w)
                || w->objectName() == QLatin1String("AlertPanel"))
                continue;
            shown.insert(w);
            if (!mShown.contains(w))
                mOut.report(QStringLiteral("window %1 shown").arg(w->objectName()));
        }
        mShown = shown;
    }

    uidriver::Output mOut;
    uidriver::CommandFeed mFeed;
    uidriver::AlertWatcher mAlerts;
    QTimer mTimer;
    QString mWaitingForForm;
    QElapsedTimer mFormClock;
    QString mAwaited, mAwaitedFile;
    QElapsedTimer mAwaitClock;
    QSet<QWidget *> mShown;
};

void startDriver()
{
    const QString folder = QString::fromLocal8Bit(qgetenv("SOLVANE_UI_DRIVER_OUT"));
    if (folder.isEmpty())
        return;
    // Run once the event loop runs: the application object is still being
    // made when this is called. Programs the monitor starts inherit the
    // preload; the driver stays idle in those without widgets.
    QMetaObject::invokeMethod(
        qApp,
        [folder] {
            if (qobject_cast<QApplication *>(QCoreApplication::instance()))
                new MonitorUiDriver(folder);
        },
        Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
