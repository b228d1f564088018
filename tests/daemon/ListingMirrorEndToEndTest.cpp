// The listing mirror through the real daemon: an online backup of the
// older path to a storage-service account asks for a mirror update, the
// 30-second poll (on a sped-up clock) lists the account through the
// utility stand-in and merges what the backup stored. The profile is
// "nobody", a real local user.
#include "DaemonEndToEnd.h"
#include "OlderJobFrames.h"
#include "ConsoleStandinSupport.h"

#include "db/Database.h"
#include "utility/HavrelExtension.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "records/MirrorPathForms.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("mirror@example.com");
constexpr uid_t kOwner = 65534;
constexpr int kTimeScale = 10;

// FILEPATH -> "FILE_SIZE|BKSET_LMD|FILE_LMD".
QMap<QString, QString> mirrorRows(const QString &path)
{
    QMap<QString, QString> out;
    Database db(path);
    if (!QFileInfo::exists(path) || !db.openWithOutKey())
        return out;
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT FILEPATH, FILE_SIZE, BKSET_LMD, FILE_LMD FROM FILE_TABLE"));
    while (rows.next())
        out.insert(rows.stringForColumnIndex(0), QString::number(rows.longLongIntForColumnIndex(1)) + u'|'
                                                     + rows.stringForColumnIndex(2) + u'|' + rows.stringForColumnIndex(3));
    return out;
}

class ListingMirrorEndToEnd : public DaemonEndToEndFixture {
protected:
    ListingMirrorEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser));
        docs = home + "/docs";
        ASSERT_TRUE(QDir().mkpath(docs));
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(writeLastLogin(kUser));
        // The listing details a sign-in leaves for a storage-service account.
        ASSERT_TRUE(QDir().mkpath(accounts + "/LDB"));
        ASSERT_TRUE(PropertyList::writeFile(details(), QVariantMap{{"User Name", kUser},
                                                                   {"Password", HavrelExtension::encryptedString("secret-pw")},
                                                                   {"Account Type", true},
                                                                   {"Should perform listing for recalculate", false},
                                                                   {"Is listing done for recalculate", false}}));
        for (QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kOwner, kOwner), 0);
        ASSERT_TRUE(handHomeToOwner(false));
        ASSERT_TRUE(startConsole());
    }
    QString details() const { return accounts + "/LDB/Details.plist"; }
    QString mirror() const { return accounts + "/LDB/" + kUser + ".hv"; }
    QString requests() const { return home + "/.local/share/Solvane/BG.plist"; }
    QString store() const { return root.file("/var/lib/solvane-standin/store"); }

    void writeFile(const QString &relative, const QByteArray &content) const
    {
        const QString path = docs + u'/' + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    bool cycleEnded() const
    {
        const QVariantMap d = PropertyList::readDictionary(details());
        return PropertyList::readDictionary(requests()).value("Users").toStringList().isEmpty()
               && d.contains("Login Date") && !d.value("isLDBOperationInProgress").toBool() && !d.contains("BKPTimestamp");
    }
    // Asks for an update as a finished backup does, with the mirror's
    // listing due (no date of a last one).
    void queueListing() const
    {
        QVariantMap d = PropertyList::readDictionary(details());
        d.remove("Login Date");
        ASSERT_TRUE(PropertyList::writeFile(details(), d));
        ASSERT_EQ(::chown(QFile::encodeName(details()).constData(), kOwner, kOwner), 0);
        ASSERT_TRUE(PropertyList::writeFile(requests(), QVariantMap{{"Users", QStringList{kUser}}}));
        ASSERT_EQ(::chown(QFile::encodeName(requests()).constData(), kOwner, kOwner), 0);
    }

    // Starts the daemon on the sped-up clock and runs an older-path online
    // backup of the set to its success.
    void startDaemonAndBackUp()
    {
        ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", QString::number(kTimeScale)}}));
        client = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(client->connected);
        client->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        const QList<QVariantMap> frames = OlderJobFrames::runOlder(
            *client, QVariantMap{{"JobType", "IntBackup"}, {"State", "Start"}, {"UserName", kUser}, {"Profile", kProfile}});
        ASSERT_EQ(OlderJobFrames::states(frames).last(), "Success") << OlderJobFrames::states(frames).join(' ').toStdString();
    }

    QString docs;
};

