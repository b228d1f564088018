// A test driver loaded into the real program (LD_PRELOAD) for the
// end-to-end tests: the program itself is unchanged. When the environment
// names a folder in SOLVANE_UI_DRIVER_OUT, the driver waits for the main
// window to show the login view, notes which field has the focus, saves a
// screenshot ("login.png"), types the two lines of "type.txt" in that
// folder when it exists (name, Tab, password, Return), waits until the
// window leaves the login view, and saves "signed-in.png". What it sees
// goes line by line into "driver.txt" there.
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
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
        mTimer.start(100);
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
            mState = State::Done;
            // Let the tab pages lay themselves out before the picture.
            QTimer::singleShot(500, this, [this] {
                if (QWidget *w = mainWindow())
                    save(w, QStringLiteral("signed-in.png"));
                report(QStringLiteral("signed-in"));
            });
            mTimer.stop();
        }
    }

    enum class State { WaitingForLogin, SigningIn, Done };
    QString mFolder;
    QTimer mTimer;
    State mState = State::WaitingForLogin;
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
