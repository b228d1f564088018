// The day's desktop note against the account-service stand-in and a
// recording notification service on a private session bus: one request a
// day (kept across restarts), the note as a notification, https-only
// pictures, web links only, and no stamp without a reply.
#include "MonitorTestSupport.h"

#include "ChannelTestSupport.h"
#include "NotificationBusFixture.h"
#include "monitor/account/DesktopNoteFetcher.h"
#include "monitor/account/DesktopNoteWindow.h"
#include "monitor/notices/DesktopNotifier.h"
#include "platform/KeyedArchive.h"
#include "platform/Timing.h"
#include "utility/HavrelExtension.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QImage>
#include "interface/Gauges.h"
#include <QPushButton>
#include <QJsonDocument>
#include <QJsonObject>

using namespace monitor;

namespace {
const QString kUser = QStringLiteral("alice@example.com");
// The "&", "+" and blank are characters that form encoding gives a meaning of their own, so a
// request that sent them unencoded would not sign in. The signedIn check in the first note test
// relies on this.
const QString kPassword = QStringLiteral("p&+w rd");
} // namespace

TEST(DesktopNoteParse, ThreeEntriesOfTheListMakeANote)
{
    // Three is the number of entries in the reply, not of fields in the result. The "items" row
    // has four entries (two items, two titles) and yields a map of two fields, while TITLE and
    // desc alone are two entries and yield an empty map.
    struct Case {
        const char *name;
        QByteArray reply;
        QVariantMap note;
    } cases[] = {
        {"two entries", "<tree><TITLE>Hi</TITLE><desc>Text</desc></tree>", {}},
        {"an empty tree", "<tree/>", {}},
        {"not xml", "not xml <", {}},
        {"texts", "<tree>\n <TITLE>Hi</TITLE>\n <desc>Text</desc>\n <Button_LINK>https://x.example/a</Button_LINK>\n</tree>",
         {{"TITLE", "Hi"}, {"desc", "Text"}, {"Button_LINK", "https://x.example/a"}}},
        // An item's attributes with "desc" give the text; every item counts
        // as an entry, and a later entry of a field wins.
        {"items", "<tree><item desc=\"From an item\" id=\"7\"/><item kind=\"x\"/><TITLE>One</TITLE><TITLE>Two</TITLE></tree>",
         {{"TITLE", "Two"}, {"desc", "From an item"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseDesktopNote(c.reply), c.note);
    }
}

class DesktopNoteTest : public MonitorDesktopNotificationTest {
protected:
    void SetUp() override
    {
        MonitorDesktopNotificationTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked here
        // before the bus address is used.
        if (IsSkipped())
            return;
        // The fake and the notifier each get a connection of their own to the same bus, so a note
        // really travels over the bus and arrives some time after it was sent.
        service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("service")));
        ASSERT_TRUE(fake.serveOn(*service));
        notifier = std::make_unique<DesktopNotifier>(QDBusConnection::connectToBus(address, QStringLiteral("monitor")));

        store = root.makeDir("/store");
        QDir().mkpath(store + "/store1.example/" + kUser);
        ASSERT_TRUE(PropertyList::writeFile(store + "/store1.example/" + kUser + "/account.plist",
                                            QVariantMap{{"password", kPassword}}));
        QDir().mkpath(store + "/downloads");
        // Both pictures are drawn at twice the size the tests expect back: 240 x 364 becomes 120 x
        // 182, and the button's 596 x 140 becomes 298 x 70. An unscaled picture would therefore
        // show up in the size checks.
        QImage picture(240, 364, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(store + "/downloads/note.png"));
        QImage button(596, 140, QImage::Format_RGB32);
        button.fill(Qt::darkMagenta);
        ASSERT_TRUE(button.save(store + "/downloads/button.png"));
        ASSERT_TRUE(standin.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file("/accountsvc.port")));
        QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(int(ProgramKind::Monitor))).toMap();
        table.insert("AccountScriptHost", standin.host());
        ASSERT_TRUE(PropertyList::writeFile(root.file("/settings-table.plist"), table));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(root.file("/settings-table.plist")));
        ASSERT_TRUE(PropertyList::writeFile(userFile(".local/share/Solvane/LastUserLoginDetails.plist"),
                                            QVariantMap{{"Username", kUser},
                                                        {"SolvaneUsername", kUser},
                                                        {"isVorn", true},
                                                        {"Password", HavrelExtension::encryptedString(kPassword)}}));
        Timing::setClock(&clock);
    }
    void TearDown() override
    {
        // The clock is global and points into this fixture, so it is detached before the fixture
        // goes away.
        Timing::setClock(nullptr);
        // The fetcher was built on the notifier's raw pointer, so it goes first.
        fetcher.reset();
        notifier.reset();
        MonitorDesktopNotificationTest::TearDown();
    }
    void writeNote(const QString &link, const QString &picture,
                   const QString &button = QStringLiteral("https://x.example/b.png")) const
    {
        // The numbers follow the argument order (picture, link, button), not the order in the
        // text. The values go in without XML escaping, so a link with a bare "&" would make the
        // reply malformed.
        writeReply(QStringLiteral("<tree><TITLE>Spring offer</TITLE><desc>Twice the space</desc><LHS_IMG>%1</LHS_IMG>"
                                  "<Button_IMG>%3</Button_IMG><Button_LINK>%2</Button_LINK></tree>")
                       .arg(picture, link, button));
    }
    void writeReply(const QString &xml) const
    {
        // Opening for writing truncates the file, so each reply replaces the one before it. The
        // file is closed on return and thus complete before a decision asks for it.
        QFile f(store + "/desktop-note.xml");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml.toUtf8());
    }
    // One decision of a fresh fetcher (a monitor's start); the requests it made.
    int decide()
    {
        // The request log keeps growing through a test, so the result is the difference between
        // its length before and after the decision.
        const int before = requests().size();
        fetcher = std::make_unique<DesktopNoteFetcher>(notifier.get());
        bool done = false;
        // Connected before the fetch starts, so a decision that is made at once, as when the stamp
        // is still fresh, is not missed.
        QObject::connect(fetcher.get(), &DesktopNoteFetcher::decisionDone, [&] { done = true; });
        fetcher->fetchDecision();
        EXPECT_TRUE(waitFor([&] { return done; }, 60000));
        return int(requests().size()) - before;
    }
    QList<QJsonObject> requests() const
    {
        // One JSON object per line. Without a log file the list is empty, which lets the first
        // decision of a test count from 0, and the blank piece after the last newline is skipped.
        QList<QJsonObject> out;
        QFile f(store + "/desktop-note-requests.jsonl");
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    out << QJsonDocument::fromJson(line).object();
        return out;
    }
    QString stampPath() const { return userFile(".local/share/Solvane/Accounts/" + kUser + "/DesktopNoteStamp.archive"); }

    QString store;
    std::unique_ptr<QDBusConnection> service;
    FakeNotificationService fake;
    std::unique_ptr<DesktopNotifier> notifier;
    std::unique_ptr<DesktopNoteFetcher> fetcher;
    AccountServiceUnderTest standin;
    // As the last member it is destroyed first, which is why TearDown must have detached it by
    // then.
    Timing::FakeClock clock;
};

