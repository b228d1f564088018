#pragma once
// The one way controllers ask the user something: the windowed programs
// install the alert panel behind it, tests a scripted asker. A question
// never waits in a nested event loop: the panel opens window-modal and the
// answer arrives later through the callback, so the flow that asked goes on
// from there (and checks that what it asked about is still current).
//
// Answers keep the panel's codes (main panel: default button 1, alternate
// 0, other -1; reverse panel: first button 0, second 1). A panel closed or
// displaced without a click answers NoAnswer, which matches no button: its
// caller changes nothing.
#include <QString>

#include <climits>
#include <functional>

class AlertAsker {
public:
    static constexpr int NoAnswer = INT_MIN;
    using Answered = std::function<void(int)>;

    virtual ~AlertAsker() = default;

    // The main panel with up to three buttons; an empty title hides its
    // button (the default button always shows, "OK" when empty). An alert
    // whose answer changes nothing passes no callback.
    virtual void ask(const QString &message, const QString &title, const QString &defaultButton,
                     const QString &alternateButton = QString(), const QString &otherButton = QString(),
                     Answered answered = {}) = 0;

    // The two-button reverse panel (first button answers 0, second 1).
    virtual void askReverse(const QString &message, const QString &title, const QString &firstButton,
                            const QString &secondButton, Answered answered = {}) = 0;

    // The asker installed for the program; null until one is installed.
    static AlertAsker *installed();
    static void install(AlertAsker *asker);
};
