// A scheduled backup through the real daemon on a fast clock: the daemon
// starts at 08:50 with a daily online backup at 09:00 in the schedules
// archive of "nobody" (a real local user, whose own file it is). The job
// starts at 09:00, its files reach the stand-in's store whole, the
// profile's monitor hears its completion as a scheduled job's, and the
// schedule then waits for 09:00 the next day. Before the job the account
// service was asked for the account's details; after it the session record
// and log are in the account's log folder in the store and the dashboard
// has the summary. An hourly schedule two hours late moves to its next
// hour without running.
#include "DaemonEndToEnd.h"

#include "model/SolvaneScheduleItem.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("sc@example.com");
const QString kServer = QStringLiteral("store1.example");
constexpr uid_t kOwner = 65534;

QDateTime at(const char *text)
{
    return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

SolvaneScheduleItem onlineBackup(ScheduleFrequency frequency, const QDateTime &time)
{
    return waitingOnlineBackup(kProfile, kUser, frequency, time);
}

class ScheduledBackupEndToEnd : public DaemonEndToEndFixture {
protected:
    ScheduledBackupEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs + QStringLiteral("/sub")));
        for (const char *name : {"a.txt", "sub/b.txt"}) {
            QFile f(docs + u'/' + QLatin1String(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("scheduled content of ") + name + '\n');
        }
        stage.root = root.path();
        stage.profile = kProfile;
        stage.user = kUser;
        stage.server = kServer;
        stage.owner = kOwner;
        const QString staged = stage.prepare(QStringLiteral(SVVORN_STANDIN), QStringLiteral(ACCOUNTSVC_STANDIN), {docs},
                                             {onlineBackup(ScheduleFrequency::Daily, at("2027-01-05 09:00:00")),
                                              onlineBackup(ScheduleFrequency::Hourly, at("2027-01-05 06:50:00"))});
        ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
        account = stage.account;
        archive = stage.archive;

        // One fake minute a real second: ticks every half second.
        ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:50:00"}}));
        monitor = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(monitor->connected);
        monitor->send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    }

    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        stage.service.stop();
    }

    QList<SolvaneScheduleItem> schedules() const { return readScheduleArchive(archive, kOwner, kProfile).items; }
    std::optional<SolvaneScheduleItem> scheduleOf(ScheduleFrequency frequency) const
    {
        for (const SolvaneScheduleItem &item : schedules())
            if (item.frequency() == frequency)
                return item;
        return std::nullopt;
    }
    // The completion message of a scheduled job, once it came.
    std::optional<QVariantMap> scheduledCompletion() const
    {
        for (const QVariantMap &f : monitor->frames)
            if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6)
                return f;
        return std::nullopt;
    }

    ScheduledBackupStage stage;
    std::unique_ptr<ChannelTestClient> monitor;
    QString docs, archive;
};

// The account call before a job takes what the service says of the
// account: the servers of a remotely managed account reach the login
// details and the account information; an account the service is
// reconfiguring is marked so, and is under maintenance.
class ScheduledAccountCall : public ScheduledBackupEndToEnd {
protected:
    // Before the daily job's call at 09:00: the service's record of the
    // account, and the profile's last sign-in naming it.
    void serviceSays(QVariantMap record)
    {
        record.insert("password", "secret-pw");
        ASSERT_TRUE(PropertyList::writeFile(account + QStringLiteral("/account.plist"), record, PropertyList::Format::Xml, 0644));
        ASSERT_TRUE(PropertyList::writeFile(last(), QVariantMap{{"SolvaneUsername", kUser}, {"Username", kUser}},
                                            PropertyList::Format::Xml, 0600));
        ASSERT_EQ(::chown(QFile::encodeName(last()).constData(), kOwner, kOwner), 0);
    }
    QString last() const { return home + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist"); }
    QString info() const { return stage.accounts + QStringLiteral("/UserInfo.plist"); }
};

TEST_F(ScheduledAccountCall, TheServersOfARemotelyManagedAccountArrive)
{
    serviceSays(QVariantMap{{"remote_manage_server_https", "127.0.0.5"},
                            {"remote_manage_server", "127.0.0.6"},
                            {"remote_manage_websock_server", "yes"}});
    ASSERT_TRUE(waitFor([&] { return scheduledCompletion().has_value(); }, 120000)) << "no scheduled completion";
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(last()).contains("remote_manage_server_https"); }, 30000));
    for (const QString &path : {last(), stage.accounts + QStringLiteral("/LoginDetails.plist")}) {
        const QVariantMap d = PropertyList::readDictionary(path);
        EXPECT_EQ(d.value("remote_manage_server_https").toString(), "127.0.0.5") << path.toStdString();
        EXPECT_EQ(d.value("remotemanageServer").toString(), "127.0.0.6") << path.toStdString();
    }
    EXPECT_EQ(PropertyList::readDictionary(info()).value("remote_manage_server").toString(), "127.0.0.6");
}

