/*
 * Sizes and paints one bubble with its arrow. The size comes from the text in the widget's own
 * font plus room for the arrow on one side; painting takes that room off again to find the bubble.
 * A change of arrow therefore needs a new size, while a change of tip position needs only a
 * repaint.
 */
#include "RestoreGuidePicture.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kPadding = 8;
constexpr int kArrow = 10;
const QColor kFill(19, 90, 172);
}

RestoreGuidePicture::RestoreGuidePicture(const QString &name, const QString &text, Arrow arrow, QWidget *page)
    : QWidget(page)
    , mText(text)
    , mArrow(arrow)
{
    setObjectName(name);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleDescription(text);
    QFont f = font();
    f.setBold(true);
    setFont(f);
    // After the bold font is set, as sizeHint() measures with it.
    resize(sizeHint());
    hide();
}

int RestoreGuidePicture::defaultArrowX()
{
    return kPadding + kArrow;
}

void RestoreGuidePicture::setArrowX(int x)
{
    // Kept as given; paintEvent() clamps it to the width of the moment.
    mArrowX = x;
    update();
}

void RestoreGuidePicture::setArrow(Arrow arrow)
{
    mArrow = arrow;
    resize(sizeHint());
    update();
}

QSize RestoreGuidePicture::sizeHint() const
{
    const QFontMetrics fm(font());
    const QSize bubble(fm.horizontalAdvance(mText) + 2 * kPadding, fm.height() + 2 * kPadding);
    // A text 100 wide and 16 high gives a 116 x 32 bubble: 126 x 32 in all with a right arrow, 116
    // x 42 otherwise.
    return mArrow == Arrow::Right ? bubble + QSize(kArrow, 0) : bubble + QSize(0, kArrow);
}

void RestoreGuidePicture::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool down = mArrow == Arrow::Down;
    const bool right = mArrow == Arrow::Right;
    const QRect bubble = right  ? rect().adjusted(0, 0, -kArrow, 0)
                         : down ? rect().adjusted(0, 0, 0, -kArrow)
                                : rect().adjusted(0, kArrow, 0, 0);
    QPainterPath path;
    path.addRoundedRect(bubble, 6, 6);
    // At width 116 the tip stays within 18 to 98, so the arrow's base, 5 to either side, keeps off
    // the rounded corners.
    const qreal x = qBound(defaultArrowX(), mArrowX, width() - defaultArrowX());
    QPolygonF arrow;
    if (right)
        arrow << QPointF(bubble.right(), bubble.center().y() - kArrow / 2.0)
              << QPointF(bubble.right(), bubble.center().y() + kArrow / 2.0) << QPointF(width(), bubble.center().y());
    else if (down)
        arrow << QPointF(x - kArrow / 2.0, bubble.bottom()) << QPointF(x + kArrow / 2.0, bubble.bottom())
              << QPointF(x, height());
    else
        arrow << QPointF(x - kArrow / 2.0, bubble.top()) << QPointF(x + kArrow / 2.0, bubble.top()) << QPointF(x, 0);
    path.addPolygon(arrow);
    p.setPen(Qt::NoPen);
    p.setBrush(kFill);
    p.drawPath(path.simplified());
    p.setPen(Qt::white);
    // Centred in the bubble, not the widget, whose middle is shifted by the arrow.
    p.drawText(bubble, Qt::AlignCenter, mText);
}
