// accountsvc-standin: stands in for the account service on this machine.
//
//   accountsvc-standin serve [options]   HTTPS endpoints on 127.0.0.1
//   accountsvc-standin proxy [options]   an HTTP CONNECT proxy on 127.0.0.1
//
// Both listen on a port chosen by the system (or --port) and write it to the
// file given by --port-file (or ACCOUNTSVC_PORT_FILE) once they listen.
#include "ConnectProxy.h"
#include "HttpService.h"
#include "ServiceRoutes.h"
#include "TlsMaterial.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

int die(const QString &message)
{
    QTextStream(stderr) << "accountsvc-standin: " << message << '\n';
    return 2;
}

bool writePortFile(const QString &path, quint16 port)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QByteArray::number(port) + '\n');
    return f.commit();
}

// The store of the storage-service stand-in: --store, else
// $SOLVANE_VORN_STORE, else its default folder re-rooted under
// $SOLVANE_ROOT, as that stand-in finds it.
QString storeFolder(const QString &option)
{
    if (!option.isEmpty())
        return option;
    const QString configured = qEnvironmentVariable("SOLVANE_VORN_STORE");
    if (!configured.isEmpty())
        return configured;
    return qEnvironmentVariable("SOLVANE_ROOT") + QStringLiteral("/var/lib/solvane-standin/store");
}

QString readSecretFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll()).trimmed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in for the account service (test and demo use only)."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("serve or proxy"));
    const QCommandLineOption portFile(QStringLiteral("port-file"), QStringLiteral("Write the listening port here."), QStringLiteral("file"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Listen on this port (default: any)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption log(QStringLiteral("log"), QStringLiteral("Append one line per request here."), QStringLiteral("file"));
    const QCommandLineOption cert(QStringLiteral("cert"), QStringLiteral("serve: server certificate chain (PEM)."), QStringLiteral("file"), QStringLiteral(":/testca/server.pem"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("serve: server key (PEM)."), QStringLiteral("file"), QStringLiteral(":/testca/server.key"));
    const QCommandLineOption caChain(QStringLiteral("ca"), QStringLiteral("serve: CA certificate sent after the server certificate."), QStringLiteral("file"), QStringLiteral(":/testca/ca.pem"));
    const QCommandLineOption clientCa(QStringLiteral("client-ca"), QStringLiteral("serve: require a client certificate that chains to these (PEM)."), QStringLiteral("file"));
    const QCommandLineOption pingStatus(QStringLiteral("ping-status"), QStringLiteral("serve: status of POST / (default 200)."), QStringLiteral("code"), QStringLiteral("200"));
    const QCommandLineOption store(QStringLiteral("store"), QStringLiteral("serve: the storage-service stand-in's store (default: SOLVANE_VORN_STORE)."), QStringLiteral("folder"));
    const QCommandLineOption authFile(QStringLiteral("auth-file"), QStringLiteral("proxy: demand Basic credentials, \"user:password\" read from this file."), QStringLiteral("file"));
    const QCommandLineOption mitm(QStringLiteral("mitm"), QStringLiteral("proxy: intercept TLS, re-signing with the other test CA."));
    const QCommandLineOption mitmCert(QStringLiteral("mitm-cert"), QStringLiteral("proxy: interception chain (PEM)."), QStringLiteral("file"), QStringLiteral(":/testca/other-server.pem"));
    const QCommandLineOption mitmKey(QStringLiteral("mitm-key"), QStringLiteral("proxy: interception key (PEM)."), QStringLiteral("file"), QStringLiteral(":/testca/other-server.key"));
    const QCommandLineOption mitmAppend(QStringLiteral("mitm-append"), QStringLiteral("proxy: certificates appended to the interception chain (repeatable)."), QStringLiteral("file"));
    const QCommandLineOption loginKey(QStringLiteral("login-key"), QStringLiteral("serve: the login request key of the two-step envelopes."), QStringLiteral("key"));
    parser.addOptions({portFile, port, log, cert, key, caChain, clientCa, pingStatus, store, loginKey, authFile, mitm, mitmCert, mitmKey, mitmAppend});
    parser.process(app);

    const QString mode = parser.positionalArguments().value(0);
    QString portPath = parser.value(portFile);
    if (portPath.isEmpty())
        portPath = qEnvironmentVariable("ACCOUNTSVC_PORT_FILE");
    if (portPath.isEmpty())
        return die(QStringLiteral("--port-file (or ACCOUNTSVC_PORT_FILE) is required"));
    const quint16 listenPort = quint16(parser.value(port).toUInt());

    ServiceOptions serviceOptions;
    ProxyOptions proxyOptions;
    std::unique_ptr<ServiceRoutes> routes;
    std::unique_ptr<QTcpServer> server;

    if (mode == QLatin1String("serve")) {
        serviceOptions.port = listenPort;
        serviceOptions.chain = TlsMaterial::certificates(parser.value(cert));
        serviceOptions.chain += TlsMaterial::certificates(parser.value(caChain));
        serviceOptions.key = TlsMaterial::privateKey(parser.value(key));
        if (serviceOptions.chain.isEmpty() || serviceOptions.key.isNull())
            return die(QStringLiteral("cannot read the server certificate or key"));
        if (parser.isSet(clientCa)) {
            serviceOptions.clientCAs = TlsMaterial::certificates(parser.value(clientCa));
            if (serviceOptions.clientCAs.isEmpty())
                return die(QStringLiteral("cannot read the client CA certificates"));
        }
        serviceOptions.logPath = parser.value(log);
        serviceOptions.pingStatus = parser.value(pingStatus).toInt();
        serviceOptions.storePath = storeFolder(parser.value(store));
        if (parser.isSet(loginKey))
            serviceOptions.loginKey = parser.value(loginKey);
        routes = std::make_unique<ServiceRoutes>(serviceOptions);
        server = std::make_unique<HttpService>(serviceOptions, routes->table());
    } else if (mode == QLatin1String("proxy")) {
        proxyOptions.port = listenPort;
        if (parser.isSet(authFile)) {
            proxyOptions.credentials = readSecretFile(parser.value(authFile));
            if (!proxyOptions.credentials.contains(QLatin1Char(':')))
                return die(QStringLiteral("the auth file must hold user:password"));
        }
        if (parser.isSet(mitm)) {
            proxyOptions.mitmChain = TlsMaterial::certificates(parser.value(mitmCert));
            proxyOptions.mitmChain += TlsMaterial::certificates(QStringLiteral(":/testca/other-ca.pem"));
            for (const QString &extra : parser.values(mitmAppend))
                proxyOptions.mitmChain += TlsMaterial::certificates(extra);
            proxyOptions.mitmKey = TlsMaterial::privateKey(parser.value(mitmKey));
            if (proxyOptions.mitmChain.isEmpty() || proxyOptions.mitmKey.isNull())
                return die(QStringLiteral("cannot read the interception certificate or key"));
        }
        proxyOptions.logPath = parser.value(log);
        server = std::make_unique<ConnectProxy>(proxyOptions);
    } else {
        return die(QStringLiteral("mode must be serve or proxy"));
    }

    if (!server->listen(QHostAddress::LocalHost, listenPort))
        return die(QStringLiteral("cannot listen: ") + server->errorString());
    if (!writePortFile(portPath, server->serverPort()))
        return die(QStringLiteral("cannot write the port file ") + portPath);
    return app.exec();
}
