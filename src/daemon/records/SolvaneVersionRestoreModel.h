#pragma once
// SolvaneVersionRestoreModel: the one file version a version restore
// (detailed types 6 and 7) brings back. Every operation record carries an
// empty one; the restore controller fills it from the request.
#include <QString>
#include <QVariantMap>

// What a version restore brings back ("versionRestoreType").
enum class VersionRestoreType : int {
    FolderVersion = 0, // a version of a folder chosen in the restore browser
    FileVersion = 1,   // one version of one file
};

// Filled from the version keys of the request's "operationData"
// ("versionRestoreType", "versionForRestore", "versionRestoreFileName", ...).
class SolvaneVersionRestoreModel {
public:
    VersionRestoreType versionRestoreType() const { return mVersionRestoreType; }
    void setVersionRestoreType(VersionRestoreType v) { mVersionRestoreType = v; }
    qint64 version() const { return mVersion; }
    void setVersion(qint64 v) { mVersion = v; }
    QString fileName() const { return mFileName; }
    void setFileName(const QString &v) { mFileName = v; }
    QString LMD() const { return mLMD; }
    void setLMD(const QString &v) { mLMD = v; }
    QString size() const { return mSize; }
    void setSize(const QString &v) { mSize = v; }
    double mSizeinBytes() const { return mSizeInBytes; }
    void setMSizeinBytes(double v) { mSizeInBytes = v; }
    // A backup drive's version: the machine folder of its stored file
    // ("mpcName"; the file name is then "/<folder id>/<encoded name>") and
    // the name it is shown by.
    QString mpcName() const { return mMpcName; }
    void setMpcName(const QString &v) { mMpcName = v; }
    QString displayName() const { return mDisplayName; }
    void setDisplayName(const QString &v) { mDisplayName = v; }

    // Fills the model from a request's "operationData".
    static SolvaneVersionRestoreModel fromOperationData(const QVariantMap &operationData);

private:
    VersionRestoreType mVersionRestoreType = VersionRestoreType::FolderVersion;
    qint64 mVersion = 0;
    QString mFileName;
    QString mLMD;
    QString mSize;
    double mSizeInBytes = 0;
    QString mMpcName;
    QString mDisplayName;
};
