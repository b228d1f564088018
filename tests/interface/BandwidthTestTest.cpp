// The bandwidth test: its arithmetic, and the test window driving the real
// storage-service stand-in (tools/svvorn) with the signed-in account.
#include "TestRoot.h"
#include "InterfaceTestSupport.h"

#include "interface/DataTransferRateController.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"
#include "user/User.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

// Checks TransferRate's text and number functions directly, then drives a
// DataTransferRateController window through whole upload and download runs against the program at
// SVVORN_STANDIN. The fixture loads a settings table of its own, fills the process-wide shared
// user and writes an account record under a scratch root; TearDown undoes this. A test changes the
// utility's answer by rewriting that record with writeAccount() before run(), which starts one
// transfer test and waits for testEnded. The outcome is read from the window's texts, the
// arguments it passed and the alerts gathered in mAsker.
const QString kServer = QStringLiteral("vorn1.example");
// Lower case, as in the store's folder name. SetUp signs in as "Alice", so the account is found
// only if the window lowers the name before it builds the address.
const QString kUser = QStringLiteral("alice");
// The & is special in XML, the space splits an unquoted shell word and %2 is a QString::arg
// marker, so a password passed through one of these unescaped would no longer match the record.
const QString kPassword = QStringLiteral("pw&x+1 %2");

} // namespace

TEST(TransferRateTest, SpeedAndTimeForOneGigabyte)
{
    // A rate counts bytes and a speed bits: 512 kb/s * 8 / 1024 = 4.00 Mb/sec, and 1048576 KB /
    // 512 = 2048 s = 34 mins 8 sec. Fractions of a second are dropped (2560 kb/s gives 409.6,
    // shown as 6 mins 49 sec). A zero rate counts as 1 kb/s, which avoids a division by zero. For
    // the gb/s row the speed is 0.00, while the time takes the bare 100 as kb/s: 10485 s.
    struct Case {
        const char *rate, *speed, *upload;
    } cases[] = {
        {"512.00 kb/s", "4.00 Mb/sec", "It will take 34 mins 8 sec to upload 1GB of data"},
        {"2.50 mb/s", "20.00 Mb/sec", "It will take 6 mins 49 sec to upload 1GB of data"},
        {"0.00 kb/s", "0.01 Mb/sec", "It will take 291 hours 16 mins to upload 1GB of data"},
        {"2.50 MB/S", "20.00 Mb/sec", "It will take 6 mins 49 sec to upload 1GB of data"},
        {"100.00 gb/s", "0.00 Mb/sec", "It will take 2 hours 54 mins to upload 1GB of data"},
        {"1048576.00 kb/s", "8192.00 Mb/sec", "It will take 1 sec to upload 1GB of data"},
        {"17476.26 kb/s", "136.53 Mb/sec", "It will take 1 mins to upload 1GB of data"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TransferRate::speedText(QLatin1String(c.rate)), QLatin1String(c.speed)) << c.rate;
        EXPECT_EQ(TransferRate::timeLine(QLatin1String(c.rate), true), QLatin1String(c.upload)) << c.rate;
    }
    EXPECT_EQ(TransferRate::secondsPerGigabyte(QStringLiteral("512.00 kb/s")), 2048u);
    EXPECT_EQ(TransferRate::durationText(3600), QStringLiteral("1 hours"));
    // Once there are hours the seconds are left out: 3659 is 1 hour and 59 seconds, and the
    // minutes appear only from 3660 on.
    EXPECT_EQ(TransferRate::durationText(3659), QStringLiteral("1 hours"));
    EXPECT_EQ(TransferRate::durationText(3660), QStringLiteral("1 hours 1 mins"));
    EXPECT_EQ(TransferRate::timeLine(QStringLiteral("512.00 kb/s"), false),
              QStringLiteral("It will take 34 mins 8 sec to download 1GB of data"));
}

