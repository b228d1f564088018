#pragma once
// The console of the account-service stand-in with its server store, and
// store clients of "Ann" under the parent account "Corp" (machine "MID1",
// profile "ann") whose token the test controls.
#include "remote/ServerStoreClient.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"
#include "user/urlEncode.h"

#include "ConsoleStandinSupport.h"
#include "TestRoot.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <atomic>

#include <gtest/gtest.h>

inline QString storeTokenAgo(qint64 seconds)
{
    return urlEncode::encryptServerTime(QString::number(QDateTime::currentSecsSinceEpoch() - seconds));
}

class StoreStandinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        root.makeDir("/var/log/solvane");
        ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
        ASSERT_TRUE(console.writeDeploymentSettings());
        SettingsKeyTable::reset();
    }
    void TearDown() override { SettingsKeyTable::reset(); }

    // The client's token starts secondsBehind the stand-in's clock; a
    // renewal hands out a current one (or, when renewals do not help,
    // another stale one). Short pauses between attempts.
    ServerStoreClient client(qint64 secondsBehind = 0, bool renewalWorks = true)
    {
        token = storeTokenAgo(secondsBehind);
        ServerStoreClient c(QStringLiteral("127.0.0.1"), QString::number(console.port),
                            {QStringLiteral("Ann"), QStringLiteral("Corp"), QStringLiteral("ann"), QStringLiteral("MID1")},
                            [this] { return token; },
                            [this, renewalWorks] {
                                ++renewals;
                                token = renewalWorks ? storeTokenAgo(0) : storeTokenAgo(1000);
                                return true;
                            });
        c.setPauses(50, 100);
        return c;
    }
    QJsonArray stored(const QString &table) const
    {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("aname"), QStringLiteral("corp"));
        q.addQueryItem(QStringLiteral("table"), table);
        return QJsonDocument::fromJson(console.call("GET", QStringLiteral("/test/console/store"), q)).array();
    }
    // Every store request so far: "push {...}" / "sub {...}".
    QStringList requests() const
    {
        QStringList out;
        for (const QJsonValue &v :
             QJsonDocument::fromJson(console.call("GET", QStringLiteral("/test/console/storerequests"), {})).array())
            out << v.toString();
        return out;
    }
    // The next count store requests get a reply that is not Base64.
    void failNext(int count) const
    {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("count"), QString::number(count));
        console.call("POST", QStringLiteral("/test/console/storefail"), q);
    }

    TestRoot root;
    ConsoleStandin console;
    QString token;
    std::atomic<int> renewals{0};
};
