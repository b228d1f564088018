#include "rsync/ClassicRsyncRules.h"

#include "logging/HVBackupProgressLogger.h"
#include "platform/BeneathWalk.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cmath>
#include <sys/stat.h>

namespace ClassicRsync {

QString noFileListText()
{
    return QStringLiteral("Unable to get the filelist due to following reasons:\n1. Empty or excluded folder(s) selected for "
                          "Backup.\n2. Intermittent internet connection.");
}

qint64 bandwidthLimit(const QString &throttleText)
{
    bool ok = false;
    const double value = throttleText.trimmed().toDouble(&ok);
    if (!ok)
        return 0;
    return qint64(std::ceil(float(value * kBandwidthFactor)));
}

Fit fitToQuota(const QStringList &incList, const QStringList &newList, double availableMB,
               const std::function<qint64(const QString &)> &sizeOf)
{
    Fit fit;
    fit.remainingMB = availableMB;
    for (const QString &entry : incList)
        if (!entry.isEmpty() && entry != QLatin1String(" "))
            fit.list << entry;
    for (QString entry : newList) {
        if (entry.isEmpty() || entry == QLatin1String(" "))
            continue;
        if (!entry.startsWith(u'/'))
            entry.prepend(u'/');
        const double mb = std::floor(double(sizeOf(entry)) / 1048576.0);
        if (mb <= fit.remainingMB) {
            fit.remainingMB -= mb;
            fit.list << entry;
        } else {
            fit.dropped << entry;
        }
    }
    return fit;
}

QString resultFile(const QString &folder, const char *what, int engine)
{
    return QStringLiteral("%1/ApplicationFilePathInteractiveBackup%2%3.txt")
        .arg(folder, QLatin1String(what), engine == 0 ? QStringLiteral("A") : QStringLiteral("B"));
}

namespace {

const QString kModule = QStringLiteral("havrel");

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

std::optional<Fit> checkedFit(const QString &folder, int engine, double &quota, bool *reachedQuota, bool keepWholeAtQuota)
{
    const double sizeMB = readText(resultFile(folder, "Size", engine)).trimmed().toDouble() / 1048576.0;
    const double limit = std::round(quota);
    if (sizeMB < limit || (keepWholeAtQuota && sizeMB == limit)) {
        quota -= sizeMB;
        if (sizeMB == limit && reachedQuota)
            *reachedQuota = true;
        return std::nullopt;
    }
    if (reachedQuota)
        *reachedQuota = true;
    auto entries = [&](const char *what) { return readText(resultFile(folder, what, engine)).split(u'\r'); };
    // The daemon measures a user's files as root: each from its anchored
    // top without following a link, so a folder of the set swapped for a
    // link since the walk measures nothing of what the link leads to. What
    // cannot be measured counts nothing here; the utility, running as the
    // user, reports it when it cannot read it.
    const Fit fit = fitToQuota(entries("IncList"), entries("List"), quota, [](const QString &path) {
        struct statx stx {};
        return BeneathWalk::statPath(path, &stx, STATX_TYPE | STATX_SIZE) && S_ISREG(stx.stx_mode) ? qint64(stx.stx_size)
                                                                                                    : qint64(0);
    });
    quota = fit.remainingMB;
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("Size check of engine %1: %2 MB to send, %3 MB free; %4 files left out")
            .arg(engine + 1)
            .arg(sizeMB, 0, 'f', 1)
            .arg(limit, 0, 'f', 0)
            .arg(fit.dropped.size()),
        false);
    if (fit.dropped.isEmpty())
        return std::nullopt;
    return fit;
}

QString moduleTarget(const QString &user, const QString &host, const QString &folder, bool trailingSlash, bool bareRoot)
{
    QString path = QDir::cleanPath(u'/' + folder);
    if (trailingSlash && !path.endsWith(u'/'))
        path += u'/';
    if (bareRoot && path == QLatin1String("/") && !trailingSlash)
        path.clear();
    return QStringLiteral("%1@%2::%3%4").arg(user, host, kModule, path);
}

bool isFileLevel(const QString &text)
{
    for (const char *phrase : {"failed: No such file or directory", "File name too long", "SFERROR", "IOERROR",
                               "some files could not be transferred", "mkstemp"})
        if (text.contains(QLatin1String(phrase)))
            return true;
    return false;
}

QString shownText(const QString &text)
{
    QString shown = text;
    return shown.replace(QStringLiteral("rsync"), QStringLiteral("Solvane_Int_001"), Qt::CaseInsensitive);
}

std::optional<QString> tableText(const QString &text)
{
    struct Row {
        QStringList phrases;
        const char *shown;
    };
    static const Row rows[] = {
        {{"device is not connected"}, "Reason: Device is not connected"},
        {{"failed verification -- update retained"}, "Reason: update retained"},
        {{": syntax or usage error"}, "Unable to proceed. Reason : Command compatibility issue with syntax error."},
        {{"no such file or directory"}, "Reason : No such file or directory"},
        {{"path not Found"}, "Reason: Path not found"},
        {{"permission denied"}, "Reason: permission denied"},
        {{"file name too long"}, "Reason: File path too long"},
        {{"skipped-over limit"}, "Reason: Quota exceeded. For further backups, upgrade your account"},
        {{"device or resource busy", "mount device busy"}, "Reason: Read error, file possibly open for access"},
        {{"not enough free space on device", "no space left on device"}, "Reason: Not enough free space on device"},
        {{"account has been cancelled"}, "Error: Account has been cancelled"},
        {{"account has been expired"}, "Error: Account has been expired"},
        {{"password mismatch"}, "Error: Password Mismatch"},
        {{"error in file write"}, "Reason: error in file write"},
        {{"some files could not be transferred"}, "Error: some files could not be transferred"},
    };
    for (const Row &row : rows)
        for (const QString &phrase : row.phrases)
            if (text.contains(phrase, Qt::CaseInsensitive))
                return QString::fromLatin1(row.shown);
    return std::nullopt;
}

QString errorDescription(const QString &text) { return tableText(text).value_or(text); }

std::optional<QString> vanishedFile(const QString &line)
{
    static const QString head = QStringLiteral("file has vanished: ");
    const qsizetype at = line.indexOf(head);
    if (at < 0)
        return std::nullopt;
    QString path = line.mid(at + head.size()).trimmed();
    // The server names the module a file vanished from after its quotes.
    static const QRegularExpression module(QStringLiteral("^(\".*\") \\(in [^()]*\\)$"));
    if (const QRegularExpressionMatch m = module.match(path); m.hasMatch())
        path = m.captured(1);
    if (path.size() >= 2 && path.startsWith(u'"') && path.endsWith(u'"'))
        path = path.mid(1, path.size() - 2);
    return path;
}

QString goneReason() { return QStringLiteral("Reason: No such file or directory"); }

QString skippedFileLine(const QString &path, const QString &reason)
{
    return QStringLiteral("Info: %1 %2").arg(path, reason);
}

bool isFileFailureLine(const QString &line)
{
    // Connection faults are retried, and the files they held are sent again.
    if (line.startsWith(QLatin1String("rsync error:")) || line.contains(QLatin1String(" error: some files")))
        return false;
    // "failed to open": a file the user cannot read (the sender's
    // "send_files failed to open" ...: Permission denied) failed.
    for (const char *phrase : {"[skipped-over limit]", "SFERROR", "IOERROR", "mkstemp", "failed:", "failed to open",
                               "File name too long"})
        if (line.contains(QLatin1String(phrase)))
            return true;
    return false;
}

namespace {

QString hostOf(const TransferLine &l) { return l.tunnel ? QStringLiteral("localhost") : l.server; }

} // namespace

QStringList transferCommandLine(const TransferLine &l)
{
    const QString port = QStringLiteral("--port=") + l.port;
    const QString error = l.errorOption + l.errorFile;
    const QString list = QStringLiteral("--files-from=") + l.inputList;
    const QString cancel = QStringLiteral("--chk-cancel=") + l.cancelFile;
    if (l.restore) {
        QStringList a{l.executable, QStringLiteral("--compress"), QStringLiteral("-v"), QStringLiteral("-t")};
        if (l.byName)
            a << QStringLiteral("--no-relative");
        a << QStringLiteral("--timeout=900") << port << error << QStringLiteral("--progress")
          << QStringLiteral("--block-size=30720") << list << cancel
          << moduleTarget(l.user, hostOf(l), l.restoreFolder, true, l.bareRoot) << l.restoreTarget;
        return a;
    }
    const QString rate = QStringLiteral("--bwlimit=%1").arg(std::max<qint64>(0, l.bandwidth));
    QStringList a{l.executable, QStringLiteral("--compress"), QStringLiteral("-v"), QStringLiteral("-t"), QStringLiteral("--inplace")};
    if (l.restart)
        a << QStringLiteral("--relative") << rate;
    else
        a << rate << QStringLiteral("--relative");
    a << QStringLiteral("--timeout=900") << port << error << QStringLiteral("--progress") << QStringLiteral("--block-size=30720")
      << list << cancel << QStringLiteral("/") << moduleTarget(l.user, hostOf(l), l.destination, false, l.bareRoot);
    return a;
}

QStringList sizeCheckCommandLine(const TransferLine &l, int engine)
{
    return {l.executable,
            QStringLiteral("-v"),
            QStringLiteral("-t"),
            engine == 0 ? QStringLiteral("-j") : QStringLiteral("-J"),
            QStringLiteral("--compress"),
            QStringLiteral("--inplace"),
            QStringLiteral("--port=") + l.port,
            QStringLiteral("--timeout=90"),
            QStringLiteral("--block-size=30720"),
            QStringLiteral("--progress"),
            QStringLiteral("--relative"),
            QStringLiteral("--files-from=") + l.inputList,
            QStringLiteral("/"),
            moduleTarget(l.user, hostOf(l), l.destination, false, l.bareRoot)};
}

QStringList serverFolderArguments(const QString &port, const QString &emptyFolder, const QString &target)
{
    return {QStringLiteral("-r"), QStringLiteral("--timeout=60"), QStringLiteral("--port=") + port, emptyFolder + u'/', target};
}

} // namespace ClassicRsync
