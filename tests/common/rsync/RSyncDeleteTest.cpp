// The classic account's delete requests: what a request body may carry,
// how a reply is read, and whole runs against the account-service
// stand-in's delete script on 127.0.0.1.
#include "HttpStandInTest.h"

#include "EventLoopWait.h"
#include "platform/PropertyList.h"
#include "rsync/RSyncDeleteController.h"
#include "settingskeys/Program.h"
#include "user/User.h"

#include <QDir>
#include <QFile>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

QUrlQuery form(const QByteArray &body) { return QUrlQuery(QString::fromUtf8(body)); }

// Numbering starts at 0, so paths(30) runs from /Mac/docs/f0.txt to /Mac/docs/f29.txt.
QStringList paths(int count, const QString &stem = QStringLiteral("/Mac/docs/f"))
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << stem + QString::number(i) + QStringLiteral(".txt");
    return out;
}

} // namespace

TEST(RSyncDeleteRequest, BatchesSafetyAndEncoding)
{
    QStringList offered, unsendable;
    // 30 paths: the first request takes 24, so that the rest fits one more.
    RSyncDeleteController::requestBody("u", "p", paths(30), &offered, &unsendable);
    EXPECT_EQ(offered, paths(30).mid(0, 24));
    offered.clear();
    // 24 is not a flat cap: 30 paths split into 24 and 6, while 25 still go together in one
    // request.
    RSyncDeleteController::requestBody("u", "p", paths(25), &offered, &unsendable);
    EXPECT_EQ(offered.size(), 25);

    offered.clear();
    // The first five entries must be held back: one with a semicolon, three spellings of the
    // current or parent folder, and an empty path. The sixth holds characters that mean something
    // in a form body and still has to get through.
    const QStringList odd{"/a;rm -rf b", ".", "./", "..", "", "/Mac/a+b&c.txt"};
    const QByteArray body = RSyncDeleteController::requestBody("ann", "pa&ss=1", odd, &offered, &unsendable);
    EXPECT_EQ(offered, QStringList{"/Mac/a+b&c.txt"});
    EXPECT_EQ(unsendable, odd.mid(0, 5));
    const QUrlQuery q = form(body);
    // Left unencoded, the '&' would end the value at "pa" and start a field of its own named "ss".
    EXPECT_EQ(q.queryItemValue("password", QUrl::FullyDecoded), "pa&ss=1") << "the password cannot add fields";
    // '+' travels as plus_encode_mac and '&' as and_encode_mac, so a+b&c becomes a,
    // plus_encode_mac, b, and_encode_mac, c.
    EXPECT_EQ(q.queryItemValue("path1", QUrl::FullyDecoded), "/Mac/aplus_encode_macband_encode_macc.txt");
    // The path fields are numbered by what is sent, from path1 on; the five entries held back
    // leave no gaps.
    EXPECT_FALSE(q.hasQueryItem("path2"));

    // Long paths end a request early; one that never fits is left out.
    offered.clear();
    unsendable.clear();
    QStringList longOnes{u'/' + QString(9000, u'z')};
    for (int i = 0; i < 6; ++i)
        longOnes << u'/' + QString(2000, QChar(u'a' + i));
    const QByteArray longBody = RSyncDeleteController::requestBody("u", "p", longOnes, &offered, &unsendable);
    EXPECT_LT(longBody.size(), RSyncDeleteController::kBodyLimit);
    // Once the path of 9001 characters is passed over, three paths of 2001 characters go in, 6003
    // in all. The last three land in neither list, which leaves them for a later request.
    EXPECT_EQ(offered, longOnes.mid(1, 3));
    EXPECT_EQ(unsendable, QStringList{longOnes.first()});
}

TEST(RSyncDeleteRequest, ReplyLines)
{
    QStringList removed;
    bool invalid = false;
    // Four reply lines give two entries: "OK" adds nothing, and "Invalid path." sets the flag
    // without adding an entry.
    const QList<QVariantMap> entries = RSyncDeleteController::parseReply(
        "unlink /home/ann//Mac/home/ann/a.txt\nrmdir /home/ann//Mac/old\nOK\nInvalid path.\n", "ann", &removed, &invalid);
    ASSERT_EQ(entries.size(), 2);
    // Only the first "/ann" closes the server's folder.
    EXPECT_EQ(entries[0].value("FilePath").toString(), "//Mac/home/ann/a.txt");
    EXPECT_EQ(entries[0].value("FileType").toString(), "File");
    EXPECT_EQ(entries[1].value("FileType").toString(), "Folder");
    // The removed paths carry one leading slash, as the caller sent them, while FilePath in the
    // entries keeps the double slash of the reply.
    EXPECT_EQ(removed, (QStringList{"/Mac/home/ann/a.txt", "/Mac/old"}));
    EXPECT_TRUE(invalid);
}

