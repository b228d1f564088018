/*
 * Dims a page, outlines the controls that notes name, and draws each note in a box joined to its
 * control by a line. The notes are fixed at construction, but target() looks their controls up
 * again on each call, so positions and visibility are as of the current paint. shownNotes()
 * filters the notes, noteBoxes() measures them and hands the geometry to placeNotes(), and
 * paintEvent() draws the result. The overlay is a child of the page and covers its rectangle, so
 * page coordinates and overlay coordinates are the same and nothing is converted between them.
 */
#include "VisualHelpOverlay.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include <optional>

VisualHelpOverlay::VisualHelpOverlay(QWidget *page, QList<Note> notes)
    : QWidget(page)
    , mPage(page)
    , mNotes(std::move(notes))
{
    setObjectName(QStringLiteral("visualHelpOverlay"));
    // Every press goes through to the page: the user who clicks a control
    // the help points at gets what the control does, not only the end of
    // the help.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // An explicit hide keeps a child widget hidden when its parent is shown later; without it the
    // help would appear together with the page.
    hide();
    if (page)
        page->installEventFilter(this);
}

// Null when the page is gone, when no descendant has the name, or when the control or a parent of
// it below the page is hidden. Callers use the result at once and do not keep it.
QWidget *VisualHelpOverlay::target(const QString &name) const
{
    if (!mPage)
        return nullptr;
    QWidget *w = mPage->findChild<QWidget *>(name);
    // Visibility is judged relative to the page, so a control still counts while the page itself
    // is hidden, as on a tab that is not in front.
    return w && w->isVisibleTo(mPage) ? w : nullptr;
}

QList<VisualHelpOverlay::Note> VisualHelpOverlay::shownNotes() const
{
    QList<Note> out;
    for (const Note &n : mNotes)
        if (target(n.control))
            out << n;
    return out;
}

void VisualHelpOverlay::showOverPage()
{
    if (!mPage)
        return;
    // The page's rectangle starts at (0, 0) in its own coordinates, which are also the ones a
    // child is placed in.
    setGeometry(mPage->rect());
    QStringList texts;
    for (const Note &n : shownNotes())
        texts << n.text;
    setAccessibleDescription(texts.join(u' '));
    show();
    raise();
    update();
}

// Resizes are ignored while the overlay is hidden, since showOverPage() sets the geometry again.
// The base class's answer is returned so that the page still gets its event.
bool VisualHelpOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The overlay follows the page's size.
    if (watched == mPage && event->type() == QEvent::Resize && isVisible())
        setGeometry(mPage->rect());
    return QWidget::eventFilter(watched, event);
}

namespace {

// Measuring in noteBoxes() and drawing in paintEvent() both take their font from here. If the two
// differed, the text would no longer fit the boxes computed for it.
QFont noteFont(const QFont &base)
{
    QFont font = base;
    font.setPointSize(10);
    font.setBold(true);
    return font;
}

QSize noteSize(const QFontMetrics &fm, const QString &text)
{
    // Half the one-line width plus 24 makes most texts wrap to a few lines, held between 140 and
    // 260. A text 300 pixels long gives 150 + 24 = 174; one of 100 gives 74, raised to 140; one of
    // 600 gives 324, cut to 260.
    const int width = qMin(260, qMax(140, fm.horizontalAdvance(text) / 2 + 24));
    const QRect textBox = fm.boundingRect(QRect(0, 0, width - 16, 200), Qt::TextWordWrap, text);
    // The 16 taken off the width and the 14 added to the height are the padding, 8 at each side
    // and 7 above and below. They must match the inset paintEvent() uses for the text.
    return QSize(width, textBox.height() + 14);
}

} // namespace

