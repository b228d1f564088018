#pragma once
// A small Debian package built with dpkg-deb, for tests of the update
// install: the daemon reads the package's own name and version.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The bytes of a package called name at version (one file inside holding
// filler, stored uncompressed, so that the package is about as large as the
// filler); empty when dpkg-deb failed.
inline QByteArray debPackage(const QString &name, const QString &version, const QByteArray &filler = "payload")
{
    QTemporaryDir work;
    if (!work.isValid())
        return {};
    const QString tree = work.filePath(QStringLiteral("tree"));
    if (!QDir().mkpath(tree + QStringLiteral("/DEBIAN")) || !QDir().mkpath(tree + QStringLiteral("/usr/share/doc")))
        return {};
    QFile control(tree + QStringLiteral("/DEBIAN/control"));
    if (!control.open(QIODevice::WriteOnly))
        return {};
    control.write("Package: " + name.toUtf8() + "\nVersion: " + version.toUtf8()
                  + "\nArchitecture: all\nMaintainer: Tests <tests@example.com>\nDescription: test package\n");
    control.close();
    QFile inside(tree + QStringLiteral("/usr/share/doc/filler"));
    if (!inside.open(QIODevice::WriteOnly))
        return {};
    inside.write(filler);
    inside.close();
    const QString out = work.filePath(QStringLiteral("out.deb"));
    QProcess build;
    build.setProcessChannelMode(QProcess::MergedChannels);
    build.start(QStringLiteral("dpkg-deb"), {QStringLiteral("--root-owner-group"), QStringLiteral("-Znone"), QStringLiteral("--build"), tree, out});
    if (!build.waitForFinished(60000) || build.exitStatus() != QProcess::NormalExit || build.exitCode() != 0)
        return {};
    QFile deb(out);
    return deb.open(QIODevice::ReadOnly) ? deb.readAll() : QByteArray();
}

// The package reader where the daemon looks for it under a test's root
// (absolute settings paths are re-rooted there): the system's own.
inline bool installPackageReader(const QString &root)
{
    const QString to = root + QStringLiteral("/usr/bin/dpkg-deb");
    return QDir().mkpath(root + QStringLiteral("/usr/bin"))
           && (QFile::exists(to) || QFile::link(QStringLiteral("/usr/bin/dpkg-deb"), to));
}
