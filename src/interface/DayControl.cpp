#include "interface/DayControl.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QToolButton>

namespace {
constexpr int kCellPadding = 10;
// The day's name sits 5 pixels below the cell's centre.
constexpr int kNameDrop = 5;
}

QString DaySelection::dayName(int day)
{
    static const char *const names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    return day >= 0 && day < 7 ? QLatin1String(names[day]) : QString();
}

void DaySelection::setChosen(int day, bool chosen)
{
    if (day >= 0 && day < 7)
        mChosen[size_t(day)] = chosen;
}

QList<int> DaySelection::selectedDays() const
{
    QList<int> days;
    for (int day = 0; day < 7; ++day)
        if (mChosen[size_t(day)])
            days << day;
    return days;
}

int DaySelection::dayState() const
{
    const qsizetype chosen = selectedDays().size();
    if (chosen == 7)
        return 0;
    return chosen == 0 ? 1 : -1;
}

void DaySelection::setDayState(int code)
{
    if (code == 0 || code == 1)
        mChosen.fill(code == 0);
}

void DaySelection::setSelectedDays(const QVariantList &days)
{
    for (const QVariant &entry : days) {
        bool ok = false;
        const int day = entry.toString().trimmed().toInt(&ok);
        if (ok && day >= 0 && day < 7)
            mChosen[size_t(day)] = true;
    }
}

DayControl::DayControl(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dayControl"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (int day = 0; day < 7; ++day) {
        auto *cell = new QToolButton(this);
        const QString name = DaySelection::dayName(day);
        cell->setObjectName(name);
        cell->setText(name);
        cell->setToolTip(name);
        cell->setAccessibleName(name);
        cell->setCheckable(true);
        // Seven equal slices whatever their names' widths.
        cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // The name in dark grey, 10 points, drawn without anti-aliasing,
        // on a chosen or unchosen cell alike.
        QFont font = cell->font();
        font.setPointSize(10);
        font.setStyleStrategy(QFont::NoAntialias);
        cell->setFont(font);
        cell->setMinimumWidth(cell->fontMetrics().horizontalAdvance(name.left(3)) + kCellPadding);
        cell->setMinimumHeight(30);
        cell->installEventFilter(this);
        cell->setStyleSheet(QStringLiteral(
            "QToolButton { background: #eef3f6; color: #555555; border: 1px solid #c4ced6; padding-top: %1px; }"
            "QToolButton:checked { background: #a9d3f2; border-color: rgb(0, 113, 188); }")
                                .arg(2 * kNameDrop));
        // Every cell after the first casts a hard shadow 3 pixels to the
        // right and down.
        if (day > 0) {
            auto *shadow = new QGraphicsDropShadowEffect(cell);
            shadow->setOffset(3, 3);
            shadow->setBlurRadius(0);
            shadow->setColor(QColor(0, 0, 0, 85));
            cell->setGraphicsEffect(shadow);
        }
        connect(cell, &QToolButton::clicked, this, [this, day](bool checked) {
            mSelection.setChosen(day, checked);
            emit stateDidChange();
        });
        row->addWidget(cell);
        mCells << cell;
    }
}

int DayControl::dayState() const
{
    // Before its first showing the strip has laid out no cells, and a
    // strip without cells counts as every day chosen.
    return mShown ? mSelection.dayState() : 0;
}

void DayControl::showEvent(QShowEvent *event)
{
    mShown = true;
    QWidget::showEvent(event);
}

bool DayControl::eventFilter(QObject *watched, QEvent *event)
{
    // The day's full name when it fits its cell, else its first three
    // letters (the tool tip keeps the full name).
    if (event->type() == QEvent::Resize)
        if (auto *cell = qobject_cast<QToolButton *>(watched)) {
            const QString name = cell->accessibleName();
            const bool fits = cell->fontMetrics().horizontalAdvance(name) + kCellPadding <= cell->width();
            cell->setText(fits ? name : name.left(3));
        }
    return QWidget::eventFilter(watched, event);
}

void DayControl::setDayState(int code)
{
    mSelection.setDayState(code);
    refresh();
}

void DayControl::setSelectedDays(const QVariantList &days)
{
    mSelection.setSelectedDays(days);
    refresh();
}

void DayControl::refresh()
{
    for (int day = 0; day < 7; ++day)
        mCells[day]->setChecked(mSelection.isChosen(day));
}
