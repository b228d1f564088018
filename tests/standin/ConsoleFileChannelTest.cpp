// The console stand-in's "file" class of channel replies (a full pull of a
// channel's current text): each text written reaches a pull in turn, and
// the last one stays the channel's state for later pulls.
#include "ConsoleStandinSupport.h"
#include "TestRoot.h"
#include "user/urlEncode.h"

#include <QDateTime>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

TEST(ConsoleFileChannel, EachQueuedTextReachesAPullAndTheLastStays)
{
    TestRoot root;
    ConsoleStandin console;
    ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
    ASSERT_TRUE(console.writeDeploymentSettings());
    const QString cname = QStringLiteral("ann@example.comoldmidoldprof_sch");
    // One pull as the daemon makes it; the text the reply carries.
    auto pull = [&] {
        const QString token = urlEncode::encryptServerTime(QString::number(QDateTime::currentSecsSinceEpoch()));
        const QByteArray body = "?cname=" + QUrl::toPercentEncoding(cname) + "&ps=1&st=" + QUrl::toPercentEncoding(token);
        const QJsonObject reply = QJsonDocument::fromJson(console.call("POST", QStringLiteral("/sub"), {}, body)).object();
        return urlEncode::decodePerRequirement(reply.value(QStringLiteral("730c560e")).toString());
    };

    console.sendFile(cname, "first");
    EXPECT_EQ(pull(), "first");
    EXPECT_EQ(pull(), "first") << "a full pull reads the current state";
    console.sendFile(cname, "second");
    EXPECT_EQ(pull(), "second") << "a text written after a pull was not delivered";
    console.sendFile(cname, "third");
    console.sendFile(cname, "fourth");
    EXPECT_EQ(pull(), "third");
    EXPECT_EQ(pull(), "fourth");
    EXPECT_EQ(pull(), "fourth");
}

} // namespace
