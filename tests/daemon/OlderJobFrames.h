#pragma once
// The "Progress" frames of the older job path ("BackupRestore" requests)
// as a test client sees them: the frames since an index, whether one is a
// job's final frame, their states, and one request run to its final frame.
#include "ChannelTestSupport.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace OlderJobFrames {

inline QList<QVariantMap> progressFrames(const ChannelTestClient &client, qsizetype from)
{
    QList<QVariantMap> out;
    for (qsizetype i = from; i < client.frames.size(); ++i)
        if (client.frames.at(i).value("type").toString() == QLatin1String("Progress"))
            out << client.frames.at(i);
    return out;
}

inline bool isFinal(const QVariantMap &frame)
{
    static const QStringList finals{"Success", "FailWithError", "Cancel", "FailWithOverQuota"};
    return finals.contains(frame.value("State").toString());
}

// Whether the client was told that a job of the operation is paused (as
// one registering during the pause is).
inline bool toldPaused(const ChannelTestClient &client, const QString &operation)
{
    const QList<QVariantMap> frames = progressFrames(client, 0);
    return std::any_of(frames.begin(), frames.end(), [&](const QVariantMap &f) {
        return f.value("operation").toString() == operation && f.value("data").toMap().value("Pause").toString() == QLatin1String("pause");
    });
}

inline QStringList states(const QList<QVariantMap> &frames)
{
    QStringList out;
    for (const QVariantMap &f : frames)
        out << f.value("State").toString();
    return out;
}

// Sends the request, runs whileRunning, and waits (2 minutes at most) for a
// final frame and 0.7 s after it; the frames from the request on.
inline QList<QVariantMap> runOlder(ChannelTestClient &client, const QVariantMap &request,
                                   const std::function<void()> &whileRunning = {})
{
    const qsizetype from = client.frames.size();
    client.send("BackupRestore", request);
    if (whileRunning)
        whileRunning();
    EXPECT_TRUE(waitFor(
        [&] {
            const QList<QVariantMap> frames = progressFrames(client, from);
            return std::any_of(frames.begin(), frames.end(), isFinal);
        },
        120000))
        << "no final frame";
    waitFor([] { return false; }, 700);
    return progressFrames(client, from);
}

// The failure-day reminders a client was shown, in order.
inline QStringList failureDayReminders(const ChannelTestClient &client)
{
    QStringList texts;
    for (const QVariantMap &f : client.frames)
        if (f.value("type").toString() == QLatin1String("ShowDesktopNotification")
            && f.value("data").toMap().value("ErrorMessage").toString().contains("unsuccessful for the past"))
            texts << f.value("data").toMap().value("ErrorMessage").toString();
    return texts;
}

// A stopped runner job's session log says what stopped it once, before its
// one end time, and both before the line of dashes its end writes with the
// counts.
inline void expectStopToldBeforeEndTime(const QString &session, const QString &line)
{
    const qsizetype told = session.indexOf(line);
    const qsizetype endTime = session.indexOf(QLatin1String("\nEnd Time: "));
    const qsizetype dashes = session.indexOf(u'\n' + QString(50, u'-') + u'\n');
    EXPECT_EQ(session.count(line), 1) << session.toStdString();
    EXPECT_EQ(session.count(QLatin1String("\nEnd Time: ")), 1) << session.toStdString();
    EXPECT_GE(told, 0) << session.toStdString();
    EXPECT_LT(told, endTime) << session.toStdString();
    EXPECT_LT(endTime, dashes) << session.toStdString();
}

} // namespace OlderJobFrames
