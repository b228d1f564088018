// The monitor program composes its objects in one place and checks, once
// started, that every hook it needs is answered: the real monitor as
// nobody against the real daemon, its trace read for the census.
#include "MonitorEndToEndSupport.h"

#include "interface/SingleInstance.h"
#include "monitor/MonitorComposition.h"
#include "monitor/tray/MonitorTray.h"
#include "platform/NotificationBus.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/AlertAsker.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QStyle>

namespace {
const QString kNobody = QStringLiteral("nobody");
const QString kUser = QStringLiteral("alice@example.com");
} // namespace

#if defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)
class MonitorCompositionEndToEnd : public WindowEndToEndFixture {
protected:
    // The signed-in account's home handed to nobody, the daemon, and the
    // monitor program started as nobody.
    void startMonitorAsNobody()
    {
        root.makeDir("/var/log/solvane");
        root.makeDir("/home/nobody");
        // The trace is read from this folder. It is made, like the login details, before the home
        // is handed over, so that nobody owns them and the monitor can write there.
        ASSERT_TRUE(QDir().mkpath(share() + "/Logs"));
        ASSERT_TRUE(writeStandinLoginDetails(home, kUser, kNobody, "store1.example"));
        // The hand-over returns its error as text, and an empty string means success.
        ASSERT_EQ(handHomeToUser(), QString());
        ASSERT_TRUE(startDaemon());
        // The process must be prepared before start(), since a running child no longer takes a
        // changed user or environment.
        prepareAsNobody(monitor, root.path(), home, {});
        monitor.start(QStringLiteral(SOLVANE_MONITOR_BINARY), QStringList());
        ASSERT_TRUE(monitor.waitForStarted(10000));
    }
    QString share() const { return home + "/.local/share/Solvane"; }
    // The whole file is read anew on each call. A file that does not exist yet gives an empty
    // string, so a wait polling this simply goes on until the monitor has written it.
    QString trace() const
    {
        QFile f(share() + "/Logs/MonitorTrace.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    void TearDown() override
    {
        // A failed ASSERT leaves a test before its own kill, so the monitor may still run here. It
        // is ended before the base class clears up what it works on.
        if (monitor.state() != QProcess::NotRunning) {
            monitor.kill();
            monitor.waitForFinished(10000);
        }
        WindowEndToEndFixture::TearDown();
    }

    QProcess monitor;
};

TEST_F(MonitorCompositionEndToEnd, EveryHookTheMonitorNeedsIsAnswered)
{
    // An ASSERT inside the helper returns from the helper only; this macro ends the test as well,
    // which would otherwise go on without a monitor.
    ASSERT_NO_FATAL_FAILURE(startMonitorAsNobody());
    // The result is kept and asserted after the kill, so a timeout also leaves no monitor running.
    const bool traced = waitFor([&] { return trace().contains("Hook census: "); }, 60000);
    const QString text = trace();
    monitor.kill();
    monitor.waitForFinished(10000);
    ASSERT_TRUE(traced) << "the monitor traced no census: " << text.right(2000).toStdString();

    QStringList missing;
    // The capture takes the hook's name, the text between the colon and " (installed by ". All
    // names are gathered first, so one failure lists every unanswered hook.
    static const QRegularExpression line(QStringLiteral("Hook not installed: (.+) \\(installed by "));
    for (auto it = line.globalMatch(text); it.hasNext();)
        missing << it.next().captured(1);
    EXPECT_TRUE(missing.isEmpty()) << "hooks the monitor leaves unanswered: "
                                   << missing.join(QStringLiteral(", ")).toStdString();
    // No complaint in the trace is not enough; the monitor must also say that the census came out
    // complete.
    EXPECT_TRUE(text.contains("All monitor hooks are installed")) << text.right(2000).toStdString();
    // Composed before the controller's start-up ended, not in place of it.
    EXPECT_LT(text.indexOf("Exit of awakeFromNib"), text.indexOf("Hook census: "));
}

// The application's language notice, to the real monitor as nobody: its
// own account's writes the language order and, the application not
// running, the monitor keeps running; another account's changes nothing.
TEST_F(MonitorCompositionEndToEnd, ALanguageNoticeOfItsOwnAccountOnlyIsFollowed)
{
    ASSERT_NO_FATAL_FAILURE(startMonitorAsNobody());
    // The notices wait for the census, since by then the monitor has its hooks in place.
    ASSERT_TRUE(waitFor([&] { return trace().contains("Hook census: "); }, 60000)) << trace().right(2000).toStdString();
    const QString bus = HVLocalizedString(QStringLiteral("NotificationBusFolder"));
    const auto notice = [](const QString &user, const QString &language) {
        return QVariantMap{{QStringLiteral("userName"), user}, {QStringLiteral("language"), language}};
    };
    const QString languages = share() + "/Languages.plist";
    auto order = [&] { return PropertyList::readDictionary(languages).value(QStringLiteral("AppleLanguages")).toStringList(); };
    // The post is repeated until it reports a count above zero, so a notice sent before anyone
    // listens is not lost to the test.
    ASSERT_TRUE(waitFor([&] { return NotificationBus::post(bus, QStringLiteral("changeLanguage"), notice(kUser, "fr")) > 0; },
                        30000));
    ASSERT_TRUE(waitFor([&] { return order() == QStringList{"fr", "en", "es", "de"}; }, 30000)) << order().join(u',').toStdString();
    // Had this one been followed, "de" would stand first in the order checked at the end.
    NotificationBus::post(bus, QStringLiteral("changeLanguage"), notice(QStringLiteral("bob@example.com"), "de"));
    // A notice after it shows the first was handled.
    NotificationBus::post(bus, HVLocalizedString(QStringLiteral("ViewLogs")));
    const bool viewed = waitFor([&] { return trace().contains("Showing the session logs"); }, 30000);
    // The state is taken before the kill; afterwards it would say nothing about whether the notice
    // ended the monitor.
    const bool running = monitor.state() == QProcess::Running;
    monitor.kill();
    monitor.waitForFinished(10000);
    ASSERT_TRUE(viewed) << trace().right(2000).toStdString();
    EXPECT_EQ(order(), (QStringList{"fr", "en", "es", "de"}));
    EXPECT_TRUE(running) << "the application does not run: the monitor keeps running";
}
#endif

// The monitor as composed at its start shows its alert panels with the
// application's icon, not the platform's generic information icon.
class MonitorCompositionAlerts : public MonitorTest {};

TEST_F(MonitorCompositionAlerts, AlertPanelsShowTheApplicationsIcon)
{
    // The cast gives null if the test program runs on a plain QCoreApplication, which cannot show
    // widgets.
    QApplication *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // The composition takes the instance by reference. The inner block ends the composition first,
    // while the instance still exists.
    SingleInstance instance(SingleInstance::monitor());
    {
        monitor::MonitorComposition composition(*app, instance);
        AlertAsker *panel = AlertAsker::installed();
        ASSERT_NE(panel, nullptr);
        // The call has to return with the panel still open, because the search below looks for a
        // visible one.
        panel->ask(QStringLiteral("No backup operation is in progress"), QStringLiteral("Solvane"), QStringLiteral("OK"));
        QWidget *shown = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("AlertPanel") && w->isVisible())
                shown = w;
        ASSERT_NE(shown, nullptr);
        auto *icon = shown->findChild<QLabel *>(QStringLiteral("icon"));
        ASSERT_NE(icon, nullptr);
        // QImage's == also compares size and format, so the images are brought to one format, and
        // the panel must draw its icon at 48 by 48 to match.
        const QImage drawn = icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage application =
            monitor::iconForKey(QStringLiteral("ApplicationIcon")).pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage generic = shown->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48).toImage()
                                   .convertToFormat(QImage::Format_ARGB32);
        // Two null images would compare equal, so the expected icon must first prove to exist.
        ASSERT_FALSE(application.isNull());
        EXPECT_EQ(drawn, application) << "the panel does not show the application's icon";
        EXPECT_NE(drawn, generic);
        QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
        EXPECT_TRUE(shown->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + "/monitor-alert-icon.png"));
        shown->hide();
        // The installed asker is global. It is taken out while the composition still exists, so
        // later tests do not find a pointer to its panel.
        AlertAsker::install(nullptr);
    }
    // The window icon belongs to the whole process, so it is reset for the tests that follow.
    QApplication::setWindowIcon(QIcon());
}

