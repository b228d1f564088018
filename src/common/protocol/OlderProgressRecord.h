#pragma once
// OlderProgressRecord: the older job path's "Progress" frame as a window
// reads it. The frame's "State" says what happened; its "data" holds what
// that state carries:
//   "InProgress"            the file progress: the keys of
//                           OperationProgressDetails ("percentage",
//                           "filename", "filesize", "tansferMode",
//                           "elapsedtime", ...), and
//       "Pause"             present while the job is paused
//       "showPercentage"    present when the job has a percentage to show
//   "Success", "FailWithError", "Cancel", "FailWithOverQuota": the end
//                           (RunOutcome, with the texts and counts of its
//                           summary)
//   "BandwidthChanged"      a pair: the throttle's key and its value
//   "Start", "SizeCalculated", "Retry", "Resume": nothing read
// A window decodes each frame once, where it enters (the application's
// dispatcher, or the application's own run where its records arrive), and
// reads only the fields; the frame itself is kept as sent.
#include "protocol/OperationProgressMessage.h"
#include "protocol/RunOutcome.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtGlobal>

#include <optional>

// The file progress of a running older job. The texts a window shows as
// numbers ("percentage", "filesize", "dedupCompletedFiles",
// "dedupRemainingFiles") are written as whole numbers when they arrive as
// JSON numbers; a key the data had is never null, one it lacked is.
struct OlderFileProgress {
    OperationProgressDetails details;
    bool paused = false;         // "Pause" present
    bool showPercentage = false; // "showPercentage" present

    static OlderFileProgress fromData(const QVariant &data);
    bool operator==(const OlderFileProgress &) const = default;
};

enum class OlderProgressState {
    Start,
    SizeCalculated,
    InProgress,
    BandwidthChanged,
    Retry,
    Resume,
    Ended,   // one of the four end words: end is set
    Unknown, // a word no window acts on
};

struct OlderBandwidthChange {
    QString key;
    int value = 0;
    bool operator==(const OlderBandwidthChange &) const = default;
};

struct OlderProgressRecord {
    // As sent.
    QString stateWord;
    QVariant data;

    OlderProgressState state = OlderProgressState::Unknown;
    std::optional<RunOutcome> end;             // Ended
    OlderFileProgress progress;                // InProgress
    std::optional<OlderBandwidthChange> bandwidth; // BandwidthChanged with both entries

    static OlderProgressRecord decode(const QString &stateWord, const QVariant &data);
    // The reason a window shows for a cancelled run: the one the daemon
    // sent ("… stopped as the backup service ended.", a cut-off, a low
    // battery), or the user's stop when it sent none; one sentence.
    static QString cancelReasonShown(const QString &reason);
    // The data and the state word as sent (for the views that read them raw).
    QVariantList dataAndState() const { return {data, stateWord}; }
};
