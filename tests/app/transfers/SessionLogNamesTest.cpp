// Session logs of the application's own runs are named by the second the
// run starts: two runs of one second each get a file of their own, in a
// folder only the user can enter.
#include "AppTransferSessionLog.h"
#include "TestRoot.h"
#include "platform/Timing.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(0);
}

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TEST(SessionLogNames, RunsStartedInOneSecondEachGetTheirOwnLog)
{
    TestRoot root;
    Timing::FakeClock clock(QDateTime(QDate(2027, 5, 6), QTime(7, 8, 9)));
    Timing::setClock(&clock);
    User::sharedUser()->setUserName(QStringLiteral("names@example.com"));
    const QString logs = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::SessionLogsNewFolderPath);
    ASSERT_TRUE(logs.startsWith(root.path())) << logs.toStdString();
    const QString stamped = logs + QStringLiteral("/Backup/05-06-2027-07-08-09");

    // Claimed names: each run writes its own file.
    const QString first = AppTransferSessionLog::newPath(QStringLiteral("Backup"));
    const QString second = AppTransferSessionLog::newPath(QStringLiteral("Backup"));
    EXPECT_EQ(first, stamped);
    EXPECT_EQ(second, stamped + QStringLiteral("_2"));
    EXPECT_EQ(modeOf(logs + QStringLiteral("/Backup")), mode_t(0700));
    for (const QString &path : {first, second}) {
        EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
        EXPECT_EQ(modeOf(path), mode_t(0600)) << path.toStdString();
    }
    AppTransferSessionLog(first).line(QStringLiteral("first run"));
    AppTransferSessionLog(second).line(QStringLiteral("second run"));
    EXPECT_EQ(readAll(first), QStringLiteral("first run\n"));
    EXPECT_EQ(readAll(second), QStringLiteral("second run\n"));

    // A link where a name would go is passed over, never written through.
    const QString target = root.writeFile(QStringLiteral("/etc/target"), "kept");
    ASSERT_TRUE(QFile::link(target, stamped + QStringLiteral("_3")));
    EXPECT_EQ(AppTransferSessionLog::newPath(QStringLiteral("Backup")), stamped + QStringLiteral("_4"));
    EXPECT_EQ(readAll(target), QStringLiteral("kept"));

    // The Restore tab's name for a restore's log: its folder made 0700, a
    // free name of that second, not taken yet.
    const QString restoreFirst = AppTransferSessionLog::newPath(QStringLiteral("Restore"), false);
    EXPECT_EQ(restoreFirst, logs + QStringLiteral("/Restore/05-06-2027-07-08-09"));
    EXPECT_EQ(modeOf(logs + QStringLiteral("/Restore")), mode_t(0700));
    EXPECT_FALSE(QFileInfo::exists(restoreFirst));
    AppTransferSessionLog(restoreFirst).line(QStringLiteral("restore"));
    EXPECT_EQ(AppTransferSessionLog::newPath(QStringLiteral("Restore"), false), restoreFirst + QStringLiteral("_2"));

    // The next second starts again without a number.
    clock.advance(1000);
    EXPECT_EQ(AppTransferSessionLog::newPath(QStringLiteral("Backup")), logs + QStringLiteral("/Backup/05-06-2027-07-08-10"));

    Timing::setClock(nullptr);
    User::sharedUser()->setUserName(QString());
}
