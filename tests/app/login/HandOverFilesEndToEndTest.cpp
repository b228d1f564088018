// The hand-over files of a sign-in and the sign-out, end to end: the
// program Solvane as "nobody" with the real daemon, the account-service
// stand-in and the utility stand-in. After a storage-service sign-in the
// account's status, key and check files are there, each the user's own
// and 0600; "Disconnect" then signs out: the daemon hears "Logout" at once
// and the disconnect marker holds "1".
#include "AppProgramEndToEnd.h"

#include "utility/HavrelExtension.h"
#include "utility/HVUtility.h"

#include <QCryptographicHash>

using HandOverFilesEndToEnd = SolvaneProgramFixture;

TEST_F(HandOverFilesEndToEnd, SignInWritesTheFilesAndSignOutTellsTheDaemon)
{
    // The utility runs as nobody and reads the account's record; the record
    // says the account's server keeps the newer database.
    addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"), {{"new_db", true}});
    chownAll(store() + QStringLiteral("/server1/alice"), kNobody, mGid);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
    ASSERT_TRUE(waitFor([&] { return daemonTrace().contains(QStringLiteral("Login Received User : alice")); }, 30000))
        << daemonTrace().right(2000).toStdString();

    const QString solvane = mHome + QStringLiteral("/.local/share/Solvane");
    const QString account = solvane + QStringLiteral("/Accounts/alice");
    const QString encl = account + QStringLiteral("/Keys/EncKeyENCL");
    // The key's encoding runs the utility: its digest comes once it is in.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(encl + QStringLiteral(".chk")); }, 30000))
        << programTrace().right(3000).toStdString();
    const QStringList files{account + QStringLiteral("/VornUserDetails.plist"),
                            account + QStringLiteral("/DedupStatus.plist"),
                            account + QStringLiteral("/ArchiveCleanupRecreateDB.plist"),
                            account + QStringLiteral("/BackupFailCount.plist"),
                            solvane + QStringLiteral("/InstalledTime.plist"),
                            encl,
                            encl + QStringLiteral(".chk"),
                            solvane + QStringLiteral("/Root/alice/alice.chk")};
    for (const QString &file : files) {
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        EXPECT_EQ(modeOf(file), mode_t(0600)) << file.toStdString();
        EXPECT_EQ(ownerOf(file), kNobody) << file.toStdString();
        EXPECT_EQ(modeOf(QFileInfo(file).path()), mode_t(0700)) << file.toStdString();
    }
    EXPECT_EQ(PropertyList::readDictionary(files[0]).value("isVornUser").toString(), QStringLiteral("1"));
    EXPECT_EQ(PropertyList::readDictionary(files[1]).value("EnumerationStatus").toString(), QStringLiteral("1"));
    EXPECT_EQ(PropertyList::readDictionary(files[2]).value("ShouldRecreateDB"), QVariant(false));
    EXPECT_TRUE(PropertyList::readDictionary(files[4]).value("AppInstalledTime").toDateTime().isValid());
    // "ENCL": the utility's encoding of the word for an account without a
    // key, scrambled; its digest beside it; the account name's digest.
    QFile enclFile(encl);
    ASSERT_TRUE(enclFile.open(QIODevice::ReadOnly));
    const QByteArray scrambled = enclFile.readAll();
    EXPECT_FALSE(HavrelExtension::decryptedString(QString::fromUtf8(scrambled)).isEmpty());
    QFile chk(encl + QStringLiteral(".chk"));
    ASSERT_TRUE(chk.open(QIODevice::ReadOnly));
    EXPECT_EQ(chk.readAll(), QCryptographicHash::hash(scrambled, QCryptographicHash::Md5).toHex());
    QFile userChk(files[7]);
    ASSERT_TRUE(userChk.open(QIODevice::ReadOnly));
    EXPECT_EQ(userChk.readAll(), QCryptographicHash::hash("alice", QCryptographicHash::Md5).toHex());
    // The server database kind was asked of the utility: the newer one.
    EXPECT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("considering new db")); }, 30000))
        << programTrace().right(3000).toStdString();
    // Its trash is the computers' tree, as a deduplicating account's.
    EXPECT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Trash view: the computers' tree")); }, 30000))
        << programTrace().right(3000).toStdString();

    // Sign-out through "Disconnect" (no job runs, so nothing is asked).
    command(QStringLiteral("account DisconnectAccount"));
    ASSERT_EQ(waitForLine(QStringLiteral("account"), 20000), QStringLiteral("account DisconnectAccount"))
        << driverLines().join(u'\n').toStdString();
    EXPECT_TRUE(waitFor([&] { return daemonTrace().contains(QStringLiteral("Logout Received User : alice Profile : nobody")); },
                        30000))
        << daemonTrace().right(2000).toStdString() << programTrace().right(2000).toStdString();
    const QString marker = account + QStringLiteral("/Disconnect.txt");
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(marker); }, 20000));
    QFile m(marker);
    ASSERT_TRUE(m.open(QIODevice::ReadOnly));
    EXPECT_EQ(m.readAll().trimmed(), QByteArray("1"));
    EXPECT_EQ(modeOf(marker), mode_t(0600));
    EXPECT_EQ(ownerOf(marker), kNobody);
    stopProgram();
}

