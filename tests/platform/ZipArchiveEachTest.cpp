// Unpacking entry by entry: the safe entries land, the others are refused one
// by one and nothing is written outside the destination.
#include "TestRoot.h"
#include "ZipFixture.h"

#include "platform/ZipArchive.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>


namespace {

using zip_fixture::writeZip;

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

} // namespace

TEST(ZipArchiveEach, RefusesUnsafeEntriesOneByOneAndUnpacksTheRest)
{
    TestRoot root;
    const QString dest = root.makeDir("/device/share");
    const QString outside = root.makeDir("/outside");
    ASSERT_TRUE(QFile::link(outside, dest + "/through"));
    ASSERT_TRUE(QFile::link(outside + "/victim", dest + "/planted"));
    const QString zip = root.path() + "/zipFile_12.zip";
    ASSERT_TRUE(writeZip(zip, {{"ok/a b.txt", "alpha"},
                   {"../x", "escape"},
                   {"/etc/x", "absolute"},
                   {"lnk", "/etc/passwd", true},
                   {"through/f", "via link"},
                   {"planted", "replaces the link"},
                   {"ok/c\\d", "backslash is a letter"}}));

    QStringList written;
    QStringList refused;
    ZipArchive::EachOptions options;
    options.written = [&](const QString &path) { written << path; };
    options.refused = [&](const QString &name, const QString &) { refused << name; };
    QString error;
    EXPECT_EQ(ZipArchive::extractEach(zip, dest, options, &error), ZipArchive::EachEnd::Complete) << error.toStdString();

    EXPECT_EQ(written, QStringList({dest + "/ok/a b.txt", dest + "/planted", dest + "/ok/c\\d"}));
    EXPECT_EQ(refused, QStringList({"../x", "/etc/x", "lnk", "through/f"}));
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_FALSE(QFile::exists(root.path() + "/device/x"));
    EXPECT_FALSE(QFileInfo(dest + "/lnk").exists());
    EXPECT_FALSE(QFileInfo(dest + "/planted").isSymLink());
    EXPECT_EQ(contentOf(dest + "/planted"), "replaces the link");
    EXPECT_EQ(contentOf(dest + "/ok/a b.txt"), "alpha");
    EXPECT_EQ(QFileInfo(dest + "/ok/a b.txt").lastModified().toString(Qt::ISODate).toStdString(), "2021-03-04T05:06:06");
    // No work file is left beside what was written.
    EXPECT_EQ(QDir(dest + "/ok").entryList(QDir::Files | QDir::Hidden), QStringList({"a b.txt", "c\\d"}));
}

TEST(ZipArchiveEach, StopsBeforeTheNextEntryAndReportsArchivesThatDoNotOpen)
{
    TestRoot root;
    const QString dest = root.makeDir("/share");
    const QString zip = root.path() + "/zipFile_0.zip";
    ASSERT_TRUE(writeZip(zip, {{"1", "a"}, {"2", "b"}, {"3", "c"}}));

    std::atomic_bool stop{false};
    ZipArchive::EachOptions options;
    options.stop = &stop;
    options.written = [&](const QString &) { stop = true; };
    EXPECT_EQ(ZipArchive::extractEach(zip, dest, options), ZipArchive::EachEnd::Stopped);
    EXPECT_EQ(QDir(dest).entryList(QDir::Files), QStringList({"1"}));

    QFile junk(root.path() + "/junk.zip");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an archive");
    junk.close();
    EXPECT_EQ(ZipArchive::extractEach(junk.fileName(), dest, {}), ZipArchive::EachEnd::Unopenable);
    EXPECT_EQ(ZipArchive::extractEach(zip, root.path() + "/missing", {}), ZipArchive::EachEnd::Unopenable);
}
