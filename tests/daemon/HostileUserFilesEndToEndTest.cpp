// What a local user can do to the real daemon (root) through the files it
// shares with them, and cannot any more: empty the daemon's trace with one
// huge refused value, hold a backup's end by holding the lock of their own
// account file, or keep their own programs (or another user's) from hearing
// the daemon's notices by making a folder of the bus first.
#include "DaemonEndToEnd.h"
#include "PeerConnection.h"

#include "logging/LogFile.h"
#include "platform/FileLock.h"
#include "platform/NotificationBus.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

constexpr uid_t kNobody = 65534;
// The longest message a trace line carries.
constexpr qsizetype kMaxLine = 2048;
const QString kUser = QStringLiteral("hostile@example.com");

QString nobodyName()
{
    const passwd *pw = ::getpwuid(kNobody);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("nobody");
}

struct Entry {
    bool exists = false;
    bool folder = false;
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    mode_t mode = 0;
};

Entry entryAt(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, S_ISDIR(st.st_mode), st.st_uid, st.st_gid, mode_t(st.st_mode & 07777)};
}

class HostileUserFilesEndToEnd : public DaemonEndToEndFixture {
protected:
    HostileUserFilesEndToEnd() : DaemonEndToEndFixture(nobodyName(), kNobody) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser));
        const QString docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        for (int i = 0; i < 5; ++i) {
            QFile f(docs + QStringLiteral("/file%1.txt").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("content ") + QByteArray::number(i) + '\n');
        }
        ASSERT_TRUE(writeBackupSet({docs}));
        // The test root lies under /tmp, which the default exclusions leave out.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                            QVariantMap{{kUser, QVariantMap{{"Default Exclusion", QVariantMap{{"/proc", true}}}}}}));
        ASSERT_TRUE(handHomeToOwner(true));
        logs = root.makeDir(QStringLiteral("/var/log/solvane"));
        trace = logs + QStringLiteral("/DaemonTrace.log");
    }
    void TearDown() override
    {
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        DaemonEndToEndFixture::TearDown();
    }

    // The daemon trace and its rotated file, as one text.
    QByteArray traces() const
    {
        QByteArray all;
        for (const QString &path : {trace + QStringLiteral(".1"), trace}) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }

    // A program of the user's own takes the lock of their file and keeps it
    // until the test ends.
    bool holdLockAsUser(const QString &path)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        holder = ::fork();
        if (holder == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(99);
            const int fd = ::open(QFile::encodeName(FileLock::lockPath(path)).constData(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(98);
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        const bool held = holder > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        return held;
    }

    QVariantMap backupRequest() const
    {
        return QVariantMap{{"userName", kUser},          {"profileName", profile}, {"operationType", 0},
                           {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", 0},
                           {"serverType", 0}};
    }
    QVariantMap completionFrom(qsizetype from) const
    {
        for (qsizetype i = from; i < client->frames.size(); ++i) {
            const QVariantMap &f = client->frames.at(i);
            if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6)
                return f.value("operationData").toMap();
        }
        return QVariantMap();
    }

    QString logs, trace;
    pid_t holder = -1;
};

// A trace past its limit is rotated to ".1" with the daemon's log mode, not
// emptied; one refused frame with a 300 KiB name neither empties the trace
// nor writes the name whole: the start-up's and the sender's earlier lines
// are still there.
TEST_F(HostileUserFilesEndToEnd, AHugeRefusedValueLeavesTheTracesEarlierLines)
{
    {
        QFile f(trace);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("an earlier run's first line\n");
        f.write(QByteArray(LogFile::kTraceSizeLimit, 'e') + '\n');
    }
    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(registerClient(kUser));
    const QByteArray registered = "PingMessage Received Registering Client For User : " + kUser.toUtf8();
    ASSERT_TRUE(waitFor([&] { return traces().contains(registered); }, 30000)) << "no registration line";
    // Past its limit at start-up: the earlier run's lines went to ".1",
    // private as the trace is.
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(trace + ".1"); }, 30000)) << "the trace was not rotated";
    EXPECT_TRUE(traces().contains("an earlier run's first line")) << "the earlier lines were emptied";
    const Entry rotated = entryAt(trace + ".1");
    EXPECT_EQ(rotated.mode, mode_t(0640));
    EXPECT_EQ(rotated.gid, LogFile::logReadersGroup());
    EXPECT_EQ(entryAt(trace).mode, mode_t(0640));

    // The same client names an account of 300 KiB.
    const QByteArray huge(300 * 1024, 'h');
    client->send("PingMessage", QVariantMap{{"profileName", profile}, {"solvaneUserName", QString::fromLatin1(huge)}});
    ASSERT_TRUE(waitFor([&] { return traces().contains(QByteArray(150, 'h')); }, 30000))
        << "the refusal was not traced";
    // A later line is written after it, so that both are out of the buffer.
    ASSERT_TRUE(registerClient(kUser));
    waitFor([&] { return traces().count(registered) >= 2; }, 30000);
    const QByteArray all = traces();
    EXPECT_TRUE(all.contains(registered)) << "the sender's earlier lines are gone";
    EXPECT_FALSE(all.contains(QByteArray(kMaxLine + 1, 'h'))) << "the value was written whole";
    EXPECT_LT(QFileInfo(trace).size(), LogFile::kTraceSizeLimit);
}

