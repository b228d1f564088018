/*
 * GoogleTest finds these global overloads by argument-dependent lookup, so failed comparisons show
 * readable text.
 */
#pragma once
// Readable failure messages for Qt values.
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QSet<QString> &set, std::ostream *os)
{
    // Hash order varies, so sorting keeps messages comparable.
    QStringList sorted(set.begin(), set.end());
    std::sort(sorted.begin(), sorted.end());
    *os << '{' << sorted.join(", ").toStdString() << '}';
}
