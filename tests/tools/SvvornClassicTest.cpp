// The utility stand-in's classic form: the command lines the daemon builds
// for classic accounts, run against a real rsync daemon on 127.0.0.1, and
// what the stand-in makes of rsync's output and errors.
#include "../daemon/ClassicServerStage.h"

#include "TestRoot.h"
#include "vorn/HVSYNCParser.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

#ifdef SVVORN_STANDIN

const QString kLogin = QStringLiteral("classic1");
const QString kPassword = QStringLiteral("pw of classic1");

class Fields : public DataHandler {
public:
    void Data(const QString &value, const QString &key) override { values.insert(key, value); }
    void ClearData() override { values.clear(); }
    QMap<QString, QString> values;
};

// fname -> trf_type of every record of an output file.
QMap<QString, QString> transferTypes(const QString &outputFile)
{
    QMap<QString, QString> types;
    QFile f(outputFile);
    if (!f.open(QIODevice::ReadOnly))
        return types;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        Fields fields;
        if (line.size() > 75 && HVSYNCParser::ParseLineStr(line, fields, 0) == 0 && fields.values.contains("fname"))
            types.insert(fields.values.value("fname"), fields.values.value("trf_type"));
    }
    return types;
}

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class SvvornClassicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString skip = ClassicServerStage::skipReason(); !skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        const QString started = stage.start(root.makeDir("/server"), kLogin, kPassword);
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();
        ops = root.makeDir("/ops") + u'/';
        src = root.makeDir("/src");
    }

    // Runs the stand-in with the classic options the daemon adds; returns
    // its exit status.
    int run(const QStringList &operands, const QString &list, const QString &password, quint16 port, const QString &extra)
    {
        QFile::remove(ops + "OutData.txt");
        QFile::remove(ops + "ErrorData.txt");
        QStringList arguments{"--files-from=" + list, "--o=" + ops + "OutData.txt", "--e=" + ops + "ErrorData.txt",
                              "--xml-output", "--chk-cancel=" + ops + "intCancel", "--progress", "-v", "-t",
                              "--compress", extra, QStringLiteral("--port=%1").arg(port)};
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RSYNC_PASSWORD", password);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(SVVORN_STANDIN), arguments + operands);
        EXPECT_TRUE(process.waitForFinished(30000));
        return process.exitCode();
    }
    QString writeList(const QStringList &lines)
    {
        const QString path = ops + "File_0";
        EXPECT_TRUE(writeFileWithMode(path, lines.join(u'\n').toUtf8(), 0600));
        return path;
    }
    QString backupTarget() const { return kLogin + "@127.0.0.1::havrel/Desk"; }

    TestRoot root;
    ClassicServerStage stage;
    QString ops, src;
};

TEST_F(SvvornClassicTest, BackupsReportNewChangedAndInSyncFilesAndRestoresBringThemBack)
{
    QStringList paths;
    for (const QString &name : {QStringLiteral("a b.txt"), QStringLiteral("ünï.txt"), QStringLiteral("sub/c.txt")}) {
        ASSERT_TRUE(writeFileWithMode(src + u'/' + name, "first " + name.toUtf8(), 0644));
        paths << src + u'/' + name;
    }
    const QString list = writeList(paths);
    ASSERT_EQ(run({"/", backupTarget()}, list, kPassword, stage.rsyncPort, "--inplace"), 0) << readText(ops + "ErrorData.txt").toStdString();
    QMap<QString, QString> expected;
    for (const QString &path : paths)
        expected.insert(path.mid(1), "FULL");
    EXPECT_EQ(transferTypes(ops + "OutData.txt"), expected);
    for (const QString &path : paths)
        EXPECT_EQ(readText(stage.module + "/Desk" + path), readText(path));

    ASSERT_TRUE(writeFileWithMode(src + "/a b.txt", "second, longer content", 0644));
    ASSERT_EQ(run({"/", backupTarget()}, list, kPassword, stage.rsyncPort, "--bwlimit=-327"), 0)
        << readText(ops + "ErrorData.txt").toStdString();
    expected.insert(paths.at(0).mid(1), "INCREMENTAL");
    expected.insert(paths.at(1).mid(1), "FILE IN SYNC");
    expected.insert(paths.at(2).mid(1), "FILE IN SYNC");
    EXPECT_EQ(transferTypes(ops + "OutData.txt"), expected);
    EXPECT_EQ(readText(stage.module + "/Desk" + paths.at(0)), "second, longer content");

    // A restore names its entries as its list does; one the module lacks
    // is a per-file error and the run goes on.
    const QString target = root.makeDir("/restored");
    const QString entry = "/Desk" + paths.at(1);
    const QString restoreList = writeList({entry, "/Desk/none.txt"});
    ASSERT_EQ(run({kLogin + "@127.0.0.1::havrel", target + u'/'}, restoreList, kPassword, stage.rsyncPort,
                  "--block-size=30720"),
              0);
    EXPECT_EQ(transferTypes(ops + "OutData.txt"), (QMap<QString, QString>{{entry, "FULL"}}));
    EXPECT_EQ(readText(target + entry), readText(paths.at(1)));
    const QString errors = readText(ops + "ErrorData.txt");
    EXPECT_TRUE(errors.contains("SFERROR: [Desk/none.txt], :Reason: No such file or directory")) << errors.toStdString();
    EXPECT_TRUE(errors.contains("svvorn error: some files could not be transferred (code 23)")) << errors.toStdString();
}

