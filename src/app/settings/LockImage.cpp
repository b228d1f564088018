/*
 * Paints a small padlock into the label's pixmap in the palette's colours, and again on a palette
 * or style change, since a finished pixmap would keep the old ones.
 */
#include "settings/LockImage.h"

#include <QEvent>
#include <QPainter>
#include <QPixmap>

QString LockImage::lockTip()
{
    return QStringLiteral("This option has been locked by Administrator. Contact your Administrator to unlock it.");
}

LockImage::LockImage(const QString &objectName, QWidget *parent)
    : QLabel(parent)
{
    setObjectName(objectName);
    setToolTip(lockTip());
    setFixedSize(16, 16);
    draw();
    hide();
}

void LockImage::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        draw();
}

void LockImage::draw()
{
    const qreal ratio = devicePixelRatioF();
    // At a ratio of 2 this is 32 by 32 device pixels, while the drawing below keeps its 0 to 16
    // coordinates.
    QPixmap pixmap(QSize(16, 16) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::WindowText);
    // The shackle, then the body with its keyhole.
    p.setPen(QPen(ink, 1.6));
    p.setBrush(Qt::NoBrush);
    // Angles count in sixteenths of a degree, so 180 * 16 is the upper half circle; its ends at y
    // 5.5 meet the two lines.
    p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
    p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
    p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(2.5, 7, 11, 8), 1.5, 1.5);
    p.setBrush(palette().color(QPalette::Window));
    p.drawEllipse(QRectF(7, 9.5, 2, 2));
    p.drawRect(QRectF(7.5, 11, 1, 2.5));
    p.end();
    setPixmap(pixmap);
}
