#include "monitor/notices/ClassicResultWindow.h"

#include "interface/MonitorDrawing.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace monitor {

ClassicResultWindow::ClassicResultWindow(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("classicResultWindow"));
    setWindowTitle(HVLocalizedString(QStringLiteral("ApplicationFullName")));
    setStyleSheet(QStringLiteral("#classicResultWindow { background: #f7fcfc; }"
                                 "#resultBox { background: white; border: 1px solid #c8d6df; border-radius: 8px; }"));
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("resultBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    mSummary = new QLabel(box);
    mSummary->setObjectName(QStringLiteral("resultSummary"));
    QFont bold = mSummary->font();
    bold.setBold(true);
    mSummary->setFont(bold);
    mBody = new QLabel(box);
    mBody->setObjectName(QStringLiteral("resultBody"));
    mBody->setWordWrap(true);
    mBody->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mViewLog = new QPushButton(QStringLiteral("View Log"), box);
    mViewLog->setObjectName(QStringLiteral("viewLogButton"));
    auto *close = new QPushButton(QStringLiteral("Close"), box);
    connect(mViewLog, &QPushButton::clicked, this, [this] {
        emit viewLogRequested(mSessionLog);
        hide();
    });
    connect(close, &QPushButton::clicked, this, &QWidget::hide);

    auto *inner = new QVBoxLayout(box);
    inner->addWidget(mSummary);
    inner->addWidget(mBody, 1);
    // The grey rule above the buttons.
    auto *rule = new RuleBox(box);
    rule->setObjectName(QStringLiteral("lineView"));
    rule->setFixedHeight(1);
    inner->addWidget(rule);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(mViewLog);
    buttons->addWidget(close);
    inner->addLayout(buttons);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->addWidget(box);

    const int width = QFontMetrics(mBody->font()).averageCharWidth() * kCharactersPerLine;
    mBody->setMinimumWidth(width);
    mClose = new Timing::Timer(this);
    mClose->setSingleShot(true);
    connect(mClose, &Timing::Timer::timeout, this, &QWidget::hide);
}

void ClassicResultWindow::showResult(const QString &summary, const QString &body, const QString &sessionLog)
{
    mSessionLog = sessionLog;
    mSummary->setText(summary);
    mBody->setText(body);
    const int lines = std::max(2, int(body.size() / kCharactersPerLine) + int(body.count(u'\n')) + 1);
    mBody->setMinimumHeight(lines * kLineHeight);
    mViewLog->setVisible(!sessionLog.isEmpty());
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.right() - width() - 10, area.top() + 10);
    }
    show();
    raise();
    mClose->start(qint64(kShownSeconds) * 1000);
}

} // namespace monitor
