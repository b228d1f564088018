// The enumerator's side lists and volumes on a real index: an entry on a
// volume that is not mounted, volume notices matched by folder boundary,
// the size list kept across runs, and the newline-files list.
#include "enumeration/DedupFileEnumeration.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The steps share one enumerator and build on each other: the run fills the ejected set, and the
// notices after it start from that state.
TEST(EnumeratorSideLists, MissingVolumesSizeListsAndNewlineFiles)
{
    // Declared first, so it is destroyed last, after the index and the enumerator that work on
    // files below it.
    TestRoot root;
    const QString profile = QStringLiteral("sideprofile"), user = QStringLiteral("side@example.com");
    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, user, profile);
    const QString home = Paths::homeFolder(profile);
    const QString accounts = home + "/.local/share/Solvane/Accounts/" + user;
    QDir().mkpath(accounts);
    const QString present = root.makeDir("/home/" + profile + "/docs");
    // The three bytes are closed, and so flushed, before the run; the size checks below count on
    // one file of size 3.
    QFile f(present + "/a.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("abc");
    f.close();
    // Only a path at this point: the folder is not made until the mount step, so the run finds
    // this entry missing.
    const QString onDisk = root.file("/media/" + profile + "/Disk/photos");
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", present}, {"1", onDisk}}));
    // A size list as an earlier run could have left it. The count of 9 is deliberately stale, to
    // tell a kept value from a reset one.
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetSize.plist",
                                        QVariantMap{{onDisk, QVariantMap{{"IsFile", "0"}, {"fileCount", 9}}}}));
    QDir().mkpath(home + "/.local/share/Solvane");
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                        QVariantMap{{user, QVariantMap{{"Default Exclusion", QVariantMap{{"/proc", true}}}}}}));

    auto db = std::make_shared<DataBaseController>(user, profile, UserAccountType::Dedup);
    ASSERT_TRUE(db->initializeMainDataBase(true));
    auto enumerator = std::make_shared<DedupFileEnumeration>(user, profile, "Online");
    enumerator->setDatabaseController(db);
    QList<QVariantMap> sent;
    enumerator->setSender([&](const QVariantMap &m) { sent << m; });
    // Pauses the walk asks for take no time here.
    enumerator->walker().setSleeper([](double) {});
    // The results are read straight after this call with no wait, so the run has to be finished
    // when it returns.
    enumerator->startEnumeration();

    // The ejected set holds the volume's folder, not the entry: for the entry .../Disk/photos it
    // is .../Disk.
    const QString volume = root.file("/media/" + profile + "/Disk");
    EXPECT_EQ(enumerator->ejectedVolumesSet(), QSet<QString>{volume});
    const QVariantMap sizes = PropertyList::readDictionary(accounts + "/DedupBackupsetSize.plist");
    EXPECT_EQ(sizes.value(present).toMap().value("fileCount").toLongLong(), 1);
    EXPECT_EQ(sizes.value(present).toMap().value("fileSize").toLongLong(), 3);
    EXPECT_EQ(sizes.value(onDisk).toMap().value("IsFile").toString(), "0") << "a missing entry keeps what it was";
    // The entry's type survives while its count drops from the seeded 9 to 0, as nothing could be
    // counted.
    EXPECT_EQ(sizes.value(onDisk).toMap().value("fileCount").toLongLong(), 0);
    // This list stores the count as a string, unlike the size list, which is read as a number.
    EXPECT_EQ(PropertyList::readDictionary(accounts + "/BackupsetFileCount.plist").value(present).toString(), "1");
    EXPECT_FALSE(QFileInfo::exists(accounts + "/BackupsetSize.plist")) << "the size list is the size calculator's";

    // Notices about another volume whose name merely begins the same way
    // change nothing; the volume's own mount clears it.
    enumerator->volumeUnmounted(volume + "2");
    enumerator->volumeMounted(volume + "2");
    // A plain prefix match would let the mount of Disk2 clear Disk. The unmount of Disk2 adds
    // nothing either, since no entry lies on it.
    EXPECT_EQ(enumerator->ejectedVolumesSet(), QSet<QString>{volume});
    // Mounted, the volume shows the entry again.
    QDir().mkpath(onDisk);
    enumerator->volumeMounted(volume);
    EXPECT_TRUE(enumerator->ejectedVolumesSet().isEmpty());
    // The folder is still on disk here, so it is the notice alone that puts the volume back in the
    // set.
    enumerator->volumeUnmounted(volume);
    EXPECT_EQ(enumerator->ejectedVolumesSet(), QSet<QString>{volume});

    // Newline files: a folder removes what lies below it, never a sibling.
    const QString list = accounts + "/NewlineFilesList.plist";
    ASSERT_TRUE(PropertyList::writeFile(list, QVariantMap{{"OnlineNewlineFilesList", QVariantList{}}}));
    for (const char *p : {"/n/a/x\ny", "/n/ab/z\nw", "/n/a/q\nr"})
        enumerator->addNewLineFileInPlist(QString::fromUtf8(p));
    // Two of the three names lie below /n/a and go; /n/ab/z\nw shares only the leading characters
    // and stays.
    enumerator->removeNewlineFileInPlist("/n/a");
    EXPECT_EQ(PropertyList::readDictionary(list).value("OnlineNewlineFilesList").toStringList(), QStringList{"/n/ab/z\nw"});
}

