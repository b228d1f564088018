// What a user leaves where the daemon reads their account's files, through
// the real daemon: a link to a file only root may read in place of each
// small file an online backup may look at, or a FIFO where the scheduler
// looks before a start. Root opens none of the linked files for the user,
// no FIFO holds the daemon or the start, and the daemon goes on answering.
#include "DaemonEndToEnd.h"

#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kProfileUid = 65534;
const QString kUser = QStringLiteral("trap@example.com");
const QString kServer = QStringLiteral("store1.example");

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

// The files of the account's folder (and of the profile's own folder) that
// the daemon reads around an online backup, other than the login details
// and the backup set the backup needs.
const QStringList kAccountFiles{
    QStringLiteral("UserInfo.plist"),           QStringLiteral("UserDetails.plist"),
    QStringLiteral("VornUserDetails.plist"),    QStringLiteral("CDP.plist"),
    QStringLiteral("NotificationDetails.plist"), QStringLiteral("Plan.txt"),
    QStringLiteral("AccountType.txt"),          QStringLiteral("DestinationDrive.txt"),
    QStringLiteral("BandwidthThrottle.txt"),    QStringLiteral("BandwidthThrottleVorn.txt"),
    QStringLiteral("BackupsetSize.plist"),      QStringLiteral("DedupBackupsetSize.plist"),
    QStringLiteral("BackupsetSizeFlag.plist"),  QStringLiteral("DeviceInfo.plist"),
    QStringLiteral("DeduplicationSettings.plist"), QStringLiteral("FileIndex.plist"),
    QStringLiteral("InProcessState.plist"),     QStringLiteral("BackupFailCount.plist"),
};
const QStringList kOwnFiles{
    QStringLiteral("LastUserLoginDetails.plist"), QStringLiteral("ProxySettings.plist"),
    QStringLiteral("AppDefaultSettings.plist"),   QStringLiteral("ApplicationPreferences.plist"),
    QStringLiteral("EncPreferences.plist"),       QStringLiteral("LastOperationStatus.plist"),
    QStringLiteral("BG.plist"),                   QStringLiteral("SchedulerState.plist"),
};

class UserFileTraps : public DaemonEndToEndFixture {
protected:
    UserFileTraps() : DaemonEndToEndFixture(kProfile, kProfileUid) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        docs = home + QStringLiteral("/docs");
        solvane = home + QStringLiteral("/.local/share/Solvane");
        ASSERT_TRUE(QDir().mkpath(docs));
        for (int i = 0; i < 4; ++i)
            root.writeFile(QStringLiteral("/home/%1/docs/f%2.txt").arg(kProfile).arg(i), QByteArray(4096, char('a' + i)));
    }

    // The stand-in utility and account, with the docs as the backup set.
    void writeAccount()
    {
        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
        accountFolder = writeStandinAccount(root.path(), kProfile, kServer, kUser, "secret-pw", &store);
        ASSERT_FALSE(accountFolder.isEmpty());
        ASSERT_TRUE(PropertyList::writeFile(accountFolder + QStringLiteral("/Backupset.plist"), QVariantList{docs}));
    }

    // Every trap place, its path.
    QStringList trapPlaces() const
    {
        QStringList out;
        for (const QString &name : kAccountFiles)
            out << accountFolder + u'/' + name;
        for (const QString &name : kOwnFiles)
            out << solvane + u'/' + name;
        return out;
    }

    // Lays a trap at each place (lay answers whether it could), the user's
    // own as everything in the home.
    void layTraps(const std::function<bool(const QString &place, int index)> &lay)
    {
        writeAccount();
        ASSERT_FALSE(HasFatalFailure());
        int index = 0;
        for (const QString &place : trapPlaces()) {
            QFile::remove(place);
            ASSERT_TRUE(lay(place, index++)) << place.toStdString();
        }
        ASSERT_TRUE(handHomeToOwner(true));
    }

    void startAndRegister()
    {
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon());
        client = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(client->connected);
        client->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(waitFor([&] { return !client->frames.isEmpty(); }, 30000)) << "the registration was not answered";
    }

    // The completion of the online backup started now.
    std::optional<QVariantMap> backUp()
    {
        auto completion = [&]() -> std::optional<QVariantMap> {
            for (const QVariantMap &f : client->frames)
                if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6)
                    return f.value("operationData").toMap();
            return std::nullopt;
        };
        client->send("clientCoreOperation", QVariantMap{{"userName", kUser},
                                                        {"profileName", kProfile},
                                                        {"operationType", 0},
                                                        {"operationDetailedType", 0},
                                                        {"operationStartType", 0},
                                                        {"actionType", 0},
                                                        {"serverType", 0}});
        std::optional<QVariantMap> done;
        waitFor([&] { return (done = completion()).has_value(); }, 120000);
        return done;
    }

    // A new connection, registered and answered: the daemon still serves.
    bool stillAnswers()
    {
        ChannelTestClient probe(daemon.port);
        if (!probe.connected)
            return false;
        probe.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        return waitFor([&] { return !probe.frames.isEmpty(); }, 30000);
    }

    QString docs, solvane, store, accountFolder;
};

