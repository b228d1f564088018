/*
 * Rewrites a driver's command line into an rsync one, runs rsync and translates what it prints.
 * command() sorts the arguments into a Command, whose mode (login, listing, size check or
 * transfer) decides which rsync options go in front; run() then passes the child's output lines
 * through one callback that branches on the same mode. The output format asked for in command()
 * and the patterns that read it in run() therefore have to change together. A size check gathers
 * names and bytes while rsync runs and writes them to files after it ends.
 */
#include "Shim.h"

#include "ClassicRecords.h"
#include "RsyncChild.h"
#include "Output.h"
#include "Transfer.h"

#include "platform/Timing.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <functional>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RsyncShim {

namespace {

// rsync's own status for a run stopped by a signal.
constexpr int kExitCancelled = 20;
constexpr int kExitUsage = 1;

QString rsyncProgram()
{
    // Tests replay recorded rsync output through a program of their own.
    const QByteArray configured = qgetenv("RSYNC_SHIM_RSYNC");
    // An empty variable counts as unset. decodeName() pairs with the encodeName() in run().
    return configured.isEmpty() ? QStringLiteral("/usr/bin/rsync") : QFile::decodeName(configured);
}

// The "=" is part of the test, so "--e" does not match "--errlog-from=x". "--o=" gives an empty
// text, which run() treats like no option at all.
QString valueOf(const QString &argument, const char *option)
{
    const QString prefix = QLatin1String(option) + QLatin1Char('=');
    return argument.startsWith(prefix) ? argument.mid(prefix.size()) : QString();
}

// Replaces the content in place; empty bytes still leave a file, of length 0. The mode passed to
// open() counts for a new file, hence the fchmod() that also narrows one already there.
bool writePrivateFile(const QString &path, const QByteArray &bytes, QString *error)
{
    // Root writes these beside the driver's list; a link planted there is
    // refused rather than followed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::fchmod(fd, 0600);
    qsizetype done = 0;
    // write() may take fewer bytes than offered: with 10 bytes and a first write of 6, the next
    // round offers the last 4.
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes ends the loop too, since retrying could spin for ever. The text is
        // built before close(), which could change errno.
        if (put <= 0) {
            *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            ::close(fd);
            return false;
        }
        done += put;
    }
    return ::close(fd) == 0;
}

} // namespace

// The loop takes out the driver's own options and parts rsync's options from the operands; then
// the operand count and the flags choose the mode. For example "-j --files-from=/t/l src dst"
// gives sizeCheck 'A', listFile "/t/l" and the rsync arguments "-8 -ii --out-format=... -n
// --files-from=/t/l src dst".
Command command(const QStringList &arguments)
{
    Command c;
    QStringList options;
    QStringList operands;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1String("--e=")))
            c.errorFile = valueOf(argument, "--e");
        // The application's driver names its error copy the long way.
        else if (argument.startsWith(QLatin1String("--errlog-from=")))
            c.errorFile = valueOf(argument, "--errlog-from");
        else if (argument.startsWith(QLatin1String("--o=")))
            c.outputFile = valueOf(argument, "--o");
        else if (argument.startsWith(QLatin1String("--chk-cancel=")))
            c.cancelFile = valueOf(argument, "--chk-cancel");
        else if (argument == QLatin1String("-j"))
            c.sizeCheck = 'A';
        else if (argument == QLatin1String("-J"))
            c.sizeCheck = 'B';
        else if (argument == QLatin1String("--xml-output"))
            continue;
        // rsync's own progress and file names would mix with the records
        // that stand in for them.
        else if (argument == QLatin1String("--progress") || argument == QLatin1String("-v"))
            continue;
        else if (argument.startsWith(QLatin1String("--bwlimit="))) {
            // A paused run's restart asks for a negative limit, which rsync
            // refuses; 0 is no limit.
            const qint64 limit = valueOf(argument, "--bwlimit").toLongLong();
            options << QStringLiteral("--bwlimit=%1").arg(qMax<qint64>(0, limit));
        } else if (argument.startsWith(u'-')) {
            // The list file is noted for run() and still passed on, as rsync reads it too.
            if (argument.startsWith(QLatin1String("--files-from=")))
                c.listFile = valueOf(argument, "--files-from");
            options << argument;
        } else {
            operands << argument;
        }
    }
    c.login = operands.size() == 1 && c.sizeCheck == 0 && options.contains(QLatin1String("-n"))
              && options.contains(QLatin1String("-vvv"));
    // Returns before "-8" and the format options go in. listing stays false here, so run() tests
    // login ahead of the other modes.
    if (c.login) {
        c.rsyncArguments << options << operands;
        return c;
    }
    // A size check with one operand is no listing: it keeps the itemised format that its pattern
    // in run() reads.
    c.listing = operands.size() == 1 && c.sizeCheck == 0;
    // Raw 8-bit names; every file itemised, the unchanged ones too.
    c.rsyncArguments << QStringLiteral("-8");
    if (c.listing)
        c.rsyncArguments << QStringLiteral("--list-only") << QStringLiteral("--no-h");
    else
        // "%b" makes rsync name a file once it has been sent, not before.
        c.rsyncArguments << QStringLiteral("-ii") << QStringLiteral("--out-format=%i %l %b %n");
    // A size check must not send data, so the dry run is forced unless the driver already asked
    // for it.
    if (c.sizeCheck && !options.contains(QLatin1String("-n")))
        c.rsyncArguments << QStringLiteral("-n");
    c.rsyncArguments << options << operands;
    return c;
}

