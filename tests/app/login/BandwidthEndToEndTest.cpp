// The bandwidth test end to end: the program Solvane runs as "nobody" with
// the real daemon and the stand-ins; after a sign-in the test driver picks
// Help > "Upload Speed" and "Download Speed". The storage utility's
// stand-in answers with the account's rate; the window shows the speed and
// the time for a gigabyte, and the utility saw the password only as a file.
#include "AppProgramEndToEnd.h"

#include "SvvornRuns.h"

#include <QRegularExpression>

class BandwidthEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        SolvaneProgramFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The application runs the utility as the user: the stand-in's
        // store must be the user's to read.
        chownAll(store(), kNobody, mGid);
    }

    QString seen() const { return driverLines().join(u'\n'); }
};

TEST_F(BandwidthEndToEnd, UploadAndDownloadShowTheUtilitysRate)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen());

    command(QStringLiteral("speed upload"));
    EXPECT_EQ(waitForLine(QStringLiteral("speed testing "), 30000),
              QStringLiteral("speed testing Upload bandwidth test is in progress..."))
        << qPrintable(seen());
    QString result = waitForLine(QStringLiteral("speed result "), 120000);
    ASSERT_EQ(result, QStringLiteral("speed result 4.00 Mb/sec|It will take 34 mins 8 sec to upload 1GB of data"))
        << qPrintable(seen()) << qPrintable(programTrace().right(2000));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved bandwidth-result.png"), 30000).isEmpty()) << qPrintable(seen());
    keepScreenshot(QStringLiteral("bandwidth-result.png"), QStringLiteral("bandwidth-upload.png"));
    command(QStringLiteral("speed close"));
    ASSERT_FALSE(waitForLine(QStringLiteral("speed window closed"), 30000).isEmpty()) << qPrintable(seen());

    command(QStringLiteral("speed download"));
    EXPECT_EQ(waitForLine(QStringLiteral("speed testing Download"), 30000),
              QStringLiteral("speed testing Download bandwidth test is in progress..."))
        << qPrintable(seen());
    // The second result line is the download's.
    result = waitForLine(QStringLiteral("speed result "), 120000, 2);
    EXPECT_EQ(result, QStringLiteral("speed result 4.00 Mb/sec|It will take 34 mins 8 sec to download 1GB of data"))
        << qPrintable(seen());
    EXPECT_TRUE(waitForLine(QStringLiteral("alert "), 0).isEmpty()) << "no alert on a good run\n" << qPrintable(seen());

    // One utility run per direction; the password and key were files, never
    // a word on the command line.
    QList<QStringList> rateRuns;
    for (const QStringList &args : svvornRuns(store()))
        if (args.contains(QStringLiteral("--trf-uprate")) || args.contains(QStringLiteral("--trf-downrate")))
            rateRuns << args;
    ASSERT_EQ(rateRuns.size(), 2);
    EXPECT_TRUE(rateRuns.at(0).contains(QStringLiteral("--trf-uprate")));
    EXPECT_TRUE(rateRuns.at(1).contains(QStringLiteral("--trf-downrate")));
    for (const QStringList &args : rateRuns) {
        EXPECT_GE(args.indexOf(QRegularExpression(QStringLiteral("^--password-file=/.+"))), 0) << qPrintable(args.join(u' '));
        for (const QString &a : args)
            EXPECT_FALSE(a.contains(QStringLiteral("pa55"))) << "no password on a command line";
    }
}
