/*
 * Folds and unfolds one content widget: clicks on the arrow and on the rest of the header both
 * reach setExpanded, which updates arrow, tooltip and content together.
 */
#include "settings/SectionHeader.h"

#include "settings/LockImage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

SectionHeader::SectionHeader(const QString &title, const QString &name, QWidget *content, QWidget *parent)
    : SettingsHeader(parent)
    , mContent(content)
    , mButton(new QToolButton)
    , mTitle(new QLabel(title))
    , mName(name)
{
    setObjectName(name + QStringLiteral("Header"));
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    QFont bold = mTitle->font();
    bold.setBold(true);
    mTitle->setFont(bold);
    mButton->setObjectName(name + QStringLiteral("Expand"));
    mButton->setAutoRaise(true);
    row->addWidget(mTitle);
    row->addStretch();
    row->addWidget(mButton);
    connect(mButton, &QToolButton::clicked, this, &SectionHeader::toggle);
    // The state is set first, so setExpanded sees no change and emits nothing, yet still sets the
    // arrow, the tooltip and the content's visibility.
    setIsExpanded(true);
    setExpanded(true);
}

LockImage *SectionHeader::lockImage()
{
    if (!mLock) {
        mLock = new LockImage(mName + QStringLiteral("Lock"), this);
        // Index 1 lies between the title at 0 and the stretch, so the lock stands right beside the
        // title; the cast relies on the constructor's QHBoxLayout.
        static_cast<QHBoxLayout *>(layout())->insertWidget(1, mLock);
    }
    return mLock;
}

void SectionHeader::setExpanded(bool on)
{
    // Compared before setIsExpanded overwrites the old state.
    const bool changed = on != isExpanded();
    setIsExpanded(on);
    update();
    mButton->setArrowType(on ? Qt::UpArrow : Qt::DownArrow);
    mButton->setToolTip(on ? QStringLiteral("Collapse") : QStringLiteral("Expand"));
    if (mContent)
        mContent->setVisible(on);
    if (changed)
        emit expandedChanged(on);
}

void SectionHeader::mousePressEvent(QMouseEvent *event)
{
    // The title passes its clicks on to the header.
    if (event->button() == Qt::LeftButton) {
        toggle();
        event->accept();
        return;
    }
    SettingsHeader::mousePressEvent(event);
}
