// The error-report form against the account-service stand-in over HTTPS:
// filled from the keyboard, the report arrives with every field as typed,
// and the form says "sent" only once the server has taken it.
#include "HttpStandInTest.h"
#include "InterfaceTestSupport.h"

#include "interface/SendErrorReportController.h"
#include "net/ProxySupportURLConnection.h"
#include "platform/PropertyList.h"
#include "utility/AlertAsker.h"
#include "utility/HavrelExtension.h"
#include "logs/ErrorReportText.h"
#include "registries/FileRegistry.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"
#include "user/User.h"
#include "registries/SVSupportFileManager.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <QImage>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

// Tests the error-report form from its input checks and text building up to a real post to a local
// account service. The fixture sets the program kind and routes alerts into a recorder, so
// messages can be compared and no test waits for a person. Tests that open the form write the
// login details first, because without them the window refuses to show. Sending is asynchronous: a
// test connects to reportFinished, starts the send and runs the event loop until the signal
// arrives. The successful case then reads the stored report back from the service.
class SendErrorReportTest : public HttpFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the steps of this class run
        // inside its lifetime.
        HttpFixture::SetUp();
        Program::setKind(ProgramKind::Application);
        AlertAsker::install(&mAsker);
    }
    void TearDown() override
    {
        // The recorder is a member and dies with the fixture after TearDown, so its pointer has to
        // be withdrawn here.
        AlertAsker::install(nullptr);
        // The kind is set for the whole program, so it must not stay at Application for the tests
        // that follow. It goes to Daemon whatever it was before.
        Program::setKind(ProgramKind::Daemon);
        HttpFixture::TearDown();
    }
    static QString appFile(AppFileCode code)
    {
        return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
    }
    void writeFile(const QString &path, const QByteArray &data)
    {
        // Opening a file for writing does not create its folder, so the folder is made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // An ASSERT in a helper leaves only the helper. The calling test is marked as failed but
        // carries on with its next line.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(data);
    }
    // Being signed in means here that the login details file names alice and a server; no request
    // is made. It has to run before showErrorReportWindow().
    void signIn()
    {
        QDir().mkpath(QFileInfo(appFile(AppFileCode::LastUserLoginDetailsFilePath)).absolutePath());
        ASSERT_TRUE(PropertyList::writeFile(
            appFile(AppFileCode::LastUserLoginDetailsFilePath),
            QVariantMap{{QStringLiteral("SolvaneUsername"), QStringLiteral("alice")},
                        {QStringLiteral("serverName"), QStringLiteral("vorn1.example")}}))
            << appFile(AppFileCode::LastUserLoginDetailsFilePath).toStdString();
    }
    // Asks the service's test console for the reports it has stored. A failed request and a body
    // that is not a JSON array both come back as an empty array, just like a service that holds no
    // reports.
    QJsonArray reports(const StandIn &service)
    {
        HttpRequest request(QUrl(url(service, QStringLiteral("/test/console/errorreports"))), "GET");
        ProxySupportURLConnection connection;
        const std::optional<QByteArray> body = connection.sendSynchronousRequest(request, nullptr, nullptr);
        return body ? QJsonDocument::fromJson(*body).array() : QJsonArray();
    }

    // googletest builds a new fixture for each test, so the list of messages starts out empty
    // every time.
    RecordingAsker mAsker;
};

} // namespace

