// The daily periodic cleanup through the real daemon: its walk over the
// machine's users reaches a real local user whose last sign-in has the
// cleanup on, and runs that user's cleanup. The walk leaves out system
// accounts and "nobody", so the test makes a user of its own (removed at
// the end); the daemon runs on a fast clock so that the pass comes soon.
#include "DaemonEndToEnd.h"

#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

namespace {

const QString kUser = QStringLiteral("walk@example.com");

QString testUserName() { return QStringLiteral("svpcw%1").arg(::getpid() % 100000); }

// The test's own local user, made once (nothing when not root or when the
// system's user tools are missing).
std::optional<uid_t> testUser()
{
    static const std::optional<uid_t> uid = []() -> std::optional<uid_t> {
        if (::geteuid() != 0)
            return std::nullopt;
        const QString name = testUserName();
        if (!Processes::uidForUserName(name)) {
            QProcess add;
            add.start(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-N"), QStringLiteral("-s"),
                                                  QStringLiteral("/usr/sbin/nologin"), QStringLiteral("-d"),
                                                  QStringLiteral("/home/") + name, name});
            if (!add.waitForFinished(60000) || add.exitCode() != 0)
                return std::nullopt;
        }
        return Processes::uidForUserName(name);
    }();
    return uid;
}

class PeriodicCleanupUserWalk : public DaemonEndToEndFixture {
protected:
    PeriodicCleanupUserWalk() : DaemonEndToEndFixture(testUserName(), testUser().value_or(uid_t(-1))) {}

    static void TearDownTestSuite()
    {
        if (Processes::uidForUserName(testUserName())) {
            QProcess del;
            del.start(QStringLiteral("userdel"), {testUserName()});
            del.waitForFinished(60000);
        }
    }

    QString daemonTrace() const
    {
        QFile f(root.file(QStringLiteral("/var/log/solvane/DaemonTrace.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

TEST_F(PeriodicCleanupUserWalk, TheDailyPassRunsTheCleanupOfARealUserWithItOn)
{
    if (!testUser())
        GTEST_SKIP() << "needs root and useradd to make a local user";
    ASSERT_TRUE(stageAccount(kUser));
    const QString solvane = home + QStringLiteral("/.local/share/Solvane");
    ASSERT_TRUE(PropertyList::writeFile(solvane + QStringLiteral("/LastUserLoginDetails.plist"),
                                        QVariantMap{{"Username", kUser}}));
    ASSERT_TRUE(PropertyList::writeFile(solvane + QStringLiteral("/AppDefaultSettings.plist"),
                                        QVariantMap{{kUser, QVariantMap{{"AutomaticSync", true},
                                                                        {"mNumberOfDays", 30},
                                                                        {"mPercentageOfFiles", 10}}}}));
    ASSERT_TRUE(handHomeToOwner(true));
    // The pass comes a minute after the start: a second on this clock.
    ASSERT_TRUE(startDaemon({{QStringLiteral("SOLVANE_TIME_SCALE"), QStringLiteral("60")}}));

    const QString start = QStringLiteral("Start  of periodic cleanup for user: %1 profile: %2").arg(kUser, profile);
    const QString end = QStringLiteral("End  of periodic cleanup for user: %1 profile: %2").arg(kUser, profile);
    EXPECT_TRUE(waitFor([&] { return daemonTrace().contains(end); }, 90000)) << daemonTrace().right(3000).toStdString();
    const QString trace = daemonTrace();
    EXPECT_TRUE(trace.contains(QStringLiteral("Periodic cleanup start")));
    EXPECT_LT(trace.indexOf(start), trace.indexOf(end));
    EXPECT_TRUE(trace.contains(QStringLiteral("added temp logs for crash in periodic cleanup 3 %1 ").arg(profile)))
        << "the user's own cleanup did not run";
}

} // namespace
