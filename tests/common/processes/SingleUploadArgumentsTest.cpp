// The single-run uploader's command lines, as the storage-service stand-in
// received them, for each kind of upload (session logs, thumbnails,
// attribute lists of a named device), and a failure that the utility
// reports only on its error stream.
#include "SvvornRuns.h"
#include "TestRoot.h"

#include "platform/PropertyList.h"
#include "processes/Backup.h"
#include "settingskeys/Program.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

#ifdef SVVORN_STANDIN

class Outcome : public BackupStateUpdater {
public:
    void OperationState(int s) override { state = s; }
    void errorOccuredDuringOperation(const QString &e) override { error = e; }
    int state = -1;
    QString error;
};

class SingleUploadArguments : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        const QString account = mRoot.makeDir(QStringLiteral("/var/lib/solvane-standin/store/store1.example/alice"));
        ASSERT_TRUE(PropertyList::writeFile(account + QStringLiteral("/account.plist"),
                                            QVariantMap{{QStringLiteral("password"), QStringLiteral("alice-pw")}}));
        mSource = mRoot.makeDir(QStringLiteral("/work/upload")) + u'/';
        mRoot.writeFile(QStringLiteral("/work/upload/a.txt"), "a");
        mList = mRoot.file(QStringLiteral("/work/list"));
        mRoot.writeFile(QStringLiteral("/work/list"), "/a.txt");
        mErrorFile = mRoot.file(QStringLiteral("/work/error.rtf"));
        // A thumbnail is taken only beside its image on the server.
        mRoot.writeFile(QStringLiteral("/work/upload/a.jpg_THSML"), "thumbnail");
        mRoot.writeFile(QStringLiteral("/var/lib/solvane-standin/store/store1.example/alice/files/logs/a.jpg"), "image");
    }
    QString store() const { return mRoot.file(QStringLiteral("/var/lib/solvane-standin/store")); }

    TestRoot mRoot;
    QString mSource, mList, mErrorFile;
};

TEST_F(SingleUploadArguments, EachKindOfUploadHasItsOwnLine)
{
    const struct {
        const char *kind;
        bool log, thumbnail;
        const char *nick;
        QStringList head;        // the line's first arguments
        QStringList present, absent;
    } cases[] = {
        {"session logs", true, false, "",
         {"--backup-log", "--relative", "--timeout=90", "--encode"},
         {"--proxy="},
         {"--thumbnail", "--attrib-ornt2", "--nick-name=", "--device-id=", "--xml-output", "--e="}},
        {"thumbnails", false, true, "",
         {"--relative", "--timeout=90", "--encode"},
         {"--thumbnail"},
         {"--backup-log", "--nick-name=", "--device-id="}},
        {"attribute lists of a device", false, false, "Laptop",
         {"--relative", "--timeout=90", "--encode"},
         {},
         {"--backup-log", "--thumbnail"}},
    };
    for (const auto &c : cases) {
        QFile::remove(store() + QStringLiteral("/runs.jsonl"));
        mRoot.writeFile(QStringLiteral("/work/list"), c.thumbnail ? "/a.jpg_THSML" : "/a.txt");
        mRoot.writeFile(QStringLiteral("/work/error.rtf"), "");
        Backup run(QStringLiteral(SVVORN_STANDIN), QStringLiteral("Alice"), QStringLiteral("alice-pw"),
                   QStringLiteral("--port=443"), QStringLiteral("store1.example"), mErrorFile, mSource,
                   QStringLiteral("/logs/"), false, true, true, QString(), 0);
        Outcome outcome;
        run.SetDelegate(&outcome);
        run.setUploadLogFlag(c.log);
        run.setThumbnailUploadFlag(c.thumbnail);
        run.setNickName(QString::fromLatin1(c.nick));
        run.setDeviceID(QStringLiteral("dev-7"));
        EXPECT_EQ(run.BackupData(mList, QString()), 0) << c.kind << ": " << outcome.error.toStdString();
        EXPECT_EQ(outcome.state, 1) << c.kind;

        // (The stand-in's notes of thumbnails stored carry no arguments.)
        QList<QStringList> runs = svvornRuns(store());
        runs.removeAll(QStringList());
        ASSERT_EQ(runs.size(), 1) << c.kind;
        const QStringList &line = runs.first();
        EXPECT_EQ(line.mid(0, c.head.size()), c.head) << c.kind << ": " << line.join(u' ').toStdString();
        for (const QString &p : c.present)
            EXPECT_TRUE(line.contains(p)) << c.kind << " lacks " << p.toStdString();
        for (const QString &a : c.absent)
            for (const QString &argument : line)
                EXPECT_FALSE(argument.startsWith(a)) << c.kind << " has " << argument.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("--errlog-from=") + mErrorFile)) << c.kind;
        // The source folder, then the device's name and id, the port and the
        // account's folder on the server (the user name in lower case).
        const qsizetype source = line.indexOf(mSource);
        ASSERT_GE(source, 0) << c.kind;
        QStringList tail{QStringLiteral("--port=443"), QStringLiteral("alice@store1.example::home/logs/")};
        if (*c.nick)
            tail = QStringList{QStringLiteral("--nick-name=Laptop"), QStringLiteral("--device-id=dev-7")} + tail;
        EXPECT_EQ(line.mid(source + 1), tail) << c.kind;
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
    mRoot.writeFile(QStringLiteral("/work/error.rtf"), "");
    Backup run(QStringLiteral(SVVORN_STANDIN), QStringLiteral("alice"), QStringLiteral("alice-pw"),
               QStringLiteral("--port=443"), QStringLiteral("store1.example"), mErrorFile, mSource,
               QStringLiteral("/logs/"), false, true, true, QString(), 0);
    Outcome outcome;
    run.SetDelegate(&outcome);
    EXPECT_EQ(run.BackupData(mList, QString()), -1);
    EXPECT_EQ(outcome.state, 0);
    EXPECT_TRUE(outcome.error.contains(QStringLiteral("Permission denied (13)"))) << outcome.error.toStdString();
    QFile errors(mErrorFile);
    ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
    EXPECT_TRUE(errors.readAll().contains("Permission denied (13)"));
}

#endif

} // namespace
