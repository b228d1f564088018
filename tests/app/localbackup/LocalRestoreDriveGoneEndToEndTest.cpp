// A restore from a local drive that was pulled, end to end in the program
// Solvane run as "nobody" with the real daemon and the stand-ins: after a
// local backup the drive is the Restore tab's source, a row is ticked and
// the drive's files are found by the search field; with the drive gone,
// the search results' "Restore Now", the tab's Restore button and a row's
// "Restore to…" say the drive was ejected, and no restore is asked of the
// daemon.
#include "AppProgramEndToEnd.h"
#include "LocalUsedSpace.h"
#include "TmpfsDrive.h"

#include <QRegularExpression>

namespace {

class LocalRestoreDriveGone : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        SolvaneProgramFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        mDrive = std::make_unique<TmpfsDrive>(mRoot->file(QStringLiteral("/media/nobody/drive")));
        if (!mDrive->mounted)
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        ASSERT_TRUE(chownTree(mDrive->path, kNobody, mGid));
    }
    void TearDown() override
    {
        stopProgram();
        if (mDrive)
            mDrive->pull();
        SolvaneProgramFixture::TearDown();
    }
    QString seen() const { return driverLines().join(u'\n'); }
    bool expectLine(const QString &line, int timeoutMs = 30000)
    {
        const QString got = waitForLine(line, timeoutMs);
        EXPECT_EQ(got, line) << qPrintable(seen());
        return got == line;
    }
    std::unique_ptr<TmpfsDrive> mDrive;
};

} // namespace

TEST_F(LocalRestoreDriveGone, ARestoreFromAPulledDriveSaysItWasEjected)
{
    const QString docs = mHome + "/docs";
    ASSERT_TRUE(writeNumberedFiles(docs, 2, 1000));
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    ASSERT_TRUE(waitFor([&] { return programTrace().contains("PostLogin hook: displayGuide"); }, 60000))
        << qPrintable(programTrace().right(3000));
    command("click backupTypeLocal");
    ASSERT_TRUE(expectLine("clicked backupTypeLocal"));
    ASSERT_FALSE(waitForLine("local drives drive", 20000).isEmpty()) << qPrintable(seen());
    command("lmenu drive");
    ASSERT_TRUE(expectLine("picked drive drive"));
    ASSERT_TRUE(expectLine("local space " + LocalUsedSpace::failedText()));
    command("press Change...");
    ASSERT_TRUE(expectLine("pressed Change..."));
    command("ltick " + docs);
    ASSERT_TRUE(expectLine("lticked " + docs + " checked"));
    command("click localSelectionSave");
    ASSERT_TRUE(expectLine("clicked localSelectionSave"));
    command("press Backup Now");
    ASSERT_FALSE(waitForLine("local summary ", 170000).isEmpty()) << qPrintable(seen()) << qPrintable(daemonTrace().right(4000));
    // Measured after the backup: the catalogue is free for the listing.
    ASSERT_TRUE(waitFor([&] {
        const QStringList space = driverLines().filter(QRegularExpression("^local space "));
        return !space.isEmpty() && space.last() != "local space " + LocalUsedSpace::failedText();
    }, 150000)) << qPrintable(seen());

    command("tab Restore");
    ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
    const qsizetype before = driverLines().filter(QRegularExpression("^restore rows ")).size();
    command("click secondRadioBtn");
    ASSERT_TRUE(expectLine("clicked secondRadioBtn"));
    // The drive's top row, once its catalogue listed.
    QString top;
    ASSERT_TRUE(waitFor([&] {
        const QStringList listed = driverLines().filter(QRegularExpression("^restore rows "));
        for (qsizetype i = before; i < listed.size(); ++i)
            if (listed.at(i) != QLatin1String("restore rows Loading..."))
                top = listed.at(i).mid(13).section(u'|', 0, 0);
        return !top.isEmpty();
    }, 90000)) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("rtick " + top);
    ASSERT_EQ(waitForLine("rticked " + top, 60000), "rticked " + top + " checked") << qPrintable(seen());
    // The drive's files found by the search field (a drive's results have
    // no check-all box; the drive is asked for before any tick).
    command("search file");
    ASSERT_FALSE(waitForLine("trash listed ", 60000).isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    const int requestsBefore = int(coreOperationRequestsHeard().size());

    mDrive->pull();
    ASSERT_FALSE(mDrive->mounted);
    const QString ejected = QStringLiteral("alert Unable to proceed as destination volume ejected.");
    const struct {
        QString command;
        QString thenBack;   // leaves the search results for the tab
    } cases[] = {{QStringLiteral("press Restore Now"), QStringLiteral("press Back")},   // the search results'
                 {QStringLiteral("press Restore Now"), QString()},                       // the tab's
                 {"rmenu " + top + "|Restore to…", QString()}};
    int n = 0;
    for (const auto &c : cases) {
        command(c.command);
        EXPECT_EQ(waitForLine(ejected, 30000, ++n), ejected) << qPrintable(c.command) << qPrintable(seen());
        if (!c.thenBack.isEmpty()) {
            command(c.thenBack);
            ASSERT_FALSE(waitForLine("pressed Back", 10000).isEmpty()) << qPrintable(seen());
        }
    }
    EXPECT_EQ(int(coreOperationRequestsHeard().size()), requestsBefore) << "no restore was asked for";
    EXPECT_TRUE(waitForLine("no folder chooser", 0).isEmpty()) << "no destination was asked for";
}
