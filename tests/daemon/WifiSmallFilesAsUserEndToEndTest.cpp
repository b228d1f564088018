// The small files of a backup to a Wi-Fi drive, through the real daemon and
// the utility stand-in: the utility writes them into a temporary folder of
// the profile's user, and the daemon packs them into zip batches for the
// drive. The user owns that folder and may swap a written file for a link
// (or a hard link) to a file only root may read before the batch is made;
// root must not read it for them: such a file fails with its reason, its
// bytes never reach the drive, and the zips lie in root's own folder.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"
#include "OlderJobFrames.h"
#include "ProcessTree.h"
#include "TmpfsDrive.h"

#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("wifi@example.com");
constexpr uid_t kOwner = 65534;
const QByteArray kSecret = QByteArrayLiteral("ROOT-ONLY-WIFI-BYTES-51ad");

class WifiSmallFilesAsUser : public DaemonEndToEndFixture {
protected:
    WifiSmallFilesAsUser() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        drive = userDrive(root.file(QStringLiteral("/media/nobody/drive")), kOwner);
        if (!drive->mounted)
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        ASSERT_TRUE(stageAccount(kUser));
        docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(writeLocalDriveDestination(accounts, {docs}, drive->path));
        // Twenty small files, a quarter of a second each on the slowed link.
        for (int i = 0; i < 20; ++i) {
            const QString path = docs + QStringLiteral("/s/%1.bin").arg(i);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(256 * 1024, char('a' + i)));
        }
        hidden = root.file(QStringLiteral("/root-only"));
        ASSERT_TRUE(QDir().mkpath(hidden));
        ASSERT_EQ(::chmod(QFile::encodeName(hidden).constData(), 0700), 0);
        ASSERT_TRUE(writeRootOnlyFile(hidden + QStringLiteral("/secret"), kSecret));

    }

    void start()
    {
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(handStoreAccountToOwner(account, root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl")), kOwner));
        ASSERT_TRUE(startDaemon({{"SVVORN_LINK_RATE", "1048576"}}));
        ASSERT_TRUE(registerClient(kUser));
    }

    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        if (drive)
            drive->pull();
    }

    QVariantMap request(const QString &state) const
    {
        return QVariantMap{{"JobType", "IntLocalBackup"}, {"State", state}, {"UserName", kUser},
                           {"Profile", kProfile},         {"mpcName", "mpc"}, {"DriveName", "drive"},
                           {"isFat32", false},            {"isWifiDevice", true}};
    }

    // The small files the utility has put whole into the user's temporary
    // folder ("<temp>/<folder id>/<name>", its checksum file renamed in
    // after it).
    QStringList writtenSmallFiles() const
    {
        QStringList written;
        for (QDirIterator it(home, {"TempWifdEverizLocation"}, QDir::Dirs | QDir::Hidden, QDirIterator::Subdirectories);
             it.hasNext();)
            for (QDirIterator file(it.next(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); file.hasNext();) {
                const QString path = file.next();
                if (path.endsWith(QLatin1String("_.chk")) && QFileInfo::exists(path.chopped(5)))
                    written << path.chopped(5);
            }
        written.sort();
        return written;
    }

    // The throttle file of the running utility ("--bw-file="): "-1" there
    // holds it before its next file, as the daemon's own pause would.
    QString utilityThrottleFile() const
    {
        for (const pid_t pid : descendantsOf(pid_t(daemon.process.processId()))) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &a : cmdline.readAll().split('\0'))
                if (a.startsWith("--bw-file="))
                    return QFile::decodeName(a.mid(10));
        }
        return QString();
    }
    static void writeText(const QString &path, const QByteArray &text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(text);
    }

    QString sessionLog() const
    {
        const QString folder = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/Backup");
        const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
        for (const QString &name : names)
            if (!name.endsWith(QLatin1String(".summary"))) {
                QFile f(folder + u'/' + name);
                if (f.open(QIODevice::ReadOnly))
                    return QString::fromUtf8(f.readAll());
            }
        return QString();
    }

    std::unique_ptr<TmpfsDrive> drive;
    QString docs, hidden;
};

