#pragma once
// The openssl command line for tests that make keys and signatures; its
// progress dots stay out of the test's output.
#include <QFile>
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

// Writes content to file and its Ed25519 (or other raw-input) signature by
// the private key to "<file>.sig"; with tampered, the file changes after
// signing. False when a step failed.
inline bool writeSignedFile(const QString &file, const QByteArray &content, const QString &privateKey,
                            bool tampered = false)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return false;
    f.close();
    if (openssl({"pkeyutl", "-sign", "-rawin", "-inkey", privateKey, "-in", file, "-out", file + ".sig"}) != 0)
        return false;
    return !tampered || (f.open(QIODevice::Append) && f.write("!") == 1);
}
