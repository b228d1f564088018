#include "interface/Panels.h"

#include "interface/SmallControls.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

void WhitePanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(1, 4, -1, -4), 4.5, 4.5);
    p.fillPath(path, QColor::fromRgbF(0.98f, 0.98f, 0.98f));
}

void WhitePanel::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void WhitePanel::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void LogoBand::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, height());
    // Darker at the top, the sidebar's blue at the bottom.
    g.setColorAt(0.0, QColor(0, 94, 156));
    g.setColorAt(1.0, QColor(0, 113, 188));
    p.fillRect(rect(), g);
}

void SettingsHeader::paintEvent(QPaintEvent *)
{
    if (!mExpanded)
        return;
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0.0, QColor(234, 240, 244));
    g.setColorAt(1.0, Qt::white);
    // The rounded shape lies inside the header's rectangle, and both are
    // filled: the shade reaches the square corners.
    p.fillRect(rect(), g);
}

void TabStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.fillRect(QRect(0, 0, width(), 35), Qt::white);
}

HoverButton::HoverButton(QWidget *parent) : QPushButton(parent)
{
    updateCursor();
}

void HoverButton::setTag(int tag)
{
    mTag = tag;
    updateCursor();
}

void HoverButton::setImages(const QIcon &normal, const QIcon &hover)
{
    mNormal = normal;
    mHover = hover;
    setIcon(mShowingHover ? mHover : mNormal);
}

bool HoverButton::showsHand() const
{
    return !(mTag == kNoHandWhenDisabled && !isEnabled());
}

void HoverButton::updateCursor()
{
    if (showsHand())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void HoverButton::enterEvent(QEnterEvent *event)
{
    if (mTag == kSwapsImages) {
        mShowingHover = true;
        setIcon(mHover);
    }
    QPushButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent *event)
{
    if (mTag == kSwapsImages) {
        mShowingHover = false;
        setIcon(mNormal);
    }
    QPushButton::leaveEvent(event);
}

void HoverButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        updateCursor();
    QPushButton::changeEvent(event);
}

RedBoxButton::RedBoxButton(QWidget *parent) : HoverButton(parent)
{
    setFlat(true);
}

void RedBoxButton::enterEvent(QEnterEvent *event)
{
    mColor = enteredColor();
    update();
    HoverButton::enterEvent(event);
}

void RedBoxButton::leaveEvent(QEvent *event)
{
    mColor = exitedColor();
    update();
    HoverButton::leaveEvent(event);
}

void RedBoxButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawPixmap(0, 0, Swatch::withColor(mColor, size()).pixmap);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text());
}

SecureField::SecureField(QWidget *parent) : QLineEdit(parent)
{
    setEchoMode(QLineEdit::Password);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);
}