// The address is judged before the description, and blanks count as an invalid address, not as a
// missing one. A description made only of spaces, tabs and line breaks counts as not filled in.
// The messages are compared exactly, down to the space that ends the first.
TEST(SendErrorReportChecks, AddressAndDescription)
{
    struct Case {
        const char *email, *description, *message;
    } cases[] = {
        {"", "it broke", "Enter an email address "},
        {"   ", "it broke", "Provide a valid email address"},
        {"not-an-address", "it broke", "Provide a valid email address"},
        {"ann@example.com", " \n\t\n ", "Enter your feedback/query."},
        {"ann@example.com", "it broke", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SendErrorReportController::validationMessage(QLatin1String(c.email), QLatin1String(c.description)),
                  QLatin1String(c.message))
            << c.email;
}

TEST(SendErrorReportChecks, SharedBuilderKeepsEveryCharacter)
{
    // Each reserved character is escaped on its own: + becomes %2B, = becomes %3D, & becomes %26
    // and a blank becomes %20. The percent sign is escaped too, so a typed %25 travels as %2525
    // and is not taken for an escape. A field with a null value still keeps its name, as x=.
    const QByteArray body = ErrorReport::formBody({{"CONTENT", QStringLiteral("a+b=c&d %25 e")}, {"x", QString()}});
    EXPECT_EQ(body, QByteArray("CONTENT=a%2Bb%3Dc%26d%20%2525%20e&x="));
    // The value starts at 8, the length of "CONTENT=", and runs to the next &. Decoding leaves a
    // bare + alone, which fits because the builder writes blanks as %20.
    EXPECT_EQ(QUrl::fromPercentEncoding(body.mid(8, body.indexOf('&', 8) - 8)), QStringLiteral("a+b=c&d %25 e"));
}

// The report's lines around the user and the first line of asterisks: the
// application's form (two blanks, no hardware summary, one line break after
// the last section) and the console's (one blank, the summary, three).
TEST(SendErrorReportChecks, TheUserLineAndTheFirstAsteriskLine)
{
    // The line of asterisks anchors the checks below: with it attached, the line breaks before it
    // are counted exactly.
    const QString stars = QString(96, u'*') + u'\n';
    ErrorReport::Facts facts;
    facts.appFullName = QStringLiteral("Solvane");
    facts.userPart = QStringLiteral("alice");
    facts.logs = {{QStringLiteral("Sync Daemon Trace Log"), QStringLiteral("last line")}};
    facts.usernameGap = QStringLiteral("  ");
    const QString form = ErrorReport::reportText({}, facts);
    EXPECT_TRUE(form.contains(QStringLiteral("\nSolvane  Username: alice \n"))) << form.toStdString();
    EXPECT_TRUE(form.contains(QStringLiteral("last line\n\n\n") + stars)) << form.toStdString();
    EXPECT_FALSE(form.contains(QStringLiteral("last line\n\n\n\n"))) << form.toStdString();

    // The same facts are used again with a new gap and a hardware summary, so any other difference
    // between the two texts would come from the builder.
    facts.usernameGap = QStringLiteral(" ");
    facts.machineDetails = QStringLiteral("Model: x");
    const QString console = ErrorReport::reportText({}, facts);
    EXPECT_TRUE(console.contains(QStringLiteral("\nSolvane Username: alice \n"))) << console.toStdString();
    // Two line breaks follow the log in both forms. Then the application's form adds one, making
    // three before the asterisks, while the console's has the summary and three more.
    EXPECT_TRUE(console.contains(QStringLiteral("last line\n\nModel: x\n\n\n") + stars)) << console.toStdString();
}

TEST_F(SendErrorReportTest, WithoutLoginDetailsTheFormAsksForALogin)
{
    SendErrorReportController form;
    EXPECT_FALSE(form.showErrorReportWindow());
    // Comparing the whole list also shows that the login request was raised exactly once.
    EXPECT_EQ(mAsker.messages, QStringList{QStringLiteral("Please login to Solvane to send the error report")});
    EXPECT_FALSE(form.isVisible());
}

TEST_F(SendErrorReportTest, FilledFromTheKeyboardTheReportArrivesAsTyped)
{
    auto service = startService();
    ASSERT_TRUE(service);
    // The port is known only once the service has started, so the setting is written after that
    // and before the form sends.
    setSetting(QStringLiteral("AccountScriptHost"), QStringLiteral("127.0.0.1:%1").arg(service->port()));
    signIn();
    // A trace longer than a section carries: its last 20,480 characters go.
    QByteArray trace(30000 - 5, 'x');
    // 29,995 x's and the five characters of HEAD| make 30,000. TAIL| then overwrites five x's at
    // 30000 - 20480 = 9520, so the length stays the same and the last 20,480 characters begin
    // exactly with TAIL|.
    trace.prepend("HEAD|");
    trace.replace(30000 - 20480, 5, "TAIL|");
    writeFile(appFile(AppFileCode::DaemonTraceFilePath), trace);

    SendErrorReportController form;
    ASSERT_TRUE(form.showErrorReportWindow());
    // Keyboard focus belongs to the active window, so without this the focus checks after each Tab
    // could not be relied on.
    QApplication::setActiveWindow(&form);
    EXPECT_EQ(form.userNameField()->text(), QStringLiteral("alice"));
    EXPECT_EQ(form.subjectField()->text(), QStringLiteral("Solvane user feedback"));
    EXPECT_TRUE(form.emailField()->hasFocus() || QApplication::focusWidget() == form.emailField());

    // Tab: e-mail, phone, ticket, subject, description, Send.
    QWidget *typing = form.emailField();
    QTest::keyClicks(typing, QStringLiteral("ann@example.com"));
    QTest::keyClick(typing, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.phoneField());
    QTest::keyClicks(form.phoneField(), QStringLiteral("+1 555 0100"));
    QTest::keyClick(form.phoneField(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.ticketField());
    QTest::keyClicks(form.ticketField(), QStringLiteral("T-42"));
    QTest::keyClick(form.ticketField(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.subjectField());
    // The subject is left untouched, so the default text is what has to arrive at the server.
    QTest::keyClick(form.subjectField(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.messageTextArea());
    // The text holds %, +, = and &, the characters that would be damaged or would split the field
    // if the form body were not escaped.
    const QString description = QStringLiteral("Backups stop at 99% when a+b=c & more");
    QTest::keyClicks(form.messageTextArea(), description);
    // A plain text edit normally takes Tab as input. Here it has to move on to the Send button and
    // leave no tab in the description, which is compared exactly further down.
    QTest::keyClick(form.messageTextArea(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.sendButton());
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    // The picture is taken before sending, because the form is hidden once the report has gone
    // through.
    const QImage shot = form.grab().toImage();
    EXPECT_TRUE(shot.save(shots.filePath(QStringLiteral("send-error-report.png"))));
    // The pale ground has corners rounded by 7: the very corner is the
    // platform's window colour, a little way in the pale.
    const QRgb pale = QColor::fromRgbF(0.97f, 0.99f, 0.99f).rgb();
    EXPECT_NE(shot.pixel(0, 0), pale);
    // At 8 along one edge and 1 in from the other, both samples lie just past the end of the
    // rounded corner of radius 7, one on each side of it.
    EXPECT_EQ(shot.pixel(8, 1), pale);
    EXPECT_EQ(shot.pixel(1, 8), pale);

    // sent starts as false here and as true in the failing case, so the expected value can come
    // only from the signal. The connection is made before the send so that the signal can't be
    // missed.
    bool finished = false, sent = false;
    QObject::connect(&form, &SendErrorReportController::reportFinished, [&](bool ok) {
        finished = true;
        sent = ok;
    });
    // Space presses the focused button, which keeps the whole run on the keyboard.
    QTest::keyClick(form.sendButton(), Qt::Key_Space);
    // Nothing is announced before the server has answered.
    EXPECT_TRUE(mAsker.messages.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(sent);
    EXPECT_EQ(mAsker.messages, QStringList{QStringLiteral("Report sent successfully")});
    EXPECT_FALSE(form.isVisible());

    const QJsonArray all = reports(*service);
    // This has to stop the test, since the next line needs an element. A size of exactly one also
    // shows that the report was not posted twice.
    ASSERT_EQ(all.size(), 1);
    const QJsonObject report = all.at(0).toObject();
    EXPECT_EQ(report.value(QStringLiteral("SUBJECT")).toString(), QStringLiteral("Solvane user feedback"));
    // user_email carries the address that was typed and EMAIL the support address, so swapping the
    // two would be noticed.
    EXPECT_EQ(report.value(QStringLiteral("user_email")).toString(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(report.value(QStringLiteral("EMAIL")).toString(), QStringLiteral("support@solvane.invalid"));
    const QString content = report.value(QStringLiteral("CONTENT")).toString();
    EXPECT_TRUE(content.startsWith(QStringLiteral("<<< USER FEEDBACK FROM SOLVANE version "))) << content.left(80).toStdString();
    EXPECT_TRUE(content.contains(QStringLiteral("User's Contact Phone Number: (+1 555 0100) \n")));
    EXPECT_TRUE(content.contains(QStringLiteral("TroubleTicketNumber(if any) : (T-42) \n")));
    EXPECT_TRUE(content.contains(QStringLiteral("Solvane  Username: alice \n")));
    EXPECT_TRUE(content.contains(u'\n' + description + u'\n'));
    // Counts the section headings. The search text is 14 dashes and a blank; the dashes that close
    // the heading checked below are followed by a line break, so they don't add to the count. A
    // section added or removed changes this number.
    EXPECT_EQ(content.count(QStringLiteral("-------------- ")), 13);
    const QString header = QStringLiteral("-------------- Daemon Trace Log ----------\n\n");
    const qsizetype at = content.indexOf(header);
    ASSERT_GE(at, 0);
    // The length works out as 20,480, the most a section carries. Because the kept part starts
    // with TAIL|, a cut that is off by one character in either direction fails the comparison.
    EXPECT_EQ(content.mid(at + header.size(), 5 + 20480 - 5), QString::fromLatin1(trace.right(20480)));
    EXPECT_FALSE(content.contains(QStringLiteral("HEAD|")));
}

TEST_F(SendErrorReportTest, AFailedPostIsShownAndKeepsTheForm)
{
    // Relies on nothing listening at port 1 of the local machine, so the connection fails without
    // a service being started.
    setSetting(QStringLiteral("AccountScriptHost"), QStringLiteral("127.0.0.1:1"));
    signIn();
    SendErrorReportController form;
    ASSERT_TRUE(form.showErrorReportWindow());
    form.emailField()->setText(QStringLiteral("ann@example.com"));
    form.messageTextArea()->setPlainText(QStringLiteral("it broke"));
    bool finished = false, sent = true;
    QObject::connect(&form, &SendErrorReportController::reportFinished, [&](bool ok) {
        finished = true;
        sent = ok;
    });
    form.sendErrorReport();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_FALSE(sent);
    EXPECT_EQ(mAsker.messages, QStringList{QStringLiteral("Report couldn't be sent successfully.Try again")});
    // After a failure the form stays open with the text in place and Send enabled, so the user can
    // try again without retyping.
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.messageTextArea()->toPlainText(), QStringLiteral("it broke"));
    EXPECT_TRUE(form.sendButton()->isEnabled());
}

TEST_F(SendErrorReportTest, ASyncUserGetsTheSyncLinesAndTheSyncSessionLogs)
{
    signIn();
    User::sharedUser()->setUserName(QStringLiteral("alice"));
    SendErrorReportController form;
    ASSERT_TRUE(form.showErrorReportWindow());
    const QString logs = Paths::standardize(HVLocalizedString(QStringLiteral("LogsFolderPath")));
    // The three files show which logs are picked up: one directly in the logs folder, one deeper
    // inside the SVSync folder, and one named SVSync.log in another folder, which has to be left
    // out.
    writeFile(logs + QStringLiteral("/SVSyncSession.log"), "first sync log");
    writeFile(logs + QStringLiteral("/SVSync/day/two.log"), "second sync log");
    writeFile(logs + QStringLiteral("/Other/SVSync.log"), "not a sync log");

    // Not marked as a sync user: no sync lines, the sync session logs still go.
    QString text = form.reportText();
    EXPECT_FALSE(text.contains(QStringLiteral("Sync user's Used Space"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("first sync log\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("second sync log\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("not a sync log")));

    // The form's account's own sync details; while there are none, no
    // sync line (never "0 MB").
    const QString syncDetails = Paths::standardize(FileRegistry::fillPlaceholders(
        HVLocalizedString(QStringLiteral("SyncDetailsFilePath")), {QStringLiteral("alice")}));
    // Only the folder is created at this point. The account is marked as a sync user while its
    // details file does not exist yet.
    QDir().mkpath(QFileInfo(syncDetails).path());
    ASSERT_TRUE(PropertyList::writeFile(appFile(AppFileCode::SyncEnableStateFilePath),
                                        QVariantMap{{QStringLiteral("alice"), true}}));
    // The text is built from the files as they are at each call, so the same form can be asked
    // again after every change.
    text = form.reportText();
    EXPECT_FALSE(text.contains(QStringLiteral("Sync user's Used Space"))) << text.toStdString();
    // A negative size is shown as 0 MB, unlike a missing file, which gives no line at all. The
    // e-mail line follows directly because there is no index file yet.
    ASSERT_TRUE(PropertyList::writeFile(syncDetails, QVariantMap{{QStringLiteral("USEDQUOTASIZE"), QStringLiteral("-4")}}));
    text = form.reportText();
    EXPECT_TRUE(text.contains(QStringLiteral("Sync user's Used Space: 0 MB\nUser's e-mail address"))) << text.toStdString();

    // The fraction is dropped from the report: 2048.4 is shown as 2048 MB.
    ASSERT_TRUE(PropertyList::writeFile(syncDetails, QVariantMap{{QStringLiteral("USEDQUOTASIZE"), QStringLiteral("2048.4")}}));
    writeFile(Paths::standardize(FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("IndexFileInfoPath")),
                                                                {QStringLiteral("alice")})),
              "index 7 of 9\n");
    text = form.reportText();
    EXPECT_TRUE(text.contains(QStringLiteral("Sync user's Used Space: 2048 MB\nSync index: index 7 of 9\n")))
        << text.toStdString();

    // The quota lines are the form's account's too, signed in now or not.
    ASSERT_TRUE(PropertyList::writeFile(
        Paths::standardize(FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("UserDetailsPath")),
                                                          {QStringLiteral("alice")})),
        QVariantMap{{QStringLiteral("TOTALQUOTASIZE"), HavrelExtension::encryptedString(QStringLiteral("51200"))},
                    {QStringLiteral("USEDQUOTASIZE"), HavrelExtension::encryptedString(QStringLiteral("1024"))}}));
    text = form.reportText();
    // The account's quota values are stored encrypted, unlike the sync sizes above, and have to
    // appear in the report as plain numbers with their unit.
    EXPECT_TRUE(text.contains(QStringLiteral("User's Quota: 51200 MB\nUser's Used Space: 1024 MB\n"))) << text.toStdString();
    // The shared user outlives this test, so its name is emptied again for those that follow.
    User::sharedUser()->setUserName(QString());
}
