#pragma once
// The operation folder both backup drivers (storage-service and classic
// accounts) run in: <root>/Operation/<Backup|Restore>/, 0700, with the
// utility's cancel file ("intCancel", "0" after set-up) and, for backups,
// its throttle file ("HVThrottle", the bandwidth percentage). The lists
// and files written into it name the user's files: 0600, written whole.
#include <QByteArray>
#include <QString>

class BackupOperationFolder {
public:
    void setApplicationSupportFolder(const QString &root) { mRoot = root; }
    void setRestore(bool on) { mIsRestore = on; }
    void setBandwidthPercent(int percent) { mBandwidth = percent; }

    QString operationFolder() const { return mFolder; }
    QString sourceA() const { return mFolder + QStringLiteral("/SourceA"); }
    QString sourceB() const { return mFolder + QStringLiteral("/SourceB"); }
    QString listPath(int n) const { return mFolder + QStringLiteral("/File_%1").arg(n); }

    // Makes the operation folder (0700) with its cancel and throttle files.
    bool createTempFilePaths(QString *error = nullptr);
    void removeTempFilePaths();

protected:
    ~BackupOperationFolder() = default;
    // One file of the folder, 0600 and atomic; a failure is traced.
    static bool writeFile(const QString &path, const QByteArray &bytes);

    QString mRoot, mFolder;
    bool mIsRestore = false;
    int mBandwidth = 100;
};
