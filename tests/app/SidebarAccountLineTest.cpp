// The account line under the tab list: the quota record (scrambled "%lf"
// megabytes, the user's 0600 file), the quota texts, the shortened titles,
// the mini boxes' percentage rule, who sees which button, and the line as
// a sign-in leaves it in the real window.
#include "AppTestSupport.h"
#include "TestRoot.h"
#include "HttpStandInTest.h"
#include "ScriptedAlertAsker.h"
#include "user/User.h"
#include "settingskeys/Program.h"

#include "LoginHandOver.h"
#include "LoginView.h"
#include "LogViewerMarker.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "QuotaRecord.h"
#include "QuotaCallbacks.h"
#include "ClassicQuotaCall.h"
#include "UrlCatcher.h"
#include "SVMainController.h"
#include "SVMainWindow.h"
#include "SVTabViewController.h"
#include "SidebarAccountLine.h"
#include "SidebarRules.h"
#include "VisualHelpOverlay.h"
#include "SignInPage.h"
#include "ThinClient.h"
#include "platform/NotificationBus.h"
#include "EventLoopWait.h"
#include "interface/Gauges.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "utility/HavrelExtension.h"
#include "registries/SVSupportFileManager.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QElapsedTimer>
#include "platform/Timing.h"
#include <QDir>
#include <memory>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QPushButton>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

QString interfaceTrace()
{
    QFile f(Paths::standardize(HVLocalizedString(QStringLiteral("AppInterfaceTraceFilePath"))));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class QuotaRecordTest : public ApplicationFixture {
protected:
    QString path() const { return root.path() + QStringLiteral("/user/UserDetails.plist"); }
    QVariantMap stored() const { return PropertyList::readDictionary(path()); }
};

} // namespace

TEST_F(QuotaRecordTest, StoresScrambledMegabytesAndReadsEveryForm)
{
    // -5 used is stored as 0; the folder is made; the file is the user's, 0600.
    ASSERT_TRUE(QuotaRecord::update(path(), {{QuotaRecord::kTotal, 10240.0}, {QuotaRecord::kUsed, -5.0}}));
    QVariantMap r = stored();
    EXPECT_EQ(HavrelExtension::decryptedString(r.value(QuotaRecord::kTotal).toString()), QStringLiteral("10240.000000"));
    EXPECT_EQ(HavrelExtension::decryptedString(r.value(QuotaRecord::kUsed).toString()), QStringLiteral("0.000000"));
    EXPECT_NE(r.value(QuotaRecord::kTotal).toString(), QStringLiteral("10240.000000"));   // not in the clear
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // A total of 0 (or none) writes nothing: the known total stays.
    EXPECT_FALSE(QuotaRecord::update(path(), {{QuotaRecord::kTotal, 0.0}, {QuotaRecord::kUsed, 12.0}}));
    EXPECT_FALSE(QuotaRecord::update(path(), {{QuotaRecord::kUsed, 12.0}}));
    EXPECT_EQ(QuotaRecord::figures(QuotaRecord::read(path())).totalMB, 10240.0);

    // Readers take plain numbers and texts too; no total reads as 5120,
    // negative used as 0; other keys are kept by a write.
    struct Case {
        QVariantMap file;
        double total;
        double used;
    } cases[] = {
        {{{"USEDQUOTASIZE", 7.0}, {"Other", "x"}}, 5120, 7},
        {{{"TOTALQUOTASIZE", "100.5"}, {"USEDQUOTASIZE", -5}}, 100.5, 0},
        {{{"TOTALQUOTASIZE", HavrelExtension::encryptedString("300.000000")}, {"USEDQUOTASIZE", "not a number"}}, 300, 0},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(PropertyList::writeFile(path(), c.file));
        const QuotaRecord::Figures f = QuotaRecord::figures(QuotaRecord::read(path()));
        EXPECT_EQ(f.totalMB, c.total);
        EXPECT_EQ(f.usedMB, c.used);
    }
    ASSERT_TRUE(PropertyList::writeFile(path(), cases[0].file));
    ASSERT_TRUE(QuotaRecord::update(path(), {{QuotaRecord::kTotal, "50.000000"}, {QuotaRecord::kUsed, "1.5"}}));
    EXPECT_EQ(stored().value("Other").toString(), QStringLiteral("x"));

    // A missing or broken file reads as 0 and 0.
    QFile::remove(path());
    EXPECT_EQ(QuotaRecord::figures(QuotaRecord::read(path())).totalMB, 0.0);
}

TEST_F(QuotaRecordTest, TotalOnlyKeepsTheStoredUsedFigure)
{
    ASSERT_TRUE(QuotaRecord::updateTotalOnly(path(), {{QuotaRecord::kTotal, "100"}, {QuotaRecord::kUsed, "40"}}));
    EXPECT_EQ(QuotaRecord::figures(QuotaRecord::read(path())).usedMB, 40.0);   // no file: as given
    ASSERT_TRUE(QuotaRecord::updateTotalOnly(path(), {{QuotaRecord::kTotal, "200"}, {QuotaRecord::kUsed, "0"}}));
    const QuotaRecord::Figures f = QuotaRecord::figures(QuotaRecord::read(path()));
    EXPECT_EQ(f.totalMB, 200.0);
    EXPECT_EQ(f.usedMB, 40.0);
}

TEST(QuotaTexts, ClassicReplyPercentageAndLines)
{
    struct Reply {
        QByteArray text;
        bool parsed;
    } replies[] = {
        {"10485760:5242880", true},
        {" 10485760 : 5242880\n", true},
        {"10485760", false},
        {"1:2:3", false},
        {"<HTML>:x", false},
    };
    for (const Reply &r : replies) {
        const auto f = QuotaRecord::parseClassicReply(r.text);
        ASSERT_EQ(f.has_value(), r.parsed) << r.text.constData();
        if (f) {
            EXPECT_EQ(f->totalMB, 10240.0);
            EXPECT_EQ(f->usedMB, 5120.0);
            EXPECT_EQ(QuotaRecord::percentage(f->usedMB, f->totalMB), 50);
        }
    }
    EXPECT_EQ(QuotaRecord::percentage(5, 0), 0);
    EXPECT_EQ(QuotaRecord::percentage(300, 100), 100);
    EXPECT_EQ(QuotaRecord::percentage(300, 100, false), 300);

    const QuotaRecord::Figures used{51200, 1536};
    const QuotaRecord::Figures unused{51200, 0};
    struct Line {
        QuotaRecord::Figures f;
        QuotaRecord::SignInKind kind;
        const char *text;
        int percent;
    } lines[] = {
        {used, {true, false, false}, "1.5 GB of 50 GB used", 3},
        {used, {true, true, false}, "Used space: 1.5 GB", -1},
        {used, {true, false, true}, "Used space: 1.5 GB", -1},
        {unused, {true, false, false}, "Quota : 50 GB", 0},
        {unused, {true, true, false}, "Calculating Quota...", -1},
        {unused, {true, false, true}, "Calculating Quota...", -1},
        // The sign-in gave no quota at all.
        {used, {true, false, false, false}, "Used space: 1.5 GB", -1},
        {unused, {true, false, false, false}, "Calculating Quota...", -1},
    };
    for (const Line &l : lines) {
        const QuotaRecord::Line got = QuotaRecord::signInLine(l.f, l.kind);
        EXPECT_EQ(got.text.toStdString(), l.text);
        EXPECT_EQ(got.percent, l.percent) << l.text;
    }
    // The kind from the sign-in's records: a sub-account is the one the
    // account details mark, whatever the plan type says.
    const QVariantMap quota{{"SolvaneQuota", "53687091200"}, {"SolvaneQuotaUsed", "1610612736"}};
    const QVariantMap noneUsed{{"SolvaneQuota", "53687091200"}, {"SolvaneQuotaUsed", "0"}};
    struct Account {
        const char *what;
        QVariantMap user;
        QVariantMap account;
        QString plan;
        const char *text;
    } accounts[] = {
        {"a sub-account on its parent's plan", quota, {{"SubAccount", "true"}}, "Personal", "Used space: 1.5 GB"},
        {"a sub-account with nothing used", noneUsed, {{"SubAccount", "true"}}, "Business", "Calculating Quota..."},
        {"a plan named so, not a sub-account", quota, {{"SubAccount", "false"}}, "SubAccount", "1.5 GB of 50 GB used"},
        {"a mobile-only plan", quota, {{"SubAccount", "false"}}, "MobileOnly", "Used space: 1.5 GB"},
    };
    for (const Account &a : accounts) {
        const QuotaRecord::Line got = QuotaRecord::signInLine(
            QuotaRecord::fromSignInDetails(a.user), QuotaRecord::signInKindOf(a.user, a.account, a.plan));
        EXPECT_EQ(got.text.toStdString(), a.text) << a.what;
    }

    bool hasUsed = true;
    const QuotaRecord::Figures fromDetails =
        QuotaRecord::fromSignInDetails({{"SolvaneQuota", "53687091200"}}, &hasUsed);
    EXPECT_FALSE(hasUsed);
    EXPECT_EQ(fromDetails.totalMB, 51200.0);
}

