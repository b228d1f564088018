// The monitor's software update against the account-service stand-in: the
// version query, both downloads over https, the signature check before the
// install request, and the versions that are never downloaded.
#include "MonitorTestSupport.h"

#include "ChannelTestSupport.h"
#include "OpensslTool.h"
#include "core/DaemonHousekeeping.h"
#include "ScriptedAlertAsker.h"
#include "monitor/updates/ManualUpdateCheck.h"
#include "monitor/updates/SoftwareUpdater.h"
#include "monitor/updates/UpdateWindows.h"
#include "interface/AlertPanelLayout.h"
#include "utility/HVUtility.h"
#include "platform/Timing.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <sys/stat.h>

using monitor::SoftwareUpdater;
namespace UpdateVersions = monitor::UpdateVersions;

namespace {

// Returns the permission bits with setuid, setgid and sticky included, or 0 when stat fails. A
// missing file therefore fails a comparison with 0600 or 0700 instead of passing unnoticed.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

// Parts compare as numbers, not as text, so 1.10 is newer than 1.9. An offer that is empty or has
// a part that is no number ("2.x") is never newer, which keeps a damaged answer from starting a
// download.
TEST(UpdateVersionTable, DottedIntegersWithMissingPartsAsZero)
{
    // With equal parts the shorter installed version is the older one.
    struct Case {
        const char *installed, *offered;
        bool newer;
    } cases[] = {
        {"5.2", "5.2.0", true},  {"5.2.0", "5.2", false}, {"1.9", "1.10", true},  {"1.10", "1.9", false},
        {"1.0.0", "1.0.1", true}, {"1.0.0", "1.0.0", false}, {"1.0.0", "0.9", false}, {"1.0.0", "", false},
        {"1.0.0", "2.x", false},  {"1.0", "1.0.0.1", true},
    };
    // The installed version comes first and the offered one second; swapping them would turn most
    // rows round.
    for (const Case &c : cases)
        EXPECT_EQ(UpdateVersions::isNewer(c.installed, c.offered), c.newer) << c.installed << " vs " << c.offered;
    // compare() fills missing parts with zero and finds 5.2 and 5.2.0 equal, while isNewer("5.2",
    // "5.2.0") is true. The preference for the longer version therefore belongs to isNewer alone,
    // and a caller that uses compare() does not get it.
    EXPECT_EQ(UpdateVersions::compare("5.2", "5.2.0"), 0);
}

// A day counts as 86400 seconds, so "15 days" gives 15 * 86400 = 1296000. Text outside the known
// choices, the empty string included, falls back to one day, so an odd choice can neither stop the
// checks nor make them run at once.
TEST(UpdateVersionTable, PostponeChoices)
{
    const QList<QPair<QString, qint64>> cases{{"2 days", 172800},   {"3 days", 259200},  {"4 days", 345600},
                                              {"5 days", 432000},   {"10 days", 864000}, {"15 days", 1296000},
                                              {"next week", 86400}, {"", 86400}};
    for (const auto &c : cases)
        EXPECT_EQ(UpdateVersions::postponeSeconds(c.first), c.second) << c.first.toStdString();
}

// The unit follows from the byte count before rounding: 999999999 is still below a gigabyte and
// reads "1000.0 MB", and 1550000 reads "1.6 MB". Kilobytes carry no decimals, so 999499 bytes read
// "999 KB". An empty result means that there is no new text to show, and an expected size of 0
// leaves out the "of" part.
TEST(UpdateVersionTable, ProgressTextInDecimalUnits)
{
    const struct {
        qint64 received, expected;
        const char *text;
    } cases[] = {
        {0, 2000000, "0 B of 2.0 MB"},          {999, 2000000, "999 B of 2.0 MB"},
        {1000, 2000000, "1 KB of 2.0 MB"},      {999499, 2000000, "999 KB of 2.0 MB"},
        {1000000, 2000000, "1.0 MB of 2.0 MB"}, {1550000, 2000000, "1.6 MB of 2.0 MB"},
        {999999999, 3000000000, "1000.0 MB of 3000.0 MB"},
        {1000000000, 3000000000, ""},           // from a gigabyte the label keeps its last count
        {12000, 0, "12 KB"},                    // a size the server did not say
    };
    for (const auto &c : cases)
        EXPECT_EQ(UpdateVersions::progressText(c.received, c.expected), c.text) << c.received;
    // The order counts as well as the texts: the alert window preselects the first entry, "2
    // days".
    EXPECT_EQ(UpdateVersions::postponeChoices(),
              (QStringList{"2 days", "3 days", "4 days", "5 days", "10 days", "15 days"}));
}

// The update windows sit over the application's main window: the frame the
// application saves as its window moves, in its preference file beside its
// other keys, is the one the monitor centres on; a frame that an earlier
// version kept in a file of its own still serves until then.
class UpdateWindowPlace : public MonitorTest {};

// Centring halves the space left over on each axis and adds the frame's origin. With the older
// frame "100 100 600 400" and a 400 x 200 window, x is 100 + (600 - 400) / 2 = 200 and y is 100 +
// (400 - 200) / 2 = 200.
TEST_F(UpdateWindowPlace, CentredOnTheFrameTheApplicationSaved)
{
    const QString prefs = userFile(".local/share/Solvane/ApplicationPreferences.plist");
    const QString older = userFile(".local/share/Solvane/MainWindowFrame.plist");
    ASSERT_TRUE(PropertyList::writeFile(older, QVariantMap{{"NSWindow Frame MainWindow", "100 100 600 400"}}));
    EXPECT_EQ(HVUtility::centerFrameForWindow(QSize(400, 200)), QRect(200, 200, 400, 200));

    // The preference file already holds other settings, one of them nested under an account, so
    // that saving the frame has something to lose if it replaced the file instead of adding to it.
    // The blank at the end of the first key belongs to the key.
    ASSERT_TRUE(PropertyList::writeFile(prefs, QVariantMap{{"ShowHiddenFilesKey ", true},
                                                           {"alice", QVariantMap{{"RsyncSettingsRetrieved", true}}}}));
    // The frame is saved in the role of the application and read in the role of the monitor. The
    // settings table is reset with each change of role, so that keys looked up afterwards come
    // from the table of the program now in force.
    Program::setKind(ProgramKind::Application);
    SettingsKeyTable::reset();
    ASSERT_TRUE(AlertPanelLayout::saveMainWindowFrame(0, 0, 1000, 800));
    EXPECT_EQ(AlertPanelLayout::savedMainWindowFrame(), "0 0 1000 800");
    Program::setKind(ProgramKind::Monitor);
    SettingsKeyTable::reset();

    // The older file is still there, yet the frame in the preferences wins: (1000 - 400) / 2 and
    // (800 - 200) / 2 both give 300. Had the older one been used, the result would again be 200,
    // 200.
    EXPECT_EQ(HVUtility::centerFrameForWindow(QSize(400, 200)), QRect(300, 300, 400, 200));
    // Read back from disk rather than through the settings code, to see that both earlier entries
    // outlived the save.
    const QVariantMap kept = PropertyList::readDictionary(prefs);
    EXPECT_EQ(kept.value("ShowHiddenFilesKey "), true);
    EXPECT_EQ(kept.value("alice").toMap().value("RsyncSettingsRetrieved"), true);
    EXPECT_EQ(modeOf(prefs), mode_t(0600));
}

class SoftwareUpdate : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        store = root.makeDir("/store");
        QDir().mkpath(store + "/downloads");
        // Started before the settings table is made, because the table takes its host from the
        // service.
        ASSERT_TRUE(service.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file("/accountsvc.port")));
        // The monitor's built-in table serves as the base and just the two addresses are replaced,
        // so every other key keeps its ordinary value.
        QVariantMap table =
            PropertyList::readFile(SettingsKeyTable::builtInPath(int(ProgramKind::Monitor))).toMap();
        table.insert("ApplicationHost", service.host());
        table.insert("UpdateDownloadLocation", "https://" + service.host() + "/downloads/");
        const QString tablePath = root.file("/settings-table.plist");
        ASSERT_TRUE(PropertyList::writeFile(tablePath, table));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(tablePath));

        // A new ED25519 pair for each test. The private half stays with the test, to sign what it
        // publishes, and the public half goes to the place under the test root where the updater
        // looks for the key. Without it no package could pass the signature check.
        const QString keys = root.makeDir("/keys");
        privateKey = keys + "/private.pem";
        ASSERT_EQ(openssl({"genpkey", "-algorithm", "ED25519", "-out", privateKey}), 0);
        root.makeDir("/usr/lib/solvane");
        ASSERT_EQ(openssl({"pkey", "-in", privateKey, "-pubout", "-out", root.file("/usr/lib/solvane/update-signing.pem")}), 0);
        packages = home + "/.local/share/Solvane/Updates";
        requestFile = home + "/.local/share/Solvane/checkfile.plist";
    }
    // Writes the version answer anew, replacing the previous one, so a test can change the offer
    // between two runs of the same updater.
    void offer(const QString &version, const QString &setup = QStringLiteral("Solvane-1.0.1.deb"),
               const QString &installType = QString())
    {
        QFile f(store + "/app-version.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QJsonObject o{{"version", version}, {"setupname", setup}};
        // Left out of the answer altogether when empty. Without the entry a daily run downloads
        // and writes its request unasked; with "Default" it stops and waits for the user.
        if (!installType.isEmpty())
            o.insert("InstallType", installType);
        f.write(QJsonDocument(o).toJson());
    }
    // The package on the stand-in, signed (then changed, when tampered).
    void publish(const QString &setup, const QByteArray &content, bool tampered = false)
    {
        const QString file = store + "/downloads/" + setup;
        ASSERT_TRUE(writeSignedFile(file, content, privateKey, tampered));
    }
    // Starts a run and keeps the event loop going until it ends, for at most a minute. With silent
    // true it acts as the daily check, whose request is a "SilentInstall"; with false as the web
    // console's request, which writes "Default".
    SoftwareUpdater::Outcome run(SoftwareUpdater &updater, bool silent)
    {
        std::optional<SoftwareUpdater::Outcome> outcome;
        QObject::connect(&updater, &SoftwareUpdater::runFinished, [&](SoftwareUpdater::Outcome o) { outcome = o; });
        EXPECT_TRUE(updater.startRun(silent));
        EXPECT_TRUE(waitFor([&] { return outcome.has_value(); }, 60000));
        // The fallback is reached only when no outcome arrived in time, and by then the wait above
        // has already failed the test.
        return outcome.value_or(SoftwareUpdater::Outcome::NotNewer);
    }
    QStringList downloadsAsked() const
    {
        QStringList out;
        QFile f(store + "/update-requests.jsonl");
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (line.contains("/downloads/"))
                    out << QJsonDocument::fromJson(line).object().value("path").toString();
        return out;
    }

    AccountServiceUnderTest service;
    QString store, privateKey, packages, requestFile;
    // Declared last, so it is destroyed first, while the service it talks to is still there.
    SoftwareUpdater updater;
};

