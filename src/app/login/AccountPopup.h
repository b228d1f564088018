#pragma once
// AccountPopup: the account menu as a pop-up hanging below the tab bar's
// account button: a borderless light panel with rounded corners and an
// arrow pointing at the button, its entries drawn as links. It stays a
// QMenu, so it closes on a click outside, on Escape and after an entry.
#include <QMenu>
#include <QPainterPath>
#include <QPoint>
#include <QRect>

class AccountPopup : public QMenu {
    Q_OBJECT
public:
    static constexpr int kArrowHeight = 8;
    static constexpr int kArrowHalfWidth = 8;

    explicit AccountPopup(QWidget *parent = nullptr);

    // Where the pop-up goes for a button at buttonRect (global) and a
    // pop-up of this size on a screen of that area: the anchor is the
    // button's centre 10 points left and 5 down, the panel's top 5 points
    // below it, its left edge 0.7 of its width left of the anchor (kept on
    // the screen). A button near the bottom of its window (the sidebar's
    // account line) gets the panel above it instead, the arrow pointing
    // down at the button's top, when the panel would leave the window
    // below and fits above. arrowX is the arrow's tip from the panel's
    // left edge.
    struct Placement {
        QPoint topLeft;
        int arrowX = 0;
        bool above = false;
    };
    static Placement place(const QRect &buttonRect, const QSize &size, const QRect &screen,
                           const QRect &window = QRect());
    int arrowX() const { return mArrowX; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The panel with its arrow, in the pop-up's own coordinates.
    QPainterPath bubble() const;
    // The window's shape: the panel and its arrow.
    void updateShape();

    int mArrowX = 0;
    bool mAbove = false;
};
