// The stand-in's portable commands: the re-index listing and the portable
// delete, which stays inside the machine folder it was given.
#include "StandinDriveUpload.h"
#include "TestRoot.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

// The outcome of one run, with both streams kept as raw bytes so that the tests can search them
// for attribute text.
struct StandinRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program to its end and returns its result. The path macro is used without a guard, so
// this file needs it defined in order to compile.
StandinRun standin(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(SVVORN_STANDIN), args);
    p.waitForFinished(20000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// Each test starts with a drive that holds one machine folder, "Mac", with two stored files, and a
// file named "outside" one level above the destination.
class SvvornPortableTest : public ::testing::Test {
protected:
    // Paths below dest read machine folder, folder id, stored name: "Mac/F1/e1" is file e1 in
    // folder F1 of machine Mac.
    void SetUp() override
    {
        dest = root.makeDir(QStringLiteral("/media/alice/Drive/SolvaneLocal/alice"));
        stored("Mac/F1/e1", "/a/x.txt");
        stored("Mac/F1/e2", "/a/y.txt");
        root.writeFile(QStringLiteral("/media/alice/Drive/SolvaneLocal/outside"), "keep");
    }
    // Writes a stored file and its companion. For "Mac/F1/e1" these are e1 and "e1_.chk", the
    // second a JSON object with the original name, version 3 and a time.
    void stored(const char *at, const char *fname)
    {
        const QString path = QStringLiteral("/media/alice/Drive/SolvaneLocal/alice/") + QLatin1String(at);
        root.writeFile(path, "content");
        root.writeFile(path + QStringLiteral("_.chk"),
                       QStringLiteral("{\"fname\": \"%1\", \"file_ver\": 3, \"mod_time\": \"2026/01/01 00:00:00\"}")
                           .arg(QLatin1String(fname))
                           .toUtf8());
    }
    // Deletes the listed items of one machine folder. The list lines are relative to that folder
    // and start with "/". The two-argument arg() fills both places in one pass, so a percent sign
    // inside dest is not taken for a place marker.
    StandinRun remove(const QByteArray &list, const QString &machineFolder)
    {
        const QString listFile = root.writeFile(QStringLiteral("/tmp/list"), list);
        return standin({QStringLiteral("--delete-items"), QStringLiteral("--portable"), QStringLiteral("--portable-dest=") + dest,
                        QStringLiteral("--files-from=") + listFile,
                        QStringLiteral("alice@store1.example::home/%1/%2").arg(dest, machineFolder)});
    }
    TestRoot root;
    QString dest;
};

TEST_F(SvvornPortableTest, ReindexListsStoredFiles)
{
    // The two stored files must give two items: neither the companions nor "outside" may be listed
    // as files.
    const StandinRun r = standin({QStringLiteral("--tarvexdb-recreate"), QStringLiteral("--user=alice"),
                           QStringLiteral("--portable-dest=") + dest});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.count("<item "), 2);
    // The names come from the path Mac/F1/e1, while version 3 can only come from the companion
    // file.
    EXPECT_TRUE(r.out.contains("enc_name=\"e1\" folder_id=\"F1\" mpc=\"Mac\" file_ver=\"3\""));
    EXPECT_TRUE(r.out.contains("fname=\"/a/y.txt\""));
    // A destination folder that does not exist has an exit code of its own, 11.
    const StandinRun missing = standin({QStringLiteral("--tarvexdb-recreate"), QStringLiteral("--portable-dest=") + dest + QStringLiteral("/none")});
    EXPECT_EQ(missing.exitCode, 11);
}

TEST_F(SvvornPortableTest, DeleteStaysInsideTheMachineFolder)
{
    // Three lines with three outcomes. The first names a stored file. The second climbs from
    // dest/Mac by two levels to "outside", which SetUp created, so its survival shows that the
    // item was refused and not merely missing. The third names nothing.
    StandinRun r = remove("/F1/e1\n/../../outside\n/F1/none\n", QStringLiteral("Mac"));
    // Items that fail are reported one by one and do not change the exit code.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/Mac/F1/e1")));
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/Mac/F1/e1_.chk")));
    EXPECT_TRUE(QFileInfo::exists(dest + QStringLiteral("/Mac/F1/e2")));
    EXPECT_TRUE(QFileInfo::exists(root.file(QStringLiteral("/media/alice/Drive/SolvaneLocal/outside"))));
    EXPECT_TRUE(r.out.contains("op=\"deleted\" fname=\"/F1/e1\""));
    // The total counts real deletions, one of the three lines.
    EXPECT_TRUE(r.out.contains("tot_items_deleted=\"1\""));
    EXPECT_TRUE(r.err.contains("IOERROR: [/../../outside], :Reason: invalid item"));
    EXPECT_TRUE(r.err.contains("IOERROR: [/F1/none], :Reason: No such file or directory"));

    // A target that is not one machine folder of the destination is refused.
    r = remove("/F1/e2\n", QStringLiteral("Mac/F1"));
    // "Mac/F1" lies one level too deep. The whole run is refused, so e2 must survive although the
    // list names it.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(QFileInfo::exists(dest + QStringLiteral("/Mac/F1/e2")));
}

