#pragma once
// A label whose text disappears by itself: 7 seconds after it was set for
// a verification code, 15 seconds for a notice. Setting the text already
// shown does not restart the countdown; a new text gets a full countdown;
// an empty text clears at once and leaves no timer. A verification-code
// label given a null text keeps what it shows and stops its countdown. The
// countdown runs on the timing layer, whose timers also fire while a modal
// dialog is open.
#include <QLabel>

namespace Timing {
class Timer;
}

class SelfClearingLabel : public QLabel {
    Q_OBJECT
public:
    enum class Kind { VerificationCode, Notice };
    explicit SelfClearingLabel(Kind kind, QWidget *parent = nullptr);

    // How long a text stays (ms).
    static qint64 durationMs(Kind kind) { return kind == Kind::VerificationCode ? 7000 : 15000; }

    void setAnimatedText(const QString &text);
    bool isCountingDown() const;
    // For a view that hands its current line on every refresh: only a line
    // that differs from the one handed last is shown (with a full
    // countdown), so a text that cleared itself does not come back with
    // the next refresh of an unchanged line.
    void followText(const QString &line);
    // A text that stays: any countdown stops.
    void setFixedText(const QString &text);
    // Empty at once (a sign-out); the line handed last stays known, so it
    // comes back only once it changes.
    void clearNow();

private:
    Kind mKind;
    QString mLastHanded;
    Timing::Timer *mDisplayTimer;
};
