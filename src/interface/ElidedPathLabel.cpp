/*
 * Keeps the whole text apart from the shown one: a new text and a resize both end in elide(),
 * which cuts afresh from the stored copy, so a widened label regains what it had lost.
 */
#include "ElidedPathLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace {
// Wide enough for a short path; the layout gives the label more room.
constexpr int kHintWidth = 200;
} // namespace

ElidedPathLabel::ElidedPathLabel(QWidget *parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Plain text keeps a name holding angle brackets from being read as rich text.
    setTextFormat(Qt::PlainText);
}

void ElidedPathLabel::setFullText(const QString &text)
{
    if (text == mFullText && !text.isEmpty())
        return;
    mFullText = text;
    setToolTip(text);
    elide();
}

QSize ElidedPathLabel::sizeHint() const
{
    return QSize(kHintWidth, QLabel::sizeHint().height());
}

QSize ElidedPathLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedPathLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedPathLabel::elide()
{
    const int width = contentsRect().width();
    setText(width > 0 ? fontMetrics().elidedText(mFullText, Qt::ElideMiddle, width) : mFullText);
}
