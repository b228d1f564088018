#pragma once
// The golden channel frames of channel-messages-32-53.txt (beside this
// header), by name, for the golden test and for the senders' own tests in
// the other test programs.
#include "TestRoot.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// A golden line as its frame, and a frame in the golden lines' form
// (compact, keys sorted).
inline QJsonObject channelGoldenParse(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

inline QByteArray channelGoldenCompact(const QJsonObject &frame)
{
    return QJsonDocument(frame).toJson(QJsonDocument::Compact);
}

// Every frame of a file of named golden frames beside this header, in its
// order: (name, bytes).
inline QList<QPair<QString, QByteArray>> channelGoldenNamedFrames(const QString &fileName)
{
    QList<QPair<QString, QByteArray>> frames;
    QFile file(sourceDir() + QStringLiteral("/tests/common/protocol/golden/") + fileName);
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

// Every frame of channel-messages-32-53.txt, in its order.
inline QList<QPair<QString, QByteArray>> channelGoldenFrames32to53()
{
    return channelGoldenNamedFrames(QStringLiteral("channel-messages-32-53.txt"));
}

// The bytes of one named frame of a file; empty when it has no such name.
inline QByteArray channelGoldenNamedFrame(const QString &fileName, const QString &name)
{
    for (const auto &frame : channelGoldenNamedFrames(fileName))
        if (frame.first == name)
            return frame.second;
    return QByteArray();
}

inline QByteArray channelGoldenFrame32to53(const QString &name)
{
    return channelGoldenNamedFrame(QStringLiteral("channel-messages-32-53.txt"), name);
}
