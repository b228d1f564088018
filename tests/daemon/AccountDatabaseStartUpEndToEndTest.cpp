// The account databases at daemon start-up, through the real daemon and the
// utility stand-in. The daemon starts before any window registers, so the
// account it itself recorded as signed in at a profile is the one whose
// databases it downloads; the restart timer tries once more a download that
// failed before the start. The daemon walks only the homes of real local
// users (not "nobody", no system account): the test takes the first such
// user of this machine and is skipped where there is none.
#include "DaemonEndToEnd.h"
#include "EventLoopWait.h"

#include "core/SolvaneDaemonController.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kUser = QStringLiteral("startup-dd@example.com");

struct LocalUser {
    QString name;
    uid_t uid = 0;
};

// The first user the daemon lists as a profile; none when the machine has
// only system accounts.
std::optional<LocalUser> listedLocalUser()
{
    std::optional<LocalUser> found;
    ::setpwent();
    while (const passwd *entry = ::getpwent())
        if (!found && SolvaneDaemonController::shouldListLocalUser(QString::fromLocal8Bit(entry->pw_name), entry->pw_uid,
                                                                   QFile::decodeName(entry->pw_dir)))
            found = LocalUser{QString::fromLocal8Bit(entry->pw_name), entry->pw_uid};
    ::endpwent();
    return found;
}

class AccountDatabaseStartUp : public DaemonEndToEndFixture {
protected:
    AccountDatabaseStartUp()
        : DaemonEndToEndFixture(listedLocalUser().value_or(LocalUser{QStringLiteral("nobody"), 65534}).name,
                                listedLocalUser().value_or(LocalUser{QStringLiteral("nobody"), 65534}).uid)
    {
    }

    void SetUp() override
    {
        if (!listedLocalUser())
            GTEST_SKIP() << "no local user the daemon lists as a profile";
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser));
        ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"dedup", "on"}, {"Username", kUser}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeduplicationSettings.plist", QVariantMap{{"deduplicationEnabled", true}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist", QVariantMap{{"device_id", "dev-su"}, {"server_root", "/"}}));
        for (int i = 0; i < 5; ++i) {
            const QString path = account + QStringLiteral("/files/data/f%1.txt").arg(i);
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("content ") + QByteArray::number(i));
        }
        // The profile's last sign-in names the account.
        ASSERT_TRUE(writeLastLogin(kUser));
        ASSERT_TRUE(handHomeToOwner(false));
        folder = accounts + "/LDBDedup/";
    }
    bool downloaded(const char *database, const char *marker) const
    {
        return QFileInfo::exists(folder + kUser + database) && !QFileInfo::exists(folder + marker);
    }
    QByteArray trace() const
    {
        QFile t(root.file("/var/log/solvane/DaemonTrace.log"));
        return t.open(QIODevice::ReadOnly) ? t.readAll() : QByteArray();
    }
    // What the application hands over when the account signs in at the
    // profile, in the daemon's own file.
    void recordSignIn()
    {
        const QString devices = root.file("/var/lib/solvane/DeviceInfo.plist");
        QDir().mkpath(QFileInfo(devices).path());
        ASSERT_TRUE(PropertyList::writeFile(devices, QVariantMap{{profile + "/" + kUser, QVariantMap{{"device_id", "dev-su"}}}}));
        ASSERT_EQ(::chmod(QFile::encodeName(devices).constData(), 0644), 0);
    }

    QString folder;
};

