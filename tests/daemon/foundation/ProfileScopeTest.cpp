// What a profile's backups and restores may reach: its home, and volumes
// mounted below its volume roots, judged on canonical paths against a
// fixture mount table.
#include "foundation/ProfileScope.h"

#include "platform/Mounts.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class ProfileScopeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = root.makeDir("/home/pat");
        root.writeFile("/home/pat/docs/a.txt", "a");
        root.writeFile("/media/pat/Stick/photos/p.jpg", "p");
        root.writeFile("/media/pat/NotMounted/x.txt", "x");
        root.writeFile("/media/kim/Drive/k.txt", "k");
        root.writeFile("/mnt/share/s.txt", "s");
        root.writeFile("/srv/data/d.txt", "d");
        ASSERT_TRUE(QFile::link(root.file("/srv/data"), home + "/to-srv"));
        ASSERT_TRUE(QFile::link(root.file("/media/pat/Stick"), home + "/to-stick"));
        QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        for (const char *m : {"/media/pat/Stick", "/media/kim/Drive", "/mnt/share"})
            table += "90 22 8:17 / " + QFile::encodeName(root.file(QLatin1String(m))) + " rw shared:5 - ext4 /dev/sdb1 rw\n";
        mounts = Mounts::parseMountInfo(table);
    }

    TestRoot root;
    QString home;
    QList<Mounts::Mount> mounts;
};

TEST_F(ProfileScopeTest, TheHomeAndTheProfilesMountedVolumesOnly)
{
    ProfileScope scope(QStringLiteral("pat"), mounts);
    struct Case {
        QString path;
        bool admitted;
    } cases[] = {
        {home + "/docs/a.txt", true},
        {home + "/docs/not yet/made.txt", true},                  // resolved through what exists
        {root.file("/media/pat/Stick/photos/p.jpg"), true},
        {root.file("/media/pat/Stick"), true},                     // the volume itself
        {home + "/to-stick/photos", true},                         // a link to the volume
        {root.file("/mnt/share/s.txt"), true},
        {root.file("/media/pat"), false},                          // a volume root is no volume
        {root.file("/media/pat/NotMounted/x.txt"), false},         // nothing mounted there
        {root.file("/media/kim/Drive/k.txt"), false},              // another user's drive
        {root.file("/srv/data/d.txt"), false},
        {home + "/to-srv/d.txt", false},                           // a link out of the home
        {home + "/../../srv/data", false},
        {home + "/docs/../../pat/docs/a.txt", true},
        {root.file("/home/patricia"), false},                      // a sibling named alike
        {QStringLiteral("docs/a.txt"), false},
        {QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(scope.admitsPath(c.path), c.admitted);
        if (c.path.startsWith(u'/') && !c.path.endsWith(QLatin1String("/Stick")) && !c.path.endsWith(QLatin1String("/pat")))
            EXPECT_EQ(scope.admitsFile(c.path), c.admitted);
    }
    // Missing entries are left to the missing-content checks.
    EXPECT_EQ(scope.entriesOutside({home + "/docs", root.file("/srv/data"), root.file("/srv/gone"),
                                    root.file("/media/pat/Stick/photos"), home + "/to-srv"}),
              (QStringList{root.file("/srv/data"), home + "/to-srv"}));
}

TEST_F(ProfileScopeTest, AProfileWithoutAHomeReachesNothing)
{
    ProfileScope scope(QStringLiteral("nobody-here"), mounts);
    EXPECT_TRUE(scope.home().isEmpty());
    EXPECT_FALSE(scope.admitsPath(root.file("/media/pat/Stick/photos/p.jpg")));
    EXPECT_FALSE(scope.admitsPath(home + "/docs/a.txt"));
}

} // namespace
