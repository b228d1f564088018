// The account pop-up and the web console's block end to end: the program
// Solvane as "nobody" with the real daemon and the stand-ins.
// - "Sign in as a different user" from the pop-up hangs below the account
//   button; after the switch question the account signs out and another
//   one signs in from the emptied fields.
// - The console blocks this computer's profile: its "startstop" record
//   goes through the daemon's channels to the program, which signs out and
//   signs nothing in again.
#include "AppProgramEndToEnd.h"

#include "net/ProxySupportURLConnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

namespace {

using AccountPopupEndToEnd = SolvaneProgramFixture;

TEST_F(AccountPopupEndToEnd, ADifferentUserSignsInAfterTheSwitchQuestion)
{
    addAccount(QStringLiteral("bob"), QStringLiteral("b0b pass"));
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString();

    // The pop-up as the account button opens it.
    QString shown;
    for (int n = 1; n < 20 && !shown.startsWith(QLatin1String("popup shown")); ++n) {
        command(QStringLiteral("popup"));
        shown = waitForLine(QStringLiteral("popup "), 20000, n);
    }
    EXPECT_EQ(shown, QStringLiteral("popup shown Account Settings|Online Help|Video Tutorial|Proxy Settings|"
                                    "Send Error Report|Bandwidth Test|Sign in as a different user|Disconnect"));
    command(QStringLiteral("pshot account-popup.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved account-popup.png"), 20000).isEmpty())
        << driverLines().join(u'\n').toStdString();
    keepScreenshot(QStringLiteral("account-popup.png"), QStringLiteral("account-popup.png"));

    auto answer = [&](const QString &button) {
        for (int tries = 0; tries < 40; ++tries) {
            const int before = int(driverLines().filter(QStringLiteral("answered differentUserQuestion")).size());
            command(QStringLiteral("answer differentUserQuestion ") + button);
            if (waitFor([&] {
                    return driverLines().filter(QStringLiteral("answered differentUserQuestion")).size() > before;
                }, 2000))
                return true;
        }
        return false;
    };
    // "No": alice stays signed in.
    command(QStringLiteral("account loginAsDifferentUser"));
    ASSERT_TRUE(answer(QStringLiteral("No"))) << driverLines().join(u'\n').toStdString();
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Sign in as a different user: the account stays")); },
                        20000));
    EXPECT_FALSE(programTrace().contains(QStringLiteral("Signing out of the account")));

    // "Yes": alice signs out, the fields wait empty for another account.
    command(QStringLiteral("account loginAsDifferentUser"));
    ASSERT_TRUE(answer(QStringLiteral("Yes"))) << driverLines().join(u'\n').toStdString();
    EXPECT_TRUE(waitFor([&] { return daemonTrace().contains(QStringLiteral("Logout Received User : alice Profile : nobody")); },
                        30000))
        << daemonTrace().right(2000).toStdString();
    QString name;
    for (int n = 1; n < 40 && name.isEmpty(); ++n) {
        command(QStringLiteral("text userName"));
        name = waitForLine(QStringLiteral("text userName"), 20000, n);
    }
    EXPECT_EQ(name, QStringLiteral("text userName ")) << name.toStdString();
    EXPECT_TRUE(programTrace().contains(QStringLiteral("Login:sign in as a different user")));

    // bob types his name and password.
    auto bobIn = [&] { return daemonTrace().contains(QStringLiteral("NormalLogin Received User : bob Profile : nobody")); };
    for (int tries = 0; tries < 20 && !bobIn(); ++tries) {
        command(QStringLiteral("type userName bob"));
        command(QStringLiteral("type password b0b pass"));
        waitFor(bobIn, 5000);
    }
    ASSERT_TRUE(bobIn()) << driverLines().join(u'\n').toStdString() << daemonTrace().right(2000).toStdString();
    command(QStringLiteral("shot different-user-signed-in.png"));
    if (!waitForLine(QStringLiteral("saved different-user-signed-in.png"), 20000).isEmpty())
        keepScreenshot(QStringLiteral("different-user-signed-in.png"), QStringLiteral("different-user-signed-in.png"));
    stopProgram();
}