// A changed file backed up to the drive keeps its previous content beside
// it as that version: the version list names both, a restore line with the
// version suffix brings the old content back, the re-index passes the kept
// version over and a delete takes it with its file.
TEST_F(SvvornPortableTest, AChangedFileKeepsItsPreviousVersionOnTheDrive)
{
    // A second machine folder, so the versions of this test do not mix with the files SetUp put
    // under "Mac".
    const QString machine = root.makeDir(QStringLiteral("/media/alice/Drive/SolvaneLocal/alice/desk"));
    const QString source = root.writeFile(QStringLiteral("/home/alice/docs/a.txt"), "first");
    // The list holds the path, not the content, so the same list serves both uploads.
    const QString list = root.writeFile(QStringLiteral("/tmp/upload"), source.toUtf8());
    ASSERT_EQ(uploadToDrive(QStringLiteral(SVVORN_STANDIN), machine, list).exitCode, 0);
    // "first" has 5 bytes and "second, longer" has 14; the version list is checked against these
    // sizes.
    root.writeFile(QStringLiteral("/home/alice/docs/a.txt"), "second, longer");
    const StandinDriveUpload changed = uploadToDrive(QStringLiteral(SVVORN_STANDIN), machine, list);
    ASSERT_EQ(changed.exitCode, 0) << changed.err.toStdString();
    ASSERT_FALSE(changed.encName.isEmpty()) << changed.out.toStdString();
    // Appended straight to the machine folder below, and also used as the list line of the delete.
    const QString file = changed.storedFile();
    EXPECT_TRUE(changed.out.contains("file_ver=\"2\""));

    const StandinRun versions =
        standin({QStringLiteral("--version-info"), QStringLiteral("--no-relative"), QStringLiteral("--portable"),
                 QStringLiteral("--portable-dest=") + machine, QStringLiteral("alice@store1.example::home") + machine + file});
    EXPECT_EQ(versions.exitCode, 0);
    // One line a version, oldest first; trimming avoids an empty last piece.
    const QList<QByteArray> lines = versions.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << versions.out.toStdString();
    EXPECT_TRUE(lines[0].contains("size=\"5\" ver=\"1\"")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("size=\"14\" ver=\"2\"")) << lines[1].toStdString();
    // A path outside the machine folder's stored files is not found.
    const StandinRun outside =
        standin({QStringLiteral("--version-info"), QStringLiteral("--portable"), QStringLiteral("--portable-dest=") + machine,
                 QStringLiteral("alice@store1.example::home") + machine + QStringLiteral("/../desk") + file});
    // The path goes out by ".." and back into "desk", so on disk it leads to the same file. It
    // must still be refused with an error and no record.
    EXPECT_TRUE(outside.out.isEmpty());
    EXPECT_FALSE(outside.err.isEmpty());

    const QString target = root.makeDir(QStringLiteral("/home/alice/restored"));
    // The entry starts with the machine folder, because the restore is given dest as its
    // destination, where the version list above was given the machine folder itself.
    const QString restoreList = root.writeFile(QStringLiteral("/tmp/restore"), (QStringLiteral("desk") + file + QStringLiteral("_HVVER001")).toUtf8());
    const StandinRun restored = standin({QStringLiteral("--portable"), QStringLiteral("--portable-dest=") + dest + u'/',
                                         QStringLiteral("--files-from=") + restoreList,
                                         QStringLiteral("alice@store1.example::home/"), target});
    EXPECT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    // A restored file lies under the target with its whole source path.
    QFile old(target + source);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "first");
    old.close();
    // The current version's selector is the stored file itself.
    const QString latestTarget = root.makeDir(QStringLiteral("/home/alice/restored-latest"));
    // Version 2 is the current one, yet asking for it by suffix has to work like asking for
    // version 1, without an error line.
    const QString latestList = root.writeFile(QStringLiteral("/tmp/restore-latest"), (QStringLiteral("desk") + file + QStringLiteral("_HVVER002")).toUtf8());
    const StandinRun latest = standin({QStringLiteral("--portable"), QStringLiteral("--portable-dest=") + dest + u'/',
                                       QStringLiteral("--files-from=") + latestList,
                                       QStringLiteral("alice@store1.example::home/"), latestTarget});
    EXPECT_EQ(latest.exitCode, 0) << latest.err.toStdString();
    EXPECT_TRUE(latest.err.isEmpty()) << latest.err.toStdString();
    QFile now(latestTarget + source);
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    EXPECT_EQ(now.readAll(), "second, longer");

    // Filtering by the source name leaves the SetUp files out. A count of 1 means the kept version
    // did not show up as a second file.
    const StandinRun reindex = standin({QStringLiteral("--tarvexdb-recreate"), QStringLiteral("--portable-dest=") + dest});
    EXPECT_EQ(reindex.out.count("fname=\"" + source.toUtf8() + "\""), 1) << reindex.out.toStdString();
    // The line names the current file alone; the kept version and its companion have to go with
    // it.
    EXPECT_EQ(remove(file.toUtf8() + "\n", QStringLiteral("desk")).exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(machine + file + QStringLiteral("_HVVER001")));
    EXPECT_FALSE(QFileInfo::exists(machine + file + QStringLiteral("_HVVER001_.chk")));
}

} // namespace
