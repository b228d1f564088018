// A drive holding backed-up paths is mounted while the program runs as
// "nobody", signed in, with the real daemon: the program's mount table (a
// fixture) changes, and the account's flag file asks the daemon to size
// the online set again.
#include "AppProgramEndToEnd.h"

namespace {

QByteArray table(const QString &stick)
{
    QByteArray t = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    if (!stick.isEmpty())
        t += "90 22 8:17 / " + QFile::encodeName(stick) + " rw,nosuid,nodev shared:5 - ext4 /dev/sdb1 rw\n";
    return t;
}

bool replaceFile(const QString &path, const QByteArray &content)
{
    QFile f(path + ".new");
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(content);
    f.close();
    ::chmod(QFile::encodeName(f.fileName()).constData(), 0644);
    return ::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData()) == 0;
}

} // namespace

using VolumeMountEndToEnd = SolvaneProgramFixture;

TEST_F(VolumeMountEndToEnd, AMountedDriveWithBackedUpPathsIsSizedAgain)
{
    const QString stick = mRoot->makeDir(QStringLiteral("/media/nobody/Stick"));
    const QString mountInfo = mRoot->makeDir(QStringLiteral("/fixture")) + QStringLiteral("/mountinfo");
    ASSERT_TRUE(replaceFile(mountInfo, table(QString())));
    qputenv("SOLVANE_MOUNTINFO", mountInfo.toUtf8());
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    qunsetenv("SOLVANE_MOUNTINFO");
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
    ASSERT_TRUE(waitForDefaultSet()) << programTrace().right(3000).toStdString();

    const QString account = mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice");
    ASSERT_TRUE(PropertyList::writeFile(account + QStringLiteral("/Backupset.plist"),
                                        QStringList{mHome + QStringLiteral("/docs"), stick + QStringLiteral("/photos")}));
    ASSERT_TRUE(chownTree(account + QStringLiteral("/Backupset.plist"), kNobody, mGid));
    const QString flag = account + QStringLiteral("/BackupsetSizeFlag.plist");
    QFile::remove(flag);
    // The default set's step sized the local set as well.
    QFile::remove(account + QStringLiteral("/LocalBackupsetSizeFlag.plist"));

    ASSERT_TRUE(replaceFile(mountInfo, table(stick)));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(flag); }, 30000)) << programTrace().right(3000).toStdString();
    QFile f(flag);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("alice"));
    EXPECT_EQ(ownerOf(flag), kNobody);
    EXPECT_EQ(modeOf(flag), mode_t(0600));
    EXPECT_TRUE(programTrace().contains(QStringLiteral("Path (part of online Backup set) =") + stick + QStringLiteral("/photos")));
    EXPECT_FALSE(QFileInfo::exists(account + QStringLiteral("/LocalBackupsetSizeFlag.plist")));
    stopProgram();
}
