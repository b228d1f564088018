#pragma once
// A daemon controller for enumerator tests: it records the delayed backup
// starts an enumerator arms, the continuous runs it asks for and its size
// pushes.
#include "enumeration/DedupFileEnumerationMainController.h"

#include <QList>
#include <QMutex>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class RecordingEnumerationController : public DedupFileEnumerationMainController {
public:
    void updateBackupSetSizeDetailsForBackupType(bool, const QString &, const QString &, const QVariantMap &, bool) override
    {
        ++sizePushes;
        if (onSizePush)
            onSizePush();
    }
    void initiateBackupTimer(const QVariantMap &details) override
    {
        requests << details;
        if (onBackupTimer)
            onBackupTimer();
    }
    bool validateBackupTimer(const QString &) override { return false; }
    // {user, profile, "timer" or "pass"} per request (any thread).
    void initiateCDPBackup(const QString &user, const QString &profile, bool fromTimer) override
    {
        {
            QMutexLocker l(&mLock);
            mAsked << QStringList{user, profile, fromTimer ? QStringLiteral("timer") : QStringLiteral("pass")};
        }
        if (onCDPBackupAsked)
            onCDPBackupAsked();
    }
    QList<QStringList> asked() const
    {
        QMutexLocker l(&mLock);
        return mAsked;
    }

    QList<QVariantMap> requests;
    // Run after a request is recorded: a test holds the caller there, or
    // fails it.
    std::function<void()> onBackupTimer;
    std::function<void()> onCDPBackupAsked;
    // Size details pushed to the controller; run after each is counted.
    int sizePushes = 0;
    std::function<void()> onSizePush;

private:
    mutable QMutex mLock;
    QList<QStringList> mAsked;
};
