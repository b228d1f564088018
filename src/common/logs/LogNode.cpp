/*
 * Turns operation records into XML and keeps them in day files, named by date and kind. One
 * element table drives both the parser and the plain output form. append locks the file, checks
 * the document already there, cuts it before its closing tag, adds the records and hands the whole
 * to AtomicFile. Records that meet a lock held elsewhere wait in gPending, which the whole process
 * shares under its own mutex, until a later append to the same path. removeRecord uses the same
 * kind of lock but rebuilds the document from the parsed records.
 */
#include "logs/LogNode.h"

#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QHash>
#include <QMutex>
#include <memory>
#include <QLocale>
#include <QSet>
#include <QXmlStreamReader>

#include <array>
#include <cctype>
#include <cstring>
#include <utility>

namespace {

const QByteArray kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const QByteArray kClosing = "</records>";

void trace(const QString &text)
{
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(text, true);
}

// The length of the document before its closing tag, when the file ends
// in "</records>" and nothing but white space after it.
std::optional<qsizetype> bodyLength(const QByteArray &bytes)
{
    // For 112 bytes ending in "</records>\r\n", the loop brings end down to 110 and the result is
    // 100, the offset at which the 10-byte closing tag begins.
    qsizetype end = bytes.size();
    while (end > 0 && QChar::isSpace(uchar(bytes.at(end - 1))))
        --end;
    // The size test comes first so that a file shorter than the tag never gives mid a negative
    // start.
    if (end < kClosing.size() || bytes.mid(end - kClosing.size(), kClosing.size()) != kClosing)
        return std::nullopt;
    return end - kClosing.size();
}

} // namespace

// Each entry ties an element name to the LogNode field it fills and says whether the plain form
// writes it as CDATA. The order here is the order of the plain form. parseStrictly looks names up
// in the same table and skips those it does not find, so a new field needs an entry here to be
// read back.
const std::array<LogNodeElements::Element, 15> &LogNodeElements::list()
{
    static const std::array<Element, 15> table = {{
        {"uname", &LogNode::mUname, false},
        {"status", &LogNode::mStatus, false},
        {"duration", &LogNode::mDuration, false},
        {"content", &LogNode::mContent, true},
        {"lpath", &LogNode::mLpath, true},
        {"datetime", &LogNode::mDatetime, false},
        {"files", &LogNode::mFiles, false},
        {"filesinsync", &LogNode::mFilesinsync, false},
        {"optype", &LogNode::mOptype, false},
        {"logfile", &LogNode::mLogfile, false},
        {"logname", &LogNode::mLogname, false},
        {"size", &LogNode::mSize, false},
        {"alert", &LogNode::mAlert, false},
        {"mpc", &LogNode::mMpc, false},
        {"backedupfiles", &LogNode::mBackedupfiles, false},
    }};
    return table;
}