#if defined(SOLVANE_MONITOR_BINARY) && defined(SOLVANE_MONITOR_UI_DRIVER)
// "Send Error Report" of the pop-up while the monitor runs: the monitor
// (with its own test driver) shows its error-report form, which sends
// what is typed into it to the service.
TEST_F(AccountPopupEndToEnd, SendErrorReportOpensTheFormOfTheRunningMonitor)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString();

    QString out;
    QProcess monitor;
    startMonitorWithDriver(monitor, &out);
    ASSERT_FALSE(HasFatalFailure());
    auto monitorLines = [&] { return driverLinesIn(out); };
    auto monitorCommand = [&](const QString &line) { commandIn(out, line); };

    // Asked again until the monitor's listener for it is up too.
    auto formShown = [&] { return monitorLines().contains(QStringLiteral("window sendErrorReportWindow shown")); };
    for (int tries = 0; tries < 20 && !formShown(); ++tries) {
        command(QStringLiteral("account sendErrorReport"));
        waitFor(formShown, 3000);
    }
    ASSERT_TRUE(formShown())
        << monitorLines().join(u'\n').toStdString() << "\n" << driverLines().join(u'\n').toStdString();
    // The program asked the running monitor: no launch word was left for it.
    EXPECT_FALSE(QFileInfo::exists(mHome + QStringLiteral("/.local/share/Solvane/MonitorLaunch.txt")));
    const QString message = QStringLiteral("sent from the account pop-up");
    monitorCommand(QStringLiteral("report ann@example.com|||") + message);
    ASSERT_TRUE(waitFor([&] { return monitorLines().contains(QStringLiteral("report form closed")); }, 120000))
        << monitorLines().join(u'\n').toStdString();
    HttpRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/test/console/errorreports").arg(mService->port())),
                        "GET");
    ProxySupportURLConnection connection;
    const std::optional<QByteArray> body = connection.sendSynchronousRequest(request, nullptr, nullptr);
    ASSERT_TRUE(body);
    const QJsonArray reports = QJsonDocument::fromJson(*body).array();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.at(0).toObject().value(QStringLiteral("CONTENT")).toString().contains(u'\n' + message + u'\n'));
    const QString shots = QStringLiteral(SOLVANE_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    QFile::remove(shots + QStringLiteral("/error-report-from-popup.png"));
    EXPECT_TRUE(QFile::copy(out + QStringLiteral("/form-filled.png"), shots + QStringLiteral("/error-report-from-popup.png")));
    monitor.terminate();
    monitor.waitForFinished(10000);
    stopProgram();
}
#endif

class ConsoleBlockEndToEnd : public SolvaneProgramFixture {
protected:
    ConsoleBlockEndToEnd() { mConsoleOnStandIn = true; }

