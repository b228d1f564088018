#pragma once
// What the job runner's progress window would show, without a display:
// the daemon runs as a system service, so the "window" is this state,
// fed by the run's "Progress" frames and read by whoever asks (traces,
// tests, a client that registers late).
//
// The labels are held as the texts a window would show: engine one's retry
// label reads "Retrying..." while that engine is marked for a retry,
// engine two's file label "Retrying...." (four dots), and a retry is
// pending while either does. The marks are the engine driver's own (it
// publishes them after every read of its engines), never guessed from the
// frames, so that what the labels say is what the run decides on: an
// engine stays marked while it waits and after its restart until it
// writes a record again, whatever the other engine writes meanwhile.
//
// Tabs: 0 while the run prepares its lists, 1 once files move.
#include <QString>
#include <QVariantMap>

class RunnerProgressModel {
public:
    static const QString &engineOneRetryText(); // "Retrying..."
    static const QString &engineTwoRetryText(); // "Retrying...."

    // The model of the runner's current run.
    static RunnerProgressModel &forTheRun();

    // One "Progress" frame of the run ({"type", "State", "data"}); frames
    // of another type change nothing. "Start" begins a new run.
    void take(const QVariantMap &frame);
    // The named pieces, as the frames carry them.
    void started(const QString &operation);
    void progress(const QVariantMap &data);
    // engine: 0 or 1; a retry starts (the labels follow retryMarks).
    void retrying(int engine);
    // The driver's retry marks of engine one and engine two.
    void retryMarks(bool engineOne, bool engineTwo);
    void ended(const QString &state, const QString &errorText);

    // The decisions a running engine's end reads.
    bool engineOneRetrying() const { return retryLabel == engineOneRetryText(); }
    bool engineTwoRetrying() const { return engineTwoFileLabel == engineTwoRetryText(); }
    bool retryPending() const { return engineOneRetrying() || engineTwoRetrying(); }

    // The window's texts and state.
    bool open = false;
    bool restore = false;
    int tabIndex = 0;
    QString title;
    QString fileName;        // the shared file line
    QString fileSize;
    QString transferMode;
    bool fileLineVisible = false;
    QString retryLabel;       // engine one's retry
    QString engineTwoFileLabel;
    QString statusText;       // "<done> out of <total> (<speed>/s)"
    QString percentText;      // "42%"
    int level = 0;            // 0..100
    bool percentVisible = false;
    QString estimatedTime;    // "hh:mm:ss", "—" when it cannot be told yet
    QString elapsedTime;
    // The run's last word: what its end said.
    QString endText;
    QString endState;
    // The sync pause button: its title and image ("SV_pause.png" while
    // sync runs, "SV_resume.png", untitled, while it is paused).
    QString syncPauseTitle = QStringLiteral(" ");
    QString syncPauseImage = QStringLiteral("SV_pause.png");
    void setSyncPauseButtonTitle(bool syncPaused);
};
