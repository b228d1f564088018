// What the root daemon reads itself of a user's backup set: the walk into
// the file index and the size calculation. A user who swaps a folder of
// the set for a link to a root-only folder once the set was checked, or
// names a path through such a link, never makes root read the other side:
// no name of the root-only folder reaches the index, the counts or the
// size lists, and the entry is reported as one that could not be read.
#include "DaemonEndToEnd.h"
#include "FileStateTestSupport.h"

#include "db/Database.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY)

const QString kProfile = QStringLiteral("rbprofile");
const QString kUser = QStringLiteral("rb@example.com");
// The user's own folders belong to a uid other than root's.
const uid_t kOwner = 65534;

void writeSized(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(QByteArray(size, 'x'));
}

void makeLink(const QString &target, const QString &at)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0) << at.toStdString();
}

class RootReadsBeneathEndToEnd : public DaemonEndToEndFixture {
protected:
    RootReadsBeneathEndToEnd() : DaemonEndToEndFixture(kProfile) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (::geteuid() != 0)
            GTEST_SKIP() << "the daemon runs as root only";
        home = root.makeDir("/home/" + kProfile);
        accounts = home + "/.local/share/Solvane/Accounts/" + kUser;
        ASSERT_TRUE(QDir().mkpath(accounts));
        // Root's own data, beside the homes: a folder nobody else may read.
        rootOnly = root.makeDir("/rootonly");
        ASSERT_EQ(::chmod(QFile::encodeName(rootOnly).constData(), 0700), 0);
        writeSized(rootOnly + "/b/root-secret.key", 5000);
        writeSized(rootOnly + "/b/deeper/root-other.key", 700);
        // The user's own folder, where the user may swap what they like.
        own = home + "/own";
        writeSized(own + "/a/b/mine.txt", 10);
        for (const QString &p : {own, own + "/a", own + "/a/b", own + "/a/b/mine.txt"})
            ASSERT_EQ(::lchown(QFile::encodeName(p).constData(), kOwner, kOwner), 0);
    }

    // The user's swap: own/a becomes a link to the root-only folder.
    void swapForLink()
    {
        ASSERT_EQ(::rename(QFile::encodeName(own + "/a").constData(), QFile::encodeName(own + "/a-was").constData()), 0);
        makeLink(rootOnly, own + "/a");
    }

    QString rootOnly, own;
};

