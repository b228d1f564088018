#pragma once
// A time of day typed or stepped in one field ("HH:mm"). A click puts the
// field's caret in a section and selects that section, so that digits typed
// next replace it: a plain QTimeEdit leaves the caret after a full section,
// where every typed digit is refused and only a double-click then typing
// sets the hour. A section steps round (59 minutes to 00) rather than
// stopping at its end, and a typed time counts once it is complete (Enter,
// or the focus leaving the field), so that a half-typed hour is never taken
// as the value.
#include <QTimeEdit>

class TimeField : public QTimeEdit {
    Q_OBJECT
public:
    explicit TimeField(QWidget *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void selectCaretSection();
};
