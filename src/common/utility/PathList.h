#pragma once
// The text of a list with one path (or one entry) a line, as the transfer
// utilities read it ("--files-from="): every line ends with a line feed,
// the last one too. A reader that takes the last line only once its line
// feed arrives (rsync's file-list exchange) otherwise drops or rejects the
// last name. An empty list is empty.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace PathList {

inline QString text(const QStringList &lines)
{
    QString out;
    for (const QString &line : lines) {
        out += line;
        out += u'\n';
    }
    return out;
}

inline QByteArray bytes(const QStringList &lines)
{
    return text(lines).toUtf8();
}

// The lines of such a text; a last line without its line feed counts, an
// empty line does not.
inline QStringList lines(const QString &text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

} // namespace PathList
