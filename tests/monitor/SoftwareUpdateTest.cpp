// The monitor's software update against the account-service stand-in: the
// version query, both downloads over https, the signature check before the
// install request, and the versions that are never downloaded.
#include "MonitorTestSupport.h"

#include "ChannelTestSupport.h"
#include "OpensslTool.h"
#include "core/DaemonHousekeeping.h"
#include "ScriptedAlertAsker.h"
#include "monitor/ManualUpdateCheck.h"
#include "monitor/SoftwareUpdater.h"
#include "platform/Timing.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

using monitor::SoftwareUpdater;
namespace UpdateVersions = monitor::UpdateVersions;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

TEST(UpdateVersionTable, DottedIntegersWithMissingPartsAsZero)
{
    struct Case {
        const char *installed, *offered;
        bool newer;
    } cases[] = {
        {"5.2", "5.2.0", false},  {"5.2.0", "5.2", false}, {"1.9", "1.10", true},  {"1.10", "1.9", false},
        {"1.0.0", "1.0.1", true}, {"1.0.0", "1.0.0", false}, {"1.0.0", "0.9", false}, {"1.0.0", "", false},
        {"1.0.0", "2.x", false},  {"1.0", "1.0.0.1", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UpdateVersions::isNewer(c.installed, c.offered), c.newer) << c.installed << " vs " << c.offered;
    EXPECT_EQ(UpdateVersions::compare("5.2", "5.2.0"), 0);
}

TEST(UpdateVersionTable, PostponeChoices)
{
    const QList<QPair<QString, qint64>> cases{{"2 days", 172800},   {"3 days", 259200},  {"4 days", 345600},
                                              {"5 days", 432000},   {"10 days", 864000}, {"15 days", 1296000},
                                              {"next week", 86400}, {"", 86400}};
    for (const auto &c : cases)
        EXPECT_EQ(UpdateVersions::postponeSeconds(c.first), c.second) << c.first.toStdString();
}

class SoftwareUpdate : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        store = root.makeDir("/store");
        QDir().mkpath(store + "/downloads");
        ASSERT_TRUE(service.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file("/accountsvc.port")));
        QVariantMap table =
            PropertyList::readFile(SettingsKeyTable::builtInPath(int(ProgramKind::Monitor))).toMap();
        table.insert("ApplicationHost", service.host());
        table.insert("UpdateDownloadLocation", "https://" + service.host() + "/downloads/");
        const QString tablePath = root.file("/settings-table.plist");
        ASSERT_TRUE(PropertyList::writeFile(tablePath, table));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(tablePath));

        const QString keys = root.makeDir("/keys");
        privateKey = keys + "/private.pem";
        ASSERT_EQ(openssl({"genpkey", "-algorithm", "ED25519", "-out", privateKey}), 0);
        root.makeDir("/usr/lib/solvane");
        ASSERT_EQ(openssl({"pkey", "-in", privateKey, "-pubout", "-out", root.file("/usr/lib/solvane/update-signing.pem")}), 0);
        packages = home + "/.local/share/Solvane/Updates";
        requestFile = home + "/.local/share/Solvane/checkfile.plist";
    }
    void offer(const QString &version, const QString &setup = QStringLiteral("Solvane-1.0.1.deb"))
    {
        QFile f(store + "/app-version.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"version", version}, {"setupname", setup}}).toJson());
    }
    // The package on the stand-in, signed (then changed, when tampered).
    void publish(const QString &setup, const QByteArray &content, bool tampered = false)
    {
        const QString file = store + "/downloads/" + setup;
        ASSERT_TRUE(writeSignedFile(file, content, privateKey, tampered));
    }
    SoftwareUpdater::Outcome run(SoftwareUpdater &updater, bool silent)
    {
        std::optional<SoftwareUpdater::Outcome> outcome;
        QObject::connect(&updater, &SoftwareUpdater::runFinished, [&](SoftwareUpdater::Outcome o) { outcome = o; });
        EXPECT_TRUE(updater.startRun(silent));
        EXPECT_TRUE(waitFor([&] { return outcome.has_value(); }, 60000));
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
    SoftwareUpdater updater;
};

TEST_F(SoftwareUpdate, ANewerSignedPackageBecomesAnInstallRequestTheDaemonReads)
{
    offer("1.0.1");
    publish("Solvane-1.0.1.deb", QByteArray(70000, 'p'));
    updater.installedVersion = [] { return QStringLiteral("1.0.0"); };
    ASSERT_EQ(run(updater, true), SoftwareUpdater::Outcome::Requested);

    EXPECT_EQ(downloadsAsked(), (QStringList{"/downloads/Solvane-1.0.1.deb", "/downloads/Solvane-1.0.1.deb.sig"}));
    const QVariantMap request = PropertyList::readDictionary(requestFile);
    EXPECT_EQ(request, (QVariantMap{{"InstallType", "SilentInstall"}, {"SetupName", "Solvane-1.0.1"}}));
    EXPECT_EQ(modeOf(requestFile), 0600u);
    EXPECT_EQ(modeOf(packages), 0700u);
    // Under the name the daemon's reading of the request looks for.
    const DaemonHousekeeping::UpdatePlan plan = DaemonHousekeeping::planForRequest(request, "Solvane", "Solvane", false);
    ASSERT_TRUE(plan.install);
    QFile package(packages + "/" + plan.packageName);
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    EXPECT_EQ(package.readAll(), QByteArray(70000, 'p'));
    EXPECT_TRUE(QFileInfo::exists(packages + "/" + plan.packageName + ".sig"));
    EXPECT_EQ(modeOf(packages + "/" + plan.packageName), 0600u);
    // The next daily check is a day away.
    EXPECT_GT(updater.nextCheck(), Timing::now().addSecs(86000));

    // The web console's request asks for the ordinary install type.
    QFile::remove(requestFile);
    EXPECT_EQ(run(updater, false), SoftwareUpdater::Outcome::Requested);
    EXPECT_EQ(PropertyList::readDictionary(requestFile).value("InstallType"), "Default");
}

TEST_F(SoftwareUpdate, ABadSignatureLeavesNoFileAndNoRequest)
{
    offer("1.0.1");
    publish("Solvane-1.0.1.deb", "package", true);
    updater.installedVersion = [] { return QStringLiteral("1.0.0"); };
    EXPECT_EQ(run(updater, true), SoftwareUpdater::Outcome::DownloadFailed);
    EXPECT_EQ(downloadsAsked().size(), 2);
    EXPECT_FALSE(QFileInfo::exists(requestFile));
    EXPECT_TRUE(QDir(packages).entryList(QDir::Files).isEmpty()) << QDir(packages).entryList().join(",").toStdString();
}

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
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(root.file("/settings-table.plist")));
    offer("1.0.1");
    publish("Solvane-1.0.1.deb", "package");
    updater.installedVersion = [] { return QStringLiteral("1.0.0"); };
    EXPECT_EQ(run(updater, true), SoftwareUpdater::Outcome::DownloadFailed);
    EXPECT_TRUE(downloadsAsked().isEmpty());
}