TEST_F(ListingMirrorEndToEnd, ABackupFillsTheMirrorAndListingsKeepOrLeaveIt)
{
    const QStringList folders{"a_b", "aXb", "A", "a", "deep/er", "it's", "plain"};
    QMap<QString, qint64> sizes;
    for (int i = 0; i < 306; ++i) {
        const QString relative = folders.at(i % folders.size()) + (i % 2 ? QStringLiteral("/o'f_%1.dat") : QStringLiteral("/file %1.txt")).arg(i);
        const QByteArray content = QByteArray("listed ") + QByteArray(i * 3, 'y');
        writeFile(relative, content);
        sizes.insert(docs + u'/' + relative, content.size());
    }
    startDaemonAndBackUp();
    if (HasFatalFailure())
        return;

    // Within 60 s (of the daemon's clock) the poll has served the request.
    ASSERT_TRUE(waitFor([&] { return mirrorRows(mirror()).size() >= 306 && cycleEnded(); }, 60000 / kTimeScale + 20000))
        << mirrorRows(mirror()).size();
    const QMap<QString, QString> rows = mirrorRows(mirror());
    ASSERT_EQ(rows.size(), 306);
    QString stamp;
    for (auto it = sizes.constBegin(); it != sizes.constEnd(); ++it) {
        // Below the computer folder, "\\"-rooted, apostrophes doubled;
        // a_b/aXb and A/a stay apart.
        const QString tail = MirrorPathForms::mirrorForm(it.key(), true).mid(1);
        const QStringList hit = QStringList(rows.keys()).filter(QRegularExpression(
            "^\\\\\\\\[^\\\\]+" + QRegularExpression::escape(tail) + "$"));
        ASSERT_EQ(hit.size(), 1) << tail.toStdString();
        const QStringList value = rows.value(hit.first()).split(u'|');
        EXPECT_EQ(value.at(0).toLongLong(), it.value());
        if (stamp.isEmpty())
            stamp = value.at(1);
        EXPECT_EQ(value.at(1), stamp) << "every row carries the backup's time stamp";
        // The modification time is written in the time stamp's form.
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000$").match(value.at(2)).hasMatch())
            << value.at(2).toStdString();
    }
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000$").match(stamp).hasMatch()) << stamp.toStdString();
    EXPECT_TRUE(QStringList(rows.keys()).filter("it''s\\o''f_").size() > 0);
    EXPECT_TRUE(PropertyList::readDictionary(details()).value("Is listing done for recalculate").toBool());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(mirror()).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(QDir(accounts + "/LDB").entryList({"*.hvt", "*.progress", "*.listing.hv"}, QDir::Files).isEmpty());

    // A second listing keeps the rows and what the backup put on them.
    queueListing();
    ASSERT_TRUE(waitFor([&] { return cycleEnded(); }, 60000 / kTimeScale + 20000));
    EXPECT_EQ(mirrorRows(mirror()), rows);

    // A listing the stand-in fails leaves the mirror as it was.
    QFile faults(store() + "/faults.json");
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"([{"text": "svvorn error: connection reset by peer", "fail": true, "exit": 1, "match": "--search", "count": 1}])");
    faults.close();
    const QDateTime before = QFileInfo(mirror()).lastModified();
    queueListing();
    ASSERT_TRUE(waitFor([&] { return cycleEnded(); }, 60000 / kTimeScale + 20000));
    EXPECT_FALSE(QFileInfo::exists(store() + "/faults.json")) << "the listing ran";
    EXPECT_EQ(mirrorRows(mirror()), rows);
    EXPECT_EQ(QFileInfo(mirror()).lastModified(), before);
}

// A second backup, the mirror in place: the file it newly stores gets its
// row from the backup's own catalogue (no listing is due).
TEST_F(ListingMirrorEndToEnd, ASecondBackupAddsItsNewFileToTheMirror)
{
    writeFile("first.txt", "first");
    startDaemonAndBackUp();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitFor([&] { return mirrorRows(mirror()).size() == 1 && cycleEnded(); }, 60000 / kTimeScale + 20000))
        << mirrorRows(mirror()).size();
    writeFile("second.txt", "second one");
    ASSERT_EQ(::lchown(QFile::encodeName(docs + "/second.txt").constData(), kOwner, kOwner), 0);
    const QList<QVariantMap> frames = OlderJobFrames::runOlder(
        *client, QVariantMap{{"JobType", "IntBackup"}, {"State", "Start"}, {"UserName", kUser}, {"Profile", kProfile}});
    ASSERT_EQ(OlderJobFrames::states(frames).last(), "Success") << OlderJobFrames::states(frames).join(' ').toStdString();
    EXPECT_TRUE(waitFor([&] { return mirrorRows(mirror()).size() == 2 && cycleEnded(); }, 60000 / kTimeScale + 20000))
        << QStringList(mirrorRows(mirror()).keys()).join(' ').toStdString() << " "
        << QDir(accounts + "/LDB").entryList(QDir::Files).join(' ').toStdString();
}

// A profile whose listing details nobody wrote yet (no sign-in since): the
// backup's catalogue manager writes them, the profile's own, and the poll
// then fills the mirror.
TEST_F(ListingMirrorEndToEnd, TheBackupWritesMissingListingDetailsAndTheMirrorIsMade)
{
    ASSERT_TRUE(QFile::remove(details()));
    ASSERT_TRUE(QDir(accounts + "/LDB").removeRecursively());
    for (int i = 0; i < 20; ++i)
        writeFile(QStringLiteral("set/file %1.txt").arg(i), QByteArray("listed ") + QByteArray::number(i));
    for (QDirIterator it(docs, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();)
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kOwner, kOwner), 0);
    startDaemonAndBackUp();
    if (HasFatalFailure())
        return;

    const QVariantMap written = PropertyList::readDictionary(details());
    EXPECT_EQ(written.value("User Name").toString(), kUser);
    EXPECT_EQ(HavrelExtension::decryptedString(written.value("Password").toString()), QStringLiteral("secret-pw"));
    EXPECT_TRUE(written.value("Account Type").toBool());
    for (const QString &path : {details(), accounts + "/LDB"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        EXPECT_EQ(st.st_uid, kOwner) << path.toStdString();
        EXPECT_EQ(st.st_mode & 0777, path == details() ? 0600u : 0700u) << path.toStdString();
    }
    ASSERT_TRUE(waitFor([&] { return mirrorRows(mirror()).size() == 20 && cycleEnded(); }, 60000 / kTimeScale + 20000))
        << mirrorRows(mirror()).size();
}

#endif

} // namespace
