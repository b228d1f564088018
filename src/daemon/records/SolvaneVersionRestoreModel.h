#pragma once
// SolvaneVersionRestoreModel: the one file version a version restore
// (detailed types 6 and 7) brings back. Every operation record carries an
// empty one; the restore controller fills it from the request.
#include <QString>
#include <QVariantMap>

// Filled from the version keys of the request's "operationData"
// ("versionRestoreType", "versionForRestore", "versionRestoreFileName", ...).
class SolvaneVersionRestoreModel {
public:
    int versionRestoreType() const { return mVersionRestoreType; }
    void setVersionRestoreType(int v) { mVersionRestoreType = v; }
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

    // Fills the model from a request's "operationData".
    static SolvaneVersionRestoreModel fromOperationData(const QVariantMap &operationData);

private:
    int mVersionRestoreType = 0;
    qint64 mVersion = 0;
    QString mFileName;
    QString mLMD;
    QString mSize;
    double mSizeInBytes = 0;
};
