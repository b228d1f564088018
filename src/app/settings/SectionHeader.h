#pragma once
// An expandable header over one area of the settings tab: its title and an
// arrow button (up while the area shows, down while it is folded away); a
// click anywhere on the header works like a click on the button. The
// header may carry the area's lock image. While the area shows, the
// header is shaded (the kit's settings header).
#include "interface/Panels.h"

class LockImage;
class QLabel;
class QToolButton;

class SectionHeader : public SettingsHeader {
    Q_OBJECT
public:
    // name: the object names' stem ("<name>Header", "<name>Expand").
    SectionHeader(const QString &title, const QString &name, QWidget *content, QWidget *parent = nullptr);

    void setExpanded(bool on);
    void toggle() { setExpanded(!isExpanded()); }
    QToolButton *button() const { return mButton; }
    // The area's lock image, made on first use.
    LockImage *lockImage();

signals:
    void expandedChanged(bool on);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QWidget *mContent;
    QToolButton *mButton;
    QLabel *mTitle;
    LockImage *mLock = nullptr;
    QString mName;
};