TEST_F(SvvornClassicTest, AMissingSourceFileIsAFileErrorARefusedConnectionARetryAndAWrongPasswordNeither)
{
    const QString present = src + "/here.txt";
    ASSERT_TRUE(writeFileWithMode(present, "here", 0644));
    const QString list = writeList({present, src + "/gone.txt"});
    EXPECT_EQ(run({"/", backupTarget()}, list, kPassword, stage.rsyncPort, "--inplace"), 0);
    EXPECT_TRUE(readText(ops + "ErrorData.txt").contains("IOERROR: [" + src + "/gone.txt], :Reason: No such file or directory"));

    struct Case {
        const char *name;
        QString password;
        quint16 port;
        int exit;
        bool connectLine;
    };
    for (const Case &c : {Case{"nothing listens", kPassword, freeLocalPort(), 10, true},
                          Case{"wrong password", QStringLiteral("not it"), stage.rsyncPort, 5, false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run({"/", backupTarget()}, list, c.password, c.port, "--inplace"), c.exit);
        const QString errors = readText(ops + "ErrorData.txt");
        EXPECT_EQ(errors.contains(QStringLiteral("svvorn error: failed to connect to 127.0.0.1 port %1").arg(c.port)),
                  c.connectLine)
            << errors.toStdString();
        EXPECT_FALSE(errors.contains(kPassword));
    }
}

// A search of a classic account: the only operand a folder of the module;
// each entry becomes a record of the older search table (perm, size,
// mod_time, fname), named below that folder.
TEST_F(SvvornClassicTest, AListingReportsEveryEntryOfTheModuleFolder)
{
    const QString folder = stage.module + "/Desk/docs";
    ASSERT_TRUE(writeFileWithMode(folder + "/a b.txt", "hello", 0644));
    ASSERT_TRUE(writeFileWithMode(folder + "/sub dir/ünï.bin", QByteArray(70000, 'x'), 0600));
    const auto list = [&](const QString &path) {
        QFile::remove(ops + "OutData.txt");
        QFile::remove(ops + "ErrorData.txt");
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RSYNC_PASSWORD", kPassword);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(SVVORN_STANDIN),
                      {"-n", "-r", "-v", "-t", "--timeout=900", "--progress", "--block-size=30720", "--xml-output",
                       "--o=" + ops + "OutData.txt", "--e=" + ops + "ErrorData.txt",
                       QStringLiteral("--port=%1").arg(stage.rsyncPort), kLogin + "@127.0.0.1::havrel" + path});
        EXPECT_TRUE(process.waitForFinished(30000));
        return process.exitCode();
    };
    ASSERT_EQ(list("/Desk/docs/"), 0) << readText(ops + "ErrorData.txt").toStdString();
    QMap<QString, QString> entries;
    for (const QString &line : readText(ops + "OutData.txt").split(u'\n', Qt::SkipEmptyParts)) {
        Fields fields;
        ASSERT_EQ(HVSYNCParser::ParseLineStr(line, fields, 8), 0) << line.toStdString();
        EXPECT_FALSE(fields.values.value("mod_time").isEmpty());
        entries.insert(fields.values.value("fname"), fields.values.value("perm") + u' ' + fields.values.value("size"));
    }
    EXPECT_EQ(entries.value("a b.txt"), "-rw-r--r-- 5");
    EXPECT_EQ(entries.value("sub dir/ünï.bin"), "-rw------- 70000");
    EXPECT_TRUE(entries.value("sub dir").startsWith(u'd'));
    EXPECT_EQ(entries.size(), 4) << QStringList(entries.keys()).join(u',').toStdString();

    // A folder the module lacks lists nothing and says so.
    EXPECT_EQ(list("/Desk/none/"), 0);
    EXPECT_TRUE(readText(ops + "OutData.txt").trimmed().isEmpty());
    EXPECT_TRUE(readText(ops + "ErrorData.txt").contains("SFERROR: [Desk/none]")) << readText(ops + "ErrorData.txt").toStdString();
}

#endif

} // namespace
