#pragma once
// The archive cleanup's help pop-over: a white 380 x 168 pop-up beside the
// tooltip button. Its text is black; the first "Cleanup Percentage" is
// bold and the first "Know More" is a blue link to the cleanup questions
// of the web site's help ("CleanupKnowMoreURL"). One click elsewhere
// closes it.
#include <QFrame>

#include <functional>

class QLabel;
class QUrl;

class APopoverViewController : public QFrame {
    Q_OBJECT
public:
    explicit APopoverViewController(QWidget *parent = nullptr);

    // The styled text of a plain help text, as rich text.
    static QString styledText(const QString &plain);
    static QString defaultText();
    void setupToolTipText(const QString &plain);
    QLabel *textView() const { return mTextView; }

    // Opens the help page; replaced in tests.
    using Opener = std::function<void(const QUrl &)>;
    void setOpener(Opener opener) { mOpener = std::move(opener); }
    void knowMoreBtnAction();

    // Shows the pop-over below the anchor, or closes it when it is open.
    void toggleBelow(QWidget *anchor);

private:
    QLabel *mTextView = nullptr;
    Opener mOpener;
};
