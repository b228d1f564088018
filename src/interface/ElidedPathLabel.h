#pragma once
// A one-line label for a path or a file line of any length: the text is
// cut in the middle to the label's width (re-cut when it is resized), the
// whole text is its tooltip, and its size hints never grow with the text,
// so that a long path never widens the window that holds it.
#include <QLabel>

class ElidedPathLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedPathLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return mFullText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString mFullText;
};