// The walk has the profile's user's rights: a real user, with the home
// handed to it as a real home is.
TEST(EnumeratorSideLists, AFileEntryTheUserCannotReadIsMarkedAndARemountWaitsForTheChangeTick)
{
    // Root is also needed for the ownership changes below.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the walk takes on the profile's user's rights";
    TestRoot root;
    // The user must be able to pass through the test root to reach the home; without this, every
    // entry could be unreadable, not just the one meant to be.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString profile = QStringLiteral("nobody"), user = QStringLiteral("side2@example.com");
    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, user, profile);
    const QString home = root.makeDir("/home/" + profile);
    const QString accounts = home + "/.local/share/Solvane/Accounts/" + user;
    QDir().mkpath(accounts);
    const QString docs = home + "/docs", secret = home + "/secret.bin", open = home + "/open.bin";
    QDir().mkpath(docs);
    for (const QString &path : {docs + "/a.txt", secret, open}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("abc");
    }
    // One folder entry and two file entries, so the mark can be compared between a refused file, a
    // readable file and a folder.
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist",
                                        QVariantMap{{"0", docs}, {"1", secret}, {"2", open}}));
    QDir().mkpath(home + "/.local/share/Solvane");
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                        QVariantMap{{user, QVariantMap{{"Default Exclusion", QVariantMap{{"/proc", true}}}}}}));
    // The iterator visits what is inside the home but not the home itself, which is why that gets
    // its own call. This loop must come before the secret file is given back to root, or it would
    // hand that file to the user again.
    for (const auto &e : std::filesystem::recursive_directory_iterator(home.toStdString()))
        ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);
    // Root's file in the user's home: the user's runs cannot read it.
    ASSERT_EQ(::chown(QFile::encodeName(secret).constData(), 0, 0), 0);
    // Mode 0600 admits the owner only, and the owner is now root, so uid 65534 is refused.
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);

    auto db = std::make_shared<DataBaseController>(user, profile, UserAccountType::Dedup);
    ASSERT_TRUE(db->initializeMainDataBase(true));
    auto enumerator = std::make_shared<DedupFileEnumeration>(user, profile, "Online");
    enumerator->setDatabaseController(db);
    enumerator->setSender([](const QVariantMap &) {});
    enumerator->walker().setSleeper([](double) {});
    enumerator->startEnumeration();

    const QVariantMap sizes = PropertyList::readDictionary(accounts + "/DedupBackupsetSize.plist");
    const QVariantMap unreadable = sizes.value(secret).toMap();
    EXPECT_EQ(unreadable.value("IsFile").toString(), "1");
    // Presence is checked apart from the value, because a missing key would also read as false in
    // the next check.
    EXPECT_TRUE(unreadable.contains("fileStatus")) << "a file the user cannot open is not backed up";
    EXPECT_FALSE(unreadable.value("fileStatus").toBool());
    // Readable entries carry no status key at all, rather than one set to true.
    EXPECT_FALSE(sizes.value(open).toMap().contains("fileStatus"));
    EXPECT_FALSE(sizes.value(docs).toMap().contains("fileStatus"));

    // A volume mounted again: its entries wait for the change tick, which
    // walks them once the profile is idle (never on the notice's thread).
    enumerator->volumeUnmounted(docs);
    // An ordinary folder plays the volume here, so the entry and the volume are the same path.
    ASSERT_EQ(enumerator->ejectedVolumesSet(), QSet<QString>{docs});
    enumerator->volumeMounted(docs);
    // The mount moves the entry from the ejected set to the pending folder moves; nothing is
    // walked yet.
    EXPECT_EQ(enumerator->folderMoveChanges(), QStringList{docs});
    EXPECT_TRUE(enumerator->ejectedVolumesSet().isEmpty());
    enumerator->stopEnumeration();
}

} // namespace
