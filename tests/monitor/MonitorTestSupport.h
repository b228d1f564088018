#pragma once
// What the monitor's tests share: a recording stand-in for the daemon
// channel, and a fixture with a private root, the monitor's settings table
// and the running user as console user.
#include "TestRoot.h"

#include "channel/DaemonChannel.h"
#include "model/SolvaneScheduleItem.h"
#include "monitor/MonitorFiles.h"
#include "platform/PropertyList.h"
#include "utility/HVLocalizedString.h"
#include "utility/Program.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QList>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

class FakeDaemonChannel : public DaemonChannel {
public:
    bool up = true;
    int starts = 0, stops = 0;
    QList<QJsonObject> sent;

    void start() override
    {
        ++starts;
        if (up)
            emit connected();
    }
    void stop() override { ++stops; }
    bool isConnected() const override { return up; }
    bool send(const QJsonObject &frame) override
    {
        if (!up)
            return false;
        sent << frame;
        return true;
    }
    void deliver(const QJsonObject &frame) { emit frameReceived(frame); }
    QList<QJsonObject> ofType(const QString &type) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &f : sent)
            if (f.value(QStringLiteral("type")).toString() == type)
                out << f;
        return out;
    }
};

inline QString runningUser()
{
    const passwd *pw = ::getpwuid(::getuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Monitor);
        SettingsKeyTable::reset();
        qputenv("SOLVANE_CONSOLE_USER", runningUser().toLocal8Bit());
        home = root.path() + QStringLiteral("/home/") + runningUser();
        QDir().mkpath(home + QStringLiteral("/.local/share/Solvane"));
        ::chmod(QFile::encodeName(home + QStringLiteral("/.local/share/Solvane")).constData(), 0700);
    }
    void TearDown() override
    {
        qunsetenv("SOLVANE_CONSOLE_USER");
        SettingsKeyTable::reset();
    }

    QString userFile(const QString &relative) const { return home + QLatin1Char('/') + relative; }
    void writeLoginDetails(const QString &account = QStringLiteral("alice@example.com")) const
    {
        ASSERT_TRUE(PropertyList::writeFile(userFile(QStringLiteral(".local/share/Solvane/LastUserLoginDetails.plist")),
                                            QVariantMap{{QStringLiteral("Username"), account},
                                                        {QStringLiteral("SolvaneUsername"), account},
                                                        {QStringLiteral("UserAtServer"), account + QStringLiteral("@srv")},
                                                        {QStringLiteral("profileName"), runningUser()},
                                                        {QStringLiteral("serverName"), QStringLiteral("srv")},
                                                        {QStringLiteral("EPassword"), QStringLiteral("scrambled")},
                                                        {QStringLiteral("SSL"), QStringLiteral("YES")}}));
    }
    void writeBackupSet(const QString &account, const QVariantList &paths) const
    {
        const QString path = userFile(QStringLiteral(".local/share/Solvane/Accounts/%1/Backupset.plist").arg(account));
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(PropertyList::writeFile(path, paths));
    }
    QString archivePath() const { return userFile(QStringLiteral(".local/share/Solvane/Schedules.archive")); }
    SolvaneScheduleItem record(const QString &account, ScheduleStatus status, int minutesAhead = 60) const
    {
        SolvaneScheduleItem i;
        i.setUsername(account + QStringLiteral(": ") + runningUser());
        i.setSolvaneUserName(account);
        i.setProfileName(runningUser());
        i.setStatus(status);
        i.setScheduleTime(QDateTime::currentDateTime().addSecs(60 * minutesAhead));
        return i;
    }
    void writeArchive(const QList<SolvaneScheduleItem> &items) const
    {
        QString error;
        ASSERT_TRUE(writeScheduleArchive(archivePath(), items, ::getuid(), &error)) << error.toStdString();
    }
    QList<SolvaneScheduleItem> readArchive() const
    {
        return readScheduleArchive(archivePath(), ::getuid(), runningUser()).items;
    }
    QString readText(const QString &path) const { return monitor::files::readText(path); }

    TestRoot root;
    QString home;
};
