// VornBackupManager: what the utility's error stream says, read per engine
// (files that failed, a run's end that no retry mends, a lost connection).
#include "vorn/VornBackupManager.h"
#include "rsync/ClassicRsyncRules.h"

#include <algorithm>
#include <optional>

namespace {

bool has(const QString &text, const char *what) { return text.contains(QLatin1String(what), Qt::CaseInsensitive); }

// The utility's closing line after files that failed: it says only that
// some did not go.
const QLatin1String kSomeNotTransferred("svvorn error: some files could not be transferred");

bool isConnectionError(const QString &t)
{
    return has(t, "svvorn error:") || has(t, "Operation timed out") || has(t, "nodename nor servname provided")
           || has(t, "failed to connect") || has(t, "Connection refused") || has(t, "getaddrinfo");
}

// The text between the first "[" and the last "]".
QString pathInBrackets(const QString &line)
{
    const qsizetype open = line.indexOf(u'['), close = line.lastIndexOf(u']');
    return open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : QString();
}

// A failed file's line, "IOERROR: [<path>], :Reason: <why>" and the
// utility's other forms, as the file's path and the reason ("Reason: ..."),
// or nothing when it names none.
std::optional<QPair<QString, QString>> fileFailure(const QString &line)
{
    QStringList parts = line.split(QStringLiteral(", :"));
    if (parts.size() == 1)
        parts = line.contains(QLatin1String(" (in havrel), Reason:")) ? line.split(QStringLiteral(" (in havrel), Reason:"))
                                                                      : line.split(QStringLiteral(", "));
    if (parts.size() < 2)
        return std::nullopt;
    const QString path = pathInBrackets(parts.first());
    QString reason = parts.at(1).trimmed();
    if (path.isEmpty() || reason.isEmpty())
        return std::nullopt;
    if (!reason.startsWith(QLatin1String("Reason:")))
        reason = QStringLiteral("Reason: ") + reason;
    return QPair<QString, QString>{path, reason};
}

} // namespace

bool VornBackupManager::isDiskFull(const QString &t)
{
    return has(t, "No space left on device") || has(t, "not enough free space on device");
}

bool VornBackupManager::isFinalError(const QString &t)
{
    return isDiskFull(t) || (has(t, "write failed on") && has(t, "svvorn"))
           || (has(t, "svvorn error") && has(t, "error in file IO"))
           || (has(t, "mkdir") && has(t, "failed: No such file or directory")) || has(t, "not a file")
           || has(t, "Permission denied") || has(t, "No such file or directory") || has(t, "Path not Found")
           || (has(t, "ERROR:") && has(t, "out of memory"));
}

QString VornBackupManager::errorDescription(const QString &text)
{
    return ClassicRsync::tableText(text).value_or(QStringLiteral("Reason: Internal Error"));
}

void VornBackupManager::getError(const QString &raw, SolvaneProcessLib *sender)
{
    const int engine = indexOf(sender);
    QString text = raw;
    text.remove(u'\r');
    if (text.trimmed().isEmpty())
        return;
    trace(raw);
    if (has(text, "encryption verification failed")) {
        // The account's key does not open it: no retry mends that.
        mSettled[engine] = true;
        ++mFailureCount;
        ++mTextFailures[engine];
        return;
    }
    if (has(text, "some files could not be transferred due to quota over limit") || has(text, "[skipped-over limit]")) {
        mQuotaExceeded = true;
        stopEngines(false);
        return;
    }
    if (mCancelled || mCriticalReported)
        return;
    const int code = criticalCode(text);
    if (code == 1004) {
        mMaintenance = true;
        mErrorCode = 1004;
        return;
    }
    if (stopOnCritical(code, text, false))
        return;
    if (code == 1002) {
        // Files that went, yet what arrived does not match them: failed,
        // not backed up, and no retry mends that. What else the text says
        // is read as any other.
        mErrorCode = code;
        mSettled[engine] = true;
        mRetryFlag[engine] = false;
        text = takeVerificationFailures(engine, text);
        if (text.trimmed().isEmpty())
            return;
    }
    mLastError[engine] += text;
    // The closing line after failed files is no failure of its own, nor a
    // reason to retry.
    if (const qsizetype cut = text.indexOf(kSomeNotTransferred, 0, Qt::CaseInsensitive); cut >= 0) {
        text = text.left(cut);
        mSettled[engine] = true;
        mRetryFlag[engine] = false;
        if (text.trimmed().isEmpty()) {
            // Its files were named before; a run that named none still
            // did not send them all.
            if (mFailureCount == 0) {
                ++mFailureCount;
                ++mTextFailures[engine];
            }
            return;
        }
    }
    // A text seen before (the same list again, or the other engine's same
    // words) is recorded once; its files are counted once. It still tells
    // this engine's end.
    const bool recorded = mEngineErrorStr.contains(text);
    if (!recorded)
        mEngineErrorStr += text;
    // A restore's log gets the text's description; its files are named at
    // the end of the run.
    if (mIsRestore && mDelegate && !recorded)
        mDelegate->operationDidReceiveErrors(errorDescription(text), QString());
    const bool perFile = readFileFailures(engine, text, recorded);
    if (perFile) {
        mSettled[engine] = true;
        mRetryFlag = {false, false};
        return;
    }
    settleByErrorText(engine, text, recorded, sender);
}

