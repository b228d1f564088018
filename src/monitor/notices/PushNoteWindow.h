#pragma once
// Where no notification service answers on the session bus, the sync
// helper's notes show in this small borderless window instead: top right,
// 8 px in from the edge and 28 px down, one note at a time (a different
// text replaces it, the same text leaves it), 10 s on screen, 600 s for a
// quota note. A quota note has "Upgrade Now" and a close button and
// ignores other clicks; a "(Click to view)" note reveals its folder when
// clicked; any other note goes away when clicked.
#include <QWidget>

class QLabel;
class QPushButton;

class RoundedBox;

namespace Timing {
class Timer;
}

namespace monitor {

class PushNoteWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 330;
    static constexpr int kHeight = 80;

    enum class Click { Ignored, Hides, Reveals };
    static bool isQuotaNote(const QString &text) { return text.startsWith(QLatin1String("You have exceeded")); }
    static int secondsFor(const QString &text) { return isQuotaNote(text) ? 600 : 10; }
    static Click clickFor(const QString &text);

    explicit PushNoteWindow(QWidget *parent = nullptr);
    void showNote(const QString &text);
    QString message() const;
    // A left or right click on the note.
    void clicked();

    QLabel *messageLabel() const { return mMessage; }
    QPushButton *upgradeButton() const { return mUpgrade; }
    QPushButton *closeButton() const { return mClose; }
    RoundedBox *box() const { return mBox; }

signals:
    void upgradeRequested();
    void revealRequested();
    // Hidden by its timer, a click or its buttons.
    void hidden();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void hideNote();

    RoundedBox *mBox;
    QLabel *mMessage;
    QPushButton *mUpgrade;
    QPushButton *mClose;
    Timing::Timer *mTimer;
};

} // namespace monitor