TEST(SidebarRulesTest, TitlesPercentagesAndButtons)
{
    const QString n21 = QStringLiteral("abcdefghijklmnopqrstu");
    const QString n22 = n21 + QStringLiteral("v");
    EXPECT_EQ(SidebarRules::accountButtonTitle(n21), n21);
    EXPECT_EQ(SidebarRules::accountButtonTitle(n22), QStringLiteral("abcdefgh...opqrstuv"));
    // The tooltip: none for a name shown whole, the full name when the
    // title shortens it, and always from 28 characters.
    const QString n27 = n22 + QStringLiteral("wxyzA"), n28 = n27 + QStringLiteral("B");
    EXPECT_EQ(SidebarRules::accountButtonTooltip(n21), QString());
    EXPECT_EQ(SidebarRules::accountButtonTooltip(n22), n22);
    EXPECT_EQ(SidebarRules::accountButtonTooltip(n27), n27);
    EXPECT_EQ(SidebarRules::accountButtonTooltip(n28), n28);
    EXPECT_EQ(SidebarRules::quotaLabelText(QStringLiteral("1.5 GB of 50 GB used")), QStringLiteral("1.5 GB of 50 GB used"));

    for (const char *hidden : {"0%", "0 %", "", "abc", "0.5%"})
        EXPECT_FALSE(SidebarRules::showsMiniPercentage(QString::fromLatin1(hidden))) << hidden;
    for (const char *shown : {"1%", " 42 %", "100%"})
        EXPECT_TRUE(SidebarRules::showsMiniPercentage(QString::fromLatin1(shown))) << shown;

    struct Case {
        const char *plan;
        bool storage;
        bool privateCloud;
        bool upgrade, levelBar, percentage;
    } cases[] = {
        {"PAID", false, false, false, true, true},
        {"Personal", true, false, true, true, true},
        {"SubAccount", true, false, false, true, true},
        {"Unlimited", true, false, false, true, true},
        {"MobileOnly", true, false, true, false, true},
        {"Personal", true, true, false, false, false},
    };
    for (const Case &c : cases) {
        const SidebarRules::Buttons b = SidebarRules::buttonsFor(QString::fromLatin1(c.plan), c.storage, c.privateCloud);
        EXPECT_EQ(b.upgrade, c.upgrade) << c.plan;
        EXPECT_EQ(b.levelBar, c.levelBar) << c.plan;
        EXPECT_EQ(b.percentage, c.percentage) << c.plan;
        EXPECT_TRUE(b.viewLogs);
    }
}

namespace {

class AccountLineShellTest : public ApplicationFixture {
protected:
    // The names of the notices posted on the program's bus, as the monitor
    // hears them.
    static std::unique_ptr<NotificationBus::Listener> listenOnBus(QStringList &heard)
    {
        const QString bus = HVLocalizedString(QStringLiteral("NotificationBusFolder"));
        if (!QDir().mkpath(bus))
            return nullptr;
        auto listener = std::make_unique<NotificationBus::Listener>(bus);
        QObject::connect(listener.get(), &NotificationBus::Listener::noticeReceived,
                         [&heard](const NotificationBus::Notice &n) { heard << n.name; });
        return listener;
    }
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        ShellViews views = recorded.views();
        views.login = nullptr;
        controller.setViews(views);
        controller.awakeFromNib();
        page = dynamic_cast<SignInPage *>(controller.loginPage());
    }
    // A storage account signed in, on the test's clock.
    void signInStorageAccount(Timing::FakeClock &clock)
    {
        Timing::setClock(&clock);
        page->handOver()->loginSuccessfulWithDetails({{"SolvaneUsername", "ann"}, {"SolvaneQuota", "1073741824"}},
                                                     {{"IsVorn", true}, {"SubAccount", "false"}});
    }
    // The busy mark locks the line until the utility's run has ended
    // (here it fails: no utility is installed in the test root).
    void waitWhileQuotaBusy(Timing::FakeClock &clock)
    {
        QElapsedTimer wait;
        wait.start();
        while (controller.tabViewController()->isQuotaBusy() && wait.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            clock.advance(1);   // the utility's retries wait on the timing layer
        }
        EXPECT_FALSE(controller.tabViewController()->isQuotaBusy());
    }
    // The account stand-in's store, where every recalculation is answered
    // with reply; empty when it cannot be written.
    QString accountScriptStore(const QByteArray &reply)
    {
        const QString store = root.file(QStringLiteral("/account-store"));
        QFile file(store + QStringLiteral("/recalculate-reply"));
        if (!QDir().mkpath(store) || !file.open(QIODevice::WriteOnly) || file.write(reply) != reply.size())
            return QString();
        return store;
    }
    RecordedViews recorded;
    SVMainController controller;
    SignInPage *page = nullptr;
};

} // namespace

