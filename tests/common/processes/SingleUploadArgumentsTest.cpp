// The single-run uploader's command lines, as the storage-service stand-in
// received them, for each kind of upload (session logs, thumbnails,
// attribute lists of a named device, image metadata) in the daemon's and
// the application's forms, and a failure that the utility reports only on
// its error stream or in its error file.
#include "SvvornRuns.h"
#include "TestRoot.h"

#include "platform/PropertyList.h"
#include "processes/Backup.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

#ifdef SVVORN_STANDIN

// Keeps only the last state and the last error a run reports, since a later call overwrites the
// earlier one. Each case makes its own Outcome, so nothing carries over between cases.
class Outcome : public BackupStateUpdater {
public:
    void OperationState(int s) override { state = s; }
    void errorOccuredDuringOperation(const QString &e) override { error = e; }
    // -1 is neither of the values the tests expect (1 after a successful upload, 0 after a failed
    // one), so a run that never reports its state fails the check.
    int state = -1;
    QString error;
};

// Each test gets a new temporary root holding one account in the store, an upload folder, a list
// of files and the path of an error file. The table tests rewrite the list and the error file
// before each case.
class SingleUploadArguments : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        const QString account = mRoot.makeDir(QStringLiteral("/var/lib/solvane-standin/store/store1.example/alice"));
        // A fatal failure here ends SetUp and the test body does not run. The password has to be
        // the one each Backup is given below.
        ASSERT_TRUE(PropertyList::writeFile(account + QStringLiteral("/account.plist"),
                                            QVariantMap{{QStringLiteral("password"), QStringLiteral("alice-pw")}}));
        // The trailing slash belongs to the value: the tests look for the folder in the command
        // line by exact match.
        mSource = mRoot.makeDir(QStringLiteral("/work/upload")) + u'/';
        mRoot.writeFile(QStringLiteral("/work/upload/a.txt"), "a");
        mList = mRoot.file(QStringLiteral("/work/list"));
        // The list names files from the source folder down, so "/a.txt" stands for
        // /work/upload/a.txt.
        mRoot.writeFile(QStringLiteral("/work/list"), "/a.txt");
        mErrorFile = mRoot.file(QStringLiteral("/work/error.rtf"));
        // A thumbnail is taken only beside its image on the server.
        mRoot.writeFile(QStringLiteral("/work/upload/a.jpg_THSML"), "thumbnail");
        // The runs upload to "/logs/", which is files/logs in the account's store, so this a.jpg
        // is the image that a.jpg_THSML needs beside it.
        mRoot.writeFile(QStringLiteral("/var/lib/solvane-standin/store/store1.example/alice/files/logs/a.jpg"), "image");
    }
    QString store() const { return mRoot.file(QStringLiteral("/var/lib/solvane-standin/store")); }

    TestRoot mRoot;
    QString mSource, mList, mErrorFile;
};

