// The stand-in's forms for deduplicating accounts: the index run over the
// account's change journal, link runs over link lines, and the paged
// listing of the account's files, each run as a real process.
#include "TestRoot.h"

#include "model/HVXMLParserController.h"
#include "platform/PropertyList.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

#ifdef SVVORN_STANDIN
const QString kStandin = QStringLiteral(SVVORN_STANDIN);
#else
const QString kStandin;
#endif

const QString kSeparator = QString::fromUtf8("27\xCE\xB1/\xC3\x9F" "20");

struct Reply {
    int exitCode = -1;
    QList<QVariantMap> records;
    QStringList lines;
    QByteArray errors;
};

QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString padded(qint64 n)
{
    return QStringLiteral("%1").arg(n, 20, 10, QLatin1Char('0'));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SvvornDedupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kStandin.isEmpty())
            GTEST_SKIP() << "the svvorn stand-in is not built";
        ::chmod(QFile::encodeName(mRoot.makeDir("/run/secrets")).constData(), 0700);
        mPasswordFile = mRoot.writeFile("/run/secrets/pw", "pw");
        ::chmod(QFile::encodeName(mPasswordFile).constData(), 0600);
        setRecord({});
    }

    QString account() const { return mRoot.file("/var/lib/solvane-standin/store/s1/bob"); }
    QString stored(const QString &path) const { return account() + "/files" + path; }
    void setRecord(QVariantMap record)
    {
        record.insert("password", "pw");
        mRoot.makeDir("/var/lib/solvane-standin/store/s1/bob/files");
        ASSERT_TRUE(PropertyList::writeFile(account() + "/account.plist", record));
    }

    Reply run(const QStringList &arguments)
    {
        QProcess p;
        p.start(kStandin, QStringList{"--encode", "--xml-output", "--password-file=" + mPasswordFile} + arguments
                              + QStringList{"--port=443", "bob@s1::home/"});
        EXPECT_TRUE(p.waitForFinished(20000));
        Reply reply;
        reply.exitCode = p.exitCode();
        reply.errors = p.readAllStandardError();
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            if (line.isEmpty())
                continue;
            reply.lines << QString::fromUtf8(line);
            HVXMLParserController parser(line);
            parser.parseXML();
            for (QVariantMap item : parser.iTemArray()) {
                item.remove("pad");
                reply.records << item;
            }
        }
        return reply;
    }

    QString list(const QString &name, const QStringList &lines)
    {
        return mRoot.writeFile("/work/" + name, lines.join('\n').toUtf8());
    }

    // A dedup upload line of a local file.
    QString dedupLine(const QString &path, const QString &seek)
    {
        const QByteArray content = readAll(path);
        return QStringLiteral("%1:%2$%3$%4$f1$d1$%5")
            .arg(path, md5(content), padded(QFileInfo(path).lastModified().toSecsSinceEpoch()),
                 padded(content.size()), seek);
    }

    Reply upload(const QStringList &files, const QString &device)
    {
        QStringList lines;
        for (const QString &f : files)
            lines << dedupLine(f, "seek-" + QFileInfo(f).fileName());
        return run({"--relative", "--device-id=" + device, "--files-from=" + list("up", lines), "/"});
    }

    Reply index(qint64 from, const QString &device)
    {
        return run({"--search", "--file-index64=" + QString::number(from), "--app-index64", "--device-id=" + device,
                    "--o=/dev/stdout"});
    }

    QList<QJsonObject> runLog() const
    {
        QList<QJsonObject> out;
        for (const QByteArray &line : readAll(mRoot.file("/var/lib/solvane-standin/store/runs.jsonl")).split('\n'))
            if (!line.isEmpty())
                out << QJsonDocument::fromJson(line).object();
        return out;
    }

    TestRoot mRoot;
    QString mPasswordFile;
};

