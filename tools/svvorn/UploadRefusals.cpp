#include "UploadRefusals.h"

#include <QFile>

namespace Svvorn {

namespace {

// What follows the tab on the line of file (below the store) that names
// nameBelowRoot, as its path below the list's ROOT or a trailing part of
// it; nothing when no line names it.
std::optional<QString> entryFor(const QString &store, const QString &file, const QString &nameBelowRoot)
{
    QFile list(store + u'/' + file);
    if (!list.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : list.readAll().split('\n')) {
        const QString entry = QString::fromUtf8(line).trimmed();
        const QString name = entry.section(u'\t', 0, 0);
        if (!name.isEmpty() && (nameBelowRoot == name || nameBelowRoot.endsWith(u'/' + name)))
            return entry.section(u'\t', 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> uploadRefusal(const QString &store, const QString &nameBelowRoot)
{
    const std::optional<QString> reason = entryFor(store, QStringLiteral("failing-uploads.txt"), nameBelowRoot);
    if (!reason)
        return std::nullopt;
    return reason->isEmpty() ? QStringLiteral("read error") : *reason;
}

QStringList unansweredKeys(const QString &store, const QString &nameBelowRoot)
{
    const std::optional<QString> keys = entryFor(store, QStringLiteral("unanswered-keys.txt"), nameBelowRoot);
    return keys ? keys->split(u',', Qt::SkipEmptyParts) : QStringList();
}

} // namespace Svvorn
