#pragma once
// ImageProperties: the metadata of an image file for the photo-metadata
// upload (libexif): the EXIF, GPS and TIFF (main image) dictionaries of the
// file's first image, the capture and digitised times in upload form, the
// GPS position and the camera model. Class operations only; no state.
//
// Dictionary keys are the EXIF tag names ("DateTimeOriginal", "Model",
// "GPSLatitude"); values are texts, except the GPS latitude and longitude,
// which are numbers in decimal degrees without a sign (the hemisphere is in
// "GPSLatitudeRef" / "GPSLongitudeRef"), as the upload wants them.
#include <QDateTime>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <optional>

class ImageProperties {
public:
    ImageProperties() = delete;

    static std::optional<QVariantMap> getExifPropertiesFor(const QString &path);
    static std::optional<QVariantMap> getGPSPropertiesFor(const QString &path);
    static std::optional<QVariantMap> getTiffPropertiesFor(const QString &path);

    // "yyyy/MM/dd HH:mm:ss" of the EXIF original / digitised time; "" when absent.
    static QString getImageCapturedTime(const QString &path);
    static QString getImageDigitizedTime(const QString &path);
    // The GPS area information as text; "" when absent.
    static QString getImageCapturedLocation(const QString &path);
    // Latitude and longitude as the plain text of their numbers; left as
    // they are without a GPS dictionary. A GPS dictionary without one of
    // them gives "" for it.
    static void getGPSLocation(const QString &path, QString *latitude, QString *longitude);
    // The camera model; "" when absent.
    static QString getImageCapturedDeviceInfo(const QString &path);

    // "2019:05:05 10:00:00" -> "2019/05/05 10:00:00"; "" without a blank.
    static QString convertToAuthDateFormat(const QString &exifDateTime);
    static QString ConvertToString(const QDateTime &date);
    static std::optional<QDateTime> ConvertToDate(const QString &text);

    // The EXIF pixel dimensions; an invalid size when the file has none.
    static QSize getImageDimention(const QString &path);
};