// Runs one upload per row and checks its line from both ends: the first arguments against the
// row's head, then those around the source folder, whose order is fixed.
TEST_F(SingleUploadArguments, EachKindOfUploadHasItsOwnLine)
{
    // "--encode" goes only with the account's key file in its encoded
    // form; the password file goes either way.
    const struct {
        const char *kind;
        // encodedKey says whether the key file exists on disk during the run; its path is handed
        // over either way.
        bool log, thumbnail, encodedKey;
        // Empty means a run without a device name; the check of the line's end tests the first
        // character for this.
        const char *nick;
        QStringList head;        // the line's first arguments
        // An entry of present must equal a whole argument, so "--proxy=" asks for that option with
        // nothing after the sign. An entry of absent is a beginning, so "--o=" rules out the
        // option with any value.
        QStringList present, absent;
    } cases[] = {
        {"session logs", true, false, true, "",
         {"--backup-log", "--relative", "--timeout=90", "--encode", "--password-file="},
         {"--proxy="},
         {"--thumbnail", "--attrib-ornt2", "--nick-name=", "--device-id=", "--xml-output", "--e=", "--o="}},
        {"session logs, key not encoded", true, false, false, "",
         {"--backup-log", "--relative", "--timeout=90", "--password-file="},
         {},
         {"--encode"}},
        {"thumbnails", false, true, true, "",
         {"--relative", "--timeout=90", "--encode"},
         {"--thumbnail"},
         {"--backup-log", "--nick-name=", "--device-id="}},
        {"attribute lists of a device", false, false, false, "Laptop",
         {"--relative", "--timeout=90", "--password-file="},
         {},
         {"--backup-log", "--thumbnail", "--encode"}},
    };
    const QString keyFile = mRoot.file(QStringLiteral("/home/alice/keyENCL"));
    for (const auto &c : cases) {
        // The record of runs is cleared so that the check for exactly one run counts this case
        // alone. The key file goes too, or the second row would still find the one written for the
        // first.
        QFile::remove(store() + QStringLiteral("/runs.jsonl"));
        QFile::remove(keyFile);
        if (c.encodedKey)
            mRoot.writeFile(QStringLiteral("/home/alice/keyENCL"), "encoded key");
        mRoot.writeFile(QStringLiteral("/work/list"), c.thumbnail ? "/a.jpg_THSML" : "/a.txt");
        // The error file has a say in the result, so text left from an earlier case must not be
        // there.
        mRoot.writeFile(QStringLiteral("/work/error.rtf"), "");
        // The capital in "Alice" gives the check of the target its point: the store and the
        // expected line both have "alice".
        Backup run(QStringLiteral(SVVORN_STANDIN), QStringLiteral("Alice"), QStringLiteral("alice-pw"),
                   QStringLiteral("--port=443"), QStringLiteral("store1.example"), mErrorFile, mSource,
                   QStringLiteral("/logs/"), false, true, true, QString(), 0);
        Outcome outcome;
        run.SetDelegate(&outcome);
        run.setUploadLogFlag(c.log);
        run.setThumbnailUploadFlag(c.thumbnail);
        run.setNickName(QString::fromLatin1(c.nick));
        // The id is set in every case, yet the rows without a name expect no "--device-id=": the
        // id goes out only together with the name.
        run.setDeviceID(QStringLiteral("dev-7"));
        run.setEncodedKeyFile(keyFile);
        // The upload is over when the call returns, so the state and the recorded line can be read
        // straight after it.
        EXPECT_EQ(run.BackupData(mList, QString()), 0) << c.kind << ": " << outcome.error.toStdString();
        EXPECT_EQ(outcome.state, 1) << c.kind;

        // (The stand-in's notes of thumbnails stored carry no arguments.)
        QList<QStringList> runs = svvornRuns(store());
        // Such a note reads as an empty list of arguments, which is what is taken out here;
        // otherwise it would count as a run.
        runs.removeAll(QStringList());
        // This has to stop the test, because first() on an empty list is undefined.
        ASSERT_EQ(runs.size(), 1) << c.kind;
        const QStringList &line = runs.first();
        // mid() stops at the end of the list, so a line that is too short gives a shorter head and
        // fails the comparison instead of reading past the end.
        QStringList head = line.mid(0, c.head.size());
        // The password file's path is not known to the test, so only the option's name is
        // compared. The thumbnail row's head ends at "--encode" and is left as it is.
        if (!head.isEmpty() && head.last().startsWith(QStringLiteral("--password-file=")))
            head.last() = QStringLiteral("--password-file=");
        EXPECT_EQ(head, c.head) << c.kind << ": " << line.join(u' ').toStdString();
        for (const QString &p : c.present)
            EXPECT_TRUE(line.contains(p)) << c.kind << " lacks " << p.toStdString();
        for (const QString &a : c.absent)
            for (const QString &argument : line)
                EXPECT_FALSE(argument.startsWith(a)) << c.kind << " has " << argument.toStdString();
        // Goes with the daemon's form; the application's session log row lists the same option as
        // absent.
        EXPECT_TRUE(line.contains(QStringLiteral("--errlog-from=") + mErrorFile)) << c.kind;
        // The source folder, then the device's name and id, the port and the
        // account's folder on the server (the user name in lower case).
        const qsizetype source = line.indexOf(mSource);
        ASSERT_GE(source, 0) << c.kind;
        QStringList tail{QStringLiteral("--port=443"), QStringLiteral("alice@store1.example::home/logs/")};
        // For "Laptop" four arguments must follow the folder: --nick-name=Laptop,
        // --device-id=dev-7, --port=443 and the target. Without a name only the last two do.
        if (*c.nick)
            tail = QStringList{QStringLiteral("--nick-name=Laptop"), QStringLiteral("--device-id=dev-7")} + tail;
        // Takes everything up to the end of the line, so an extra argument after the target fails
        // as well.
        EXPECT_EQ(line.mid(source + 1), tail) << c.kind;
        // Read backwards from the folder: the list of files comes right before it and the
        // temporary folder before that.
        EXPECT_TRUE(line.at(source - 1).startsWith(QStringLiteral("--files-from="))) << c.kind;
        EXPECT_TRUE(line.at(source - 2).startsWith(QStringLiteral("--temp="))) << c.kind;
    }
}

