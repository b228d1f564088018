// The error-report form end to end: the program Solvane runs as "nobody"
// with the real daemon and the stand-ins; after a sign-in the test driver
// opens Help > "Send Error Report...", fills the form from the keyboard
// and sends it. The account service records the report as it arrived.
#include "AppProgramEndToEnd.h"

#include "net/ProxySupportURLConnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using ErrorReportEndToEnd = SolvaneProgramFixture;

TEST_F(ErrorReportEndToEnd, TheHelpMenusFormSendsWhatWasTyped)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString();
    const QString description = QStringLiteral("Backups stop at 99% when a+b=c & more");
    command(QStringLiteral("report ann@example.com|") + description);
    ASSERT_FALSE(waitForLine(QStringLiteral("report form closed"), 120000).isEmpty())
        << driverLines().join(u'\n').toStdString();
    QStringList focus;
    for (const QString &line : driverLines())
        if (line.startsWith(QLatin1String("report focus ")))
            focus << line.mid(13);
    EXPECT_EQ(focus, (QStringList{QStringLiteral("userEmailIdField"), QStringLiteral("userContactNumberField"),
                                  QStringLiteral("troubleTicketNumberField"), QStringLiteral("subjectField"),
                                  QStringLiteral("messageTextArea"), QStringLiteral("sendButton")}));

    EXPECT_EQ(requests(QStringLiteral("/cgi-bin/Notify_unicode")), 1);
    HttpRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/test/console/errorreports").arg(mService->port())),
                        "GET");
    ProxySupportURLConnection connection;
    const std::optional<QByteArray> body = connection.sendSynchronousRequest(request, nullptr, nullptr);
    ASSERT_TRUE(body);
    const QJsonArray reports = QJsonDocument::fromJson(*body).array();
    ASSERT_EQ(reports.size(), 1);
    const QJsonObject report = reports.at(0).toObject();
    EXPECT_EQ(report.value(QStringLiteral("user_email")).toString(), QStringLiteral("ann@example.com"));
    const QString content = report.value(QStringLiteral("CONTENT")).toString();
    EXPECT_TRUE(content.startsWith(QStringLiteral("<<< USER FEEDBACK FROM SOLVANE version ")));
    EXPECT_TRUE(content.contains(u'\n' + description + u'\n'));
    EXPECT_TRUE(content.contains(QStringLiteral("Solvane  Username: alice \n")));
    // The thirteen log sections, in order (the logs' own text may hold
    // lines of dashes too, so the headers are looked for one after another).
    const char *const sections[] = {"Daemon Session Log",     "Enumeration Trace Log",  "Interactive Trace Log",
                                    "Backup Log",             "AppInterface Trace Log", "AppInterface Trace Log",
                                    "Daemon Trace Log",       "Schedule Trace Log",     "Enumeration Trace Log",
                                    "Monitor Trace Log",      "Interactive Session Log", "Web Management Log",
                                    "Sync Daemon Trace Log"};
    qsizetype at = 0;
    for (const char *section : sections) {
        at = content.indexOf(QStringLiteral("-------------- %1 ----------\n\n").arg(QLatin1String(section)), at);
        ASSERT_GE(at, 0) << section;
        ++at;
    }
}
