// The Restore tab's share link end to end in the program Solvane, run as
// "nobody" with the real daemon and the account-service stand-in: the
// Share button with nothing ticked asks for a selection; with a file and a
// folder ticked whole (a partly ticked folder beside them) it asks the
// host for a token of exactly those two and opens the web page; a row's
// menu shares that row alone.
#include "AppProgramEndToEnd.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

class RestoreShareEndToEnd : public SolvaneProgramFixture {
protected:
    QString seen() const { return driverLines().join(u'\n'); }
    void writeFile(const QString &path, const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void rtick(const QString &path)
    {
        command("rtick " + path);
        EXPECT_EQ(waitForLine("rticked " + path, 60000), "rticked " + path + " checked") << qPrintable(seen());
    }
    // The share requests the host got, in order (the password left out).
    QList<QJsonObject> shareRequests() const
    {
        QList<QJsonObject> out;
        QFile f(store() + "/share-requests.jsonl");
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().trimmed().split('\n'))
                if (!line.isEmpty())
                    out << QJsonDocument::fromJson(line).object();
        return out;
    }
};

} // namespace

TEST_F(RestoreShareEndToEnd, TheShareButtonAndARowsMenuShareWhatIsTickedWhole)
{
    const QString files = store() + "/server1/alice/files/";
    writeFile(files + "Mac/docs/a.txt", "shared on its own\n");
    writeFile(files + "Mac/docs/b.txt", "beside it\n");
    writeFile(files + "Mac/pics/p.bin", QByteArray(300, 'p'));
    chownAll(store(), kNobody, mGid);
    for (QString folder = QFileInfo(store()).path(); folder.startsWith(mRoot->path()) && folder != mRoot->path();
         folder = QFileInfo(folder).path())
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("tab Restore");
    ASSERT_EQ(waitForLine("restore rows ", 60000), "restore rows Mac") << qPrintable(seen());

    command("press Share");
    EXPECT_FALSE(waitForLine("alert Select file(s)/folder(s) to share.", 30000).isEmpty()) << qPrintable(seen());
    EXPECT_TRUE(shareRequests().isEmpty());

    rtick("Mac/docs/a.txt"); // Mac/docs is now only partly ticked
    rtick("Mac/pics");
    command("press Share");
    const QString opened = waitForLine("opened ", 60000);
    EXPECT_TRUE(opened.startsWith("opened https://www.solvane.invalid/solvane/desktop/Auto?token=")) << qPrintable(seen());
    ASSERT_EQ(shareRequests().size(), 1) << qPrintable(seen());
    const QJsonObject both = shareRequests().first();
    EXPECT_EQ(both.value("uid").toString(), "alice");
    EXPECT_EQ(both.value("op_type").toString(), "share");
    EXPECT_EQ(both.value("filePaths").toString(), "/Mac/docs/a.txt");
    EXPECT_EQ(both.value("folderPaths").toString(), "/Mac/pics");

    command("rmenu Mac/docs|Share");
    EXPECT_FALSE(waitForLine("opened ", 60000, 2).isEmpty()) << qPrintable(seen());
    ASSERT_EQ(shareRequests().size(), 2) << qPrintable(seen());
    const QJsonObject row = shareRequests().at(1);
    EXPECT_EQ(row.value("folderPaths").toString(), "/Mac/docs");
    EXPECT_FALSE(row.contains("filePaths")) << "the menu shares its row alone";
    command("shot restore-share.png");
    ASSERT_FALSE(waitForLine("saved restore-share.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("restore-share.png", "restore-share.png");
}