TEST(TransferRateTest, ErrorTexts)
{
    // The known phrase is found inside a longer line, so the prefix before it and the line break
    // after it do not matter.
    EXPECT_EQ(TransferRate::errorMessage(QStringLiteral("x: account is under maintenance\n")),
              QStringLiteral("Your account is under maintenance. Try later."));
    EXPECT_EQ(TransferRate::errorMessage(QStringLiteral("encryption verification failed")),
              QStringLiteral("Enter a valid encryption Key"));
    EXPECT_TRUE(TransferRate::errorMessage(QStringLiteral("@ERROR: protocol version mismatch -- is your shell clean?"))
                    .startsWith(QStringLiteral("You are currently using an older version of the application. "
                                               "Download and install the latest version from http")));
    // Output that matches no known phrase falls back to the general message.
    EXPECT_EQ(TransferRate::errorMessage(QStringLiteral("connection refused")),
              QStringLiteral("Unable to retrieve the information. Try later."));
    // Lines that are no rate record yield an empty string, which lets a caller tell "no rate" from
    // a rate of zero.
    EXPECT_EQ(TransferRate::lastRate(QStringLiteral("connection established\nnot a record\n")), QString());
}

class BandwidthWindowTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, but TearDown still runs, so it has to
    // cope with a half-finished setup.
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        mRoot = std::make_unique<TestRoot>();
        QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(0)).toMap();
        // Points the proxy setting at a file that does not exist yet, so tests start without a
        // proxy; one of them writes it later through mRoot.
        table.insert(QStringLiteral("ProxySetting"), QStringLiteral("/etc/solvane/ProxySettings.plist"));
        const QString tablePath = mRoot->file(QStringLiteral("/settings-table.plist"));
        ASSERT_TRUE(PropertyList::writeFile(tablePath, table));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(tablePath));
        User *user = User::sharedUser();
        // The shared user outlives each test, so it is cleared before it is filled and again in
        // TearDown. Otherwise one test's account would reach the next.
        user->resetToDefaults();
        user->setUserName(QStringLiteral("Alice"));
        user->setPassword(kPassword);
        user->setEncodedPwd(kPassword);
        user->setEncodedPvtKey(QStringLiteral("alice-key"));
        user->setPort(QStringLiteral("--port=443"));
        user->setVornServerIP(kServer);
        QDir().mkpath(account() + QStringLiteral("/files"));
        writeAccount({});
        AlertAsker::install(&mAsker);
    }
    void TearDown() override
    {
        // The asker was installed by address and is a member of the fixture, so it is taken out
        // before the fixture is destroyed.
        AlertAsker::install(nullptr);
        User::sharedUser()->resetToDefaults();
        SettingsKeyTable::reset();
        mRoot.reset();
    }
    QString account() const
    {
        return mRoot->file(QStringLiteral("/var/lib/solvane-standin/store/")) + kServer + u'/' + kUser;
    }
    // Writes the whole record afresh: the password plus the extras given, so extras of an earlier
    // call are gone. An extra named "password" would replace the default one. A failed ASSERT
    // leaves only this function, and a test body that called it goes on.
    void writeAccount(const QVariantMap &extra)
    {
        QVariantMap record{{QStringLiteral("password"), kPassword}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            record.insert(it.key(), it.value());
        ASSERT_TRUE(PropertyList::writeFile(account() + QStringLiteral("/account.plist"), record));
    }
    // Runs one test to its end.
    void run(DataTransferRateController &window, bool upload)
    {

        bool ended = false;
        // Connected before the start, so that an end reported early is not missed.
        auto c = QObject::connect(&window, &DataTransferRateController::testEnded, [&] { ended = true; });
        upload ? window.getUploadTransferRate() : window.getDownloadTransferRate();
        // The upload button is locked during a download too, which keeps a second test from
        // starting over the first.
        EXPECT_FALSE(window.uploadButton()->isEnabled());
        // While it runs the spinner turns and the title names the test: none
        // for the upload, one blank for the download.
        EXPECT_TRUE(window.isSpinning());
        EXPECT_EQ(window.windowTitle(), upload ? QString() : QStringLiteral(" "));
        EXPECT_TRUE(waitUntil([&] { return ended; }));
        EXPECT_FALSE(window.isSpinning());
        // The lambda refers to the local flag, and the window outlives this call. Left connected,
        // the next run's end would write to a variable that no longer exists.
        QObject::disconnect(c);
    }
    void save(QWidget &w, const QString &name)
    {
        const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
        // Saving a picture does not create folders, so the folder is made first.
        QDir().mkpath(shots.path());
        EXPECT_TRUE(w.grab().save(shots.filePath(name)));
    }

    // Null outside SetUp and TearDown; account() and writeAccount() dereference it and may be
    // called only in between.
    std::unique_ptr<TestRoot> mRoot;
    // Collects messages for the whole test, so a test that checks a second run's alerts clears the
    // list first.
    RecordingAsker mAsker;
};

