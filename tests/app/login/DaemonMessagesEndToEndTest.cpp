// The daemon's other messages in the program Solvane, run as "nobody" with
// the real daemon and both stand-ins: each kind the dispatcher takes is
// handed to the program where the daemon's frames enter it (the test
// driver's "daemonframe"), and its effect is looked for in the window, the
// user's files, the daemon and the program's trace. No message may end at
// a view's do-nothing default ("Shell hook answered by no view").
#include "AppProgramEndToEnd.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

class DaemonMessagesEndToEnd : public SolvaneProgramFixture {
protected:
    QString seen() const { return driverLines().join(u'\n'); }

    // Hands the frame to the program; n counts the frames of that type.
    void hand(const QJsonObject &frame, int n = 1)
    {
        const QString type = frame.value(QStringLiteral("type")).toString();
        command(QStringLiteral("daemonframe ") + QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
        ASSERT_EQ(waitForLine(QStringLiteral("daemonframe ") + type + u' ', 20000, n),
                  QStringLiteral("daemonframe ") + type + QStringLiteral(" handed"))
            << qPrintable(seen());
    }
    static QJsonObject frame(const QString &type, const QJsonValue &data = QJsonObject())
    {
        return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}};
    }
    bool traced(const QString &line, int count = 1) const
    {
        return waitFor([&] { return programTrace().count(line) >= count; }, 20000);
    }
    void signInWithPassword(int signIns)
    {
        auto heard = [&] { return daemonTrace().count(QStringLiteral("NormalLogin Received User : alice Profile : nobody")); };
        for (int tries = 0; tries < 20 && heard() < signIns; ++tries) {
            command(QStringLiteral("type password pa55 w&rd"));
            waitFor([&] { return heard() >= signIns; }, 5000);
        }
        ASSERT_EQ(heard(), signIns) << qPrintable(seen()) << daemonTrace().right(2000).toStdString();
    }
    // The login view's message comes to show the text (asked again until
    // it does).
    bool loginErrorShown(const QString &text)
    {
        for (int tries = 0; tries < 30; ++tries) {
            command(QStringLiteral("text loginError"));
            const QString line = waitForLine(QStringLiteral("text loginError"), 10000, ++mErrorAsked);
            if (line == QStringLiteral("text loginError ") + text)
                return true;
            waitFor([] { return false; }, 500);
        }
        return false;
    }
    int mErrorAsked = 0;
    // One more turn of the driver: an alert answered has gone before the
    // next frame may bring the panel back.
    void settle()
    {
        ++mSettled;
        command(QStringLiteral("shown settle"));
        waitForLine(QStringLiteral("shown settle"), 20000, mSettled);
    }
    int mSettled = 0;
};

const QJsonObject kMine{{QStringLiteral("UserName"), QStringLiteral("alice")}};

} // namespace

