#pragma once
// One picture of the Restore tab's guide, drawn in code: a blue bubble with
// its text and an arrow at its bottom (pointing down at a row of buttons),
// at its top (pointing up into the tree) or at its right end (pointing at
// the first button of a row beside it). Clicks go through it to what
// lies below; its text is also what it tells a screen reader.
#include <QString>
#include <QWidget>

class RestoreGuidePicture : public QWidget {
    Q_OBJECT
public:
    enum class Arrow { Down, Up, Right };
    RestoreGuidePicture(const QString &name, const QString &text, Arrow arrow, QWidget *page);
    QSize sizeHint() const override;
    QString text() const { return mText; }
    // The arrow's tip at x in the picture (clamped to the bubble's ends);
    // a right arrow's tip is always the middle of the picture's right edge.
    void setArrowX(int x);
    void setArrow(Arrow arrow);
    // Where the tip sits unless told otherwise.
    static int defaultArrowX();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString mText;
    Arrow mArrow;
    int mArrowX = defaultArrowX();
};
