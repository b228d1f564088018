// A backup set that its user has laid traps in, through the real daemon
// with "LegacyJobRunner" on, the utility stand-in and a fast clock: the set
// is walked with the rights of the user the utility runs as, so what only
// root may read is never listed or sent, whether a link leads to it or it
// lies in the set; the folders the user may not read are named in the run's
// log; and the user's settings are never read through a link to another
// user's file.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"
#include "OlderJobFrames.h"

#include "platform/PropertyList.h"
#include "platform/Processes.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("traps@example.com");
constexpr uid_t kOwner = 65534;
// Another real local user, whose settings file the trap links to.
const QString kOther = QStringLiteral("daemon");

QDateTime at(const char *text) { return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

class JobRunnerHostileSetEndToEnd : public DaemonEndToEndFixture {
protected:
    JobRunnerHostileSetEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        stage.service.stop();
    }

    // The user's files are handed to the user first; the traps root owns
    // are laid after that, then the daemon starts: its scheduled run
    // comes a few seconds later.
    void startDaemon(const std::function<void()> &layTraps)
    {
        ASSERT_TRUE(writeJobRunnerSetting(root.path()));
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(handStoreAccountToOwner(stage.account, runsLog(), kOwner));
        ASSERT_NO_FATAL_FAILURE(layTraps());
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon({{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:59:00"}}));
        application = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(application->connected);
        application->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    }

    bool runEnded(int ms = 280000)
    {
        return waitFor([&] {
            const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*application, 0);
            return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
        }, ms);
    }
    QString runsLog() const { return root.file("/var/lib/solvane-standin/store/runs.jsonl"); }

    // Every path a utility run of the run listed or sent.
    QStringList listedOrSent() const
    {
        QStringList paths;
        QFile log(runsLog());
        if (!log.open(QIODevice::ReadOnly))
            return paths;
        for (const QByteArray &line : log.readAll().split('\n'))
            for (const QJsonValue &v : QJsonDocument::fromJson(line).object().value("uploaded").toArray())
                paths << v.toString();
        return paths;
    }
    // The run's session log (not its summary).
    QByteArray sessionLog() const
    {
        QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
        for (const QString &name : sessions.entryList(QDir::Files))
            if (!name.endsWith(QLatin1String(".summary"))) {
                QFile f(sessions.filePath(name));
                if (f.open(QIODevice::ReadOnly))
                    return f.readAll();
            }
        return QByteArray();
    }

    ScheduledBackupStage stage;
    std::unique_ptr<ChannelTestClient> application;
};

TEST_F(JobRunnerHostileSetEndToEnd, TheSetIsWalkedWithTheUsersRightsAndWhatTheyCannotReadIsNamed)
{
    const std::optional<uid_t> other = Processes::uidForUserName(kOther);
    if (!other)
        GTEST_SKIP() << "no local user " << kOther.toStdString();
    const QString docs = home + "/docs";
    const QString plain = docs + "/plain.txt";
    // A folder of the set the user may not read (root's own, 0700).
    const QString locked = docs + "/locked";
    // A set entry below a folder the user swapped for a link to a folder
    // only root may read.
    const QString rootOnly = root.file("/rootonly");
    const QString viaLink = home + "/via/docs2";
    const QByteArray secret = "only root may read this\n";
    ASSERT_TRUE(writeFile(plain, "plain file\n"));
    const QString staged = prepareStage(stage, kUser, {docs, viaLink},
                                        {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, at("2027-01-05 09:00:00"))});
    ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
    // The other user's settings would leave the plain file out.
    const QString othersSettings = root.file("/home/" + kOther + "/.local/share/Solvane/AppDefaultSettings.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(othersSettings).path()));
    ASSERT_TRUE(PropertyList::writeFile(othersSettings,
                                        QVariantMap{{kUser, QVariantMap{{"Partial File Exclusion", QVariantMap{{"plain", 1}}}}}}));
    ASSERT_EQ(::chown(QFile::encodeName(othersSettings).constData(), *other, *other), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(othersSettings).constData(), 0644), 0);

    startDaemon([&] {
        ASSERT_TRUE(writeRootOnlyFile(locked + "/inside.txt", secret));
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0700), 0);
        ASSERT_EQ(::chown(QFile::encodeName(locked).constData(), 0, 0), 0);
        ASSERT_TRUE(writeRootOnlyFile(rootOnly + "/root-only.txt", secret));
        ASSERT_TRUE(writeRootOnlyFile(rootOnly + "/docs2/secret.txt", secret));
        ASSERT_EQ(::chmod(QFile::encodeName(rootOnly).constData(), 0700), 0);
        // A link in the set to a file only root may read, and the folder
        // on the way to a set entry swapped for a link.
        ASSERT_EQ(::symlink(QFile::encodeName(rootOnly + "/root-only.txt").constData(),
                            QFile::encodeName(docs + "/link.txt").constData()),
                  0);
        ASSERT_EQ(::lchown(QFile::encodeName(docs + "/link.txt").constData(), kOwner, kOwner), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(rootOnly).constData(), QFile::encodeName(home + "/via").constData()), 0);
        ASSERT_EQ(::lchown(QFile::encodeName(home + "/via").constData(), kOwner, kOwner), 0);
        // The user's settings file is a link to the other user's.
        const QString settings = home + "/.local/share/Solvane/AppDefaultSettings.plist";
        QFile::remove(settings);
        ASSERT_EQ(::symlink(QFile::encodeName(othersSettings).constData(), QFile::encodeName(settings).constData()), 0);
        ASSERT_EQ(::lchown(QFile::encodeName(settings).constData(), kOwner, kOwner), 0);
    });
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";

    const QStringList sent = listedOrSent();
    EXPECT_TRUE(sent.contains(plain)) << "the other user's settings were read through the link\n"
                                      << sent.join('\n').toStdString();
    // The link itself is the user's own item and may be listed (with no
    // rules nothing excludes it): the utility, run as the user, meets it as
    // a link and never reads what only root may read through it.
    for (const QString &trap : {locked + "/inside.txt", viaLink + "/secret.txt", rootOnly + "/docs2/secret.txt",
                                rootOnly + "/root-only.txt"})
        EXPECT_FALSE(sent.contains(trap)) << trap.toStdString() << " went to the utility";
    EXPECT_FALSE(anyFileHolds(root.file("/var/lib/solvane-standin/store"), secret)) << "a root-only file reached the store";

    const QByteArray log = sessionLog();
    for (const QString &folder : {locked, viaLink})
        EXPECT_TRUE(log.contains(("\nError: " + folder + " Reason: Permission denied").toUtf8()))
            << folder.toStdString() << "\n" << log.right(3000).toStdString();
    EXPECT_FALSE(log.contains("inside.txt")) << "a file of the unreadable folder was listed\n" << log.right(3000).toStdString();
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains((" : Error: " + locked + " Reason: Permission denied").toUtf8())) << "not in the daemon's trace";
}

#endif

} // namespace
