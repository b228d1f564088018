#include "VisualHelpOverlay.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

VisualHelpOverlay::VisualHelpOverlay(QWidget *page, QList<Note> notes)
    : QWidget(page)
    , mPage(page)
    , mNotes(std::move(notes))
{
    setObjectName(QStringLiteral("visualHelpOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    hide();
    if (page)
        page->installEventFilter(this);
}

QWidget *VisualHelpOverlay::target(const QString &name) const
{
    if (!mPage)
        return nullptr;
    QWidget *w = mPage->findChild<QWidget *>(name);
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
    setGeometry(mPage->rect());
    QStringList texts;
    for (const Note &n : shownNotes())
        texts << n.text;
    setAccessibleDescription(texts.join(u' '));
    show();
    raise();
    update();
}

bool VisualHelpOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The overlay follows the page's size.
    if (watched == mPage && event->type() == QEvent::Resize && isVisible())
        setGeometry(mPage->rect());
    return QWidget::eventFilter(watched, event);
}

void VisualHelpOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, 110));
    QFont font = p.font();
    font.setPointSize(10);
    font.setBold(true);
    p.setFont(font);
    const QFontMetrics fm(font);
    // Every control is outlined first, so that no outline crosses a note
    // drawn over it.
    struct Placed {
        QRect control;
        QRect box;
        bool inside;
        QString text;
    };
    QList<Placed> placed;
    QList<QRect> taken;
    for (const Note &n : shownNotes()) {
        QWidget *w = target(n.control);
        const QRect control(w->mapTo(mPage, QPoint(0, 0)), w->size());
        p.setPen(QPen(QColor(255, 215, 94), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(control.adjusted(-4, -4, 4, 4), 6, 6);

        // The note: inside a large control (a list), else above the
        // control when there is room, else below; moved left past notes
        // already placed, and kept on the page.
        const int width = qMin(260, qMax(140, fm.horizontalAdvance(n.text) / 2 + 24));
        const QRect textBox = fm.boundingRect(QRect(0, 0, width - 16, 200), Qt::TextWordWrap, n.text);
        QRect box(0, 0, width, textBox.height() + 14);
        const bool inside = control.height() > 120;
        int y = inside ? control.center().y() - box.height() / 2 : control.top() - box.height() - 24;
        if (y < 8)
            y = control.bottom() + 24;
        box.moveTo(control.center().x() - width / 2, y);
        for (int pass = 0; pass < 4; ++pass) {
            box.moveLeft(qBound(8, box.left(), qMax(8, this->width() - width - 8)));
            box.moveTop(qBound(8, box.top(), qMax(8, this->height() - box.height() - 8)));
            bool moved = false;
            for (const QRect &t : taken)
                if (box.intersects(t.adjusted(-6, -6, 6, 6))) {
                    box.moveRight(t.left() - 12);
                    moved = true;
                }
            if (!moved)
                break;
        }
        taken << box;
        placed << Placed{control, box, inside, n.text};
    }
    for (const Placed &n : placed) {
        if (!n.inside) {
            const bool below = n.box.top() > n.control.center().y();
            const QPoint from(n.box.center().x(), below ? n.box.top() : n.box.bottom());
            const QPoint to(n.control.center().x(), below ? n.control.bottom() + 4 : n.control.top() - 4);
            p.setPen(QPen(QColor(255, 215, 94), 2));
            p.drawLine(from, to);
            p.setBrush(QColor(255, 215, 94));
            p.drawEllipse(to, 3, 3);
        }
        QPainterPath path;
        path.addRoundedRect(n.box, 8, 8);
        p.fillPath(path, QColor(255, 248, 214));
        p.setPen(QPen(QColor(196, 150, 20), 1));
        p.drawPath(path);
        p.setPen(QColor(40, 40, 40));
        p.drawText(n.box.adjusted(8, 7, -8, -7), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, n.text);
    }
}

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
