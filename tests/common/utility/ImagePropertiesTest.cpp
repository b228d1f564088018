// Image properties from a JPEG whose EXIF block the test writes with libexif.
#include "TestRoot.h"

#include "utility/ImageProperties.h"

#include <QFile>

#include <gtest/gtest.h>

#include <libexif/exif-data.h>

#include <cstring>

namespace {

// A 2x2 white baseline JPEG without metadata.
const char *kPlainJpeg =
    "ffd8ffe000104a46494600010100000100010000ffdb0043000302020202020302020203030303040604040404040806"
    "06050609080a0a090809090a0c0f0c0a0b0e0b09090d110d0e0f101011100a0c12131210130f101010ffc0000b080002"
    "000201011100ffc40014000100000000000000000000000000000009ffc4001410010000000000000000000000000000"
    "0000ffda0008010100003f0054dfffd9";

ExifEntry *addEntry(ExifData *data, ExifIfd ifd, int tag, ExifFormat format, unsigned long components)
{
    ExifMem *mem = exif_mem_new_default();
    ExifEntry *entry = exif_entry_new_mem(mem);
    const unsigned int size = exif_format_get_size(format) * components;
    entry->data = static_cast<unsigned char *>(exif_mem_alloc(mem, size));
    entry->size = size;
    entry->tag = ExifTag(tag);
    entry->components = components;
    entry->format = format;
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_mem_unref(mem);
    exif_entry_unref(entry);
    return entry;
}

void addText(ExifData *data, ExifIfd ifd, int tag, const char *text)
{
    ExifEntry *e = addEntry(data, ifd, tag, EXIF_FORMAT_ASCII, std::strlen(text) + 1);
    std::memcpy(e->data, text, std::strlen(text) + 1);
}

void addDegrees(ExifData *data, int tag, ExifRational d, ExifRational m, ExifRational s)
{
    ExifEntry *e = addEntry(data, EXIF_IFD_GPS, tag, EXIF_FORMAT_RATIONAL, 3);
    const ExifByteOrder order = exif_data_get_byte_order(data);
    exif_set_rational(e->data, order, d);
    exif_set_rational(e->data + 8, order, m);
    exif_set_rational(e->data + 16, order, s);
}

// The plain JPEG with an APP1 block holding the given EXIF data.
QByteArray jpegWith(ExifData *data)
{
    unsigned char *buf = nullptr;
    unsigned int len = 0;
    exif_data_save_data(data, &buf, &len);
    const QByteArray plain = QByteArray::fromHex(kPlainJpeg);
    QByteArray out = plain.left(2);
    out += char(0xff);
    out += char(0xe1);
    out += char(((len + 2) >> 8) & 0xff);
    out += char((len + 2) & 0xff);
    out += QByteArray(reinterpret_cast<const char *>(buf), int(len));
    out += plain.mid(2);
    free(buf);
    return out;
}

TEST(ImagePropertiesTest, ReadsDateGpsAndCameraModelFromAJpeg)
{
    TestRoot root;
    ExifData *data = exif_data_new();
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
    addText(data, EXIF_IFD_0, EXIF_TAG_MODEL, "Pocket Camera X2");
    addText(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2019:05:05 10:00:00");
    addText(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, "2019:05:06 11:30:15");
    addText(data, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF, "S");
    addDegrees(data, EXIF_TAG_GPS_LATITUDE, {33, 1}, {48, 1}, {1800, 100});   // 33° 48' 18"
    addText(data, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF, "E");
    addDegrees(data, EXIF_TAG_GPS_LONGITUDE, {151, 1}, {12, 1}, {36, 1});     // 151° 12' 36"
    const QString photo = root.writeFile(QStringLiteral("/photos/harbour.jpg"), jpegWith(data));
    exif_data_unref(data);

    EXPECT_EQ(ImageProperties::getImageCapturedTime(photo), QStringLiteral("2019/05/05 10:00:00"));
    EXPECT_EQ(ImageProperties::getImageDigitizedTime(photo), QStringLiteral("2019/05/06 11:30:15"));
    EXPECT_EQ(ImageProperties::getImageCapturedDeviceInfo(photo), QStringLiteral("Pocket Camera X2"));
    QString latitude, longitude;
    ImageProperties::getGPSLocation(photo, &latitude, &longitude);
    EXPECT_EQ(latitude, QStringLiteral("33.805"));   // no sign: the hemisphere is in the reference
    EXPECT_EQ(longitude, QStringLiteral("151.21"));
    EXPECT_EQ(ImageProperties::getGPSPropertiesFor(photo)->value(QStringLiteral("GPSLatitudeRef")).toString(),
              QStringLiteral("S"));
    EXPECT_EQ(ImageProperties::getImageCapturedLocation(photo), QString());

    // A file that is not an image: empty texts, the caller's values kept.
    const QString notImage = root.writeFile(QStringLiteral("/photos/notes.txt"), "not an image");
    EXPECT_FALSE(ImageProperties::getExifPropertiesFor(notImage));
    EXPECT_EQ(ImageProperties::getImageCapturedTime(notImage), QString());
    EXPECT_EQ(ImageProperties::getImageCapturedDeviceInfo(notImage), QString());
    latitude = QStringLiteral("kept");
    longitude = QStringLiteral("kept too");
    ImageProperties::getGPSLocation(notImage, &latitude, &longitude);
    EXPECT_EQ(latitude, QStringLiteral("kept"));
    EXPECT_EQ(longitude, QStringLiteral("kept too"));
    // And a JPEG without metadata.
    const QString plain = root.writeFile(QStringLiteral("/photos/plain.jpg"), QByteArray::fromHex(kPlainJpeg));
    EXPECT_EQ(ImageProperties::getImageCapturedTime(plain), QString());
}

TEST(ImagePropertiesTest, DateForms)
{
    EXPECT_EQ(ImageProperties::convertToAuthDateFormat(QStringLiteral("2019:05:05 10:00:00 extra")),
              QStringLiteral("2019/05/05 10:00:00"));
    EXPECT_EQ(ImageProperties::convertToAuthDateFormat(QStringLiteral("2019:05:05T10:00:00")), QString());
    const QDateTime moment(QDate(2024, 2, 29), QTime(23, 59, 58));
    const QString text = ImageProperties::ConvertToString(moment);
    EXPECT_EQ(text, QStringLiteral("2024/02/29 23:59:58"));
    ASSERT_TRUE(ImageProperties::ConvertToDate(text));
    EXPECT_EQ(*ImageProperties::ConvertToDate(text), moment);
    EXPECT_FALSE(ImageProperties::ConvertToDate(QStringLiteral("29-02-2024 23:59:58")));
}

} // namespace
