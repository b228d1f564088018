#pragma once
// Small behavioural controls shared by the windowed programs:
//
//   ComputerNameValidator  accepts a computer name of at most 64
//                          characters; longer input is refused as typed.
//   PasteProofNameField    the field naming this computer's backup folder:
//                          it refuses pasted text and offers no context
//                          menu, and leaves the user's clipboard alone.
//                          A name over 50 characters is shown cut in the
//                          middle, whole in the tooltip, until the field
//                          takes focus for editing.
//   ClickCatcher           a panel that tells of every mouse press
//                          (clicked) before its own handling.
//   Swatch                 solid-colour pixmaps, optionally with rounded
//                          corners; a zero width or height gives an empty
//                          pixmap of that size.
//   HelpLink               a tab's "Help" link (objectName "onlineHelp"),
//                          opening the page the function gives at each
//                          click in the default browser.
#include <QColor>
#include <QLineEdit>
#include <QPixmap>
#include <QValidator>
#include <QWidget>

#include <functional>

class QPushButton;
class QUrl;

class ComputerNameValidator : public QValidator {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 64;
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};

class PasteProofNameField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kShownLength = 50;
    explicit PasteProofNameField(QWidget *parent = nullptr);

    // The whole name, whatever the field shows; set it here, not by setText.
    void setName(const QString &name);
    QString name() const { return mName; }
    static QString shortened(const QString &name);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void showName();
    QString mName;
};

class ClickCatcher : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

signals:
    void clicked(QMouseEvent *event);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

namespace Swatch {
// A swatch keeps the size it was asked for even when it has no pixels
// (0 by 20 is 0 wide and 20 high), which a pixmap cannot report.
struct Image {
    QPixmap pixmap;
    QSize size;
    bool isEmpty() const { return size.isEmpty(); }
};
Image withColor(const QColor &color, const QSize &size, int cornerRadius = 0);
} // namespace Swatch

namespace HelpLink {
QPushButton *make(QWidget *parent, std::function<QUrl()> page);
} // namespace HelpLink
