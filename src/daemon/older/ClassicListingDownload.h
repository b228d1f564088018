#pragma once
// The download of a classic account's listing file ("filelist_final.ldb",
// which the account's server writes at the top of the account once asked
// to) with the rsync-protocol utility, as the account's backups connect:
// through a TLS tunnel of the download's own when the account uses the
// tunnel, directly otherwise. As for the classic backup, a tunnel that does
// not start, or through which the first two attempts failed, leaves the
// remaining attempts to a direct connection. The password reaches the utility only as
// RSYNC_PASSWORD in the child's environment, never on its command line or
// in a log. Up to four attempts, 180 s apart after a failed one.
#include "older/RsyncOperationManager.h"

#include <QString>
#include <QStringList>

namespace ClassicListingDownload {

inline constexpr int kAttempts = 4;
inline constexpr qint64 kRetryWaitMs = 180000;
inline constexpr qint64 kAttemptLimitMs = 30 * 60 * 1000;
inline const QString kListingFile = QStringLiteral("filelist_final.ldb");
inline const QString kOldListingFile = QStringLiteral("filelist.ldb");

// One attempt's pieces.
struct Line {
    QString executable;
    QString user, host, port;
    QString sourceList;   // holds the one line "filelist_final.ldb"
    QString errorFile, cancelFile;
    QString destination;  // the folder the file lands in
};
// The command line, executable first.
QStringList commandLine(const Line &line);

struct Outcome {
    bool downloaded = false;
    bool tunnel = false; // the last attempt went through the tunnel
    int attempts = 0;
    QString why;
    QString file; // the downloaded file, when downloaded
};

// Downloads the listing file of the account of setup into folder (a
// root-owned folder of the caller's, which also takes the utility's list,
// error and cancel files).
Outcome download(const RsyncOperationManager::Setup &setup, const QString &folder, qint64 retryWaitMs = kRetryWaitMs);

} // namespace ClassicListingDownload
