// The storage-service utility stand-in's last-file-index command: one
// record with the device's index and the account's last index rebuild.
#include "TestRoot.h"

#include "model/HVXMLParserController.h"
#include "platform/PropertyList.h"

#include <QFile>
#include <QProcess>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

#ifdef SVVORN_STANDIN
const QString kStandin = QStringLiteral(SVVORN_STANDIN);
#else
const QString kStandin;
#endif

// The outcome of one run: the parsed records with their padding removed, and the raw error text
// for message checks.
struct Reply {
    int exitCode = -1;
    QList<QVariantMap> records;
    QByteArray errors;
};

class SvvornFileIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kStandin.isEmpty())
            GTEST_SKIP() << "the svvorn stand-in is not built";
        ::chmod(QFile::encodeName(mRoot.makeDir("/run/secrets")).constData(), 0700);
        mPasswordFile = mRoot.writeFile("/run/secrets/pw", "pw");
        ::chmod(QFile::encodeName(mPasswordFile).constData(), 0600);
        // The path alone is set here. The record is written by the tests, since its content is
        // what they vary.
        mRecord = mRoot.file("/var/lib/solvane-standin/store/s1/bob/account.plist");
        mRoot.makeDir("/var/lib/solvane-standin/store/s1/bob/files");
    }

    // The daemon's command line of the fetch, with the given device option.
    Reply run(const QString &deviceOption)
    {
        QProcess p;
        p.start(kStandin, QStringList{"--xml-output", "--fileindex-last", deviceOption, "--proxy=", "--encode",
                                       "--password-file=" + mPasswordFile, "--pvt-key=", "--port=443",
                                       "bob@s1::home/"});
        // A timeout is recorded as a failure, but the reply is still built from whatever was
        // printed.
        EXPECT_TRUE(p.waitForFinished(20000));
        Reply reply;
        reply.exitCode = p.exitCode();
        reply.errors = p.readAllStandardError();
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            // Splitting at newlines leaves an empty piece after the final one, which is no
            // document to parse.
            if (line.isEmpty())
                continue;
            HVXMLParserController parser(line);
            parser.parseXML();
            for (QVariantMap item : parser.iTemArray()) {
                // The padding is no part of the answer; with it gone a record can be compared as a
                // whole map.
                item.remove("pad");
                reply.records << item;
            }
        }
        return reply;
    }

    TestRoot mRoot;
    QString mPasswordFile;
    QString mRecord;
};

TEST_F(SvvornFileIndexTest, AnswersTheDevicesIndexAndTheLastRebuild)
{
    // One account record, the device asked for, and the exact fields the answer must hold.
    struct Case {
        const char *name;
        QVariantMap record;
        QString device;
        QVariantMap expected;
    };
    // One index is stored as text and one as a number. Both must come back as text, so 12 is
    // expected as "12".
    const QVariantMap indexes{{"dev-1", "4711"}, {"dev-2", 12}};
    // The second record has no rebuild time, and the answer must then leave that field out instead
    // of sending an empty one. In the third, dev-3 is not among the indexes: its index is "0",
    // while the account's rebuild time "5" is still given.
    const Case cases[] = {
        {"known device", {{"file_index", indexes}, {"last_recreate_time", "1700000000000000000"}}, "dev-1",
         {{"index", "4711"}, {"last_recreate_time", "1700000000000000000"}}},
        {"index as a number", {{"file_index", indexes}}, "dev-2", {{"index", "12"}}},
        {"a new device", {{"file_index", indexes}, {"last_recreate_time", "5"}}, "dev-3",
         {{"index", "0"}, {"last_recreate_time", "5"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap record = c.record;
        // Added to each case so that the record agrees with the password file; without it the run
        // would end in a password mismatch.
        record.insert("password", "pw");
        ASSERT_TRUE(PropertyList::writeFile(mRecord, record));
        const Reply reply = run("--device-id=" + c.device);
        EXPECT_EQ(reply.exitCode, 0) << reply.errors.toStdString();
        ASSERT_EQ(reply.records.size(), 1);
        // Comparing the whole map also catches a field too many, not just a wrong value.
        EXPECT_EQ(reply.records.first(), c.expected);
    }
}

TEST_F(SvvornFileIndexTest, RefusesARunWithoutDeviceOrPassword)
{
    // The password is right here, so the empty device id is the one reason left for exit code 1.
    ASSERT_TRUE(PropertyList::writeFile(mRecord, QVariantMap{{"password", "pw"}}));
    Reply reply = run("--device-id=");
    EXPECT_EQ(reply.exitCode, 1);
    EXPECT_TRUE(reply.errors.contains("svvorn error: Invalid device id"));
    EXPECT_TRUE(reply.records.isEmpty());

    // Now the device id is filled in and the stored password differs from the file's "pw", which
    // must give exit code 5 and no record.
    ASSERT_TRUE(PropertyList::writeFile(mRecord, QVariantMap{{"password", "other"}}));
    reply = run("--device-id=dev-1");
    EXPECT_EQ(reply.exitCode, 5);
    EXPECT_TRUE(reply.errors.contains("password mismatch"));
    EXPECT_TRUE(reply.records.isEmpty());
}

} // namespace
