// The Scheduler tab's controller against a real schedules archive: saving
// from the controls, the first schedule of an account, edits while a
// scheduled job runs, a second writer saving at the same moment, and whose
// schedules the tab shows.
#include "SchedulerTestSupport.h"

#include "model/ScheduleNextRun.h"
#include "platform/FileLock.h"
#include "platform/NotificationBus.h"
#include "platform/PropertyList.h"
#include "scheduler/SchedulerSettingsStore.h"

#include <QFile>
#include <QSignalSpy>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// Runs SchedulerController against real archive and settings files, while the fixture stands in
// for the clock, the host and the answers to prompts. A test usually writes records, signs in so
// that the controls load, edits through the controller and calls saveChanges, which is when edits
// reach the archive. The results are read back from disk and from what the host noted: frames,
// stops and the sidebar line. Advancing the fake clock fires the controller's timers, whereas the
// tests of the notification bus turn the real event loop until a notice arrives.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The running-job tests use this file as evidence: it holds "3" once a stop was agreed to, and
// must not exist when the prompts were refused.
QString stateFile()
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::SchedulerState);
}

// A file that cannot be opened reads as empty text, so a test that needs to know the file is
// absent has to ask for its existence instead.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace


TEST_F(SchedulerFixture, SavingADailyScheduleWritesOneRecordAndBothSettingsFiles)
{
    controller->onLoginSuccessForUser();
    controller->editSchedule(at("2027-03-01 21:30:00"));
    // Turning the daily job on checks all seven day cells, hence the count of 7 below.
    controller->setDailyJob(true);
    EXPECT_EQ(controller->controls().dailyTitle, "Daily schedule");
    EXPECT_EQ(controller->controls().dayCount(), 7);
    ASSERT_TRUE(controller->saveChanges());

    // The archive may be read and written by its owner alone.
    EXPECT_EQ(modeOf(archive()), 0600u);
    const QList<SolvaneScheduleItem> records = readRecords();
    ASSERT_EQ(records.size(), 1);
    const SolvaneScheduleItem &r = records.first();
    EXPECT_EQ(r.username(), owned("acct@example.com"));
    EXPECT_EQ(r.solvaneUserName(), "acct@example.com");
    EXPECT_EQ(r.profileName(), me());
    EXPECT_EQ(r.frequency(), ScheduleFrequency::Daily);
    EXPECT_EQ(r.scheduleType(), ScheduleType::Backup);
    EXPECT_EQ(r.backupType(), ScheduleBackupType::Online);
    EXPECT_EQ(r.userAtServer(), "acct@example.com@127.0.0.1");
    EXPECT_TRUE(r.isUseSSL());
    EXPECT_TRUE(r.password().isEmpty()) << "no password in the archive";
    EXPECT_EQ(r.processReferenceFile(),
              SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::BackupsetPath));
    EXPECT_EQ(r.scheduleTime(), at("2027-03-01 21:30:00"));
    // 21:30 is still ahead on the fake clock's day, so the next transfer falls on the same date
    // and equals the time typed in.
    EXPECT_EQ(r.scheduleTime(), ScheduleNextRun::nextTransferDate(r, clock->now()));

    // The first save makes the notification settings with their eight first
    // entries; the cut-off settings take the controls.
    const QString account = QString::fromLatin1(kAccount);
    const QVariantMap notifications = *SchedulerSettings::read(SchedulerSettings::notificationSettingsPath(account));
    const QVariantMap initial = SchedulerSettings::initialNotificationSettings();
    // The loop walks the initial entries, so further keys in the file do not fail the test, but a
    // missing or changed first entry does.
    for (auto it = initial.cbegin(); it != initial.cend(); ++it)
        EXPECT_EQ(notifications.value(it.key()), it.value()) << it.key().toStdString();
    const auto cutoff = SchedulerSettings::read(SchedulerSettings::cutoffSettingsPath(account));
    ASSERT_TRUE(cutoff);
    EXPECT_EQ(cutoff->value("EnableCutoffTimeKey"), false);
    // The stored date may come back in another time zone, so it is turned to local time before the
    // hour is compared. The untouched control gives 05:00 with the cut-off switched off.
    EXPECT_EQ(cutoff->value("CutoffTimeKey").toDateTime().toLocalTime().time(), QTime(5, 0));
    EXPECT_EQ(modeOf(SchedulerSettings::notificationSettingsPath(account)), 0600u);
    ASSERT_EQ(host.framesOfType("RemoteManage").size(), 1);
    EXPECT_EQ(host.framesOfType("RemoteManage").first()["data"].toObject()["ChannelType"], "Scheduler");

    // Only Monday and Wednesday: "Week-Day(s)" and frequency 5.
    for (int day : {0, 2, 4, 5, 6})
        controller->getSelectedDays(day, false);
    // Days count from Sunday as 0. Unchecking 0, 2, 4, 5 and 6 leaves 1 and 3, and with fewer than
    // seven days the title changes from "Daily schedule".
    EXPECT_EQ(controller->controls().dailyTitle, "Week-Day(s)");
    controller->editSchedule(at("2027-03-01 08:00:00"));
    controller->editNotifyMeOnDesktop(true);
    ASSERT_TRUE(controller->saveChanges());
    const QList<SolvaneScheduleItem> after = readRecords();
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after.first().frequency(), ScheduleFrequency::SelectedDays);
    EXPECT_EQ(after.first().selectedDaysForSchedule(), (QList<int>{1, 3}));
    // 1 March 2027 is a Monday and the clock is past 08:00. The next chosen day is Wednesday, so
    // the saved time is 3 March although the edit named the 1st.
    EXPECT_EQ(after.first().scheduleTime(), at("2027-03-03 08:00:00")) << "Monday's 08:00 has passed";
    // The second save stores the controls.
    EXPECT_EQ(SchedulerSettings::read(SchedulerSettings::notificationSettingsPath(account))
                  ->value("desktopNotfnState")
                  .toInt(),
              1);

    // The sidebar line shows it.
    controller->displayNextSchedule();
    EXPECT_EQ(host.line, (QStringList{"Next Scheduled Event", "03/03/2027 08:00", "button"}));
}

