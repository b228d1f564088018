#pragma once
// Support shared by the window tests: an alert asker that records what it
// was asked, a real-time wait on a condition, and readable QString output.
#include "utility/AlertAsker.h"

#include <QDateTime>
#include <QEventLoop>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

struct RecordingAsker : AlertAsker {
    QStringList messages;
    void ask(const QString &message, const QString &, const QString &, const QString &, const QString &,
             Answered) override
    {
        messages << message;
    }
    void askReverse(const QString &message, const QString &, const QString &, const QString &, Answered) override
    {
        messages << message;
    }
};

// Runs the event loop until done() holds; false after ms milliseconds.
inline bool waitUntil(const std::function<bool()> &done, int ms = 60000)
{
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + ms;
    while (!done()) {
        if (QDateTime::currentMSecsSinceEpoch() > deadline)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}
