// Extended attributes saved into attribute lists, reapplied from them, and
// the lists uploaded through the storage-service utility's stand-in.
#include "TestRoot.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/Program.h"
#include "xattr/SVXattrBackupManager.h"
#include "xattr/SVXattrWrapper.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/xattr.h>

namespace {

// Finds out by trying: it creates a file in the folder and sets a one-byte attribute on it. The
// result of open is not checked, because a file that could not be created makes setxattr fail too,
// and every failure gives the same answer, false.
bool userXattrsSupported(const QString &folder)
{
    const QString probe = folder + QStringLiteral("/.xattr-probe");
    QFile f(probe);
    f.open(QIODevice::WriteOnly);
    f.close();
    const bool ok = ::setxattr(QFile::encodeName(probe).constData(), "user.probe", "1", 1, 0) == 0;
    // Removed again so that each test starts from an empty folder.
    QFile::remove(probe);
    return ok;
}

// Gives each test its own root and an empty backup folder below it. On a file system without user
// attributes the skip in SetUp keeps the test body from running, for the pure name mapping as
// well.
class XattrBackupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mFolder = mRoot.makeDir(QStringLiteral("/media/alice/Disk/Backups.backupdb"));
        if (!userXattrsSupported(mFolder))
            GTEST_SKIP() << "the file system of " << mFolder.toStdString() << " keeps no user extended attributes";
    }
    TestRoot mRoot;
    // The full path on disk, below the test root. Paths::unrooted turns it back into the form that
    // writeFile takes.
    QString mFolder;
};

TEST_F(XattrBackupTest, NamesMapBetweenListFormAndLinuxNamespaces)
{
    // A "user." name loses its prefix in a list; a name from another namespace is kept whole
    // behind "org.solvane.linux.". The last field tells whether the list name may be turned back
    // into a Linux name: the security and trusted ones are saved but give no name to write.
    const struct {
        const char *linuxName;
        const char *listName;
        bool written;
    } cases[] = {
        {"user.com.example.tag", "com.example.tag", true},
        {"system.posix_acl_access", "org.solvane.linux.system.posix_acl_access", true},
        {"security.capability", "org.solvane.linux.security.capability", false},
        {"trusted.overlay.opaque", "org.solvane.linux.trusted.overlay.opaque", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SVXattrWrapper::listName(QString::fromLatin1(c.linuxName)), QString::fromLatin1(c.listName));
        const std::optional<QString> back = SVXattrWrapper::linuxName(QString::fromLatin1(c.listName));
        EXPECT_EQ(back.has_value(), c.written) << c.listName;
        // An empty optional must not be dereferenced; that case is already judged by the check on
        // has_value.
        if (back)
            EXPECT_EQ(*back, QString::fromLatin1(c.linuxName));
    }
}

TEST_F(XattrBackupTest, SaveAndReapplyOnRealFiles)
{
    const QString machine = mFolder + QStringLiteral("/Mac");
    QDir().mkpath(machine + QStringLiteral("/2024-01-01-000000"));
    const QString file = mRoot.writeFile(Paths::unrooted(mFolder) + QStringLiteral("/plain.txt"), "x");
    // The length is given because the first byte is zero: without it the array would end there and
    // be empty, and the test would not show that binary values survive.
    const QByteArray binary("\x00\x01\xfe\xff", 4);
    ASSERT_TRUE(SVXattrWrapper::setData(binary, QStringLiteral("com.example.raw"), machine, false));
    ASSERT_TRUE(SVXattrWrapper::setData("snapshot", QStringLiteral("com.example.snap"),
                                        machine + QStringLiteral("/2024-01-01-000000"), false));
    EXPECT_EQ(SVXattrWrapper::allKeysAtPath(machine, false), QStringList{QStringLiteral("com.example.raw")});
    EXPECT_FALSE(SVXattrWrapper::isTemporaryFile(file, false));

    const QString lists = mRoot.makeDir(QStringLiteral("/var/lib/solvane/XattrLists"));
    SVXattrBackupManager *manager = SVXattrBackupManager::SharedSVXattrBackupManager();
    manager->storeXattributesForTimeMachine(mFolder, lists);
    // A list per item, also for an item without attributes.
    const QVariantMap plainList = PropertyList::readFile(lists + QStringLiteral("/.__plain.txt.idxlist")).toMap();
    EXPECT_EQ(plainList, (QVariantMap{{QStringLiteral("plain.txt"), QVariantMap()}}));
    // The folder and the snapshot inside it share one list, named after the top item. Its keys are
    // bare names, so "Mac" and "2024-01-01-000000" stand side by side.
    const QVariantMap machineList = PropertyList::readFile(lists + QStringLiteral("/.__Mac.idxlist")).toMap();
    EXPECT_EQ(machineList.value(QStringLiteral("Mac")).toMap().value(QStringLiteral("com.example.raw")).toByteArray(), binary);
    EXPECT_EQ(machineList.value(QStringLiteral("2024-01-01-000000")).toMap().value(QStringLiteral("com.example.snap")),
              QVariant(QByteArray("snapshot")));

    // The restored tree has lost its attributes; the lists came back beside it.
    ASSERT_TRUE(SVXattrWrapper::removeXAttribute(QStringLiteral("com.example.raw"), machine, false));
    // With both attributes gone, the values read after the reset can only have come from the
    // lists.
    ASSERT_TRUE(SVXattrWrapper::removeXAttribute(QStringLiteral("com.example.snap"), machine + QStringLiteral("/2024-01-01-000000"), false));
    // The list names begin with a dot, so entryList leaves them out unless Hidden is given.
    for (const QString &name : QDir(lists).entryList(QDir::Files | QDir::Hidden))
        QFile::copy(lists + u'/' + name, mFolder + u'/' + name);
    // Applies the lists lying in the folder to the items they name, then deletes them.
    manager->resetXattributesForTimeMachine(mFolder);
    EXPECT_EQ(SVXattrWrapper::dataForKey(QStringLiteral("com.example.raw"), machine, false), binary);
    EXPECT_EQ(SVXattrWrapper::dataForKey(QStringLiteral("com.example.snap"), machine + QStringLiteral("/2024-01-01-000000"), false),
              QByteArray("snapshot"));
    // Without Hidden this would pass even with lists left behind.
    EXPECT_TRUE(QDir(mFolder).entryList({QStringLiteral("*.idxlist")}, QDir::Files | QDir::Hidden).isEmpty());

    // Without lists nothing changes and nothing is deleted.
    manager->resetXattributesForTimeMachine(mFolder);
    EXPECT_EQ(SVXattrWrapper::dataForKey(QStringLiteral("com.example.raw"), machine, false), binary);
    EXPECT_TRUE(QFile::exists(file));

    // A file still being copied.
    ASSERT_TRUE(SVXattrWrapper::setData("brokMACS", QStringLiteral("com.apple.FinderInfo"), file, false));
    // The same file was not temporary before this FinderInfo value was set, so the attribute alone
    // decides.
    EXPECT_TRUE(SVXattrWrapper::isTemporaryFile(file, false));
}

