#pragma once
// The frames the application's hooks hand to the channel, pinned byte for
// byte: every frame a test's stand-in hook receives must be a line of
// tests/app/golden/app-hook-frames.jsonl. With SOLVANE_CAPTURE_HOOK_FRAMES
// set, a frame not yet there is added instead (to pin a new sender). The
// test's own temporary root reads as "<root>".
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

inline bool appHookFrameIsGolden(const QJsonObject &frame)
{
    const QString path = sourceDir() + QStringLiteral("/tests/app/golden/app-hook-frames.jsonl");
    const QByteArray bytes = QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact))
                                 .replace(QRegularExpression(QRegularExpression::escape(QDir::tempPath())
                                                             + QStringLiteral("/test_[a-z_]+-[A-Za-z0-9]{6}")),
                                          QStringLiteral("<root>"))
                                 .toUtf8();
    QFile file(path);
    QSet<QByteArray> lines;
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            lines.insert(line);
    file.close();
    if (lines.contains(bytes))
        return true;
    if (qEnvironmentVariableIsEmpty("SOLVANE_CAPTURE_HOOK_FRAMES"))
        return false;
    if (!file.open(QIODevice::Append))
        return false;
    file.write(bytes + '\n');
    return true;
}