TEST_F(SchedulerFixture, TheFirstSignInWritesAnEveningScheduleOnlyWhenTheOwnerHasNone)
{
    // This is called without a sign-in or a save: it writes the archive and refreshes the sidebar
    // line by itself.
    controller->createDefaultSchedule();
    QList<SolvaneScheduleItem> records = readRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().frequency(), ScheduleFrequency::Daily);
    EXPECT_TRUE(records.first().displayDesktopNotification());
    EXPECT_TRUE(records.first().shouldStartMissedScheduleBackup());
    EXPECT_EQ(records.first().scheduleTime().date(), QDate(2027, 3, 1));
    EXPECT_GE(records.first().scheduleTime().time(), QTime(18, 1));
    EXPECT_LE(records.first().scheduleTime().time(), QTime(23, 59));
    // The evening time is computed a second time here and must match, so defaultScheduleStart has
    // to give the same result for the same clock time.
    EXPECT_EQ(records.first().scheduleTime(), ScheduleNextRun::defaultScheduleStart(clock->now()));
    EXPECT_EQ(host.line.value(1), records.first().scheduleTimeStringForNextSchedule()) << "the sidebar shows it";

    // Another sign-in, a schedule of any kind: nothing more.
    writeRecords({record(ScheduleBackupType::Local, ScheduleFrequency::Daily, at("2027-03-02 09:00:00"))});
    // The one schedule present is a local backup, while the default would be a different record.
    // Any schedule of the owner is enough to hold the default back.
    controller->createDefaultSchedule();
    EXPECT_EQ(readRecords().size(), 1);

    // A plan for mobiles only gets none.
    QFile::remove(archive());
    // The plan type sits on the shared user object, so it is reset after the check; otherwise the
    // last part of this test would get no schedule either.
    User::sharedUser()->setMAccountPlanType(QStringLiteral("MobileOnly"));
    controller->createDefaultSchedule();
    EXPECT_TRUE(readRecords().isEmpty());
    User::sharedUser()->setMAccountPlanType(QString());

    // Late on a month's last day: three hours from now.
    clock->setNow(at("2027-03-31 23:59:30"));
    // The evening window is nearly over at 23:59:30, so three hours are added instead: 02:59:30 on
    // 1 April, across the end of both the day and the month.
    controller->createDefaultSchedule();
    ASSERT_EQ(readRecords().size(), 1);
    EXPECT_EQ(readRecords().first().scheduleTime(), at("2027-04-01 02:59:30"));
}

// Starts a test with the account's own online job in progress and its schedule already loaded into
// the controls.
class RunningSchedule : public SchedulerFixture {
protected:
    void SetUp() override
    {
        SchedulerFixture::SetUp();
        SolvaneScheduleItem running = record(ScheduleBackupType::Online, ScheduleFrequency::Daily, at("2027-03-01 09:55:00"));
        running.setStatus(ScheduleStatus::InProgress);
        // The record must be in the archive before the sign-in, because the sign-in is what loads
        // the controls from it.
        writeRecords({running});
        controller->onLoginSuccessForUser();
    }
};

TEST_F(RunningSchedule, YesToTheModifyPromptStopsTheJobWritesThreeAndSavesTheNewTime)
{
    const QString bus = Paths::standardize(HVLocalizedString(QStringLiteral("NotificationBusFolder")));
    QDir().mkpath(bus);
    // The listener is set up before the edit, since the stop notice goes out during the edit and
    // is meant for programs already listening.
    NotificationBus::Listener listener(bus);
    QList<NotificationBus::Notice> notices;
    QObject::connect(&listener, &NotificationBus::Listener::noticeReceived,
                     [&](const NotificationBus::Notice &notice) { notices.append(notice); });
    // A scripted 1 agrees to the prompt and a 0 refuses it.
    asker.answers = {1};
    // The prompt, the stop and the state file all come from the edit itself; saveChanges further
    // down only has to store the new time.
    controller->editSchedule(at("2027-03-01 22:00:00"));
    // The programs watching the scheduled job hear that it is being stopped.
    QElapsedTimer waited;
    waited.start();
    // Notices are delivered through the event loop, so it is turned here by hand. The ten-second
    // limit makes a lost notice fail the size check below rather than hang.
    while (notices.isEmpty() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().name, "ScheduleProgress");
    EXPECT_EQ(notices.first().info, (QVariantMap{{"State", "stop"}}));
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.startsWith("Scheduled job is in progress. Modifying"));
    // The state file carries the same number as the "actionType" of the stop frame checked below.
    EXPECT_EQ(readText(stateFile()), "3");
    ASSERT_EQ(host.stops.size(), 1);
    EXPECT_EQ(host.stops.first().second, "acct@example.com");
    // The stop of the account's scheduled online backup, for this console
    // user.
    const QList<QJsonObject> sent = host.framesOfType("clientCoreOperation");
    ASSERT_EQ(sent.size(), 1);
    // The whole object is compared, so an added field fails the test just as a missing one does.
    EXPECT_EQ(sent.first().value("data").toObject(),
              (QJsonObject{{"profileName", me()}, {"userName", "acct@example.com"}, {"operationStartType", 1},
                           {"actionType", 3}, {"operationType", 0}, {"serverType", 0}}));
    EXPECT_EQ(host.monitorLaunches, 1);
    ASSERT_TRUE(controller->saveChanges());
    const QList<SolvaneScheduleItem> records = readRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().scheduleTime(), at("2027-03-01 22:00:00"));
}

