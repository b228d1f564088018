// What an update request asks the daemon to install, and the stop request's
// ownership rule, without the daemon.
#include "core/DaemonHousekeeping.h"

#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each row goes through planForRequest with the full name fixed at "Solvane Pro". The thin flag
// wins over brand and set-up name and gives that full name plus "Thin"; otherwise "Solvane" and
// "Havrel" name their own package, and another brand takes SetupName.
TEST(UpdateRequest, ThePackageNameComesFromTheBrandTheThinClientOrASafeSetupName)
{
    struct Case {
        const char *what;
        QVariantMap request;
        QString applicationName;
        bool thin;
        bool install, silent;
        QString package;
    };
    // An empty package name is no refusal: the row without a SetupName still has install true. A
    // refused name such as "../evil" stays in packageName, so a caller must go by install, not by
    // whether a name is there.
    const Case cases[] = {
        {"own brand, any set-up name", {{"SetupName", "Other"}}, "Solvane", false, true, false, "Solvane"},
        {"the older brand, silent", {{"InstallType", "SilentInstall"}}, "Havrel", false, true, true, "Havrel"},
        {"another brand takes the set-up name", {{"SetupName", "Setup-2.1.pkg"}}, "Brand", false, true, false, "Setup-2.1.pkg"},
        {"no set-up name: no package", {}, "Brand", false, true, false, ""},
        {"thin client: the full name", {{"SetupName", "x"}}, "Brand", true, true, false, "Solvane ProThin"},
        {"a path is no package name", {{"SetupName", "../evil"}}, "Brand", false, false, false, "../evil"},
        {"a folder is no package name", {{"SetupName", "a/b"}}, "Brand", false, false, false, "a/b"},
        {"nor is a line break", {{"SetupName", "a\nb"}}, "Brand", false, false, false, "a\nb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto plan = DaemonHousekeeping::planForRequest(c.request, c.applicationName, "Solvane Pro", c.thin);
        EXPECT_EQ(plan.install, c.install);
        EXPECT_EQ(plan.silent, c.silent);
        EXPECT_EQ(plan.packageName, c.package);
        // The refusal text is filled exactly when install is false.
        EXPECT_EQ(plan.refusal.isEmpty(), c.install);
    }
}

TEST(StopRequest, CountsOnlyWhenRootAloneCanChangeIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    TestRoot root;
    const QString path = root.makeDir("/var/lib/solvane") + "/Uninstall.plist";
    struct Case {
        const char *what;
        uid_t owner;
        mode_t mode;
        bool kill;
        bool ends;
    };
    // The two middle rows keep KILLDAEMON true and break one condition each, mode or owner, so a
    // false result there can come only from that condition.
    const Case cases[] = {
        {"root's, KILLDAEMON false", 0, 0644, false, false},
        {"root's but writable by all", 0, 0666, true, false},
        {"another user's", 65534, 0644, true, false},
        {"root's alone", 0, 0644, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"KILLDAEMON", c.kill}}, PropertyList::Format::Xml, 0644));
        // Owner and mode are set anew for each row, so nothing the previous row left on the file
        // counts.
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), c.owner, c.owner), 0);
        // An explicit chmod is not cut by the umask, so 0666 really leaves the file writable by
        // all.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        EXPECT_EQ(DaemonHousekeeping::checkKillForUninstall(path), c.ends);
        EXPECT_EQ(QFileInfo::exists(path), !c.ends) << "only the request acted on is deleted";
    }
}

} // namespace
