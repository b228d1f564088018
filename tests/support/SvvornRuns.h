#pragma once
// The arguments of each run of the svvorn stand-in, as it logged them in
// <store>/runs.jsonl (one JSON object a run, its "arguments" an array),
// and when runs were under way (<store>/ends.jsonl).
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

inline QList<QStringList> svvornRuns(const QString &store)
{
    QList<QStringList> result;
    QFile log(store + QStringLiteral("/runs.jsonl"));
    if (!log.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList args;
        for (const QJsonValue &v : QJsonDocument::fromJson(line).object().value("arguments").toArray())
            args << v.toString();
        result << args;
    }
    return result;
}

// When a run of the stand-in was under way: from the line it logged at its
// start to its return (ended null: it has not returned).
struct SvvornRunSpan {
    QStringList arguments;
    QDateTime started, ended;
};

// The spans of the runs with an argument holding text, in the order they
// started.
inline QList<SvvornRunSpan> svvornRunSpans(const QString &store, const QString &text)
{
    const auto lines = [&store](const char *name) {
        QList<QJsonObject> out;
        QFile log(store + QLatin1String(name));
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray &line : log.readAll().split('\n'))
                if (!line.isEmpty())
                    out << QJsonDocument::fromJson(line).object();
        return out;
    };
    const QList<QJsonObject> ends = lines("/ends.jsonl");
    QList<SvvornRunSpan> spans;
    for (const QJsonObject &run : lines("/runs.jsonl")) {
        SvvornRunSpan span;
        for (const QJsonValue &v : run.value("arguments").toArray())
            span.arguments << v.toString();
        if (!std::any_of(span.arguments.cbegin(), span.arguments.cend(), [&text](const QString &a) { return a.contains(text); }))
            continue;
        span.started = QDateTime::fromString(run.value("time").toString(), Qt::ISODateWithMs);
        for (const QJsonObject &end : ends)
            if (end.value("pid") == run.value("pid") && end.value("time") == run.value("time"))
                span.ended = QDateTime::fromString(end.value("ended").toString(), Qt::ISODateWithMs);
        spans << span;
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const SvvornRunSpan &a, const SvvornRunSpan &b) { return a.started < b.started; });
    return spans;
}

// Empty when each of the spans ended before the next started; else what
// was under way at once.
inline QString svvornOverlaps(const QList<SvvornRunSpan> &spans)
{
    QString found;
    for (qsizetype i = 0; i < spans.size(); ++i) {
        if (!spans.at(i).ended.isValid())
            found += QStringLiteral("run %1 did not end; ").arg(i);
        else if (i > 0 && spans.at(i - 1).ended.isValid() && spans.at(i).started < spans.at(i - 1).ended)
            found += QStringLiteral("run %1 started at %2, before run %3 ended at %4; ")
                         .arg(i)
                         .arg(spans.at(i).started.toString(Qt::ISODateWithMs))
                         .arg(i - 1)
                         .arg(spans.at(i - 1).ended.toString(Qt::ISODateWithMs));
    }
    return found;
}