// The user holds the lock of their own UserDetails.plist for as long as
// they like; the backup still ends (the quota figure is not written, and
// the trace says why) instead of waiting on them.
TEST_F(HostileUserFilesEndToEnd, AUserHoldingTheirOwnLockDoesNotHoldTheirBackupsEnd)
{
    ASSERT_TRUE(holdLockAsUser(accounts + QStringLiteral("/UserDetails.plist")));
    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(registerClient(kUser));
    const qsizetype from = client->frames.size();
    client->send("clientCoreOperation", backupRequest());
    QVariantMap done;
    EXPECT_TRUE(waitFor([&] { return !(done = completionFrom(from)).isEmpty(); }, 180000))
        << "the backup did not end while the user held their lock";
    EXPECT_TRUE(waitFor([&] { return traces().contains("held by another program"); }, 30000))
        << "the lock that was given up is not traced";
}

// Another uid made notify/<victim uid> before the victim's programs: the
// daemon replaces it at start-up, and again when the victim's program
// registers, with a folder of the victim's own; a notice then reaches the
// victim's listener.
TEST_F(HostileUserFilesEndToEnd, ANotifyFolderMadeByAnotherUserIsReplacedForItsUser)
{
    const QString bus = root.file(QStringLiteral("/run/solvane/notify"));
    const QString victims = bus + QStringLiteral("/%1").arg(kNobody);
    auto plant = [&] {
        ASSERT_TRUE(QDir().mkpath(victims));
        ASSERT_EQ(::chmod(QFile::encodeName(bus).constData(), 01733), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(root.file("/run/solvane")).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(root.file("/run")).constData(), 0755), 0);
        QFile planted(victims + QStringLiteral("/planted"));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.close();
        ASSERT_EQ(::chown(QFile::encodeName(planted.fileName()).constData(), 1, 1), 0);
        ASSERT_EQ(::chown(QFile::encodeName(victims).constData(), 1, 1), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(victims).constData(), 0700), 0);
    };
    auto victimsOwn = [&] {
        const Entry e = entryAt(victims);
        return e.exists && e.folder && e.uid == kNobody && e.mode == 0700
               && !QFileInfo::exists(victims + QStringLiteral("/planted"));
    };
    plant();
    ASSERT_TRUE(startDaemon());
    EXPECT_TRUE(waitFor(victimsOwn, 30000)) << "the folder another uid made was kept at start-up";

    // The victim's listener (made as the victim) hears root's notice.
    ASSERT_EQ(::seteuid(kNobody), 0);
    auto listener = std::make_unique<NotificationBus::Listener>(bus);
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_TRUE(listener->isListening());
    QStringList heard;
    QObject::connect(listener.get(), &NotificationBus::Listener::notificationReceived,
                     [&](const QString &name, uint) { heard << name; });
    EXPECT_EQ(NotificationBus::post(bus, QStringLiteral("VictimHearsThis")), 1);
    EXPECT_TRUE(waitFor([&] { return heard.contains("VictimHearsThis"); }, 15000));
    listener.reset();

    // Made by the other uid again while the daemon runs: the victim's
    // program registering gets its folder back.
    ASSERT_TRUE(QDir(victims).removeRecursively());
    plant();
    PeerConnection victim(daemon.port, kNobody, kNobody);
    ASSERT_TRUE(victim.started());
    ASSERT_TRUE(victim.send("PingFromMonitor", QVariantMap{{"profileName", profile}, {"solvaneUserName", kUser}}));
    EXPECT_TRUE(waitFor(victimsOwn, 30000)) << "the folder another uid made was kept at registration";
}

#endif

} // namespace
