// What a root service refuses to start in a user's session: a name that
// is no local user or could be read as an option, and a program that is
// not an executable file given by its full path.
#include "platform/UserSessionLaunch.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(UserSessionLaunch, RefusesUnusableUsersAndPrograms)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath("monitor");
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    const QString plain = dir.filePath("plain");
    QFile p(plain);
    ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    p.close();
    ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QStringList started;
    UserSessionLaunch::setLauncherForTests([&](const QString &user, const QString &path) {
        started << user + u' ' + path;
        return true;
    });
    struct Case {
        QString user, program;
        bool ok;
    };
    for (const Case &c : {Case{"nobody", program, true}, Case{"", program, false}, Case{"--machine=x", program, false},
                          Case{"no-such-user-here", program, false}, Case{"nobody", "monitor", false},
                          Case{"nobody", plain, false}, Case{"nobody", dir.filePath("missing"), false}}) {
        SCOPED_TRACE((c.user + u' ' + c.program).toStdString());
        QString why;
        EXPECT_EQ(UserSessionLaunch::launch(c.user, c.program, &why), c.ok);
        EXPECT_EQ(why.isEmpty(), c.ok) << why.toStdString();
    }
    EXPECT_EQ(started, QStringList{"nobody " + program});
    UserSessionLaunch::setLauncherForTests({});
}
