#include "utility/ThumbnailNames.h"

#include <gtest/gtest.h>

// The image test asked for every file row of the index: the extension of the
// last name only, in any case, ASCII or not.
TEST(ThumbnailNames, TellsImagesByTheLastNamesExtensionInAnyCase)
{
    const struct {
        const char16_t *path;
        bool image;
    } cases[] = {
        {u"/home/a/photo.jpg", true},
        {u"/home/a/PHOTO.JPEG", true},
        {u"/home/a/scan.TiF", true},
        {u"photo.png", true},                 // no folder at all
        {u"/home/a/.png", true},              // the whole name is the extension
        {u"/home/a/Über.PSD", true},          // non-ASCII name, ASCII extension
        {u"/home/a/archive.jpg.gz", false},   // only the last extension counts
        {u"/home/pics.jpg/readme", false},    // a folder's extension is not the file's
        {u"/home/a/noextension", false},
        {u"/home/a/trailing.", false},
        {u"/home/a/folder/", false},
        {u"/home/a/photo.jpgx", false},
        {u"/home/a/photo.j", false},
        {u"/home/a/photo.ｊｐｇ", false},     // full-width letters are not "jpg"
        {u"/home/a/photo.ĴPG", false},
        {u"", false},
    };
    for (const auto &c : cases) {
        const QString path = QString::fromUtf16(c.path);
        EXPECT_EQ(ThumbnailNames::isThumbnailImage(path), c.image) << path.toStdString();
    }
    for (const QString &ext : ThumbnailNames::imageExtensions()) {
        EXPECT_TRUE(ThumbnailNames::isThumbnailImage(QStringLiteral("/a/b.") + ext)) << ext.toStdString();
        EXPECT_TRUE(ThumbnailNames::isThumbnailImage(QStringLiteral("/a/b.") + ext.toUpper())) << ext.toStdString();
    }
}
