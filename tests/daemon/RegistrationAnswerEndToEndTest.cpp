// The daemon's answer to a registration: the registering connection hears
// its own registration type back with "inProgress", the names of what runs
// for its account at its profile, started from a window or by a schedule
// alike, so that a client that lost its link knows what to follow again.
// Through the real daemon with a real backup, and every kind of entry
// through the channel server in process.
#include "DaemonEndToEnd.h"
#include "channel/ClientChannelMessage.h"
#include "core/DaemonComposition.h"
#include "core/ChannelServer.h"
#include "foundation/UserDS.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("regprofile");
const QString kUser = QStringLiteral("reg@example.com");
const QString kServer = QStringLiteral("store1.example");

QVariantMap names(const QString &profile, const QString &user)
{
    return {{"profileName", profile}, {"solvaneUserName", user}};
}

class RegistrationAnswerEndToEnd : public DaemonEndToEndFixture {
protected:
    RegistrationAnswerEndToEnd() : DaemonEndToEndFixture(kProfile) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser, kServer, "reg-pw"));
        const QString docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        for (int i = 0; i < 400; ++i) {
            QFile f(docs + QStringLiteral("/file %1.bin").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(50000, char('a' + i % 26)));
        }
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(startDaemon());
    }

    // What a new connection hears back when it registers with type.
    QStringList answer(const QString &type, const QString &profile, const QString &user)
    {
        ChannelTestClient client(daemon.port);
        EXPECT_TRUE(client.connected);
        client.send(type, names(profile, user));
        EXPECT_TRUE(client.waitForType(type)) << type.toStdString();
        const QVariantMap data = client.first(type).value("data").toMap();
        EXPECT_TRUE(data.contains("inProgress")) << type.toStdString();
        return data.value("inProgress").toStringList();
    }

    void core(ChannelTestClient &app, int action)
    {
        app.send("clientCoreOperation", QVariantMap{{"userName", kUser},
                                                    {"profileName", kProfile},
                                                    {"operationType", 0},
                                                    {"operationDetailedType", 0},
                                                    {"operationStartType", 0},
                                                    {"actionType", action},
                                                    {"serverType", 0}});
    }

    bool heardProgress(const ChannelTestClient &app, int progressType) const
    {
        for (const QVariantMap &f : app.frames)
            if (f.value("type").toString() == QLatin1String("operationProgress")
                && f.value("progressType").toInt() == progressType)
                return true;
        return false;
    }
};

// An interactive backup, held paused, is named to the application and the
// monitor of its profile, to no other profile, and no longer once stopped.
TEST_F(RegistrationAnswerEndToEnd, AnInteractiveBackupIsNamedWhileItRuns)
{
    EXPECT_EQ(answer("PingMessage", kProfile, kUser), QStringList());

    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    app.send("PingMessage", names(kProfile, kUser));
    ASSERT_TRUE(app.waitForType("PingMessage"));
    core(app, 0);
    ASSERT_TRUE(waitFor([&] { return heardProgress(app, 0) || heardProgress(app, 1); }, 60000));
    core(app, 1);
    ASSERT_TRUE(waitFor([&] { return heardProgress(app, 4) || heardProgress(app, 6); }, 60000));
    ASSERT_FALSE(heardProgress(app, 6)) << "the backup ended before it was paused";

    EXPECT_EQ(answer("PingMessage", kProfile, kUser), QStringList{"Backup"});
    EXPECT_EQ(answer("PingFromMonitor", kProfile, kUser), QStringList{"Backup"});
    EXPECT_EQ(answer("PingFromMonitor", QStringLiteral("otherprofile"), kUser), QStringList());
    EXPECT_EQ(answer("PingMessage", kProfile, QStringLiteral("other@example.com")), QStringList());

    // The application registers again (the connections above took its
    // place); resumed and stopped at once, as the window's buttons do.
    const qsizetype before = app.frames.size();
    app.send("PingMessage", names(kProfile, kUser));
    ASSERT_TRUE(app.waitForType("PingMessage", before));
    EXPECT_EQ(app.at("PingMessage", before).value("data").toMap().value("inProgress").toStringList(), QStringList{"Backup"});
    core(app, 2);
    core(app, 3);
    ASSERT_TRUE(waitFor([&] { return heardProgress(app, 6); }, 60000));
    EXPECT_TRUE(waitFor([&] { return answer("PingFromMonitor", kProfile, kUser).isEmpty(); }, 10000));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#else

TEST(RegistrationAnswerEndToEnd, AnInteractiveBackupIsNamedWhileItRuns)
{
    GTEST_SKIP() << "the daemon or the storage stand-in was not built";
}

#endif

// The channel server in process, with the current-jobs file's folder made.
class RegistrationAnswer : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
        root.makeDir("/var/log/solvane");
        server = std::make_unique<ChannelServer>(DaemonComposition::processContext(), nullptr);
        ASSERT_TRUE(server->initializeTCPServer());
        ds = UserDS::userDsObject();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(jobs).path()));
    }
    void TearDown() override { SettingsKeyTable::reset(); }

    static QVariantMap job(const QString &profile, int type, int detailed, int start)
    {
        return QVariantMap{{"profileName", profile}, {"operationType", type}, {"operationDetailedType", detailed},
                           {"operationStartType", start}};
    }
    // The runs a registration of this type names for the profile's user.
    QStringList inProgress(const QString &type, const QString &profile, const QString &user)
    {
        ChannelTestClient client(server->port());
        EXPECT_TRUE(client.connected);
        client.send(type, QVariantMap{{"profileName", profile}, {"solvaneUserName", user}});
        EXPECT_TRUE(client.waitForType(type)) << type.toStdString();
        return client.first(type).value("data").toMap().value("inProgress").toStringList();
    }

    TestRoot root;
    std::unique_ptr<ChannelServer> server;
    UserDS *ds = nullptr;
    const QString jobs = root.file(QStringLiteral("/var/lib/solvane/CurrentJobs.plist"));
};