TEST_F(SvvornDedupTest, IndexRunReportsWhatOtherDevicesChangedAfterThePosition)
{
    const QString a = mRoot.writeFile("/home/bob/a.txt", "alpha");
    const QString b = mRoot.writeFile("/home/bob/b.txt", "beta");
    ASSERT_EQ(upload({a, b}, "dev-A").exitCode, 0);
    setRecord({{"last_recreate_time", "1700000000000"}});

    // Another device sees both uploads, then the new position.
    Reply other = index(0, "dev-B");
    ASSERT_EQ(other.exitCode, 0) << other.errors.constData();
    ASSERT_EQ(other.records.size(), 3);
    EXPECT_EQ(other.records.at(0).value("fname").toString(), a);
    EXPECT_EQ(other.records.at(0).value("restype").toString(), "F");
    EXPECT_EQ(other.records.at(0).value("fullpath_seekid").toString(), "seek-a.txt");
    EXPECT_EQ(other.records.at(1).value("index").toString(), "2");
    EXPECT_EQ(other.records.at(2).value("index").toString(), "2");
    EXPECT_EQ(other.records.at(2).value("last_recreate_time").toString(), "1700000000000");
    for (const QString &line : other.lines)
        EXPECT_GT(line.size(), 30) << line.toStdString();

    // The uploading device sees only the position; a later deletion by
    // another device is reported as such.
    Reply same = index(0, "dev-A");
    ASSERT_EQ(same.records.size(), 1);
    EXPECT_EQ(same.records.at(0).value("index").toString(), "2");
    const QString items = list("del", {a.mid(1)});
    ASSERT_EQ(run({"--delete-items", "--device-id=dev-B", "--files-from=" + items}).exitCode, 0);
    Reply after = index(2, "dev-A");
    ASSERT_EQ(after.records.size(), 2);
    EXPECT_EQ(after.records.at(0).value("fname").toString(), a);
    EXPECT_EQ(after.records.at(1).value("index").toString(), "3");

    // Positions the journal cannot continue from.
    setRecord({{"index_floor", 2}});
    struct Case {
        qint64 from;
        QString expected;
    };
    for (const Case &c : {Case{1, "-1"}, Case{4, "-1"}, Case{3, "3"}}) {
        const Reply r = index(c.from, "dev-A");
        ASSERT_FALSE(r.records.isEmpty()) << c.from;
        EXPECT_EQ(r.records.last().value("index").toString(), c.expected) << c.from;
    }
    EXPECT_NE(index(0, "").errors.toLower().indexOf("invalid device id"), -1);
}

TEST_F(SvvornDedupTest, LinkRunStoresALinkToContentTheAccountHolds)
{
    const QString a = mRoot.writeFile("/home/bob/a.txt", "same bytes");
    const QString copy = mRoot.writeFile("/home/bob/sub/copy.txt", "same bytes");
    const QString other = mRoot.writeFile("/home/bob/other.txt", "other bytes");
    ASSERT_EQ(upload({a}, "dev-A").exitCode, 0);

    const QString tail = "$1$NA$0";
    const QStringList lines{
        dedupLine(copy, "s-copy") + kSeparator + a + tail,
        dedupLine(other, "s-other") + kSeparator + a + tail,          // content differs
        dedupLine(copy, "s-c2") + kSeparator + "/home/bob/nowhere" + tail,
        dedupLine(copy, "s-c3") + kSeparator + "NA" + tail,            // a target with ":"
    };
    const QString linkList = list("File_0", lines);
    const Reply r = run({"--device-id=dev-A", "--files-from=" + linkList, "--create-link", "--o=/dev/stdout"});
    ASSERT_EQ(r.exitCode, 0) << r.errors.constData();
    ASSERT_EQ(r.records.size(), 4);
    const QStringList expected{"SUCCESS", "CHECKSUM MISMATCH", "TARGET NOT FOUND", "TARGET NOT FOUND"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.records.at(i).value("status").toString(), expected.at(i)) << i;
        EXPECT_GE(r.lines.at(i).size(), 76);
    }
    EXPECT_EQ(r.records.at(0).value("fname").toString(), copy);
    EXPECT_EQ(r.records.at(0).value("fileSize").toString(), "10");
    EXPECT_EQ(r.records.at(0).value("checksum").toString(), md5("same bytes"));
    EXPECT_EQ(r.records.at(0).value("fullPathSeekID").toString(), "s-copy");
    // A link not made names its list line, and is on the error stream too.
    EXPECT_EQ(r.records.at(1).value("fname").toString(), dedupLine(other, "s-other"));
    EXPECT_EQ(r.errors.count("CHECKSUM MISMATCH"), 1);
    EXPECT_EQ(r.errors.count("TARGET NOT FOUND"), 2);
    EXPECT_EQ(r.errors.count("SUCCESS"), 0);

    // One copy of the content: the link shares the stored file.
    struct stat target {}, link {};
    ASSERT_EQ(::stat(QFile::encodeName(stored(a)).constData(), &target), 0);
    ASSERT_EQ(::stat(QFile::encodeName(stored(copy)).constData(), &link), 0);
    EXPECT_EQ(target.st_ino, link.st_ino);
    EXPECT_FALSE(QFileInfo::exists(stored(other)));

    // Linked again: in sync.
    const Reply again = run({"--device-id=dev-A", "--files-from=" + list("File_1", {lines.at(0)}), "--create-link",
                             "--o=/dev/stdout"});
    ASSERT_EQ(again.records.size(), 1);
    EXPECT_EQ(again.records.at(0).value("status").toString(), "FILE IN SYNC");

    // The run log names what each run uploaded and linked, and no secret.
    const QList<QJsonObject> log = runLog();
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log.at(0).value("uploaded").toArray(), QJsonArray{a});
    EXPECT_EQ(log.at(0).value("linked").toArray(), QJsonArray());
    EXPECT_EQ(log.at(1).value("linked").toArray(), QJsonArray{copy});
    EXPECT_EQ(log.at(1).value("uploaded").toArray(), QJsonArray());
    EXPECT_EQ(log.at(2).value("linked").toArray(), QJsonArray());
    for (const QJsonObject &o : log)
        EXPECT_FALSE(QJsonDocument(o).toJson().contains("\"pw\""));
}

