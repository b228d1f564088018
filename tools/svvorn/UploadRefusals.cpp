#include "UploadRefusals.h"

#include <QFile>

namespace Svvorn {

std::optional<QString> uploadRefusal(const QString &store, const QString &nameBelowRoot)
{
    QFile file(store + QStringLiteral("/failing-uploads.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QString entry = QString::fromUtf8(line).trimmed();
        const QString name = entry.section(u'\t', 0, 0);
        const QString reason = entry.section(u'\t', 1);
        if (!name.isEmpty() && (nameBelowRoot == name || nameBelowRoot.endsWith(u'/' + name)))
            return reason.isEmpty() ? QStringLiteral("read error") : reason;
    }
    return std::nullopt;
}

QStringList unansweredKeys(const QString &store, const QString &nameBelowRoot)
{
    QFile file(store + QStringLiteral("/unanswered-keys.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QString entry = QString::fromUtf8(line).trimmed();
        const QString name = entry.section(u'\t', 0, 0);
        if (!name.isEmpty() && (nameBelowRoot == name || nameBelowRoot.endsWith(u'/' + name)))
            return entry.section(u'\t', 1).split(u',', Qt::SkipEmptyParts);
    }
    return {};
}

} // namespace Svvorn
