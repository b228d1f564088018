/*
 * Limits how many refusal lines reach the trace. trace() tallies each refusal by uid under mLock
 * and writes or counts it; the first one in an empty table starts the timer, whose ticks run
 * endMinute to report the counts and clear the table.
 */
#include "core/ChannelRefusalTraces.h"

#include "logging/HVBackupProgressLogger.h"
#include "platform/Timing.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

ChannelRefusalTraces::ChannelRefusalTraces(QObject *parent) : QObject(parent), mTimer(new Timing::Timer(this))
{
    mTimer->setSingleShot(false);
    mTimer->setInterval(kMinuteMs);
    connect(mTimer, &Timing::Timer::timeout, this, &ChannelRefusalTraces::endMinute);
}

ChannelRefusalTraces &ChannelRefusalTraces::instance()
{
    // Built without a parent, which moveToThread requires; the static's initialisation is
    // thread-safe, so racing first callers get one instance.
    static ChannelRefusalTraces *traces = [] {
        auto *made = new ChannelRefusalTraces;
        // It lives as long as the program; its timer on the main thread.
        if (QCoreApplication *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return *traces;
}

void ChannelRefusalTraces::trace(HVBackupProgressLogger *logger, std::optional<uid_t> uid, const QString &who,
                                 const QString &line)
{
    bool startMinute = false;
    bool traceIt = false;
    {
        QMutexLocker lock(&mLock);
        // Must be read before the lookup below, which inserts a tally and would make the table
        // never empty.
        startMinute = mTallies.isEmpty();
        // uid_t is unsigned, so -1 collides with no real uid, root's 0 included.
        Tally &tally = mTallies[uid ? qint64(*uid) : qint64(-1)];
        tally.who = who;
        tally.logger = logger;
        // Of 25 refusals in a minute, 20 are traced and 5 counted.
        traceIt = tally.traced < kTracedPerMinute;
        if (traceIt)
            ++tally.traced;
        else
            ++tally.counted;
    }
    if (traceIt && logger)
        logger->logDaemonTrace(line, true);
    // The minute starts with its first refusal; a quiet daemon runs no timer.
    if (startMinute)
        QMetaObject::invokeMethod(mTimer, [this] { mTimer->start(); }, Qt::QueuedConnection);
}

void ChannelRefusalTraces::endMinute()
{
    QHash<qint64, Tally> ended;
    {
        QMutexLocker lock(&mLock);
        // Taking the whole table lets the logging below run without the lock.
        ended.swap(mTallies);
    }
    if (ended.isEmpty()) {
        mTimer->stop();
        return;
    }
    for (const Tally &tally : std::as_const(ended))
        if (tally.counted > 0 && tally.logger)
            tally.logger->logDaemonTrace(QStringLiteral("Refused %1 more channel messages from %2 in the last minute "
                                                        "(past the first %3, counted and not traced one by one)")
                                             .arg(tally.counted)
                                             .arg(tally.who)
                                             .arg(kTracedPerMinute),
                                         true);
}
