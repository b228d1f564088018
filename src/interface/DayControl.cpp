#include "interface/DayControl.h"

#include <QHBoxLayout>
#include <QToolButton>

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
        cell->setText(name.left(3));
        cell->setToolTip(name);
        cell->setAccessibleName(name);
        cell->setCheckable(true);
        cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        cell->setMinimumHeight(28);
        cell->setStyleSheet(QStringLiteral(
            "QToolButton { background: #eef3f6; color: #333; border: 1px solid #c4ced6; border-radius: 3px; }"
            "QToolButton:checked { background: rgb(0, 113, 188); color: white; border-color: rgb(0, 94, 156); }"));
        connect(cell, &QToolButton::clicked, this, [this, day](bool checked) {
            mSelection.setChosen(day, checked);
            emit stateDidChange();
        });
        row->addWidget(cell);
        mCells << cell;
    }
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
