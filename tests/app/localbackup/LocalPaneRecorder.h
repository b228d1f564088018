#pragma once
// Records what the local pane sends to the daemon.
#include "LocalPaneHooks.h"
#include "AppHookGoldenFrames.h"

#include <gtest/gtest.h>

#include <QList>
#include <QPair>
#include <QStringList>

struct LocalPaneRecorder : LocalPaneHooks {
    bool sendMessage(const ChannelRecord &record) override
    {
        EXPECT_TRUE(appHookFrameIsGolden(clientRecordFrame(record)));
        if (channelDown)
            return false;
        const QString type = clientRecordType(record);
        const QVariantMap data = clientRecordData(record);
        sent << qMakePair(type, data);
        return true;
    }
    void updateDetailsServer(const QString &channelType) override { updates << channelType; }
    QString profile() const override { return QStringLiteral("alice"); }
    QString userName() const override { return QStringLiteral("alice@example.com"); }
    void viewLogs() override { ++logsAsked; }
    // The Settings tab's computer-name field, as the pane set it.
    QList<bool> computerName;
    void setComputerNameEnabled(bool on) override { computerName << on; }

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
    bool channelDown = false;   // every send fails, as with no channel
};