// "some files/attrs were not transferred (see previous errors) (code 23)" becomes "some files
// could not be transferred (code 23)"; a line without the phrase comes back unchanged.
QString errorLine(const QString &rsyncLine)
{
    // rsync 3 words its partial-transfer summary differently from the
    // utility the driver's parsers were written for; the code and the
    // place stay.
    static const QRegularExpression partial(
        QStringLiteral("some files/attrs were not transferred(?: \\(see previous errors\\))?"));
    QString line = rsyncLine;
    line.replace(partial, QStringLiteral("some files could not be transferred"));
    return line;
}

// Decodes "\#" followed by three octal digits: "a\#303\#251" becomes "a" and the bytes 0xC3 0xA9.
// Other sequences are copied as they stand. One character may be spread over several escapes, so
// run() decodes UTF-8 after this step, not before.
QByteArray unescaped(const QByteArray &line)
{
    if (!line.contains("\\#"))
        return line;
    QByteArray out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        // i + 4 is the index of the last digit, so an escape that ends the line still passes: at i
        // = 0 a line of 5 bytes gives 4 < 5.
        if (line.at(i) == '\\' && i + 4 < line.size() && line.at(i + 1) == '#') {
            const QByteArray digits = line.mid(i + 2, 3);
            bool ok = digits.size() == 3;
            for (const char d : digits)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out.append(char(digits.toInt(nullptr, 8)));
                // Moves to the last digit; the loop's own ++i then passes it.
                i += 4;
                continue;
            }
        }
        out.append(line.at(i));
    }
    return out;
}

// Engine 'A' gives names ending in "ListA.txt", "IncListA.txt" and "SizeA.txt", written in that
// order. The first failure skips the rest, and files written before it stay.
bool writeSizeCheck(const QString &folder, char engine, const SizeCheck &check, QString *error)
{
    const QString base = folder + QStringLiteral("/ApplicationFilePathInteractiveBackup%1") + QLatin1Char(engine)
                         + QStringLiteral(".txt");
    return writePrivateFile(base.arg(QStringLiteral("List")), check.newEntries.join(u'\r').toUtf8(), error)
           && writePrivateFile(base.arg(QStringLiteral("IncList")), check.knownEntries.join(u'\r').toUtf8(), error)
           && writePrivateFile(base.arg(QStringLiteral("Size")), QByteArray::number(check.bytes), error);
}

