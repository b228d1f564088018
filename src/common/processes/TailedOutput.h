#pragma once
// Reading a file that a child process is still writing, read by read.
//
// The storage-service utility is told to write its output and its error
// text to files rather than to pipes; a runner reads what was added to
// each file once a second while the utility runs, and a last time after it
// has exited. TailedFile keeps the file open between reads, so that every
// read starts where the one before ended. TailedOutput adds the decoding
// (OutputDecoder.h) and the cutting into whole lines (LineCarry), so that
// each runner only decides what to do with the text.
//
// A read takes at most one chunk (kChunkBytes): a run as a user writes its
// files where that user can write, and the user can grow them at will (a
// sparse gigabyte is one call), so root never takes a file whole. A runner
// that follows such a file reads a bounded share a tick (readChunks), each
// chunk handed on before the next is read, and at the end of the run as
// far as the file reached when that last read began.
#include "processes/OutputDecoder.h"

#include <QByteArray>
#include <QString>

class TailedFile {
public:
    // Whether a symbolic link found in the file's place is opened. A runner
    // whose files lie in a folder others can write to refuses links, so
    // that it never reads a file it did not ask the utility to write.
    enum class Links { Follow, Refuse };

    explicit TailedFile(Links links = Links::Follow) : mLinks(links) {}
    ~TailedFile() { close(); }
    TailedFile(const TailedFile &) = delete;
    TailedFile &operator=(const TailedFile &) = delete;

    // Closes what was read so far; the next read starts at the beginning
    // of the file at path ("" reads nothing).
    void setPath(const QString &path);
    QString path() const { return mPath; }
    // The bytes added since the previous read, at most most of them;
    // empty while the file does not exist (the utility may create it late),
    // and the file is opened by the first read that finds it.
    QByteArray readNew(qint64 most);
    // How far the file now reaches past what was read (0 when not open).
    qint64 unreadBytes() const;
    void close();

private:
    QString mPath;
    int mFd = -1;
    Links mLinks;
};

class TailedOutput {
public:
    // One read's most. The utility writes a record of a few hundred bytes
    // per file; a megabyte is thousands of them.
    static constexpr qint64 kChunkBytes = 1024 * 1024;
    // A tick's share: eight chunks a second is over 20,000 records a second,
    // far more than a run ever sends, so a real run's output is never
    // behind; the file's own growth beyond that waits for the next tick.
    static constexpr int kChunksPerTick = 8;

    explicit TailedOutput(TailedFile::Links links = TailedFile::Links::Follow) : mFile(links) {}

    // A new run: the file at path is read from its beginning, and nothing
    // is held from the run before.
    void begin(const QString &path);
    QString path() const { return mFile.path(); }

    // The text of the bytes added since the previous read, as it comes
    // (a character cut off at the end waits for the next read); empty when
    // nothing can be delivered yet. Not cut into lines.
    QString readText();
    // The same text through the line cut: every complete line held, each
    // ending in "\n"; null when no line is complete.
    QString readLines();
    // Whether the last read filled its chunk (more may be waiting).
    bool readFull() const { return mReadFull; }
    // A line grew past LineCarry::kMaxLineLength: nothing more is read or
    // delivered in this run.
    bool lineTooLong() const { return mCarry.overflowed(); }

    enum class Reach {
        Tick, // at most kChunksPerTick chunks
        End,  // as far as the file reaches now (the run is over)
    };
    enum class Cut { Lines, Text };
    // readLines() (or readText()) chunk by chunk, each chunk's lines (or
    // text) when any handed to deliver before the next is read, until
    // nothing more waits, the reach is read or a line is too long.
    template <class Deliver>
    void readChunks(Reach reach, Deliver &&deliver, Cut cut = Cut::Lines)
    {
        // The end's reach is measured once the file is open, after the
        // first chunk.
        qint64 left = -1;
        for (int chunks = 1; !lineTooLong(); ++chunks) {
            const QString text = cut == Cut::Lines ? readLines() : readText();
            if (!text.isEmpty())
                deliver(text);
            if (!mReadFull || (reach == Reach::Tick && chunks >= kChunksPerTick))
                return;
            left = reach == Reach::End && left < 0 ? mFile.unreadBytes() : left - kChunkBytes;
            if (reach == Reach::End && left <= 0)
                return;
        }
    }

    // At the end of the run, after the last read: a character that was
    // never completed, as Mac OS Roman (empty when there is none).
    QString finishText();
    // The same through the line cut: the lines it completes; null when none.
    QString finishLines();
    // The last line, still without its line end, and nothing held any more.
    QString takeRest() { return mCarry.takeRest(); }

    void close() { mFile.close(); }

private:
    TailedFile mFile;
    OutputDecoder mDecoder;
    LineCarry mCarry;
    bool mReadFull = false;
};
