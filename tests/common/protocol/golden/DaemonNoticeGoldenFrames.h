#pragma once
// The golden frames of daemon-notices.txt (beside this header): the
// daemon's notices to the applications under types the table does not
// number, as today's daemon writes them, by name.
#include "ChannelGoldenFrames32to53.h"

inline QList<QPair<QString, QByteArray>> daemonNoticeGoldenFrames()
{
    return channelGoldenNamedFrames(QStringLiteral("daemon-notices.txt"));
}

inline QByteArray daemonNoticeGoldenFrame(const QString &name)
{
    return channelGoldenNamedFrame(QStringLiteral("daemon-notices.txt"), name);
}
