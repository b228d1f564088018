#pragma once
// Pictures for the thumbnail tests, made by the tests themselves.
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QString>

#include <algorithm>

namespace ThumbnailTestImages {

inline const QString &convertTool()
{
    static const QString tool = QStringLiteral("/usr/bin/convert");
    return tool;
}

// Blue, with the centred square of the smaller side green: a centred crop
// is all green, anything else shows blue at its corners.
inline QImage patterned(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const int side = std::min(size.width(), size.height());
    QPainter painter(&image);
    painter.fillRect((size.width() - side) / 2, (size.height() - side) / 2, side, side, Qt::green);
    return image;
}

// Writes the image in the format of the path's extension: GIF, PSD and JP2
// (which Qt does not write) through convert, TIFF compressed.
inline bool writeImage(const QImage &image, const QString &path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("gif") || ext == QLatin1String("psd") || ext == QLatin1String("jp2")) {
        const QString png = path + QStringLiteral(".source.png");
        const bool ok = image.save(png, "PNG") && QProcess::execute(convertTool(), {png, path}) == 0;
        QFile::remove(png);
        return ok;
    }
    QImageWriter writer(path);
    if (ext == QLatin1String("tif"))
        writer.setCompression(1);
    return writer.write(image);
}

inline bool isGreen(QRgb c) { return qGreen(c) > 150 && qBlue(c) < 100; }

} // namespace ThumbnailTestImages