// While the utility is held the user replaces one written file with a link
// to a root-only file and another with a hard link to it: both fail with
// their reasons, the other eighteen arrive, and the secret is nowhere on
// the drive; no batch folder of root's is left behind.
TEST_F(WifiSmallFilesAsUser, AFileSwappedForALinkInTheTemporaryFolderFailsAndLeaksNothing)
{
    start();
    const QList<QVariantMap> frames = OlderJobFrames::runOlder(*client, request("Start"), [&] {
        ASSERT_TRUE(waitFor([&] { return writtenSmallFiles().size() >= 2; }, 60000)) << "no small file was written";
        const QString throttle = utilityThrottleFile();
        ASSERT_FALSE(throttle.isEmpty()) << "no running utility with a throttle file";
        writeText(throttle, "-1");
        waitFor([] { return false; }, 1000);
        const QStringList written = writtenSmallFiles();
        ASSERT_GE(written.size(), 2);
        const QString secret = hidden + QStringLiteral("/secret");
        ASSERT_TRUE(QFile::remove(written.at(0)));
        ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(written.at(0)).constData()), 0);
        ASSERT_TRUE(QFile::remove(written.at(1)));
        ASSERT_EQ(::link(QFile::encodeName(secret).constData(), QFile::encodeName(written.at(1)).constData()), 0);
        writeText(throttle, "100");
    });
    ASSERT_FALSE(frames.isEmpty());
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_FALSE(anyFileHolds(drive->path, kSecret)) << "root packed a root-only file into the user's backup";
    EXPECT_EQ(done.value("succesFileCount").toString(), "18") << OlderJobFrames::states(frames).join(' ').toStdString();
    EXPECT_EQ(done.value("failureFileCount").toString(), "2");
    // The session log names the two files; the trace, written out when the
    // daemon is stopped as its unit stops it, tells why each was refused.
    const QString log = sessionLog();
    EXPECT_EQ(log.count(QStringLiteral("[Error Info] error in transfer to device : ")), 2) << log.toStdString();
    daemon.process.terminate();
    ASSERT_TRUE(daemon.process.waitForFinished(90000));
    QFile traceFile(root.file(QStringLiteral("/var/log/solvane/InteractiveTrace.log")));
    ASSERT_TRUE(traceFile.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(traceFile.readAll());
    EXPECT_TRUE(trace.contains(QStringLiteral("links are not followed"))) << trace.right(4000).toStdString();
    EXPECT_TRUE(trace.contains(QStringLiteral("it is not the user's own file"))) << trace.right(4000).toStdString();
    // The batches' folder was root's and went with the run.
    EXPECT_TRUE(QDir(root.file(QStringLiteral("/var/lib/solvane/older-runs"))).entryList({"wifi-*"}, QDir::Dirs).isEmpty());
}

// A pause and a resume from the channel while the small files are written:
// the files the utility finished while it was held reach the drive and
// count like the others.
TEST_F(WifiSmallFilesAsUser, APauseAndResumeFromTheChannelLosesNoFile)
{
    start();
    const QList<QVariantMap> frames = OlderJobFrames::runOlder(*client, request("Start"), [&] {
        ASSERT_TRUE(waitFor([&] { return writtenSmallFiles().size() >= 3; }, 60000)) << "no small file was written";
        client->send("BackupRestore", request("Pause"));
        waitFor([] { return false; }, 2000);
        client->send("BackupRestore", request("Resume"));
    });
    ASSERT_FALSE(frames.isEmpty());
    const QStringList states = OlderJobFrames::states(frames);
    EXPECT_EQ(states.count("Resume"), 1) << states.join(' ').toStdString();
    EXPECT_EQ(states.last(), "Success");
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("succesFileCount").toString(), "20") << states.join(' ').toStdString();
    EXPECT_EQ(done.value("failureFileCount").toString(), "0");
    // Every file counted sent is on the drive.
    int stored = 0;
    for (QDirIterator it(drive->path + QStringLiteral("/SolvaneLocal"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        stored += it.next().endsWith(QLatin1String("_.chk")) ? 0 : 1;
    EXPECT_EQ(stored, 20);
}

#else

TEST(WifiSmallFilesAsUser, NeedsTheDaemonAndTheStandin) { GTEST_SKIP() << "the daemon or the stand-in is not built"; }

#endif

} // namespace
