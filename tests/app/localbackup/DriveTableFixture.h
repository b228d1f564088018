#pragma once
// Destination drives against a fixture mount table: "/" and /home, plus
// the given points (tmpfs mounts) under the test root's /media/alice.
#include "TestRoot.h"

#include "DestinationVolumes.h"
#include "platform/Volumes.h"

#include <QFile>

#include <gtest/gtest.h>

class DriveTableFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *m : {"/media/alice/Stick", "/media/alice/Backup", "/mnt/Spare", "/home/alice"})
            root.makeDir(QString::fromLatin1(m));
        table({"/media/alice/Stick", "/media/alice/Backup"});
        files.drivePermissions = root.file(QStringLiteral("/acct/DrivePermissions.plist"));
        files.permissionCheck = root.file(QStringLiteral("/acct/DrivePermissionCheck.plist"));
        files.destinationDrive = root.file(QStringLiteral("/acct/DestinationDrive.txt"));
        root.makeDir(QStringLiteral("/acct"));
    }
    void TearDown() override { Volumes::setSources({}); }

    // The mount table: "/" and /home, plus the given points under the root.
    void table(const QStringList &points)
    {
        QByteArray text = "22 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw\n"
                          "23 22 8:3 / " + QFile::encodeName(root.file("/home/alice")) + " rw - ext4 /dev/sda3 rw\n";
        int id = 90;
        for (const QString &p : points) {
            text += QByteArray::number(id) + " 22 0:" + QByteArray::number(id + 1) + " / "
                    + QFile::encodeName(root.file(p)) + " rw - tmpfs tmpfs rw\n";
            ++id;
        }
        Volumes::setSources({root.writeFile(QStringLiteral("/fixture/mountinfo"), text), QString()});
    }
    QString at(const char *p) const { return root.file(QString::fromLatin1(p)); }

    TestRoot root;
    DestinationVolumes::Files files;
};
