// The day's XML log: records with markup characters read back as written,
// appends keep the file well formed whatever ending another writer left,
// a file that cannot be read is kept aside rather than replaced, and
// concurrent writers lose no record.
#include "logs/LogNode.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool strictlyWellFormed(const QByteArray &xml)
{
    QXmlStreamReader r(xml);
    while (!r.atEnd())
        r.readNext();
    return !r.hasError();
}

// The names of the first record's elements, in file order.
QStringList firstRecordsElements(const QByteArray &xml)
{
    QXmlStreamReader r(xml);
    QStringList names;
    int depth = 0;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            ++depth;
            if (depth == 3)
                names << r.name().toString();
        } else if (r.isEndElement()) {
            if (--depth == 1)
                break;
        }
    }
    return names;
}

LogNode record(const QString &datetime)
{
    LogNode n;
    n.setDatetime(datetime);
    n.setUname(QStringLiteral("ann<&\"'>@example.com"));
    n.setFiles(QStringLiteral("12"));
    n.setFilesinsync(QStringLiteral("2"));
    n.setStatus(QStringLiteral("Success*"));
    n.setDuration(QStringLiteral("00:01:05"));
    n.setContent(QStringLiteral("Ref : Username - x!!!a ]]> b & <c>!!!\"quoted\""));
    n.setOptype(QStringLiteral("1"));
    n.setLpath(QStringLiteral("NO File"));
    n.setLogfile(QStringLiteral("/home/ann/Logs/Backup/R&D <\"q\">/12-20-2026-10-00-00"));
    n.setLogname(QStringLiteral("12-20-2026"));
    n.setAlert(QStringLiteral("Reason: <disk> & \"cable\"\r\nsecond line"));
    n.setSize(QStringLiteral("18446744073709551615"));
    n.setBackedupfiles(QStringLiteral("12"));
    n.setMpc(QStringLiteral("Desk & <Co>"));
    return n;
}

class DayFileTest : public ::testing::Test {
protected:
    QString dayFile() const { return root.file(QStringLiteral("/logs/LOGXML/12-20-2026.xml")); }
    void SetUp() override { root.makeDir(QStringLiteral("/logs/LOGXML")); }
    TestRoot root;
};

TEST_F(DayFileTest, MarkupInEveryValueReadsBackAsWritten)
{
    const LogNode first = record(QStringLiteral("12-20-2026 10:00:00"));
    LogNode second = record(QStringLiteral("12-20-2026 11:00:00"));
    second.setMpc(QString()); // no computer name: no element
    ASSERT_TRUE(OperationLogDayFile::append(dayFile(), first, {}));
    ASSERT_TRUE(OperationLogDayFile::append(dayFile(), second, {}));

    const QByteArray bytes = contents(dayFile());
    EXPECT_TRUE(strictlyWellFormed(bytes)) << bytes.constData();
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records>\n<record>\n\t<uname>"));
    EXPECT_TRUE(bytes.endsWith("</record>\n</records>\n"));
    EXPECT_EQ(bytes.count("<mpc>"), 1);
    // The order a finished operation's record is built in.
    EXPECT_EQ(firstRecordsElements(bytes).join(u' '),
              "uname status duration content lpath datetime files filesinsync optype logfile logname size alert mpc "
              "backedupfiles");

    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayFile());
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    ASSERT_EQ(read.records.size(), 2);
    EXPECT_EQ(read.records.at(0), first);
    EXPECT_EQ(read.records.at(1), second);
}

TEST_F(DayFileTest, AppendsAfterTheEndingsOtherWritersLeave)
{
    // Whole-document writer, the local-drive writer ("\r\n" after the tag)
    // and the automatic-sync writer (" \n" before it).
    for (const QByteArray &ending : {QByteArray("\n</records>\n"), QByteArray("</records>\r\n"), QByteArray(" \n</records>")}) {
        QFile f(dayFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records>\n<Record><OPTYPE>10</OPTYPE><datetime>Dec 20, 2026 "
                "09:00:00 AM</datetime><status>Success</status><extra>ignored</extra></Record>"
                + ending);
        f.close();
        ASSERT_TRUE(OperationLogDayFile::append(dayFile(), record(QStringLiteral("12-20-2026 10:00:00")), {}));
        const QByteArray bytes = contents(dayFile());
        EXPECT_TRUE(strictlyWellFormed(bytes)) << bytes.constData();
        const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayFile());
        ASSERT_TRUE(read.ok);
        ASSERT_EQ(read.records.size(), 2);
        EXPECT_EQ(read.records.at(0).optype(), "10");
        EXPECT_EQ(read.records.at(0).status(), "Success");
        EXPECT_TRUE(bytes.endsWith("</record>\n</records>\n"));
    }
}