// Follows one update from the offer to the plan that the daemon's own code makes of the request,
// so a change of file name or key on one side alone fails here.
TEST_F(SoftwareUpdate, ANewerSignedPackageBecomesAnInstallRequestTheDaemonReads)
{
    // No install type is given, so the run needs no answer from a user.
    offer("1.0.1");
    publish("Solvane-1.0.1.deb", QByteArray(70000, 'p'));
    // Replaces the lookup of the running version, so the result does not hang on the version this
    // test was built with.
    updater.installedVersion = [] { return QStringLiteral("1.0.0"); };
    ASSERT_EQ(run(updater, true), SoftwareUpdater::Outcome::Requested);

    // The package comes first and its signature second, each asked for once.
    EXPECT_EQ(downloadsAsked(), (QStringList{"/downloads/Solvane-1.0.1.deb", "/downloads/Solvane-1.0.1.deb.sig"}));
    const QVariantMap request = PropertyList::readDictionary(requestFile);
    // SetupName is the offered file name without ".deb".
    EXPECT_EQ(request, (QVariantMap{{"InstallType", "SilentInstall"}, {"SetupName", "Solvane-1.0.1"}}));
    EXPECT_EQ(modeOf(requestFile), 0600u);
    EXPECT_EQ(modeOf(packages), 0700u);
    // Under the name the daemon's reading of the request looks for.
    const DaemonHousekeeping::UpdatePlan plan = DaemonHousekeeping::planForRequest(request, "Solvane", "Solvane", false);
    ASSERT_TRUE(plan.install);
    // The plan's package name is used here, not the offered file name: the updater stores the
    // package under the name the daemon will open.
    QFile package(packages + "/" + plan.packageName);
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    EXPECT_EQ(package.readAll(), QByteArray(70000, 'p'));
    EXPECT_TRUE(QFileInfo::exists(packages + "/" + plan.packageName + ".sig"));
    EXPECT_EQ(modeOf(packages + "/" + plan.packageName), 0600u);
    // The next daily check is a day away.
    EXPECT_GT(updater.nextCheck(), Timing::now().addSecs(86000));

    // The web console's request asks for the ordinary install type.
    QFile::remove(requestFile);
    // The run is accepted although the next check is now a day off: that date holds back
    // automaticUpdate(), not a run asked for directly.
    EXPECT_EQ(run(updater, false), SoftwareUpdater::Outcome::Requested);
    EXPECT_EQ(PropertyList::readDictionary(requestFile).value("InstallType"), "Default");
}

