#pragma once
// The account-service stand-in as a user's HTTP CONNECT proxy that asks
// for Basic credentials (user:password); its log names each tunnel and
// whether the credentials were right, never the credentials.
#include "EventLoopWait.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#if defined(ACCOUNTSVC_STANDIN)

class CredentialProxy {
public:
    CredentialProxy(QString user, QString password) : mUser(std::move(user)), mPassword(std::move(password)) {}
    ~CredentialProxy()
    {
        // Asks the child to end and kills it only after 5 s; the second wait collects a killed
        // child and returns at once for one that has already ended.
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
    bool start(const QString &folder)
    {
        const QString auth = folder + QStringLiteral("/proxy-auth.txt");
        QFile f(auth);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write((mUser + u':' + mPassword).toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString portFile = folder + QStringLiteral("/proxy.port");
        logPath = folder + QStringLiteral("/proxy.log");
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(ACCOUNTSVC_STANDIN), {QStringLiteral("proxy"), QStringLiteral("--port-file"), portFile,
                                                           QStringLiteral("--log"), logPath, QStringLiteral("--auth-file"), auth});
        if (!process.waitForStarted(10000))
            return false;
        // The child's exit ends the wait too, so a failed launch does not use up the 10 s. A
        // missing, empty or non-numeric port file gives port 0, which start() reports as false.
        waitFor([&] { return !contents(portFile).trimmed().isEmpty() || process.state() == QProcess::NotRunning; }, 10000);
        port = quint16(contents(portFile).trimmed().toUInt());
        return port > 0;
    }
    QStringList log() const { return QString::fromUtf8(contents(logPath)).split(u'\n', Qt::SkipEmptyParts); }

    QProcess process;
    QString logPath;
    quint16 port = 0;

private:
    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString mUser, mPassword;
};

#endif
