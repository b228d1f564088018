#pragma once
// A scripted stand-in for the alert panel: answers from a queue (NoAnswer
// once the queue is empty) and records every question asked.
#include "utility/AlertAsker.h"

#include <QList>
#include <QStringList>

class ScriptedAlertAsker : public AlertAsker {
public:
    struct Question {
        bool reverse = false;
        QString message;
        QString title;
        QStringList buttons;
    };

    QList<int> answers;
    QList<Question> asked;

    int ask(const QString &message, const QString &title, const QString &defaultButton,
            const QString &alternateButton, const QString &otherButton) override
    {
        asked.append({false, message, title, {defaultButton, alternateButton, otherButton}});
        return answers.isEmpty() ? NoAnswer : answers.takeFirst();
    }

    int askReverse(const QString &message, const QString &title, const QString &firstButton,
                   const QString &secondButton) override
    {
        asked.append({true, message, title, {firstButton, secondButton}});
        return answers.isEmpty() ? NoAnswer : answers.takeFirst();
    }
};