TEST_F(HandOverFilesEndToEnd, QuittingStopsTheDaemonsSizeCalculation)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
    ASSERT_TRUE(waitFor([&] { return daemonTrace().contains(QStringLiteral("Login Received User : alice")); }, 30000));
    const int before = daemonTrace().count(QStringLiteral("StopSizeCalculationOfUIDisplay"));
    command(QStringLiteral("quit"));
    EXPECT_TRUE(mProgram.waitForFinished(30000)) << driverLines().join(u'\n').toStdString();
    EXPECT_TRUE(programTrace().contains(QStringLiteral("StopSizeCalculation at quit sent: yes")))
        << programTrace().right(2000).toStdString();
    EXPECT_TRUE(waitFor([&] { return daemonTrace().count(QStringLiteral("StopSizeCalculationOfUIDisplay")) > before; },
                        30000))
        << daemonTrace().right(2000).toStdString();
}

TEST_F(HandOverFilesEndToEnd, AnOverriddenDedupStateGoesToTheDaemon)
{
    // The override file turns deduplication on for the account; the device
    // record names the computer's device.
    const QString account = mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice");
    QDir().mkpath(account);
    {
        QFile f(account + QStringLiteral("/DedupFlowOverride.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1\n");
    }
    ASSERT_TRUE(PropertyList::writeFile(account + QStringLiteral("/DeviceInfo.plist"), QVariantMap{{"device_id", "q7sdD1x2lv"}}));
    chownAll(mHome + QStringLiteral("/.local"), kNobody, mGid);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
    EXPECT_TRUE(waitFor([&] { return daemonTrace().contains(QStringLiteral("Settings TCP message recieved")); }, 30000))
        << daemonTrace().right(3000).toStdString();
    // Wanted on, unless sparing the processor is this computer's default.
    const QString settings = account + QStringLiteral("/DeduplicationSettings.plist");
    const QVariantMap stored = PropertyList::readDictionary(settings);
    ASSERT_TRUE(stored.contains("OptimizeCpu"));
    EXPECT_EQ(stored.value("deduplicationEnabled").toBool(), !stored.value("OptimizeCpu").toBool());
    EXPECT_TRUE(daemonTrace().contains(stored.value("deduplicationEnabled").toBool()
                                           ? QStringLiteral("DEDUPLICATION message from Solvane recieved")
                                           : QStringLiteral("Calling cancelAllServerDBDownloadOperation method")));
    EXPECT_EQ(modeOf(settings), mode_t(0600));
    EXPECT_EQ(ownerOf(settings), kNobody);
    QFile appTrace(mHome + QStringLiteral("/.local/share/Solvane/Logs/DaemonTrace.log"));
    ASSERT_TRUE(appTrace.open(QIODevice::ReadOnly));
    const QByteArray lines = appTrace.readAll();
    EXPECT_TRUE(lines.contains("--- NEW-DEDUP-FLOW: Override login dedupflow from a text file value: 1 ---"));
    EXPECT_TRUE(lines.contains("--- Sending New-Deduplication message from Solvane to Daemon ----"));
    stopProgram();
}
