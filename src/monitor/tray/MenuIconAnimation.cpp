/*
 * Steps through a list of frame names on a timer and emits each name for the tray to draw. The
 * caller sets the frames first and then starts, since starting neither loads nor rewinds them.
 */
#include "monitor/tray/MenuIconAnimation.h"

#include "platform/Timing.h"

namespace monitor {

MenuIconAnimation::MenuIconAnimation(QObject *parent) : QObject(parent) {}

void MenuIconAnimation::setAnimatingIcons(const QStringList &frames)
{
    mFrames = frames;
    mIconIndex = 0;
    mDisplayIcon = frames.value(0);
}

void MenuIconAnimation::startAnimation()
{
    // The old timer goes first, so two never tick at once; deleting a null one does nothing.
    stopAnimation();
    mAnimationTimer = new Timing::Timer(this);
    mAnimationTimer->setInterval(kFrameMs);
    connect(mAnimationTimer, &Timing::Timer::timeout, this, &MenuIconAnimation::animateIcons);
    mAnimationTimer->start();
}

void MenuIconAnimation::stopAnimation()
{
    delete mAnimationTimer;
    mAnimationTimer = nullptr;
}

bool MenuIconAnimation::isAnimating() const
{
    return mAnimationTimer != nullptr;
}

void MenuIconAnimation::animateIcons()
{
    // An empty list must leave here, or the modulo below would divide by zero.
    if (mFrames.isEmpty())
        return;
    if (mIconIndex < mFrames.size()) {
        mDisplayIcon = mFrames.at(mIconIndex);
        emit frameShown(mDisplayIcon);
    }
    // Wraps within the list: with five frames, index 4 goes back to 0.
    mIconIndex = (mIconIndex + 1) % mFrames.size();
}

QStringList MenuIconAnimation::syncFrames(bool monochrome, bool dark)
{
    QStringList frames;
    for (int n = 5; n >= 1; --n)
        frames.append(QStringLiteral("sync_menu%1%2%3")
                          .arg(monochrome ? QStringLiteral("bw") : QStringLiteral("col"))
                          .arg(n)
                          .arg(dark ? QStringLiteral("_alt") : QString()));
    return frames;
}

} // namespace monitor