// The job runner's form: a first record starts the file with the compact
// header; the next replaces the last 12 bytes (one of the eight blanks,
// the line break and the closing tag) and both read back.
TEST_F(DayFileTest, TheRunnersFormStartsTheFileAndTheNextRecordTakesItsLastTwelveBytes)
{
    LogNode first;
    first.setRunnerForm(true);
    first.setDatetime(QStringLiteral("Dec 20, 2026 10:00:00 AM"));
    first.setUname(QStringLiteral("ann&co@example.com"));
    first.setStatus(QStringLiteral("Success"));
    first.setContent(QStringLiteral("Ref : a ]]> b!!!"));
    first.setOptype(QStringLiteral("2"));
    first.setLpath(QStringLiteral("12-20-2026_00-00-00.txt"));
    first.setFiles(QStringLiteral("3"));
    first.setFilesinsync(QStringLiteral("0"));
    first.setLogfile(QStringLiteral("/home/ann/Logs/Backup/12-20-2026-10-00-00"));
    first.setLogname(QStringLiteral("12-20-2026"));
    first.setDuration(QStringLiteral("00:00:05"));
    first.setSize(QStringLiteral("303"));
    first.setBackedupfiles(QStringLiteral("3"));
    ASSERT_TRUE(OperationLogDayFile::append(dayFile(), first, {}));
    const QByteArray one = contents(dayFile());
    const QByteArray record =
        "<record><datetime>Dec 20, 2026 10:00:00 AM</datetime><uname>ann&amp;co@example.com</uname><status>Success</status>"
        "<content><![CDATA[Ref : a ]]]]><![CDATA[> b!!!]]></content><optype>2</optype>"
        "<lpath><![CDATA[12-20-2026_00-00-00.txt]]></lpath>    <files>3</files>\n    <filesinsync>0</filesinsync>\n"
        "    <logfile>/home/ann/Logs/Backup/12-20-2026-10-00-00</logfile>\n    <logname>12-20-2026</logname>\n"
        "    <duration>00:00:05</duration>\n    <size>303</size>\n    <backedupfiles>3</backedupfiles>\n</record>        \n";
    EXPECT_EQ(one, "<?xml version=\"1.0\" encoding=\"utf-8\"?><records>" + record + "</records>");

    // A local backup names no session file; a failure carries its alert.
    LogNode second = first;
    second.setLpath(QString());
    second.setDatetime(QStringLiteral("Dec 20, 2026 11:00:00 AM"));
    second.setStatus(QStringLiteral("Failure"));
    second.setAlert(QStringLiteral("Disk <gone>"));
    ASSERT_TRUE(OperationLogDayFile::append(dayFile(), second, {}));
    const QByteArray two = contents(dayFile());
    EXPECT_EQ(two.left(one.size() - 12), one.left(one.size() - 12));
    EXPECT_TRUE(two.mid(one.size() - 12).startsWith("<record>")) << two.constData();
    EXPECT_FALSE(two.mid(one.size()).contains("<lpath>"));
    EXPECT_TRUE(two.contains("    <size>303</size>\n    <alert>Disk &lt;gone&gt;</alert>\n    <backedupfiles>"));
    EXPECT_TRUE(two.endsWith("</record>        \n</records>"));
    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayFile());
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    ASSERT_EQ(read.records.size(), 2);
    EXPECT_EQ(read.records.at(0).content(), first.content());
    EXPECT_EQ(read.records.at(1).alert(), "Disk <gone>");
}