// Each kind of scheduled job is stopped as the daemon's operation of that
// kind: backups to the account or a network drive, local backups, restores.
TEST_F(SchedulerFixture, TheStopFrameNamesTheJobsKindOfOperation)
{
    // A schedule with backup type None is a restore, which is why it maps to operation 2. Online
    // and network drive backups share operation 0.
    const QList<QPair<ScheduleBackupType, int>> kinds{{ScheduleBackupType::Online, 0},
                                                      {ScheduleBackupType::NetworkDrive, 0},
                                                      {ScheduleBackupType::Local, 1},
                                                      {ScheduleBackupType::None, 2}};
    for (const auto &[type, operation] : kinds) {
        const QJsonObject frame = scheduleStopFrame(type, QString::fromLatin1(kAccount));
        EXPECT_EQ(frame.value("type").toString(), "clientCoreOperation");
        EXPECT_EQ(frame.value("data").toObject().value("operationType").toInt(), operation) << int(type);
        EXPECT_EQ(frame.value("data").toObject().value("actionType").toInt(), 3) << int(type);
    }
}

TEST_F(RunningSchedule, NoToAPromptLeavesTheArchiveAsItWas)
{
    // Taken before any edit, as the measure for the archive after each refused prompt.
    const QList<SolvaneScheduleItem> before = readRecords();
    struct Edit {
        const char *what;
        // The edits reach the controller by four different ways, and each has to raise the prompt
        // by itself, before any save.
        std::function<void(SchedulerController &)> run;
    } edits[] = {
        {"time", [](SchedulerController &c) { c.editSchedule(at("2027-03-01 22:00:00")); }},
        {"daily off", [](SchedulerController &c) { c.setDailyJob(false); }},
        {"day cell", [](SchedulerController &c) { c.getSelectedDays(3, false); }},
        {"run now", [](SchedulerController &c) { c.immidiatelyRunSchedule(true); }},
    };
    for (const Edit &e : edits) {
        // One answer is supplied for one edit and the list of questions is emptied, so a second
        // prompt within an edit shows up in the count.
        asker.answers = {0};
        asker.asked.clear();
        e.run(*controller);
        EXPECT_EQ(asker.asked.size(), 1) << e.what;
        EXPECT_EQ(controller->controls().dayCount(), 7) << e.what << ": controls reverted";
        // After a refusal there is nothing left to store. The save still succeeds, and the record
        // must equal the earlier one in all its mapped fields, its running status included.
        ASSERT_TRUE(controller->saveChanges()) << e.what;
        EXPECT_EQ(readRecords().size(), 1) << e.what;
        EXPECT_EQ(readRecords().first().toMap(), before.first().toMap()) << e.what;
    }
    EXPECT_TRUE(host.stops.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(stateFile()));
}

TEST_F(RunningSchedule, RunNowWhileTheOwnersOwnJobRunsIsRefusedWithoutChange)
{
    // The running job of the account's own kind, but with an edit pending,
    // so the stop prompt does not apply: the busy notice does.
    SolvaneScheduleItem running = readRecords().first();
    running.setModified(1);
    // This is written after SetUp signed in, and no second sign-in follows, so the notice has to
    // come from the archive as it stands when the button is pressed.
    writeRecords({running});
    // Even an agreeing answer must not start the job: the record stays Daily and does not become
    // an immediate one.
    asker.answers = {1};
    controller->immidiatelyRunSchedule(true);
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.startsWith("A scheduled job is already in progress"));
    ASSERT_TRUE(controller->saveChanges());
    EXPECT_EQ(readRecords().first().frequency(), ScheduleFrequency::Daily);
}

TEST_F(SchedulerFixture, BothCheckboxesOffRemovesTheKindAndOnlyTheFirstOfTwoChanges)
{
    const SolvaneScheduleItem first = record(ScheduleBackupType::Online, ScheduleFrequency::Daily, at("2027-03-02 09:00:00"));
    SolvaneScheduleItem second = record(ScheduleBackupType::Online, ScheduleFrequency::Daily, at("2027-03-02 11:00:00"));
    // The two online records are of the same kind and owner. The address text marks the second, so
    // the loop below can tell which one was edited.
    second.setEmailids(QStringLiteral("second"));
    const SolvaneScheduleItem local = record(ScheduleBackupType::Local, ScheduleFrequency::Daily, at("2027-03-02 12:00:00"));
    writeRecords({first, second, local});
    controller->onLoginSuccessForUser();

    controller->editSchedule(at("2027-03-01 20:00:00"));
    ASSERT_TRUE(controller->saveChanges());
    QList<SolvaneScheduleItem> records = readRecords();
    ASSERT_EQ(records.size(), 3);
    int changed = 0;
    // The loop looks for the new time instead of a position, so the test does not depend on the
    // order in which the records are stored.
    for (const SolvaneScheduleItem &r : records) {
        if (r.backupType() != ScheduleBackupType::Online)
            continue;
        if (r.scheduleTime() == at("2027-03-01 20:00:00")) {
            ++changed;
            EXPECT_NE(r.emailids(), "second") << "the first of the two is the one edited";
        }
    }
    EXPECT_EQ(changed, 1);

    controller->setDailyJob(false);
    // Removal needs both the daily box and the run-now box to be off, so the second is checked
    // before saving.
    ASSERT_FALSE(controller->controls().runNow);
    ASSERT_TRUE(controller->saveChanges());
    records = readRecords();
    // One online schedule goes with each removal; the local one stays.
    int online = 0;
    for (const SolvaneScheduleItem &r : records)
        online += r.backupType() == ScheduleBackupType::Online ? 1 : 0;
    // Two online schedules less one removed leaves one. With the local record that makes the two
    // records expected in all.
    EXPECT_EQ(online, 1);
    EXPECT_EQ(records.size(), 2);
    EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                            [](const SolvaneScheduleItem &r) { return r.backupType() == ScheduleBackupType::Local; }));
}