TEST_F(AccountLineShellTest, SignInStoresTheQuotaAndShowsTheLine)
{
    ASSERT_TRUE(page);
    SVMainWindow *window = controller.mainWindow();
    SidebarAccountLine *line = window->accountLine();
    EXPECT_FALSE(line->quotaLabel()->isVisibleTo(window));   // nobody signed in

    const QVariantMap user{{"SolvaneUsername", "a.very.long.account.name@example.com"},
                           {"SolvaneQuota", "53687091200"},
                           {"SolvaneQuotaUsed", "1610612736"}};
    page->handOver()->loginSuccessfulWithDetails(user, {{"IsVorn", true}, {"SubAccount", "false"}});
    ASSERT_FALSE(window->isShowingLoginContainer());

    const QString record = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::UserDetailsPath);
    const QVariantMap stored = PropertyList::readDictionary(record);
    EXPECT_EQ(HavrelExtension::decryptedString(stored.value("TOTALQUOTASIZE").toString()), QStringLiteral("51200.000000"));
    EXPECT_EQ(HavrelExtension::decryptedString(stored.value("USEDQUOTASIZE").toString()), QStringLiteral("1536.000000"));
    EXPECT_EQ(QFileInfo(record).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    // The service's figures are binary megabytes, shown in the quota's
    // own binary units; its tip says a click reads the figures again.
    EXPECT_EQ(line->quotaLabel()->text(), QStringLiteral("1.5 GB of 50 GB used"));
    EXPECT_EQ(line->quotaLabel()->toolTip(), QStringLiteral("1.5 GB of 50 GB used\nClick to update the storage used"));
    EXPECT_EQ(line->levelBar()->state().storedPercentage(), 3);
    EXPECT_TRUE(line->quotaLabel()->isVisibleTo(window));
    EXPECT_TRUE(line->viewLogsButton()->isVisibleTo(window));
    EXPECT_TRUE(line->upgradeButton()->isVisibleTo(window));
    EXPECT_EQ(line->accountNameButton()->toolTip(), user.value("SolvaneUsername").toString());
    EXPECT_EQ(line->accountNameButton()->text().size(), 19);

    // The account menu button shows only once a menu is attached (the
    // sign-in page attaches the account menu when it starts).
    EXPECT_EQ(line->accountMenuButton()->isVisibleTo(window), controller.tabViewController()->accountMenu() != nullptr);
    QMenu menu;
    menu.addAction(QStringLiteral("Sign Out"));
    controller.tabViewController()->setAccountMenu(&menu);
    EXPECT_TRUE(line->accountMenuButton()->isVisibleTo(window));
    EXPECT_EQ(line->accountMenuButton()->menu(), &menu);
    // A screen reader names the arrow button by what it opens.
    QAccessibleInterface *button = QAccessible::queryAccessibleInterface(line->accountMenuButton());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Account menu"));

    QApplication::processEvents();
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    ASSERT_TRUE(window->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/sidebar-quota-line.png")));
}

namespace {


void setStamp(const QString &path, qint64 secs)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(secs), QFileDevice::FileModificationTime));
}

class LogViewerModeTest : public ApplicationFixture {
protected:
    RecordedViews recorded;
};

} // namespace

TEST_F(LogViewerModeTest, TheMarkerOpensTheViewerOnceAndLoginLeavesTheMode)
{
    const QString marker = SVMainController::logViewerMarkerPath();
    root.writeFile(QStringLiteral("/var/lib/solvane/ViewLogsInSolvane"), QByteArray());
    ASSERT_TRUE(QFileInfo::exists(marker));
    {
        SVMainController controller;
        controller.setViews(recorded.views());
        controller.awakeFromNib();
        SVMainWindow *window = controller.mainWindow();
        EXPECT_TRUE(controller.isLogViewerMode());
        EXPECT_EQ(recorded.log.count("hooks.openLogViewer"), 1);
        const QString trace = interfaceTrace();
        EXPECT_TRUE(trace.contains(QStringLiteral("-------   loadViewLog (ELSE BLOCK)  --------")));
        EXPECT_TRUE(trace.contains(QStringLiteral("-------   loadViewLog END  --------")));
        auto *login = window->findChild<QPushButton *>(QStringLiteral("loginToYourAccountButton"));
        auto *open = window->findChild<QPushButton *>(QStringLiteral("openLogViewerButton"));
        ASSERT_TRUE(login && open);
        EXPECT_TRUE(login->isVisibleTo(window));
        EXPECT_FALSE(window->sidebar()->isEnabled());
        EXPECT_FALSE(controller.loginPage()->widget()->isVisibleTo(window));
        EXPECT_FALSE(window->accountLine()->viewLogsButton()->isVisibleTo(window));
        QApplication::processEvents();
        QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
        EXPECT_TRUE(window->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/log-viewer-mode.png")));

        open->click();
        EXPECT_EQ(recorded.log.count("hooks.openLogViewer"), 2);
        login->click();
        EXPECT_FALSE(controller.isLogViewerMode());
        EXPECT_TRUE(controller.loginPage()->widget()->isVisibleTo(window));
    }
    // The same marker (the user cannot delete root's file) does not ask
    // again; a new marker does.
    root.writeFile(QStringLiteral("/var/lib/solvane/ViewLogsInSolvane"), QByteArray());
    setStamp(marker, 1700000000);
    ASSERT_TRUE(LogViewerMarker::markShown(marker, SVMainController::logViewerShownForPath()));
    root.writeFile(QStringLiteral("/var/lib/solvane/ViewLogsInSolvane"), QByteArray());
    setStamp(marker, 1700000000);
    EXPECT_FALSE(LogViewerMarker::shouldShow(marker, SVMainController::logViewerShownForPath()));
    {
        SVMainController controller;
        controller.setViews(recorded.views());
        controller.awakeFromNib();
        EXPECT_FALSE(controller.isLogViewerMode());
        EXPECT_TRUE(controller.loginPage()->widget()->isVisibleTo(controller.mainWindow()));
    }
    setStamp(marker, 1700000100);
    EXPECT_TRUE(LogViewerMarker::shouldShow(marker, SVMainController::logViewerShownForPath()));
}

TEST_F(AccountLineShellTest, AQuotaClickAsksTheQuotaFileFirstAndTheServerWithinFiveMinutes)
{
    ASSERT_TRUE(page);
    Timing::FakeClock clock;
    signInStorageAccount(clock);
    SVTabViewController *tabs = controller.tabViewController();
    auto clickAndSettle = [&] {
        controller.quotaClicked();
        waitWhileQuotaBusy(clock);
    };
    const auto asked = [](const char *kind) { return int(interfaceTrace().count(QStringLiteral("Quota asked for ") + kind)); };
    // The sign-in itself asks the server once.
    EXPECT_EQ(asked("live"), 1);
    EXPECT_EQ(asked("FromFile"), 0);
    waitWhileQuotaBusy(clock);
    struct Step {
        qint64 advanceMs;
        int fromFile, live;   // requests of each kind so far
    };
    // The stored figures first; again within 5 minutes of that the server;
    // 5 whole minutes after it the stored figures again.
    const QList<Step> steps{{0, 1, 1}, {4 * 60 * 1000, 1, 2}, {30 * 1000, 1, 3}, {2 * 60 * 1000, 2, 3}};
    for (const Step &step : steps) {
        clock.advance(step.advanceMs);
        clickAndSettle();
        EXPECT_EQ(asked("FromFile"), step.fromFile);
        EXPECT_EQ(asked("live"), step.live);
    }
    EXPECT_TRUE(interfaceTrace().contains(QStringLiteral("Quota Details failed")));
    // A failed run leaves the link that asks again.
    EXPECT_EQ(tabs->quotaText(), QStringLiteral("Click to calculate used quota"));
    EXPECT_TRUE(tabs->isQuotaLink());
    EXPECT_TRUE(controller.mainWindow()->accountLine()->quotaLabel()->text().contains(QStringLiteral("<a ")));
    Timing::setClock(nullptr);
}

// A storage account's line reads the server's figures again when a backup
// or a delete ends (the run changed them), with no click.
TEST_F(AccountLineShellTest, TheEndOfABackupReadsAStorageAccountsQuotaAgain)
{
    ASSERT_TRUE(page);
    Timing::FakeClock clock;
    signInStorageAccount(clock);
    SVTabViewController *tabs = controller.tabViewController();
    const auto live = [] { return int(interfaceTrace().count(QStringLiteral("Quota asked for live"))); };
    // Past the sign-in's own question.
    waitWhileQuotaBusy(clock);
    const int before = live();
    controller.setBackupOrDeleteInProgress(false);
    EXPECT_EQ(live(), before + 1);
    EXPECT_TRUE(tabs->isQuotaBusy());
    // While the figures are read the red pie stands beside the line.
    PieIndicator *pie = controller.mainWindow()->accountLine()->busyIndicator();
    EXPECT_FALSE(pie->isHidden());
    const QImage pieShot = pie->grab().toImage();
    const QColor rim = pieShot.pixelColor(pieShot.width() / 2, 1);
    EXPECT_TRUE(rim.red() > 200 && rim.green() < 120 && rim.blue() < 120) << rim.name().toStdString();
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(controller.mainWindow()->accountLine()->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR)
                                                                    + "/account-line-quota-busy.png"));
    // One question at a time: an end meanwhile asks nothing more.
    controller.setBackupOrDeleteInProgress(false);
    EXPECT_EQ(live(), before + 1);
    waitWhileQuotaBusy(clock);
    EXPECT_TRUE(pie->isHidden());
    Timing::setClock(nullptr);
}