// The bytes were changed after signing, so the signature file exists but does not match them.
TEST_F(SoftwareUpdate, ABadSignatureLeavesNoFileAndNoRequest)
{
    offer("1.0.1");
    publish("Solvane-1.0.1.deb", "package", true);
    updater.installedVersion = [] { return QStringLiteral("1.0.0"); };
    EXPECT_EQ(run(updater, true), SoftwareUpdater::Outcome::DownloadFailed);
    // Both files had to be fetched before the check could fail, which sets this case apart from
    // the offers that are refused before any download.
    EXPECT_EQ(downloadsAsked().size(), 2);
    EXPECT_FALSE(QFileInfo::exists(requestFile));
    EXPECT_TRUE(QDir(packages).entryList(QDir::Files).isEmpty()) << QDir(packages).entryList().join(",").toStdString();
}

// At start a download that never became a request is gone; the package a
// waiting request names stays for the daemon.
TEST_F(SoftwareUpdate, StartUpRemovesOnlyDownloadsNoRequestNames)
{
    // Leaves a four-byte file in the place of a package and returns true only when all of it was
    // written, so the later checks cannot pass merely because there was no file to remove.
    auto leave = [&] {
        QDir().mkpath(packages);
        QFile f(packages + QStringLiteral("/Solvane"));
        return f.open(QIODevice::WriteOnly) && f.write("half") == 4;
    };
    ASSERT_TRUE(leave());
    ASSERT_TRUE(PropertyList::writeFile(requestFile, QVariantMap{{"InstallType", "Default"}, {"SetupName", "Solvane"}}));
    // The waiting request protects the file even though its content is no real package: what
    // counts is that the request names it.
    updater.removeLeftOverDownloads();
    EXPECT_TRUE(QFileInfo::exists(packages + QStringLiteral("/Solvane")));
    ASSERT_TRUE(QFile::remove(requestFile));
    updater.removeLeftOverDownloads();
    // Without a request the whole download folder goes, not just the file in it.
    EXPECT_FALSE(QFileInfo::exists(packages));
    // The folder above must stay, because the request file and the user's other files of the
    // product live there.
    EXPECT_TRUE(QFileInfo(QFileInfo(packages).path()).isDir());
}

