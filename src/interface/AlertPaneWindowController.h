#pragma once
// The alert panel: a title, a message, the program's icon and up to three
// buttons (main panel), or a two-button reverse panel whose answers are
// swapped. It is the AlertAsker the windowed programs install.
//
// Answers: main panel default 1, alternate 0, other -1; reverse panel
// first button 0, second 1. A modal panel closed without a click (window
// closed, Escape, displaced by a newer panel) answers AlertAsker::NoAnswer,
// which matches no button, so its caller changes nothing. A non-modal
// display returns -1 at once and reports the click through onClick.
//
// The panel is asked on the interface thread only: a question from another
// thread is refused with NoAnswer rather than blocking that thread.
#include "interface/AlertPanelLayout.h"
#include "utility/AlertAsker.h"

#include <QDialog>
#include <QList>

#include <functional>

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
    int displayMessage(const QString &message, const QString &title, bool modal = true);

    // Prepares the reverse panel; without a second title only the first shows.
    void initReverseAlert(const QString &firstTitle, const QString &secondTitle);
    int displayReverseAlertMessage(const QString &message, const QString &title, bool modal = true);

    // The non-modal click (the delegate's didClickButton:).
    std::function<void(int)> onClick;

    bool isModalDisplay() const { return mIsModal; }
    bool isReversePanel() const { return mReverse; }
    QPushButton *button(int index) const { return mButtons.value(index); }
    QLabel *messageField() const { return mMessage; }
    QLabel *titleField() const { return mTitle; }
    QLabel *iconView() const { return mIcon; }

    // The most recently prepared panel, or null.
    static AlertPaneWindowController *current();

    // AlertAsker
    int ask(const QString &message, const QString &title, const QString &defaultButton,
            const QString &alternateButton = QString(), const QString &otherButton = QString()) override;
    int askReverse(const QString &message, const QString &title, const QString &firstButton,
                   const QString &secondButton) override;

private:
    void prepare(bool reverse, const QStringList &titles);
    int display(const QString &message, const QString &title, bool modal);
    void applyFrames(const AlertPanelLayout::PanelFrames &frames, double layoutWindowHeight);
    void buttonClicked(int index);

    QLabel *mIcon = nullptr;
    QLabel *mTitle = nullptr;
    QLabel *mMessage = nullptr;
    QList<QPushButton *> mButtons;
    QList<bool> mVisible;
    QList<AlertPanelLayout::Frame> mButtonFrames;
    int mButtonClicked = NoAnswer;
    bool mIsModal = true;
    bool mReverse = false;
};
