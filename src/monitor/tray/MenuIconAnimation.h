#pragma once
// The status icon's sync animation: while the sync helper reports work in
// progress the icon cycles through five sync frames, one every 0.17 s.
// Headless: it says which frame to show; the tray draws it.
#include <QObject>
#include <QStringList>

namespace Timing {
class Timer;
}

namespace monitor {

class MenuIconAnimation : public QObject {
    Q_OBJECT
public:
    static constexpr int kFrameMs = 170;

    explicit MenuIconAnimation(QObject *parent = nullptr);

    void setAnimatingIcons(const QStringList &frames);
    QStringList animatingIcons() const { return mFrames; }
    // The frame shown last (the first one before the animation starts).
    QString displayIcon() const { return mDisplayIcon; }

    // Restarts from the current frame; a second start replaces the timer.
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const;

    // The frame names, in the order shown: "sync_menucol5" … "sync_menucol1"
    // in colour, "sync_menubw5" … "sync_menubw1" in monochrome, each with
    // "_alt" on a dark desktop.
    static QStringList syncFrames(bool monochrome, bool dark);

signals:
    void frameShown(const QString &frame);

private:
    void animateIcons();

    QStringList mFrames;
    QString mDisplayIcon;
    int mIconIndex = 0;
    Timing::Timer *mAnimationTimer = nullptr;
};

} // namespace monitor
