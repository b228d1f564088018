/*
 * Reads and writes the records of the cleanup requests. Both fromData methods pull the named keys
 * through a ChannelDataReader, which notes type problems on the way, and hand record and reader to
 * finished for the verdict. Both toData methods start from extra and lay the named keys over it.
 */
#include "protocol/ArchiveCleanupMessages.h"

#include "protocol/ChannelRecordKeys.h"

using namespace ChannelRecordKeys;

std::optional<ArchiveCleanupMessage> ArchiveCleanupMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    ArchiveCleanupMessage m;
    m.profile = r.text(QStringLiteral("Profile"));
    m.userName = r.text(QStringLiteral("UserName"));
    // Any text is taken here; the value is not compared with "start" or "deleted".
    m.state = r.text(QStringLiteral("state"));
    m.selectiveCleanup = optionalTexts(r, QStringLiteral("selectiveCleanup"));
    m.filePath = optionalText(r, QStringLiteral("filePath"));
    return finished(std::move(m), r, why);
}

QVariant ArchiveCleanupMessage::toData() const
{
    QVariantMap data = extra;
    // The plain fields are written even when empty; the optional ones below go through putIf.
    data.insert(QStringLiteral("Profile"), profile);
    data.insert(QStringLiteral("UserName"), userName);
    data.insert(QStringLiteral("state"), state);
    putIf(data, QStringLiteral("selectiveCleanup"), selectiveCleanup);
    putIf(data, QStringLiteral("filePath"), filePath);
    return data;
}

std::optional<RecreateArchiveCleanupDBMessage> RecreateArchiveCleanupDBMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    RecreateArchiveCleanupDBMessage m;
    m.profileName = r.text(QStringLiteral("ProfileName"));
    m.userName = r.text(QStringLiteral("UserName"));
    m.isDedup = r.boolean(QStringLiteral("isDedup"));
    m.mpcName = optionalText(r, QStringLiteral("MPCName"));
    return finished(std::move(m), r, why);
}

QVariant RecreateArchiveCleanupDBMessage::toData() const
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("ProfileName"), profileName);
    data.insert(QStringLiteral("UserName"), userName);
    // Written for false too, so the receiver finds the choice spelled out.
    data.insert(QStringLiteral("isDedup"), isDedup);
    putIf(data, QStringLiteral("MPCName"), mpcName);
    return data;
}
