#include "monitor/notices/PushNoteWindow.h"

#include "interface/MonitorDrawing.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace monitor {

PushNoteWindow::Click PushNoteWindow::clickFor(const QString &text)
{
    if (isQuotaNote(text))
        return Click::Ignored;   // only its buttons act
    return text.contains(QLatin1String("(Click to view)")) ? Click::Reveals : Click::Hides;
}

PushNoteWindow::PushNoteWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("pushNoteWindow"));
    setWindowTitle(QStringLiteral("%1 Sync").arg(HVLocalizedString(QStringLiteral("ApplicationFullName"))));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kWidth, kHeight);
    // The window itself is clear; the kit's dark rounded box is its whole
    // content, so the corners outside the box stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("#pushNoteMessage { color: rgb(235, 235, 235); font-size: 12px; }"
                                 "QPushButton { color: white; background: rgba(0, 0, 0, 204); border: none; "
                                 "padding: 2px 6px; }"));
    mBox = new RoundedBox(this);
    mBox->setObjectName(QStringLiteral("pushNoteBox"));
    mBox->setGeometry(0, 0, kWidth, kHeight);
    auto *icon = new QLabel(mBox);
    icon->setPixmap(QApplication::windowIcon().isNull()
                        ? style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32)
                        : QApplication::windowIcon().pixmap(32, 32));
    icon->setFixedWidth(48);
    icon->setAlignment(Qt::AlignCenter);
    mMessage = new QLabel(mBox);
    mMessage->setObjectName(QStringLiteral("pushNoteMessage"));
    mMessage->setWordWrap(true);
    mMessage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    mClose = new QPushButton(QStringLiteral("\u00d7"), mBox);
    mClose->setObjectName(QStringLiteral("pushNoteClose"));
    mClose->setFixedSize(16, 16);
    mClose->setStyleSheet(QStringLiteral("padding: 0px;"));
    mUpgrade = new QPushButton(HVLocalizedString(QStringLiteral("Upgrade Now")), mBox);
    mUpgrade->setObjectName(QStringLiteral("pushNoteUpgrade"));
    connect(mClose, &QPushButton::clicked, this, &PushNoteWindow::hideNote);
    connect(mUpgrade, &QPushButton::clicked, this, [this] {
        emit upgradeRequested();
        hideNote();
    });

    auto *side = new QVBoxLayout;
    side->setContentsMargins(0, 0, 0, 0);
    side->addWidget(mClose, 0, Qt::AlignLeft | Qt::AlignTop);
    side->addWidget(icon, 1);
    auto *text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->addWidget(mMessage, 1);
    text->addWidget(mUpgrade, 0, Qt::AlignRight);
    auto *layout = new QHBoxLayout(mBox);
    layout->setContentsMargins(4, 4, 8, 6);
    layout->addLayout(side);
    layout->addLayout(text, 1);

    mTimer = new Timing::Timer(this);
    mTimer->setSingleShot(true);
    connect(mTimer, &Timing::Timer::timeout, this, &PushNoteWindow::hideNote);
}

QString PushNoteWindow::message() const
{
    return mMessage->text();
}

void PushNoteWindow::showNote(const QString &text)
{
    if (text.isEmpty() || (isVisible() && text == message()))
        return;
    mTimer->stop();
    mMessage->setText(text);
    mMessage->setToolTip(text);
    const bool quota = isQuotaNote(text);
    mClose->setVisible(quota);
    mUpgrade->setVisible(quota);
    setCursor(clickFor(text) == Click::Reveals ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.right() + 1 - kWidth - 8, area.top() + 28);
    }
    show();
    raise();
    mTimer->start(qint64(secondsFor(text)) * 1000);
}

void PushNoteWindow::clicked()
{
    switch (clickFor(message())) {
    case Click::Ignored:
        return;
    case Click::Reveals:
        emit revealRequested();
        break;
    case Click::Hides:
        break;
    }
    hideNote();
}

void PushNoteWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        clicked();
}

void PushNoteWindow::enterEvent(QEnterEvent *)
{
    // A note that can be clicked shows its whole text in bold under the pointer.
    if (clickFor(message()) != Click::Reveals)
        return;
    QFont font = mMessage->font();
    font.setBold(true);
    mMessage->setFont(font);
}

void PushNoteWindow::leaveEvent(QEvent *)
{
    QFont font = mMessage->font();
    font.setBold(false);
    mMessage->setFont(font);
}

void PushNoteWindow::hideNote()
{
    mTimer->stop();
    hide();
    mMessage->clear();
    emit hidden();
}

} // namespace monitor
