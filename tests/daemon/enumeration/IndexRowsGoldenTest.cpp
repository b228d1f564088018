// The index an enumeration leaves, row for row, against a frozen dump: a
// fixture tree with fixed dates (some at the local clock's daylight-saving
// changes) is enumerated into a new index, marked backed up, changed in 100
// places (modified, added, deleted and renamed files) and enumerated again.
// Every row of hvfile and of the tree's hvfolder rows is compared with the
// dump, less what differs between machines: the row ids (a file names its
// folder by the folder's name) and the folders' sizes (the file system's
// own figure). SOLVANE_WRITE_INDEX_GOLDEN=1 writes the dumps instead.
#include "enumeration/DedupFileEnumeration.h"

#include "db/Database.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kUser = QStringLiteral("golden@example.com");

// Dates of the fixture: ordinary ones, the hour around the spring and the
// autumn change of Europe/Berlin in 2024, before 1970 and after 2038.
const qint64 kEdges[] = {1711846799, 1711846800, 1711850400, 1729987199, 1729987200, 1729990799,
                         1729990800, 1729994400, -86400,     0,          4102444800, 2147483648};

qint64 mtimeFor(int i)
{
    if (i % 9 == 0)
        return kEdges[(i / 9) % std::size(kEdges)];
    return 1600000000 + qint64(i) * 86413;
}