TEST_F(ScheduledAccountCall, AnAccountTheServiceReconfiguresIsMarkedAndUnderMaintenance)
{
    serviceSays(QVariantMap{{"cnfgstatus", "M"}});
    // The call marks an account-info file the sign-in left; it makes none.
    ASSERT_TRUE(PropertyList::writeFile(info(), QVariantMap{{"accstat", "Y"}}, PropertyList::Format::Xml, 0600));
    ASSERT_EQ(::chown(QFile::encodeName(info()).constData(), kOwner, kOwner), 0);
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(info()).value("cnfgstatus").toString() == "M"; }, 120000))
        << "the configuration state did not arrive";
    // The call took the account as under maintenance (the job's own
    // sign-in check may mark the account again afterwards).
    const auto traced = [&] {
        QFile trace(root.file("/var/log/solvane/ScheduleTrace.log"));
        return trace.open(QIODevice::ReadOnly) && trace.readAll().contains("Your account is under maintenance.");
    };
    EXPECT_TRUE(waitFor(traced, 30000));
}

// A scheduled backup that fails counts the account's failure days from the
// schedule that started it (09:00), not from the moment it failed.
TEST_F(ScheduledBackupEndToEnd, AFailedScheduledBackupCountsItsFailureDaysFromItsSchedule)
{
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(R"J([{"text": "@ERROR: account has been blocked", "fail": true, "match": "--files-from", "count": 1000}])J");
    }
    ASSERT_TRUE(waitFor([&] { return scheduledCompletion().has_value(); }, 120000)) << "no scheduled completion";
    EXPECT_NE(scheduledCompletion()->value("operationData").toMap().value("completionStatus").toInt(), 0);

    const QString record = stage.accounts + QStringLiteral("/BackupFailCount.plist");
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(record).contains("BackuoFailCount"); }, 30000))
        << "no failure-day record";
    const QVariantMap failureDays = PropertyList::readDictionary(record);
    EXPECT_EQ(failureDays.value("ScheduleTime").toDateTime(), at("2027-01-05 09:00:00"));
    EXPECT_EQ(failureDays.value("BackuoFailCount").toInt(), 1);
    EXPECT_EQ(failureDays.value("BackupFailUser").toString(), kUser);
    EXPECT_GT(failureDays.value("BackupFailTime").toDateTime(), at("2027-01-05 09:00:00"));
}

