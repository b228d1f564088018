#pragma once
// Where a user's backups may reach: the user's home folder and the volumes
// mounted strictly below one of the user's volume roots (settings key
// "VolumeRoots", "%@" standing for the user's name). A volume root itself,
// or a folder below it that is not mounted, is outside; so is everything
// when the user has no home. Paths are judged made canonical, so a link in
// the home to /etc is outside. The daemon enforces this rule and the
// windows grey what it would refuse, so both ask this one class.
#include "platform/Mounts.h"

#include <QList>
#include <QString>
#include <QStringList>

class HomeVolumeRule {
public:
    HomeVolumeRule() = default;
    // home: the user's home folder as stored (made canonical here); an empty
    // or missing home admits nothing.
    HomeVolumeRule(const QString &home, const QString &userName, const QList<Mounts::Mount> &mounts);

    // The canonical home; empty when the user has none.
    const QString &home() const { return mHome; }
    // The mount points of the user's volumes.
    const QStringList &volumeTops() const { return mVolumeTops; }

    // Whether a canonical path (existing, or a path below an existing one
    // still to be made) lies in the home or on one of the user's volumes.
    bool admitsCanonical(const QString &canonical) const;

    // An absolute path made canonical through its deepest part that exists,
    // the rest taken as written; empty for a relative path, or when a part
    // exists but cannot be resolved (a loop of links).
    static QString canonicalThroughDeepest(const QString &path);

private:
    QString mHome;
    QStringList mVolumeTops;
};
