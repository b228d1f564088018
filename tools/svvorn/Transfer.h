#pragma once
// Moving bytes the way the callers steer a transfer: the throttle file of
// "--bw-file=" (a percentage of the link, "-1" to hold) and the cancel file
// of "--chk-cancel=" ("3" to stop) are read about every half second while a
// file is copied in chunks, so a large file can be slowed, held or
// cancelled part way through.
#include <QString>

#include <functional>
#include <sys/types.h>

namespace Svvorn {

class TransferControl {
public:
    // Either path may be empty (the run carries no such option). The link's
    // speed at 100 % is SVVORN_LINK_RATE bytes a second (100 MiB/s when
    // unset).
    TransferControl(const QString &throttleFile, const QString &cancelFile);

    // Reads both files now; true when the run is to stop.
    bool pollNow();
    // Called after each chunk: waits as the throttle asks (holding while it
    // reads "-1"), reading the files at most every half second. Returns
    // false when the run is to stop.
    bool pace(qint64 chunkBytes);
    bool cancelled() const { return mCancelled; }
    // The throttle percentage in force (100 without a throttle file).
    int percentage() const { return mPercentage; }

private:
    void readFiles();

    QString mThrottleFile;
    QString mCancelFile;
    double mLinkRate;
    int mPercentage = 100;
    bool mHold = false;
    bool mCancelled = false;
    qint64 mLastPollMs = 0;
    // The pacing window: bytes sent since windowStart at the current rate.
    qint64 mWindowStartMs = 0;
    qint64 mWindowBytes = 0;
};

enum class CopyResult { Done, Cancelled, ReadFailed, WriteFailed };

// Copies the whole of inFd to outFd in chunks, pacing each through control
// and reporting the bytes done so far after each chunk. A failed read or
// write leaves the system's error number in *errorNumber.
CopyResult copyData(int inFd, int outFd, TransferControl &control, const std::function<void(qint64)> &progress,
                    int *errorNumber = nullptr);

// Writes all of data to fd (through interruptions); false on a failed or
// empty write, errno then telling why (0 when the system gave no reason).
bool writeAll(int fd, const char *data, qsizetype size);

// The reason of a failed write as the system gives it ("No space left on
// device"), as the real utility reports it; "error in file write" when the
// system gave none.
QString writeFailureText(int errorNumber);

// Compares two files byte for byte.
bool sameContent(const QString &a, const QString &b);

// A new hidden file in folder, created exclusively for writing with the
// given mode (before the umask). Returns the descriptor or -1, and its path
// in *path. A run told to end (SIGTERM, SIGINT, SIGHUP) removes the last
// few such files it made that are still there, so that a stopped transfer
// leaves no part behind; one already renamed into place is not touched.
int createTempFile(const QString &folder, mode_t mode, QString *path);

} // namespace Svvorn