TEST_F(AccountLineShellTest, AClassicRecalculationIsAskedFirstAndRunsOnceADay)
{
    ASSERT_TRUE(page);
    // The account script answers each recalculation (a failed one holds
    // the line until its hourly retry answers).
    const QString scriptStore = accountScriptStore("1048576:524288");
    ASSERT_FALSE(scriptStore.isEmpty());
    std::unique_ptr<StandIn> script =
        StandIn::start(root.path(), QStringLiteral("serve"), {QStringLiteral("--store"), scriptStore});
    ASSERT_TRUE(script);
    // A second one, where the script is found after the first has gone
    // (started before the test's clock: the start waits on real time).
    ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/moved")));
    std::unique_ptr<StandIn> moved = StandIn::start(root.path() + QStringLiteral("/moved"), QStringLiteral("serve"),
                                                    {QStringLiteral("--store"), scriptStore});
    ASSERT_TRUE(moved);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(script->port());
    const QString deployment = Paths::rooted(HVLocalizedString(QStringLiteral("DeploymentSettingsFilePath")));
    ASSERT_FALSE(deployment.isEmpty());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(deployment).path()));
    ASSERT_TRUE(PropertyList::writeFile(deployment, QVariantMap{{"AccountScriptHost", host}}));
    SettingsKeyTable::reset();
    ASSERT_EQ(HVLocalizedString(QStringLiteral("AccountScriptHost")), host);
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    ScriptedAlertAsker asker;
    AlertAsker::install(&asker);
    // Each recalculation shows the line busy; counted here, not in the
    // trace file, which the days the fake clock skips may fill past its
    // cap (the channel's reconnection lines) and empty.
    int recalculations = 0;
    bool wasBusy = false;
    QObject::connect(controller.tabViewController(), &SVTabViewController::accountLineChanged, [&] {
        const bool busy = controller.tabViewController()->isQuotaBusy();
        if (busy && !wasBusy)
            ++recalculations;
        wasBusy = busy;
    });
    page->handOver()->loginSuccessfulWithDetails({{"SolvaneUsername", "carl"}, {"SolvaneQuota", "1073741824"}},
                                                 {{"IsVorn", false}});
    SVTabViewController *tabs = controller.tabViewController();
    // The account script's call ends.
    const auto settle = [&] {
        QElapsedTimer wait;
        wait.start();
        while ((tabs->isQuotaBusy() || controller.isJobInProgress()) && wait.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_FALSE(tabs->isQuotaBusy());
    };
    const auto made = [&] { return recalculations; };
    // No used figure: the sign-in asked already.
    EXPECT_TRUE(interfaceTrace().contains(QStringLiteral("Quota recalculation started: Calculating Quota...")));
    EXPECT_EQ(made(), 1);
    settle();
    const int atSignIn = made();
    struct Step {
        const char *what;
        int answer;
        qint64 advanceMs;
        int calls;   // calls made since the sign-in
    };
    // The daemon's last listing for a recalculation is done; an OK starts
    // it over.
    const QString listing = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LDBDetailsFilePath);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(listing).path()));
    ASSERT_TRUE(PropertyList::writeFile(listing, QVariantMap{{"Should perform listing for recalculate", true},
                                                             {"Is listing done for recalculate", true},
                                                             {"isLDBOperationInProgress", false}}));
    const QList<Step> steps{
        {"Cancel", 2, 25LL * 3600 * 1000, 0},
        {"OK a day later", 1, 0, 1},
        {"OK again the same day", 1, 23LL * 3600 * 1000, 1},
        {"OK the next day", 1, 2LL * 3600 * 1000, 2},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        clock.advance(step.advanceMs);
        asker.answers = {step.answer};
        const int before = int(asker.asked.size());
        const int before0 = made();
        controller.quotaClicked();
        ASSERT_EQ(asker.asked.size(), before + 1);
        EXPECT_EQ(asker.asked.last().message, QuotaCallbacks::kRecalculateQuestion);
        EXPECT_EQ(asker.asked.last().buttons.mid(0, 2), (QStringList{"OK", "Cancel"}));
        EXPECT_EQ(made() - atSignIn, step.calls) << qPrintable(interfaceTrace().right(4000));
        if (step.answer == 1 && made() - atSignIn == 1 && step.advanceMs > 0)
            EXPECT_TRUE(interfaceTrace().contains(QStringLiteral("Quota recalculation refused: one a day")));
        const QVariantMap flags = PropertyList::readDictionary(listing);
        const bool startedOver = made() - before0 > 0;
        EXPECT_EQ(flags.value("Is listing done for recalculate").toBool(), !startedOver);
        EXPECT_EQ(flags.value("Should perform listing for recalculate").toBool(), !startedOver);
        EXPECT_FALSE(flags.value("isLDBOperationInProgress").toBool());
        settle();
        // The daemon's listing ends (until then the line waits for it and
        // a click asks nothing).
        ASSERT_TRUE(PropertyList::writeFile(listing, QVariantMap{{"Should perform listing for recalculate", true},
                                                                 {"Is listing done for recalculate", true},
                                                                 {"isLDBOperationInProgress", false}}));
    }
    // The next day's call fails (the script is gone): the call stays under
    // way, so a click meanwhile asks nothing, until the hourly retry
    // reaches a script that answers.
    clock.advance(25LL * 3600 * 1000);
    script->stop();
    asker.answers = {1};
    controller.quotaClicked();
    ASSERT_TRUE(waitFor([] { return interfaceTrace().contains(QStringLiteral("Quota call failed, asked again in an hour")); }))
        << qPrintable(interfaceTrace().right(3000));
    EXPECT_TRUE(controller.isJobInProgress());
    const int whileFailed = int(asker.asked.size());
    controller.quotaClicked();
    EXPECT_EQ(asker.asked.size(), whileFailed);
    ASSERT_TRUE(PropertyList::writeFile(deployment, QVariantMap{{"AccountScriptHost", QStringLiteral("127.0.0.1:%1").arg(moved->port())}}));
    SettingsKeyTable::reset();
    clock.advance(3600LL * 1000);
    EXPECT_TRUE(waitFor([&] { return !controller.isJobInProgress(); }));

    // A job running refuses without a question.
    controller.setBackupOrDeleteInProgress(true);
    const int asked = int(asker.asked.size());
    controller.quotaClicked();
    EXPECT_EQ(asker.asked.size(), asked);
    controller.setBackupOrDeleteInProgress(false);
    AlertAsker::install(nullptr);
    Timing::setClock(nullptr);
}