// Each place a link to a file of its own that only root may read (a
// dictionary, so that a link followed is read as a valid file); every
// open of those files is watched. The daemon opens none of them.
TEST_F(UserFileTraps, RootOpensNoFileALinkInTheHomePointsAt)
{
    const QString secrets = root.file(QStringLiteral("/root-only"));
    ASSERT_TRUE(QDir().mkpath(secrets));
    ASSERT_EQ(::chmod(encoded(secrets).constData(), 0711), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    std::map<int, QString> watched;
    layTraps([&](const QString &place, int index) {
        const QString target = secrets + QStringLiteral("/secret%1").arg(index);
        const QByteArray body = place.endsWith(QLatin1String(".txt"))
                                    ? QByteArray("1\n")
                                    : PropertyList::toData(QVariantMap{{"accstat", "C"}, {"marker", "root-only"}});
        QFile f(target);
        if (!f.open(QIODevice::WriteOnly) || f.write(body) != body.size())
            return false;
        f.close();
        if (::chmod(encoded(target).constData(), 0600) != 0 || ::symlink(encoded(target).constData(), encoded(place).constData()) != 0)
            return false;
        const int wd = ::inotify_add_watch(watch, encoded(target).constData(), IN_OPEN);
        watched[wd] = place;
        return wd >= 0;
    });
    ASSERT_FALSE(HasFatalFailure());
    startAndRegister();
    ASSERT_FALSE(HasFatalFailure());
    // The backup may fail for what the user did to their own files; it
    // ends, and the daemon still answers.
    ASSERT_TRUE(backUp()) << "the backup did not end";
    EXPECT_TRUE(stillAnswers()) << "the daemon stopped answering";

    QStringList opened;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char *at = buffer; at < buffer + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            if (event->mask & IN_OPEN)
                opened << watched[event->wd];
            at += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    opened.removeDuplicates();
    EXPECT_TRUE(opened.isEmpty()) << "root opened through the user's links: " << opened.join(", ").toStdString();
}

#endif

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

// The scheduler's own looks at the home before a scheduled start (whether
// the user turned schedules off, the account's plan): FIFOs there neither
// hold the daemon nor the start. The scheduled backup runs and the daemon
// answers a registration meanwhile.
TEST_F(UserFileTraps, AScheduledStartIsNotHeldByFifosInTheHome)
{
    ScheduledBackupStage stage;
    const QDateTime nine = QDateTime::fromString("2027-01-05 09:00:00", "yyyy-MM-dd HH:mm:ss");
    const QString staged =
        prepareStage(stage, kUser, {docs}, {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, nine)});
    ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
    for (const QString &place : {solvane + QStringLiteral("/SchedulerStatus.txt"), stage.accounts + QStringLiteral("/Plan.txt"),
                                 stage.accounts + QStringLiteral("/AccountType.txt")})
        ASSERT_EQ(::mkfifo(encoded(place).constData(), 0600), 0) << place.toStdString();
    ASSERT_TRUE(handHomeToOwner(true));
    ASSERT_TRUE(DaemonEndToEndFixture::startDaemon({{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:58:00"}}));
    const QString stored = stage.account + QStringLiteral("/files");
    EXPECT_TRUE(waitFor([&] { return storedDataFiles(stored).size() >= 4; }, 150000))
        << "the scheduled backup did not store the set";
    EXPECT_TRUE(stillAnswers()) << "the daemon stopped answering";
    daemon.stop();
    stage.service.stop();
}

#endif

} // namespace