TEST_F(SchedulerFixture, ASecondWriterHoldingTheLockLosesNothingToTheTabsSave)
{
    writeRecords({});
    controller->onLoginSuccessForUser();
    // The edits are made before the second writer starts, so the controller has loaded an archive
    // that does not yet hold the other account's record.
    controller->editSchedule(at("2027-03-01 21:00:00"));
    controller->setDailyJob(true);

    // The pipe lets the second process report that it holds the lock; without it the save below
    // could run first and the two writers would not meet.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips the destructors and exit handlers it inherited
    // from the test process.
    if (child == 0) {
        // As the daemon would: read, change and write under the lock, slowly.
        ::close(ready[0]);
        // The byte is sent from inside the update callback, that is, while the lock is held. The
        // 400 milliseconds that follow give the parent time to start its own save and run into the
        // lock.
        const bool ok = updateScheduleArchive(archive(), ::getuid(), me(),
                                              [&](QList<SolvaneScheduleItem> &items) {
                                                  (void)::write(ready[1], "x", 1);
                                                  ::usleep(400 * 1000);
                                                  SolvaneScheduleItem other = record(
                                                      ScheduleBackupType::Local, ScheduleFrequency::Daily,
                                                      at("2027-03-05 07:00:00"), owned("other@example.com"));
                                                  items.append(other);
                                              });
        ::_exit(ok ? 0 : 1);
    }
    ::close(ready[1]);
    // The read blocks until the byte arrives. The parent has closed its own writing end, so a
    // child that dies early gives a result of 0 instead of an endless wait.
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the second writer holds the lock";
    ::close(ready[0]);
    // This save has to wait for the lock and then work on the archive as the child left it.
    // Writing back the empty list loaded at sign-in would lose the other account's record.
    ASSERT_TRUE(controller->saveChanges());
    int status = 0;
    // Waiting for the child makes sure its write is complete, and its exit status tells whether
    // its own update succeeded.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const QList<SolvaneScheduleItem> records = readRecords();
    ASSERT_EQ(records.size(), 2);
    QStringList owners;
    for (const SolvaneScheduleItem &r : records)
        owners << r.username();
    EXPECT_TRUE(owners.contains(owned("acct@example.com")));
    EXPECT_TRUE(owners.contains(owned("other@example.com")));
}

// The program's records are its own user's, whoever holds the console: a
// console that moves to bob changes nothing of what it reads or writes.
TEST_F(SchedulerFixture, OwnUsersBareAccountNamesAndForeignEntriesWhoeverHoldsTheConsole)
{
    SolvaneScheduleItem mine = record(ScheduleBackupType::Online, ScheduleFrequency::Daily, at("2027-03-02 09:00:00"));
    SolvaneScheduleItem bob = record(ScheduleBackupType::Online, ScheduleFrequency::Daily, at("2027-03-02 10:00:00"),
                                     QStringLiteral("acct@example.com: bob"));
    // An owner name without a console user counts as this user's own, as the list of owners below
    // confirms.
    SolvaneScheduleItem bare = record(ScheduleBackupType::Local, ScheduleFrequency::Daily, at("2027-03-02 11:00:00"),
                                      QStringLiteral("acct@example.com"));
    // An entry that is no schedule record at all. A save must carry it through unchanged, because
    // the archive is rewritten around it.
    const QVariant array = QVariantList{QStringLiteral("kept"), qint64(7)};
    writeEntries({ScheduleArchiveEntry{mine, {}}, ScheduleArchiveEntry{std::nullopt, array},
                  ScheduleArchiveEntry{bob, {}}, ScheduleArchiveEntry{bare, {}}});

    // The list is fetched anew at each call, so the same check can be made before and after the
    // console changes hands.
    const auto owners = [&] {
        QStringList out;
        for (const SolvaneScheduleItem &r : controller->solvaneSchedulerDetailsForCurrentUser())
            out << r.username();
        return out;
    };
    EXPECT_EQ(owners(), (QStringList{owned("acct@example.com"), "acct@example.com"}));
    qputenv("SOLVANE_CONSOLE_USER", "bob");
    EXPECT_EQ(owners(), (QStringList{owned("acct@example.com"), "acct@example.com"}));

    // The program changes its user's schedule; bob's record and the array
    // stay.
    controller->onLoginSuccessForUser();
    controller->editSchedule(at("2027-03-01 23:00:00"));
    ASSERT_TRUE(controller->saveChanges());
    // Entries are read here instead of records, so that the array, which is no record, can be
    // checked as well.
    const QList<ScheduleArchiveEntry> entries = readEntries();
    ASSERT_EQ(entries.size(), 4);
    int arrays = 0;
    for (const ScheduleArchiveEntry &e : entries) {
        if (!e.record) {
            ++arrays;
            EXPECT_EQ(e.raw, array);
            continue;
        }
        // Comparing the whole map shows that no field of bob's record was touched, while the
        // user's own record carries the new time.
        if (e.record->username() == QLatin1String("acct@example.com: bob"))
            EXPECT_EQ(e.record->toMap(), bob.toMap());
        if (e.record->username() == owned("acct@example.com"))
            EXPECT_EQ(e.record->scheduleTime(), at("2027-03-01 23:00:00"));
    }
    EXPECT_EQ(arrays, 1);
}

TEST_F(SchedulerFixture, ANewBackupScheduleReplacesThisConsoleUsersSchedulesOfItsKindOfAnyAccount)
{
    // The two records differ only in kind. Both belong to another account of the same console
    // user, so what happens to them depends on the kind alone.
    const SolvaneScheduleItem otherAccount = record(ScheduleBackupType::Online, ScheduleFrequency::Daily,
                                                    at("2027-03-02 09:00:00"), owned("other@example.com"));
    const SolvaneScheduleItem otherKind = record(ScheduleBackupType::Local, ScheduleFrequency::Daily,
                                                 at("2027-03-02 09:00:00"), owned("other@example.com"));
    writeRecords({otherAccount, otherKind});
    controller->onLoginSuccessForUser();
    controller->setDailyJob(true);
    ASSERT_TRUE(controller->saveChanges());
    QStringList kept;
    for (const SolvaneScheduleItem &r : readRecords())
        kept << QStringLiteral("%1 %2").arg(r.username()).arg(int(r.backupType()));
    // The number after the name is the backup type, 1 for local and 0 for online. The other
    // account's online schedule is gone, its local one stays, and the new record comes last.
    EXPECT_EQ(kept, (QStringList{(owned("other@example.com") + QStringLiteral(" 1")), (owned("acct@example.com") + QStringLiteral(" 0"))}));
}

