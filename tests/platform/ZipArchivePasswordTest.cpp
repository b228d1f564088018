// Password-protected zip archives: a round trip, and a wrong or missing
// password that fails without leaving a file behind.
#include "TestRoot.h"

#include "platform/ZipArchive.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

TEST(ZipArchivePasswordTest, OpensOnlyWithItsPassword)
{
    TestRoot root;
    QByteArray content;
    for (int i = 0; i < 5000; ++i)
        content += QByteArray::number(i * 7919) + '\n';
    root.writeFile(QStringLiteral("/src/a.txt"), content);
    root.writeFile(QStringLiteral("/src/sub/empty.txt"), QByteArray());
    const QString zip = root.file(QStringLiteral("/out.zip"));
    ASSERT_TRUE(ZipArchive::compress(root.file(QStringLiteral("/src")), zip, QByteArray("s3cret pw")));

    for (const QByteArray &wrong : {QByteArray(), QByteArray("s3cret pW"), QByteArray("x")}) {
        const QString dest = root.file(QStringLiteral("/wrong"));
        QString error;
        EXPECT_FALSE(ZipArchive::extract(zip, dest, wrong, &error)) << wrong.constData();
        EXPECT_FALSE(QFile::exists(dest + QStringLiteral("/a.txt")));
        QDir(dest).removeRecursively();
    }
    const QString dest = root.file(QStringLiteral("/right"));
    ASSERT_TRUE(ZipArchive::extract(zip, dest, QByteArray("s3cret pw")));
    QFile a(dest + QStringLiteral("/a.txt"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), content);
    EXPECT_EQ(QFile(dest + QStringLiteral("/sub/empty.txt")).size(), 0);
}
