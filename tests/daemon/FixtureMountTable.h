#pragma once
// Volume tests without mounting anything: the volume table reads a fixture
// mount table below the test root that holds the root file system and, when
// one is given, the drive as a mounted volume of its own.
#include "platform/Volumes.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// The table's text: the root file system and, when one is given, the drive.
inline QByteArray fixtureMountTable(const QString &mountedDrive)
{
    QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    if (!mountedDrive.isEmpty())
        table += "90 22 8:17 / " + QFile::encodeName(mountedDrive) + " rw,relatime shared:5 - ext4 /dev/sdb1 rw\n";
    return table;
}

// False when the fixture could not be written. Volumes::setSources({})
// puts the real tables back.
inline bool useFixtureMountTable(TestRoot &root, const QString &mountedDrive)
{
    const QByteArray table = fixtureMountTable(mountedDrive);
    const QString path = root.file("/fixture/mountinfo");
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(table) != table.size())
        return false;
    f.close();
    Volumes::setSources({path, root.makeDir("/fixture/sys")});
    return true;
}
