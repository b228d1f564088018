// The storage-service utility stand-in's quota command: the record forms of
// the live quota and of the quota file, figures from the account record or
// measured in the store; the catalogue-kind record beside them.
#include "TestRoot.h"

#include "platform/PropertyList.h"
#include "settingskeys/Program.h"
#include "vorn/DataHandler.h"
#include "vorn/HVSYNCParser.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using Fields = QMap<QString, QString>;

// Collects the fields of one parsed line. The parser hands over the value before the key, the
// reverse of the order in which the map takes them.
class FieldsHandler : public DataHandler {
public:
    void Data(const QString &value, const QString &key) override { fields.insert(key, value); }
    void ClearData() override { fields.clear(); }
    Fields fields;
};

// An empty path makes SetUp skip, so the file builds without the program too.
QString standin()
{
#ifdef SVVORN_STANDIN
    return QStringLiteral(SVVORN_STANDIN);
#else
    return QString();
#endif
}

class SvvornQuotaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (standin().isEmpty())
            GTEST_SKIP() << "the svvorn stand-in is not built";
        const QString secrets = mRoot.makeDir("/run/secrets");
        ::chmod(QFile::encodeName(secrets).constData(), 0700);
        mPasswordFile = mRoot.writeFile("/run/secrets/pw", "pw");
        ::chmod(QFile::encodeName(mPasswordFile).constData(), 0600);
        const QString account = "/var/lib/solvane-standin/store/s1/bob";
        // The sizes make the expected sums: 300 + 20 in files, 100 in versions and 7 in the trash
        // give 427. The 5000 bytes under tmp would stand out at once if they were counted. The two
        // files under "files" are the expected file count.
        mRoot.writeFile(account + "/files/x/a.bin", QByteArray(300, 'a'));
        mRoot.writeFile(account + "/files/b.bin", QByteArray(20, 'b'));
        mRoot.writeFile(account + "/versions/ab/1", QByteArray(100, 'c'));
        mRoot.writeFile(account + "/trash/files/c.bin", QByteArray(7, 'd'));
        mRoot.writeFile(account + "/tmp/part", QByteArray(5000, 'e'));
        // The record is not written here, because each case stores a different one.
        mRecord = mRoot.file(account + "/account.plist");
    }

    // The fields of the records of one run, and its exit status.
    QList<Fields> run(const QStringList &command, int *exitCode)
    {
        QProcess p;
        p.start(standin(), QStringList{"--encode", "--password-file=" + mPasswordFile, "--xml-output"} + command);
        EXPECT_TRUE(p.waitForFinished(20000));
        *exitCode = p.exitCode();
        // The program kind is a global setting that the parser depends on, so it is kept here and
        // put back after the lines are read.
        const ProgramKind previous = Program::kind();
        Program::setKind(ProgramKind::Application);
        QList<Fields> records;
        for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
            // A new handler for each line keeps fields of one record from showing up in the next.
            FieldsHandler handler;
            // Lines for which the parser does not return 0 are passed over.
            if (HVSYNCParser::ParseLineStr(line, handler, 5) == 0)
                records.append(handler.fields);
        }
        // There is no return between the change and this line, so later tests find the kind they
        // had before.
        Program::setKind(previous);
        return records;
    }

    TestRoot mRoot;
    QString mPasswordFile;
    QString mRecord;
};

} // namespace

TEST_F(SvvornQuotaTest, RecordForms)
{
    const QStringList live = {"--get-quota", "--timeout=900", "--port=443", "bob@s1::home/"};
    const QStringList fromFile = {"--quota-fromfile", "--timeout=900", "--port=443", "bob@s1::home/"};
    const QStringList dbType = {"--db-type", "--port=443", "bob@s1::home/"};
    // An account record, the command to run on it, and the complete set of fields expected back.
    struct Case {
        const char *name;
        QVariantMap record;
        QStringList command;
        Fields expected;   // usedquota of a quota-file run: the figure only
    };
    // A figure in the record is given back as it stands, whether stored as text or number; one
    // that is not there is measured, and a missing total is left out. The quota-file form uses
    // other field names, usedquota and filecount in place of quota_used and files_count.
    const QList<Case> cases = {
        // Measured: files, versions and trash count (not transfers in
        // progress); two current files.
        {"measured, live", {}, live, {{"quota_used", "427"}, {"files_count", "2"}}},
        {"record, live",
         {{"quota_total", 5000000}, {"quota_used", "4096"}, {"quota_files", 3}},
         live,
         {{"totalquota", "5000000"}, {"quota_used", "4096"}, {"files_count", "3"}}},
        {"record, quota file", {{"quota_total", "77"}}, fromFile,
         {{"totalquota", "77"}, {"usedquota", "427"}, {"filecount", "2"}}},
        // The catalogue kind of the account record.
        {"new catalogue", {{"new_db", true}}, dbType, {{"message", "SUCCESS"}, {"desc", "new db"}}},
        {"old catalogue", {{"new_db", false}}, dbType, {{"message", "SUCCESS"}, {"desc", "old db"}}},
        {"no catalogue kind", {}, dbType, {{"message", "SUCCESS"}, {"desc", "old db"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap record = c.record;
        // Every run needs the matching password, and adding it here keeps the table to the
        // figures.
        record.insert("password", "pw");
        ASSERT_TRUE(PropertyList::writeFile(mRecord, record));
        int exitCode = -1;
        QList<Fields> records = run(c.command, &exitCode);
        EXPECT_EQ(exitCode, 0);
        ASSERT_EQ(records.size(), 1);
        Fields got = records.first();
        got.remove("pad");
        // Only the quota-file form has this field. From a value such as "427 2026/01/01 10:00:00"
        // the first group takes "427", since the time changes from run to run and could not be
        // compared.
        if (got.contains("usedquota")) {
            // The quota file's figure is followed by the time it was taken.
            static const QRegularExpression form("^(\\d+) \\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}$");
            const QRegularExpressionMatch m = form.match(got.value("usedquota"));
            ASSERT_TRUE(m.hasMatch()) << got.value("usedquota").toStdString();
            got.insert("usedquota", m.captured(1));
        }
        // The whole map is compared, so an unexpected field fails the case as well.
        EXPECT_EQ(got, c.expected);
    }

    // A quota request names the account alone.
    int exitCode = -1;
    // The extra "/tmp" operand must make the request fail with code 1 and without a record.
    EXPECT_TRUE(run({"--get-quota", "--port=443", "/tmp", "bob@s1::home/"}, &exitCode).isEmpty());
    EXPECT_EQ(exitCode, 1);
}
