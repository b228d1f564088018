#pragma once
// The one way controllers ask the user something: the windowed programs
// install the alert panel behind it, tests a scripted asker. Answers keep
// the panel's codes (main panel: default button 1, alternate 0, other -1;
// reverse panel: first button 0, second 1). A panel closed or displaced
// without a click answers NoAnswer, which matches no button: its caller
// changes nothing.
#include <QString>

#include <climits>

class AlertAsker {
public:
    static constexpr int NoAnswer = INT_MIN;

    virtual ~AlertAsker() = default;

    // The main panel with up to three buttons; an empty title hides its
    // button (the default button always shows, "OK" when empty).
    virtual int ask(const QString &message, const QString &title, const QString &defaultButton,
                    const QString &alternateButton = QString(), const QString &otherButton = QString()) = 0;

    // The two-button reverse panel (first button answers 0, second 1).
    virtual int askReverse(const QString &message, const QString &title, const QString &firstButton,
                           const QString &secondButton) = 0;

    // The asker installed for the program; null until one is installed.
    static AlertAsker *installed();
    static void install(AlertAsker *asker);
};