// A restore's and a backup's report records: each append takes exactly the
// last 12 bytes and keeps every record before it byte for byte, and the
// file stays readable by every reader after another writer's record.
TEST_F(DayFileTest, ReportRecordsTakeTheLastTwelveBytesAndKeepTheRestAsWritten)
{
    LogNode restore;
    restore.setReportForm(LogNode::ReportSide::Restore);
    restore.setDatetime(QStringLiteral("Jan 02, 2027 07:49:21 AM"));
    restore.setUname(QStringLiteral("ann&co@example.com"));
    restore.setStatus(QStringLiteral("Success"));
    restore.setDuration(QStringLiteral("00:00:01"));
    restore.setFiles(QStringLiteral("1"));
    restore.setFilesinsync(QStringLiteral("0"));
    restore.setContent(QStringLiteral("Ref : a ]]> b!!!"));
    restore.setOptype(QStringLiteral("3"));
    restore.setLpath(QStringLiteral("No File"));
    restore.setLogfile(QStringLiteral("/home/ann/Logs/Restore/01-02-2027-07-49-21"));
    restore.setLogname(QStringLiteral("01-02-2027"));
    const QByteArray restoreText =
        "\n<record>\n    <datetime>Jan 02, 2027 07:49:21 AM</datetime>\n    <uname>ann&amp;co@example.com</uname>\n"
        "    <status>Success</status>\n    <duration>00:00:01</duration>\n    <files>1</files>\n"
        "    <filesinsync>0</filesinsync>\n    <content><![CDATA[Ref : a ]]]]><![CDATA[> b!!!]]></content>\n"
        "    <optype>3</optype>\n<lpath><![CDATA[No File]]></lpath>"
        "    <logfile>/home/ann/Logs/Restore/01-02-2027-07-49-21</logfile>\n    <logname>01-02-2027</logname>\n"
        "</record>        \n";
    ASSERT_TRUE(OperationLogDayFile::append(dayFile(), restore, {}));
    const QByteArray one = contents(dayFile());
    EXPECT_EQ(one, "<?xml version=\"1.0\" encoding=\"utf-8\"?><records>" + restoreText + "</records>");

    // A backup without an alert, then one with: size and backed-up count
    // always, the alert only when there is one, the lpath last.
    LogNode backup;
    backup.setReportForm(LogNode::ReportSide::Backup);
    backup.setDatetime(QStringLiteral("Jan 02, 2027 08:00:00 AM"));
    backup.setUname(QStringLiteral("ann@example.com"));
    backup.setStatus(QStringLiteral("Success"));
    backup.setContent(QStringLiteral("Ref!!!"));
    backup.setOptype(QStringLiteral("1"));
    backup.setLogfile(QStringLiteral("/l/b"));
    backup.setLogname(QStringLiteral("01-02-2027"));
    backup.setBackedupfiles(QStringLiteral("3"));
    backup.setLpath(QStringLiteral("01-02-2027_01022027080000.txt"));
    backup.setMpc(QStringLiteral("vm"));
    const QByteArray backupText =
        "\n<record>\n    <datetime>Jan 02, 2027 08:00:00 AM</datetime>\n    <uname>ann@example.com</uname>\n"
        "    <status>Success</status>\n    <content><![CDATA[Ref!!!]]></content>\n    <optype>1</optype>\n"
        "    <logfile>/l/b</logfile>\n    <logname>01-02-2027</logname>\n    <size></size>\n"
        "    <backedupfiles>3</backedupfiles>\n<lpath><![CDATA[01-02-2027_01022027080000.txt]]></lpath>"
        "</record>        \n";
    ASSERT_TRUE(OperationLogDayFile::append(dayFile(), backup, {}));
    const QByteArray two = contents(dayFile());
    EXPECT_EQ(two, one.chopped(12) + backupText + "</records>\r\n");

    LogNode failed = backup;
    failed.setDatetime(QStringLiteral("Jan 02, 2027 09:00:00 AM"));
    failed.setAlert(QStringLiteral("Disk <gone>"));
    ASSERT_TRUE(OperationLogDayFile::append(dayFile(), failed, {}));
    const QByteArray three = contents(dayFile());
    ASSERT_TRUE(three.startsWith(two.chopped(12))) << three.constData();
    EXPECT_TRUE(two.chopped(12).endsWith("</record>        \n"));
    EXPECT_TRUE(three.contains("    <size></size>\n    <alert>Disk &lt;gone&gt;</alert>\n    <backedupfiles>3"));
    EXPECT_TRUE(three.endsWith("</records>\r\n"));

    // Another writer's record after them, and every reader's view.
    ASSERT_TRUE(OperationLogDayFile::append(dayFile(), record(QStringLiteral("Jan 02, 2027 10:00:00 AM")), {}));
    const QByteArray four = contents(dayFile());
    EXPECT_TRUE(strictlyWellFormed(four)) << four.constData();
    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayFile());
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    ASSERT_EQ(read.records.size(), 4);
    EXPECT_EQ(read.records.at(0).lpath(), "No File");
    EXPECT_EQ(read.records.at(0).logfile(), restore.logfile());
    EXPECT_EQ(read.records.at(0).content(), restore.content());
    EXPECT_EQ(read.records.at(1).lpath(), backup.lpath());
    EXPECT_EQ(read.records.at(1).backedupfiles(), "3");
    EXPECT_EQ(read.records.at(1).mpc(), "");
    EXPECT_EQ(read.records.at(2).alert(), "Disk <gone>");
}