// Chooses among three layouts by the record's flags: the report layout first, then the one shared
// by runner and auto-sync records, then the plain one driven by the table. The layouts differ in
// blanks, element order and which fields may be left out, and append relies on how the records
// end, so a change to a layout must be checked there too.
QString LogNode::flattenSelfToXML() const
{
    if (mReportSide != ReportSide::None) {
        using OperationLogDayFile::cdata;
        using OperationLogDayFile::escaped;
        QString out = QStringLiteral("\n<record>\n");
        const auto line = [&out](const char *name, const QString &text) {
            out += QStringLiteral("    <%1>%2</%1>\n").arg(QLatin1String(name), text);
        };
        // Kept apart because its place depends on the side: before logfile for a restore, last for
        // the backup sides. A null path leaves the element out, while an empty one is still
        // written.
        const auto lpath = [&out, this] {
            if (!mLpath.isNull())
                out += QStringLiteral("<lpath>%1</lpath>").arg(cdata(mLpath));
        };
        line("datetime", escaped(mDatetime));
        line("uname", escaped(mUname));
        line("status", escaped(mStatus));
        if (!mDuration.isNull())
            line("duration", escaped(mDuration));
        if (!mFiles.isNull())
            line("files", escaped(mFiles));
        if (!mFilesinsync.isNull())
            line("filesinsync", escaped(mFilesinsync));
        line("content", cdata(mContent));
        // Going through a number normalises the text: " 7 " is written as 7, and text that is not
        // a number as 0.
        if (!mOptype.isNull())
            line("optype", QString::number(mOptype.trimmed().toLongLong()));
        if (mReportSide == ReportSide::Restore) {
            lpath();
            line("logfile", escaped(mLogfile));
            line("logname", escaped(mLogname));
        } else {
            // A local backup always names something here, "No File" when there is no log, and uses
            // CDATA where the other sides escape the value.
            if (mReportSide == ReportSide::LocalBackup)
                line("logfile", cdata(mLogfile.isEmpty() ? QStringLiteral("No File") : mLogfile));
            else
                line("logfile", escaped(mLogfile));
            line("logname", escaped(mLogname));
            line("size", escaped(mSize));
            if (!mAlert.isEmpty())
                line("alert", escaped(mAlert));
            line("backedupfiles", escaped(mBackedupfiles));
            lpath();
        }
        return out + QStringLiteral("</record>        \n");
    }
    if (mRunnerForm || mAutoSyncForm) {
        using OperationLogDayFile::cdata;
        using OperationLogDayFile::escaped;
        QString out = QStringLiteral("<record><datetime>%1</datetime><uname>%2</uname><status>%3</status>")
                          .arg(escaped(mDatetime), escaped(mUname), escaped(mStatus));
        out += QStringLiteral("<content>%1</content><optype>%2</optype>")
                   .arg(cdata(mContent), QString::number(mOptype.trimmed().toLongLong()));
        // An auto-sync record carries lpath even when it is null, as an empty section; a runner
        // record leaves it out then.
        if (!mLpath.isNull() || mAutoSyncForm)
            out += QStringLiteral("<lpath>%1</lpath>").arg(cdata(mLpath));
        const auto line = [&out](const char *name, const QString &value) {
            out += QStringLiteral("    <%1>%2</%1>\n").arg(QLatin1String(name), escaped(value));
        };
        line("files", mFiles);
        line("filesinsync", mFilesinsync);
        line("logfile", mLogfile);
        line("logname", mLogname);
        line("duration", mDuration);
        // Auto-sync records end after duration; only runner records carry size, alert and
        // backedupfiles.
        if (!mAutoSyncForm) {
            line("size", mSize);
            if (!mAlert.isEmpty())
                line("alert", mAlert);
            line("backedupfiles", mBackedupfiles);
        }
        // The blanks before the newline are part of the format: append compares against this exact
        // ending when it adds a runner record.
        return out + QStringLiteral("</record>        \n");
    }
    QString out = QStringLiteral("<record>\n");
    for (const LogNodeElements::Element &e : LogNodeElements::list()) {
        const QString &value = this->*(e.field);
        // mpc is the one element the plain form leaves out when null; the others are written even
        // when empty.
        if (e.field == &LogNode::mMpc && value.isNull())
            continue;
        QString text;
        if (e.field == &LogNode::mOptype)
            text = QString::number(value.trimmed().toLongLong());
        else
            text = e.cdata ? OperationLogDayFile::cdata(value) : OperationLogDayFile::escaped(value);
        out += QStringLiteral("\t<%1>%2</%1>\n").arg(QLatin1String(e.name), text);
    }
    out += QStringLiteral("</record>\n");
    return out;
}