TEST_F(SingleUploadArguments, AnErrorTheUtilityOnlyPrintsFailsTheUpload)
{
    // The utility's error stream is copied into the error file, which
    // decides the result; every run fails, the runner's retries too.
    mRoot.writeFile(QStringLiteral("/var/lib/solvane-standin/store/faults.json"),
                    R"json([{"text": "Permission denied (13)", "fail": true, "match": "--files-from", "count": 99}])json");
    // Starts empty, so the text found in it at the end can only come from this upload.
    mRoot.writeFile(QStringLiteral("/work/error.rtf"), "");
    Backup run(QStringLiteral(SVVORN_STANDIN), QStringLiteral("alice"), QStringLiteral("alice-pw"),
               QStringLiteral("--port=443"), QStringLiteral("store1.example"), mErrorFile, mSource,
               QStringLiteral("/logs/"), false, true, true, QString(), 0);
    Outcome outcome;
    run.SetDelegate(&outcome);
    EXPECT_EQ(run.BackupData(mList, QString()), -1);
    EXPECT_EQ(outcome.state, 0);
    EXPECT_TRUE(outcome.error.contains(QStringLiteral("Permission denied (13)"))) << outcome.error.toStdString();
    // In the daemon's form the error file is still there after the run, unlike the application's
    // outFile_ and errorFile_ files, which are removed.
    QFile errors(mErrorFile);
    ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
    EXPECT_TRUE(errors.readAll().contains("Permission denied (13)"));
}

