// A deduplicating account's first sign-in end to end: the program as
// "nobody" with the real daemon and both stand-ins. The default set is
// ticked and the daemon is asked to walk it ("FirstTimeLogin"); the walk's
// states reach the pane and the dedup size table gets the daemon's counts.
#include "AppProgramEndToEnd.h"

namespace {

class DedupWalkEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        SolvaneProgramFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        useDedupAccount();
        if (HasFatalFailure())
            return;
    }
    QString accountFile(const QString &name) const
    {
        return mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice/") + name;
    }
};

TEST_F(DedupWalkEndToEnd, TheFirstSignInAsksTheDaemonToWalkTheDefaultSet)
{
    ASSERT_TRUE(writeNumberedFiles(mHome + "/Documents", 3, 1000));
    chownAll(mHome, kNobody, mGid);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(6000).toStdString();
    ASSERT_TRUE(waitFor([&] { return programTrace().contains("Enumeration request sent: type NormalEnumeration, reason FirstTimeLogin"); },
                        60000))
        << programTrace().right(6000).toStdString();
    EXPECT_TRUE(waitFor([&] {
        return daemonTrace().contains("Enumeration Received with Details") && daemonTrace().contains("\"FirstTimeLogin\":\"yes\"");
    }, 30000)) << daemonTrace().right(6000).toStdString();
    const QStringList set = PropertyList::readFile(accountFile("Backupset.plist")).toStringList();
    EXPECT_EQ(set, QStringList{mHome + "/Documents"});
    // The daemon walks the set: the dedup size table counts its files.
    EXPECT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(accountFile("DedupBackupsetSize.plist")).value(mHome + "/Documents").toMap().value("fileCount").toString() == "3";
    }, 90000)) << qPrintable(QString::fromUtf8(QFile(accountFile("DedupBackupsetSize.plist")).exists() ? "table present" : "no table"))
               << daemonTrace().right(6000).toStdString();
    command(QStringLiteral("shot dedup-walk.png"));
    EXPECT_FALSE(waitForLine(QStringLiteral("saved dedup-walk.png"), 10000).isEmpty());
    keepScreenshot(QStringLiteral("dedup-walk.png"), QStringLiteral("dedup-walk.png"));
}

} // namespace
