#pragma once
// The stand-in's settings, filled from its command line.
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// The HTTPS service.
struct ServiceOptions {
    quint16 port = 0;                       // 0: chosen by the system
    QList<QSslCertificate> chain;           // server certificate first
    QSslKey key;
    // Client certificates are required, and must chain to one of these
    // (a self-signed client identity is trusted as itself). Empty: none
    // is asked for.
    QList<QSslCertificate> clientCAs;
    QString logPath;                        // one line per request; empty: none
    int pingStatus = 200;                   // the status of POST "/"
    // The storage-service stand-in's store, whose account records
    // (<store>/<server>/<user>/account.plist) the account endpoints read.
    QString storePath;
    // The login request key shared with the application (its setting
    // "LoginRequestKey"): the two-step requests' envelopes are sealed with it.
    QString loginKey = QStringLiteral("7q#Vz9!Kp3$Wm5^R");
    // The single sign-on key and IV shared with the application (its
    // settings "SSOKey" and "SSOIV").
    QString ssoKey = QStringLiteral("Q4m!Tz8#Lr2@Vx6&");
    QString ssoIv = QStringLiteral("N7c$Hw3*Pj9%Bd5e");
};

// The CONNECT proxy.
struct ProxyOptions {
    quint16 port = 0;
    // "user:password" the proxy demands (Basic); empty: no authentication.
    QString credentials;
    // Man-in-the-middle: when a chain is given, the proxy ends the client's
    // TLS itself with this chain and key and opens its own TLS connection to
    // the target, so the client sees certificates the service never issued.
    QList<QSslCertificate> mitmChain;
    QSslKey mitmKey;
    QString logPath;
};
