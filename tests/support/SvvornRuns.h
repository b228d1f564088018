#pragma once
// The arguments of each run of the svvorn stand-in, as it logged them in
// <store>/runs.jsonl (one JSON object a run, its "arguments" an array).
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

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
