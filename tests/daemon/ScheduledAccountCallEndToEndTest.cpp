// The once-a-day account call before a scheduled job, through the real
// daemon on a fast clock: behind a proxy that does not lead to the real
// servers the call is not made at all (the account's password would go
// through it), and the job starts all the same.
#include "DaemonEndToEnd.h"

#include "model/SolvaneScheduleItem.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("ac@example.com");
const QString kServer = QStringLiteral("store1.example");
constexpr uid_t kOwner = 65534;

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ScheduledAccountCallEndToEnd : public DaemonEndToEndFixture {
protected:
    ScheduledAccountCallEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        QFile f(docs + QStringLiteral("/a.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("scheduled content\n");
        f.close();
        stage.root = root.path();
        stage.profile = kProfile;
        stage.user = kUser;
        stage.server = kServer;
        stage.owner = kOwner;
        const QDateTime nine = QDateTime::fromString(QStringLiteral("2027-01-05 09:00:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString staged = stage.prepare(QStringLiteral(SVVORN_STANDIN), QStringLiteral(ACCOUNTSVC_STANDIN), {docs},
                                             {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, nine)});
        ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
    }

    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        stage.service.stop();
    }

    // The daemon's own proxy settings list (root's), as the application
    // writes one: a proxy at a port where nothing listens.
    bool writeDeadProxy()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        const quint16 port = probe.serverPort();
        probe.close();
        const QString path = root.path() + QStringLiteral("/home/root/.local/share/Solvane/ProxySettings.plist");
        QDir().mkpath(QFileInfo(path).path());
        return PropertyList::writeFile(path, QVariantMap{{"ProxyEnable", 1},
                                                         {"ProxyAuthEnable", 0},
                                                         {"ProxyAddress", "127.0.0.1"},
                                                         {"ProxyPort", QString::number(port)}});
    }

    QByteArray scheduleTrace() const { return contents(root.file("/var/log/solvane/ScheduleTrace.log")); }
    QByteArray daemonTrace() const { return contents(root.file("/var/log/solvane/DaemonTrace.log")); }

    ScheduledBackupStage stage;
};

TEST_F(ScheduledAccountCallEndToEnd, BehindAProxyThatFailsTheDomainCheckNoCallIsMadeAndTheJobStillStarts)
{
    ASSERT_TRUE(writeDeadProxy());
    ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:55:00"}}));

    const QByteArray started = "Starting Schedule operation : Login script result : isScriptCalledSuccessfully: 0";
    ASSERT_TRUE(waitFor([&] { return scheduleTrace().contains(started); }, 120000))
        << "the scheduled job did not start:\n" << scheduleTrace().right(3000).constData();
    EXPECT_TRUE(daemonTrace().contains("Proxy Failure:call user details script failed in schedularcontroller"))
        << daemonTrace().right(3000).constData();
    // The call was never begun.
    EXPECT_FALSE(scheduleTrace().contains("Calling user details script"));
}

#endif

} // namespace