TEST_F(RootReadsBeneathEndToEnd, AFolderSwappedForALinkDuringTheWalkIsNotWalked)
{
    // A deduplicating storage-service account whose set is a slow first
    // entry (the walk pauses after each folder) and the user's folder.
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist",
                                        QVariantMap{{"isVorn", true}, {"Username", kUser}, {"dedup", "on"}}));
    const QString slow = home + "/slow";
    for (int i = 0; i < 30; ++i)
        writeSized(slow + QStringLiteral("/d%1/f.txt").arg(i), 3);
    const QString entry = own + "/a/b";
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", slow}, {"1", entry}}));
    ASSERT_TRUE(writeBackupSet({slow, entry}));
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                        QVariantMap{{kUser, QVariantMap{{"Default Exclusion", QVariantMap{{"/proc", true}}}}}}));
    root.makeDir("/var/lib/solvane");
    ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/FileEnumerationSettings.plist"),
                                        QVariantMap{{"folderdelay", 0.3}, {"filedelay", 0.0}, {"FileMultiple", 1000}}));

    ASSERT_TRUE(startDaemon({}, 20000));
    ASSERT_TRUE(connectClient(kUser));
    waitFor([] { return false; }, 500);
    client->send("Enumeration", QVariantMap{{"Profile", kProfile}, {"UserName", kUser}, {"BackupsetType", "Online"},
                                            {"type", "NormalEnumeration"}});
    auto state = [&](const QString &wanted) {
        for (const QVariantMap &f : client->frames)
            if (f.value("type") == "scanningStatus" && f.value("data").toMap().value("state").toString() == wanted)
                return true;
        return false;
    };
    // The set was checked (both entries lie in the home) and the walk is
    // at its first entry: now the user swaps the folder.
    ASSERT_TRUE(waitFor([&] { return state("start"); }, 30000));
    swapForLink();
    ASSERT_TRUE(waitFor([&] { return state("stop"); }, 90000)) << "the walk did not end";

    const QString index = accounts + "/LDB/" + kUser + ".hv";
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(index + "-wal") && indexFileRows(index) >= 30; }, 30000));
    Database db(index);
    ASSERT_TRUE(db.openWithFlags(Database::kOpenReadOnly));
    QStringList names;
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT hvfolder.NAME || hvfile.NAME FROM hvfile INNER JOIN hvfolder "
                                                    "ON hvfile.DIRID = hvfolder.DIRID"));
    while (rows.next())
        names << rows.stringForColumnIndex(0);
    EXPECT_FALSE(names.join(u'\n').contains("root-")) << "root's walk read the root-only folder:\n"
                                                       << names.join(u'\n').toStdString();
    EXPECT_EQ(names.size(), 30) << names.join(u'\n').toStdString();

    // The counts the window shows are the slow entry's alone, and the
    // swapped entry is reported as one the walk could not read.
    // The walk's last count may follow its end by the index's own updates.
    auto last = [&] {
        qint64 n = -1;
        for (const QVariantMap &f : client->frames)
            if (f.value("type") == "UpdateFileCount" && !f.value("data").toMap().contains("deleteAction"))
                n = f.value("data").toMap().value("fileCount").toLongLong();
        return n;
    };
    waitFor([&] { return last() == 30; }, 30000);
    EXPECT_EQ(last(), 30);
    const QVariantMap sizes = PropertyList::readDictionary(accounts + "/DedupBackupsetSize.plist");
    EXPECT_EQ(sizes.value(entry).toMap().value("fileCount").toLongLong(), 0) << "the swapped entry was counted";
    EXPECT_EQ(sizes.value(entry).toMap().value("fileStatus"), QVariant(false));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

TEST_F(RootReadsBeneathEndToEnd, TheSizeCalculationMeasuresNothingThroughALinkOrOutsideTheHome)
{
    // An account without deduplication: its sizes go to the usual list.
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                        QVariantMap{{"SolvaneUsername", kUser}, {"Username", kUser}}));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist",
                                        QVariantMap{{"Username", kUser}, {"isVorn", true}, {"dedup", "off"}}));
    swapForLink();
    // The user's own list names the user's folder, a path through the
    // link, and the root-only folder itself.
    const QString mine = own + "/a-was/b";
    const QString throughLink = own + "/a/b";
    const QString outside = rootOnly + "/b";
    const QString sizeList = accounts + "/BackupsetSize.plist";
    ASSERT_TRUE(PropertyList::writeFile(sizeList, QVariantMap{{mine, "--"}, {throughLink, "--"}, {outside, "--"}}));
    QFile flag(accounts + "/BackupsetSizeFlag.plist");
    ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
    flag.write(kUser.toUtf8());
    flag.close();
    auto flagText = [&] {
        QFile f(accounts + "/BackupsetSizeFlag.plist");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
    };

    ASSERT_TRUE(startDaemon({}, 20000));
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(accounts + "/NewOnlineBackupsetSize.plist").size() == 3
                                     && flagText().isEmpty(); },
                        60000))
        << qPrintable(flagText());
    const QVariantMap sizes = PropertyList::readDictionary(sizeList);
    EXPECT_EQ(sizes, (QVariantMap{{mine, "10"}, {throughLink, "0"}, {outside, "0"}}));
    const QVariantMap fresh = PropertyList::readDictionary(accounts + "/NewOnlineBackupsetSize.plist");
    for (const QString &path : {throughLink, outside}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(fresh.value(path).toMap().value("fileSize").toLongLong(), 0);
        EXPECT_EQ(fresh.value(path).toMap().value("fileStatus"), QVariant(false));
    }
    EXPECT_EQ(fresh.value(mine).toMap().value("fileSize").toLongLong(), 10);
}

#endif

} // namespace
