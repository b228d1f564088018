// The stand-in's portable commands: the re-index listing and the portable
// delete, which stays inside the machine folder it was given.
#include "TestRoot.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

struct StandinRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

StandinRun standin(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(SVVORN_STANDIN), args);
    p.waitForFinished(20000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

class SvvornPortableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dest = root.makeDir(QStringLiteral("/media/alice/Drive/SolvaneLocal/alice"));
        stored("Mac/F1/e1", "/a/x.txt");
        stored("Mac/F1/e2", "/a/y.txt");
        root.writeFile(QStringLiteral("/media/alice/Drive/SolvaneLocal/outside"), "keep");
    }
    void stored(const char *at, const char *fname)
    {
        const QString path = QStringLiteral("/media/alice/Drive/SolvaneLocal/alice/") + QLatin1String(at);
        root.writeFile(path, "content");
        root.writeFile(path + QStringLiteral("_.chk"),
                       QStringLiteral("{\"fname\": \"%1\", \"file_ver\": 3, \"mod_time\": \"2026/01/01 00:00:00\"}")
                           .arg(QLatin1String(fname))
                           .toUtf8());
    }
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
    const StandinRun r = standin({QStringLiteral("--tarvexdb-recreate"), QStringLiteral("--user=alice"),
                           QStringLiteral("--portable-dest=") + dest});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.count("<item "), 2);
    EXPECT_TRUE(r.out.contains("enc_name=\"e1\" folder_id=\"F1\" mpc=\"Mac\" file_ver=\"3\""));
    EXPECT_TRUE(r.out.contains("fname=\"/a/y.txt\""));
    const StandinRun missing = standin({QStringLiteral("--tarvexdb-recreate"), QStringLiteral("--portable-dest=") + dest + QStringLiteral("/none")});
    EXPECT_EQ(missing.exitCode, 11);
}

TEST_F(SvvornPortableTest, DeleteStaysInsideTheMachineFolder)
{
    StandinRun r = remove("/F1/e1\n/../../outside\n/F1/none\n", QStringLiteral("Mac"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/Mac/F1/e1")));
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/Mac/F1/e1_.chk")));
    EXPECT_TRUE(QFileInfo::exists(dest + QStringLiteral("/Mac/F1/e2")));
    EXPECT_TRUE(QFileInfo::exists(root.file(QStringLiteral("/media/alice/Drive/SolvaneLocal/outside"))));
    EXPECT_TRUE(r.out.contains("op=\"deleted\" fname=\"/F1/e1\""));
    EXPECT_TRUE(r.out.contains("tot_items_deleted=\"1\""));
    EXPECT_TRUE(r.err.contains("IOERROR: [/../../outside], :Reason: invalid item"));
    EXPECT_TRUE(r.err.contains("IOERROR: [/F1/none], :Reason: No such file or directory"));

    // A target that is not one machine folder of the destination is refused.
    r = remove("/F1/e2\n", QStringLiteral("Mac/F1"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(QFileInfo::exists(dest + QStringLiteral("/Mac/F1/e2")));
}

} // namespace
