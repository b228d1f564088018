/*
 * Shows a text and lets a single-shot timer empty it, with followText() filtering out repeated
 * lines before they reach setAnimatedText().
 */
#include "interface/SelfClearingLabel.h"

#include "platform/Timing.h"

SelfClearingLabel::SelfClearingLabel(Kind kind, QWidget *parent)
    : QLabel(parent), mKind(kind), mDisplayTimer(new Timing::Timer(this))
{
    mDisplayTimer->setSingleShot(true);
    connect(mDisplayTimer, &Timing::Timer::timeout, this, [this] { setText(QString()); });
}

void SelfClearingLabel::setAnimatedText(const QString &text)
{
    // The text already shown keeps its countdown.
    if (text == this->text())
        return;
    if (!(mKind == Kind::VerificationCode && text.isNull()))
        setText(text);
    mDisplayTimer->stop();
    if (!text.isEmpty())
        mDisplayTimer->start(durationMs(mKind));
}

void SelfClearingLabel::followText(const QString &line)
{
    if (line == mLastHanded)
        return;
    mLastHanded = line;
    // A null line becomes an empty one, because setAnimatedText() would leave a verification code
    // standing on null, and here the label must follow the line and clear.
    setAnimatedText(line.isNull() ? QStringLiteral("") : line);
}

void SelfClearingLabel::setFixedText(const QString &text)
{
    mDisplayTimer->stop();
    setText(text);
}

void SelfClearingLabel::clearNow()
{
    mDisplayTimer->stop();
    setText(QString());
}

bool SelfClearingLabel::isCountingDown() const
{
    return mDisplayTimer->isActive();
}
