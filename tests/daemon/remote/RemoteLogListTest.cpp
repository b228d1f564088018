// The console's list of operations: alert codes, the records' attributes,
// the 30-day window and the fair cap shared among profiles.
#include "foundation/HVDaemonUtility.h"
#include "remote/LogRecord.h"

#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

QVariantMap dayRecord(int type, const QString &when, const QString &alert = {}, const QString &lpath = {},
                      const QString &mpc = {})
{
    return {{"optype", "Backup"},      {"type", QString::number(type)}, {"datetime", when},
            {"duration", "00:01:02"},  {"status", "Success"},           {"files", "12"},
            {"filename", "log.xml"},   {"uname", "Ann"},                {"size", "4096"},
            {"alert", alert},          {"bkpfiles", "10"},              {"mpc", mpc},
            {"lpath", lpath}};
}

} // namespace

TEST(RemoteLogList, AlertTextsMapToTheConsolesCodesInTableOrder)
{
    const struct {
        const char *text;
        int code;
    } cases[] = {
        {"PASSWORD MISMATCH for this account", 113},
        {"", 100},
        {"something no one expected", 100},
        {"Account is Under Maintenance; load the disk", 105},
        {"Your account has been canceled.", 104},
        {"The destination drive is not connected.", 109},
        {"There are no items found in the backup set", 103},
        {"There are no scheduled jobs", 203},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LogRecord::getAlertCodeForAlert(QString::fromLatin1(c.text)), c.code) << c.text;
}

TEST(RemoteLogList, RecordsCarryTheirAttributesInOrderAndEscaped)
{
    const QString when = "12-20-2026 10:00:00";
    // A backup with an alert and a local path.
    EXPECT_EQ(LogRecord::text(dayRecord(1, when, "password mismatch", "/home/ann/x"), "p1", "session-mpc"),
              "<item optype=\"Backup\" datetime=\"12-20-2026 10:00:00\" duration=\"00:01:02\" status=\"Success\" "
              "files=\"12\" type=\"1\" size=\"4096\" alert=\"113\" bkpfiles=\"10\" filename=\"log.xml\" "
              "mpc=\"session-mpc\" lpath=\"/home/ann/x\" prof=\"p1\"/>\r\n");
    // Continuous protection: the fixed name, no backup attributes.
    EXPECT_EQ(LogRecord::text(dayRecord(7, when, "password mismatch", "No File", "mine"), "p1", "s"),
              "<item optype=\"Continuous Data Protection\" datetime=\"12-20-2026 10:00:00\" duration=\"00:01:02\" "
              "status=\"Success\" files=\"12\" type=\"7\" filename=\"log.xml\" mpc=\"mine\" prof=\"p1\"/>\r\n");
    // A backup without alert text has no alert attribute.
    const QVariantMap plain = LogRecord::dictionary(dayRecord(13, when), "p1", "s");
    EXPECT_FALSE(plain.contains("alert"));
    EXPECT_FALSE(plain.contains("lpath"));
    EXPECT_EQ(plain.value("size").toString(), "4096");

    // A file name and a path with '"', '&' and '<' still make well-formed XML
    // that gives them back.
    QVariantMap odd = dayRecord(1, when, {}, "/home/ann/a\"b&c<d");
    odd.insert("filename", "x\"&<y.xml");
    QXmlStreamReader xml(QStringLiteral("<list>") + LogRecord::text(odd, "p\"1", "s") + QStringLiteral("</list>"));
    ASSERT_TRUE(xml.readNextStartElement());
    ASSERT_TRUE(xml.readNextStartElement());
    EXPECT_EQ(xml.attributes().value("filename").toString(), "x\"&<y.xml");
    EXPECT_EQ(xml.attributes().value("lpath").toString(), "/home/ann/a\"b&c<d");
    EXPECT_EQ(xml.attributes().value("prof").toString(), "p\"1");
    xml.skipCurrentElement();
    xml.readNext();
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
}

TEST(RemoteLogList, TheLastThirtyDaysOfTheUserAreTaken)
{
    const QDateTime now(QDate(2026, 12, 27), QTime(15, 0, 0));
    const QString format = "MM-dd-yyyy HH:mm:ss";
    QVariantMap other = dayRecord(1, now.addDays(-1).toString(format));
    other.insert("uname", "bob");
    QVariantMap caseDiffers = dayRecord(1, now.addDays(-2).toString(format));
    caseDiffers.insert("uname", "aNN");
    const QList<QVariantMap> records{
        dayRecord(1, now.addDays(-31).toString(format)),
        dayRecord(2, now.addDays(-30).toString(format)),   // exactly 30 days ago: taken
        dayRecord(3, "not a date"),
        other,
        caseDiffers,
    };
    const QList<QVariantMap> taken = LogRecord::recordsOfLastDays(records, "ann", now);
    ASSERT_EQ(taken.size(), 2);
    EXPECT_EQ(taken.at(0).value("type").toString(), "2");
    EXPECT_EQ(taken.at(1).value("uname").toString(), "aNN");
}