TEST_F(AccountLineShellTest, ASignOutEndsTheClassicQuotaCallSoTheNextAccountsLineIsItsOwn)
{
    ASSERT_TRUE(page);
    const QString scriptStore = accountScriptStore("2097152:1048576");
    ASSERT_FALSE(scriptStore.isEmpty());
    // The first account's script host is gone: its call fails and waits
    // for the hourly retry. The second account reaches a script that
    // answers.
    ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/gone")));
    std::unique_ptr<StandIn> gone =
        StandIn::start(root.path() + QStringLiteral("/gone"), QStringLiteral("serve"), {QStringLiteral("--store"), scriptStore});
    ASSERT_TRUE(gone);
    const quint16 gonePort = gone->port();
    gone->stop();
    std::unique_ptr<StandIn> script =
        StandIn::start(root.path(), QStringLiteral("serve"), {QStringLiteral("--store"), scriptStore});
    ASSERT_TRUE(script);
    const QString deployment = Paths::rooted(HVLocalizedString(QStringLiteral("DeploymentSettingsFilePath")));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(deployment).path()));
    const auto scriptAt = [&](quint16 port) {
        ASSERT_TRUE(PropertyList::writeFile(deployment, QVariantMap{{"AccountScriptHost", QStringLiteral("127.0.0.1:%1").arg(port)}}));
        SettingsKeyTable::reset();
    };
    scriptAt(gonePort);
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    ScriptedAlertAsker asker;
    AlertAsker::install(&asker);

    // No used figure at the sign-in: the account script is asked, and fails.
    page->handOver()->loginSuccessfulWithDetails({{"SolvaneUsername", "carl"}, {"SolvaneQuota", "1073741824"}},
                                                 {{"IsVorn", false}});
    ASSERT_TRUE(waitFor([] { return interfaceTrace().contains(QStringLiteral("Quota call failed, asked again in an hour")); }))
        << qPrintable(interfaceTrace().right(3000));
    ASSERT_TRUE(controller.isJobInProgress());
    ASSERT_TRUE(controller.classicQuotaCall()->isRetryPending());

    controller.signOut();
    EXPECT_FALSE(controller.isJobInProgress());
    EXPECT_FALSE(controller.classicQuotaCall()->isRetryPending());
    EXPECT_FALSE(controller.tabViewController()->isQuotaBusy());

    // The next account has figures and a finished listing: its line shows
    // them at once, and the hour that passes asks nothing for the account
    // that left.
    scriptAt(script->port());
    const QString doraListing =
        Paths::standardize(HVLocalizedString(QStringLiteral("LDBDetailsFilePath")).replace(QStringLiteral("%@"), QStringLiteral("dora")));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(doraListing).path()));
    ASSERT_TRUE(PropertyList::writeFile(doraListing, QVariantMap{{"Should perform listing for recalculate", true},
                                                                 {"Is listing done for recalculate", true},
                                                                 {"isLDBOperationInProgress", false}}));
    page->handOver()->loginSuccessfulWithDetails(
        {{"SolvaneUsername", "dora"}, {"SolvaneQuota", "4294967296"}, {"SolvaneQuotaUsed", "1073741824"}}, {{"IsVorn", false}});
    ASSERT_EQ(SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LDBDetailsFilePath), doraListing);
    QLabel *label = controller.mainWindow()->accountLine()->quotaLabel();
    EXPECT_EQ(label->text(), QuotaRecord::usedOfTotalText(1024, 4096));
    clock.advance(25LL * 3600 * 1000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller.classicQuotaCall()->isRunning());

    // The next account's own recalculation runs and answers.
    asker.answers = {1};
    controller.quotaClicked();
    ASSERT_TRUE(waitFor([&] { return !controller.isJobInProgress() && !controller.tabViewController()->isQuotaBusy(); }))
        << qPrintable(interfaceTrace().right(3000));
    EXPECT_EQ(label->text(), QuotaRecord::usedOfTotalText(1024, 2048));
    EXPECT_EQ(script->count(QStringLiteral("POST /cgi-bin/recalculate_mac.cgi")), 1) << qPrintable(script->log().join('\n'));
    AlertAsker::install(nullptr);
    Timing::setClock(nullptr);
}

TEST_F(AccountLineShellTest, TheBackupBoxShowsBesideOtherTabsAndLeadsToTheBackupTab)
{
    ASSERT_TRUE(page);
    page->handOver()->loginSuccessfulWithDetails({{"SolvaneUsername", "ann"}, {"SolvaneQuota", "1073741824"}},
                                                 {{"IsVorn", true}, {"SubAccount", "false"}});
    SVMainWindow *window = controller.mainWindow();
    SVTabViewController *tabs = controller.tabViewController();
    QPushButton *box = window->accountLine()->backupMiniBox();
    tabs->setBackupMini(true, QStringLiteral("0 %"));
    EXPECT_FALSE(box->isVisibleTo(window));   // on the Backup tab itself
    tabs->selectRow(1);
    EXPECT_TRUE(box->isVisibleTo(window));
    EXPECT_FALSE(box->text().contains(u'%'));   // below 1 % no percentage
    tabs->setBackupMini(true, QStringLiteral("42 %"));
    EXPECT_TRUE(box->text().endsWith(QStringLiteral("42 %")));
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/sidebar-backup-mini-box.png")));
    box->click();
    EXPECT_EQ(tabs->selectedRow(), 0);
    EXPECT_EQ(window->tabItems()->currentIndex(), 0);
    EXPECT_FALSE(box->isVisibleTo(window));
    tabs->selectRow(2);
    tabs->setBackupMini(false, QString());
    EXPECT_FALSE(box->isVisibleTo(window));
}

TEST_F(AccountLineShellTest, TheBackupBoxFollowsWhetherTheUserKeepsTheProgressInView)
{
    ASSERT_TRUE(page);
    // A backup view still following a run of the account before: the
    // sign-in makes it idle; the idle views are left alone.
    recorded.backup.running = true;
    page->handOver()->loginSuccessfulWithDetails({{"SolvaneUsername", "ann"}, {"SolvaneQuota", "1073741824"}},
                                                 {{"IsVorn", true}, {"SubAccount", "false"}});
    EXPECT_TRUE(recorded.log.has("backup.resetView"));
    EXPECT_FALSE(recorded.log.has("local.resetView"));
    EXPECT_FALSE(recorded.log.has("restore.resetView"));
    recorded.backup.running = false;
    SVMainWindow *window = controller.mainWindow();
    SVTabViewController *tabs = controller.tabViewController();
    QPushButton *box = window->accountLine()->backupMiniBox();
    struct Case {
        int row;
        bool running, kept;
        bool shown;
    } cases[] = {
        {0, true, true, false},    // the Backup tab shows the progress itself
        {0, true, false, true},    // put aside: the box stands in for it
        {1, true, true, true},
        {1, true, false, true},
        {0, false, false, false},
        {2, false, true, false},
    };
    for (const Case &c : cases) {
        tabs->selectRow(c.row);
        tabs->setBackupMini(c.running, QStringLiteral("42 %"), c.kept);
        EXPECT_EQ(box->isVisibleTo(window), c.shown) << c.row << c.running << c.kept;
    }

    // Back on the Backup tab: the progress again only for a user who kept it.
    recorded.backup.running = true;
    recorded.backup.customTapped = false;
    tabs->selectRow(1);
    recorded.log.clear();
    tabs->selectRow(0);
    EXPECT_FALSE(recorded.log.has("backup.showFullProgress"));
    recorded.backup.customTapped = true;
    tabs->selectRow(1);
    tabs->selectRow(0);
    EXPECT_TRUE(recorded.log.has("backup.showFullProgress"));

    // The box's click on the Backup tab: the online pane, the full progress.
    recorded.backup.customTapped = false;
    controller.updateMiniBoxes();
    ASSERT_TRUE(box->isVisibleTo(window));
    QSignalSpy online(tabs, &SVTabViewController::onlinePaneRequested);
    recorded.log.clear();
    box->click();
    EXPECT_EQ(online.size(), 1);
    EXPECT_TRUE(recorded.log.has("backup.showFullProgress"));
    EXPECT_TRUE(recorded.backup.customTapped);
    EXPECT_FALSE(box->isVisibleTo(window));
    recorded.backup.running = false;
}