TEST_F(AccountDatabaseStartUp, TheAccountRootRecordedAsSignedInIsDownloadedRetriedAndDroppedWhenItStopsDeduplicating)
{
    recordSignIn();
    ASSERT_TRUE(startDaemon());
    EXPECT_TRUE(waitFor([&] { return downloaded("_account.hv", "AccountDBDownloading.txt"); }, 60000))
        << trace().right(4000).toStdString();
    EXPECT_TRUE(waitFor([&] { return downloaded("_repo.hv", "RepoDBDownloading.txt"); }, 60000));
    const QByteArray traced = trace();
    EXPECT_TRUE(traced.contains("SolvaneDaemonController : StartServerDBAsyncOperation method , Usertype : 1"));
    EXPECT_TRUE(traced.contains("SolvaneDaemonController : startAccountDBDownloadTimer : Timer started"));
    // The repository's page with its rows and the end is followed by the
    // one without rows, which completes the download.
    EXPECT_TRUE(traced.contains("SVRepoServerDownlaoder: NUMBER OF RECORDS ARE LESS THAN 4000  , i.e.  0 : "));
    // What lies below the home was read and changed off the main thread.
    for (const QByteArray &line : traced.split('\n'))
        EXPECT_FALSE(line.contains("A read below a home on the main thread") && line.contains(home.toUtf8())) << line.toStdString();

    // A download that failed an hour before the next start and left the
    // database unfinished; the start's own download is refused for too many
    // connections (nothing is planned for that): the timer (on a clock 600
    // times as fast) downloads the account once, to its end.
    ASSERT_TRUE(PropertyList::writeFile(folder + "AccountDBDownloadError.plist",
                                        QVariantMap{{"lastServerDownloadTime", QDateTime::fromString("2027-01-05T07:50:00", Qt::ISODate)}}));
    {
        QFile marker(folder + "AccountDBDownloading.txt");
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        QFile faults(account + QStringLiteral("/../../faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(R"([{"text": "max connections dedup search (50) reached", "fail": true, "match": "--dedup-search", "count": 1}])");
    }
    daemon.stop();
    QFile::remove(daemon.portFile);
    ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "600"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:50:00"}}));
    EXPECT_TRUE(waitFor(
        [&] {
            return trace().contains("SolvaneDaemonController : startAccountDBDownloadForDaemonRestart : account DB download "
                                    "started , last download error time : 2027-01-05T07:50:00");
        },
        60000))
        << trace().right(4000).toStdString();
    EXPECT_TRUE(waitFor([&] { return downloaded("_account.hv", "AccountDBDownloading.txt"); }, 60000))
        << trace().right(4000).toStdString();

    // Deduplication switched off while the daemon was down: the next start
    // removes both databases and the downloads' side files, off the main
    // thread.
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeduplicationSettings.plist", QVariantMap{{"deduplicationEnabled", false}}));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"Username", kUser}}));
    ASSERT_TRUE(QFileInfo::exists(folder + kUser + "_account.hv"));
    daemon.stop();
    QFile::remove(daemon.portFile);
    // The refusal above would hold this start's work for an hour.
    ASSERT_TRUE(QFile::remove(root.file("/var/lib/solvane/ServerDatabaseLastDownload.plist")));
    ASSERT_TRUE(startDaemon());
    EXPECT_TRUE(waitFor(
        [&] {
            return !QFileInfo::exists(folder + kUser + "_account.hv") && !QFileInfo::exists(folder + kUser + "_repo.hv")
                   && !QFileInfo::exists(folder + "AccountDBDownloadError.plist");
        },
        60000))
        << QDir(folder).entryList(QDir::Files).join(u',').toStdString();
    const QByteArray after = trace();
    EXPECT_TRUE(after.contains("SolvaneDaemonController : StartServerDBAsyncOperation : NONDEDUP Usertype"));
    for (const QByteArray &line : after.split('\n'))
        EXPECT_FALSE(line.contains("A read below a home on the main thread") && line.contains(home.toUtf8())) << line.toStdString();
}

// A start with the account's login details but no device record for it
// (nobody has signed in here yet): nothing is downloaded, and the trace
// says why, also within the hour after a refusal of the service (the
// missing device is what stands in the way first).
TEST_F(AccountDatabaseStartUp, AnAccountWithoutADeviceRecordIsNamedInTheTraceAndNotDownloaded)
{
    ASSERT_TRUE(QFile::remove(accounts + "/DeviceInfo.plist"));
    const QString refusal = root.file("/var/lib/solvane/ServerDatabaseLastDownload.plist");
    QDir().mkpath(QFileInfo(refusal).path());
    ASSERT_TRUE(PropertyList::writeFile(refusal, QVariantMap{{"lastServerDownloadTime", QDateTime::currentDateTimeUtc()}}));
    ASSERT_TRUE(startDaemon());
    EXPECT_TRUE(waitFor([&] { return trace().contains("SolvaneDaemonController :  startAsyncServerDBDownload device-id is not available  "); },
                        60000))
        << trace().right(4000).toStdString();
    EXPECT_FALSE(trace().contains("server download can be done post 60 mins"));
    EXPECT_FALSE(trace().contains("SolvaneDaemonController : Start of startServerDBAsyncOperation"));
    EXPECT_FALSE(QFileInfo::exists(folder + kUser + "_account.hv"));
}

#endif

} // namespace