TEST_F(DesktopNoteTest, OneNoteADayAsANotificationWithItsPictureAndLink)
{
    writeNote("https://offers.example/spring", "https://" + standin.host() + "/downloads/note.png");
    uint shownId = 0;
    // The id is given by the notification service and comes back later than the call itself, hence
    // the separate wait for it further down.
    QObject::connect(notifier.get(), &DesktopNotifier::notified, [&](quint64, uint id) { shownId = id; });
    ASSERT_EQ(decide(), 1);
    ASSERT_TRUE(waitFor([&] { return fake.calls.size() == 1; }, 10000));
    const FakeNotificationService::Call call = fake.calls.first();
    EXPECT_EQ(call.summary, "Spring offer");
    EXPECT_EQ(call.body, "Twice the space");
    // Actions come in pairs of key and label: "open" is what comes back when the user picks it,
    // "Open" is what is shown.
    EXPECT_EQ(call.actions, (QStringList{"open", "Open"}));
    const QString picture = QUrl(call.hints.value("image-path").toString()).toLocalFile();
    EXPECT_EQ(QImage(picture).size(), QSize(120, 182));
    // The password with "&", "+" and a blank reached the service as it is.
    EXPECT_TRUE(requests().last().value("signedIn").toBool());
    EXPECT_EQ(fetcher->lastFetch(kUser), clock.now());

    // The "Open" action opens the link.
    QList<QUrl> opened;
    // Replaces the opening of a browser with a record. It belongs to this fetcher alone; the next
    // decide() builds a new one without it.
    fetcher->openUrl = [&](const QUrl &u) {
        opened << u;
        return true;
    };
    ASSERT_TRUE(waitFor([&] { return shownId != 0; }, 10000));
    emit notifier->actionInvoked(shownId + 1, "open");   // another notification's
    emit notifier->actionInvoked(shownId, "open");
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://offers.example/spring")});

    // A restart within the day asks nothing and waits for the rest of it.
    clock.advance(3600 * 1000);
    EXPECT_EQ(decide(), 0);
    // The stamp is one hour old, so 24 - 1 = 23 hours remain.
    EXPECT_EQ(fetcher->pendingTimerMs(), 23 * 3600 * 1000LL);
    EXPECT_EQ(fake.calls.size(), 1);
}