// The automatic sync's form: its first record starts the file with the
// compact header and ends it in "</records>" alone; appended after the
// ending any other writer leaves, it takes exactly that ending's last 12
// bytes, and the earlier records and its own values read back.
TEST_F(DayFileTest, TheAutomaticSyncsFormTakesTheLastTwelveBytesOfEveryWritersEnding)
{
    LogNode sync;
    sync.setAutoSyncForm(true);
    sync.setDatetime(QStringLiteral("Jan 05, 2027 09:01:02 AM"));
    sync.setUname(QStringLiteral("ann&co@example.com"));
    sync.setStatus(QStringLiteral("Success"));
    sync.setContent(QStringLiteral("Ref : Username - ann!!!Automatic Sync Start Time : x!!!"));
    sync.setOptype(QStringLiteral("10"));
    sync.setLpath(QStringLiteral("No File"));
    sync.setFiles(QStringLiteral("2"));
    sync.setFilesinsync(QStringLiteral("0"));
    sync.setLogfile(QStringLiteral("/home/ann/Logs/Archive Cleanup/ 01-05-2027-09-01-00"));
    sync.setLogname(QStringLiteral("01-05-2027"));
    sync.setDuration(QStringLiteral("00:00:02"));
    const QByteArray text =
        "<record><datetime>Jan 05, 2027 09:01:02 AM</datetime><uname>ann&amp;co@example.com</uname><status>Success</status>"
        "<content><![CDATA[Ref : Username - ann!!!Automatic Sync Start Time : x!!!]]></content><optype>10</optype>"
        "<lpath><![CDATA[No File]]></lpath>    <files>2</files>\n    <filesinsync>0</filesinsync>\n"
        "    <logfile>/home/ann/Logs/Archive Cleanup/ 01-05-2027-09-01-00</logfile>\n    <logname>01-05-2027</logname>\n"
        "    <duration>00:00:02</duration>\n</record>        \n";
    ASSERT_TRUE(OperationLogDayFile::append(dayFile(), sync, {}));
    EXPECT_EQ(contents(dayFile()), "<?xml version=\"1.0\" encoding=\"utf-8\"?><records>" + text + "</records>");

    // The operation-log writer's ending, a report's and its own.
    for (const QByteArray &ending : {QByteArray("</record>\n</records>\n"), QByteArray("</record>        \n</records>\r\n"),
                                     QByteArray("</record>        \n</records>")}) {
        const QByteArray before = "<?xml version=\"1.0\" encoding=\"utf-8\"?><records><record><optype>1</optype>"
                                  "<status>Failure</status>" + ending;
        QFile f(dayFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(before);
        f.close();
        ASSERT_TRUE(OperationLogDayFile::append(dayFile(), sync, {}));
        const QByteArray after = contents(dayFile());
        EXPECT_EQ(after, before.chopped(12) + text + "</records>") << ending.constData();
        const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayFile());
        ASSERT_TRUE(read.ok) << read.error.toStdString() << after.constData();
        ASSERT_EQ(read.records.size(), 2);
        EXPECT_EQ(read.records.at(0).status(), "Failure");
        EXPECT_EQ(read.records.at(1).filesinsync(), "0");
        EXPECT_EQ(read.records.at(1).duration(), "00:00:02");
        EXPECT_EQ(read.records.at(1).logfile(), sync.logfile());
    }
}

