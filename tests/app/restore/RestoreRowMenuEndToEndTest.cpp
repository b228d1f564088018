// The Restore tab's row menu end to end in the program Solvane, run as
// "nobody" with the real daemon and the account-service stand-in: what the
// menu offers of an item depends on the account's plan, checked row by row
// without picking anything.
#include "AppProgramEndToEnd.h"

namespace {

class RestoreRowMenuEndToEnd : public SolvaneProgramFixture {
protected:
    QString seen() const { return driverLines().join(u'\n'); }
    void writeFile(const QString &path, const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

} // namespace

// An unlimited plan's computer folders are fixed: the top row offers no
// Rename, while the items below it are renamed as on any plan.
TEST_F(RestoreRowMenuEndToEnd, AnUnlimitedPlanRenamesNoComputerFolder)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"), {{"plan_type", "Unlimited"}});
    const QString files = store() + "/server1/alice/files/";
    writeFile(files + "Mac/docs/a.txt", "renamed on any plan\n");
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

    const struct {
        const char *row;
        const char *rename;
    } cases[] = {
        {"Mac", "absent"},
        {"Mac/docs", "enabled"},
        {"Mac/docs/a.txt", "enabled"},
    };
    int n = 0;
    for (const auto &c : cases) {
        command(QStringLiteral("rmenu %1|?Rename").arg(QLatin1String(c.row)));
        EXPECT_EQ(qPrintable(waitForLine("menu item Rename ", 60000, ++n)), "menu item Rename " + std::string(c.rename))
            << c.row << qPrintable(seen());
    }
}