// The application's "ReloadPreferences", in the monitor as composed: the
// continuous-protection item follows the account's setting file.
class MonitorCompositionPreferences : public MonitorTest {};

TEST_F(MonitorCompositionPreferences, ReloadPreferencesSetsTheContinuousProtectionItem)
{
    QApplication *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // The account is on disk before the composition starts the controller, as the setting file is
    // looked up in that account's folder.
    ASSERT_TRUE(PropertyList::writeFile(userFile(".local/share/Solvane/LastUserLoginDetails.plist"),
                                        QVariantMap{{"Username", kUser}, {"SolvaneUsername", kUser}, {"isVorn", true}}));
    const QString cdp = userFile(".local/share/Solvane/Accounts/" + kUser + "/CDP.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(cdp).path()));
    SingleInstance instance(SingleInstance::monitor());
    {
        monitor::MonitorComposition composition(*app, instance);
        monitor::SolvaneMonitorController &controller = composition.controller();
        // The second pass matters: an item that was switched on and never off again would pass
        // with "1" alone.
        for (const char *enabled : {"1", "0"}) {
            ASSERT_TRUE(PropertyList::writeFile(cdp, QVariantMap{{"Enabled", enabled}}));
            // The notice is handed straight to the controller, so this test does not depend on the
            // bus delivering it.
            controller.notificationReceived(HVLocalizedString(QStringLiteral("ReloadPreferences")));
            const monitor::MenuItem *item = controller.menu().item(monitor::MenuTag::ContinuousProtection);
            ASSERT_NE(item, nullptr);
            EXPECT_TRUE(item->visible) << enabled;
            // The checked state is optional, and an empty optional is not equal to false: with "0"
            // the item must be plainly unchecked, not without a state.
            EXPECT_EQ(item->checked, std::optional<bool>(QByteArray(enabled) == "1")) << enabled;
        }
        AlertAsker::install(nullptr);
    }
    QApplication::setWindowIcon(QIcon());
}
