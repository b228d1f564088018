#pragma once
// The day files of a session-log folder ("MM-dd-yyyy.xml"). A run files
// its record under the day it ends, which need not be the day a test
// checks it: near midnight the record is yesterday's, and two runs may sit
// in two files. Tests look at the newest day there, or at every day.
#include "logs/LogNode.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMap>

namespace DayLogs {

inline QMap<QDate, QString> dayFiles(const QString &folder)
{
    QMap<QDate, QString> days;
    for (const QFileInfo &file : QDir(folder).entryInfoList({QStringLiteral("*.xml")}, QDir::Files)) {
        const QDate day = QLocale::c().toDate(file.completeBaseName(), QStringLiteral("MM-dd-yyyy"));
        if (day.isValid())
            days.insert(day, file.filePath());
    }
    return days;
}

// "MM-dd-yyyy" of the newest day file in the folder; today's when there is none yet.
inline QString newestDay(const QString &folder)
{
    const QMap<QDate, QString> days = dayFiles(folder);
    return QLocale::c().toString(days.isEmpty() ? QDate::currentDate() : days.lastKey(), QStringLiteral("MM-dd-yyyy"));
}

// The records of every day file of the folder, oldest day first.
inline OperationLogDayFile::ReadResult recordsOfEveryDay(const QString &folder)
{
    const QMap<QDate, QString> days = dayFiles(folder);
    OperationLogDayFile::ReadResult all;
    all.ok = !days.isEmpty();
    if (!all.ok)
        all.error = QStringLiteral("no day file in ") + folder;
    for (const QString &path : days) {
        const OperationLogDayFile::ReadResult one = OperationLogDayFile::read(path);
        if (!one.ok)
            return one;
        all.records += one.records;
    }
    return all;
}

} // namespace DayLogs