    QByteArray console(const QByteArray &method, const QString &path, const QUrlQuery &query, const QByteArray &body = {})
    {
        QUrl url(QStringLiteral("https://127.0.0.1:%1%2").arg(mService->port()).arg(path));
        url.setQuery(query);
        HttpRequest request(url, method);
        request.body = body;
        request.setHeader("Content-Type", "text/plain");
        request.timeoutMs = 10000;
        ProxySupportURLConnection connection;
        return connection.sendSynchronousRequest(request, nullptr, nullptr).value_or(QByteArray());
    }
    static QUrlQuery query(std::initializer_list<std::pair<const char *, QString>> items)
    {
        QUrlQuery q;
        for (const auto &[key, value] : items)
            q.addQueryItem(QLatin1String(key), QString::fromLatin1(QUrl::toPercentEncoding(value)));
        return q;
    }
    QStringList received(const QString &cname)
    {
        QStringList out;
        for (const QJsonValue &v :
             QJsonDocument::fromJson(console("GET", QStringLiteral("/test/console/received"), query({{"cname", cname}}))).array())
            out << v.toString();
        return out;
    }
    QString remoteTrace() const
    {
        QFile f(mRoot->file(QStringLiteral("/var/log/solvane/RemoteTrace.log")));
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        QByteArray text = f.readAll();
        text.truncate(text.lastIndexOf('\n') + 1);
        return QString::fromUtf8(text);
    }
    // The daemon registers the machine with the console after the sign-in;
    // a browser then opens the machine's channels. Their common prefix, or
    // "" (with a failure) when that did not happen.
    QString openBrowserChannels()
    {
        QString mid;
        if (!waitFor([&] {
                const QJsonArray all =
                    QJsonDocument::fromJson(console("GET", QStringLiteral("/test/console/registrations"), {})).array();
                if (!all.isEmpty())
                    mid = all.first().toObject().value(QStringLiteral("mid")).toString();
                return !mid.isEmpty();
            }, 120000)) {
            ADD_FAILURE() << "no registration\n" << remoteTrace().right(3000).toStdString();
            return QString();
        }
        const QString channels = QStringLiteral("alice") + mid + QStringLiteral("nobody");
        console("POST", QStringLiteral("/test/console/browser"),
                query({{"cname", QStringLiteral("alice_browser")}, {"bid", QStringLiteral("b1")},
                       {"stage", mid + QStringLiteral("nobody")}, {"age", QStringLiteral("0")}}));
        if (!waitFor([&] { return !received(channels + QStringLiteral("b1_progress")).filter(QStringLiteral("?fullstop")).isEmpty(); },
                     120000)) {
            ADD_FAILURE() << "the browser's channels did not start\n" << remoteTrace().right(3000).toStdString();
            return QString();
        }
        return channels;
    }
};

// A remembered account, signed in, is blocked from the console: the
// daemon hands the block to the program, which signs out (the account
// marked disconnected; the daemon, which carried the block, is sent no
// "Logout" and what runs goes on), shows the sign-in view with the name and
// signs nothing in.
TEST_F(ConsoleBlockEndToEnd, AConsoleBlockSignsTheProgramOutAndNothingIn)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"),
               {{QStringLiteral("remote_manage_server_https"), QStringLiteral("127.0.0.1")}});
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString();

    const QString channels = openBrowserChannels();
    ASSERT_FALSE(channels.isEmpty());

    console("POST", QStringLiteral("/test/console/send"), query({{"cname", channels + QStringLiteral("b1_req")}}),
            QByteArrayLiteral("<item channel=\"startstop\" disable=\"0\" block=\"1\"/>"));
    ASSERT_TRUE(waitFor([&] { return remoteTrace().contains(QStringLiteral("StartStop channel. sending msg to client")); },
                        60000))
        << remoteTrace().right(3000).toStdString();
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Login:block profile login view")); }, 30000))
        << programTrace().right(3000).toStdString();
    const QString marker = mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice/Disconnect.txt");
    EXPECT_TRUE(waitFor([&] {
        QFile f(marker);
        return f.open(QIODevice::ReadOnly) && f.readAll() == "1";
    }, 30000)) << programTrace().right(2000).toStdString();
    QString name;
    for (int n = 1; n < 40 && name.isEmpty(); ++n) {
        command(QStringLiteral("text userName"));
        name = waitForLine(QStringLiteral("text userName"), 20000, n);
    }
    EXPECT_TRUE(name.startsWith(QStringLiteral("text userName alice"))) << name.toStdString();
    command(QStringLiteral("shot console-block.png"));
    if (!waitForLine(QStringLiteral("saved console-block.png"), 20000).isEmpty())
        keepScreenshot(QStringLiteral("console-block.png"), QStringLiteral("console-block.png"));
    // Nothing signs in again on its own.
    QTest::qWait(3000);
    EXPECT_EQ(daemonTrace().count(QStringLiteral("NormalLogin Received User : alice Profile : nobody")), 1);
    EXPECT_FALSE(daemonTrace().contains(QStringLiteral("Logout Received User : alice"))) << daemonTrace().right(2000).toStdString();
    stopProgram();
}