// A text that names no file: a run's end no retry mends, a lost
// connection (the engine tries its list again), or a failure of its own.
void VornBackupManager::settleByErrorText(int engine, const QString &text, bool recorded, SolvaneProcessLib *sender)
{
    // A full destination, a refused or missing path, a lack of memory:
    // the same again on a retry, so the run fails on it, even where the
    // utility's own error line comes with it.
    if (isFinalError(text)) {
        mSettled[engine] = true;
        mRetryFlag = {false, false};
        ++mFailureCount;
        ++mTextFailures[engine];
        if (isDiskFull(text))
            mDiskFull = true;
        if (has(text, "ERROR:") && has(text, "out of memory"))
            trace(QStringLiteral("ERROR: out of memory from server"));
        if (mDelegate && !mIsRestore && !recorded)
            mDelegate->operationDidReceiveErrors(text.trimmed(), QString());
        return;
    }
    // A lost connection, or the last words of a utility that gave up
    // (ended with a failing status): the engine tries its list again.
    if (isConnectionError(text) || sender->terminationStatus() != 0) {
        mRetryFlag[engine] = true;
        trace(QStringLiteral("Engine %1 encountered an error  - (%2) ").arg(engine == 0 ? "one" : "two", text.trimmed()));
        return;
    }
    mSettled[engine] = true;
    ++mFailureCount;
    ++mTextFailures[engine];
    if (mDelegate && !mIsRestore && !recorded)
        mDelegate->operationDidReceiveErrors(text.trimmed(), QString());
}


// Takes the lines naming a file whose arrival did not match what went:
// each failed, not backed up ("update retained"). Gives the rest of the
// text.
QString VornBackupManager::takeVerificationFailures(int engine, const QString &text)
{
    QStringList rest;
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const std::optional<QString> path = verificationFailedFile(line.trimmed());
        if (!path) {
            rest << line;
            continue;
        }
        ++mVerificationFailedCount;
        ++mFailureCount;
        mListReported[engine].insert(*path);
        if (mIsRestore)
            mRestoreFailures.append({*path, QStringLiteral("Reason: update retained")});
        else if (mDelegate)
            mDelegate->operationDidReceiveErrors(
                ClassicRsync::skippedFileLine(*path, QStringLiteral("Reason: update retained")), *path);
    }
    return rest.join(u'\n');
}

// Reads the lines that name one file each: counted and named once, even
// when the text was seen before. True when the text had any.
bool VornBackupManager::readFileFailures(int engine, const QString &text, bool recorded)
{
    bool perFile = false;
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const bool fileLine = line.startsWith(QLatin1String("IOERROR")) || line.startsWith(QLatin1String("SFERROR"))
                              || has(line, "failed: No such file or directory") || has(line, "File name too long")
                              || has(line, "mkstemp");
        if (!fileLine)
            continue;
        perFile = true;
        mReported[engine] = true;
        if (recorded)
            continue;
        const std::optional<QPair<QString, QString>> failure = fileFailure(line.trimmed());
        if (!failure) {
            ++mFailureCount;
            if (const QString path = pathInBrackets(line); !path.isEmpty())
                mListReported[engine].insert(path);
            if (mDelegate && !mIsRestore)
                mDelegate->operationDidReceiveErrors(line.trimmed(), pathInBrackets(line));
            continue;
        }
        const auto &[path, reason] = *failure;
        mListReported[engine].insert(path);
        // A file gone since the walk found it is named, but neither
        // considered nor failed: the user removed it during the backup.
        const bool gone = reason == ClassicRsync::goneReason()
                          || reason == QLatin1String("Reason: Path not Found");
        if (gone && !mIsRestore)
            mFilesConsidered = std::max<qint64>(0, mFilesConsidered - 1);
        else
            ++mFailureCount;
        if (isDiskFull(reason))
            mDiskFull = true;
        if (mIsRestore)
            mRestoreFailures.append(*failure);
        else
            nameFailedFile(path, reason);
    }
    return perFile;
}

void VornBackupManager::failUnreported(int engine)
{
    const int missing = std::max(0, mListLines[engine] - int(mListReported[engine].size()));
    mListLines[engine] = 0;
    if (missing == 0)
        return;
    mUnreported += missing;
    // The failures its error texts counted were these files'.
    mFailureCount += std::max(0, missing - mTextFailures[engine]);
    if (!mLastError[engine].trimmed().isEmpty())
        mUnreportedText = mLastError[engine].trimmed();
    trace(QStringLiteral("Engine %1 ended without a word of %2 files of its list").arg(engine + 1).arg(missing));
}

void VornBackupManager::nameFailedFile(const QString &path, const QString &reason)
{
    if (!mDelegate)
        return;
    mDelegate->operationDidReceiveErrors(QStringLiteral("Error: %1 %2").arg(path, reason), path);
    mDelegate->operationDidReceiveErrors(ClassicRsync::skippedFileLine(path, reason), path);
}