TEST_F(SoftwareUpdate, TheDailyCheckWaitsForItsDateAndTheAccountsChoice)
{
    offer("1.0.0");
    updater.installedVersion = [] { return QStringLiteral("1.0.0"); };
    // Due (no date yet): a run follows five seconds later.
    std::optional<SoftwareUpdater::Outcome> outcome;
    QObject::connect(&updater, &SoftwareUpdater::runFinished, [&](SoftwareUpdater::Outcome o) { outcome = o; });
    updater.automaticUpdate();
    EXPECT_TRUE(updater.isRunning());
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 60000));
    // Not due again for a day.
    outcome.reset();
    updater.automaticUpdate();
    EXPECT_FALSE(updater.isRunning());

    // Due, but the account turned automatic updates off.
    ASSERT_TRUE(updater.setNextCheck(-60));
    writeLoginDetails("alice@example.com");
    ASSERT_TRUE(PropertyList::writeFile(userFile(".local/share/Solvane/AppDefaultSettings.plist"),
                                        QVariantMap{{"alice@example.com", QVariantMap{{"AutoUpdate", false}}}}));
    updater.automaticUpdate();
    EXPECT_FALSE(updater.isRunning());
    // A build ending in "00" never checks.
    ASSERT_TRUE(PropertyList::writeFile(userFile(".local/share/Solvane/AppDefaultSettings.plist"), QVariantMap{}));
    updater.installedVersion = [] { return QStringLiteral("1.0.100"); };
    updater.automaticUpdate();
    EXPECT_FALSE(updater.isRunning());
}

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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        offer(c.version);
        ScriptedAlertAsker asker;
        asker.answers = c.answers;
        monitor::ManualUpdateCheck check(&updater, &asker);
        QStringList opened;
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
    EXPECT_TRUE(updater.startRun(false));   // the console's request, while the check waits
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 60000));
    EXPECT_EQ(*outcome, SoftwareUpdater::Outcome::Requested);
    EXPECT_EQ(PropertyList::readDictionary(requestFile).value("InstallType"), "Default");
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked[0].message.startsWith("Do you want to download"));

    // During a run the menu's check says why it asks nothing.
    QFile::remove(requestFile);
    outcome.reset();
    ASSERT_TRUE(updater.startRun(true));
    check.updateSoftware();
    ASSERT_EQ(asker.asked.size(), 2);
    EXPECT_EQ(asker.asked[1].message,
              QString("An update of %1 is already in progress.").arg(HVLocalizedString("ApplicationFullName")));
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 60000));
}

TEST_F(SoftwareUpdate, TheMenusCheckOpensNoUnsafeAddress)
{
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
    asker.answers = {1};
    monitor::ManualUpdateCheck check(&updater, &asker);
    QStringList opened;
    check.openUrl = [&](const QUrl &url) { opened << url.toString(); return true; };
    check.updateSoftware();
    ASSERT_TRUE(waitFor([&] { return asker.asked.size() == 2; }, 60000));
    EXPECT_TRUE(asker.asked[1].message.contains("Unable to download."));
    EXPECT_TRUE(opened.isEmpty());
}