TEST_F(DayFileTest, ForeignRecordsInAnyCaseAndDuplicatesAreRead)
{
    root.writeFile(QStringLiteral("/logs/LOGXML/12-20-2026.xml"),
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records>\n"
                   "<Record><OpType>10</OpType><DATETIME>12-20-2026 09:00:00</DATETIME><Status>Success</Status></Record>\n"
                   "<record><optype>10</optype><datetime>12-20-2026 09:00:00</datetime><status>Failure</status></record>\n"
                   "</records>\r\n");
    ASSERT_TRUE(OperationLogDayFile::append(dayFile(), record(QStringLiteral("12-20-2026 10:00:00")), {}));
    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayFile());
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    ASSERT_EQ(read.records.size(), 2); // the second foreign record repeats the first
    EXPECT_EQ(read.records.at(0).status(), "Success");
    EXPECT_EQ(read.records.at(1).uname(), "ann<&\"'>@example.com");
}

// What an unescaped writer leaves, a bare "&" in a value, costs the day
// none of its records: the file is read with the "&" escaped, and the
// append leaves it well formed. Entities, character references and CDATA
// stay as they were.
TEST_F(DayFileTest, AStrayAmpersandIsEscapedAndTheDayKeepsItsRecords)
{
    const QByteArray broken = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records>\n<record>\n\t<uname>R&D</uname>\n"
                              "\t<alert>A & B &amp; C &#38; &#x26;</alert><content><![CDATA[x & y]]></content>"
                              "<optype>2</optype><datetime>12-20-2026 09:00:00</datetime>\n</record>\n</records>\n";
    root.writeFile(QStringLiteral("/logs/LOGXML/12-20-2026.xml"), broken);
    ASSERT_TRUE(OperationLogDayFile::read(dayFile()).ok) << "read as the viewer reads it";

    ASSERT_TRUE(OperationLogDayFile::append(dayFile(), record(QStringLiteral("12-20-2026 10:00:00")), {}));
    const QByteArray bytes = contents(dayFile());
    EXPECT_TRUE(strictlyWellFormed(bytes)) << bytes.constData();
    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayFile());
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    EXPECT_FALSE(read.tidied);
    ASSERT_EQ(read.records.size(), 2);
    EXPECT_EQ(read.records.at(0).uname(), "R&D");
    EXPECT_EQ(read.records.at(0).alert(), "A & B & C & &");
    EXPECT_EQ(read.records.at(0).content(), "x & y");
    EXPECT_TRUE(QDir(QFileInfo(dayFile()).path()).entryList({QStringLiteral("*.unreadable-*")}).isEmpty());
}