TEST(RemoteLogList, TheCapSharesFairlyAmongProfiles)
{
    auto records = [](const QString &profile, int n) {
        QVariantList list;
        for (int i = 0; i < n; ++i)
            list << QStringLiteral("%1-%2").arg(profile).arg(i);
        return LogRecord::ProfileLogs{profile, list};
    };
    auto count = [](const QVariantList &list, const QString &profile) {
        return std::count_if(list.begin(), list.end(),
                             [&](const QVariant &v) { return v.toString().startsWith(profile + u'-'); });
    };
    // 50, 300 and 400 records: 50 + 224 + 224, two of the 500 lost to
    // rounding.
    const QVariantList three = LogRecord::adjustLogs({records("b", 300), records("a", 50), records("c", 400)});
    EXPECT_EQ(three.size(), 498);
    EXPECT_EQ(count(three, "a"), 50);
    EXPECT_EQ(count(three, "b"), 224);
    EXPECT_EQ(count(three, "c"), 224);
    // One profile: its first 500.
    const QVariantList one = LogRecord::adjustLogs({records("a", 600)});
    ASSERT_EQ(one.size(), 500);
    EXPECT_EQ(one.first().toString(), "a-0");
    EXPECT_EQ(one.last().toString(), "a-499");
    EXPECT_EQ(LogRecord::adjustLogs({records("a", 3), records("b", 4)}).size(), 7);
}

TEST(RemoteLogList, AnInflatedTextLargerThanTheCapIsRefused)
{
    const QString small = HVDaemonUtility::getCompressedStringFromString("hello");
    EXPECT_EQ(HVDaemonUtility::decompressedStringFromString(small), "hello");
    const QString huge = HVDaemonUtility::getCompressedStringFromString(
        QString(int(HVDaemonUtility::kMaxInflatedBytes / 2 + 1024), QLatin1Char('a')));
    EXPECT_LT(huge.size(), 1 << 20);
    // UTF-8 of 32 MiB + 1 KiB 'a' is below the cap; 64 MiB + 1 is not.
    EXPECT_FALSE(HVDaemonUtility::decompressedStringFromString(huge).isEmpty());
    const QString tooBig = HVDaemonUtility::getCompressedStringFromString(
        QString(int(HVDaemonUtility::kMaxInflatedBytes + 1), QLatin1Char('a')));
    EXPECT_TRUE(HVDaemonUtility::decompressedStringFromString(tooBig).isNull());
}

// ---- The console's error report ------------------------------------------------

#include "remote/ConsoleErrorReport.h"

namespace {

QHash<QString, QString> formFields(const QByteArray &body)
{
    QHash<QString, QString> out;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        out.insert(QString::fromUtf8(pair.left(eq)), QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1))));
    }
    return out;
}

} // namespace

TEST(ConsoleErrorReportForm, EveryFieldArrivesAsWrittenAndTheSubjectNamesTheTicket)
{
    const QString text = "a&b=c+d%25e ==&& end=";
    const QVariantMap form{{"email", "ann+x@example.com"}, {"tno", ""}, {"msg", text}};
    const QHash<QString, QString> plain =
        formFields(ConsoleErrorReport::requestBody(form, "report " + text, "help@x.invalid", "Solvane"));
    ASSERT_EQ(plain.size(), 4);
    EXPECT_EQ(plain.value("CONTENT"), "report " + text);
    EXPECT_EQ(plain.value("SUBJECT"), "Solvane Mac error report");
    EXPECT_EQ(plain.value("EMAIL"), "help@x.invalid");
    EXPECT_EQ(plain.value("user_email"), "ann+x@example.com");
    QVariantMap ticket = form;
    ticket.insert("tno", "42");
    EXPECT_EQ(formFields(ConsoleErrorReport::requestBody(ticket, "r", "m", "Solvane")).value("SUBJECT"),
              "Solvane Mac error report [#42]");
}

TEST(ConsoleErrorReportForm, TheUserLineQuotaAndGatewayFollowTheFacts)
{
    const struct {
        bool dedup, thin, enabled;
        const char *part;
    } users[] = {
        {true, false, true, "ann[D][1]"}, {true, false, false, "ann[D][0]"}, {true, true, true, "ann[DT]"},
        {false, true, true, "ann[T]"},    {false, false, true, "ann"},
    };
    for (const auto &u : users)
        EXPECT_EQ(ConsoleErrorReport::userPart("ann", u.dedup, u.thin, u.enabled), QLatin1String(u.part));

    ConsoleErrorReport::Facts facts;
    facts.appFullName = "Solvane";
    facts.userPart = "ann";
    facts.quotaMB = 2048;
    facts.usedMB = -5;
    facts.logs = {{"Remote Trace Log", "trace text"}};
    const QString without = ConsoleErrorReport::reportText({{"msg", "help"}}, facts);
    EXPECT_TRUE(without.startsWith("<<< USER FEEDBACK FROM SOLVANE version "));
    EXPECT_FALSE(without.contains("Gateway IP"));
    EXPECT_TRUE(without.contains("User's Quota: 2048 MB\nUser's Used Space: 0 MB\n"));
    EXPECT_TRUE(without.contains("-------------- Remote Trace Log ----------\n\ntrace text\n\n"));
    EXPECT_TRUE(without.contains("suggestions:\n\nhelp\n"));
    facts.gatewayIp = "192.0.2.7";
    facts.appSettings = QVariantMap{{"PowerAfterScheduledJob ", true}};
    const QString with = ConsoleErrorReport::reportText({}, facts);
    EXPECT_TRUE(with.contains("Gateway IP: 192.0.2.7\n"));
    EXPECT_TRUE(with.contains("ShowHiddenFiles:0 EnableExcludeHiddenFiles:0 wakeSettings:0 powerOffEnabled:1\n"));
}