// The first four rows end at the version comparison; "1.0" is not newer than 1.0.0 because, with
// equal parts, the longer version wins. The last two are newer but carry a name that leaves the
// download folder or no name at all, and fail before anything is fetched.
TEST_F(SoftwareUpdate, NothingNewerOrNoSafeNameDownloadsNothing)
{
    updater.installedVersion = [] { return QStringLiteral("1.0.0"); };
    struct Case {
        const char *version, *setup;
        SoftwareUpdater::Outcome outcome;
        bool silent;
    } cases[] = {
        {"1.0.0", "Solvane-1.0.0.deb", SoftwareUpdater::Outcome::NotNewer, true},
        {"1.0.0", "Solvane-1.0.0.deb", SoftwareUpdater::Outcome::NotNewer, false},   // a remote request too
        {"0.9", "Solvane-0.9.deb", SoftwareUpdater::Outcome::NotNewer, false},
        {"1.0", "Solvane-1.0.deb", SoftwareUpdater::Outcome::NotNewer, true},
        {"1.0.1", "../Solvane.deb", SoftwareUpdater::Outcome::DownloadFailed, true},
        {"1.0.1", "", SoftwareUpdater::Outcome::DownloadFailed, true},
    };
    // One updater serves all the rows, so each run also shows that the previous ending left it
    // ready for the next. The request log is never cleared, so the last row still vouches for all
    // the earlier ones.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.setup);
        offer(c.version, c.setup);
        EXPECT_EQ(run(updater, c.silent), c.outcome);
        EXPECT_TRUE(downloadsAsked().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(requestFile));
    }
}

TEST_F(SoftwareUpdate, AnHttpDownloadLocationIsRefused)
{
    QVariantMap table = PropertyList::readFile(root.file("/settings-table.plist")).toMap();
    table.insert("UpdateDownloadLocation", "http://" + service.host() + "/downloads/");
    ASSERT_TRUE(PropertyList::writeFile(root.file("/settings-table.plist"), table));
    // Loaded again after the write, so that the changed location takes the place of the one SetUp
    // loaded.
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(root.file("/settings-table.plist")));
    offer("1.0.1");
    // A properly signed package lies ready, so the failure does not come from a missing file or a
    // bad signature.
    publish("Solvane-1.0.1.deb", "package");
    updater.installedVersion = [] { return QStringLiteral("1.0.0"); };
    EXPECT_EQ(run(updater, true), SoftwareUpdater::Outcome::DownloadFailed);
    EXPECT_TRUE(downloadsAsked().isEmpty());
}

TEST_F(SoftwareUpdate, TheDailyCheckWaitsForItsDateAndTheAccountsChoice)
{
    // The offer equals the installed version, so the run ends after the version query and the test
    // is left with the question of when a run starts.
    offer("1.0.0");
    updater.installedVersion = [] { return QStringLiteral("1.0.0"); };
    // Due (no date yet): a run follows five seconds later.
    std::optional<SoftwareUpdater::Outcome> outcome;
    QObject::connect(&updater, &SoftwareUpdater::runFinished, [&](SoftwareUpdater::Outcome o) { outcome = o; });
    updater.automaticUpdate();
    // The updater counts as running from the call on, the five seconds of delay included, so
    // nothing else can start in that time.
    EXPECT_TRUE(updater.isRunning());
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 60000));
    // Not due again for a day.
    outcome.reset();
    updater.automaticUpdate();
    // Whether a run begins is settled within the call, so a refusal can be read off at once
    // without waiting.
    EXPECT_FALSE(updater.isRunning());

    // Due, but the account turned automatic updates off.
    ASSERT_TRUE(updater.setNextCheck(-60));
    // The update choice is stored under the account's name, so the monitor needs login details to
    // know whose choice to look up.
    writeLoginDetails("alice@example.com");
    ASSERT_TRUE(PropertyList::writeFile(userFile(".local/share/Solvane/AppDefaultSettings.plist"),
                                        QVariantMap{{"alice@example.com", QVariantMap{{"AutoUpdate", false}}}}));
    updater.automaticUpdate();
    EXPECT_FALSE(updater.isRunning());
    // A build ending in "00" never checks.
    ASSERT_TRUE(PropertyList::writeFile(userFile(".local/share/Solvane/AppDefaultSettings.plist"), QVariantMap{}));
    // The refused part is "100", which ends in "00"; the empty settings written just above make
    // sure that the account's choice is not what stops the check.
    updater.installedVersion = [] { return QStringLiteral("1.0.100"); };
    updater.automaticUpdate();
    EXPECT_FALSE(updater.isRunning());
}

