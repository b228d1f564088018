#pragma once
// Where no notification service answers on the session bus, a job's result
// shows in this small window instead: top right of the screen's available
// area, one result at a time (a newer one replaces it), closed after 120 s.
// "View Log", for a job result with a session log, opens that log.
#include <QWidget>

class QLabel;
class QPushButton;

namespace Timing {
class Timer;
}

namespace monitor {

class ClassicResultWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShownSeconds = 120;
    // The text box: 70 characters a line, 18 points a line.
    static constexpr int kCharactersPerLine = 70;
    static constexpr int kLineHeight = 18;

    explicit ClassicResultWindow(QWidget *parent = nullptr);
    // sessionLog: the job's session log; "" shows no "View Log".
    void showResult(const QString &summary, const QString &body, const QString &sessionLog = QString());

    QLabel *summaryLabel() const { return mSummary; }
    QLabel *bodyLabel() const { return mBody; }
    QPushButton *viewLogButton() const { return mViewLog; }

signals:
    void viewLogRequested(const QString &sessionLog);

private:
    QLabel *mSummary;
    QLabel *mBody;
    QPushButton *mViewLog;
    QString mSessionLog;
    Timing::Timer *mClose;
};

} // namespace monitor
