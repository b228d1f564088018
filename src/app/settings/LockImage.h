#pragma once
// The administrator's lock image beside a locked control: a small padlock
// drawn in the palette's text colour (dark on a light window, white on a
// dark one), hidden until its control is locked, with the lock's tooltip.
#include <QLabel>

class LockImage : public QLabel {
public:
    explicit LockImage(const QString &objectName, QWidget *parent = nullptr);

    static QString lockTip();

protected:
    void changeEvent(QEvent *event) override;

private:
    void draw();
};
