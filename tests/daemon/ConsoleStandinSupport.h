#pragma once
// The remote-management console of the account-service stand-in, for the
// tests: the stand-in process on 127.0.0.1 and its test interface.
#include "foundation/HVDaemonUtility.h"
#include "utility/HavrelExtension.h"
#include "net/ProxySupportURLConnection.h"
#include "platform/PropertyList.h"

#include "ChannelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <QTcpServer>

#include <sys/stat.h>

// The host the daemon's reachability probe connects to, a listener of the
// test's: while it is closed the network counts as away.
struct ReachabilityProbeHost {
    QTcpServer server;
    quint16 port = 0;
    // A port of this host that nothing listens on until open().
    bool reserve()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        port = server.serverPort();
        server.close();
        return true;
    }
    bool open() { return server.listen(QHostAddress::LocalHost, port); }
    QVariantMap settings() const { return {{"PublicWebSiteAddress", QStringLiteral("https://127.0.0.1:%1/").arg(port)}}; }
};

class ConsoleStandin {
public:
    // Serves the store below root; port 0: the system chooses.
    bool start(const QString &program, const QString &root, quint16 fixedPort = 0)
    {
        mRoot = root;
        const QString portFile = root + QStringLiteral("/console.port");
        QFile::remove(portFile);
        const QStringList extra =
            fixedPort ? QStringList{QStringLiteral("--port"), QString::number(fixedPort)} : QStringList();
        const bool started =
            service.start(program, root + QStringLiteral("/var/lib/solvane-standin/store"), portFile, extra);
        port = service.port;
        return started;
    }
    void stop() { service.stop(); }
    QString host() const { return service.host(); }

    // The deployment settings that point the programs at the stand-in.
    bool writeDeploymentSettings(const QVariantMap &extra = {}) const
    {
        QVariantMap settings{{"AccountWebHost", host()},
                             {"RemoteManagePort", QString::number(port)},
                             {"PublicWebSiteAddress", QStringLiteral("https://%1/").arg(host())},
                             {"AccountScriptHost", host()},
                             {"DashboardServerHost", host()}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            settings.insert(it.key(), it.value());
        const QString path = mRoot + QStringLiteral("/etc/solvane/settings.plist");
        return QDir().mkpath(QFileInfo(path).path()) && PropertyList::writeFile(path, settings)
               && ::chmod(QFile::encodeName(path).constData(), 0644) == 0;
    }

    // The last sign-in of a profile whose home is home, as the daemon reads
    // it to start the profile's remote-management session.
    static bool writeLastLogin(const QString &home, const QString &user, const QString &password)
    {
        return PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist"),
                                       QVariantMap{{"isZOZ", true},
                                                   {"isVorn", true},
                                                   {"Username", user},
                                                   {"Password", HavrelExtension::encryptedString(password)},
                                                   {"remote_manage_server_https", "127.0.0.1"}});
    }

    QByteArray call(const QByteArray &method, const QString &path, const QUrlQuery &query, const QByteArray &body = {}) const
    {
        QUrl url(QStringLiteral("https://%1%2").arg(host(), path));
        url.setQuery(query);
        HttpRequest request(url, method);
        request.body = body;
        request.setHeader("Content-Type", "text/plain");
        request.timeoutMs = 10000;
        ProxySupportURLConnection connection;
        return connection.sendSynchronousRequest(request, nullptr, nullptr).value_or(QByteArray());
    }
    void send(const QString &cname, const QString &text, qint64 seq = 0) const
    {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("cname"), QString::fromLatin1(QUrl::toPercentEncoding(cname)));
        if (seq)
            q.addQueryItem(QStringLiteral("seq"), QString::number(seq));
        call("POST", QStringLiteral("/test/console/send"), q, text.toUtf8());
    }
    QStringList received(const QString &cname) const
    {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("cname"), QString::fromLatin1(QUrl::toPercentEncoding(cname)));
        QStringList out;
        for (const QJsonValue &v : QJsonDocument::fromJson(call("GET", QStringLiteral("/test/console/received"), q)).array())
            out << v.toString();
        return out;
    }
    QByteArray registrations() const { return call("GET", QStringLiteral("/test/console/registrations"), {}); }
    // The remote-login requests the stand-in has had.
    int logins() const { return call("GET", QStringLiteral("/test/console/logins"), {}).toInt(); }
    // The next count remote logins are refused.
    void refuseLogins(int count) const
    {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("count"), QString::number(count));
        call("POST", QStringLiteral("/test/console/refuselogins"), q);
    }
    int businessTokens() const { return call("GET", QStringLiteral("/test/console/nstokens"), {}).toInt(); }
    void browser(const QString &cname, const QString &bid, const QString &stage, qint64 age = 0) const
    {
        QUrlQuery q;
        for (const auto &[k, v] : {std::pair{"cname", cname}, std::pair{"bid", bid}, std::pair{"stage", stage}})
            q.addQueryItem(QLatin1String(k), QString::fromLatin1(QUrl::toPercentEncoding(v)));
        q.addQueryItem(QStringLiteral("age"), QString::number(age));
        call("POST", QStringLiteral("/test/console/browser"), q);
    }
    void clock(qint64 offset) const
    {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("offset"), QString::number(offset));
        call("POST", QStringLiteral("/test/console/clock"), q);
    }

    // An administrator's message or settings document as the console
    // sends it: the lines joined by "\r\n", gzip, then Base64.
    static QString adminText(const QStringList &lines)
    {
        return HVDaemonUtility::getCompressedStringFromString(lines.join(QStringLiteral("\r\n")));
    }
    // Queues a reply of the "file" class (the full pulls' channels).
    void sendFile(const QString &cname, const QString &text) const
    {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("cname"), QString::fromLatin1(QUrl::toPercentEncoding(cname)));
        q.addQueryItem(QStringLiteral("kind"), QStringLiteral("file"));
        call("POST", QStringLiteral("/test/console/send"), q, text.toUtf8());
    }

    AccountServiceUnderTest service;
    quint16 port = 0;

private:
    QString mRoot;
};

// A tree of small files, enough that a backup of it runs long enough for
// the console to stop it.
inline bool writeLongBackupTree(const QString &tree, int files = 6000)
{
    for (int i = 0; i < files; ++i) {
        const QString path = tree + QStringLiteral("/d%1/file %2.dat").arg(i / 300).arg(i);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray("file ") + QByteArray::number(i)) < 0)
            return false;
    }
    return true;
}
