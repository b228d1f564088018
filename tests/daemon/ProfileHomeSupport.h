#pragma once
// Test homes handed to a real local user (the tests use "nobody").
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <unistd.h>

// Hands a folder and everything below it to owner, links included (not
// followed).
inline void chownTree(const QString &top, uid_t owner)
{
    ASSERT_EQ(::lchown(QFile::encodeName(top).constData(), owner, owner), 0) << top.toStdString();
    for (const QFileInfo &fi : QDir(top).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (fi.isDir() && !fi.isSymLink())
            chownTree(fi.filePath(), owner);
        else
            ASSERT_EQ(::lchown(QFile::encodeName(fi.filePath()).constData(), owner, owner), 0) << fi.filePath().toStdString();
    }
}