// A newer version brings a question and the rest a plain message. Of the answers, 1 is Yes and
// opens the address; 0 and no answer at all both open nothing.
TEST_F(SoftwareUpdate, TheMenusCheckAsksAndOpensTheSetupInTheBrowser)
{
    const QString app = HVLocalizedString("ApplicationFullName");
    updater.installedVersion = [] { return QStringLiteral("1.0.0"); };
    struct Case {
        const char *version;
        QList<int> answers;
        QString message;
        QStringList opened;
    } cases[] = {
        {"1.0.1", {1}, QString("Do you want to download the latest version 1.0.1 of %1?").arg(app),
         {"https://" + service.host() + "/downloads/Solvane-1.0.1.deb"}},
        {"1.0.1", {0}, QString("Do you want to download the latest version 1.0.1 of %1?").arg(app), {}},
        {"1.0.1", {AlertAsker::NoAnswer}, QString("Do you want to download the latest version 1.0.1 of %1?").arg(app), {}},
        {"1.0", {}, QString("The latest version of %1 is already installed on your computer.").arg(app), {}},
        {"0.9", {}, QString("The latest version of %1 is already installed on your computer.").arg(app), {}},
    };
    // Each row gets its own asker and check, so the questions are counted from zero, while the
    // updater is shared and must be free again after each check.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        offer(c.version);
        ScriptedAlertAsker asker;
        asker.answers = c.answers;
        monitor::ManualUpdateCheck check(&updater, &asker);
        QStringList opened;
        // Takes the place of the browser and reports success, recording the address it was given.
        check.openUrl = [&](const QUrl &url) { opened << url.toString(); return true; };
        check.updateSoftware();
        ASSERT_TRUE(waitFor([&] { return !asker.asked.isEmpty(); }, 60000));
        EXPECT_EQ(asker.asked.size(), 1);
        EXPECT_EQ(asker.asked.value(0).message, c.message);
        EXPECT_EQ(opened, c.opened);
        // The check only asks: nothing downloaded, no request, the daily date untouched.
        EXPECT_TRUE(downloadsAsked().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(requestFile));
        EXPECT_FALSE(QFileInfo::exists(home + "/.local/share/Solvane/updatedate.xml"));
        EXPECT_FALSE(updater.isRunning());
    }
}

// The two share one updater. A run asked for while the menu's check waits for its version answer
// is accepted and takes place after it, so neither the user's question nor the console's request
// is lost.
TEST_F(SoftwareUpdate, ARunAskedForDuringTheMenusCheckFollowsIt)
{
    offer("1.0.1");
    publish("Solvane-1.0.1.deb", "package");
    updater.installedVersion = [] { return QStringLiteral("1.0.0"); };
    ScriptedAlertAsker asker;
    monitor::ManualUpdateCheck check(&updater, &asker);
    check.openUrl = [](const QUrl &) { return true; };
    std::optional<SoftwareUpdater::Outcome> outcome;
    QObject::connect(&updater, &SoftwareUpdater::runFinished, [&](SoftwareUpdater::Outcome o) { outcome = o; });
    check.updateSoftware();
    // The true result means accepted, not begun; the outcome further down shows that the run
    // really followed.
    EXPECT_TRUE(updater.startRun(false));   // the console's request, while the check waits
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 60000));
    EXPECT_EQ(*outcome, SoftwareUpdater::Outcome::Requested);
    EXPECT_EQ(PropertyList::readDictionary(requestFile).value("InstallType"), "Default");
    // One question in all: the run that followed asked nothing.
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked[0].message.startsWith("Do you want to download"));

    // During a run the menu's check says why it asks nothing.
    QFile::remove(requestFile);
    outcome.reset();
    ASSERT_TRUE(updater.startRun(true));
    check.updateSoftware();
    // No wait is needed here: startRun() marks the updater as running at once, so the menu's check
    // answers within its own call and sends no query.
    ASSERT_EQ(asker.asked.size(), 2);
    EXPECT_EQ(asker.asked[1].message,
              QString("An update of %1 is already in progress.").arg(HVLocalizedString("ApplicationFullName")));
    // The run is seen through to its end, because its last signal writes into the local outcome
    // above.
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 60000));
}