TEST_F(SchedulerFixture, RegisterAlertsOnlyForSubAndSuperAccounts)
{
    const QString statusPath = Paths::standardize(HVLocalizedString(QStringLiteral("lastOperationStatus")));
    QDir().mkpath(QFileInfo(statusPath).absolutePath());
    // An empty result can mean that there is no message at all or that the message lacks this
    // alert. Otherwise the result is the alert's "AlertOperation".
    const auto noJobsAlert = [&]() -> std::optional<bool> {
        const auto message = controller->registerAlertsMessage();
        if (!message)
            return std::nullopt;
        for (const QJsonValue &a : (*message)["data"].toObject()["Data"].toArray())
            if (a.toObject()["AlertString"] == "There are no scheduled jobs")
                return a.toObject()["AlertOperation"].toBool();
        return std::nullopt;
    };
    // An ordinary account: nothing, whatever the schedules.
    EXPECT_FALSE(controller->registerAlertsMessage());

    User::sharedUser()->setMIsSubAccount(true);
    // The alert is sent when the status file and the schedules disagree. With no schedule and 203
    // not listed it goes out as true; with a schedule and 203 listed it goes out as false. Where
    // the two already agree, nothing about it is sent.
    struct Case {
        const char *what;
        std::optional<QVariantList> listed;   // no value: no status file
        bool schedules;
        std::optional<bool> alert;
    } cases[] = {
        {"no file, no schedule", std::nullopt, false, true},
        {"no file, a schedule", std::nullopt, true, std::nullopt},
        {"203 listed, a schedule", QVariantList{203}, true, false},
        {"203 not listed, no schedule", QVariantList{101}, false, true},
        {"203 listed, no schedule", QVariantList{203}, false, std::nullopt},
    };
    for (const Case &c : cases) {
        // The status file and the archive are both removed at the start of a case, so that neither
        // carries over from the case before.
        QFile::remove(statusPath);
        if (c.listed) {
            ASSERT_TRUE(PropertyList::writeFile(statusPath, QVariantMap{{"AlertsArray", *c.listed}}));
        }
        QFile::remove(archive());
        if (c.schedules)
            writeRecords({record(ScheduleBackupType::Online, ScheduleFrequency::Daily, at("2027-03-02 09:00:00"))});
        EXPECT_EQ(noJobsAlert(), c.alert) << c.what;
    }
    User::sharedUser()->setMIsSubAccount(false);
    // The sub-account mark is cleared first, so the alert below can come only from the host's
    // answer that this is a super account.
    host.superAccount = true;
    QFile::remove(statusPath);
    QFile::remove(archive());
    EXPECT_EQ(noJobsAlert(), true) << "a super account registers too";

    // The desktop-notification alert once its checkbox was changed; the
    // message goes to the daemon with Save Changes.
    controller->editNotifyMeOnDesktop(false);
    ASSERT_TRUE(controller->saveChanges());
    const auto sent = host.framesOfType("RegisterAlerts");
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject data = sent.first()["data"].toObject();
    EXPECT_EQ(data["ProfileName"], me());
    EXPECT_EQ(data["UserName"], "acct@example.com");
    EXPECT_EQ(data["Data"].toArray().first().toObject()["AlertString"], "Show desktop notification option is not selected");
    // The checkbox was switched off, and the alert about the unselected option is therefore sent
    // as true.
    EXPECT_EQ(data["Data"].toArray().first().toObject()["AlertOperation"], true);
}

TEST_F(SchedulerFixture, AnInvalidAddressListStopsTheSaveBeforeAnythingIsWritten)
{
    controller->onLoginSuccessForUser();
    controller->setDailyJob(true);
    controller->sendEmailNotificationButtonStateToggle(true);
    // The first address is well formed and the second has no dot in its domain. One bad address is
    // enough to refuse the whole list.
    controller->emailTextDidChange(QStringLiteral("a@b.com, c@d"));
    EXPECT_FALSE(controller->saveChanges());
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, "Please enter valid email address");
    // The button stays enabled after the refusal, so the user can correct the list and save again.
    // The daily job chosen above is kept too.
    EXPECT_TRUE(controller->controls().saveEnabled);
    EXPECT_FALSE(QFileInfo::exists(archive()));

    controller->emailTextDidChange(QStringLiteral("a@b.com ; c@d.org"));
    // The refused save said nothing to the tab bar; this one does.
    QSignalSpy saved(controller.get(), &SchedulerController::saved);
    QSignalSpy ended(controller.get(), &SchedulerController::savedNoteEnded);
    EXPECT_TRUE(controller->saveChanges());
    EXPECT_EQ(saved.size(), 1);
    // The semicolon and the spaces around it become a single comma, in the control as well as in
    // the stored record.
    EXPECT_EQ(controller->controls().emailIds, "a@b.com,c@d.org");
    EXPECT_EQ(readRecords().first().emailids(), "a@b.com,c@d.org");
    // The saved box goes a second later.
    EXPECT_TRUE(controller->controls().savedBoxShown);
    // The fake clock fires the timer of the saved box, which hides the box and sends
    // savedNoteEnded once.
    clock->advance(1000);
    EXPECT_FALSE(controller->controls().savedBoxShown);
    EXPECT_EQ(ended.size(), 1);
}