TEST_F(DaemonMessagesEndToEnd, EveryKindReachesTheViewThatOwnsIt)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen()) << programTrace().right(3000).toStdString();
    const QString solvane = mHome + QStringLiteral("/.local/share/Solvane");

    // The two alerts of the daemon's own, each answered with its "OK".
    hand(frame(QStringLiteral("ArchiveCleanupDBRecreationComplete"), QJsonObject{{"isSuccessFull", false}}));
    EXPECT_EQ(waitForLine(QStringLiteral("alert "), 20000),
              QStringLiteral("alert Error occurred during Archive cleanup DB Recreation"))
        << qPrintable(seen());
    ASSERT_FALSE(waitForLine(QStringLiteral("answered OK"), 20000).isEmpty());
    settle();
    hand(frame(QStringLiteral("BackupWillRestart")));
    EXPECT_EQ(waitForLine(QStringLiteral("alert "), 20000, 2), QStringLiteral("alert Backup is about to restart.Try later."))
        << qPrintable(seen());
    waitForLine(QStringLiteral("answered OK"), 20000, 2);
    settle();

    // The online set read again from disk: by "refreshView" and by a
    // console change of the set; counts and a delete's close.
    hand(frame(QStringLiteral("refreshView")));
    EXPECT_TRUE(traced(QStringLiteral("The online backup set is read again from disk"))) << programTrace().right(3000).toStdString();
    hand(frame(QStringLiteral("RemoteManage"), QJsonObject{{"ChannelType", "OnlineBackupSet"}}));
    EXPECT_TRUE(traced(QStringLiteral("The online backup set is read again from disk"), 2));
    hand(frame(QStringLiteral("UpdateFileCount"),
               QJsonObject{{"backuptype", "Online"}, {"fileCount", 3}, {"fileSize", "12.00 KB"}, {"deleteAction", "deleteAction"},
                           {"UserName", "alice"}, {"profile", "nobody"}}));
    EXPECT_TRUE(traced(QStringLiteral("The backup-set window closes after the daemon's delete")));
    hand(frame(QStringLiteral("enumDisplayFile"),
               QJsonArray{QJsonObject{{"fileName", "/home/nobody/a.txt"}, {"UserName", "alice"}},
                          QJsonObject{{"backuptype", "Online"}, {"fileCount", 4}, {"fileSize", "16.00 KB"}}}));
    // The local set, from a console change.
    hand(frame(QStringLiteral("RemoteManage"), QJsonObject{{"ChannelType", "LocalBackupSet"}}));
    EXPECT_TRUE(traced(QStringLiteral("The local backup set is read again from disk")));
    // The encryption alert, and the daemon's full-disk answer (traced: no
    // such permission here).
    hand(frame(QStringLiteral("IncorrectEncryptionKey")));
    EXPECT_EQ(waitForLine(QStringLiteral("alert "), 20000, 3),
              QStringLiteral("alert Unable to continue the operation as the private encryption key verification has failed."))
        << qPrintable(seen());
    hand(frame(QStringLiteral("FullDiskAccessCheck"), QJsonObject{{"IsDaemonFullDiskAccess", true}}));
    EXPECT_TRUE(traced(QStringLiteral("Daemon FullDiskAccess :: {\"IsDaemonFullDiskAccess\":true}")));
    // A restore of the computers' trash tree run elsewhere.
    QJsonObject progress = frame(QStringLiteral("Progress"), QJsonObject{{"isDedupTrashRestore", true}});
    progress.insert(QStringLiteral("State"), QStringLiteral("1"));
    progress.insert(QStringLiteral("UserName"), QStringLiteral("alice"));
    progress.insert(QStringLiteral("operation"), QStringLiteral("IntRestore"));
    hand(progress);
    // Sync off when the daemon says so.
    hand(frame(QStringLiteral("StopSyncOnLogout"), kMine));
    EXPECT_TRUE(traced(QStringLiteral("Sync turned off")));
    EXPECT_TRUE(waitFor([&] {
        const QVariantMap flags = PropertyList::readDictionary(solvane + QStringLiteral("/SyncEnableState.plist"));
        return flags.contains(QStringLiteral("alice")) && !flags.value(QStringLiteral("alice")).toBool();
    }, 20000));

    // The computer deleted from the account: signed out with the text,
    // sync off again, the daemon told.
    const QString logout = QStringLiteral("Logout Received User : alice Profile : nobody");
    hand(frame(QStringLiteral("logoutOnMachineDelete"), kMine));
    EXPECT_TRUE(waitFor([&] { return daemonTrace().count(logout) >= 1; }, 30000)) << daemonTrace().right(2000).toStdString();
    EXPECT_TRUE(traced(QStringLiteral("Sync turned off"), 2));
    EXPECT_TRUE(loginErrorShown(QStringLiteral("You have been logged out as this computer has been deleted"))) << qPrintable(seen());

    // Signed in again; then replaced by another computer.
    signInWithPassword(2);
    hand(frame(QStringLiteral("logoutOnAdopt"), kMine));
    EXPECT_TRUE(waitFor([&] { return daemonTrace().count(logout) >= 2; }, 30000)) << daemonTrace().right(2000).toStdString();
    EXPECT_TRUE(traced(QStringLiteral("Sync turned off"), 3));
    EXPECT_TRUE(loginErrorShown(QStringLiteral("You have been logged out as this computer has been replaced by another computer.")))
        << qPrintable(seen());
    command(QStringLiteral("shot replaced.png"));
    if (!waitForLine(QStringLiteral("saved replaced.png"), 20000).isEmpty())
        keepScreenshot(QStringLiteral("replaced.png"), QStringLiteral("daemon-logout-on-adopt.png"));

    // No message ended at a default: not one call reached a view that does
    // not answer it.
    QStringList defaults;
    for (const QString &line : programTrace().split(u'\n'))
        if (line.contains(QStringLiteral("Shell hook answered by no view")))
            defaults << line;
    EXPECT_TRUE(defaults.isEmpty()) << qPrintable(defaults.join(u'\n'));
    stopProgram();
}