// A setting changed at the console: the daemon writes it into the user's
// settings and tells the program "Settings"; the Settings tab, in front all
// the while, shows the new value (a later save from the tab would otherwise
// write the old one back). A restore destination set at the console shows
// on the Restore tab.
TEST_F(ConsoleBlockEndToEnd, ASettingChangedAtTheConsoleShowsOnTheSettingsTab)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"),
               {{QStringLiteral("remote_manage_server_https"), QStringLiteral("127.0.0.1")}});
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("tab Settings"));
    ASSERT_FALSE(waitForLine(QStringLiteral("tab Settings"), 30000).isEmpty());
    // The tick box's state as the driver reports it ("yes", "no").
    const auto ticked = [&](const QString &box) {
        const int from = int(driverLines().filter(QStringLiteral("checked ") + box).size());
        command(QStringLiteral("checked ") + box);
        return waitForLine(QStringLiteral("checked ") + box, 30000, from + 1).section(u' ', 2);
    };
    const QString before = ticked(QStringLiteral("autoUpdate"));
    ASSERT_TRUE(before == QLatin1String("yes") || before == QLatin1String("no")) << before.toStdString();
    const bool wanted = before == QLatin1String("no");

    const QString channels = openBrowserChannels();
    ASSERT_FALSE(channels.isEmpty());

    console("POST", QStringLiteral("/test/console/send"), query({{"cname", channels + QStringLiteral("b1_req")}}),
            QStringLiteral("<item channel=\"settings\" chk_update=\"%1\"/>").arg(wanted ? 1 : 0).toUtf8());
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Console change Settings")); }, 60000))
        << remoteTrace().right(3000).toStdString() << "\n" << programTrace().right(3000).toStdString();
    EXPECT_TRUE(programTrace().contains(QStringLiteral("taken by settings"))) << programTrace().right(2000).toStdString();
    QString now;
    EXPECT_TRUE(waitFor([&] {
        now = ticked(QStringLiteral("autoUpdate"));
        return now == (wanted ? QLatin1String("yes") : QLatin1String("no"));
    }, 30000)) << now.toStdString();
    command(QStringLiteral("shot console-settings-change.png"));
    if (!waitForLine(QStringLiteral("saved console-settings-change.png"), 20000).isEmpty())
        keepScreenshot(QStringLiteral("console-settings-change.png"), QStringLiteral("console-settings-change.png"));

    // A restore destination chosen at the console shows on the Restore tab.
    const QString destination = mHome + QStringLiteral("/Wanted");
    ASSERT_TRUE(QDir().mkpath(destination));
    chownAll(mHome, kNobody, mGid);
    command(QStringLiteral("tab Restore"));
    ASSERT_FALSE(waitForLine(QStringLiteral("tab Restore"), 30000).isEmpty());
    console("POST", QStringLiteral("/test/console/send"), query({{"cname", channels + QStringLiteral("b1_websock")}}),
            QStringLiteral("<item channel=\"restore\" cmd=\"setpath\" path=\"%1\"/>").arg(destination).toUtf8());
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("taken by restore destination")); }, 60000))
        << remoteTrace().right(3000).toStdString() << "\n" << programTrace().right(3000).toStdString();
    QString label;
    EXPECT_TRUE(waitFor([&] {
        const int from = int(driverLines().filter(QStringLiteral("text mRestoreDestinationLabel")).size());
        command(QStringLiteral("text mRestoreDestinationLabel"));
        label = waitForLine(QStringLiteral("text mRestoreDestinationLabel"), 30000, from + 1);
        return label.endsWith(QLatin1String("/Wanted"));
    }, 30000)) << label.toStdString();
    stopProgram();
}

} // namespace