TEST_F(SchedulerFixture, TheDisplayTimerRefreshesTheLineEveryFiveSeconds)
{
    controller->onLoginSuccessForUser();
    EXPECT_EQ(host.line, (QStringList{"Next Scheduled Event", "No Event", "button"}));
    writeRecords({record(ScheduleBackupType::Online, ScheduleFrequency::Daily, at("2027-03-02 09:00:00"))});
    // The timer started at sign-in. After 4900 milliseconds the new record is still unseen, and
    // the next 100 complete the five seconds.
    clock->advance(4900);
    EXPECT_EQ(host.line.value(1), "No Event");
    clock->advance(100);
    // The date is written with the month first: 2 March 2027 becomes 03/02/2027.
    EXPECT_EQ(host.line.value(1), "03/02/2027 09:00");
    // A disabled scheduler says so.
    const QString status = Paths::standardize(HVLocalizedString(QStringLiteral("SchedulerStatusFilePath")));
    QFile f(status);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0");
    // Closing the file writes out the buffered "0" before the timer's next turn reads it.
    f.close();
    clock->advance(5000);
    EXPECT_EQ(host.line.value(1), "Backup status : Disabled");
}

TEST_F(SchedulerFixture, TheMonitorsNoticeReloadsTheControls)
{
    // The bus folder is made before the sign-in, so that the controller has a folder to listen in.
    QDir().mkpath(Paths::standardize(HVLocalizedString(QStringLiteral("NotificationBusFolder"))));
    controller->onLoginSuccessForUser();
    EXPECT_EQ(controller->controls().dayCount(), 0);
    // The monitor adds a schedule and says so on the bus.
    writeRecords({record(ScheduleBackupType::Online, ScheduleFrequency::SelectedDays, at("2027-03-02 07:15:00"))});
    // The helper's record carries no chosen days, so it is read back, given days 2 and 4 and
    // written again before the notice is posted.
    SolvaneScheduleItem withDays = readRecords().first();
    withDays.setSelectedDaysForSchedule({2, 4});
    writeRecords({withDays});
    // The result is the number of listeners reached. A 1 shows that the controller was listening,
    // so a failure further down lies in the reloading and not in the delivery.
    ASSERT_EQ(NotificationBus::post(Paths::standardize(HVLocalizedString(QStringLiteral("NotificationBusFolder"))),
                                    QStringLiteral("updateSchedularUI")),
              1);
    QElapsedTimer waited;
    waited.start();
    // The day count was 0 before the notice, so it serves as the sign that the reload has
    // happened. The wait ends after five seconds at the latest.
    while (controller->controls().dayCount() == 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(controller->controls().dayCount(), 2);
    EXPECT_EQ(controller->controls().dailyTitle, "Week-Day(s)");
    EXPECT_EQ(controller->controls().timeField.time(), QTime(7, 15));
}

TEST_F(SchedulerFixture, AnArchiveThatCannotBeWrittenIsNotReportedAsSaved)
{
    // Only root may give a file to another user. The test is skipped for others, as the chown
    // below would fail.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the archive to another user";
    // Another user's file in the archive's place: refused, left as it is.
    writeRecords({});
    // Root could still write to this file, so a refused save shows that the owner of the file is
    // checked and not just the permission to write.
    ASSERT_EQ(::chown(QFile::encodeName(archive()).constData(), 65534, 65534), 0);
    controller->onLoginSuccessForUser();
    controller->setDailyJob(true);
    EXPECT_FALSE(controller->saveChanges());
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, "The schedule could not be saved. Please try again.");
    EXPECT_FALSE(controller->controls().savedBoxShown);
    // A failed save must leave the edits marked as unsaved, otherwise they would be lost when the
    // tab is left.
    EXPECT_TRUE(controller->isDirtyWindow());
    EXPECT_TRUE(controller->hasUnsavedEdits());

    // Once the file is the user's again, the same edits are saved.
    ASSERT_EQ(::chown(QFile::encodeName(archive()).constData(), ::getuid(), ::getgid()), 0);
    // No control is touched between the two saves, so the record written now comes from the edits
    // kept after the failure.
    EXPECT_TRUE(controller->saveChanges());
    EXPECT_EQ(readRecords().size(), 1);
}

TEST_F(SchedulerFixture, RemovingAnAccountsJobsForThisConsoleUserOrForEveryOne)
{
    SolvaneScheduleItem running = record(ScheduleBackupType::Online, ScheduleFrequency::Daily, at("2027-03-01 09:00:00"));
    running.setStatus(ScheduleStatus::InProgress);
    const SolvaneScheduleItem bare = record(ScheduleBackupType::Local, ScheduleFrequency::Daily,
                                            at("2027-03-02 09:00:00"), QStringLiteral("acct@example.com"));
    const SolvaneScheduleItem bob = record(ScheduleBackupType::Online, ScheduleFrequency::Daily,
                                           at("2027-03-02 09:00:00"), QStringLiteral("acct@example.com: bob"));
    const SolvaneScheduleItem other = record(ScheduleBackupType::Online, ScheduleFrequency::Daily,
                                             at("2027-03-02 09:00:00"), owned("other@example.com"));
    // The owner names in archive order are enough to tell the four records apart, since each has a
    // different one.
    const auto owners = [&] {
        QStringList out;
        for (const SolvaneScheduleItem &r : readRecords())
            out << r.username();
        return out;
    };

    writeRecords({running, bare, bob, other});
    // This console user's records go, the running one and the one with the bare account name
    // alike. Bob's record for the same account stays, and so does the other account's.
    EXPECT_TRUE(controller->removeAllScheduleJobsOfUser(QString::fromLatin1(kAccount)));
    EXPECT_EQ(owners(), (QStringList{"acct@example.com: bob", owned("other@example.com")}));
    ASSERT_EQ(host.stops.size(), 1) << "the running one is stopped";

    // The first removal changed the archive, so all four records are put back before the wider one
    // is tried.
    writeRecords({running, bare, bob, other});
    // Here the account alone decides: bob's record goes as well, and only the other account's
    // remains.
    EXPECT_TRUE(controller->removeAllSchJobFromAllProfileForAUserFromPlist(QString::fromLatin1(kAccount)));
    EXPECT_EQ(owners(), (QStringList{owned("other@example.com")}));
}