TEST_F(SoftwareUpdate, TheMenusCheckOpensNoUnsafeAddress)
{
    // A setup name has to be a plain file name. An empty name, "..", or one with a slash yields an
    // invalid address, so it cannot lead out of the download folder on the server.
    for (const char *bad : {"../Solvane.deb", "", "a/b.deb", ".."})
        EXPECT_FALSE(monitor::ManualUpdateCheck::setupAddress(bad).isValid()) << bad;
    // An http download location: "Yes" reports the failure and opens nothing.
    QVariantMap table = PropertyList::readFile(root.file("/settings-table.plist")).toMap();
    table.insert("UpdateDownloadLocation", "http://" + service.host() + "/downloads/");
    ASSERT_TRUE(PropertyList::writeFile(root.file("/settings-table.plist"), table));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(root.file("/settings-table.plist")));
    offer("1.0.1");
    updater.installedVersion = [] { return QStringLiteral("1.0.0"); };
    ScriptedAlertAsker asker;
    // Only the question is given an answer; the second message is the report of the failure.
    asker.answers = {1};
    monitor::ManualUpdateCheck check(&updater, &asker);
    QStringList opened;
    check.openUrl = [&](const QUrl &url) { opened << url.toString(); return true; };
    check.updateSoftware();
    ASSERT_TRUE(waitFor([&] { return asker.asked.size() == 2; }, 60000));
    EXPECT_TRUE(asker.asked[1].message.contains("Unable to download."));
    EXPECT_TRUE(opened.isEmpty());
}

// An offer that needs the user: the daily run offers it and waits; each
// answer leads to its own end.
TEST_F(SoftwareUpdate, AnOfferThatNeedsTheUserWaitsForTheAnswer)
{
    publish("Solvane-1.0.1.deb", QByteArray(300000, 'q'));
    updater.installedVersion = [] { return QStringLiteral("1.0.0"); };
    // Later2 and Later15 pick offered choices, LaterUnknown sends a text that is not among them,
    // and Close stands for shutting the alert without a choice.
    enum class Answer { Update, Later2, Later15, LaterUnknown, Close };
    const struct {
        Answer answer;
        SoftwareUpdater::Outcome outcome;
        qint64 nextCheck;   // seconds from now
        int downloads;
        // A null install type means that no request may have been written.
        const char *installType;
    } cases[] = {
        {Answer::Update, SoftwareUpdater::Outcome::Requested, 86400, 2, "Default"},
        {Answer::Later2, SoftwareUpdater::Outcome::Postponed, 172800, 0, nullptr},
        {Answer::Later15, SoftwareUpdater::Outcome::Postponed, 1296000, 0, nullptr},
        {Answer::LaterUnknown, SoftwareUpdater::Outcome::Postponed, 86400, 0, nullptr},
        {Answer::Close, SoftwareUpdater::Outcome::Postponed, 86400, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.answer));
        QFile::remove(requestFile);
        QFile::remove(store + "/update-requests.jsonl");
        offer("1.0.1", "Solvane-1.0.1.deb", "Default");
        QStringList offered;
        std::optional<SoftwareUpdater::Outcome> outcome;
        QList<QPair<qint64, qint64>> progress;
        int began = 0;
        // Owns this row's connections. It is declared after the variables the handlers write to,
        // so it is destroyed before them, and a later row's signals cannot reach variables that
        // are gone.
        QObject context;
        QObject::connect(&updater, &SoftwareUpdater::updateOffered, &context, [&](const QString &v) { offered << v; });
        QObject::connect(&updater, &SoftwareUpdater::runFinished, &context, [&](SoftwareUpdater::Outcome o) { outcome = o; });
        QObject::connect(&updater, &SoftwareUpdater::downloadBegan, &context, [&] { ++began; });
        QObject::connect(&updater, &SoftwareUpdater::downloadProgressed, &context,
                         [&](qint64 r, qint64 e) { progress.append({r, e}); });
        // The run is started as silent, yet the offer's own "Default" type decides that the user
        // must be asked.
        ASSERT_TRUE(updater.startRun(true));
        ASSERT_TRUE(waitFor([&] { return !offered.isEmpty(); }, 60000));
        EXPECT_EQ(offered, QStringList{"1.0.1"});
        EXPECT_TRUE(updater.isAwaitingUser());
        EXPECT_TRUE(downloadsAsked().isEmpty()) << "nothing before the answer";
        // While it waits, the daily tick and the console's request are ignored.
        updater.remoteInstall();
        EXPECT_FALSE(updater.startRun(true));
        EXPECT_TRUE(updater.isAwaitingUser());
        // The menu's check brings the waiting offer back instead of asking.
        ScriptedAlertAsker asker;
        monitor::ManualUpdateCheck check(&updater, &asker);
        check.updateSoftware();
        // The second offer is signalled from within updateSoftware(), so the list is complete
        // without another wait.
        EXPECT_EQ(offered, (QStringList{"1.0.1", "1.0.1"}));
        EXPECT_TRUE(asker.asked.isEmpty());
        EXPECT_TRUE(downloadsAsked().isEmpty());
        switch (c.answer) {
        case Answer::Update: updater.downloadSoftware(); break;
        case Answer::Later2: updater.postpone("2 days"); break;
        case Answer::Later15: updater.postpone("15 days"); break;
        case Answer::LaterUnknown: updater.postpone("next month"); break;
        case Answer::Close: updater.alertClosed(); break;
        }
        ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 60000));
        EXPECT_EQ(*outcome, c.outcome);
        EXPECT_FALSE(updater.isRunning());
        // Measured as a distance from now and allowed to be 120 seconds off, since the date was
        // set a little earlier in the run. The unknown choice and the closed alert both come to
        // one day.
        const qint64 next = Timing::now().secsTo(updater.nextCheck());
        EXPECT_NEAR(double(next), double(c.nextCheck), 120.0);
        EXPECT_EQ(downloadsAsked().size(), c.downloads);
        // A missing request file reads as an empty dictionary, whose value turns into an empty
        // string and equals the default QString.
        EXPECT_EQ(PropertyList::readDictionary(requestFile).value("InstallType").toString(),
                  c.installType ? QString(c.installType) : QString());
        if (c.answer == Answer::Update) {
            // The user's download shows its progress, up to the whole package.
            EXPECT_EQ(began, 1);
            // The mark of a user's run is still set after the run has ended, so it can be asked
            // for once the outcome is known.
            EXPECT_TRUE(updater.isUsersRun());
            ASSERT_FALSE(progress.isEmpty());
            // Progress counts the package alone: the signature is fetched as well, but its bytes
            // do not appear after the last report.
            EXPECT_EQ(progress.last(), (QPair<qint64, qint64>{300000, 300000}));
        } else {
            EXPECT_EQ(began, 0);
        }
        // A late answer to an offer that is gone does nothing.
        updater.postpone("15 days");
        updater.downloadSoftware();
        EXPECT_FALSE(updater.isRunning());
        // Had the late "15 days" been taken, the rows with a shorter wait would now show 1296000
        // seconds.
        EXPECT_NEAR(double(Timing::now().secsTo(updater.nextCheck())), double(c.nextCheck), 120.0);
    }

    // The console's request installs such an offer without asking.
    QFile::remove(requestFile);
    QStringList offered;
    QObject::connect(&updater, &SoftwareUpdater::updateOffered, [&](const QString &v) { offered << v; });
    // The same "Default" offer that made the daily run wait goes straight through here, because
    // the request came from the console and there may be nobody at the screen to answer.
    EXPECT_EQ(run(updater, false), SoftwareUpdater::Outcome::Requested);
    EXPECT_TRUE(offered.isEmpty());
    EXPECT_FALSE(updater.isUsersRun());
}

