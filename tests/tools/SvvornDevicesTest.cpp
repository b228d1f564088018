// The storage-service utility stand-in's device commands of a
// deduplicating account: list, create and link, kept in the account
// record's "devices" array.
#include "TestRoot.h"

#include "model/HVXMLParserController.h"
#include "platform/PropertyList.h"

#include <QFile>
#include <QProcess>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

#ifdef SVVORN_STANDIN
// The definition must expand to a string literal, because QStringLiteral takes nothing else.
const QString kStandin = QStringLiteral(SVVORN_STANDIN);
#else
// Without the build definition the path stays empty and SetUp skips, so the file compiles whether
// or not the program was built.
const QString kStandin;
#endif

// What one run left behind. The exit code starts at -1, and devices gathers the records of all
// output lines in the order printed.
struct Reply {
    int exitCode = -1;
    QString output;
    QString errors;
    QList<QVariantMap> devices;
};

class SvvornDevicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kStandin.isEmpty())
            GTEST_SKIP() << "the svvorn stand-in is not built";
        ::chmod(QFile::encodeName(mRoot.makeDir("/run/secrets")).constData(), 0700);
        // The file's content has to equal the "password" written to the account record below. Its
        // mode is narrowed to 0600 because the program refuses a password file that group or
        // others may read.
        mPasswordFile = mRoot.writeFile("/run/secrets/pw", "pw");
        ::chmod(QFile::encodeName(mPasswordFile).constData(), 0600);
        // The folders s1 and bob are the server and user of the operand "bob@s1::home/" in run(),
        // so both places have to change together.
        mRecord = mRoot.file("/var/lib/solvane-standin/store/s1/bob/account.plist");
        mRoot.makeDir("/var/lib/solvane-standin/store/s1/bob/files");
        PropertyList::writeFile(mRecord, QVariantMap{{"password", "pw"}, {"dedup", "on"}});
    }

    Reply run(const QStringList &command)
    {
        QProcess p;
        p.start(kStandin, QStringList{"--encode", "--password-file=" + mPasswordFile, "--xml-output", "--pvt-key="}
                              + command + QStringList{"--port=443", "bob@s1::home/"});
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. After a timeout the reply is still filled and returned.
        EXPECT_TRUE(p.waitForFinished(20000));
        Reply reply;
        reply.exitCode = p.exitCode();
        reply.output = QString::fromUtf8(p.readAllStandardOutput());
        reply.errors = QString::fromUtf8(p.readAllStandardError());
        for (const QString &line : reply.output.split('\n')) {
            // Plain text such as "No devices found" is left to the output field; a line opening
            // with "<" is parsed as a document of its own.
            if (!line.startsWith("<"))
                continue;
            HVXMLParserController parser(line.toUtf8());
            parser.parseXML();
            reply.devices += parser.iTemArray();
        }
        return reply;
    }

    // Apart from the nickname the arguments are fixed, so when a second create is refused the
    // nickname is what made the difference.
    Reply create(const QString &nickname)
    {
        return run({"--create-bucket", "--timeout=900", "--nick-name=" + nickname, "--uid=machine-1",
                    "--os=Mac OS X 12", "--location=nobody", "--bucket-type=D"});
    }

    // Reads the record from disk at each call and so sees what the finished process wrote. A
    // record without "devices" gives an empty list.
    QVariantList storedDevices() const
    {
        return PropertyList::readDictionary(mRecord).value("devices").toList();
    }

    TestRoot mRoot;
    QString mPasswordFile;
    QString mRecord;
};

TEST_F(SvvornDevicesTest, CreatesListsAndLinksDevices)
{
    // The account record starts without a "devices" entry, and an empty list is still a successful
    // run.
    Reply none = run({"--list-device"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.output.trimmed(), "No devices found");

    // A nickname with the characters XML must escape comes back equal.
    const QString nickname = "Bob's \"Mac\" & <co>";
    Reply created = create(nickname);
    ASSERT_EQ(created.exitCode, 0) << created.errors.toStdString();
    // Fatal, because first() below must not be called on an empty list.
    ASSERT_EQ(created.devices.size(), 1);
    const QVariantMap device = created.devices.first();
    EXPECT_EQ(device.value("nick_name").toString(), nickname);
    EXPECT_EQ(device.value("device_id").toString().size(), 16);
    EXPECT_EQ(device.value("bucket_type"), "D");
    EXPECT_EQ(device.value("uid"), "machine-1");
    EXPECT_EQ(device.value("loc"), "nobody");
    EXPECT_EQ(device.value("os"), "Mac OS X 12");
    EXPECT_FALSE(device.value("server_root").toString().isEmpty());
    ASSERT_EQ(storedDevices().size(), 1);

    // The nickname is already taken, so the run must fail with its message and print no record.
    Reply again = create(nickname);
    EXPECT_NE(again.exitCode, 0);
    EXPECT_TRUE(again.errors.contains("bucket exists with same nick name"));
    EXPECT_TRUE(again.devices.isEmpty());

    Reply second = create("Other");
    ASSERT_EQ(second.exitCode, 0);
    // value(0) yields an empty map when there is no record, where at(0) would abort the test
    // program.
    EXPECT_NE(second.devices.value(0).value("device_id"), device.value("device_id"));
    EXPECT_NE(second.devices.value(0).value("server_root"), device.value("server_root"));

    Reply listed = run({"--list-device"});
    ASSERT_EQ(listed.devices.size(), 2);
    // Devices are listed in the order they were created, so the first nickname stays in front.
    EXPECT_EQ(listed.devices.at(0).value("nick_name").toString(), nickname);

    // The link takes the wrapped id; the device keeps its id and root.
    const QString raw = device.value("device_id").toString();
    // The 16 characters of the id get four characters on either side, 24 in all, and the reply
    // must carry the bare 16 again.
    Reply linked = run({"--link-bucket", "--nick-name=New", "--uid=machine-2", "--device-id=q7sd" + raw + "x2lv",
                        "--os=Mac OS X 13", "--location=alice", "--bucket-type=D"});
    ASSERT_EQ(linked.exitCode, 0) << linked.errors.toStdString();
    ASSERT_EQ(linked.devices.size(), 1);
    EXPECT_EQ(linked.devices.first().value("device_id").toString(), raw);
    EXPECT_EQ(linked.devices.first().value("server_root"), device.value("server_root"));
    // The linked device was created first and is still the first entry: its name, uid and location
    // were changed in place.
    const QVariantMap stored = storedDevices().first().toMap();
    EXPECT_EQ(stored.value("nick_name"), "New");
    EXPECT_EQ(stored.value("uid"), "machine-2");
    EXPECT_EQ(stored.value("loc"), "alice");

    // Two ids that must fail: one wrapped like a real id but unknown to the account, and one that
    // is known but lacks the wrapping.
    for (const QString &id : {QString("q7sdunknownx2lv"), QString(raw)}) {
        Reply refused = run({"--link-bucket", "--nick-name=X", "--device-id=" + id});
        EXPECT_NE(refused.exitCode, 0) << id.toStdString();
        EXPECT_TRUE(refused.errors.contains("Invalid device id")) << id.toStdString();
    }
}

} // namespace
