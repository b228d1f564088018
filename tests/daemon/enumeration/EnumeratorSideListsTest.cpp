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

namespace {

TEST(EnumeratorSideLists, MissingVolumesSizeListsAndNewlineFiles)
{
    TestRoot root;
    const QString profile = QStringLiteral("sideprofile"), user = QStringLiteral("side@example.com");
    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, user, profile);
    const QString home = Paths::homeFolder(profile);
    const QString accounts = home + "/.local/share/Solvane/Accounts/" + user;
    QDir().mkpath(accounts);
    const QString present = root.makeDir("/home/" + profile + "/docs");
    QFile f(present + "/a.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("abc");
    f.close();
    const QString onDisk = root.file("/media/" + profile + "/Disk/photos");
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", present}, {"1", onDisk}}));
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
    enumerator->walker().setSleeper([](double) {});
    enumerator->startEnumeration();

    const QString volume = root.file("/media/" + profile + "/Disk");
    EXPECT_EQ(enumerator->ejectedVolumesSet(), QSet<QString>{volume});
    const QVariantMap sizes = PropertyList::readDictionary(accounts + "/DedupBackupsetSize.plist");
    EXPECT_EQ(sizes.value(present).toMap().value("fileCount").toLongLong(), 1);
    EXPECT_EQ(sizes.value(present).toMap().value("fileSize").toLongLong(), 3);
    EXPECT_EQ(sizes.value(onDisk).toMap().value("IsFile").toString(), "0") << "a missing entry keeps what it was";
    EXPECT_EQ(sizes.value(onDisk).toMap().value("fileCount").toLongLong(), 0);
    EXPECT_EQ(PropertyList::readDictionary(accounts + "/BackupsetFileCount.plist").value(present).toString(), "1");
    EXPECT_FALSE(QFileInfo::exists(accounts + "/BackupsetSize.plist")) << "the size list is the size calculator's";

    // Notices about another volume whose name merely begins the same way
    // change nothing; the volume's own mount clears it.
    enumerator->volumeUnmounted(volume + "2");
    enumerator->volumeMounted(volume + "2");
    EXPECT_EQ(enumerator->ejectedVolumesSet(), QSet<QString>{volume});
    enumerator->volumeMounted(volume);
    EXPECT_TRUE(enumerator->ejectedVolumesSet().isEmpty());
    enumerator->volumeUnmounted(volume);
    EXPECT_EQ(enumerator->ejectedVolumesSet(), QSet<QString>{volume});

    // Newline files: a folder removes what lies below it, never a sibling.
    const QString list = accounts + "/NewlineFilesList.plist";
    ASSERT_TRUE(PropertyList::writeFile(list, QVariantMap{{"OnlineNewlineFilesList", QVariantList{}}}));
    for (const char *p : {"/n/a/x\ny", "/n/ab/z\nw", "/n/a/q\nr"})
        enumerator->addNewLineFileInPlist(QString::fromUtf8(p));
    enumerator->removeNewlineFileInPlist("/n/a");
    EXPECT_EQ(PropertyList::readDictionary(list).value("OnlineNewlineFilesList").toStringList(), QStringList{"/n/ab/z\nw"});
}

} // namespace