int run(const Command &c)
{
    Svvorn::Streams streams;
    Svvorn::OutputStream errorCopy(-1);
    QString problem;
    if (!c.outputFile.isEmpty() && !streams.out.openFile(c.outputFile, &problem)) {
        streams.err.writeLine(QStringLiteral("rsync-shim: %1").arg(problem));
        return kExitUsage;
    }
    // An error copy that cannot be opened does not stop the run; messages then go to the error
    // stream alone.
    const bool copyErrors = !c.errorFile.isEmpty() && errorCopy.openFile(c.errorFile, &problem);
    const auto error = [&](const QString &line) {
        streams.err.writeLine(line);
        if (copyErrors)
            errorCopy.writeLine(line);
    };
    // The size files go into the list's folder, so a size check cannot do without a list. The test
    // stands after the error lambda so that its message reaches the copy too.
    if (c.sizeCheck && c.listFile.isEmpty()) {
        error(QStringLiteral("rsync error: syntax or usage error (code %1): -j and -J need --files-from").arg(kExitUsage));
        return kExitUsage;
    }

    Svvorn::TransferControl control(QString(), c.cancelFile);
    if (control.pollNow())
        return kExitCancelled;

    Svvorn::ClassicTotals totals;
    totals.lastMs = Timing::monotonicMs();
    SizeCheck sizes;
    const std::function<void(const QByteArray &)> takeOutput = [&](const QByteArray &raw) {
        if (c.login) {
            streams.out.writeLine(QString::fromUtf8(raw));
            return;
        }
        QString text = QString::fromUtf8(unescaped(raw));
        // "%i %l %b %n" read as "%i %l %n": the bytes on the wire are not
        // what the records count.
        static const QRegularExpression sent(QStringLiteral("^([<>ch.*][fdLDS].{9} \\d+) \\d+ "));
        // "<f+++++++++ 120 35 a.txt" becomes "<f+++++++++ 120 a.txt". A listing has no such column
        // and is left alone.
        if (!c.listing)
            text.replace(sent, QStringLiteral("\\1 "));
        if (c.listing) {
            const QString record = Svvorn::classicListingLine(text);
            if (!record.isEmpty())
                streams.out.writeLine(record);
            return;
        }
        if (!c.sizeCheck) {
            const QString record = Svvorn::classicRecordLine(text, QStringList(), &totals);
            if (!record.isEmpty())
                streams.out.writeLine(record);
            return;
        }
        // "%i %l %n": new files grow the account, the others are there.
        static const QRegularExpression form(QStringLiteral("^([<>ch.*]f.{9}) (\\d+) (.+)$"));
        const QRegularExpressionMatch m = form.match(text);
        if (!m.hasMatch())
            return;
        const QString name = QLatin1Char('/') + m.captured(3);
        // After the update kind and the file type, nine plus signs mark a new entry. "<f+++++++++
        // 120 a" adds "/a" and 120 bytes; "<f.st...... 50 b" puts "/b" among the known entries and
        // adds 50; a line starting with "." adds its name but no bytes.
        if (m.captured(1).mid(2) == QLatin1String("+++++++++")) {
            sizes.newEntries << name;
            sizes.bytes += m.captured(2).toLongLong();
        } else {
            sizes.knownEntries << name;
            if (m.captured(1).at(0) != u'.')
                sizes.bytes += m.captured(2).toLongLong();
        }
    };
    const Svvorn::RsyncChildResult ran = Svvorn::runRsyncChild(
        QFile::encodeName(rsyncProgram()), c.rsyncArguments,
        {takeOutput, [&](const QByteArray &line) { error(errorLine(QString::fromUtf8(line))); },
         [&] { return control.pollNow(); }},
        &problem);
    if (!ran.started) {
        error(QStringLiteral("rsync error: %1 (code 14)").arg(problem));
        return 14;
    }
    // Stands before the size files are written, so a cancelled check does not leave half a count
    // as its result.
    if (ran.stopped)
        return kExitCancelled;
    const int code = ran.status;
    // With 23 or 24 some files failed or vanished, but the rest of the list has been sized, so the
    // files are still written. The status itself is returned unchanged.
    if (c.sizeCheck && (code == 0 || code == 23 || code == 24)) {
        if (!writeSizeCheck(QFileInfo(c.listFile).absolutePath(), c.sizeCheck, sizes, &problem)) {
            error(QStringLiteral("rsync error: error in file write (code 11): %1").arg(problem));
            return 11;
        }
    }
    return code;
}

} // namespace RsyncShim
