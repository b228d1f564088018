#pragma once
// The utility stand-in's log of its runs (runs.jsonl, one JSON object a
// run): the argument lists of the runs that were given an option.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

inline QList<QStringList> utilityRunsWith(const QString &runsLog, const QString &option)
{
    QList<QStringList> out;
    QFile log(runsLog);
    if (!log.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : log.readAll().split('\n')) {
        QStringList args;
        for (const QJsonValue &v : QJsonDocument::fromJson(line).object().value("arguments").toArray())
            args << v.toString();
        if (args.contains(option))
            out << args;
    }
    return out;
}
