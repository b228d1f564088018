// A classic account's quota line in the program Solvane, run as "nobody"
// beside the real daemon and the stand-ins: read again every 30 s while
// the account is signed in, it follows the listing details the daemon
// keeps (busy while a listing for a recalculation runs or was asked for
// and never began) and, once the listing is done, the figures the daemon
// stored after its backups. The program's clock runs 6 times as fast.
#include "AppProgramEndToEnd.h"

namespace {

class ClassicQuotaLineEndToEnd : public SolvaneProgramFixture {
protected:
    QString quotaLine()
    {
        const int n = ++mAsked;
        command(QStringLiteral("text quotaLabel"));
        const QString line = waitForLine(QStringLiteral("text quotaLabel"), 20000, n);
        return line.mid(QStringLiteral("text quotaLabel ").size());
    }
    // The listing details as the daemon leaves them: its other keys kept.
    bool setListingFlags(const QString &path, const QVariantMap &flags)
    {
        if (flags.isEmpty())
            return !QFileInfo::exists(path) || QFile::remove(path);
        QVariantMap details = PropertyList::readDictionary(path);
        for (auto it = flags.cbegin(); it != flags.cend(); ++it)
            details.insert(it.key(), it.value());
        if (!QDir().mkpath(QFileInfo(path).path()) || !PropertyList::writeFile(path, details))
            return false;
        chownAll(QFileInfo(path).path(), kNobody, mGid);
        return true;
    }
    int mAsked = 0;
};

} // namespace

TEST_F(ClassicQuotaLineEndToEnd, TheLineFollowsTheDaemonsListingAndStoredFigures)
{
    addAccount(QStringLiteral("carl"), QStringLiteral("pw carl"),
               {{QStringLiteral("acctype"), QStringLiteral("SOLVANE")},
                {QStringLiteral("mappedusername"), QStringLiteral("carl")},
                {QStringLiteral("mappedpassword"), QStringLiteral("pw carl")},
                {QStringLiteral("server1"), QStringLiteral("classic1")},
                {QStringLiteral("server2"), QStringLiteral("127.0.0.1")},
                // The account's web server: the quota call goes to the
                // server it names (the deployment's host is 127.0.0.1).
                {QStringLiteral("server5"), QStringLiteral("localhost:%1").arg(mService->port())},
                {QStringLiteral("quota_total"), QStringLiteral("10737418240")},
                // Nothing used yet by the sign-in's figures: the program
                // asks the quota server to sum the account.
                {QStringLiteral("quota_used"), QStringLiteral("0")}});
    qputenv("SOLVANE_TIME_SCALE", "6");
    startProgram(QStringLiteral("carl"), QStringLiteral("pw carl"));
    qunsetenv("SOLVANE_TIME_SCALE");
    ASSERT_TRUE(waitForSignIn()) << qPrintable(driverLines().join(u'\n')) << programTrace().right(3000).toStdString();
    const QString account = mHome + QStringLiteral("/.local/share/Solvane/Accounts/carl");
    const QString listing = account + QStringLiteral("/LDB/Details.plist");
    const QString record = account + QStringLiteral("/UserDetails.plist");
    ASSERT_TRUE(waitFor([&] { return quotaLine().endsWith(QStringLiteral(" used")); }, 60000))
        << programTrace().right(3000).toStdString();
    // The recalculation went to the account's own server.
    const QString hosts = store() + QStringLiteral("/recalculate-hosts.log");
    ASSERT_TRUE(waitFor([&] { return QFileInfo(hosts).size() > 0; }, 60000)) << programTrace().right(3000).toStdString();
    QFile heard(hosts);
    ASSERT_TRUE(heard.open(QIODevice::ReadOnly));
    EXPECT_EQ(heard.readAll().split('\n').first(), QStringLiteral("localhost:%1").arg(mService->port()).toUtf8());

    // The daemon's figures after a backup: used 2 GB of 10 GB.
    QVariantMap stored = PropertyList::readDictionary(record);
    stored.insert(QStringLiteral("TOTALQUOTASIZE"), 10240.0);
    stored.insert(QStringLiteral("USEDQUOTASIZE"), 2048.0);
    ASSERT_TRUE(PropertyList::writeFile(record, stored));
    chownAll(account, kNobody, mGid);

    const QVariantMap doneListing{{QStringLiteral("Should perform listing for recalculate"), false},
                                  {QStringLiteral("Is listing done for recalculate"), true},
                                  {QStringLiteral("isLDBOperationInProgress"), false}};
    struct Step {
        const char *what;
        QVariantMap flags;   // none: the listing details are removed
        QString line;
    } steps[] = {
        {"a listing runs",
         {{QStringLiteral("Should perform listing for recalculate"), true}, {QStringLiteral("isLDBOperationInProgress"), true}},
         QStringLiteral("Calculating Quota...")},
        {"the listing is done", doneListing, QStringLiteral("2 GB of 10 GB used")},
        {"a recalculation asked for, its listing not begun",
         {{QStringLiteral("Should perform listing for recalculate"), false},
          {QStringLiteral("Is listing done for recalculate"), false},
          {QStringLiteral("isLDBOperationInProgress"), false}},
         QStringLiteral("Recalculating Quota...")},
        {"no listing details", {}, QStringLiteral("Recalculating Quota...")},
        {"the listing is done again", doneListing, QStringLiteral("2 GB of 10 GB used")},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        QString shown;
        // The flags are set again at each look: a daemon rewriting the file
        // keeps them, but may have read it before they were written.
        EXPECT_TRUE(waitFor([&] {
            return setListingFlags(listing, s.flags) && (shown = quotaLine()) == s.line;
        }, 90000)) << qPrintable(shown);
    }
    command(QStringLiteral("shot classic-quota.png"));
    if (!waitForLine(QStringLiteral("saved classic-quota.png"), 20000).isEmpty())
        keepScreenshot(QStringLiteral("classic-quota.png"), QStringLiteral("classic-quota-line.png"));
    stopProgram();
}