TEST_F(AccountLineShellTest, TheRestoreBoxLeadsBackToWhereTheRestoreStarted)
{
    ASSERT_TRUE(page);
    page->handOver()->loginSuccessfulWithDetails({{"SolvaneUsername", "ann"}, {"SolvaneQuota", "1073741824"}},
                                                 {{"IsVorn", true}, {"SubAccount", "false"}});
    SVMainWindow *window = controller.mainWindow();
    SVTabViewController *tabs = controller.tabViewController();
    const SVTabTable &table = tabs->table();
    QPushButton *box = window->accountLine()->restoreMiniBox();
    using Origin = RestoreFlowView::Origin;
    struct Case {
        const char *what;
        Origin origin;
        int item;              // the item the click shows
        QString placeholder;   // of the search field after the click
    };
    const QList<Case> cases{
        {"the Restore tab", Origin::Restore, 1, "Search your account"},
        {"the search results", Origin::Search, table.searchItem, "Search your account"},
        {"the trash search", Origin::TrashSearch, table.trashItem, "Search in Trash"},
        {"the computers' trash", Origin::TrashTree, table.trashItem, "Search in Trash"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tabs->selectRow(2);
        recorded.log.clear();
        tabs->setRestoreMini(true, QStringLiteral("0 %"), c.origin);
        EXPECT_TRUE(box->isVisibleTo(window));
        EXPECT_FALSE(box->text().contains(u'%'));
        tabs->setRestoreMini(true, QStringLiteral("37 %"), c.origin);
        EXPECT_TRUE(box->text().endsWith(QStringLiteral("37 %")));
        if (c.origin == Origin::Search) {
            QApplication::processEvents();
            EXPECT_TRUE(window->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/sidebar-restore-mini-box.png")));
        }
        box->click();
        EXPECT_EQ(tabs->selectedRow(), 1);
        EXPECT_EQ(tabs->selectedTabItem(), c.item);
        EXPECT_EQ(tabs->placeholder(), c.placeholder);
        EXPECT_TRUE(recorded.log.has("restore.showProgressView"));
        // Beside the view it came from the box is hidden.
        EXPECT_FALSE(box->isVisibleTo(window));
        // A trash page's own restore keeps its box there until the box is
        // clicked, which asks that page for the panel; while the panel is
        // placed the visual-help toggle is hidden.
        const bool trash = c.origin == Origin::TrashSearch || c.origin == Origin::TrashTree;
        QSignalSpy asked(tabs, &SVTabViewController::trashRestoreProgressRequested);
        tabs->setRestoreMini(true, QStringLiteral("37 %"), c.origin);
        tabs->setTrashRestoreState(true, false);
        EXPECT_EQ(box->isVisibleTo(window), trash);
        if (trash) {
            box->click();
            ASSERT_EQ(asked.size(), 1);
            EXPECT_EQ(asked.first().first().toBool(), c.origin == Origin::TrashTree);
        }
        QWidget *visualHelp = window->findChild<QWidget *>(QStringLiteral("visualHelpButton"));
        ASSERT_TRUE(visualHelp);
        tabs->setTrashRestoreState(false, true);
        EXPECT_FALSE(box->isVisibleTo(window));
        EXPECT_EQ(visualHelp->isVisibleTo(window), !trash);
        tabs->setTrashRestoreState(false, false);
        EXPECT_TRUE(visualHelp->isVisibleTo(window));
    }
    // The router's frames keep the box in step with the restore view.
    tabs->selectRow(0);
    tabs->setRestoreMini(false, QString(), Origin::Restore);
    EXPECT_FALSE(box->isVisibleTo(window));
}

TEST_F(AccountLineShellTest, DisablingTheSidebarHidesTheMiniBoxesUntilTheNextProgress)
{
    ASSERT_TRUE(page);
    page->handOver()->loginSuccessfulWithDetails({{"SolvaneUsername", "ann"}, {"SolvaneQuota", "1073741824"}},
                                                 {{"IsVorn", true}, {"SubAccount", "false"}});
    SVMainWindow *window = controller.mainWindow();
    SVTabViewController *tabs = controller.tabViewController();
    SidebarAccountLine *line = window->accountLine();
    EXPECT_TRUE(tabs->controlsEnabled());
    EXPECT_EQ(line->upgradeButton()->toolTip(), QStringLiteral("Upgrade to a higher storage plan"));
    tabs->selectRow(2);
    tabs->setBackupMini(true, QStringLiteral("12 %"));
    tabs->setRestoreMini(true, QStringLiteral("40 %"), RestoreFlowView::Origin::Restore);
    ASSERT_TRUE(line->backupMiniBox()->isVisibleTo(window));
    ASSERT_TRUE(line->restoreMiniBox()->isVisibleTo(window));

    controller.setEnableViews(false);
    EXPECT_FALSE(line->backupMiniBox()->isVisibleTo(window));
    EXPECT_FALSE(line->restoreMiniBox()->isVisibleTo(window));
    EXPECT_FALSE(window->sidebar()->isEnabled());
    EXPECT_FALSE(window->searchField()->isEnabled());
    EXPECT_FALSE(line->upgradeButton()->isEnabled());
    EXPECT_FALSE(line->levelBar()->isEnabled());
    EXPECT_TRUE(line->upgradeButton()->toolTip().isEmpty());

    // Enabled again the boxes wait for their operations' next progress.
    controller.setEnableViews(true);
    EXPECT_TRUE(window->sidebar()->isEnabled());
    EXPECT_TRUE(window->searchField()->isEnabled());
    EXPECT_TRUE(line->upgradeButton()->isEnabled());
    EXPECT_FALSE(line->backupMiniBox()->isVisibleTo(window));
    tabs->setBackupMini(true, QStringLiteral("13 %"));
    EXPECT_TRUE(line->backupMiniBox()->isVisibleTo(window));
}

TEST_F(AccountLineShellTest, TheSavedChangesNoteShowsUntilClosed)
{
    ASSERT_TRUE(page);
    ScriptedAlertAsker asker;
    AlertAsker::install(&asker);
    page->handOver()->loginSuccessfulWithDetails({{"SolvaneUsername", "ann"}, {"SolvaneQuota", "1073741824"}},
                                                 {{"IsVorn", true}, {"SubAccount", "false"}});
    SVMainWindow *window = controller.mainWindow();
    SVTabViewController *tabs = controller.tabViewController();
    QWidget *note = window->accountLine()->saveChangesNote();
    EXPECT_FALSE(note->isVisibleTo(window));
    // Leaving Settings with unsaved changes and "Yes": saved, and the note.
    tabs->selectRow(tabs->table().settingsRow);
    recorded.settings.dirty = true;
    asker.answers = {1};
    tabs->selectRow(0);
    EXPECT_TRUE(recorded.log.has("settings.savePreferences"));
    EXPECT_TRUE(note->isVisibleTo(window));
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/sidebar-changes-saved.png")));
    window->accountLine()->saveChangesCloseButton()->click();
    EXPECT_FALSE(note->isVisibleTo(window));
    // Signed out, the note goes with the account line.
    tabs->setSaveChangesBoxHidden(false);
    controller.signOut();
    EXPECT_FALSE(note->isVisibleTo(window));
    AlertAsker::install(nullptr);
}

TEST_F(AccountLineShellTest, AfterTheSignInTheMarkerOpensTheViewerAndTheTypeSetsTheButtons)
{
    ASSERT_TRUE(page);
    root.writeFile(QStringLiteral("/var/lib/solvane/ViewLogsInSolvane"), QByteArray());
    page->handOver()->loginSuccessfulWithDetails({{"SolvaneUsername", "ann"}, {"SolvaneQuota", "1073741824"}},
                                                 {{"IsVorn", true}, {"SubAccount", "true"}, {"AccountPlanType", "Personal"}});
    const QString trace = interfaceTrace();
    EXPECT_TRUE(trace.contains(QStringLiteral("-------   HIDING mLoginContainerView post login --------")));
    EXPECT_TRUE(trace.contains(QStringLiteral("-------   loadViewLog (IF BLOCK)  --------")));
    EXPECT_EQ(recorded.log.count("hooks.openLogViewer"), 1);
    EXPECT_FALSE(controller.isLogViewerMode());
    // A sub-account never sees "Upgrade", whatever its plan.
    SidebarAccountLine *line = controller.mainWindow()->accountLine();
    EXPECT_FALSE(line->upgradeButton()->isVisibleTo(controller.mainWindow()));
    EXPECT_TRUE(line->viewLogsButton()->isVisibleTo(controller.mainWindow()));
    // Once per marker: the next sign-in does not open it again.
    controller.signOut();
    page->handOver()->loginSuccessfulWithDetails({{"SolvaneUsername", "ann"}, {"SolvaneQuota", "1073741824"}},
                                                 {{"IsVorn", true}, {"SubAccount", "false"}});
    EXPECT_EQ(recorded.log.count("hooks.openLogViewer"), 1);
    EXPECT_TRUE(line->upgradeButton()->isVisibleTo(controller.mainWindow()));
}

TEST_F(AccountLineShellTest, TheQuotaExceededAlertOnceAndNotForPaidPlans)
{
    ScriptedAlertAsker asker;
    AlertAsker::install(&asker);
    User::sharedUser()->setUserName(QStringLiteral("ann"));
    const QString plan = Paths::standardize(HVLocalizedString(QStringLiteral("PlanFilePath")).replace(QLatin1String("%@"), QStringLiteral("ann")));
    QDir().mkpath(QFileInfo(plan).path());
    auto writePlan = [&](const QByteArray &text) {
        QFile f(plan);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    writePlan("PAID\n");
    controller.displayQuotaExceedMessage();
    EXPECT_TRUE(asker.asked.isEmpty());
    writePlan("Free");
    asker.answers = {1};
    controller.displayQuotaExceedMessage();
    controller.displayQuotaExceedMessage();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().title, QStringLiteral("Quota Exceeded"));
    EXPECT_EQ(asker.asked.first().buttons.value(0), QStringLiteral("Upgrade"));
    EXPECT_TRUE(recorded.log.has("hooks.upgrade"));
    controller.setShouldDisplayQuotaMessageOnce(true);
    controller.displayQuotaExceedMessage();
    EXPECT_EQ(asker.asked.size(), 2);
    AlertAsker::install(nullptr);
}

// A thin client has no window to ask in: 6 s later the monitor hears of it
// over the notification bus, and nothing is asked.
TEST_F(AccountLineShellTest, OnAThinClientTheOverQuotaNoticeGoesToTheMonitor)
{
    const QString thin = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::ThinClientFilePath);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(thin).path()));
    ASSERT_TRUE(PropertyList::writeFile(thin, QVariantMap{{"IsThinClient", true}}, PropertyList::Format::Xml, 0644));
    if (!ThinClientRules::isThinClient())
        GTEST_SKIP() << "needs root to own the thin-client file";
    QStringList heard;
    const std::unique_ptr<NotificationBus::Listener> listener = listenOnBus(heard);
    ASSERT_TRUE(listener && listener->isListening());
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    ScriptedAlertAsker asker;
    AlertAsker::install(&asker);
    controller.displayQuotaExceedMessage();
    clock.advance(SVMainController::kThinClientQuotaNoticeMs - 1);
    QApplication::processEvents();
    EXPECT_TRUE(heard.isEmpty());
    clock.advance(1);
    EXPECT_TRUE(waitFor([&] { return !heard.isEmpty(); }, 20000));
    EXPECT_EQ(heard, QStringList{HVLocalizedString(QStringLiteral("QuotaExceededForUser"))});
    EXPECT_TRUE(asker.asked.isEmpty());
    EXPECT_TRUE(interfaceTrace().contains(QStringLiteral("Quota exceeded notice posted to 1 listeners")));
    AlertAsker::install(nullptr);
    Timing::setClock(nullptr);
    QFile::remove(thin);
}