TEST_F(BandwidthWindowTest, UploadAndDownloadThroughTheUtility)
{
    DataTransferRateController window;
    window.setExecutorPath(QStringLiteral(SVVORN_STANDIN));
    run(window, true);
    EXPECT_TRUE(mAsker.messages.isEmpty()) << mAsker.messages.join(u'|').toStdString();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Upload Speed"));
    EXPECT_EQ(window.caption(), QStringLiteral("Your current upload speed is:"));
    // The record names no rate here, so this is the utility's default answer: 4.00 Mb/sec and 34
    // mins 8 sec both correspond to 512 kb/s.
    EXPECT_EQ(window.speedResult(), QStringLiteral("4.00 Mb/sec"));
    EXPECT_EQ(window.timeResult(), QStringLiteral("It will take 34 mins 8 sec to upload 1GB of data"));
    EXPECT_TRUE(window.uploadButton()->isEnabled());
    save(window, QStringLiteral("bandwidth-upload.png"));

    // The password and key travel as files, never on the command line.
    const QStringList args = window.lastArguments();
    EXPECT_TRUE(args.contains(QStringLiteral("--trf-uprate")));
    EXPECT_TRUE(args.contains(QStringLiteral("--port=443")));
    EXPECT_TRUE(args.contains(QStringLiteral("alice@vorn1.example::home/"))) << args.join(u' ').toStdString();
    for (const QString &a : args)
        EXPECT_FALSE(a.contains(kPassword)) << a.toStdString();
    // The slash after the equals sign requires an absolute path, which does not depend on the
    // utility's working directory.
    EXPECT_TRUE(std::any_of(args.begin(), args.end(),
                            [](const QString &a) { return a.startsWith(QLatin1String("--password-file=/")); }));

    // The utility reads the record when it runs, so the same window now gets 2.50 mb/s: 2.5 * 8 =
    // 20.00 Mb/sec.
    writeAccount({{QStringLiteral("trf_rate"), QStringLiteral("2.50 mb/s")}});
    run(window, false);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Download Speed"));
    EXPECT_EQ(window.caption(), QStringLiteral("Your current download speed is:"));
    EXPECT_EQ(window.speedResult(), QStringLiteral("20.00 Mb/sec"));
    EXPECT_EQ(window.timeResult(), QStringLiteral("It will take 6 mins 49 sec to download 1GB of data"));
    // The download command's own order, the account last.
    // Without a proxy, no proxy argument.
    const QStringList down = window.lastArguments();
    // Fatal, because the at() calls below need seven entries.
    ASSERT_EQ(down.size(), 7) << down.join(u' ').toStdString();
    EXPECT_EQ(down.at(0), QStringLiteral("--xml-output"));
    EXPECT_EQ(down.at(1), QStringLiteral("--encode"));
    EXPECT_TRUE(down.at(2).startsWith(QLatin1String("--pvt-key=")));
    EXPECT_EQ(down.at(3), QStringLiteral("--port=443"));
    EXPECT_TRUE(down.at(4).startsWith(QLatin1String("--password-file=/")));
    EXPECT_EQ(down.at(5), QStringLiteral("--trf-downrate"));
    EXPECT_EQ(down.at(6), QStringLiteral("alice@vorn1.example::home/"));
    // The entries with changing file paths are copied from the arguments themselves, so this
    // comparison fixes the count, the order and the constant entries. The copied ones are checked
    // by their prefixes below.
    const QStringList up{args.at(0), args.at(1), QStringLiteral("--xml-output"), args.at(3),
                         QStringLiteral("--trf-uprate"), QStringLiteral("--port=443"),
                         QStringLiteral("alice@vorn1.example::home/")};
    EXPECT_EQ(args, up);
    EXPECT_EQ(args.at(0), QStringLiteral("--encode"));
    EXPECT_TRUE(args.at(1).startsWith(QLatin1String("--password-file=/")));
    EXPECT_TRUE(args.at(3).startsWith(QLatin1String("--pvt-key=")));

    // A proxy that is set goes with the test.
    mRoot->writeFile(QStringLiteral("/etc/solvane/ProxySettings.plist"),
                     PropertyList::toData(QVariantMap{{QStringLiteral("ProxyEnable"), 1},
                                                      {QStringLiteral("ProxyAddress"), QStringLiteral("proxy.example")},
                                                      {QStringLiteral("ProxyPort"), QStringLiteral("8080")}}));
    run(window, true);
    // The proxy has no user or password, so both sides of the colon before the @ are empty. The
    // window was built before the proxy file existed, so the setting has to be read at the start
    // of a test.
    EXPECT_TRUE(window.lastArguments().contains(QStringLiteral("--proxy=:@proxy.example:8080")))
        << window.lastArguments().join(u' ').toStdString();
}