void setMtime(const QString &path, qint64 secs)
{
    const struct timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

void writeFile(const QString &path, qint64 size, qint64 mtime)
{
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(QByteArray(int(size), 'g'));
    f.close();
    setMtime(path, mtime);
}

class IndexRowsGolden : public ::testing::TestWithParam<UserAccountType> {
protected:
    void SetUp() override
    {
        mOldTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        ::tzset();
        profile = QStringLiteral("goldenprofile");
        home = root.makeDir("/home/" + profile);
        tree = home + "/tree";
        const QString accounts = home + "/.local/share/Solvane/Accounts/" + kUser;
        QDir().mkpath(accounts);
        QDir().mkpath(root.path() + "/var/lib/solvane");
        PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", tree}});
        PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{tree});
        QDir().mkpath(home + "/.local/share/Solvane");
        PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                QVariantMap{{kUser, QVariantMap{{"Default Exclusion", QVariantMap{{"/proc", true}}},
                                                                {"User specified Exclusion",
                                                                 QVariantMap{{tree + "/f03/s1", true}}}}}});
        // The account's type must be this case's: without the replace, the
        // type the previous case left in the process would stay, and a
        // storage case would walk as a deduplicating account.
        UserDS *ds = UserDS::userDsObject();
        const bool replaced = ds->shouldUpdateDedupType();
        ds->setShouldUpdateDedupType(true);
        ds->setUserType(GetParam(), kUser, profile);
        ds->setShouldUpdateDedupType(replaced);
        ASSERT_EQ(ds->typeOfUser(kUser, profile), GetParam());
    }

    void TearDown() override
    {
        if (mOldTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", mOldTz);
        ::tzset();
    }

    // The numbered files of the tree, file i at index i.
    QStringList numberedFiles() const
    {
        QStringList files;
        for (int f = 0; f < 12; ++f) {
            const QString folder = tree + QStringLiteral("/f%1").arg(f, 2, 10, QChar(u'0'));
            QStringList places{folder};
            for (int s = 0; s < f % 4; ++s)
                places << folder + QStringLiteral("/s%1").arg(s);
            for (const QString &place : places)
                for (int n = 0; n < 12; ++n)
                    files << place + QStringLiteral("/file%1.txt").arg(files.size(), 3, 10, QChar(u'0'));
        }
        return files;
    }

    // Twelve folders, most with two or three subfolders, twelve files in
    // each, and the odd names: quotes, spaces, letters beyond ASCII, names
    // that differ in case only, a hidden file, a name the partial list
    // excludes, a newline, a link and an empty folder.
    void buildTree()
    {
        const QStringList files = numberedFiles();
        for (int i = 0; i < files.size(); ++i)
            writeFile(files[i], (i * 131) % 5000, mtimeFor(i));
        writeFile(tree + "/f01/it's.txt", 10, 1700000000);
        writeFile(tree + "/f01/spaced name.dat", 11, 1700000001);
        writeFile(tree + QStringLiteral("/f01/caf\u00e9 \u65e5\u672c.txt"), 12, 1700000002);
        writeFile(tree + "/f02/Upper.TXT", 13, 1700000003);
        writeFile(tree + "/f02/upper.txt", 14, 1700000004);
        writeFile(tree + "/f02/.hidden", 15, 1700000005);
        writeFile(tree + "/f02/Cirrane-notes.txt", 16, 1700000006);
        writeFile(tree + "/f02/two\nlines.txt", 17, 1700000007);
        writeFile(tree + "/f02/photo.jpg", 0, 1700000008);
        writeFile(tree + "/top.txt", 19, 1700000009);
        ASSERT_EQ(::symlink("top.txt", QFile::encodeName(tree + "/f02/link").constData()), 0);
        QDir().mkpath(tree + "/empty");
        fixFolderDates();
    }

    // The hundred changes of the rescan.
    void changeTree()
    {
        int changed = 0;
        const QStringList files = numberedFiles();
        auto file = [&](int i) { return files.value(i); };
        // 15 later dates and other sizes, 10 other sizes alone, 10 earlier
        // dates, 5 later dates within the same minute.
        for (int i = 0; i < 15; ++i, ++changed)
            writeFile(file(3 + i * 7), 4000 + i, mtimeFor(3 + i * 7) + 3600 * (i + 1));
        for (int i = 0; i < 10; ++i, ++changed)
            writeFile(file(200 + i * 3), 77 + i, mtimeFor(200 + i * 3));
        for (int i = 0; i < 10; ++i, ++changed)
            writeFile(file(250 + i * 2), 55, mtimeFor(250 + i * 2) - 86400);
        for (int i = 0; i < 5; ++i, ++changed)
            writeFile(file(300 + i), (300 + i) * 131 % 5000, mtimeFor(300 + i) + 1);
        // 20 added to folders that exist, 10 in new folders.
        for (int i = 0; i < 20; ++i, ++changed)
            writeFile(tree + QStringLiteral("/f%1/added%2.txt").arg(i % 12, 2, 10, QChar(u'0')).arg(i), i * 3, 1750000000 + i);
        for (int i = 0; i < 10; ++i, ++changed)
            writeFile(tree + QStringLiteral("/new/deep%1/n%2.txt").arg(i % 2).arg(i), i, 1760000000 + i);
        // 15 deleted, 10 renamed in place and 5 moved to another folder.
        for (int i = 0; i < 15; ++i, ++changed)
            ASSERT_TRUE(QFile::remove(file(100 + i)));
        for (int i = 0; i < 10; ++i, ++changed)
            ASSERT_TRUE(QFile::rename(file(130 + i), file(130 + i) + ".renamed"));
        for (int i = 0; i < 5; ++i, ++changed) {
            const QString from = file(150 + i);
            ASSERT_TRUE(QFile::rename(from, tree + "/f00/" + from.mid(from.lastIndexOf(u'/') + 1)));
        }
        ASSERT_EQ(changed, 100);
        fixFolderDates();
    }

    // Every folder of the tree gets a date of its own, deepest first.
    void fixFolderDates()
    {
        QStringList folders{tree};
        for (int at = 0; at < folders.size(); ++at)
            for (const QString &name : QDir(folders[at]).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
                folders << folders[at] + u'/' + name;
        std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
        for (const QString &folder : folders)
            setMtime(folder, 1650000000 + qint64(folder.size() - tree.size()) * 7919 + folder.back().unicode() * 31);
    }

    void enumerate(const std::shared_ptr<DataBaseController> &db)
    {
        auto e = std::make_shared<DedupFileEnumeration>(kUser, profile, QStringLiteral("Online"));
        e->setDatabaseController(db);
        e->setSender([](const QVariantMap &) {});
        e->walker().setSleeper([](double) {});
        e->startEnumeration();
    }

    // The rows as text, one a line, sorted.
    QString dump(const std::shared_ptr<DataBaseController> &db)
    {
        const QString prefix = u'\'' + tree;
        auto relative = [&](QString name) {
            if (name.startsWith(prefix))
                name = QStringLiteral("'<tree>") + name.mid(prefix.size());
            return name;
        };
        const QString computer = UserDS::userDsObject()->currentMPCNameForUser(kUser);
        QStringList lines;
        db->dbq()->inDatabase([&](Database &d) {
            ResultSet folders = d.executeQuery(QStringLiteral("SELECT * FROM hvfolder"));
            while (folders.next()) {
                QStringList cells;
                for (int c = 0; c < folders.columnCount(); ++c) {
                    const QString column = folders.columnNameForIndex(c);
                    if (column == QLatin1String("DIRID") || column == QLatin1String("FILE_SIZE"))
                        continue;
                    QString value = folders.columnIndexIsNull(c) ? QStringLiteral("<null>") : folders.stringForColumnIndex(c);
                    if (column == QLatin1String("NAME")) {
                        if (!value.startsWith(prefix))
                            value = QStringLiteral("<above the tree>");
                        value = relative(value);
                    }
                    if (column == QLatin1String("MPC_NAME") && value == computer)
                        value = QStringLiteral("<this computer>");
                    cells << column + u'=' + value;
                }
                if (!cells.join(u'|').contains(QLatin1String("<above the tree>")))
                    lines << QStringLiteral("hvfolder ") + cells.join(u'|');
            }
            ResultSet files = d.executeQuery(QStringLiteral("SELECT hvfolder.NAME AS FOLDER, hvfile.* FROM hvfile JOIN "
                                                            "hvfolder ON hvfile.DIRID = hvfolder.DIRID"));
            while (files.next()) {
                QStringList cells;
                for (int c = 0; c < files.columnCount(); ++c) {
                    const QString column = files.columnNameForIndex(c);
                    if (column == QLatin1String("DIRID") || column == QLatin1String("FILEID"))
                        continue;
                    QString value = files.columnIndexIsNull(c) ? QStringLiteral("<null>") : files.stringForColumnIndex(c);
                    if (column == QLatin1String("FOLDER"))
                        value = relative(value);
                    cells << column + u'=' + value.replace(u'\n', QLatin1String("\\n"));
                }
                lines << QStringLiteral("hvfile ") + cells.join(u'|');
            }
            ResultSet count = d.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile WHERE DIRID NOT IN (SELECT DIRID FROM hvfolder)"));
            if (count.next())
                lines << QStringLiteral("files without a folder: ") + count.stringForColumnIndex(0);
        });
        lines.sort();
        return lines.join(u'\n') + u'\n';
    }

    void compareWith(const QString &name, const QString &actual)
    {
        const QString path = sourceDir() + "/tests/daemon/fixtures/index-rows/" + name;
        if (qEnvironmentVariableIntValue("SOLVANE_WRITE_INDEX_GOLDEN") == 1) {
            QDir().mkpath(path.left(path.lastIndexOf(u'/')));
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(actual.toUtf8());
            return;
        }
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << path.toStdString();
        const QStringList expected = QString::fromUtf8(in.readAll()).split(u'\n');
        const QStringList got = actual.split(u'\n');
        for (qsizetype i = 0; i < std::max(expected.size(), got.size()); ++i)
            ASSERT_EQ(got.value(i).toStdString(), expected.value(i).toStdString()) << name.toStdString() << " line " << i + 1;
    }

    std::shared_ptr<DataBaseController> openIndex()
    {
        const UserAccountType type = GetParam();
        auto db = std::make_shared<DataBaseController>(kUser, profile, type);
        EXPECT_TRUE(db->initializeMainDataBase(type != UserAccountType::Storage)) << db->openError().toStdString();
        return db;
    }

    QString suffix() const { return GetParam() == UserAccountType::Storage ? QStringLiteral("storage") : QStringLiteral("dedup"); }

    TestRoot root;
    QByteArray mOldTz;
    QString profile, home, tree;
};

TEST_P(IndexRowsGolden, AFirstRunAndARescanAfterAHundredChangesLeaveTheRowsOfTheDump)
{
    buildTree();
    auto db = openIndex();
    enumerate(db);
    compareWith("first-run-" + suffix() + ".txt", dump(db));

    // Backed up: every file has its checksum and is no longer pending.
    db->dbq()->inDatabase([](Database &d) {
        ASSERT_TRUE(d.executeUpdate(QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = 0, HASH_VALUE = 'h' || NAME")));
    });
    changeTree();
    enumerate(db);
    compareWith("rescan-" + suffix() + ".txt", dump(db));

    // Nothing changed since: the rows stay as they are, and none is written.
    auto changes = [&] {
        QString n;
        db->dbq()->inDatabase([&](Database &d) {
            ResultSet r = d.executeQuery(QStringLiteral("SELECT total_changes()"));
            if (r.next())
                n = r.stringForColumnIndex(0);
        });
        return n.toStdString();
    };
    const QString before = dump(db);
    const std::string written = changes();
    enumerate(db);
    EXPECT_EQ(changes(), written);
    EXPECT_EQ(dump(db).toStdString(), before.toStdString());
}

INSTANTIATE_TEST_SUITE_P(AccountTypes, IndexRowsGolden,
                         ::testing::Values(UserAccountType::DedupBySettings, UserAccountType::Storage),
                         [](const auto &info) {
                             return std::string(info.param == UserAccountType::Storage ? "Storage" : "Deduplicating");
                         });

} // namespace