// A sign-in tells the menu-bar monitor to open its preferences again (a
// sign-out closed them), and announces its remote management on the bus.
TEST_F(AccountLineShellTest, ASignInOpensTheMonitorsPreferencesAgain)
{
    ASSERT_TRUE(page);
    QStringList heard;
    const std::unique_ptr<NotificationBus::Listener> listener = listenOnBus(heard);
    ASSERT_TRUE(listener && listener->isListening());
    page->handOver()->loginSuccessfulWithDetails({{"SolvaneUsername", "ann"}, {"SolvaneQuota", "1073741824"}},
                                                 {{"IsVorn", false}});
    const QString enable = HVLocalizedString(QStringLiteral("EnablePreferencesNotification"));
    EXPECT_TRUE(waitFor([&] { return heard.contains(enable) && heard.contains(QStringLiteral("setRemoteManage")); }, 20000))
        << heard.join(u',').toStdString();
    EXPECT_EQ(heard.count(enable), 1);
}

TEST_F(AccountLineShellTest, TheHelpButtonOpensTheHelpOfTheSelectedView)
{
    ASSERT_TRUE(page);
    UrlCatcher catcher;
    page->handOver()->loginSuccessfulWithDetails({{"SolvaneUsername", "ann"}, {"SolvaneQuota", "1073741824"}},
                                                 {{"IsVorn", false}});
    SVTabViewController *tabs = controller.tabViewController();
    HoverButton *help = controller.mainWindow()->accountLine()->helpButton();
    ASSERT_TRUE(help->isVisibleTo(controller.mainWindow()));
    // The sidebar's buttons show the pointing hand; the help button is lit
    // while the pointer is over it.
    for (HoverButton *button : {help, controller.mainWindow()->accountLine()->viewLogsButton(),
                                controller.mainWindow()->accountLine()->upgradeButton()})
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor) << button->objectName().toStdString();
    const QImage unlit = help->icon().pixmap(18, 18).toImage();
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), help->mapToGlobal(QPointF(4, 4)));
    QApplication::sendEvent(help, &enter);
    EXPECT_TRUE(help->isShowingHoverImage());
    EXPECT_NE(help->icon().pixmap(18, 18).toImage(), unlit);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(help, &leave);
    EXPECT_FALSE(help->isShowingHoverImage());
    EXPECT_EQ(help->icon().pixmap(18, 18).toImage(), unlit);
    const QString site = QUrl(HVLocalizedString(QStringLiteral("PublicWebSiteAddress"))).host();
    struct Case {
        int row;
        QString page;   // "" = nothing opens
    };
    // The Backup tab's page is the one page the site serves without ".htm".
    const QList<Case> cases{
        {0, "backup"}, {1, "restore.htm"}, {2, "scheduler.htm"}, {tabs->table().settingsRow, "settings.htm"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        tabs->selectRow(c.row);
        catcher.opened.clear();
        help->click();
        ASSERT_EQ(catcher.opened.size(), 1);
        EXPECT_EQ(catcher.opened.first(), QUrl(QStringLiteral("https://%1/help/Mac/%2").arg(site, c.page)));
    }
    EXPECT_EQ(SidebarRules::helpAddress(QStringLiteral("Cirrane")).path(), QStringLiteral("/help/Mac/sync.htm"));
    EXPECT_FALSE(SidebarRules::helpAddress(QStringLiteral("Trash")).isValid());
    EXPECT_FALSE(SidebarRules::helpAddress(QString()).isValid());
}