// The panes' picture is there and is a picture, not one flat colour.
TEST(TransferRateTest, ThePanesPictureIsDrawn)
{
    const QImage &image = TransferRate::bandwidthTestImage();
    ASSERT_FALSE(image.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 6)
        for (int x = 0; x < image.width(); x += 6)
            colours.insert(image.pixel(x, y));
    // Every sixth pixel in both directions is sampled; a blank or two-tone picture yields far
    // fewer than 20 colours.
    EXPECT_GT(colours.size(), 20);
}

TEST(TransferRateTest, DownloadArgumentsKeepExtrasBeforeTheAccount)
{
    const QStringList up{"--encode", "--password-file=/s/p", "--xml-output", "--pvt-key=/s/k",
                         "--proxy=u:@h:8080", "--trf-uprate", "--port=443", "bob@host::home/"};
    // The known options are put in the download order and --trf-uprate becomes --trf-downrate.
    // What the order does not name, here --proxy, is kept after them, and the account stays last.
    // An empty list stays empty, as there is no account to move.
    EXPECT_EQ(TransferRate::downloadArguments(up),
              (QStringList{"--xml-output", "--encode", "--pvt-key=/s/k", "--port=443", "--password-file=/s/p",
                           "--trf-downrate", "--proxy=u:@h:8080", "bob@host::home/"}));
    EXPECT_TRUE(TransferRate::downloadArguments({}).isEmpty());
}

TEST_F(BandwidthWindowTest, FailuresEndTheTestWithOneAlert)
{
    DataTransferRateController window;
    window.setExecutorPath(QStringLiteral(SVVORN_STANDIN));
    writeAccount({{QStringLiteral("trf_error"), QStringLiteral("svvorn: account is under maintenance")}});
    run(window, true);
    // Comparing the whole list also proves that there was exactly one alert.
    EXPECT_EQ(mAsker.messages, QStringList{QStringLiteral("Your account is under maintenance. Try later.")});
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.uploadButton()->isEnabled());

    // A utility that writes no rate at all.
    mAsker.messages.clear();
    // Exits with success and prints nothing, so a clean exit without a rate has to count as a
    // failure too.
    window.setExecutorPath(QStringLiteral("/bin/true"));
    run(window, false);
    EXPECT_EQ(mAsker.messages, QStringList{QStringLiteral("Unable to retrieve the information. Try later.")});
    EXPECT_FALSE(window.isVisible());
}

TEST_F(BandwidthWindowTest, ClosingDuringATestShowsNoAlert)
{
    DataTransferRateController window;
    window.setExecutorPath(QStringLiteral(SVVORN_STANDIN));
    // A utility that never answers by itself.
    const QString slow = mRoot->writeFile(QStringLiteral("/slow-utility"), "#!/bin/sh\nexec sleep 120\n");
    QFile::setPermissions(slow, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    window.setExecutorPath(slow);
    bool ended = false;
    QObject::connect(&window, &DataTransferRateController::testEnded, [&] { ended = true; });
    window.getUploadTransferRate();
    EXPECT_TRUE(window.isTesting());
    save(window, QStringLiteral("bandwidth-testing.png"));
    window.closeWindow();
    EXPECT_FALSE(window.isVisible());
    // The utility would sleep for two minutes, so an end seen sooner comes from closing the
    // window. Closing still has to emit testEnded, only without an alert.
    EXPECT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_TRUE(mAsker.messages.isEmpty()) << mAsker.messages.join(u'|').toStdString();
}
