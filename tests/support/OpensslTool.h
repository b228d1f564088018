#pragma once
// The openssl command line for tests that make keys and signatures; its
// progress dots stay out of the test's output.
#include <QProcess>
#include <QStringList>

// The exit code, or -1 when it did not end normally within a minute.
inline int openssl(const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), arguments);
    if (!p.waitForFinished(60000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
