#pragma once
// What the stand-in writes: record lines and error lines, each flushed to
// its file (or stdout / stderr) as soon as it is complete, because the
// callers tail those files once a second.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace Svvorn {

// One output stream. Lines are written with write(2) at once, never
// buffered. With splitting on (SVVORN_SPLIT_WRITES=1), every line goes out
// in two writes cut inside its first multi-byte UTF-8 character (or in the
// middle of a line without one), with SVVORN_SPLIT_PAUSE_MS milliseconds
// between them, so that readers' reassembly of characters and lines can be
// tested.
class OutputStream {
public:
    // Writes to an already open descriptor (1 or 2), not owned.
    explicit OutputStream(int fd);
    ~OutputStream();
    OutputStream(const OutputStream &) = delete;
    OutputStream &operator=(const OutputStream &) = delete;

    // Redirects the stream to a file, created 0600 when missing and appended
    // to otherwise (a reader that already tails it keeps its place).
    bool openFile(const QString &path, QString *error);
    // Also copies every line to a file ("--errlog-from="), opened as
    // openFile opens its file; the stream itself keeps its place.
    bool openCopy(const QString &path, QString *error);

    // Writes the text and a line feed.
    void writeLine(const QString &line);

    // The same for a run whose callers read its output only once it has
    // ended: lines are gathered and written 64 KiB at a time, and at the
    // latest by flush() or the stream's end. With splitting on they go out
    // one by one as writeLine's do.
    void writeLineGathered(const QString &line);
    void flush();

    // Whether the stream writes to a file of its own ("--e=", "--o=").
    bool isRedirected() const { return mOwned; }

private:
    void writeAll(const char *data, qsizetype size);

    int mFd;
    int mCopyFd = -1;
    QByteArray mGathered;
    bool mOwned = false;
    bool mSplit = false;
    int mSplitPauseMs = 0;
};

// An item record: <item k="v" ... />. Values are XML-escaped; the line is
// padded with a harmless attribute to the length under which the callers'
// parsers ignore a line.
class Record {
public:
    Record &add(const QString &key, const QString &value);
    Record &add(const QString &key, qint64 value);
    QString toLine() const;
    // The line padded to at least minimumLength characters.
    QString toLine(qsizetype minimumLength) const;

    // The shortest record line: the callers skip lines of 75 characters or
    // fewer, so every record is longer than that.
    static constexpr qsizetype kMinimumLength = 80;

private:
    QList<QPair<QString, QString>> mAttributes;
};

// A value escaped for a double-quoted XML attribute: the five markup
// characters become entities and control characters (line ends included)
// numeric references, so that a record always stays on one line.
QString escapeAttribute(const QString &value);

// The two streams of a run.
struct Streams {
    OutputStream out{1};
    OutputStream err{2};
    // A run that ends in failure also says so on the process's own
    // standard error when its error lines go to a file: the checksum
    // command's callers take that text as the run's failure.
    bool failuresToStandardError = false;
};

// Writes a line that ends the run in failure: to the error stream and, for
// a run whose failures go to standard error, there too.
void writeFailure(Streams &streams, const QString &line);

} // namespace Svvorn
