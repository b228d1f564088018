#pragma once
// The alert panel: a title, a message, the program's icon and up to three
// buttons (main panel), or a two-button reverse panel whose answers are
// swapped; both show their title above the message. It is the AlertAsker
// the windowed programs install.
//
// The panel opens window-modal over the active window (open(), no nested
// event loop) and answers through the callback it was displayed with:
// main panel default 1, alternate 0, other -1; reverse panel first button
// 0, second 1. A panel closed without a click (window closed, Escape,
// displaced by a newer question) answers AlertAsker::NoAnswer, which
// matches no button, so its caller changes nothing.
//
// The panel is asked on the interface thread only: a question from another
// thread is refused with NoAnswer.
#include "interface/AlertPanelLayout.h"
#include "utility/AlertAsker.h"

#include <QDialog>
#include <QList>


class QLabel;
class QPushButton;

class AlertPaneWindowController : public QDialog, public AlertAsker {
    Q_OBJECT
public:
    explicit AlertPaneWindowController(QWidget *parent = nullptr);
    ~AlertPaneWindowController() override;

    // Prepares the main panel; an empty alternate or other title hides that
    // button, an empty default title keeps "OK".
    void initWithDefaultButton(const QString &defaultTitle, const QString &alternateTitle = QString(),
                               const QString &otherTitle = QString());
    void displayMessage(const QString &message, const QString &title, Answered answered = {});

    // Prepares the reverse panel; without a second title only the first shows.
    void initReverseAlert(const QString &firstTitle, const QString &secondTitle);
    void displayReverseAlertMessage(const QString &message, const QString &title, Answered answered = {});

    // True while a displayed question waits for its answer.
    bool isAsking() const { return bool(mAnswered); }
    bool isReversePanel() const { return mReverse; }
    QPushButton *button(int index) const { return mButtons.value(index); }
    QLabel *messageField() const { return mMessage; }
    QLabel *titleField() const { return mTitle; }
    QLabel *iconView() const { return mIcon; }

    // The most recently prepared panel, or null.
    static AlertPaneWindowController *current();

    // AlertAsker
    void ask(const QString &message, const QString &title, const QString &defaultButton,
             const QString &alternateButton = QString(), const QString &otherButton = QString(),
             Answered answered = {}) override;
    void askReverse(const QString &message, const QString &title, const QString &firstButton,
                    const QString &secondButton, Answered answered = {}) override;

private:
    void prepare(bool reverse, const QStringList &titles);
    void display(const QString &message, const QString &title, Answered answered);
    void answer(int code);
    void applyFrames(const AlertPanelLayout::PanelFrames &frames, double layoutWindowHeight);
    void buttonClicked(int index);

    QLabel *mIcon = nullptr;
    QLabel *mTitle = nullptr;
    QLabel *mMessage = nullptr;
    QList<QPushButton *> mButtons;
    QList<bool> mVisible;
    QList<AlertPanelLayout::Frame> mButtonFrames;
    Answered mAnswered;
    // Set once the question on screen has been answered, so the close that
    // follows a click answers nothing more.
    bool mAnswering = false;
    bool mReverse = false;
};
