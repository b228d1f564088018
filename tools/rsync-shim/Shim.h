#pragma once
// rsync-shim: the rsync-protocol utility the classic-account driver runs,
// built on Debian's rsync. The driver's command lines carry options of its
// own beside rsync's: "--e=FILE" (a copy of the error output),
// "--o=FILE" (the records, instead of standard output), "--chk-cancel=FILE"
// (the run stops once FILE reads "3"), "--xml-output", and "-j"/"-J" (a
// dry run that only sizes the list, for the first or second engine). They
// never reach rsync. What rsync prints becomes the record lines the driver
// parses; its error output is kept, with rsync 3's partial-transfer
// summary worded as the driver's parsers expect.
//
// The password reaches rsync only as RSYNC_PASSWORD in the environment the
// shim inherits; the shim never puts it on a command line.
#include <QString>
#include <QStringList>

#include <optional>

namespace RsyncShim {

struct Command {
    QStringList rsyncArguments; // after the program name
    QString errorFile;          // "--e="
    QString outputFile;         // "--o="
    QString cancelFile;         // "--chk-cancel="
    QString listFile;           // "--files-from="
    bool listing = false;       // one operand only: list a folder of the module
    // "-n" and "-vvv" with one operand: the login dry run, whose verbose
    // output (its "_exit_cleanup(code=N," line) passes through as rsync
    // prints it.
    bool login = false;
    // 'A' for "-j", 'B' for "-J", 0 for a transfer.
    char sizeCheck = 0;
};

// The run an expanded command line asks for.
Command command(const QStringList &arguments);

// One line of rsync's error output as the driver reads it.
QString errorLine(const QString &rsyncLine);

// A line of rsync's output with its "\#ooo" escapes turned back into the
// bytes they stand for.
QByteArray unescaped(const QByteArray &line);

// The three size-check files of an engine, in folder: the new entries
// ("List"), the entries already on the server ("IncList"), both separated
// by carriage returns, and the bytes a transfer would send ("Size").
struct SizeCheck {
    QStringList newEntries;
    QStringList knownEntries;
    qint64 bytes = 0;
};
bool writeSizeCheck(const QString &folder, char engine, const SizeCheck &check, QString *error);

// Runs the command; returns the exit status (rsync's, or 20 when the
// cancel file stopped it, 1 on a usage fault).
int run(const Command &command);

} // namespace RsyncShim
