#pragma once
// Rules of the rsync-protocol utility's runs that the daemon's classic
// driver and the application's own classic driver share.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ClassicRsync {

// Bandwidth factor: a throttle percentage to the rate the utility takes.
constexpr double kBandwidthFactor = 327.65;

// The rate of a throttle file's text, ceil(p x 327.65) in single precision
// ("100" -> 32765; 0 for no text or a text that is not a number).
qint64 bandwidthLimit(const QString &throttleText);

// Why a backup failed whose set gave the engines no list at all: its
// folders hold nothing to send, or their listing broke off.
QString noFileListText();

// The size check's verdict on a backup list: the new list, and the files
// left out because they do not fit into the free quota.
struct Fit {
    QStringList list;
    QStringList dropped;
    double remainingMB = 0;
};
// incList first (changed files, always kept), then the new files that fit
// into the quota, in order, each "/"-rooted; blank entries are dropped.
// sizeOf gives a path's bytes (whole megabytes count, truncated).
Fit fitToQuota(const QStringList &incList, const QStringList &newList, double availableMB,
               const std::function<qint64(const QString &)> &sizeOf);

// The size check's result files, in the folder of the engine's input list
// (engine 0 or 1): what = "List", "Size" or "IncList".
QString resultFile(const QString &folder, const char *what, int engine);

// The size check after its dry run of engine's list (result files in
// folder): when the list fits, quotaMB loses its size and there is nothing
// to cut; else the fitted list and what it leaves out (quotaMB then what
// remains), traced. *reachedQuota (when given) is set when the list met the
// free quota, cut or not: the run's end tells the user the quota is used.
// keepWholeAtQuota: a list exactly the quota's size (the quota rounded to
// whole megabytes) is sent whole, its size taken off the quota.
std::optional<Fit> checkedFit(const QString &folder, int engine, double &quotaMB, bool *reachedQuota = nullptr,
                              bool keepWholeAtQuota = false);

// "user@host::havrel/folder": one "/" between the module and its folder,
// since a "//" would name the module's own root to the server. bareRoot:
// the module's root without a trailing slash is "user@host::havrel".
QString moduleTarget(const QString &user, const QString &host, const QString &folder, bool trailingSlash,
                     bool bareRoot = false);

// Errors that name a file: that file failed, the connection did not.
bool isFileLevel(const QString &text);
// A line of error text that names a failed file; summaries ("rsync
// error: ...") name none.
bool isFileFailureLine(const QString &line);
// The utility's exit status when source files vanished before they could
// be sent (the rest went): no connection fault.
constexpr int kVanishedStatus = 24;
// The file a "file has vanished: \"<path>\"" line names, or none; the
// server's " (in <module>)" after the name is no part of it.
std::optional<QString> vanishedFile(const QString &line);
// Why a file removed since the walk found it was not sent.
QString goneReason();
// The log's line for a file left out of a run with its reason ("Info:
// <path> <reason>"): named, though neither backed up nor failed.
QString skippedFileLine(const QString &path, const QString &reason);

// The utility's error text as the user reads it: every "rsync", in any
// case, becomes the product's own name for its transfer utility.
QString shownText(const QString &text);
// The user text of an error: the first row of the classic table whose
// phrase the text holds, ignoring case; none when no row does.
std::optional<QString> tableText(const QString &text);
// That text, or the text itself when no row fits.
QString errorDescription(const QString &text);

// One engine's transfer (or size check) as the utility takes it.
struct TransferLine {
    bool restore = false;
    bool restart = false;
    bool byName = false; // restores: "--no-relative"
    bool bareRoot = false; // see moduleTarget
    bool tunnel = false;   // through the local tunnel: the host is "localhost"
    QString executable, user, server, port;
    QString destination;   // backups: the folder in the module
    QString restoreFolder = QStringLiteral("/"); // restores: the list's folder in the module
    QString restoreTarget; // restores: the local folder
    QString errorOption;   // how the utility is told where its error copy goes
    QString errorFile, inputList, cancelFile;
    qint64 bandwidth = 0;
};
// A start (restart) of an engine, executable first.
QStringList transferCommandLine(const TransferLine &line);
// The size check's dry run of a backup list (engine 0: "-j", 1: "-J").
QStringList sizeCheckCommandLine(const TransferLine &line, int engine);
// The arguments that make a backup's folder on the server: an empty local
// folder's contents copied to target.
QStringList serverFolderArguments(const QString &port, const QString &emptyFolder, const QString &target);

} // namespace ClassicRsync
