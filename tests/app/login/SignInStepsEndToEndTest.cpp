// The steps after the account check, through the real program run as
// "nobody" with the real daemon: a two-step account's code that the
// stand-in "mailed" typed into the code window (a wrong code shows the
// server's text and the window stays), and a new account's encryption
// set-up.
#include "AppProgramEndToEnd.h"

#include <QJsonDocument>

using SignInStepsEndToEnd = SolvaneProgramFixture;

namespace {

QString lastCode(const QString &outbox)
{
    QFile f(outbox);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object().value(QStringLiteral("code")).toString();
}

} // namespace

TEST_F(SignInStepsEndToEnd, TheMailedCodeTypedIntoTheCodeWindowSignsIn)
{
    addAccount(QStringLiteral("tina"), QStringLiteral("pw"),
               {{QStringLiteral("twofa"), true}, {QStringLiteral("email"), QStringLiteral("tina@example.org")}});
    startProgram(QStringLiteral("tina"), QStringLiteral("pw"));
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Login:show two-step verification window")); },
                        90000))
        << driverLines().join(u'\n').toStdString() << "\n" << programTrace().right(3000).toStdString();
    const QString outbox = store() + QStringLiteral("/mail-outbox.jsonl");
    const QString code = lastCode(outbox);
    ASSERT_EQ(code.size(), 6);

    const QString wrong = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    command(QStringLiteral("type twoFactorAuthTextfield ") + wrong);
    ASSERT_FALSE(waitForLine(QStringLiteral("typed twoFactorAuthTextfield"), 20000).isEmpty())
        << driverLines().join(u'\n').toStdString();
    QString shown;
    for (int n = 1; n < 40 && !shown.endsWith(QLatin1String("invalid")); ++n) {
        command(QStringLiteral("text twoFactorErrorLabel"));
        shown = waitForLine(QStringLiteral("text twoFactorErrorLabel"), 20000, n);
    }
    EXPECT_EQ(shown, QStringLiteral("text twoFactorErrorLabel Entered verification code is invalid"));
    EXPECT_FALSE(driverLines().contains(QStringLiteral("signed-in")));

    command(QStringLiteral("type twoFactorAuthTextfield ") + code);
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    EXPECT_TRUE(waitFor([&] {
        return daemonTrace().contains(QStringLiteral("NormalLogin Received User : tina Profile : nobody"));
    }, 10000)) << daemonTrace().right(3000).toStdString();
    keepScreenshot(QStringLiteral("signed-in.png"), QStringLiteral("main-window-two-step-signed-in.png"));
    stopProgram();
}

// A new account ("cnfgstat" NOT SET): Return on the encryption set-up view
// signs in with the default key; the stand-in heard "enctype=default" and
// no key.
TEST_F(SignInStepsEndToEnd, ReturnOnTheSetUpViewSignsInWithTheDefaultKey)
{
    addAccount(QStringLiteral("nina"), QStringLiteral("pw"), {{QStringLiteral("cnfgstat"), QStringLiteral("NOT SET")}});
    startProgram(QStringLiteral("nina"), QStringLiteral("pw"));
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Login:login validation sucessfull,set configure")); }, 90000))
        << driverLines().join(u'\n').toStdString() << "\n" << programTrace().right(3000).toStdString();
    command(QStringLiteral("shot configuration.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved configuration.png"), 20000).isEmpty());
    keepScreenshot(QStringLiteral("configuration.png"), QStringLiteral("login-configuration.png"));
    command(QStringLiteral("return ConfigurationView"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    EXPECT_TRUE(waitFor([&] {
        return daemonTrace().contains(QStringLiteral("NormalLogin Received User : nina Profile : nobody"));
    }, 10000)) << daemonTrace().right(3000).toStdString();
    stopProgram();
    QFile log(store() + QStringLiteral("/configure-requests.jsonl"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QJsonObject sent = QJsonDocument::fromJson(log.readAll().trimmed()).object();
    EXPECT_EQ(sent.value(QStringLiteral("enctype")).toString(), QStringLiteral("default"));
    EXPECT_FALSE(sent.value(QStringLiteral("hasKey")).toBool());
    EXPECT_FALSE(sent.contains(QStringLiteral("pwd")));
}
