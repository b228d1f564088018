#pragma once
// The channel's golden frames of the message types numbered 0 to 31
// (tests/common/protocol/golden/channel-frames-0-31.jsonl): the frames
// today's programs write, one compact frame a line, keys sorted. The
// protocol's golden test decodes and encodes each; the programs' own tests
// compare what their builders write against them.
#include "TestRoot.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <gtest/gtest.h>

inline QList<QByteArray> channelGoldenFrames()
{
    QFile file(sourceDir() + QStringLiteral("/tests/common/protocol/golden/channel-frames-0-31.jsonl"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    QList<QByteArray> frames;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            frames << line;
    return frames;
}