TEST_F(DesktopNoteTest, TheDaysRhythmByTheStamp)
{
    writeNote("https://offers.example/spring", "");
    struct Case {
        const char *name;
        // The age of the stamp when the decision is made; a negative age puts the stamp in the
        // future.
        qint64 ageSeconds;
        int requests;
        qint64 timerMs;
    } cases[] = {
        {"23:59 h old", 23 * 3600 + 59 * 60, 0, 60 * 1000},
        {"24 h old", 24 * 3600, 1, 86400 * 1000LL},
        {"an hour in the future", -3600, 0, (86400 + 3600) * 1000LL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(QFileInfo(stampPath()).path());
        ASSERT_TRUE(KeyedArchive::writeFile(stampPath(), "root", clock.now().addSecs(-c.ageSeconds)));
        EXPECT_EQ(decide(), c.requests);
        // The timer runs to the stamp plus 24 hours. At 23:59 h that leaves 60 s, and a stamp one
        // hour ahead gives 25 hours. At exactly 24 h the note is due: the request renews the stamp
        // and a full day follows.
        EXPECT_EQ(fetcher->pendingTimerMs(), c.timerMs);
    }
    // The one-shot's fetch brings back the daily repeat.
    ASSERT_TRUE(KeyedArchive::writeFile(stampPath(), "root", clock.now().addSecs(-(23 * 3600 + 59 * 60))));
    fetcher = std::make_unique<DesktopNoteFetcher>(notifier.get());
    fetcher->fetchDecision();
    const int before = requests().size();
    clock.advance(60 * 1000);
    // The service can log the request before the fetcher has dealt with the reply, so the wait
    // also covers the end of the fetch. Only then is the daily timer set.
    ASSERT_TRUE(waitFor([&] { return requests().size() == before + 1 && !fetcher->isFetching(); }, 60000));
    EXPECT_EQ(fetcher->pendingTimerMs(), 86400 * 1000LL);
}

TEST_F(DesktopNoteTest, PlainHttpPicturesAndNonWebLinksAreLeftOutAndNoReplyKeepsNoStamp)
{
    // A plain web link is the browser's to open; a picture is fetched over
    // https only.
    writeNote("http://offers.example/spring", "http://" + standin.host() + "/downloads/note.png");
    ASSERT_EQ(decide(), 1);
    ASSERT_TRUE(waitFor([&] { return fake.calls.size() == 1; }, 10000));
    EXPECT_EQ(fake.calls.first().actions, (QStringList{"open", "Open"}));
    EXPECT_FALSE(fake.calls.first().hints.contains("image-path"));
    // A link to a local file or another program is no web address.
    fake.calls.clear();
    for (const QString &link : {QStringLiteral("file:///etc/passwd"), QStringLiteral("ssh://offers.example/")}) {
        SCOPED_TRACE(link.toStdString());
        writeNote(link, "");
        // The clock stands where the last fetch left its stamp, so without this removal the
        // decision would make no request.
        QFile::remove(stampPath());
        ASSERT_EQ(decide(), 1);
        ASSERT_TRUE(waitFor([&] { return !fake.calls.isEmpty(); }, 10000));
        // The note itself is still shown; it only lacks the "open" action.
        EXPECT_TRUE(fake.calls.last().actions.isEmpty());
        fake.calls.clear();
    }

    // The service is gone: no reply, no stamp, so the next start asks again.
    QFile::remove(stampPath());
    standin.stop();
    // The count of requests means nothing with the service stopped. What matters is that the
    // decision still ends and that the stamp removed above has not come back.
    decide();
    EXPECT_FALSE(QFileInfo::exists(stampPath()));
    EXPECT_TRUE(fake.calls.isEmpty());
}

TEST_F(DesktopNoteTest, TheNoteWindowShowsTheNoteOnTheAccountsStatusAndTheUpgradeButtonComesBack)
{
    // A quarter of the quota used (sizes in decimal units).
    const QString quota = files::path("UserDetailsPath", {kUser});
    QDir().mkpath(QFileInfo(quota).path());
    ASSERT_TRUE(PropertyList::writeFile(quota, QVariantMap{{"TOTALQUOTASIZE", 10240}, {"USEDQUOTASIZE", 2560}}));
    const QString downloads = "https://" + standin.host() + "/downloads/";
    writeNote("https://offers.example/spring", downloads + "note.png", downloads + "button.png");

    DesktopNoteWindow window;
    int resets = 0;
    auto attach = [&] {
        // With this hook set the note goes to the window instead of the notification service,
        // which is why the fake must stay without calls throughout this test.
        fetcher->displayNote = [&](const QVariantMap &note) { window.displayNote(note); };
        fetcher->resetUpgradeButton = [&] {
            ++resets;
            window.resetUpgradeButton();
        };
    };
    // Does the work of decide(), but the hooks have to be in place before the fetch starts, and
    // decide() leaves no room for that.
    auto decideWithWindow = [&] {
        fetcher = std::make_unique<DesktopNoteFetcher>(notifier.get());
        attach();
        bool done = false;
        QObject::connect(fetcher.get(), &DesktopNoteFetcher::decisionDone, [&] { done = true; });
        fetcher->fetchDecision();
        EXPECT_TRUE(waitFor([&] { return done; }, 60000));
    };
    decideWithWindow();
    ASSERT_TRUE(window.isVisible());
    EXPECT_TRUE(fake.calls.isEmpty()) << "the note went to the notification service as well";
    EXPECT_EQ(window.userLabel()->text(), kUser);
    EXPECT_EQ(window.quotaLabel()->text(), "2.5 GB of 10 GB used");
    // The sidebar's own quota bar: green up to a quarter, the track after.
    EXPECT_EQ(window.quotaLevel()->state().storedPercentage(), 25);
    EXPECT_EQ(window.quotaLevel()->state().text(), "25 %");
    const QImage bar = window.quotaLevel()->grab().toImage();
    // One eighth and seven eighths of the width lie clearly on either side of the bar's end at 25
    // %, so neither sample touches the edge.
    const QColor filled = bar.pixelColor(bar.width() / 8, bar.height() / 2);
    const QColor track = bar.pixelColor(bar.width() * 7 / 8, bar.height() / 2);
    EXPECT_TRUE(filled.green() > 120 && filled.red() < 150 && filled.blue() < 120) << filled.name().toStdString();
    EXPECT_EQ(track.rgb(), QColor::fromRgbF(0.89f, 0.89f, 0.89f).rgb()) << track.name().toStdString();
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + "/monitor-desktop-note.png"));
    EXPECT_EQ(window.titleLabel()->text(), "Spring offer");
    EXPECT_EQ(window.descLabel()->text(), "Twice the space");
    EXPECT_EQ(window.leftImage()->pixmap().size(), QSize(120, 182));
    // The button picture, sized to 298 x 70, is the note's own button.
    ASSERT_TRUE(window.promoButton()->isVisible());
    EXPECT_EQ(window.promoButton()->iconSize(), QSize(298, 70));
    EXPECT_EQ(window.link(), QUrl("https://offers.example/spring"));
    QList<QUrl> opened;
    QObject::connect(&window, &DesktopNoteWindow::linkRequested, [&](const QUrl &u) { opened << u; });
    QList<QString> upgrades;
    QObject::connect(&window, &DesktopNoteWindow::upgradeRequested, [&](const QString &u) { upgrades << u; });
    window.promoButton()->click();
    window.upgradeButton()->click();
    // While a note with a link is shown, the upgrade button opens that link too: two clicks on two
    // buttons give the same address twice and no upgrade request.
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://offers.example/spring"), QUrl("https://offers.example/spring")}));
    EXPECT_TRUE(upgrades.isEmpty());
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/monitor-desktop-note.png")));
    EXPECT_EQ(resets, 0);

    // A reply without a note gives a personal account its upgrade button
    // back; a business account keeps the button as it is.
    writeReply("<tree><TITLE>Nothing</TITLE><desc>today</desc></tree>");
    struct Case {
        const char *plan;
        int resets;
        bool upgradeOpensLink;
    } cases[] = {{"Business", 0, true}, {"Personal", 1, false}};
    // The order counts. Business must find the button still opening the link from the note above;
    // Personal then resets it, and nothing later in the loop would set it again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan);
        files::writeText(files::path("PlanFilePath", {kUser}), QString::fromLatin1(c.plan));
        // More than 24 hours past the last stamp, so each round really asks the service.
        clock.advance(25 * 3600 * 1000LL);
        resets = 0;
        decideWithWindow();
        EXPECT_EQ(resets, c.resets);
        EXPECT_EQ(window.upgradeOpensLink(), c.upgradeOpensLink);
    }
    opened.clear();
    window.upgradeButton()->click();
    EXPECT_TRUE(opened.isEmpty());
    // After the reset the same click asks for an upgrade of the account instead of opening the
    // note's link.
    EXPECT_EQ(upgrades, QList<QString>{kUser});
    EXPECT_TRUE(fake.calls.isEmpty());
}