// Failures are counted once per whole day since the counted schedule: one
// 21 hours later, though on the next calendar day, changes nothing.
TEST_F(ScheduledBackupEndToEnd, AFailureLessThanADayAfterTheCountedScheduleChangesNothing)
{
    const QString record = stage.accounts + QStringLiteral("/BackupFailCount.plist");
    const QVariantMap before{{"ScheduleTime", at("2027-01-04 12:00:00")},
                             {"BackuoFailCount", 1},
                             {"BackupFailUser", kUser},
                             {"BackupFailureMsg", "yesterday's reason"},
                             {"BackupFailTime", at("2027-01-04 12:05:00")},
                             {"PoupNotifyTime", at("2027-01-04 12:05:00")},
                             {"IsPopShown", true}};
    ASSERT_TRUE(PropertyList::writeFile(record, before));
    ASSERT_EQ(::chown(QFile::encodeName(record).constData(), kOwner, kOwner), 0);
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(R"J([{"text": "@ERROR: account has been blocked", "fail": true, "match": "--files-from", "count": 1000}])J");
    }
    ASSERT_TRUE(waitFor([&] { return scheduledCompletion().has_value(); }, 120000)) << "no scheduled completion";
    EXPECT_NE(scheduledCompletion()->value("operationData").toMap().value("completionStatus").toInt(), 0);
    // The job's logs are all written once the scheduler is free again.
    ASSERT_TRUE(waitFor([&] {
        QFile trace(root.file("/var/log/solvane/ScheduleTrace.log"));
        return trace.open(QIODevice::ReadOnly)
               && trace.readAll().contains("Resetting Is Any Schedule Operation In Progress After Schedule Operation");
    }, 30000));
    const QVariantMap after = PropertyList::readDictionary(record);
    EXPECT_EQ(after.value("BackuoFailCount").toInt(), 1);
    EXPECT_EQ(after.value("BackupFailureMsg").toString(), "yesterday's reason");
    EXPECT_TRUE(after.value("IsPopShown").toBool());
    EXPECT_EQ(after, before);
}

