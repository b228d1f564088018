#pragma once
// Records what the local pane sends to the daemon.
#include "LocalPaneHooks.h"
#include "AppHookGoldenFrames.h"

#include <gtest/gtest.h>

#include <QList>
#include <QPair>
#include <QStringList>

struct LocalPaneRecorder : LocalPaneHooks {
    void sendMessage(const ChannelRecord &record) override
    {
        EXPECT_TRUE(appHookFrameIsGolden(clientRecordFrame(record)));
        const QString type = clientRecordType(record);
        const QVariantMap data = clientRecordData(record);
        sent << qMakePair(type, data);
    }
    void updateDetailsServer(const QString &channelType) override { updates << channelType; }
    QString profile() const override { return QStringLiteral("alice"); }
    QString userName() const override { return QStringLiteral("alice@example.com"); }
    void viewLogs() override { ++logsAsked; }

    QStringList types() const
    {
        QStringList out;
        for (const auto &m : sent)
            out << m.first;
        return out;
    }
    QList<QPair<QString, QVariantMap>> sent;
    QStringList updates;
    int logsAsked = 0;
};
