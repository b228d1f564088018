#pragma once
// One local backup of files to a drive's machine folder through the svvorn
// stand-in, as a disk backup that keeps versions runs it (no
// "--no-versions"): each line of the list file is an absolute path. The
// answer carries the stored name of the last file the run reported.
#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

struct StandinDriveUpload {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString folderId;
    QString encName;
    // "/<folder id>/<encoded name>"
    QString storedFile() const { return QStringLiteral("/%1/%2").arg(folderId, encName); }
};

inline StandinDriveUpload uploadToDrive(const QString &standin, const QString &machineFolder, const QString &listFile)
{
    QProcess run;
    run.start(standin, {QStringLiteral("--portable"), QStringLiteral("--portable-dest=") + machineFolder + u'/',
                        QStringLiteral("--files-from=") + listFile, QStringLiteral("/"),
                        QStringLiteral("alice@store1.example::home/")});
    StandinDriveUpload r;
    if (!run.waitForFinished(30000))
        return r;
    r.exitCode = run.exitCode();
    r.out = run.readAllStandardOutput();
    r.err = run.readAllStandardError();
    static const QRegularExpression ids(QStringLiteral("enc_name=\"([^\"]+)\" mpc=\"[^\"]*\" folder_id=\"([^\"]+)\""));
    QRegularExpressionMatch last;
    for (QRegularExpressionMatchIterator it = ids.globalMatch(QString::fromUtf8(r.out)); it.hasNext();)
        last = it.next();
    r.encName = last.captured(1);
    r.folderId = last.captured(2);
    return r;
}
