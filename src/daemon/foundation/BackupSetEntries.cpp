#include "foundation/BackupSetEntries.h"

#include "foundation/ProfileFileReads.h"

#include <QVariantList>

namespace BackupSetEntries {

namespace {

QString shownOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString().replace(QChar(u'\0'), QLatin1String("\\0"));
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray()).replace(QChar(u'\0'), QLatin1String("\\0"));
    return QStringLiteral("(a value of type %1)").arg(QString::fromLatin1(value.typeName() ? value.typeName() : "none"));
}

// Takes one value: into paths, into refused, or nowhere (empty).
void take(const QVariant &value, Entries &out)
{
    const QString refusal = refusalOf(value);
    if (!refusal.isEmpty())
        out.refused << Refused{shownOf(value), refusal};
    else if (!value.toString().isEmpty())
        out.paths << value.toString();
}

} // namespace

QString refusalOf(const QVariant &value)
{
    // The property-list layer hands text that is not valid UTF-8 over as
    // bytes, and keeps a NUL inside a text.
    if (value.typeId() == QMetaType::QByteArray)
        return QStringLiteral("the entry is not valid UTF-8 text");
    if (value.typeId() != QMetaType::QString)
        return QStringLiteral("the entry is not text");
    if (value.toString().contains(QChar(u'\0')))
        return QStringLiteral("the entry holds a NUL byte");
    return QString();
}

Entries fromList(const QVariant &list)
{
    Entries out;
    for (const QVariant &v : list.toList())
        take(v, out);
    return out;
}

Entries fromOrder(const QVariantMap &order)
{
    Entries out;
    for (int i = 0; i < order.size(); ++i) {
        const QVariant v = order.value(QString::number(i));
        if (!v.isValid() || (refusalOf(v).isEmpty() && v.toString().isEmpty()))
            break;
        take(v, out);
    }
    return out;
}

Entries readFile(const QString &path)
{
    // The user's own list, read as root reads a user's file.
    return path.isEmpty() ? Entries() : fromList(ProfileFileReads::readPropertyListAt(path));
}

QString refusedLine(const Refused &refused)
{
    return QStringLiteral("Backup set entry [%1] skipped: %2").arg(refused.shown, refused.reason);
}

} // namespace BackupSetEntries
