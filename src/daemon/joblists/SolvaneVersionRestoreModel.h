#pragma once
// SolvaneVersionRestoreModel: the one file version a version restore
// (detailed types 6 and 7) brings back. Created empty with every operation
// record; the restore side fills it.
#include <QString>

struct SolvaneVersionRestoreModel {
    // 1 for a restore of one file version.
    int versionRestoreType = 0;
    QString fileName;
    // Last modification date as the listing gave it.
    QString LMD;
    QString size;
    int version = 0;
    double mSizeinBytes = 0;

    bool operator==(const SolvaneVersionRestoreModel &) const = default;
};