// After an over-installation: the owner's online schedules get network-drive
// copies and the online settings become the network drive's; once the owner
// has a network-drive schedule nothing more is copied.
TEST_F(SchedulerFixture, OverInstallationCopiesTheOnlineSchedulesToTheNetworkDrive)
{
    using namespace SchedulerSettings;
    const QString account = QString::fromLatin1(kAccount);
    // The chosen days set this record apart from a plain daily one, so a copy that lost them would
    // be noticed.
    SolvaneScheduleItem online = record(ScheduleBackupType::Online, ScheduleFrequency::SelectedDays, at("2027-03-02 08:15:00"));
    online.setSelectedDaysForSchedule({1, 3});
    const SolvaneScheduleItem local = record(ScheduleBackupType::Local, ScheduleFrequency::Daily, at("2027-03-02 09:00:00"));
    const SolvaneScheduleItem othersOnline = record(ScheduleBackupType::Online, ScheduleFrequency::Daily,
                                                    at("2027-03-02 10:00:00"), "acct@example.com: bob");
    writeRecords({online, local, othersOnline});
    Options o;
    o.emailOn = true;
    o.emailIds = QStringLiteral("x@y.org");
    o.notifyTag = 1;
    o.cutoffOn = true;
    o.cutoffTime = at("2027-03-02 06:00:00");
    // The first write makes the file with its first entries, the second
    // sets the online ones.
    ASSERT_TRUE(writeNotificationDetails(account, Kind::Online, o));
    ASSERT_TRUE(writeNotificationDetails(account, Kind::Online, o));
    ASSERT_TRUE(saveCutoffDetails(account, Kind::Online, o));

    ASSERT_TRUE(controller->setNetworkDriveScheduleDuringOverInstallation());
    const QList<SolvaneScheduleItem> after = readRecords();
    // Three records become four: one copy, of the user's own online schedule. The local schedule
    // and bob's online one get none.
    ASSERT_EQ(after.size(), 4);
    EXPECT_EQ(after.at(0).toMap(), online.toMap());
    EXPECT_EQ(after.at(2).toMap(), othersOnline.toMap()) << "another console user's schedule is not copied";
    // The expected copy is the online record with two fields changed, the backup type and the
    // backup-set file. Any other difference fails the comparison below.
    SolvaneScheduleItem expected = online;
    expected.setBackupType(ScheduleBackupType::NetworkDrive);
    expected.setProcessReferenceFile(SVSupportFileManager::svFileManager()->pathForApplicationFile(
        AppFileCode::networkDriveBackupSetPath));
    // Guards the comparison that follows: with an empty path on both sides it would pass without
    // proving anything.
    EXPECT_FALSE(expected.processReferenceFile().isEmpty());
    EXPECT_EQ(after.at(3).toMap(), expected.toMap());
    const QVariantMap notifications = *read(notificationSettingsPath(account));
    EXPECT_EQ(notifications.value("emailEnableStateOfNetworkDrive"), 1);
    EXPECT_EQ(notifications.value("emailIDsOfNetworkDrive"), "x@y.org");
    EXPECT_EQ(notifications.value("notifyMeOfNetworkDrive"), 1);
    EXPECT_EQ(notifications.value("startMissedJobState"), 1);
    const QVariantMap cutoff = *read(cutoffSettingsPath(account));
    EXPECT_EQ(cutoff.value("NetworkDriveEnableCutoffTimeKey"), true);
    // The network drive's cut-off has keys of its own in the same file and must take over the time
    // set for the online backups.
    EXPECT_EQ(cutoff.value("NetworkDriveCutoffTimeKey").toDateTime(), o.cutoffTime);

    // The copy made above now counts as the owner's network-drive schedule. The second call still
    // reports success but leaves the four records as they are.
    ASSERT_TRUE(controller->setNetworkDriveScheduleDuringOverInstallation());
    EXPECT_EQ(readRecords().size(), 4);
}

// The guide notes show once, for ten seconds, as the layout has them; the
// visual help clears the mark to show them again.
TEST_F(SchedulerFixture, TheGuideShowsOnceForTenSeconds)
{
    using Guides = std::array<bool, 4>;
    // A call with false shows nothing and does not use up the single showing, as the next call
    // proves.
    controller->displaySchedulerGuide(false);
    EXPECT_EQ(controller->controls().guides, Guides{});
    controller->displaySchedulerGuide(true);
    EXPECT_EQ(controller->controls().guides, (Guides{true, true, true, false}));
    // Ten seconds are split into 9900 and 100 milliseconds, to show that the notes stay until the
    // time is up and not merely that they go.
    clock->advance(9900);
    EXPECT_EQ(controller->controls().guides, (Guides{true, true, true, false}));
    clock->advance(100);
    EXPECT_EQ(controller->controls().guides, Guides{});
    controller->displaySchedulerGuide(true);
    EXPECT_EQ(controller->controls().guides, Guides{}) << "shown once";

    controller->setIsRestoreTab(true);
    // The mark was set by the showing above; without clearing it the restore tab would show no
    // notes at all.
    controller->setSchedulerGuideCalledOnce(false);
    controller->displaySchedulerGuide(true);
    EXPECT_EQ(controller->controls().guides, (Guides{true, true, false, false}));
    controller->displaySchedulerGuide(false);
    EXPECT_EQ(controller->controls().guides, Guides{});
    // The ten seconds begun by the last showing run out after the notes were already hidden, and
    // that must change nothing.
    clock->advance(10000);
    EXPECT_EQ(controller->controls().guides, Guides{});
}

TEST_F(SchedulerFixture, TheHelpPageIsTheSchedulersPageOfTheWebSite)
{
    EXPECT_EQ(SchedulerController::onlineHelpUrl().toString(), "https://www.solvane.invalid/help/Mac/scheduler.htm");
}

