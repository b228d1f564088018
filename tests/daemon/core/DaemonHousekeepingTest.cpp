// What an update request asks the daemon to install, and the stop request's
// ownership rule, without the daemon.
#include "core/DaemonHousekeeping.h"

#include "core/DaemonComposition.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lends the process-wide logger of the composition to the housekeeping calls below, so they run
// without a controller being made.
HVBackupProgressLogger *logger() { return DaemonComposition::processContext().logger; }

// The plan is computed from the request, the application name, the full product name and the thin
// flag alone, so each row stands by itself and needs no files.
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
    // The thin flag outranks the set-up name: with "x" requested, the package is still "Solvane
    // Pro" plus "Thin". A refused plan keeps the rejected name in packageName, so a caller has to
    // look at install before using it. An accepted plan may also carry an empty name, as the row
    // without a set-up name shows.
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
        // The refusal text and the install flag have to agree: a text is present exactly when
        // install is false.
        EXPECT_EQ(plan.refusal.isEmpty(), c.install);
    }
}

// An empty refusal is the permission to install; anything else is the reason against it.
TEST(UpdateRequest, OnlyTheProductsOwnNewerPackageMayBeInstalled)
{
    struct Case {
        const char *name, *version, *installed;
        bool allowed;
    };
    // For "2:1.0.1-1" the parts 1.0.1 are compared with 1.0.0, so it is newer. "1.10" beats "1.9"
    // because 10 is greater than 9, though as text it would sort first. The name ignores case but
    // must match as a whole: "solvane-helper" fails despite its beginning and its higher version.
    const Case cases[] = {
        {"solvane", "1.0.1", "1.0.0", true},
        {"Solvane", "2:1.0.1-1", "1.0.0", true},   // epoch and revision are not the version
        {"solvane", "1.10", "1.9", true},          // parts compare as numbers
        {"solvane", "1.0.0", "1.0.0", false},      // as old as the running one
        {"solvane", "1.0", "1.0.0", false},        // the same, written shorter
        {"solvane", "1.0.0-7", "1.0.0", false},    // a new revision of the same version
        {"solvane", "0.9.9", "1.0.0", false},      // older
        {"solvane", "1.0.1~rc1", "1.0.0", false},  // cannot be compared: refused
        {"othertool", "9.0", "1.0.0", false},      // another product's package
        {"solvane-helper", "9.0", "1.0.0", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.version);
        const QString refusal = DaemonHousekeeping::refusalOfPackage(c.name, c.version, c.installed);
        EXPECT_EQ(refusal.isEmpty(), c.allowed) << refusal.toStdString();
    }
}

TEST(StopRequest, CountsOnlyWhenRootAloneCanChangeIt)
{
    // Giving a file to another owner takes root's rights, so the chown below would fail for an
    // ordinary user.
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
    // The first three rows each break one condition (the flag, the mode, the owner) and the last
    // meets all of them, so a failing row points at the check concerned.
    const Case cases[] = {
        {"root's, KILLDAEMON false", 0, 0644, false, false},
        {"root's but writable by all", 0, 0666, true, false},
        {"another user's", 65534, 0644, true, false},
        {"root's alone", 0, 0644, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The file is written anew for each row, so neither the owner and mode of the row before
        // nor a deletion carries over.
        ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"KILLDAEMON", c.kill}}, PropertyList::Format::Xml, 0644));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), c.owner, c.owner), 0);
        // Set explicitly because chmod is not subject to the umask, which could otherwise strip
        // the write bits from the 0666 row.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        EXPECT_EQ(DaemonHousekeeping::checkKillForUninstall(logger(), path), c.ends);
        EXPECT_EQ(QFileInfo::exists(path), !c.ends) << "only the request acted on is deleted";
    }
}

