// Which backup-set entries the root daemon backs up: one on a volume
// mounted for the profile (a fixture mount table shows the daemon a folder
// under <root>/media/<profile> as mounted) and one outside the home and
// every volume. The volume's files reach the stand-in's store; the other
// entry is never walked, is named as skipped in the details log, counted as
// skipped in the completion and the summary, and the run is not a plain
// success.
#include "DaemonEndToEnd.h"
#include "DayLogs.h"

#include "channel/ClientChannelMessage.h"
#include "platform/PropertyList.h"
#include "logs/LogNode.h"

#include "TestRoot.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

// Core backups read the set as the profile's user: a real one.
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kProfileUid = 65534;
const QString kUser = QStringLiteral("sc@example.com");
const QString kServer = QStringLiteral("store1.example");

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFiles(const QString &folder, const QStringList &names)
{
    for (const QString &name : names) {
        const QString path = folder + u'/' + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write("content of " + name.toUtf8() + '\n');
    }
}

class BackupSetScopeEndToEnd : public DaemonEndToEndFixture {
protected:
    BackupSetScopeEndToEnd() : DaemonEndToEndFixture(kProfile, kProfileUid) {}
    void backUpAVolumeAndAnEntryOutside(bool walkTheSet);
};

// walkTheSet: the backup walks the set itself (an enumeration status of
// "0" asks for it) instead of reading the file index.
void BackupSetScopeEndToEnd::backUpAVolumeAndAnEntryOutside(bool walkTheSet)
{
    ASSERT_TRUE(stageAccount(kUser, kServer));

    // The user's drive, mounted at <root>/media/<profile>/Stick, and a
    // folder that is neither in the home nor on a volume.
    const QString stick = root.makeDir(QStringLiteral("/media/") + kProfile + QStringLiteral("/Stick"));
    const QString photos = stick + QStringLiteral("/photos");
    writeFiles(photos, {"p1.jpg", "p2.jpg", "trip/p3.jpg"});
    const QString outside = root.makeDir(QStringLiteral("/srv/data"));
    writeFiles(outside, {"secret.db", "more/other.db"});
    const QString table = root.writeFile(QStringLiteral("/fixture/mountinfo"),
                                         "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                         "90 22 8:17 / " + QFile::encodeName(stick)
                                             + " rw,nosuid,nodev,relatime shared:5 - ext4 /dev/sdb1 rw\n");
    ASSERT_TRUE(writeBackupSet({photos, outside}));
    if (walkTheSet)
        ASSERT_TRUE(PropertyList::writeFile(accounts + QStringLiteral("/DedupStatus.plist"),
                                            QVariantMap{{"EnumerationStatus", "0"}}));

    ASSERT_TRUE(handHomeToOwner(true));
    ASSERT_TRUE(startDaemon({{QStringLiteral("SOLVANE_MOUNTINFO"), table}}));
    ASSERT_TRUE(connectClient(kUser));
    ChannelTestClient &client = *this->client;
    ASSERT_TRUE(waitFor([&] { return client.has("operationProgress") || client.has("RemoteManage"); }, 15000));
    client.write(*ClientChannelMessage::encode(QVariantMap{
        {"type", "clientCoreOperation"},
        {"data", QVariantMap{{"userName", kUser}, {"profileName", kProfile}, {"operationType", 0},
                             {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", 0},
                             {"serverType", 0}}}}));

    QVariantMap done;
    ASSERT_TRUE(waitFor([&] {
        for (const QVariantMap &f : client.frames)
            if (f.value("type") == "operationProgress" && f.value("progressType").toInt() == 6) {
                done = f.value("operationData").toMap();
                return true;
            }
        return false;
    }, 90000)) << "no completion";

    // The volume's files are in the store, nothing of the other entry is.
    QStringList stored;
    QDirIterator it(account + QStringLiteral("/files"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        EXPECT_FALSE(path.contains(QStringLiteral("/srv/data"))) << path.toStdString();
        if (path.contains(QStringLiteral("/Stick/photos/")))
            stored << QFileInfo(path).fileName();
    }
    stored.sort();
    EXPECT_EQ(stored, (QStringList{"p1.jpg", "p2.jpg", "p3.jpg"}));

    // The completion counts the entry as skipped, its files never offered.
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), "3");
    EXPECT_EQ(stats.value("fileCountSuccessForEngine").toString(), "3");
    EXPECT_EQ(stats.value("fileCountSkippedForEngine").toString(), "1");

    // The day record is not a plain success; the details log names the
    // entry, the summary counts it.
    const QString day = DayLogs::newestDay(root.file(QStringLiteral("/home/") + kProfile + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML")));
    const QString dayFile =
        root.file(QStringLiteral("/home/") + kProfile + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML/")) + day
        + QStringLiteral(".xml");
    ASSERT_TRUE(waitFor([&] { return OperationLogDayFile::read(dayFile).ok; }, 10000)) << "no day log";
    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayFile);
    ASSERT_EQ(read.records.size(), 1);
    const LogNode &record = read.records.first();
    EXPECT_NE(record.status(), "Success");
    EXPECT_EQ(record.status(), "Failure");   // 1 of 4 items not backed up is above the 5 % of a "Success*"
    // The details log ends after the completion frame went out.
    QString details;
    EXPECT_TRUE(waitFor([&] {
        details = QString::fromUtf8(contents(record.logfile()));
        return details.endsWith(QStringLiteral("\n --------------------------------------------------\n"));
    }, 10000)) << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("[") + outside
                                 + QStringLiteral("] Reason: skipped, it is outside your home folder and your mounted volumes")))
        << details.toStdString();
    EXPECT_FALSE(details.contains(QStringLiteral("secret.db"))) << "the entry outside was walked";
    EXPECT_TRUE(details.contains(photos + QStringLiteral("/p1.jpg File size: "))) << details.toStdString();
    const QString summary = QString::fromUtf8(contents(record.logfile() + QStringLiteral(".summary")));
    EXPECT_TRUE(summary.contains(QStringLiteral("\nFiles skipped: 1\n")))
        << summary.toStdString();
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

TEST_F(BackupSetScopeEndToEnd, AMountedVolumeIsBackedUpAndAnEntryOutsideIsReportedAsSkipped)
{
    backUpAVolumeAndAnEntryOutside(false);
}

TEST_F(BackupSetScopeEndToEnd, TheSameWhenTheBackupWalksTheSetItself)
{
    backUpAVolumeAndAnEntryOutside(true);
}

#else

TEST(BackupSetScopeEndToEnd, AMountedVolumeIsBackedUpAndAnEntryOutsideIsReportedAsSkipped)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

TEST(BackupSetScopeEndToEnd, TheSameWhenTheBackupWalksTheSetItself)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

#endif

} // namespace