// The "Visual Help?" toggle shows on the tabs that have a guide and can be
// reached again after every tab switch (the switch only turns it off); a
// press elsewhere, 10 s, or a running operation end or refuse the guide.
TEST_F(AccountLineShellTest, VisualHelpShowsTheSelectedTabsGuideAndEndsAtASwitch)
{
    ASSERT_TRUE(page);
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    SVTabViewController *tabs = controller.tabViewController();
    SVMainWindow *window = controller.mainWindow();
    QToolButton *toggle = window->accountLine()->visualHelpButton();
    EXPECT_FALSE(toggle->isVisibleTo(window)) << "nobody signed in";
    page->handOver()->loginSuccessfulWithDetails({{"SolvaneUsername", "ann"}, {"SolvaneQuota", "1073741824"}},
                                                 {{"IsVorn", false}});
    QList<QPair<int, bool>> changes;
    QObject::connect(tabs, &SVTabViewController::visualHelpChanged,
                     [&](int row, bool shown) { changes << qMakePair(row, shown); });
    struct Case {
        int row;
        bool available;
    };
    for (const Case c : {Case{0, true}, Case{1, true}, Case{2, true}, Case{tabs->table().settingsRow, false}}) {
        SCOPED_TRACE(c.row);
        tabs->selectRow(c.row);
        EXPECT_EQ(toggle->isVisibleTo(window), c.available);
        if (!c.available)
            continue;
        changes.clear();
        toggle->click();
        EXPECT_TRUE(toggle->isChecked());
        EXPECT_EQ(changes, (QList<QPair<int, bool>>{{c.row, true}}));
        // The switch away turns it off; back on the tab the toggle is there.
        tabs->selectRow(tabs->table().settingsRow);
        EXPECT_EQ(changes.last(), qMakePair(c.row, false));
        tabs->selectRow(c.row);
        EXPECT_TRUE(toggle->isVisibleTo(window));
        EXPECT_FALSE(toggle->isChecked());
    }

    // 10 s; a second press of the toggle; a running backup refuses it.
    tabs->selectRow(0);
    changes.clear();
    toggle->click();
    clock.advance(SVTabViewController::kVisualHelpMs - 1);
    EXPECT_TRUE(tabs->isDisplayingVisualHelp());
    clock.advance(1);
    EXPECT_FALSE(tabs->isDisplayingVisualHelp());
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    toggle->click();
    EXPECT_FALSE(tabs->isDisplayingVisualHelp());
    recorded.backup.running = true;
    changes.clear();
    toggle->click();
    EXPECT_FALSE(tabs->isDisplayingVisualHelp());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(changes.isEmpty());
    recorded.backup.running = false;

    // Signing out ends it.
    toggle->click();
    ASSERT_TRUE(tabs->isDisplayingVisualHelp());
    tabs->setAccountLineShown(false);
    EXPECT_FALSE(tabs->isDisplayingVisualHelp());
    EXPECT_FALSE(toggle->isVisibleTo(window));
    Timing::setClock(nullptr);
}

// After a first sign-in the Restore tab and the local pane show their guide
// the first time they come on screen, once; search results shown on the
// Restore row do not use it up; a sign-out drops what was not shown.
TEST_F(AccountLineShellTest, AfterAFirstSignInTheRestoreTabAndTheLocalPaneExplainThemselvesOnce)
{
    ASSERT_TRUE(page);
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    SVTabViewController *tabs = controller.tabViewController();
    page->handOver()->loginSuccessfulWithDetails({{"SolvaneUsername", "ann"}, {"SolvaneQuota", "1073741824"}},
                                                 {{"IsVorn", false}});
    tabs->setFirstLoginGuidesPending();

    tabs->search(QStringLiteral("report"));
    EXPECT_FALSE(tabs->isDisplayingVisualHelp()) << "search results are no showing of the tab";
    EXPECT_TRUE(tabs->isRestoreGuidePending());
    tabs->selectRow(0);
    tabs->selectRow(1);
    EXPECT_EQ(tabs->visualHelpRow(), 1);
    EXPECT_TRUE(controller.mainWindow()->accountLine()->visualHelpButton()->isChecked());
    tabs->selectRow(0);
    EXPECT_FALSE(tabs->isDisplayingVisualHelp());
    tabs->selectRow(1);
    EXPECT_FALSE(tabs->isDisplayingVisualHelp()) << "shown once";

    // The local pane: only in front on the Backup tab, and once.
    tabs->localPaneShown();
    EXPECT_FALSE(tabs->isDisplayingVisualHelp());
    tabs->selectRow(0);
    tabs->localPaneShown();
    EXPECT_EQ(tabs->visualHelpRow(), 0);
    clock.advance(SVTabViewController::kVisualHelpMs);
    EXPECT_FALSE(tabs->isDisplayingVisualHelp());
    tabs->localPaneShown();
    EXPECT_FALSE(tabs->isDisplayingVisualHelp());

    tabs->setFirstLoginGuidesPending();
    tabs->setAccountLineShown(false);
    EXPECT_FALSE(tabs->isRestoreGuidePending());
    EXPECT_FALSE(tabs->isLocalGuidePending());
    Timing::setClock(nullptr);
}

// The overlay's notes: only for controls the page shows.
TEST(VisualHelpOverlayTest, NotesOnlyForShownControls)
{
    QWidget page;
    auto *shown = new QPushButton(QStringLiteral("Backup Now"), &page);
    shown->setObjectName(QStringLiteral("mBackupButton"));
    auto *hidden = new QPushButton(QStringLiteral("Schedule"), &page);
    hidden->setObjectName(QStringLiteral("schBtn"));
    hidden->hide();
    VisualHelpOverlay overlay(&page, VisualHelpOverlay::backupNotes());
    const QList<VisualHelpOverlay::Note> notes = overlay.shownNotes();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.first().control, QStringLiteral("mBackupButton"));
    page.resize(600, 400);
    overlay.showOverPage();
    EXPECT_EQ(overlay.geometry(), page.rect());
}

TEST(SidebarRulesTest, TheLogoOpensTheResellersPage)
{
    TestRoot root;
    Program::setKind(ProgramKind::Application);
    QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(int(ProgramKind::Application))).toMap();
    const QString path = root.file(QStringLiteral("/table.plist"));
    auto with = [&](const QString &host, const QString &shortName) {
        table.insert(QStringLiteral("ResellerWebHost"), host);
        table.insert(QStringLiteral("ApplicationURLShortName"), shortName);
        EXPECT_TRUE(PropertyList::writeFile(path, table));
        EXPECT_TRUE(SettingsKeyTable::loadFromFile(path));
        return SidebarRules::logoAddress().toString();
    };
    const QString app = HVLocalizedString(QStringLiteral("ApplicationName")).toLower();
    EXPECT_EQ(with("www.Example.invalid", ""), "https://www.example.invalid/" + app + "/index.html");
    EXPECT_EQ(with("www.example.invalid:8443", "MyBrand"), QStringLiteral("https://www.example.invalid:8443/MyBrand/index.html"));
    // More than a host in the setting: no address.
    for (const char *bad : {"", "evil.invalid/x", "a@evil.invalid", "host.invalid?q=1"})
        EXPECT_TRUE(with(QString::fromLatin1(bad), "").isEmpty()) << bad;
    SettingsKeyTable::reset();
    Program::setKind(ProgramKind::Daemon);
}