// Greedy: the notes are placed in order and a placed box is not moved again, so earlier notes get
// the better places. The result has one box for each pair of control and size, at the same index.
QList<QRect> VisualHelpOverlay::placeNotes(const QRect &area, const QList<QRect> &controls, const QList<QSize> &sizes)
{
    constexpr int kGap = 24;
    constexpr int kMargin = 8;
    constexpr int kLargeControl = 120;
    const QRect room = area.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    QList<QRect> boxes;
    for (qsizetype i = 0; i < controls.size() && i < sizes.size(); ++i) {
        const QRect control = controls.at(i);
        const QSize size = sizes.at(i);
        // Strict: over no control at all (a large control may hold its own
        // note). Else a note may lie over a large control (a list has room
        // to spare), never over a small one: a button or a chooser stays in
        // sight and in reach.
        auto clear = [&](const QRect &box, bool strict) {
            if (!room.contains(box))
                return false;
            // Controls are grown by 6 pixels, which also keeps a box off the outline that
            // paintEvent() draws 4 pixels outside the control. A control exactly 120 high still
            // counts as small.
            for (qsizetype j = 0; j < controls.size(); ++j) {
                const bool large = controls.at(j).height() > kLargeControl;
                if (j == i && large && controls.at(j).contains(box))
                    continue;
                if (!strict && large)
                    continue;
                if (box.intersects(controls.at(j).adjusted(-6, -6, 6, 6)))
                    return false;
            }
            // Boxes already placed are avoided in both passes, strict or not.
            for (const QRect &b : std::as_const(boxes))
                if (box.intersects(b.adjusted(-6, -6, 6, 6)))
                    return false;
            return true;
        };
        auto at = [&](int x, int y) { return QRect(QPoint(x, y), size); };
        // The top left corner that centres the box on the control.
        const int cx = control.center().x() - size.width() / 2;
        const int cy = control.center().y() - size.height() / 2;
        // The order of this list is the order of preference: the centre of a large control, then
        // above, below, right and left, then the shifted places, and last a scan of the whole
        // room.
        QList<QRect> candidates;
        if (control.height() > kLargeControl)
            candidates << at(cx, cy);
        // For a control from y 100 to 129 and a box 40 high, above is 100 - 40 - 24 = 36 and below
        // is 129 + 24 = 153. The gap leaves space for the connecting line.
        const int above = control.top() - size.height() - kGap;
        const int below = control.bottom() + kGap;
        candidates << at(cx, above) << at(cx, below) << at(control.right() + kGap, cy)
                   << at(control.left() - size.width() - kGap, cy);
        // Then along the rows above and below, nearest first.
        for (int shift = 20; shift < area.width(); shift += 20)
            candidates << at(cx - shift, above) << at(cx + shift, above) << at(cx - shift, below) << at(cx + shift, below);
        // Then anywhere clear, from the top left.
        for (int y = room.top(); y + size.height() <= room.bottom(); y += 16)
            for (int x = room.left(); x + size.width() <= room.right(); x += 20)
                candidates << at(x, y);
        std::optional<QRect> chosen;
        // Every candidate is tried strictly before any is tried loosely, so a distant place that
        // is clear of everything wins over a near one that covers a list.
        for (const bool strict : {true, false}) {
            for (const QRect &c : std::as_const(candidates))
                if (clear(c, strict)) {
                    chosen = c;
                    break;
                }
            if (chosen)
                break;
        }
        if (!chosen) {
            // No clear place: above the control (below when there is no
            // room), kept on the page.
            QRect box = at(cx, above < room.top() ? below : above);
            // The inner qMax keeps the upper bound from falling below the lower one when the box
            // is larger than the room. With a room from 8 to 107 and a box 140 wide, 107 - 140 =
            // -33 becomes 8, and the box starts at the left margin.
            box.moveLeft(qBound(room.left(), box.left(), qMax(room.left(), room.right() - size.width())));
            box.moveTop(qBound(room.top(), box.top(), qMax(room.top(), room.bottom() - size.height())));
            chosen = box;
        }
        boxes << *chosen;
    }
    return boxes;
}

QList<QRect> VisualHelpOverlay::noteBoxes() const
{
    const QFontMetrics fm(noteFont(font()));
    QList<QRect> controls;
    QList<QSize> sizes;
    for (const Note &n : shownNotes()) {
        // Not null: shownNotes() has just listed only notes whose target was found.
        QWidget *w = target(n.control);
        controls << QRect(w->mapTo(mPage, QPoint(0, 0)), w->size());
        sizes << noteSize(fm, n.text);
    }
    return placeNotes(rect(), controls, sizes);
}

void VisualHelpOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, 110));
    p.setFont(noteFont(p.font()));
    // Both lists come from the same filter in the same order, so index i means the same note in
    // notes, boxes and controls.
    const QList<Note> notes = shownNotes();
    const QList<QRect> boxes = noteBoxes();
    // Every control is outlined first, so that no outline crosses a note
    // drawn over it.
    QList<QRect> controls;
    for (const Note &n : notes) {
        QWidget *w = target(n.control);
        const QRect control(w->mapTo(mPage, QPoint(0, 0)), w->size());
        controls << control;
        p.setPen(QPen(QColor(255, 215, 94), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(control.adjusted(-4, -4, 4, 4), 6, 6);
    }
    for (qsizetype i = 0; i < notes.size() && i < boxes.size(); ++i) {
        const QRect &box = boxes.at(i);
        const QRect &control = controls.at(i);
        // A box inside its own large control needs no line.
        if (!control.contains(box)) {
            // A line from the note's nearest side to the control's.
            QPoint from, to;
            // Above and below are tested before the sides, so a box that is both below and to the
            // right is joined from its top edge.
            if (box.top() > control.bottom()) {
                from = QPoint(box.center().x(), box.top());
                // The end of the line is the note's centre held within the control's width: with
                // the centre at x 300 and a control from 100 to 200 it ends at 200. The 4 pixels
                // put it on the outline.
                to = QPoint(qBound(control.left(), box.center().x(), control.right()), control.bottom() + 4);
            } else if (box.bottom() < control.top()) {
                from = QPoint(box.center().x(), box.bottom());
                to = QPoint(qBound(control.left(), box.center().x(), control.right()), control.top() - 4);
            } else if (box.left() > control.right()) {
                from = QPoint(box.left(), box.center().y());
                to = QPoint(control.right() + 4, control.center().y());
            } else {
                from = QPoint(box.right(), box.center().y());
                to = QPoint(control.left() - 4, control.center().y());
            }
            p.setPen(QPen(QColor(255, 215, 94), 2));
            p.drawLine(from, to);
            p.setBrush(QColor(255, 215, 94));
            p.drawEllipse(to, 3, 3);
        }
        QPainterPath path;
        path.addRoundedRect(box, 8, 8);
        p.fillPath(path, QColor(255, 248, 214));
        p.setPen(QPen(QColor(196, 150, 20), 1));
        p.drawPath(path);
        p.setPen(QColor(40, 40, 40));
        p.drawText(box.adjusted(8, 7, -8, -7), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, notes.at(i).text);
    }
}

// The first string of each entry must equal the control's object name. A name that matches nothing
// is skipped silently by shownNotes().
QList<VisualHelpOverlay::Note> VisualHelpOverlay::backupNotes()
{
    return {
        {QStringLiteral("changeBackupset"), QStringLiteral("Choose the files and folders to back up.")},
        {QStringLiteral("mBackupButton"), QStringLiteral("Start a backup of your backup set now.")},
        {QStringLiteral("schBtn"), QStringLiteral("Let backups run on their own, on the days and at the time you choose.")},
    };
}

QList<VisualHelpOverlay::Note> VisualHelpOverlay::localBackupNotes()
{
    return {
        {QStringLiteral("backupTypeLocal"), QStringLiteral("Switch between backing up online and to a local drive.")},
        {QStringLiteral("localDestinationMenu"), QStringLiteral("Choose the drive to back up to.")},
        {QStringLiteral("localSetTable"),
         QStringLiteral("The files and folders backed up to the drive. Drop more here to add them.")},
        {QStringLiteral("localChangeButton"), QStringLiteral("Add or remove files and folders of the local backup set.")},
        {QStringLiteral("localBackupNow"), QStringLiteral("Back up the set to the drive now.")},
    };
}