#ifdef SVVORN_STANDIN
TEST_F(XattrBackupTest, UploadTriesFiveTimesOnFailureAndOnceOnSuccess)
{
    Program::setKind(ProgramKind::Daemon);
    const QString account = mRoot.makeDir(QStringLiteral("/var/lib/solvane-standin/store/store1.example/alice"));
    ASSERT_TRUE(PropertyList::writeFile(account + QStringLiteral("/account.plist"),
                                        QVariantMap{{QStringLiteral("password"), QStringLiteral("alice-pw")}}));
    const QString lists = mRoot.makeDir(QStringLiteral("/var/lib/solvane/XattrLists"));
    mRoot.writeFile(Paths::unrooted(mFolder) + QStringLiteral("/a.txt"), "a");
    ClientSVXattrBackupManager manager;
    manager.SetUserName(QStringLiteral("alice"));
    manager.SetVornUser(true);
    manager.SetPassword(QStringLiteral("alice-pw"));
    manager.SetServerIP(QStringLiteral("store1.example"));
    manager.SetPortStr(QStringLiteral("--port=443"));
    manager.SetExecutorPath(QStringLiteral(SVVORN_STANDIN));
    manager.setDeviceID(QStringLiteral("dev-1"));
    // Makes the one list, for a.txt, that both uploads below send.
    manager.storeXattributesForTimeMachine(mFolder, lists);

    // Every run fails, the utility runner's own retries on a network
    // failure too.
    mRoot.writeFile(QStringLiteral("/var/lib/solvane-standin/store/faults.json"),
                    R"([{"text": "Network is unreachable", "fail": true, "match": "--files-from", "count": 99}])");
    manager.backupFile(lists, QStringLiteral("/Mac/xattrs"));
    // The attempts and the last error are read only after the upload has ended.
    manager.waitForUpload();
    EXPECT_EQ(manager.attempts(), ClientSVXattrBackupManager::kMaxAttempts);
    EXPECT_TRUE(manager.lastError().contains(QStringLiteral("Network is unreachable")));

    // The fault is planned for 99 runs, more than the first upload uses up, so it has to go before
    // an upload can succeed.
    QFile::remove(mRoot.file(QStringLiteral("/var/lib/solvane-standin/store/faults.json")));
    manager.backupFile(lists, QStringLiteral("/Mac/xattrs"));
    manager.waitForUpload();
    // One, not six: the count starts afresh with each backupFile.
    EXPECT_EQ(manager.attempts(), 1);
    EXPECT_TRUE(QFile::exists(account + QStringLiteral("/files/Mac/xattrs/.__a.txt.idxlist")));
    QFile source(lists + QStringLiteral("/source.txt"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The file handed to the utility names each list relative to the lists folder, one per line,
    // and does not name itself.
    EXPECT_EQ(source.readAll(), QByteArray(".__a.txt.idxlist\n"));
}
#endif

} // namespace