// Three items match directly in the account's folder: a folder with content, a plain file and a
// link. Each counts once, whatever it holds, hence the expected 3.
TEST(StartUpLeftovers, ThumbnailWorkOfTheConsoleAccountGoesAndNothingBeyondIt)
{
    TestRoot root;
    const QString folder = root.makeDir("/var/lib/solvane/Thumbnails/desk/acct@example.com");
    root.writeFile("/var/lib/solvane/Thumbnails/desk/acct@example.com/Thumbs_12-01_0/a.jpg_THSML", "x");
    root.writeFile("/var/lib/solvane/Thumbnails/desk/acct@example.com/Thumbs_stray", "x");
    root.writeFile("/var/lib/solvane/Thumbnails/desk/acct@example.com/keep/Thumbs_inside", "x");
    const QString outside = root.writeFile("/srv/elsewhere/Thumbs_target/file", "precious");
    // The link leads to a folder holding a file, so a recursive removal that followed it would
    // destroy content outside the thumbnails.
    ASSERT_EQ(QFile::link(QFileInfo(outside).path(), folder + "/Thumbs_link"), true);
    root.writeFile("/var/lib/solvane/Thumbnails/other/acct@example.com/Thumbs_9_0/x", "x");

    EXPECT_EQ(DaemonHousekeeping::deleteTempFolders(logger(), "desk", "acct@example.com"), 3);
    // QDir::System also lists dangling links, so a link left behind after its target vanished
    // would still show up here.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList{"keep"});
    EXPECT_TRUE(QFileInfo::exists(folder + "/keep/Thumbs_inside")) << "only the folder's own items";
    EXPECT_TRUE(QFileInfo::exists(outside)) << "a link is removed as a link";
    EXPECT_TRUE(QFileInfo::exists(root.path() + "/var/lib/solvane/Thumbnails/other/acct@example.com/Thumbs_9_0/x"))
        << "another profile's work stays";
    // Profile and account are parts of the folder's path, so a value that climbs out of it, or an
    // empty one, must remove nothing.
    for (const auto &[profile, account] : {std::pair{"..", "acct@example.com"}, std::pair{"desk", "../other"}, std::pair{"desk", ""}})
        EXPECT_EQ(DaemonHousekeeping::deleteTempFolders(logger(), profile, account), 0) << profile << " " << account;
}

// The account is found through the sign-in record in each home, and the result counts the files
// removed: of the three homes only "plain" has both a record and a real account folder, hence 1.
TEST(StartUpLeftovers, GroupCallFilesOfEachUsersLastAccountGoWithoutFollowingLinks)
{
    TestRoot root;
    const QString plain = root.makeDir("/home/plain");
    const QString linked = root.makeDir("/home/linked");
    const QString none = root.makeDir("/home/none");
    // The record's Username selects the folder under Accounts; the third home gets no record
    // although it has a call file.
    for (const QString &home : {plain, linked})
        ASSERT_TRUE(QDir().mkpath(home + "/.local/share/Solvane") && PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                            QVariantMap{{"Username", "acct"}}));
    const QString call = "/.local/share/Solvane/Accounts/acct/GroupCallInfo.plist";
    root.writeFile("/home/plain" + call, "x");
    root.writeFile("/home/none" + call, "x");
    // The account folder of this home is a link to a folder of root's.
    const QString target = root.writeFile("/var/lib/solvane/acct/GroupCallInfo.plist", "root's");
    // Only the parent is made here, since QFile::link fails when something named "acct" already
    // exists.
    QDir().mkpath(linked + "/.local/share/Solvane/Accounts");
    ASSERT_TRUE(QFile::link(QFileInfo(target).path(), linked + "/.local/share/Solvane/Accounts/acct"));

    EXPECT_EQ(DaemonHousekeeping::deleteAPICallInfoFile(logger(), {{plain, "plain"}, {linked, "linked"}, {none, "none"}}), 1);
    EXPECT_FALSE(QFileInfo::exists(plain + call));
    EXPECT_TRUE(QFileInfo::exists(target)) << "nothing is removed through a link";
    EXPECT_TRUE(QFileInfo::exists(none + call)) << "no sign-in, no account to clear";
}

} // namespace