TEST_F(SingleUploadArguments, TheApplicationsOwnLineForEachKind)
{
    // SetUp has chosen the daemon, so the kind must change before the first Backup is made.
    Program::setKind(ProgramKind::Application);
    const struct {
        const char *kind;
        bool log, thumbnail, metadata;
        // A null pointer means no fault. The field also picks the expected result: 0 and state 1
        // without a fault, -1 and state 0 with one.
        const char *fault;       // what the utility writes to its error file
        QStringList head;
        QStringList present, absent;
    } cases[] = {
        {"session logs", true, false, false, nullptr,
         {"--backup-log", "--relative", "--add-progress", "--timeout=120", "--encode", "--port=443", "--password-file="},
         {"--proxy="},
         {"--thumbnail", "--attrib-ornt2", "--errlog-from=", "--timeout=90"}},
        {"thumbnails", false, true, false, nullptr,
         {"--relative", "--add-progress", "--timeout=120", "--encode"},
         {"--thumbnail"},
         {"--backup-log", "--attrib-ornt2"}},
        {"image metadata", false, false, true, nullptr,
         {"--attrib-ornt2", "--timeout=120", "--encode"},
         {},
         {"--relative", "--add-progress", "--backup-log", "--thumbnail"}},
        {"a failure in the error file", true, false, false, "Permission denied (13)",
         {"--backup-log", "--relative", "--add-progress", "--timeout=120", "--encode"},
         {},
         {}},
    };
    for (const auto &c : cases) {
        QFile::remove(store() + QStringLiteral("/runs.jsonl"));
        // All rows share one store, so a fault is removed before each row and written again only
        // for a row that names one.
        QFile::remove(store() + QStringLiteral("/faults.json"));
        if (c.fault)
            mRoot.writeFile(QStringLiteral("/var/lib/solvane-standin/store/faults.json"),
                            QByteArray(R"json([{"text": ")json") + c.fault
                                + R"json(", "fail": true, "match": "--files-from", "count": 99}])json");
        mRoot.writeFile(QStringLiteral("/work/list"), c.thumbnail ? "/a.jpg_THSML" : "/a.txt");
        mRoot.writeFile(QStringLiteral("/work/error.rtf"), "");
        Backup run(QStringLiteral(SVVORN_STANDIN), QStringLiteral("Alice"), QStringLiteral("alice-pw"),
                   QStringLiteral("--port=443"), QStringLiteral("store1.example"), mErrorFile, mSource,
                   QStringLiteral("/logs/"), false, true, true, QString(), 0);
        Outcome outcome;
        run.SetDelegate(&outcome);
        run.setUploadLogFlag(c.log);
        run.setThumbnailUploadFlag(c.thumbnail);
        run.setshouldUpdateIMD(c.metadata);
        EXPECT_EQ(run.BackupData(mList, QString()), c.fault ? -1 : 0) << c.kind << ": " << outcome.error.toStdString();
        EXPECT_EQ(outcome.state, c.fault ? 0 : 1) << c.kind;
        if (c.fault)
            EXPECT_TRUE(outcome.error.contains(QLatin1String(c.fault))) << c.kind << ": " << outcome.error.toStdString();

        QList<QStringList> runs = svvornRuns(store());
        runs.removeAll(QStringList());
        // Holds for the failing row too: in the application's form this failure is not followed by
        // another run.
        ASSERT_EQ(runs.size(), 1) << c.kind;
        const QStringList &line = runs.first();
        QStringList head = line.mid(0, c.head.size());
        // Looks at the whole head, since the password option need not be its last argument in
        // every row. Here the port stands before it, while the daemon's line has the port after
        // the source folder.
        for (QString &argument : head)
            if (argument.startsWith(QStringLiteral("--password-file=")))
                argument = QStringLiteral("--password-file=");
        EXPECT_EQ(head, c.head) << c.kind << ": " << line.join(u' ').toStdString();
        for (const QString &p : c.present)
            EXPECT_TRUE(line.contains(p)) << c.kind << " lacks " << p.toStdString();
        for (const QString &a : c.absent)
            for (const QString &argument : line)
                EXPECT_FALSE(argument.startsWith(a)) << c.kind << " has " << argument.toStdString();
        // The output and error files lie beside the error list, named by
        // the run, and are gone after it.
        const QString folder = mRoot.file(QStringLiteral("/work"));
        // The rest of the file's name differs from run to run, so a pattern finds the option.
        // value() gives an empty string past the end, so a missing "--e=" fails the next check
        // without an invalid access.
        const qsizetype out = line.indexOf(QRegularExpression(QStringLiteral("^--o=") + folder + QStringLiteral("/outFile_.+")));
        ASSERT_GE(out, 0) << c.kind << ": " << line.join(u' ').toStdString();
        EXPECT_TRUE(line.value(out + 1).startsWith(QStringLiteral("--e=") + folder + QStringLiteral("/errorFile_"))) << c.kind;
        // Checked in the failing row as well: both files are removed whatever the result.
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral("outFile_*"), QStringLiteral("errorFile_*")}, QDir::Files),
                  QStringList())
            << c.kind;
        // The metadata's list names whole paths and the line no base folder.
        EXPECT_EQ(line.contains(mSource), !c.metadata) << c.kind;
        EXPECT_EQ(line.last(), QStringLiteral("alice@store1.example::home/logs/")) << c.kind;
    }
    // The list gives whole paths for metadata, so the copy lies under files/logs followed by the
    // full local path, not at files/logs/a.txt. The store is not cleared between rows, so the
    // metadata row's copy is still there after the loop.
    const QString metadataCopy = store() + QStringLiteral("/store1.example/alice/files/logs") + mSource + QStringLiteral("a.txt");
    EXPECT_TRUE(QFile::exists(metadataCopy)) << metadataCopy.toStdString();
    // The kind outlives the fixture, so it is put back for whatever test runs next.
    Program::setKind(ProgramKind::Daemon);
}

#endif

} // namespace
