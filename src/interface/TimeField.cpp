#include "interface/TimeField.h"

#include <QLineEdit>
#include <QMetaObject>
#include <QMouseEvent>

TimeField::TimeField(QWidget *parent)
    : QTimeEdit(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setWrapping(true);
    setKeyboardTracking(false);
    setDisplayFormat(QStringLiteral("HH:mm"));
    // The text's clicks go to the field's line edit, not to the spin box.
    lineEdit()->installEventFilter(this);
}

void TimeField::selectCaretSection()
{
    // The section under the caret the click left; a drag that selected
    // text of its own keeps it.
    if (lineEdit()->hasSelectedText())
        return;
    // The section follows the caret as the click moved it.
    setSelectedSection(currentSection() == NoSection ? HourSection : currentSection());
}

bool TimeField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
        // Once the line edit has taken the release and the caret has settled.
        QMetaObject::invokeMethod(this, [this] { selectCaretSection(); }, Qt::QueuedConnection);
    return QTimeEdit::eventFilter(watched, event);
}