TEST_F(SvvornDedupTest, PagedListingResumesAfterTheRowAndEndsWithItemsFoundZero)
{
    QStringList files;
    for (int i = 0; i < 5; ++i)
        files << mRoot.writeFile(QStringLiteral("/home/bob/f%1.txt").arg(i), QByteArray("content ") + char('0' + i));
    ASSERT_EQ(upload(files.mid(0, 4), "dev-A").exitCode, 0);
    // A file laid into the store without an upload is listed as well.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(stored(files.at(4))).path()));
    ASSERT_TRUE(QFile::copy(files.at(4), stored(files.at(4))));

    auto page = [&](const QString &row) {
        return run({"--search", "--dedup-search", "--device-id=dev-A", "--file", "--o=/dev/stdout", "--proxy=",
                    "--rowid=" + row, "--limit=2"});
    };
    QStringList seen;
    QString row = "0";
    int pages = 0;
    for (bool end = false; !end && pages < 5; ++pages) {
        const Reply r = page(row);
        ASSERT_EQ(r.exitCode, 0) << r.errors.constData();
        end = r.lines.last() == "<item items_found=\"0\" />";
        for (int i = 0; i < r.records.size(); ++i) {
            const QVariantMap &rec = r.records.at(i);
            if (rec.contains("items_found"))
                continue;
            EXPECT_GT(r.lines.at(i).size(), 100);
            EXPECT_EQ(rec.value("checksum").toString(), md5(readAll(rec.value("fname").toString())));
            EXPECT_EQ(rec.value("version").toString(), "1");
            seen << rec.value("fname").toString();
            row = rec.value("ref_id").toString();
        }
    }
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(seen, files);
    // After the last row: nothing but the end.
    const Reply last = page(row);
    ASSERT_EQ(last.lines.size(), 1);
    EXPECT_EQ(last.lines.at(0), "<item items_found=\"0\" />");
    EXPECT_NE(run({"--search", "--dedup-search", "--file", "--rowid=0", "--limit=2"}).errors.indexOf("invalid device id"),
              -1);
}

} // namespace

// A listing of the trash that names a device shows what that device's
// runs deleted: the deleted items, the folders above them and what lies
// below a deleted folder; hand-laid trash and other devices' deletions
// stay out. Without a device the whole trash lists.
TEST_F(SvvornDedupTest, TrashListingOfADeviceShowsWhatThatDeviceDeleted)
{
    const QString a = mRoot.writeFile("/home/bob/docs/a.txt", "alpha");
    const QString b = mRoot.writeFile("/home/bob/docs/b.txt", "beta");
    const QString c = mRoot.writeFile("/home/bob/pics/c.jpg", "gamma");
    ASSERT_EQ(upload({a, b, c}, "dev-A").exitCode, 0);
    ASSERT_EQ(run({"--delete-items", "--device-id=dev-A", "--files-from=" + list("delA", {a.mid(1)})}).exitCode, 0);
    ASSERT_EQ(run({"--delete-items", "--device-id=dev-B", "--files-from=" + list("delB", {b.mid(1)})}).exitCode, 0);
    const QString folderB = c.mid(1).section('/', 0, -2);
    ASSERT_EQ(run({"--delete-items", "--device-id=dev-B", "--files-from=" + list("delC", {folderB})}).exitCode, 0);

    auto names = [&](const QString &device, const QString &path) {
        QProcess p;
        QStringList args{"--encode", "--xml-output", "--password-file=" + mPasswordFile, "--auth-list", "--trash"};
        if (!device.isEmpty())
            args << "--device-id=" + device;
        p.start(kStandin, args + QStringList{"--port=443", "bob@s1::home/" + path});
        EXPECT_TRUE(p.waitForFinished(20000));
        QStringList out;
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            HVXMLParserController parser(line);
            parser.parseXML();
            for (const QVariantMap &item : parser.iTemArray())
                out << item.value("fname").toString();
        }
        out.sort();
        return out;
    };
    const QString docs = a.mid(1).section('/', 0, -2);
    struct Case {
        QString device, path;
        QStringList expected;
    };
    const QString top = a.mid(1).section('/', 0, 0);
    for (const Case &k : {Case{"dev-A", docs, {"a.txt"}}, Case{"dev-B", docs, {"b.txt"}},
                          Case{"", docs, {"a.txt", "b.txt"}}, Case{"dev-A", "", {top}},
                          Case{"dev-B", folderB, {"c.jpg"}}, Case{"dev-A", folderB, {}}, Case{"dev-C", "", {}}})
        EXPECT_EQ(names(k.device, k.path), k.expected) << k.device.toStdString() << " " << k.path.toStdString();

    // Trash laid out by hand belongs to no device.
    ASSERT_TRUE(QDir().mkpath(account() + "/trash/files/loose"));
    EXPECT_EQ(names("dev-A", "").size(), 1);
    EXPECT_EQ(names("", "").size(), 2);
}