// Reads the file beside the log, named after it with ".summary" added. The test for an empty
// mLogfile keeps a bare ".summary" in the working folder from being taken for it. An empty summary
// file gives an empty string, not nullopt.
std::optional<QString> LogNode::fetchSummary() const
{
    QFile f(mLogfile + QStringLiteral(".summary"));
    if (mLogfile.isEmpty() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(f.readAll());
}

// Codes count from 1, so code 1 reads names[0], "Backup", and code 12 reads names[11], "Sync". The
// range test must follow the table's length, or a code would read past its end.
QString LogNode::getOpName(int code)
{
    static const char *const names[] = {
        "Backup",           "Scheduled Backup", "Restore", "Search",          "Delete",
        "Rename",           "Continuous Backup", "Archive Cleanup", "PutBack", "Periodic Cleanup",
        "Schedule Restore", "Sync",             "Local Backup", "Local Scheduled Backup", "Local Restore",
        "Local Delete",
    };
    if (code < 1 || code > 16)
        return QString();
    return QString::fromLatin1(names[code - 1]);
}

// Skips the first character of the log's file name and takes the next ten, the length of an
// MM-dd-yyyy date. The suffixes for codes 7 and 12 match those of fileNameForDate, so the result
// can name a day file without its ".xml".
QString LogNode::getLogName() const
{
    const QString name = QFileInfo(mLogfile).fileName();
    QString out = name.mid(1, 10);
    const int code = mOptype.toInt();
    if (code == 7)
        out += QStringLiteral("_cdp");
    else if (code == 12)
        out += QStringLiteral("_sync");
    return out;
}

bool LogNode::isSyncNode() const
{
    return mLogfile.endsWith(QStringLiteral("_sync"));
}

namespace OperationLogDayFile {

QString fileNameForDate(const QDate &day, Kind kind)
{
    // The C locale keeps the digits the same whatever the user's language, so the same day always
    // leads to the same file name.
    const QString date = QLocale::c().toString(day, QStringLiteral("MM-dd-yyyy"));
    switch (kind) {
    case Kind::ContinuousProtection:
        return date + QStringLiteral("_cdp.xml");
    case Kind::Sync:
        return date + QStringLiteral("_sync.xml");
    case Kind::Ordinary:
        break;
    }
    return date + QStringLiteral(".xml");
}

QString escaped(const QString &value)
{
    QString out;
    out.reserve(value.size());
    // One pass over the original characters means an "&" brought in by a replacement is not
    // escaped again: "<&" becomes "&lt;&amp;".
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&apos;"); break;
        case '\r': out += QStringLiteral("&#13;"); break;
        default: out += c;
        }
    }
    return out;
}

QString cdata(const QString &value)
{
    // "]]>" would end the section: split it across two sections. A carriage
    // return would be normalised away by readers; it goes out as a
    // reference between sections.
    QString body = value;
    // This replacement must run before the one for carriage returns, which itself inserts "]]>"
    // and would have its section ends split. For example, "a]]>b" becomes "a]]]]><![CDATA[>b"
    // here, which reads back as the original text.
    body.replace(QStringLiteral("]]>"), QStringLiteral("]]]]><![CDATA[>"));
    body.replace(QStringLiteral("\r"), QStringLiteral("]]>&#13;<![CDATA["));
    return QStringLiteral("<![CDATA[") + body + QStringLiteral("]]>");
}

ReadResult read(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ReadResult result;
        result.error = f.errorString();
        return result;
    }
    return parse(f.readAll());
}

namespace {

// Tells whether the "&" at this position opens a numeric reference or one of the five names XML
// predefines. "&#x41;" and "&lt;" pass; "&#;" fails for want of digits, and "&nbsp;" fails because
// XML does not define it without a declaration.
bool startsReference(const QByteArray &bytes, qsizetype at)
{
    qsizetype i = at + 1;
    if (i < bytes.size() && bytes.at(i) == '#') {
        ++i;
        const bool hex = i < bytes.size() && (bytes.at(i) == 'x' || bytes.at(i) == 'X');
        if (hex)
            ++i;
        const qsizetype digits = i;
        while (i < bytes.size() && (hex ? std::isxdigit(uchar(bytes.at(i))) : std::isdigit(uchar(bytes.at(i)))))
            ++i;
        return i > digits && i < bytes.size() && bytes.at(i) == ';';
    }
    for (const char *name : {"amp;", "lt;", "gt;", "quot;", "apos;"})
        if (bytes.mid(i, qsizetype(std::strlen(name))) == name)
            return true;
    return false;
}

// Declared ahead because parse, outside the unnamed namespace, calls it before its definition.
ReadResult parseStrictly(const QByteArray &bytes);

} // namespace

// Escapes each "&" that opens no known reference and copies all else, so "a & b &lt; c" becomes "a
// &amp; b &lt; c". Input with nothing to mend comes back byte for byte, which parse relies on to
// see that a second try is pointless.
QByteArray tidied(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size() + 16);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.mid(i, 9) == "<![CDATA[") {
            // An "&" inside a CDATA section is plain text, and escaping it would change the value,
            // so the section is copied whole. One that never closes is copied to the end of the
            // input.
            const qsizetype end = bytes.indexOf("]]>", i + 9);
            const qsizetype stop = end < 0 ? bytes.size() : end + 3;
            out += bytes.mid(i, stop - i);
            // The loop's own increment then lands on the first byte after the section.
            i = stop - 1;
            continue;
        }
        if (bytes.at(i) == '&' && !startsReference(bytes, i))
            out += "&amp;";
        else
            out += bytes.at(i);
    }
    return out;
}