TEST_F(ScheduledBackupEndToEnd, TheDailyBackupRunsAtItsTimeAndThenWaitsForTheNextDay)
{
    // The first tick, before 09:00: the hourly schedule two hours late
    // (start-missed off) moves to its next hour and does not run.
    ASSERT_TRUE(waitFor([&] {
        const auto hourly = scheduleOf(ScheduleFrequency::Hourly);
        return hourly && hourly->scheduleTime() == at("2027-01-05 09:50:00");
    }, 30000)) << "the late hourly schedule did not move on";
    EXPECT_EQ(scheduleOf(ScheduleFrequency::Daily)->status(), ScheduleStatus::Waiting);

    ASSERT_TRUE(waitFor([&] { return scheduledCompletion().has_value(); }, 120000)) << "no scheduled completion";
    const QVariantMap done = *scheduledCompletion();
    EXPECT_EQ(done.value("operationStartType").toInt(), 1);
    EXPECT_EQ(done.value("userName").toString(), kUser);
    EXPECT_EQ(done.value("operationData").toMap().value("completionStatus").toInt(), 0);

    // The files are in the store, whole.
    const QMap<QString, QByteArray> source = hashesBelow(docs, QStringLiteral("/docs/"));
    const QMap<QString, QByteArray> stored = hashesBelow(account + QStringLiteral("/files"), QStringLiteral("/docs/"));
    EXPECT_EQ(stored, source);
    EXPECT_EQ(source.size(), 2);

    // The schedule waits for 09:00 the next day.
    ASSERT_TRUE(waitFor([&] {
        const auto daily = scheduleOf(ScheduleFrequency::Daily);
        return daily && daily->status() == ScheduleStatus::Waiting && daily->scheduleTime() == at("2027-01-06 09:00:00");
    }, 30000)) << "the daily schedule did not move to the next day";

    struct stat st {};
    // It started at or after 09:00 (its details log is named by its start).
    const QStringList logs = QDir(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/Backup"))
                                 .entryList({QStringLiteral("??-??-????-??-??-??")}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    const QDateTime started = QDateTime::fromString(logs.first(), QStringLiteral("MM-dd-yyyy-HH-mm-ss"));
    // Not before its time; and in its own run of ticks, not a later one. A
    // fake minute is a real second here, so a loaded machine may add a few.
    EXPECT_GE(started, at("2027-01-05 09:00:00"));
    EXPECT_LT(started, at("2027-01-05 09:30:00"));
    // The account call before the job reached the account service: the
    // login details hold its web server, and stay the profile's own file.
    const QString login = home + QStringLiteral("/.local/share/Solvane/Accounts/") + kUser + QStringLiteral("/LoginDetails.plist");
    EXPECT_EQ(PropertyList::readDictionary(login).value("webServerName").toString(), "127.0.0.1");
    ASSERT_EQ(::stat(QFile::encodeName(login).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Its session record and text log reached the account's log folder in
    // the store, and its summary the dashboard.
    // (One utility run carries both; wait for the whole of it.)
    ASSERT_TRUE(waitFor([&] { return hashesBelow(account, QStringLiteral("/backup_restore_logs_do_not_delete/")).size() >= 2; },
                        30000));
    waitFor([] { return false; }, 500);
    const QString logFolder = account + QStringLiteral("/files/backup_restore_logs_do_not_delete");
    const QStringList records = QDir(logFolder).entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(records.size(), 1) << "one computer's log folder";
    const QDir computer(logFolder + u'/' + records.first());
    const QStringList recordFiles = computer.entryList({QStringLiteral("01-05-2027_*.xml")}, QDir::Files);
    ASSERT_EQ(recordFiles.size(), 1);
    QFile recordFile(computer.filePath(recordFiles.first()));
    ASSERT_TRUE(recordFile.open(QIODevice::ReadOnly));
    const QByteArray recordText = recordFile.readAll();
    EXPECT_TRUE(recordText.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?><records>")) << recordText.constData();
    EXPECT_TRUE(recordText.contains("<uname>" + kUser.toUtf8() + "</uname>"));
    EXPECT_TRUE(recordText.contains("<optype>Scheduled backup</optype>")) << recordText.constData();
    // Its content is the day log's: the reference line, then the counts on
    // one line.
    EXPECT_TRUE(recordText.contains("<content><![CDATA[Ref : Username - "
                                    + QUrl::toPercentEncoding(kUser) + "!!!"))
        << recordText.constData();
    EXPECT_TRUE(recordText.contains("!!!Files considered for backup: 2!!!")) << recordText.constData();
    const QStringList sessionLogs = QDir(computer.filePath("log")).entryList({QStringLiteral("01-05-2027_*.txt")}, QDir::Files);
    ASSERT_EQ(sessionLogs.size(), 1);
    // The uploaded session text log tells the set, then each file, then the end.
    QFile sessionLog(computer.filePath("log/" + sessionLogs.first()));
    ASSERT_TRUE(sessionLog.open(QIODevice::ReadOnly));
    const QString sessionText = QString::fromUtf8(sessionLog.readAll());
    EXPECT_TRUE(sessionText.startsWith("Backup set content:\n" + docs + "\n" + QString(71, u'-') + "\r\n"))
        << sessionText.toStdString();
    for (const char *name : {"a.txt", "sub/b.txt"})
        EXPECT_TRUE(sessionText.contains(QStringLiteral("File: %1/%2 File size: ").arg(docs, QLatin1String(name))))
            << name << "\n" << sessionText.toStdString();
    EXPECT_TRUE(sessionText.contains("Bandwidth throttle value: "));
    QFile summaries(root.file("/var/lib/solvane-standin/store/backup-summaries.jsonl"));
    ASSERT_TRUE(waitFor([&] { return summaries.size() > 0; }, 15000)) << "no summary reached the dashboard";
    ASSERT_TRUE(summaries.open(QIODevice::ReadOnly));
    const QJsonObject summary = QJsonDocument::fromJson(summaries.readLine()).object();
    EXPECT_EQ(summary.value("username").toString(), kUser);
    EXPECT_EQ(summary.value("backup_status").toString(), "S");
    EXPECT_EQ(summary.value("backup_file_count").toString(), "2");
    EXPECT_EQ(summary.value("device_type").toString(), "2");
    // The scheduler is free again once the job's controller is gone.
    EXPECT_TRUE(waitFor([&] {
        QFile trace(root.file("/var/log/solvane/ScheduleTrace.log"));
        return trace.open(QIODevice::ReadOnly)
               && trace.readAll().contains("Resetting Is Any Schedule Operation In Progress After Schedule Operation");
    }, 15000));
    // The archive stays the profile's own file.
    ASSERT_EQ(::stat(QFile::encodeName(archive).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#endif

} // namespace
