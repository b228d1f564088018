// The clock of the daemon's notices: the console user's own, read from
// that user's files, never the daemon's process locale.
#include "TestRoot.h"

#include "foundation/HVDaemonUtility.h"
#include "scheduler/SolvaneScheduleLogsController.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A notice's next-schedule time is written on the console user's clock,
// as that user's locale.conf sets it (the system's when the user has
// none), whatever locale the daemon itself runs in. The cases span both
// clocks, so the daemon's own locale cannot pass them all.
TEST(NoticeClock, ANoticesScheduleTimeFollowsTheConsoleUsersClock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another user's needs root";
    constexpr uid_t kNobody = 65534;
    struct Case {
        const char *userConf;   // nullptr: no file of the user's
        const char *systemConf; // nullptr: none either
        bool link;              // the user's file is a link to a root file
        const char *shown;
    };
    const Case cases[] = {
        {"LANG=en_US.UTF-8\n", nullptr, false, "03/03/2027 05:00 PM"},
        {"LANG=de_DE.UTF-8\n", nullptr, false, "03/03/2027 17:00"},
        {"# mine\nLANG=en_US.UTF-8\nLC_TIME=\"en_GB.UTF-8\"\n", nullptr, false, "03/03/2027 17:00"},
        {"LANG=de_DE.UTF-8\nLC_TIME=en_US.UTF-8\n", nullptr, false, "03/03/2027 05:00 PM"},
        {nullptr, "LANG=de_DE.UTF-8\n", false, "03/03/2027 17:00"},
        {nullptr, "LANG=en_US.UTF-8\n", false, "03/03/2027 05:00 PM"},
        // Not the user's own file: not read.
        {"LANG=de_DE.UTF-8\n", "LANG=en_US.UTF-8\n", true, "03/03/2027 05:00 PM"},
    };
    SolvaneScheduleItem item;
    item.setScheduleTime(QDateTime(QDate(2027, 3, 3), QTime(17, 0)));
    for (const Case &c : cases) {
        TestRoot root;
        qputenv("SOLVANE_CONSOLE_USER", "nobody");
        const QString home = root.makeDir("/home/nobody");
        const QString config = root.makeDir("/home/nobody/.config");
        for (const QString &folder : {home, config})
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
        if (c.systemConf)
            root.writeFile("/etc/locale.conf", c.systemConf);
        if (c.userConf && c.link) {
            const QString target = root.writeFile("/var/lib/solvane/elsewhere.conf", c.userConf);
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(config + "/locale.conf").constData()), 0);
        } else if (c.userConf) {
            const QString conf = root.writeFile("/home/nobody/.config/locale.conf", c.userConf);
            ASSERT_EQ(::chown(QFile::encodeName(conf).constData(), kNobody, kNobody), 0);
        }
        EXPECT_EQ(SolvaneScheduleLogsController::scheduleTimeString(item).toStdString(), c.shown)
            << (c.userConf ? c.userConf : "-") << " / " << (c.systemConf ? c.systemConf : "-");
        qunsetenv("SOLVANE_CONSOLE_USER");
    }
}

} // namespace