TEST_F(DayFileTest, UnreadableFileIsMovedAsideNeverOverwritten)
{
    // A well-formed file whose tail was cut is not appended to; nor is one
    // that tidying does not mend.
    root.writeFile(QStringLiteral("/logs/LOGXML/12-21-2026.xml"),
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records>\n<record></record>\n</rec");
    root.writeFile(QStringLiteral("/logs/LOGXML/12-22-2026.xml"),
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records>\n<record><uname>a & <b</uname></record>\n</records>\n");
    const QString cut = root.file(QStringLiteral("/logs/LOGXML/12-21-2026.xml"));
    const QString mangled = root.file(QStringLiteral("/logs/LOGXML/12-22-2026.xml"));

    for (const QString &path : {cut, mangled}) {
        const QByteArray before = contents(path);
        ASSERT_TRUE(OperationLogDayFile::append(path, record(QStringLiteral("12-20-2026 10:00:00")), {}));
        const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(path);
        ASSERT_TRUE(read.ok) << read.error.toStdString();
        EXPECT_EQ(read.records.size(), 1);
        EXPECT_TRUE(contents(path).contains("could not be read; it was kept as"));

        const QStringList aside = QDir(QFileInfo(path).path())
                                      .entryList({QFileInfo(path).fileName() + QStringLiteral(".unreadable-*")});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(contents(QFileInfo(path).path() + u'/' + aside.first()), before);
    }
}

TEST_F(DayFileTest, BelowItsTrustedBaseALinkIsNeitherReadNorWrittenThrough)
{
    // Another user's day log, and the home whose owner plants links to it.
    const QString elsewhere = root.makeDir(QStringLiteral("/other/LOGXML"));
    const QString foreign = elsewhere + QStringLiteral("/12-20-2026.xml");
    ASSERT_TRUE(OperationLogDayFile::append(foreign, record(QStringLiteral("12-19-2026 09:00:00")), {}));
    const QByteArray foreignBefore = contents(foreign);
    const QStringList foreignEntries = QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const QString home = root.makeDir(QStringLiteral("/home/ann"));
    const QString logs = home + QStringLiteral("/Logs");

    struct Case {
        const char *name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"the day file is a link",
         [&] {
             QDir().mkpath(logs + "/LOGXML");
             QFile::link(foreign, logs + "/LOGXML/12-20-2026.xml");
         }},
        {"the day-log folder is a link", [&] {
             QDir().mkpath(logs);
             QFile::link(elsewhere, logs + "/LOGXML");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(logs).removeRecursively();
        c.plant();
        OperationLogDayFile::WriteOptions options;
        options.trustedBase = home;
        QString error;
        EXPECT_FALSE(OperationLogDayFile::append(logs + "/LOGXML/12-20-2026.xml",
                                                 record(QStringLiteral("12-20-2026 10:00:00")), options, &error));
        EXPECT_TRUE(error.contains("symbolic link")) << error.toStdString();
        EXPECT_EQ(contents(foreign), foreignBefore);
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), foreignEntries);
    }

    // Without links the same call appends as before.
    QDir(logs).removeRecursively();
    QDir().mkpath(logs + "/LOGXML");
    OperationLogDayFile::WriteOptions options;
    options.trustedBase = home;
    ASSERT_TRUE(OperationLogDayFile::append(logs + "/LOGXML/12-20-2026.xml", record("12-20-2026 10:00:00"), options));
    ASSERT_TRUE(OperationLogDayFile::append(logs + "/LOGXML/12-20-2026.xml", record("12-20-2026 11:00:00"), options));
    EXPECT_EQ(OperationLogDayFile::read(logs + "/LOGXML/12-20-2026.xml").records.size(), 2);
}

TEST_F(DayFileTest, ContinuousProtectionKeepsOnlyTheLatestRun)
{
    OperationLogDayFile::WriteOptions replace;
    replace.replace = true;
    ASSERT_TRUE(OperationLogDayFile::append(dayFile(), record(QStringLiteral("12-20-2026 10:00:00")), replace));
    ASSERT_TRUE(OperationLogDayFile::append(dayFile(), record(QStringLiteral("12-20-2026 11:00:00")), replace));
    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayFile());
    ASSERT_EQ(read.records.size(), 1);
    EXPECT_EQ(read.records.first().datetime(), "12-20-2026 11:00:00");
}

TEST_F(DayFileTest, ConcurrentWritersLoseNoRecord)
{
    constexpr int kThreads = 6, kEach = 15;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([this, t] {
            for (int i = 0; i < kEach; ++i)
                OperationLogDayFile::append(dayFile(),
                                            record(QStringLiteral("12-20-2026 10:%1:%2").arg(t, 2, 10, QLatin1Char('0')).arg(i, 2, 10, QLatin1Char('0'))),
                                            {});
        }));
        threads.back()->start();
    }
    for (auto &t : threads)
        t->wait();
    const OperationLogDayFile::ReadResult read = OperationLogDayFile::read(dayFile());
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.records.size(), kThreads * kEach);
}

TEST(LogNode, NamesOfCodesAndLogs)
{
    EXPECT_EQ(LogNode::getOpName(1), "Backup");
    EXPECT_EQ(LogNode::getOpName(14), "Local Scheduled Backup");
    EXPECT_EQ(LogNode::getOpName(16), "Local Delete");
    EXPECT_TRUE(LogNode::getOpName(17).isNull());
    LogNode cdp;
    cdp.setOptype(QStringLiteral("7"));
    cdp.setLogfile(QStringLiteral("/x/Backup/ 12-20-2026-00-00-00"));
    EXPECT_EQ(cdp.getLogName(), "12-20-2026_cdp");
    EXPECT_EQ(OperationLogDayFile::fileNameForDate(QDate(2026, 12, 20), OperationLogDayFile::Kind::ContinuousProtection),
              "12-20-2026_cdp.xml");
}

} // namespace
