/*
 * Turns the first row of the store's answer into flags, names and the row's own JSON, and hands
 * the names back as a map for a deletion.
 */
#include "protocol/MachineRegistrationStatus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

std::optional<MachineRegistrationStatus> MachineRegistrationStatus::fromContent(const QJsonValue &content)
{
    if (!content.isArray() || content.toArray().isEmpty() || !content.toArray().first().isObject())
        return std::nullopt;
    return fromRow(content.toArray().first().toObject());
}

// Missing keys are no failure: a flag is then false or 0 and a name empty, so the result is set
// whatever the row holds.
std::optional<MachineRegistrationStatus> MachineRegistrationStatus::fromRow(const QJsonObject &row)
{
    MachineRegistrationStatus status;
    // The store writes its flags as numbers or as texts ("0", "1").
    status.disabled = row.value(QStringLiteral("dk")).toVariant().toBool();
    // Going by way of text takes 1, "1" and " 1 " alike; a text that is not a whole number gives
    // 0, which reads as not deleted.
    status.deleted = row.value(QStringLiteral("AddField4")).toVariant().toString().trimmed().toInt();
    const auto text = [&row](const char *key) { return row.value(QLatin1String(key)).toVariant().toString(); };
    status.aname = text("aname");
    status.cname = text("cname");
    status.hname = text("hname");
    status.mid = text("mid");
    status.pname = text("pname");
    status.text = QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact));
    return status;
}

QVariantMap MachineRegistrationStatus::deletionRecord() const
{
    return {{QStringLiteral("aname"), aname},
            {QStringLiteral("cname"), cname},
            {QStringLiteral("hname"), hname},
            {QStringLiteral("mid"), mid},
            {QStringLiteral("pname"), pname}};
}