// Tries the bytes as they are, then once more after tidying. When the second try fails as well,
// the first result is returned, so the error describes the file as it stands. The tidied mark
// tells append that the accepted records belong to the tidied bytes and not to the ones it read.
ReadResult parse(const QByteArray &bytes)
{
    ReadResult result = parseStrictly(bytes);
    if (result.ok)
        return result;
    const QByteArray tidy = tidied(bytes);
    if (tidy == bytes)
        return result;
    ReadResult second = parseStrictly(tidy);
    if (!second.ok)
        return result;
    second.tidied = true;
    return second;
}

namespace {

// Reads the records of one document, matching element names without regard to case and passing
// over unknown elements whole. It is all or nothing: an XML error anywhere clears the records read
// before it, so no caller takes part of a damaged file for the complete day.
ReadResult parseStrictly(const QByteArray &bytes)
{
    ReadResult result;
    QXmlStreamReader xml(bytes);
    QSet<QString> seen;
    bool sawRoot = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (!sawRoot) {
            if (xml.name().compare(QLatin1String("records"), Qt::CaseInsensitive) != 0) {
                result.error = QStringLiteral("the root element is not records");
                return result;
            }
            sawRoot = true;
            continue;
        }
        if (xml.name().compare(QLatin1String("record"), Qt::CaseInsensitive) != 0) {
            xml.skipCurrentElement();
            continue;
        }
        LogNode node;
        while (xml.readNextStartElement()) {
            bool known = false;
            for (const LogNodeElements::Element &e : LogNodeElements::list()) {
                if (xml.name().compare(QLatin1String(e.name), Qt::CaseInsensitive) == 0) {
                    // Text inside nested elements is included; by default the reader would raise
                    // an error on them and the whole document would be refused.
                    node.*(e.field) = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                    known = true;
                    break;
                }
            }
            if (!known)
                xml.skipCurrentElement();
        }
        // Records with the same operation type and time count as one, and the first in the file is
        // kept. The newline keeps the two texts apart in the key.
        const QString key = node.optype() + u'\n' + node.datetime();
        if (!seen.contains(key)) {
            seen.insert(key);
            result.records << node;
        }
    }
    if (xml.hasError()) {
        result.error = xml.errorString();
        result.records.clear();
        return result;
    }
    if (!sawRoot) {
        result.error = QStringLiteral("no records element");
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace

namespace {

// The day file as it stands: nullopt when there is none. With a trusted
// base the file is reached without following a link below it, so a link
// planted in place of the file or a folder never makes root read (and copy
// into this user's log) a file the link points at.
std::optional<QByteArray> readExisting(const QString &path, const QString &base, QString *error, bool *failed)
{
    *failed = false;
    // Without a base, a file that exists but cannot be opened gives empty bytes rather than
    // nullopt. append then finds no valid document in it and moves it aside, instead of starting
    // the day as if no file were there.
    if (base.isEmpty()) {
        QFile existing(path);
        if (!existing.exists())
            return std::nullopt;
        QByteArray bytes;
        if (existing.open(QIODevice::ReadOnly))
            bytes = existing.readAll();
        return bytes;
    }
    const QFileInfo info(path);
    const SafeFs::Fd folder = SafeFs::openFolder(base, info.path(), error);
    if (!folder) {
        *failed = true;
        return std::nullopt;
    }
    // An absent file is no failure: failed stays false, and append starts a new document.
    if (!SafeFs::existsAt(folder.get(), info.fileName()))
        return std::nullopt;
    const SafeFs::Fd file = SafeFs::openFileAt(folder.get(), info.fileName(), O_RDONLY, 0, error);
    if (!file) {
        *failed = true;
        return std::nullopt;
    }
    // QFile only borrows the descriptor; DontCloseHandle leaves it open when reader goes, as file
    // still holds it.
    QFile reader;
    if (!reader.open(file.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return QByteArray();
    return reader.readAll();
}

// Records whose day file was locked by someone else when they were to be
// written, by file: they go in with the next record appended there.
QMutex gPendingMutex;
// Use only with gPendingMutex held. The key is the path text as passed to append, so a day file
// must be spelled the same way each time for its waiting records to be found.
QHash<QString, QList<LogNode>> gPending;

} // namespace

// Adds one record to a day file, or with options.replace makes the file hold that record alone. A
// false result does not always mean the record is dropped: when the lock is held by another it has
// been queued, and a caller that tries again would queue it twice.
bool append(const QString &path, const LogNode &record, const WriteOptions &options, QString *error)
{
    // Below a user's folder the lock is opened without following a link,
    // is the user's own, and root waits on it only so long (FileLock).
    const FileLock lock(path);
    if (!lock.isLocked()) {
        if (lock.heldByAnother()) {
            // Held by someone else: the run does not wait on them; the
            // record goes in with the next one written to this file.
            QMutexLocker locked(&gPendingMutex);
            QList<LogNode> &pending = gPending[path];
            // A replacing record supersedes those waiting before it, just as it would supersede
            // the ones in the file.
            if (options.replace)
                pending.clear();
            pending << record;
            trace(QStringLiteral("Day log %1 is locked by another program; its record is written with the next one")
                      .arg(path));
        }
        if (error)
            *error = lock.error().isEmpty() ? QStringLiteral("cannot lock %1").arg(path) : lock.error();
        return false;
    }
    QList<LogNode> records;
    {
        // take removes the waiting records from the queue as it returns them, so no other append
        // can write them too. They go before the new record, which keeps the order in which they
        // came.
        QMutexLocker locked(&gPendingMutex);
        records = gPending.take(path);
    }
    if (options.replace)
        records.clear();
    records << record;
    // The new record alone decides the head and tail of the document. Waiting records may have
    // another form; each still flattens itself by its own flags.
    const bool runnerForm = record.isRunnerForm();
    const bool reportForm = record.reportSide() != LogNode::ReportSide::None;
    const bool autoSyncForm = record.isAutoSyncForm();
    QByteArray head = runnerForm || reportForm || autoSyncForm
                          ? QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><records>")
                          : kDeclaration + "<records>\n";
    // A report record starting the file leaves it ending in the closing tag
    // alone; one appended ends it with "\r\n" too.
    QByteArray tail = reportForm || runnerForm || autoSyncForm ? kClosing : kClosing + '\n';
    // Reading, checking and writing back all happen under the lock taken above. Otherwise two
    // appends could start from the same old content, and the later write would lose the earlier
    // record.
    if (!options.replace) {
        QString problem;
        bool failed = false;
        std::optional<QByteArray> bytes = readExisting(path, options.trustedBase, &problem, &failed);
        if (failed) {
            if (error)
                *error = problem;
            trace(QStringLiteral("Day log %1 not written: %2").arg(path, problem));
            return false;
        }
        if (bytes) {
            const ReadResult parsed = parse(*bytes);
            // A file read only once tidied is kept in its tidied form: the
            // earlier records stay, and the file is well formed again.
            if (parsed.tidied) {
                *bytes = tidied(*bytes);
                trace(QStringLiteral("Day log %1 held stray \"&\"; they are escaped").arg(path));
            }
            const std::optional<qsizetype> body = bodyLength(*bytes);
            // Both tests are needed. A document with a comment after its root is valid XML, yet it
            // does not end in the closing tag, so there is no known place to cut it.
            if (parsed.ok && body) {
                head = bytes->left(*body);
                // When the file ends in a record's blanks, a newline and the bare closing tag, the
                // last 12 bytes are one blank, the newline and the 10-byte tag, so the cut takes
                // the end of that record's padding as well.
                if (reportForm || autoSyncForm) {
                    // The file's last 12 bytes go when they are the closing
                    // tag and white space (as every report append leaves
                    // it); the records before stay byte for byte.
                    if (bytes->size() >= 12 && bytes->right(12).trimmed() == kClosing)
                        head = bytes->chopped(12);
                    if (reportForm)
                        tail = kClosing + "\r\n";
                } else if (runnerForm && head.endsWith("</record>        \n"))
                    head.chop(2);
                // The closing tag goes on a line of its own after the record.
                else if (!head.endsWith('\n') && !runnerForm)
                    head += '\n';
            } else {
                const QString aside = path + QStringLiteral(".unreadable-")
                                      + QLocale::c().toString(Timing::now(), QStringLiteral("yyyyMMdd-HHmmss"));
                // QFile::rename refuses to replace an existing file, so a file set aside earlier
                // under the same name is not overwritten. With a trusted base the move goes
                // through SafeFs, as the reading did.
                const bool moved = options.trustedBase.isEmpty()
                                       ? QFile::rename(path, aside)
                                       : SafeFs::rename(options.trustedBase, path, aside, &problem);
                // Going on would write over a file whose records could not be read, so the new
                // record is given up instead.
                if (!moved) {
                    if (error)
                        *error = QStringLiteral("%1 cannot be read and cannot be moved aside").arg(path);
                    trace(QStringLiteral("Day log %1 cannot be read (%2) and could not be moved aside; the record is not "
                                         "written")
                              .arg(path, parsed.ok ? QStringLiteral("bad ending") : parsed.error));
                    return false;
                }
                trace(QStringLiteral("Day log %1 could not be read (%2); moved aside to %3")
                          .arg(path, parsed.ok ? QStringLiteral("bad ending") : parsed.error, aside));
                // The new document notes where the earlier one went. XML does not allow "--"
                // inside a comment, so "a--b" in the file name is written as "a- -b".
                head = kDeclaration + "<!-- The earlier file of this day could not be read; it was kept as "
                       + escaped(QFileInfo(aside).fileName()).replace(QStringLiteral("--"), QStringLiteral("- -")).toUtf8()
                       + " -->\n<records>\n";
            }
        }
    }
    QByteArray bytes = head;
    for (const LogNode &r : records)
        bytes += r.flattenSelfToXML().toUtf8();
    bytes += tail;
    AtomicFile::Options write;
    write.mode = options.mode;
    write.owner = options.owner;
    write.trustedBase = options.trustedBase;
    if (AtomicFile::write(path, bytes, write, error)) {
        // The count leaves out the record this call was given: three records written means two had
        // been waiting.
        if (records.size() > 1)
            trace(QStringLiteral("Day log %1: %2 record(s) held back while it was locked written now")
                      .arg(path).arg(records.size() - 1));
        return true;
    }
    return false;
}

// Builds a complete document from nothing, with the plain head. An empty list still gives a valid
// one, with a root and no records.
QByteArray documentFor(const QList<LogNode> &records)
{
    QByteArray bytes = kDeclaration + "<records>\n";
    for (const LogNode &r : records)
        bytes += r.flattenSelfToXML().toUtf8();
    return bytes + kClosing + '\n';
}

// Deletes the first record that matches in operation type, time and log file, then writes the rest
// back. Without a match the file is left untouched and remaining lists all that was read. Because
// the rewrite starts from parsed records, elements outside the table and duplicates skipped by the
// parser do not come back.
RemoveResult removeRecord(const QString &path, const LogNode &record)
{
    RemoveResult result;
    FileLock lock(path);
    if (!lock.isLocked()) {
        result.error = QStringLiteral("cannot lock %1").arg(path);
        return result;
    }
    ReadResult current = read(path);
    if (!current.ok) {
        result.error = current.error;
        return result;
    }
    result.remaining = current.records;
    for (qsizetype i = 0; i < result.remaining.size(); ++i) {
        const LogNode &r = result.remaining.at(i);
        // The type is trimmed on both sides, so " 7" matches "7"; time and log file must be equal
        // to the character.
        if (r.optype().trimmed() == record.optype().trimmed() && r.datetime() == record.datetime()
            && r.logfile() == record.logfile()) {
            result.remaining.removeAt(i);
            result.removed = true;
            break;
        }
    }
    if (!result.removed)
        return result;
    // The last record takes the file with it, so no empty document is left behind.
    if (result.remaining.isEmpty()) {
        if (!QFile::remove(path)) {
            result.removed = false;
            result.error = QStringLiteral("cannot remove %1").arg(path);
        }
        return result;
    }
    AtomicFile::Options write;
    write.mode = 0600;
    // When the write fails, remaining goes back to the list as read, in step with removed being
    // false.
    if (!AtomicFile::write(path, documentFor(result.remaining), write, &result.error)) {
        result.removed = false;
        result.remaining = current.records;
    }
    return result;
}

} // namespace OperationLogDayFile