// The same updater and windows go through four offers in turn: postponed, installed, failed and
// closed. Each part therefore also checks that the one before left no state behind in the windows.
TEST_F(SoftwareUpdate, TheWindowsShowTheOfferAndTheUsersDownload)
{
    publish("Solvane-1.0.1.deb", QByteArray(4000000, 'w'));
    offer("1.0.1", "Solvane-1.0.1.deb", "Default");
    updater.installedVersion = [] { return QStringLiteral("1.0.0"); };
    ScriptedAlertAsker asker;
    // Made before the first run, so that the windows are listening when the offer is signalled.
    monitor::UpdateWindows windows(&updater, &asker);
    monitor::UpdateAlertWindow *alert = windows.alertWindow();
    monitor::UpdateProgressWindow *progress = windows.progressWindow();
    std::optional<SoftwareUpdater::Outcome> outcome;
    QObject::connect(&updater, &SoftwareUpdater::runFinished, [&](SoftwareUpdater::Outcome o) { outcome = o; });

    // Remind me later, ten days.
    ASSERT_TRUE(updater.startRun(true));
    ASSERT_TRUE(waitFor([&] { return alert->isVisible(); }, 60000));
    const QString app = HVLocalizedString("ApplicationFullName");
    EXPECT_EQ(alert->windowTitle(), app + " update");
    EXPECT_EQ(alert->findChild<QLabel *>("UpdateApp1")->text(), app + " update");
    EXPECT_EQ(alert->findChild<QLabel *>("updateMessage")->text(),
              QString("A newer version of the %1 application is available.\n\t\tIt's time for you to update it!").arg(app));
    auto *choices = alert->findChild<QComboBox *>("mremindmelater");
    EXPECT_EQ(choices->currentText(), "2 days");
    // Chosen by its text, so the test does not depend on the position of the entry.
    choices->setCurrentIndex(choices->findText("10 days"));
    alert->findChild<QPushButton *>("remindMeLaterButton")->click();
    EXPECT_FALSE(alert->isVisible());
    // The click runs through to the end of the run before it returns, so there is no wait. An
    // outcome that never came would be an empty optional and fail the comparison.
    ASSERT_EQ(outcome, SoftwareUpdater::Outcome::Postponed);
    EXPECT_NEAR(double(Timing::now().secsTo(updater.nextCheck())), 864000.0, 120.0);

    // Update: the progress window takes the alert's place and counts the
    // package; it closes with the request written.
    outcome.reset();
    ASSERT_TRUE(updater.startRun(true));
    ASSERT_TRUE(waitFor([&] { return alert->isVisible(); }, 60000));
    EXPECT_EQ(choices->currentText(), "2 days") << "each offer starts from the first choice";
    // Noted before the click, because the alert is hidden by it and the progress window must
    // appear at this very spot.
    const QPoint origin = alert->pos();
    QStringList bytesShown;
    auto *bytes = progress->findChild<QLabel *>("downloadBytesLabel");
    // Qt calls handlers in the order they were connected. This one comes after the windows were
    // made, so it is meant to read the label once they have put in the new count.
    QObject::connect(&updater, &SoftwareUpdater::downloadProgressed, bytes,
                     [&] { bytesShown << bytes->text(); });
    alert->findChild<QPushButton *>("updateButton")->click();
    EXPECT_FALSE(alert->isVisible());
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->pos(), origin);
    EXPECT_EQ(progress->findChild<QLabel *>("downloadingLabel")->text(), "Downloading...");
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 60000));
    EXPECT_EQ(*outcome, SoftwareUpdater::Outcome::Requested);
    EXPECT_FALSE(progress->isVisible());
    ASSERT_FALSE(bytesShown.isEmpty());
    // The 4000000 bytes of the package in decimal units; with units of 1024 the text would be 3.8.
    EXPECT_EQ(bytesShown.last(), "4.0 MB of 4.0 MB");
    // A finished download stands at 1000 on the bar, whatever the size of the package in bytes.
    EXPECT_EQ(progress->findChild<QProgressBar *>("downloadProgressBar")->value(), 1000);
    EXPECT_EQ(PropertyList::readDictionary(requestFile).value("InstallType"), "Default");
    EXPECT_TRUE(asker.asked.isEmpty());

    // A package that fails its check: the user hears it could not be downloaded.
    QFile::remove(requestFile);
    // Published under the same name, so it replaces the good package and the offer itself need not
    // change.
    publish("Solvane-1.0.1.deb", "changed after signing", true);
    outcome.reset();
    ASSERT_TRUE(updater.startRun(true));
    ASSERT_TRUE(waitFor([&] { return alert->isVisible(); }, 60000));
    alert->findChild<QPushButton *>("updateButton")->click();
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 60000));
    EXPECT_EQ(*outcome, SoftwareUpdater::Outcome::DownloadFailed);
    EXPECT_FALSE(progress->isVisible());
    // The failure is told once, and only now: the two earlier rounds left the asker unused.
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked[0].message, UpdateVersions::unableToDownloadText());
    EXPECT_FALSE(QFileInfo::exists(requestFile));

    // The alert's close box ends the run and keeps the next check a day away.
    outcome.reset();
    ASSERT_TRUE(updater.startRun(true));
    ASSERT_TRUE(waitFor([&] { return alert->isVisible(); }, 60000));
    alert->close();
    EXPECT_EQ(outcome, SoftwareUpdater::Outcome::Postponed);
    EXPECT_FALSE(updater.isRunning());
}

