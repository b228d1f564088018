#pragma once
// The first-use guide over the Backup tab: a bubble with an arrow at each
// of the three buttons a new user starts with ("Change...", "Backup Now",
// "Schedule"), drawn over the page. It lets every click through and
// follows the page's size; a button that is hidden gets no bubble.
#include <QList>
#include <QPainterPath>
#include <QPointer>
#include <QPolygonF>
#include <QString>
#include <QWidget>

class GuideOverlay : public QWidget {
    Q_OBJECT
public:
    struct Target {
        QPointer<QWidget> widget;
        QString text;
    };
    explicit GuideOverlay(QWidget *page);
    void setTargets(const QList<Target> &targets) { mTargets = targets; }
    // The bubbles' rectangles in the overlay, for the targets now shown,
    // and the bubbles with their arrows as shapes.
    QList<QRect> bubbles() const;
    QList<QPainterPath> shapes() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Placed {
        QRect bubble;
        QPolygonF arrow;
        QString text;
    };
    // Each bubble above its button, else to its left, else above and to
    // the left, else below: the first place where neither the bubble nor
    // its arrow covers another button of the page, a list's column
    // headers or a bubble placed before it; with no such place, none.
    QList<Placed> place() const;
    QList<Target> mTargets;
};