namespace {

// Keeps what the controller reports during one run, so that a test can wait for ended() and then
// compare counts and lists.
struct Recorder : RSyncDeleteControllerDelegate {
    int starts = 0;
    QStringList deleted;
    int finished = 0;
    QStringList failures;
    void deleteDidStart(RSyncDeleteController *) override { ++starts; }
    void deleteDidReceiveData(const QList<QVariantMap> &entries) override
    {
        // FilePath starts with two slashes, as in "//Mac/old"; dropping one gives the form that
        // was passed to startDelete.
        for (const QVariantMap &e : entries)
            deleted << e.value("FilePath").toString().mid(1);
    }
    void deleteDidFinishSuccessfully(RSyncDeleteController *) override { ++finished; }
    void deleteDidFailWithError(const QString &e, RSyncDeleteController *) override { failures << e; }
    // Either outcome ends a run. Starts and received data do not count, since a run of several
    // requests reports them along the way.
    bool ended() const { return finished + failures.size() > 0; }
};

} // namespace

class RSyncDeleteRun : public HttpFixture {
protected:
    void SetUp() override
    {
        HttpFixture::SetUp();
        Program::setKind(ProgramKind::Application);
        mTable.insert(QStringLiteral("ProxySetting"), QStringLiteral("/etc/solvane/ProxySettings.plist"));
        const QString account = store() + QStringLiteral("/web1.example/ann");
        ASSERT_TRUE(QDir().mkpath(account + QStringLiteral("/files")));
        // This must be the password given to the User below; its '&' also takes the form encoding
        // through a real request.
        ASSERT_TRUE(PropertyList::writeFile(account + QStringLiteral("/account.plist"), QVariantMap{{"password", "pa&ss"}}));
        service = startService(false, {QStringLiteral("--store"), store()});
        ASSERT_TRUE(service);
        User *user = User::sharedUser();
        user->resetToDefaults();
        user->setLoggedUserName(QStringLiteral("ann"));
        user->setLoggedPassword(QStringLiteral("pa&ss"));
        user->setWebServerIP(QStringLiteral("127.0.0.1:%1").arg(service->port()));
        controller.setDelegate(&recorder);
    }
    void TearDown() override
    {
        // The User is shared by the whole process; without the reset, later tests would find ann
        // still logged in with the address of a stopped service.
        User::sharedUser()->resetToDefaults();
        service.reset();
        HttpFixture::TearDown();
    }
    QString store() const { return mRoot->file(QStringLiteral("/var/lib/solvane-standin/store")); }
    QStringList serverDeletes() const
    {
        QFile f(store() + QStringLiteral("/autosync-deletes.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList();
    }

    std::unique_ptr<StandIn> service;
    RSyncDeleteController controller;
    Recorder recorder;
};

TEST_F(RSyncDeleteRun, ThirtyPathsGoInTwoRequests)
{
    // 29 plain paths and one with awkward characters make 30, which go as 24 and 6: hence two
    // starts and one finish.
    QStringList list = paths(29);
    list << QStringLiteral("/Mac/home/ann/a+b & c%_.txt");
    controller.startDelete(list);
    ASSERT_TRUE(waitFor([&] { return recorder.ended(); }, 60000));
    EXPECT_EQ(recorder.finished, 1) << recorder.failures.join(", ").toStdString();
    EXPECT_EQ(recorder.starts, 2);
    EXPECT_EQ(recorder.deleted, list);
    EXPECT_EQ(serverDeletes(), list);
    EXPECT_FALSE(controller.isRunning());
}

TEST_F(RSyncDeleteRun, RefusedPathEndsTheRunAndTheNextRunStandsAlone)
{
    QFile refused(store() + QStringLiteral("/delete-refused"));
    ASSERT_TRUE(refused.open(QIODevice::WriteOnly));
    // f3 is among the first 24 of the 30 paths, so the refusal arrives with the first reply and
    // the second request must not follow.
    refused.write("/Mac/docs/f3.txt\n");
    refused.close();
    controller.startDelete(paths(30));
    ASSERT_TRUE(waitFor([&] { return recorder.ended(); }, 60000));
    EXPECT_EQ(recorder.failures, QStringList{"Unable to perform the delete operation."});
    EXPECT_EQ(recorder.starts, 1) << "no second request after the refusal";
    EXPECT_FALSE(controller.isRunning());

    // Assigning a fresh value clears the record but keeps the object's address, so the delegate
    // set in SetUp still points at it.
    recorder = Recorder();
    controller.startDelete({QStringLiteral("/Mac/other.txt"), QStringLiteral("./")});
    ASSERT_TRUE(waitFor([&] { return recorder.ended(); }, 60000));
    EXPECT_EQ(recorder.deleted, QStringList{"/Mac/other.txt"});
    EXPECT_EQ(recorder.failures, QStringList{"Unable to perform the delete operation."})
        << "a path that can never be sent is not a success";
}

TEST_F(RSyncDeleteRun, UnreachableServerGivesTheConnectionsReason)
{
    // The test counts on nothing listening on port 1, so the connection itself fails and no reply
    // is read.
    User::sharedUser()->setWebServerIP(QStringLiteral("127.0.0.1:1"));
    controller.startDelete(paths(2));
    ASSERT_TRUE(waitFor([&] { return recorder.ended(); }, 120000));
    ASSERT_EQ(recorder.failures.size(), 1);
    EXPECT_FALSE(recorder.failures[0].isEmpty());
    EXPECT_TRUE(recorder.deleted.isEmpty());
    EXPECT_FALSE(controller.isRunning());
}
