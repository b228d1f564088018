#pragma once
// LogNode and OperationLogDayFile: the day's XML log of finished
// operations, one record per operation, which the log viewer lists and
// the web dashboard reads.
//
// A day file is
//   <?xml version="1.0" encoding="utf-8"?>
//   <records>
//   <record>
//   	<datetime>...</datetime>
//   	...
//   </record>
//   </records>
// and always ends in "</records>" and two white-space bytes (its last 12
// bytes); other writers of the same file end it with "\r\n" after the tag
// or " \n" before it, and every appending writer cuts that ending, adds
// its record and writes the ending again.
//
// Every value is escaped (or, for "content" and "lpath", put in a CDATA
// section that cannot be closed early), so a user name, path or error text
// holding "<", "&" or quotes reads back exactly as written and never
// breaks the file for the next writer.
//
// Writers of one file take an exclusive lock on "<file>.lock" around the
// whole read-append-write, and write through the atomic writer, so that
// no record is lost when two operations end at once. With a trusted base
// (root writing a user's log) the lock file is opened like the log, never
// through a link, and is the user's own, 0600; root (never a user's own
// program, which waits as long as it takes) waits at most 3 s for
// it, and a record whose file stays locked is kept in memory and written
// with the next record appended to that file (both traced), so that a user
// holding the lock never holds up the end of a run. A file that is not
// well-formed XML (or does not end as described) is never overwritten: it
// is renamed aside to "<file>.unreadable-<yyyyMMdd-HHmmss>", the trace
// says so, and the new file starts with a comment naming it.
#include <QDate>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <sys/types.h>

class LogNode;

// The element table of a record (name, field, written as CDATA).
struct LogNodeElements {
    struct Element {
        const char *name;
        QString LogNode::*field;
        bool cdata;
    };
    static const std::array<Element, 15> &list();
};

class LogNode {
public:
    QString datetime() const { return mDatetime; }
    void setDatetime(const QString &v) { mDatetime = v; }
    QString uname() const { return mUname; }
    void setUname(const QString &v) { mUname = v; }
    QString files() const { return mFiles; }
    void setFiles(const QString &v) { mFiles = v; }
    QString filesinsync() const { return mFilesinsync; }
    void setFilesinsync(const QString &v) { mFilesinsync = v; }
    QString status() const { return mStatus; }
    void setStatus(const QString &v) { mStatus = v; }
    QString duration() const { return mDuration; }
    void setDuration(const QString &v) { mDuration = v; }
    QString optype() const { return mOptype; }
    void setOptype(const QString &v) { mOptype = v; }
    QString content() const { return mContent; }
    void setContent(const QString &v) { mContent = v; }
    QString lpath() const { return mLpath; }
    void setLpath(const QString &v) { mLpath = v; }
    QString logfile() const { return mLogfile; }
    void setLogfile(const QString &v) { mLogfile = v; }
    QString logname() const { return mLogname; }
    void setLogname(const QString &v) { mLogname = v; }
    QString alert() const { return mAlert; }
    void setAlert(const QString &v) { mAlert = v; }
    QString size() const { return mSize; }
    void setSize(const QString &v) { mSize = v; }
    QString backedupfiles() const { return mBackedupfiles; }
    void setBackedupfiles(const QString &v) { mBackedupfiles = v; }
    // Null when the account has no computer name: no "mpc" element then.
    QString mpc() const { return mMpc; }
    void setMpc(const QString &v) { mMpc = v; }
    // The form the scheduled and continuous runs of the job runner write:
    // datetime, uname, status, content, optype, lpath (left out when
    // null), then one "    <name>value</name>\n" line each for files,
    // filesinsync, logfile, logname, duration, size, alert (left out when
    // empty) and backedupfiles, and "</record>" followed by eight blanks
    // and a line break; nothing between the first six. "mpc" is not part
    // of it.
    bool isRunnerForm() const { return mRunnerForm; }
    void setRunnerForm(bool on) { mRunnerForm = on; }
    // The form the automatic sync and the legacy account cleanup write:
    // datetime, uname, status, content, optype and lpath with nothing
    // between them, then one "    <name>value</name>\n" line each for
    // files, filesinsync, logfile, logname and duration, and "</record>"
    // followed by eight blanks and a line break. A file it starts is
    // "<?xml …?><records>", the record and "</records>"; appended, it
    // replaces the file's last 12 bytes when they are the closing tag and
    // white space (else the closing tag and what follows it), and the file
    // ends in "</records>" alone.
    bool isAutoSyncForm() const { return mAutoSyncForm; }
    void setAutoSyncForm(bool on) { mAutoSyncForm = on; }
    // The form the channel's restores and online backups write when they
    // end: "\n<record>\n", then one "    <name>value</name>\n" line each
    // for datetime, uname, status, duration, files, filesinsync (those
    // three left out when null), content and optype; a restore then has
    // "<lpath>…</lpath>" on the same line (left out when null), logfile and
    // logname; a backup has logfile, logname, size, alert (left out when
    // empty), backedupfiles and then "<lpath>…</lpath>". The record ends
    // "</record>" and eight blanks and a line break. "mpc" is not part of
    // it. A file it starts is "<?xml …?><records>", the record and
    // "</records>"; appended, it replaces the file's last 12 bytes (the
    // closing tag and the two white-space bytes beside it) and is followed
    // by "</records>\r\n".
    // A local-drive backup's record is a backup's, with its session log's
    // path in a CDATA section ("No File" when it has none).
    enum class ReportSide { None, Restore, Backup, LocalBackup };
    ReportSide reportSide() const { return mReportSide; }
    void setReportForm(ReportSide side) { mReportSide = side; }