// The package is large, so that the first progress report comes while most of it is still to be
// fetched and the cancellation meets a download under way.
TEST_F(SoftwareUpdate, CancellingTheUsersDownloadKeepsNothing)
{
    publish("Solvane-1.0.1.deb", QByteArray(40000000, 'c'));
    offer("1.0.1", "Solvane-1.0.1.deb", "Default");
    updater.installedVersion = [] { return QStringLiteral("1.0.0"); };
    ScriptedAlertAsker asker;
    monitor::UpdateWindows windows(&updater, &asker);
    std::optional<SoftwareUpdater::Outcome> outcome;
    QObject::connect(&updater, &SoftwareUpdater::runFinished, [&](SoftwareUpdater::Outcome o) { outcome = o; });
    // Cancelled from the window at the first block of the package.
    QObject::connect(&updater, &SoftwareUpdater::downloadProgressed, windows.progressWindow(), [&](qint64 received) {
        // A report of zero bytes is passed over, so the cancellation comes after part of the
        // package has arrived.
        if (received > 0)
            windows.progressWindow()->findChild<QPushButton *>("cancelDownloadButton")->click();
    });
    ASSERT_TRUE(updater.startRun(true));
    ASSERT_TRUE(waitFor([&] { return windows.alertWindow()->isVisible(); }, 60000));
    windows.alertWindow()->findChild<QPushButton *>("updateButton")->click();
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 60000));
    // A cancelled run has an outcome of its own, apart from DownloadFailed, and so the user gets
    // no message about a failure he brought about himself.
    EXPECT_EQ(*outcome, SoftwareUpdater::Outcome::Cancelled);
    EXPECT_FALSE(windows.progressWindow()->isVisible());
    EXPECT_FALSE(updater.isRunning());
    EXPECT_TRUE(asker.asked.isEmpty());
    EXPECT_EQ(downloadsAsked(), QStringList{"/downloads/Solvane-1.0.1.deb"}) << "no signature asked for";
    EXPECT_FALSE(QFileInfo::exists(requestFile));
    // The part already received is removed as well, so no half package is left for a later request
    // to name.
    EXPECT_TRUE(QDir(packages).entryList(QDir::Files).isEmpty());
}
