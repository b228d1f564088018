#pragma once
// Names that some thread is handling, so that a second thread leaves them
// alone until the first releases them. Safe from any thread.
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QString>

class ClaimedNames {
public:
    // True when the name was free and is now claimed.
    bool claim(const QString &name)
    {
        QMutexLocker lock(&mLock);
        if (mNames.contains(name))
            return false;
        mNames.insert(name);
        return true;
    }
    void release(const QString &name)
    {
        QMutexLocker lock(&mLock);
        mNames.remove(name);
    }
    bool contains(const QString &name) const
    {
        QMutexLocker lock(&mLock);
        return mNames.contains(name);
    }

private:
    mutable QMutex mLock;
    QSet<QString> mNames;
};
