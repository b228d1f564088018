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
    // Every byte added since the previous read; empty while the file does
    // not exist (the utility may create it late), and the file is opened
    // by the first read that finds it.
    QByteArray readNew();
    void close();

private:
    QString mPath;
    int mFd = -1;
    Links mLinks;
};

class TailedOutput {
public:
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
};
