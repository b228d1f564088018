#pragma once
// The WebSocket flow's end-to-end fixture: a profile whose login details
// choose the WebSocket flow, the real daemon and the console of the
// account-service stand-in, with the console's side of the socket (what it
// sent, what it received) and the server store's tables.
#include "utility/HavrelExtension.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "remote/GroupCallLimit.h"

#include "DaemonEndToEnd.h"
#include "TestRoot.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

namespace {

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("wsflow@example.com");
const uid_t kOwner = 65534;

inline int threadsOf(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

class WebSocketSessionEndToEnd : public DaemonEndToEndFixture {
protected:
    WebSocketSessionEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser));
        QVariantMap login = PropertyList::readDictionary(accounts + "/LoginDetails.plist");
        login.insert("remote_manage_websock_server", "yes");
        const QVariantMap extra = extraLoginDetails();
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            login.insert(it.key(), it.value());
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist", login));
        docs = home + "/Documents";
        for (const char *name : {"a.txt", "b.txt"}) {
            const QString path = docs + u'/' + QLatin1String(name);
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("content of ") + name);
        }
        root.writeFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
        ASSERT_TRUE(writeBackupSet({docs}));
        // The backup set's sizes, as the size count leaves them.
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/NewOnlineBackupsetSize.plist", QVariantMap{{docs, "22"}}));
        if (signedInAtStart()) {
            ASSERT_TRUE(ConsoleStandin::writeLastLogin(home, kUser, "secret-pw"));
            const QString last = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
            QVariantMap details = PropertyList::readDictionary(last);
            const QVariantMap more = extraLastLoginDetails();
            for (auto it = more.cbegin(); it != more.cend(); ++it)
                details.insert(it.key(), it.value());
            ASSERT_TRUE(PropertyList::writeFile(last, details));
        }
        // The switch of remote management is on.
        root.writeFile("/home/" + kProfile + "/.local/share/Solvane/RemoteManage.keepalive", "");
        QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        ASSERT_TRUE(handHomeToOwner(false));
        while (it.hasNext())
            ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kOwner, kOwner), 0);
        ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
        ASSERT_TRUE(console.writeDeploymentSettings(extraDeploymentSettings()));
        ASSERT_TRUE(startDaemon(daemonEnvironment()));
        onDaemonStarted();
        if (signedInAtStart() && socketAtStart())
            waitForTheSocket();
    }
    void waitForTheSocket()
    {
        ASSERT_TRUE(waitFor([&] { return socketUps() >= 1; }, 60000)) << "the notification socket did not come up";
        mid = socketUpgrades().first().toObject().value("headers").toObject().value("mid").toString();
        ASSERT_FALSE(mid.isEmpty());
    }
    virtual QMap<QString, QString> daemonEnvironment() const { return {}; }
    // Settings of the deployment beside those that point at the stand-in.
    virtual QVariantMap extraDeploymentSettings() const { return {}; }
    // Whether the set-up waits for the notification socket of a profile
    // signed in at start.
    virtual bool socketAtStart() const { return true; }
    // Login details beside the fixture's own (the account's kind).
    virtual QVariantMap extraLoginDetails() const { return {}; }
    // The last sign-in's details beside the fixture's own; with no "Plan"
    // the account counts as a business account that administers itself.
    virtual QVariantMap extraLastLoginDetails() const { return {}; }
    // Whether the profile's last sign-in is on record when the daemon starts.
    virtual bool signedInAtStart() const { return true; }
    virtual void onDaemonStarted() {}
    QByteArray remoteTrace() const
    {
        QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    }
    // The remote logins that renewed the session's server time.
    int remoteLogins() const
    {
        return int(remoteTrace().count("Reset Server time called due to user Auth failed. RemoteLogin"));
    }
    QJsonArray upgrades() const { return QJsonDocument::fromJson(console.call("GET", "/test/console/ws/upgrades", {})).array(); }
    // The accepted upgrades of the notification socket, in order; the
    // store's own short sockets ("/ws/vornnotifydb/") come in between.
    QJsonArray socketUpgrades() const
    {
        QJsonArray out;
        for (const QJsonValue &u : upgrades())
            if (u.toObject().value("path").toString().startsWith("/ws/vornnotify/")
                && !u.toObject().value("headers").toObject().isEmpty())
                out.append(u);
        return out;
    }
    int socketUps() const { return int(socketUpgrades().size()); }
    QUrlQuery query(const QList<std::pair<QString, QString>> &items) const
    {
        QUrlQuery q;
        for (const auto &[k, v] : items)
            q.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
        return q;
    }
    QJsonArray storeTable(const QString &table) const
    {
        return QJsonDocument::fromJson(console.call("GET", "/test/console/store",
                                                    query({{"aname", kUser}, {"table", table}})))
            .array();
    }
    // The machine's name as it registered (empty when it did not within a
    // minute).
    QString registeredHostName() const
    {
        QString hname;
        waitFor([&] {
            for (const QString &request : storeRequests()) {
                const QJsonObject r = QJsonDocument::fromJson(request.section(u' ', 1).toUtf8()).object();
                if (request.startsWith("push ") && r.value("table") == "userinformation")
                    hname = r.value("content").toArray().at(0).toObject().value("hname").toString();
            }
            return !hname.isEmpty();
        }, 60000);
        return hname;
    }
    QStringList storeRequests() const
    {
        QStringList out;
        for (const QJsonValue &v : QJsonDocument::fromJson(console.call("GET", "/test/console/storerequests", {})).array())
            out << v.toString();
        return out;
    }
    QList<QJsonObject> received() const
    {
        QList<QJsonObject> out;
        for (const QJsonValue &v : QJsonDocument::fromJson(console.call("GET", "/test/console/ws/received", query({{"mid", mid}}))).array())
            out << QJsonDocument::fromJson(v.toString().toUtf8()).object();
        return out;
    }
    bool send(const QJsonObject &message) const
    {
        return console.call("POST", "/test/console/ws/send", query({{"mid", mid}}),
                            QJsonDocument(message).toJson(QJsonDocument::Compact))
               == "sent";
    }
    // The answers to one request, once the answer carrying its bid came.
    QJsonObject answer(const QJsonObject &message)
    {
        EXPECT_TRUE(send(message)) << message.value("channeltype").toString().toStdString();
        QJsonObject out;
        waitFor([&] {
            for (const QJsonObject &m : received())
                if (m.value("bid") == message.value("bid"))
                    out = m;
            return !out.isEmpty();
        }, 20000);
        return out;
    }

    QString docs, mid;
};

} // namespace

#endif
