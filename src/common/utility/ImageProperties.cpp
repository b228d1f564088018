/*
 * Reads one EXIF directory of an image into a map and derives the upload's texts, position and
 * size from it. The public getters go through dictionary(), which loads the file and turns each
 * entry into a value with valueOf(). Nothing is kept between calls, so asking for two properties
 * parses the file twice. The date conversions at the end work on text and times alone and touch no
 * file.
 */
#include "utility/ImageProperties.h"

#include <QFile>
#include <QLocale>

#include <libexif/exif-data.h>

#include <memory>

namespace {

struct ExifDataDeleter {
    void operator()(ExifData *data) const { exif_data_unref(data); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataDeleter>;

// The path goes to libexif in the file system's encoding; a null result means no data could be
// loaded, which dictionary() checks.
ExifDataPtr load(const QString &path)
{
    return ExifDataPtr(exif_data_new_from_file(QFile::encodeName(path).constData()));
}

// Decimal degrees of a degrees/minutes/seconds triple.
std::optional<double> degrees(ExifEntry *entry, ExifByteOrder order)
{
    if (entry->format != EXIF_FORMAT_RATIONAL || entry->components < 1)
        return std::nullopt;
    // Summed in seconds and divided once, so 151° 12' 36" reads 151.21.
    double seconds = 0;
    // The scale steps 3600, 60, 1: 151, 12 and 36 give 543600 + 720 + 36 = 544356 seconds, and
    // 544356 / 3600 is 151.21. A missing minute or second counts as zero, but a zero denominator
    // in a part that is read discards the whole value.
    double scale = 3600;
    for (unsigned long i = 0; i < entry->components && i < 3; ++i, scale /= 60) {
        const ExifRational r = exif_get_rational(entry->data + i * exif_format_get_size(entry->format), order);
        if (r.denominator == 0)
            return std::nullopt;
        seconds += double(r.numerator) * scale / double(r.denominator);
    }
    return seconds / 3600;
}

// An invalid QVariant means the entry has no usable value. dictionary() then leaves its key out,
// so a broken latitude reads the same as an absent one.
QVariant valueOf(ExifEntry *entry, ExifIfd ifd, ExifByteOrder order)
{
    if (ifd == EXIF_IFD_GPS && (entry->tag == EXIF_TAG_GPS_LATITUDE || entry->tag == EXIF_TAG_GPS_LONGITUDE)) {
        if (const std::optional<double> d = degrees(entry, order))
            return *d;
        return QVariant();
    }
    if (ifd == EXIF_IFD_GPS && entry->tag == EXIF_TAG_GPS_AREA_INFORMATION) {
        // An 8-byte character-code prefix, then the text.
        QByteArray raw(reinterpret_cast<const char *>(entry->data), int(entry->size));
        if (raw.size() >= 8)
            raw = raw.mid(8);
        const qsizetype nul = raw.indexOf('\0');
        return QString::fromUtf8(nul >= 0 ? raw.left(nul) : raw).trimmed();
    }
    if (entry->format == EXIF_FORMAT_ASCII) {
        QByteArray raw(reinterpret_cast<const char *>(entry->data), int(entry->size));
        // The text ends at the first NUL, or at the entry's size when it has none, since the data
        // need not be terminated.
        const qsizetype nul = raw.indexOf('\0');
        return QString::fromUtf8(nul >= 0 ? raw.left(nul) : raw).trimmed();
    }
    // Other formats take libexif's own readable text, cut to what fits the buffer.
    char buf[1024];
    const char *text = exif_entry_get_value(entry, buf, sizeof buf);
    return text ? QString::fromUtf8(text).trimmed() : QString();
}

std::optional<QVariantMap> dictionary(const QString &path, ExifIfd ifd)
{
    const ExifDataPtr data = load(path);
    // A directory without entries counts as absent, so callers see nullopt and not an empty map.
    if (!data || !data->ifd[ifd] || data->ifd[ifd]->count == 0)
        return std::nullopt;
    const ExifByteOrder order = exif_data_get_byte_order(data.get());
    QVariantMap map;
    // The content and its entries belong to data, which must stay alive until the loop is done.
    ExifContent *content = data->ifd[ifd];
    for (unsigned int i = 0; i < content->count; ++i) {
        ExifEntry *entry = content->entries[i];
        const char *name = exif_tag_get_name_in_ifd(entry->tag, ifd);
        const QVariant value = valueOf(entry, ifd, order);
        // Tags libexif cannot name in this directory are dropped; if a name occurs twice, the
        // later entry replaces the earlier.
        if (name && value.isValid())
            map.insert(QString::fromLatin1(name), value);
    }
    return map;
}

// A missing dictionary and a missing key both end as empty text, so callers need not tell them
// apart.
QString text(const std::optional<QVariantMap> &map, const char *key)
{
    return map ? map->value(QString::fromLatin1(key)).toString() : QString(QLatin1String(""));
}

const QString kPattern = QStringLiteral("yyyy/MM/dd HH:mm:ss");

} // namespace

std::optional<QVariantMap> ImageProperties::getExifPropertiesFor(const QString &path)
{
    return dictionary(path, EXIF_IFD_EXIF);
}

std::optional<QVariantMap> ImageProperties::getGPSPropertiesFor(const QString &path)
{
    return dictionary(path, EXIF_IFD_GPS);
}

std::optional<QVariantMap> ImageProperties::getTiffPropertiesFor(const QString &path)
{
    return dictionary(path, EXIF_IFD_0);
}

QString ImageProperties::getImageCapturedTime(const QString &path)
{
    return convertToAuthDateFormat(text(getExifPropertiesFor(path), "DateTimeOriginal"));
}

QString ImageProperties::getImageDigitizedTime(const QString &path)
{
    return convertToAuthDateFormat(text(getExifPropertiesFor(path), "DateTimeDigitized"));
}

QString ImageProperties::getImageCapturedLocation(const QString &path)
{
    return text(getGPSPropertiesFor(path), "GPSAreaInformation");
}

void ImageProperties::getGPSLocation(const QString &path, QString *latitude, QString *longitude)
{
    const std::optional<QVariantMap> gps = getGPSPropertiesFor(path);
    if (!gps)
        return;
    const auto number = [&gps](const char *key) {
        const QVariant v = gps->value(QString::fromLatin1(key));
        // The shortest form that reads back to the same double is used, so 151.21 gives "151.21"
        // without trailing digits.
        return v.isValid() ? QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest) : QString(QLatin1String(""));
    };
    if (latitude)
        *latitude = number("GPSLatitude");
    if (longitude)
        *longitude = number("GPSLongitude");
}

QString ImageProperties::getImageCapturedDeviceInfo(const QString &path)
{
    return text(getTiffPropertiesFor(path), "Model");
}

QString ImageProperties::convertToAuthDateFormat(const QString &exifDateTime)
{
    const QStringList parts = exifDateTime.split(QLatin1Char(' '));
    if (parts.size() < 2)
        return QStringLiteral("");
    // Only the day part has its colons replaced; the time keeps its own, and anything after a
    // second blank is dropped.
    QString day = parts.at(0);
    day.replace(QLatin1Char(':'), QLatin1Char('/'));
    return day + QLatin1Char(' ') + parts.at(1);
}

QString ImageProperties::ConvertToString(const QDateTime &date)
{
    // The time is written in the machine's local zone, and the C locale keeps the digits
    // independent of the user's language.
    return QLocale::c().toString(date.toLocalTime(), kPattern);
}

std::optional<QDateTime> ImageProperties::ConvertToDate(const QString &text)
{
    // The text carries no zone, so it is taken as local time, matching what ConvertToString
    // writes.
    QDateTime date = QLocale::c().toDateTime(text, kPattern);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QSize ImageProperties::getImageDimention(const QString &path)
{
    const std::optional<QVariantMap> exif = getExifPropertiesFor(path);
    if (!exif)
        return QSize();
    // The map holds these numbers as text. An absent key gives empty text, which fails toInt, so
    // one missing side makes the whole size invalid.
    bool okW = false, okH = false;
    const int w = exif->value(QStringLiteral("PixelXDimension")).toString().toInt(&okW);
    const int h = exif->value(QStringLiteral("PixelYDimension")).toString().toInt(&okH);
    return okW && okH ? QSize(w, h) : QSize();
}
