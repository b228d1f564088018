#pragma once
// The week-day picker of the scheduler's edit sheet: seven cells, Sunday
// to Saturday, each toggled by a click (or the space key) and each an
// accessible check item named by its day, so assistive tools can read and
// change the choice.
//
// DaySelection is its window-free state. Its day-state codes: 0 every day
// chosen, 1 no day chosen, -1 some days chosen. The cells exist from the
// start, so a fresh selection (nothing chosen) answers 1; the strip itself
// answers 0 until it is first shown (it has laid out no cells yet).
#include <QList>
#include <QVariantList>
#include <QWidget>

#include <array>

class QToolButton;

class DaySelection {
public:
    static QString dayName(int day);

    bool isChosen(int day) const { return day >= 0 && day < 7 && mChosen[size_t(day)]; }
    void setChosen(int day, bool chosen);
    void toggle(int day) { setChosen(day, !isChosen(day)); }
    // The chosen days in order.
    QList<int> selectedDays() const;
    int dayState() const;
    // 0 chooses every day, 1 clears every day, other codes change nothing.
    void setDayState(int code);
    // Chooses the listed days (numbers or numeric texts); entries outside
    // 0 to 6 are ignored and other days keep their state.
    void setSelectedDays(const QVariantList &days);

private:
    std::array<bool, 7> mChosen{};
};

class DayControl : public QWidget {
    Q_OBJECT
public:
    explicit DayControl(QWidget *parent = nullptr);

    const DaySelection &selection() const { return mSelection; }
    QList<int> selectedDays() const { return mSelection.selectedDays(); }
    int dayState() const;
    void setDayState(int code);
    void setSelectedDays(const QVariantList &days);
    QToolButton *cell(int day) const { return mCells.value(day); }

signals:
    // A cell was toggled by the user.
    void stateDidChange();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    bool mShown = false;
    DaySelection mSelection;
    QList<QToolButton *> mCells;
};