// Each kind of running entry of the current-jobs file by the name the
// clients show, through the channel server in process; continuous
// protection, other profiles' entries and entries whose operation no
// longer holds its slot (it has ended) are left out.
TEST_F(RegistrationAnswer, EveryKindOfRunIsNamedAsTheClientsShowIt)
{
    const QString profile = QStringLiteral("tabprofile"), user = QStringLiteral("tab@example.com");
    const auto answer = [&](const QString &type) { return inProgress(type, profile, user); };
    struct Case {
        const char *what;
        QVariant entries;
        QStringList held; // the operations holding their slots
        QStringList expected;
    };
    const QList<Case> cases{
        {"interactive backup", QVariantList{job(profile, 0, 0, 0)}, {"Backup"}, {"Backup"}},
        {"scheduled backup", QVariantList{job(profile, 0, 0, 1)}, {"Backup"}, {"Schedule Backup"}},
        {"network drive backup", QVariantList{job(profile, 0, 1, 0)}, {"Backup"}, {"Backup"}},
        {"interactive and scheduled restore", QVariantList{job(profile, 2, 2, 0), job(profile, 2, 3, 1)}, {"Restore"},
         {"Restore", "Schedule Restore"}},
        {"local backup and restore", QVariantList{job(profile, 1, 8, 0), job(profile, 3, 10, 0)}, {"Backup", "Restore"},
         {"Local Backup", "Local Restore"}},
        {"an ended backup", QVariantList{job(profile, 0, 0, 0)}, {}, {}},
        {"continuous protection", QVariantList{job(profile, 0, 0, 2)}, {"Backup"}, {}},
        {"another profile's", QVariantList{job(QStringLiteral("otherprofile"), 0, 0, 0)}, {"Backup"}, {}},
        {"older job path", QVariantMap{{"IntBackup", profile}, {"IntLocalRestore", profile}, {"IntRestore", "otherprofile"}},
         {"IntBackup", "IntLocalRestore", "IntRestore"}, {"Backup", "Local Restore"}},
        {"older job path ended", QVariantMap{{"IntBackup", profile}}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(PropertyList::writeFile(jobs, QVariantMap{{user, c.entries}}, PropertyList::Format::Xml, 0644));
        for (const QString &slot : c.held)
            ds->addOperation(slot, std::make_shared<int>(0), user, profile);
        EXPECT_EQ(answer("PingMessage"), c.expected);
        EXPECT_EQ(answer("PingFromMonitor"), c.expected);
        for (const QString &slot : c.held)
            ds->removeOperation(slot, user, profile);
    }
    ds->removeUserOnLogout(user, profile);
}

// The current-jobs file is read again only when it changed: a file older
// than the stamps' two seconds is answered from what was read, and its
// replacement is read at the next registration.
TEST_F(RegistrationAnswer, AReplacedCurrentJobsFileIsReadAgainAtTheNextRegistration)
{
    const QString profile = QStringLiteral("jobsprofile"), user = QStringLiteral("jobs@example.com");
    const auto answer = [&] { return inProgress(QStringLiteral("PingMessage"), profile, user); };
    const auto write = [&](int operationType) {
        return PropertyList::writeFile(jobs, QVariantMap{{user, QVariantList{job(profile, operationType, 0, 0)}}},
                                       PropertyList::Format::Xml, 0644);
    };
    for (const char *slot : {"Backup", "Restore"})
        ds->addOperation(QString::fromLatin1(slot), std::make_shared<int>(0), user, profile);
    EXPECT_EQ(answer(), QStringList());
    ASSERT_TRUE(write(0));
    EXPECT_EQ(answer(), QStringList{"Backup"});
    QThread::msleep(2200);
    EXPECT_EQ(answer(), QStringList{"Backup"});
    EXPECT_EQ(answer(), QStringList{"Backup"});
    ASSERT_TRUE(write(2));
    EXPECT_EQ(answer(), QStringList{"Restore"});
    ASSERT_TRUE(QFile::remove(jobs));
    EXPECT_EQ(answer(), QStringList());
    for (const char *slot : {"Backup", "Restore"})
        ds->removeOperation(QString::fromLatin1(slot), user, profile);
    ds->removeUserOnLogout(user, profile);
}

} // namespace
