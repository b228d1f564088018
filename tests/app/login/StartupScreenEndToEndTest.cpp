// The first screen of the program Solvane, run as "nobody" beside the real
// daemon, when no account has signed in here since: with no record, the
// empty sign-in view; after this computer was deleted from the web
// console (the daemon removed the last-login file and recorded the
// account), the account is named in the view of its kind with the reason
// it is signed out.
#include "AppProgramEndToEnd.h"

namespace {

class StartupScreenEndToEnd : public SolvaneProgramFixture {
protected:
    // The driver's answer to "<verb> <widget>" after the program's nth start.
    QString ask(const QString &verb, const QString &widget)
    {
        const QString prefix = verb + u' ' + widget;
        const int n = ++mAsked[prefix];
        command(prefix);
        const QString line = waitForLine(prefix, 20000, n);
        return line.startsWith(prefix + u' ') ? line.mid(prefix.size() + 1) : QString();
    }
    QHash<QString, int> mAsked;
};

} // namespace

TEST_F(StartupScreenEndToEnd, ADeletedComputerNamesItsAccountInTheViewOfItsKind)
{
    const QString deleted = QStringLiteral("You have been logged out as this computer has been deleted");
    struct Case {
        const char *name;
        QVariantList record;   // the daemon's record of the removed accounts
        bool singleSignOn;     // the view shown
        QString userField, errorText;   // a named account's field is locked
    } cases[] = {
        {"no record", {}, false, QString(), QString()},
        {"password account",
         {QVariantMap{{"cname", "bob"}, {"pname", "nobody"}, {"mid", "m1"}, {"hname", "h"}, {"loginType", 0}},
          QVariantMap{{"cname", "alice"}, {"pname", "nobody"}, {"mid", "m1"}, {"hname", "h"}, {"loginType", 0}}},
         false, QStringLiteral("alice (disabled)"), deleted},
        {"single sign-on account",
         {QVariantMap{{"cname", "carol"}, {"pname", "nobody"}, {"mid", "m1"}, {"hname", "h"}, {"loginType", 1}}},
         true, QStringLiteral("carol (disabled)"), deleted},
    };
    const QString record = mHome + QStringLiteral("/.local/share/Solvane/RemoteManageInfo.plist");
    const QString lastLogin = mHome + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(record);
        ASSERT_FALSE(QFileInfo::exists(lastLogin));
        if (!c.record.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(record).path()));
            ASSERT_TRUE(PropertyList::writeFile(record, c.record));
            chownAll(mHome + QStringLiteral("/.local"), kNobody, mGid);
        }
        mAsked.clear();
        // The driver takes commands at the login view: nothing is typed.
        QFile atLogin(mShots + QStringLiteral("/commands-at-login"));
        ASSERT_TRUE(atLogin.open(QIODevice::WriteOnly));
        atLogin.close();
        startProgram();
        ASSERT_TRUE(waitFor([&] {
            return ask(QStringLiteral("shown"), c.singleSignOn ? QStringLiteral("SingleSignOnView") : QStringLiteral("LoginView"))
                   == QLatin1String("yes");
        }, 30000)) << c.name;
        if (c.singleSignOn) {
            EXPECT_EQ(ask(QStringLiteral("text"), QStringLiteral("ssoUserName")), c.userField);
            EXPECT_EQ(ask(QStringLiteral("text"), QStringLiteral("ssoError")), c.errorText);
        } else {
            EXPECT_EQ(ask(QStringLiteral("text"), QStringLiteral("userName")), c.userField);
            EXPECT_EQ(ask(QStringLiteral("text"), QStringLiteral("loginError")), c.errorText);
            // A named account is left only through "Sign in as a different user".
            EXPECT_EQ(ask(QStringLiteral("shown"), QStringLiteral("mLoginAsDiffUserButton")),
                      c.userField.isEmpty() ? QStringLiteral("no") : QStringLiteral("yes"));
        }
        const QString shot = QStringLiteral("startup-%1.png").arg(QString::fromLatin1(c.name).replace(u' ', u'-'));
        command(QStringLiteral("shot ") + shot);
        if (!waitForLine(QStringLiteral("saved ") + shot, 20000).isEmpty())
            keepScreenshot(shot, shot);
        stopProgram();
    }
}
