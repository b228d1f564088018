#pragma once
// The golden channel frames of channel-messages-32-53.txt (beside this
// header), by name, for the golden test and for the senders' own tests in
// the other test programs.
#include "TestRoot.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

// Every frame of the file, in its order: (name, bytes).
inline QList<QPair<QString, QByteArray>> channelGoldenFrames32to53()
{
    QList<QPair<QString, QByteArray>> frames;
    QFile file(sourceDir() + QStringLiteral("/tests/common/protocol/golden/channel-messages-32-53.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return frames;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (line.isEmpty() || line.startsWith('#') || space < 0)
            continue;
        frames.append({QString::fromUtf8(line.left(space)), line.mid(space + 1)});
    }
    return frames;
}

// The bytes of one named frame; empty when the file has no such name.
inline QByteArray channelGoldenFrame32to53(const QString &name)
{
    for (const auto &frame : channelGoldenFrames32to53())
        if (frame.first == name)
            return frame.second;
    return QByteArray();
}
