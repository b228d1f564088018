/*
 * Tests drive a real controller and then look at what came out of it: calls caught by the
 * recording host, questions caught by the asker, and records read back from the archive on disk.
 * The user, the file manager, the settings key table and the clock are shared by the whole
 * process, so SetUp puts them into a known state before it builds the controller. A fixture that
 * derives from this one and overrides SetUp or TearDown must call the base version, and must drop
 * whatever uses the controller before the base TearDown runs.
 */
#pragma once
// A signed-in storage-service account in a private SOLVANE_ROOT on a fake
// clock, the tab's controller with a recording host and scripted answers,
// and helpers to lay out and read the user's schedules archive.
#include "scheduler/SchedulerController.h"

#include "ScriptedAlertAsker.h"
#include "TestRoot.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

class RecordingHost : public SchedulerHost {
public:
    bool sendData(const QJsonObject &frame) override
    {
        // Reports success for every frame, so the sender never sees a failed send in these tests.
        frames.append(frame);
        return true;
    }
    // Recorded, and sent as the program sends it.
    void sendScheduleStopForUser(ScheduleBackupType type, const QString &account) override
    {
        stops.append({type, account});
        SchedulerHost::sendScheduleStopForUser(type, account);
    }
    void launchMonitor() override { ++monitorLaunches; }
    void displayBackupView() override { ++backupViewShown; }
    bool isSuperAccount() const override { return superAccount; }
    void setSchedulerLine(const QString &heading, const QString &next, bool button) override
    {
        // Holds the latest call only; the third string is empty when no button is asked for.
        line = {heading, next, button ? QStringLiteral("button") : QString()};
    }
    QList<QJsonObject> framesOfType(const QString &type) const
    {
        // A frame without a type reads as an empty string, so it matches only an empty type.
        QList<QJsonObject> out;
        for (const QJsonObject &f : frames)
            if (f.value(QStringLiteral("type")).toString() == type)
                out.append(f);
        return out;
    }

    QList<QJsonObject> frames;
    QList<QPair<ScheduleBackupType, QString>> stops;
    int monitorLaunches = 0;
    int backupViewShown = 0;
    bool superAccount = false;
    QStringList line;
};

inline QDateTime at(const char *text)
{
    // Text that does not fit the format gives an invalid QDateTime, not an error.
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The program's own user, whose profile its schedules carry (the console
// is held by "alice", someone else); an account's owner string for it.
inline QString me()
{
    return HVUtility::ownUserName();
}
inline QString owned(const char *account)
{
    return QString::fromUtf8(account) + QStringLiteral(": ") + me();
}

class SchedulerFixture : public ::testing::Test {
protected:
    static constexpr const char *kAccount = "acct@example.com";

    void SetUp() override
    {
        qputenv("SOLVANE_CONSOLE_USER", "alice");
        SettingsKeyTable::reset();
        User *user = User::sharedUser();
        user->resetToDefaults();
        user->setUserName(QString::fromLatin1(kAccount));
        user->setVornUser(true);
        user->setVornServerIP(QStringLiteral("127.0.0.1"));
        SVSupportFileManager::svFileManager()->resetForTesting();
        SVSupportFileManager::svFileManager()->setSolvaneUserName(QString::fromLatin1(kAccount));
        SVSupportFileManager::svFileManager()->setUserName(QString::fromLatin1(kAccount));
        // Installed before the controller exists, so even its constructor would read 10:00 from
        // the fake clock.
        clock = std::make_unique<Timing::FakeClock>(at("2027-03-01 10:00:00"));
        Timing::setClock(clock.get());
        controller = std::make_unique<SchedulerController>(&host);
        controller->setAsker(&asker);
    }

    void TearDown() override
    {
        // The order matters: the controller goes while its clock still exists, and Timing lets go
        // of the raw pointer before the clock is freed.
        controller.reset();
        Timing::setClock(nullptr);
        clock.reset();
        qunsetenv("SOLVANE_CONSOLE_USER");
    }

    QString archive() const { return SchedulerController::archivePath(); }

    // Writes the archive's elements as they are given.
    void writeEntries(const QList<ScheduleArchiveEntry> &entries)
    {
        // mkpath leaves the folder's mode to the umask, so the chmod after it makes the folder
        // owner-only in any environment.
        QDir().mkpath(QFileInfo(archive()).absolutePath());
        ::chmod(QFile::encodeName(QFileInfo(archive()).absolutePath()).constData(), 0700);
        QString error;
        // Replaces the entire list, so earlier entries are gone. A failed assertion here returns
        // from this helper only; the calling test goes on.
        ASSERT_TRUE(updateScheduleArchiveEntries(archive(), ::getuid(),
                                                 [&](QList<ScheduleArchiveEntry> &e) { e = entries; }, &error))
            << error.toStdString();
    }
    void writeRecords(const QList<SolvaneScheduleItem> &items)
    {
        QList<ScheduleArchiveEntry> entries;
        for (const SolvaneScheduleItem &i : items)
            entries.append(ScheduleArchiveEntry{i, QVariant()});
        writeEntries(entries);
    }
    QList<ScheduleArchiveEntry> readEntries() const { return readScheduleArchiveEntries(archive(), ::getuid()).entries; }
    QList<SolvaneScheduleItem> readRecords() const
    {
        QList<SolvaneScheduleItem> out;
        // Entries without a record are skipped, so this list can be shorter than readEntries().
        for (const ScheduleArchiveEntry &e : readEntries())
            if (e.record)
                out.append(*e.record);
        return out;
    }

    // A schedule of this account and this program's user.
    static SolvaneScheduleItem record(ScheduleBackupType type, ScheduleFrequency frequency, const QDateTime &time,
                                      const QString &owner = owned("acct@example.com"))
    {
        SolvaneScheduleItem r;
        // A backup type of None is how a caller asks for a restore schedule.
        r.setScheduleType(type == ScheduleBackupType::None ? ScheduleType::Restore : ScheduleType::Backup);
        r.setBackupType(type);
        r.setFrequency(frequency);
        r.setScheduleTime(time);
        r.setUsername(owner);
        // Takes the part before the first ": ", so the account follows a different owner while the
        // profile name below stays this user's.
        r.setSolvaneUserName(owner.section(QStringLiteral(": "), 0, 0));
        r.setProfileName(me());
        return r;
    }

    // Members are destroyed in reverse order, so the root, declared first, outlasts the others.
    TestRoot root;
    std::unique_ptr<Timing::FakeClock> clock;
    RecordingHost host;
    ScriptedAlertAsker asker;
    std::unique_ptr<SchedulerController> controller;
};