TEST_F(SchedulerFixture, ALegacyAccountsOlderSettingsMoveIntoItsOwnFilesOnce)
{
    // Marks the account as a legacy one, the kind whose older settings are taken over at sign-in.
    User::sharedUser()->setVornUser(false);
    User::sharedUser()->setLoggedUserName(QString::fromLatin1(kAccount));
    SolvaneScheduleItem legacy = record(ScheduleBackupType::Online, ScheduleFrequency::Daily, at("2027-03-02 07:15:00"));
    // These fields of the schedule record are the older place of the notification settings. The
    // cut-off comes from the preferences file written below.
    legacy.setSendEmailNotification(true);
    legacy.setEmailids(QStringLiteral("ann@example.com"));
    legacy.setDisplayDesktopNotification(true);
    legacy.setShouldStartMissedScheduleBackup(true);
    legacy.setNotifyOnFailure(true);
    writeRecords({legacy});
    const QDateTime cutoff = at("2027-03-01 04:30:00");
    const QString preferences = Paths::standardize(HVLocalizedString(QStringLiteral("ApplicationPreferenceFile")));
    QDir().mkpath(QFileInfo(preferences).path());
    // The entry is stored under the account's name. The extra key marks it as already taken over,
    // and leaving it out makes the move pending.
    auto writePreferences = [&](bool retrieved) {
        QVariantMap entry{{"EnableCutoffTimeKey", 1}, {"CutoffTimeKey", cutoff}};
        if (retrieved)
            entry.insert("RsyncSettingsRetrieved", true);
        ASSERT_TRUE(PropertyList::writeFile(preferences, QVariantMap{{QString::fromLatin1(kAccount), entry}}));
    };

    // Taken over already: nothing of the older entry shows.
    writePreferences(true);
    controller->onLoginSuccessForUser();
    EXPECT_FALSE(controller->controls().emailOn);
    EXPECT_FALSE(controller->controls().cutoffOn);

    // Pending: the schedule's notification settings and the entry's
    // cut-off show and are written to the account's settings file.
    writePreferences(false);
    controller->onLoginSuccessForUser();
    const SchedulerControls &c = controller->controls();
    EXPECT_TRUE(c.emailOn);
    EXPECT_EQ(c.emailIds, "ann@example.com");
    EXPECT_TRUE(c.desktop);
    EXPECT_TRUE(c.missed);
    // The legacy record's notify-on-failure setting turns into the value 1 of the notify choice,
    // and is stored as "notifyMe" below.
    EXPECT_EQ(c.notifyTag, 1);
    EXPECT_TRUE(c.cutoffOn);
    EXPECT_EQ(c.cutoffTime.time(), QTime(4, 30));
    // The file is read from disk after the sign-in alone, with no call of saveChanges, so the move
    // itself must have written it.
    const QVariantMap file = PropertyList::readDictionary(SchedulerSettings::notificationSettingsPath(kAccount));
    EXPECT_EQ(file.value("emailEnableState").toInt(), 1);
    EXPECT_EQ(file.value("emailIDs").toString(), "ann@example.com");
    EXPECT_EQ(file.value("notifyMe").toInt(), 1);
    EXPECT_EQ(file.value("EnableCutoffTimeKey").toInt(), 1);
    // The cut-off ends up in the notification settings file, next to the values that came from the
    // schedule record.
    EXPECT_EQ(file.value("CutoffTimeKey").toDateTime(), cutoff);
}

// Unchecking the last day cell removes the edited kind's schedule, also
// while another kind's job of the owner, listed first, runs.
TEST_F(SchedulerFixture, UncheckingTheLastDayRemovesTheEditedKindsSchedule)
{
    struct Case {
        const char *name;
        bool localRunsFirst;
    };
    for (const Case &c : {Case{"nothing runs", false}, Case{"the owner's local job runs", true}}) {
        SCOPED_TRACE(c.name);
        // The local record comes first in the archive. Code that looked at the first record of the
        // owner, and not at the kind being edited, would take the wrong one in the second case.
        SolvaneScheduleItem local = record(ScheduleBackupType::Local, ScheduleFrequency::Daily, at("2027-03-01 09:00:00"));
        if (c.localRunsFirst)
            local.setStatus(ScheduleStatus::InProgress);
        SolvaneScheduleItem online = record(ScheduleBackupType::Online, ScheduleFrequency::SelectedDays, at("2027-03-02 21:00:00"));
        online.setSelectedDaysForSchedule({2});
        writeRecords({local, online});
        // A new controller for each pass keeps the edits of the first out of the second. It has no
        // asker of its own yet, so the scripted one is set again.
        controller = std::make_unique<SchedulerController>(&host);
        controller->setAsker(&asker);
        controller->onLoginSuccessForUser();
        ASSERT_TRUE(controller->controls().days[2]);

        // Day 2 is the only one chosen, so unchecking it leaves no day at all, which the save
        // treats as a removal.
        controller->getSelectedDays(2, false);
        // The running job is a local one while the edit concerns the online schedule, so no
        // question about stopping may appear.
        EXPECT_TRUE(asker.asked.isEmpty());
        ASSERT_TRUE(controller->saveChanges());
        const QList<SolvaneScheduleItem> records = readRecords();
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records.first().backupType(), ScheduleBackupType::Local);
        EXPECT_EQ(records.first().status(), local.status()) << "the other kind's job is left running";
    }
}

// The five-second refresh sets the run-now box from the next schedule: on
// for this tab's own immediate backup, off for a timed one, and the box the
// user touched stays as they left it.
TEST_F(SchedulerFixture, TheRefreshSetsRunNowFromTheNextSchedule)
{
    // The sign-in finds no schedule. Whatever the run-now box shows later has therefore come from
    // the refresh.
    controller->onLoginSuccessForUser();
    writeRecords({record(ScheduleBackupType::Online, ScheduleFrequency::Immediate, at("2027-03-02 09:00:00"))});
    clock->advance(5000);
    EXPECT_TRUE(controller->controls().runNow) << "own immediate backup";
    writeRecords({record(ScheduleBackupType::Online, ScheduleFrequency::Daily, at("2027-03-02 09:00:00"))});
    // The second turn of the timer finds a timed schedule in place of the immediate one and must
    // clear the box that the first turn had set.
    clock->advance(5000);
    EXPECT_FALSE(controller->controls().runNow) << "a timed one";
}
