#pragma once
// The file side of every log. writeToFile is the only way a log line reaches
// a file: it appends to an existing file, creates a missing one atomically
// (never its folder) and reports nothing. The LogFile namespace holds what
// the loggers share besides: the date texts of their lines, the
// substitutions applied to a built line, and the size rules (a line's
// length, rotation).
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <sys/types.h>

// Appends text, as UTF-8, to the file at path. Nothing happens when the path
// or the text is empty. A missing file is created through a temporary file
// beside it that is renamed into place (mode and group by newFileMode);
// folders are never created. Failures lose the text silently.
void writeToFile(const QString &path, const QString &text);

// A log file held open between writes, so that a line costs a look at the
// path and a write rather than an open and a close. Before each write the
// path is looked at without following a link: when the file there is not
// the one held (rotated, removed), the held one is
// closed and the path opened anew, and a missing file is created as
// writeToFile creates it. A link or anything but a regular file at the path
// is never written through. The file is opened for appending, so that lines
// of other processes appending to the same file stay whole. Not
// thread-safe: its owner serialises the writes.
class KeptLogFile {
public:
    KeptLogFile() = default;
    ~KeptLogFile();
    KeptLogFile(const KeptLogFile &) = delete;
    KeptLogFile &operator=(const KeptLogFile &) = delete;

    // Appends bytes to the file at path. Returns the file's size after the
    // write (as this writer saw it), or -1 when nothing was written.
    qint64 append(const QString &path, const QByteArray &bytes);
    // Closes the held file; the next append opens the path again.
    void close();
    bool isOpen() const { return mFd >= 0; }

private:
    QByteArray mPath;
    int mFd = -1;
    dev_t mDevice = 0;
    ino_t mInode = 0;
};

// Opens the file for appending (creating it when missing), writes nothing
// and closes it. Returns the close result, 0 when it cannot be opened.
int flushFileData(const QString &path);

// The first byte of the file, EOF (-1) for an empty file, 0 when the file
// cannot be opened.
int readFile(const QString &path);

namespace LogFile {

// Longest buffer a buffered log keeps before its next line is written out.
inline constexpr qsizetype kFlushThreshold = 51199;
// Size caps: a log larger than this after a write is rotated (see
// rotateIfLarger). No log is ever emptied: its earlier lines, the start-up
// lines above all, stay in "<name>.1" until the next rotation.
inline constexpr qint64 kTraceSizeLimit = 204800;
inline constexpr qint64 kLargeTraceSizeLimit = 512000;
// The remote-management trace's own, larger cap.
inline constexpr qint64 kRemoteTraceRotateSize = 5242880;
// The longest message one trace or session line carries, in characters: a
// longer one is cut there and marked, so that one line (a value quoted from
// a refused frame, say) can neither fill a log nor push out its history.
inline constexpr qsizetype kMaxLineLength = 2048;

// The wall-clock time of the timing layer (fake in tests).
QDateTime now();

// "Sun Dec 20 2026 01:57:23 PM": the date of the buffered logger's lines.
QString lineDate(const QDateTime &when = now());
// lineDate() of this second: the text is made once a second (a local time
// looks at the time-zone file each time it is made), not once a line.
QString currentLineDate();
// "Sun Dec 20 2026 1:57:3 PM": the date of the class-method logger's lines.
QString shortLineDate(const QDateTime &when = now());
// "12-20-2026-13-57-3": the time stamp of session file names.
QString sessionStamp(const QDateTime &when = now());

// The mode and group a new log file at path gets in this process. The
// daemon's own logs (its log folder) are 0640 and of the group "adm" (the
// system's log readers), its other files 0644; the other programs' 0600.
// No group: the creator's.
mode_t newFileMode(const QString &path = QString());
std::optional<gid_t> newFileGroup(const QString &path);
// The group of the system's log readers ("adm"; root's when it is missing).
gid_t logReadersGroup();

// The value of a settings key, tilde-expanded for the running user and
// cleaned, ready to be opened; a null text when it is not an absolute path
// (a key the program's table lacks), so that nothing is written.
QString pathForKey(const char *key);

// The substitutions applied to a built line, each case-insensitive over the
// whole line: the mapped user name becomes the actual one (skipped when the
// mapped name is empty), then "::havrel" becomes "::" and the lower-cased
// application name.
QString substitute(QString line, const QString &mappedUserName, const QString &actualUserName);
// The sync session's order: "::havrel", then "in havrel", then the user
// name, and "solvane" becomes "havrel" when the application is named
// exactly "Havrel".
QString substituteSync(QString line, const QString &mappedUserName, const QString &actualUserName);

// message, cut to kMaxLineLength characters when longer, the cut marked
// with how long the message was ("[... cut: 307200 characters in all]"). A
// surrogate pair is never split.
QString capLine(const QString &message);

// True when the file at settings key "RetainDetailsFile" holds
// "ShouldRetainLogs" = "1": then no capped log is ever rotated. Read anew on
// every call.
bool shouldRetainLogs();

// Makes the folder of the log that the settings key names when it is
// missing, the folder itself private to its user (0700): log writers never
// create folders, so a program that writes its logs into the user's folders
// makes the folder once at start. False when the key names no log here or
// the folder cannot be made.
bool prepareFolderForKey(const char *key);

// Size of the file in bytes, -1 when it cannot be stat'ed.
qint64 fileSize(const QString &path);

// Renames the file to "<path>.1" (replacing an older one) when it is a
// regular file larger than limit bytes, so that the next line starts a new
// file (made as writeToFile makes one). The rotated file keeps its mode,
// owner and group; one of the daemon's own logs is given its mode and group
// (newFileMode, newFileGroup) again, whatever it had. Returns true when it
// was rotated.
bool rotateIfLarger(const QString &path, qint64 limit);

} // namespace LogFile
