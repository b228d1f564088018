#pragma once
// A scripted stand-in for the alert panel: answers from a queue (NoAnswer
// once the queue is empty) through the same callback as the panel, at once
// or, with queued set, from the event loop as a click would; records every
// question asked.
#include "utility/AlertAsker.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>
#include <QTimer>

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
    bool queued = false;

    void ask(const QString &message, const QString &title, const QString &defaultButton,
             const QString &alternateButton = QString(), const QString &otherButton = QString(),
             Answered answered = {}) override
    {
        asked.append({false, message, title, {defaultButton, alternateButton, otherButton}});
        reply(std::move(answered));
    }

    void askReverse(const QString &message, const QString &title, const QString &firstButton,
                    const QString &secondButton, Answered answered = {}) override
    {
        asked.append({true, message, title, {firstButton, secondButton}});
        reply(std::move(answered));
    }

protected:
    void reply(Answered answered)
    {
        const int answer = answers.isEmpty() ? NoAnswer : answers.takeFirst();
        if (!answered)
            return;
        if (queued)
            QTimer::singleShot(0, QCoreApplication::instance(), [answered, answer] { answered(answer); });
        else
            answered(answer);
    }
};
