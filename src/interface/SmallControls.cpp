/*
 * Implements a name field that keeps the full computer name apart from the text it displays, along
 * with a length validator, a click-reporting panel, colour swatches and a help button. In the name
 * field mName is the truth: typing updates it, and showName() derives the text and tooltip from
 * it. Focus changes switch between the whole and the shortened text.
 */
#include "interface/SmallControls.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

// Invalid, unlike Intermediate, makes the line edit reject the keystroke itself. An empty name is
// acceptable.
QValidator::State ComputerNameValidator::validate(QString &input, int &) const
{
    return input.size() <= kMaxLength ? Acceptable : Invalid;
}

PasteProofNameField::PasteProofNameField(QWidget *parent) : QLineEdit(parent)
{
    setObjectName(QStringLiteral("computerNameField"));
    setValidator(new ComputerNameValidator(this));
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    setDragEnabled(false);
    // What the user types is the name, whole.
    connect(this, &QLineEdit::textEdited, this, [this](const QString &text) {
        // textEdited is not emitted for setText(), so the shortened text shown by showName() never
        // ends up in mName.
        mName = text;
        setToolTip(mName.size() > kShownLength ? mName : QString());
    });
}

QString PasteProofNameField::shortened(const QString &name)
{
    if (name.size() <= kShownLength)
        return name;
    // The beginning and the end stay readable, the ellipsis counted.
    const int head = (kShownLength - 1) / 2;
    // With 50 shown, head is 49 / 2 = 24 and tail 25, which with the ellipsis makes 50 again. A
    // name of 51 characters is the first to be cut.
    const int tail = kShownLength - 1 - head;
    return name.left(head) + QChar(0x2026) + name.right(tail);
}

void PasteProofNameField::setName(const QString &name)
{
    mName = name;
    showName();
}

void PasteProofNameField::showName()
{
    // The comparison avoids a needless setText(), which would move the cursor and clear the undo
    // history.
    const QString shown = hasFocus() ? mName : shortened(mName);
    if (text() != shown)
        setText(shown);
    setToolTip(mName.size() > kShownLength ? mName : QString());
}

void PasteProofNameField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // Editing works on the whole name, never on its shortened form.
    if (text() == mName)
        return;
    // The shortened form is replaced by the whole name. Any other text was put in by setText()
    // directly, and is taken over as the name.
    if (text() == shortened(mName))
        setText(mName);
    else
        mName = text();
}

void PasteProofNameField::focusOutEvent(QFocusEvent *event)
{
    // hasFocus() is already false here, so showName() chooses the shortened form.
    QLineEdit::focusOutEvent(event);
    showName();
}

void PasteProofNameField::keyPressEvent(QKeyEvent *event)
{
    // Every way of pasting is refused; the clipboard itself is not touched.
    if (event->matches(QKeySequence::Paste)
        || (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ShiftModifier)) {
        // Accepting the event keeps it from travelling on to the parent widget.
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void PasteProofNameField::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
}

void PasteProofNameField::mousePressEvent(QMouseEvent *event)
{
    // The middle button pastes the selection on X11: refused as well.
    if (event->button() == Qt::MiddleButton || event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QLineEdit::mousePressEvent(event);
}

void PasteProofNameField::dropEvent(QDropEvent *event)
{
    event->ignore();
}

void ClickCatcher::mousePressEvent(QMouseEvent *event)
{
    // The event is valid only during this call, so a receiver must be connected directly, not
    // queued. QWidget's own handler then ignores the event, which passes it to the parent.
    emit clicked(event);
    QWidget::mousePressEvent(event);
}

namespace Swatch {

Image withColor(const QColor &color, const QSize &size, int cornerRadius)
{
    // Negative sides are raised to zero: -5 by 20 is reported as 0 by 20.
    if (size.width() <= 0 || size.height() <= 0)
        return {QPixmap(), size.expandedTo(QSize(0, 0))};
    QPixmap pixmap(size);
    // A new pixmap's contents are undefined, so the area outside rounded corners has to be cleared
    // first.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    if (cornerRadius > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), cornerRadius, cornerRadius);
        p.fillPath(path, color);
    } else {
        p.fillRect(QRect(QPoint(0, 0), size), color);
    }
    return {pixmap, size};
}

} // namespace Swatch

namespace HelpLink {

QPushButton *make(QWidget *parent, std::function<QUrl()> page)
{
    auto *help = new QPushButton(QStringLiteral("Help"), parent);
    help->setObjectName(QStringLiteral("onlineHelp"));
    help->setFlat(true);
    help->setStyleSheet(QStringLiteral("color: rgb(19, 90, 172); text-decoration: underline;"));
    // page runs at each click, not here, so the address can change while the button exists. It
    // must hold a callable function.
    QObject::connect(help, &QPushButton::clicked, help, [page = std::move(page)] { QDesktopServices::openUrl(page()); });
    return help;
}

} // namespace HelpLink
