// The application's deletion of this machine from an account, through the
// real daemon on a fast clock: the account is signed in at the console
// user's profile (nobody, with continuous protection on and a daily backup
// at 09:00) and at a second profile (daemon) with its own daily backup at
// 09:00.
// After nobody's application deletes the machine, continuous protection no
// longer sends nobody's changes and nobody's schedule is gone and never
// considered, while the second profile's schedule still comes up at its
// time.
#include "DaemonEndToEnd.h"

#include "model/SolvaneScheduleItem.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
// A second local user that exists on every system.
const QString kOther = QStringLiteral("daemon");
const QString kUser = QStringLiteral("gone@example.com");
const QString kServer = QStringLiteral("store1.example");
constexpr uid_t kOwner = 65534;

QDateTime at(const char *text)
{
    return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

void chownTree(const QString &top, uid_t owner)
{
    ASSERT_EQ(::chown(QFile::encodeName(top).constData(), owner, owner), 0);
    QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), owner, owner), 0);
}

QByteArray frameOf(const QString &type, const QVariantMap &data)
{
    return *ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}});
}

class MachineDeleteStopsWorkEndToEnd : public DaemonEndToEndFixture {
protected:
    MachineDeleteStopsWorkEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::optional<uid_t> second = Processes::uidForUserName(kOther);
        if (!second || *second == 0 || *second == kOwner)
            GTEST_SKIP() << "needs the local user daemon";
        otherOwner = *second;
        docs = home + "/Docs";
        writeFile(docs + "/a.txt", "first a\n");
        // The second profile: the same account, its own schedule.
        const QString otherDocs = root.file("/home/" + kOther + "/Docs");
        writeFile(otherDocs + "/o.txt", "other\n");
        other.root = root.path();
        other.profile = kOther;
        other.user = kUser;
        other.server = kServer;
        other.owner = otherOwner;
        root.makeDir("/home/" + kOther + "/.local/share/Solvane");
        chownTree(root.file("/home/" + kOther), otherOwner);
        const QString staged = other.prepare(QStringLiteral(SVVORN_STANDIN), QStringLiteral(ACCOUNTSVC_STANDIN), {otherDocs},
                                             {waitingOnlineBackup(kOther, kUser, ScheduleFrequency::Daily, at("2027-01-05 09:00:00"))});
        ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
        chownTree(root.file("/home/" + kOther), otherOwner);

        accounts = writeStandinAccount(root.path(), kProfile, kServer, kUser, "secret-pw", &account);
        ASSERT_FALSE(accounts.isEmpty());
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/CDP.plist", QVariantMap{{"Enabled", 1}, {"Frequency", 1}}));
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                            QVariantMap{{"isVorn", true}, {"Username", kUser}}));
        archive = home + "/.local/share/Solvane/Schedules.archive";
        chownTree(home, kOwner);
        QString error;
        ASSERT_TRUE(writeScheduleArchive(
            archive, {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, at("2027-01-05 09:00:00"))}, kOwner, &error))
            << error.toStdString();

        // One fake minute a real second: 09:00 comes half a minute after the start.
        ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:30:00"}}));
        app = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(app->connected);
        app->send("PingMessage", QVariantMap{{"profileName", kOther}, {"solvaneUserName", kUser}});
        app->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    }
    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        other.service.stop();
    }

    QByteArray trace(const char *name) const
    {
        QFile f(root.file(QLatin1String(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The scheduler took up a due schedule of the profile.
    bool considered(const QString &profile) const
    {
        return trace("/var/log/solvane/ScheduleTrace.log").contains(("user " + kUser + " profile " + profile + " ").toUtf8());
    }
    QMap<QString, QByteArray> stored() const { return hashesBelow(account + "/files", "/Docs/"); }

    ScheduledBackupStage other;
    std::unique_ptr<ChannelTestClient> app;
    uid_t otherOwner = 0;
    QString docs, archive;
};

TEST_F(MachineDeleteStopsWorkEndToEnd, TheDeletedProfilesProtectionAndSchedulesStopTheOtherProfilesRun)
{
    // Continuous protection works for nobody's account before.
    // Its settings re-read, it watches afresh after a pause.
    ASSERT_TRUE(waitFor([&] { return trace("/var/log/solvane/DaemonTrace.log").contains("Vorn CDP Timer started"); }, 15000));
    app->send("CDPTimer", QVariantMap{{"userName", kUser}, {"profileName", kProfile}});
    ASSERT_TRUE(waitFor([&] { return trace("/var/log/solvane/DaemonTrace.log").count("Vorn CDP Timer started") >= 2; }, 10000));
    waitFor([] { return false; }, 1000);
    writeFile(docs + "/before.txt", "before the deletion\n");
    const QByteArray before = sha256Of(docs + "/before.txt");
    ASSERT_TRUE(waitFor([&] { return stored().value("before.txt") == before; }, 15000))
        << "in the store: " << QStringList(stored().keys()).join(", ").toStdString();

    const auto runs = [&] { return trace("/var/log/solvane/DaemonTrace.log").count("Starting Vorn CDP backup"); };
    const qsizetype runsBefore = runs();

    ASSERT_TRUE(sendAsNobody(daemon.port, frameOf("PingMessage", {{"profileName", kProfile}, {"solvaneUserName", kUser}})
                                              + frameOf("MachineDelete", {{"solvaneUserName", kUser}})));
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(accounts + "/LoginDetails.plist"); }, 10000));
    EXPECT_TRUE(QFileInfo::exists(other.accounts + "/LoginDetails.plist")) << "the other profile was cleaned";

    // A change in nobody's set after the deletion starts no run.
    writeFile(docs + "/after.txt", "after the deletion\n");
    waitFor([] { return false; }, 5000);
    EXPECT_EQ(runs(), runsBefore);
    EXPECT_FALSE(stored().contains("after.txt"));

    // Nobody's schedule is gone and never taken up; the other profile's
    // comes up at 09:00.
    EXPECT_TRUE(readScheduleArchive(archive, kOwner, kProfile).items.isEmpty());
    EXPECT_EQ(readScheduleArchive(other.archive, otherOwner, kOther).items.size(), 1);
    EXPECT_TRUE(waitFor([&] { return considered(kOther); }, 90000)) << "the other profile's schedule did not come up";
    waitFor([] { return false; }, 3000);
    EXPECT_FALSE(considered(kProfile));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#else

TEST(MachineDeleteStopsWorkEndToEnd, NeedsTheDaemonAndTheStandins)
{
    GTEST_SKIP() << "needs the daemon program and the stand-ins";
}

#endif

} // namespace