    // The record as text: "<record>\n", a tab-indented line per element in
    // the order a finished operation's record is built: uname, status,
    // duration, content, lpath, datetime, files, filesinsync, optype,
    // logfile, logname, size, alert, mpc (only when set) and
    // backedupfiles, then "</record>\n". "optype" is written as its
    // integer value. Readers take elements by name, so records other
    // writers left in another order read back the same.
    QString flattenSelfToXML() const;
    // The text of the summary file beside the details log
    // ("<logfile>.summary"), or none when it cannot be read.
    std::optional<QString> fetchSummary() const;
    // The display name of an operation code, or a null text.
    static QString getOpName(int code);
    // The ten characters after the first of the details log's file name,
    // with "_cdp" for code 7 and "_sync" for code 12.
    QString getLogName() const;
    bool isSyncNode() const;

    bool operator==(const LogNode &) const = default;

private:
    friend struct LogNodeElements;
    QString mDatetime;
    QString mUname;
    QString mFiles;
    QString mFilesinsync;
    QString mStatus;
    QString mDuration;
    QString mOptype;
    QString mContent;
    QString mLpath;
    QString mLogfile;
    QString mLogname;
    QString mAlert;
    QString mSize;
    QString mBackedupfiles;
    QString mMpc;
    bool mRunnerForm = false;
    bool mAutoSyncForm = false;
    ReportSide mReportSide = ReportSide::None;
};

namespace OperationLogDayFile {

// "MM-dd-yyyy", and the name of a day file without its folder:
// "<date>.xml", "<date>_cdp.xml" (continuous protection) or
// "<date>_sync.xml".
enum class Kind { Ordinary, ContinuousProtection, Sync };
QString fileNameForDate(const QDate &day, Kind kind);

// XML text escaping of a value, and a CDATA section holding any text.
QString escaped(const QString &value);
QString cdata(const QString &value);

struct ReadResult {
    bool ok = false;          // the file exists and is a well-formed day file
    QList<LogNode> records;   // in file order, duplicates (same optype and datetime) dropped
    QString error;            // why it could not be read
    bool tidied = false;      // read only once its stray "&" were escaped
};
// Reads a day file. Element names match without regard to case; unknown
// elements are ignored. Other writers leave a bare "&" in a value now and
// then: a file that is well formed once those are escaped is read so.
ReadResult read(const QString &path);
// The same from the bytes of a file.
ReadResult parse(const QByteArray &bytes);
// The bytes with every "&" outside CDATA that starts no entity or
// character reference escaped as "&amp;".
QByteArray tidied(const QByteArray &bytes);

struct WriteOptions {
    // Replace the whole file with this one record (continuous protection).
    bool replace = false;
    mode_t mode = 0600;
    std::optional<uid_t> owner;
    // The folder (the user's home) below which nothing is followed through
    // a link; empty: the path is used as it stands.
    QString trustedBase;
};
// Appends the record under the file's lock (see the header comment). A
// record in the runner's form starts a new file with
// "<?xml version="1.0" encoding="utf-8"?><records>" and ends it with
// "</records>" alone; appended to a file whose last record ends in its
// eight blanks and line break, it replaces the last blank, the line break
// and the closing tag (the file's last 12 bytes).
// Returns false, with *error, when nothing could be written.
bool append(const QString &path, const LogNode &record, const WriteOptions &options, QString *error = nullptr);

// The text of a whole day file holding these records, in this order.
QByteArray documentFor(const QList<LogNode> &records);

struct RemoveResult {
    bool removed = false;     // a record matched and the file was rewritten (or deleted)
    QList<LogNode> remaining; // the file's records afterwards, as read under the lock
    QString error;
};
// Removes the first record with this optype, datetime and logfile from the
// day file under the file's lock: the file is read again there, so records
// another writer appended since the caller's own read are kept. With no
// record left the file is deleted. A file that does not parse is left
// unchanged.
RemoveResult removeRecord(const QString &path, const LogNode &record);

} // namespace OperationLogDayFile
