#include "interface/AlertPaneWindowController.h"

#include "utility/HVUtility.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QWindow>

#include <cmath>
#include <utility>

namespace {
QPointer<AlertPaneWindowController> gCurrent;

// Room beside a title inside a button sized to fit it.
constexpr int kButtonPadding = 28;
constexpr int kButtonHeight = 30;

QRect topDown(const AlertPanelLayout::Frame &f, double windowHeight)
{
    return QRect(int(std::lround(f.x)), int(std::lround(windowHeight - (f.y + f.height))), int(std::lround(f.width)),
                 int(std::lround(f.height)));
}
} // namespace

AlertPaneWindowController::AlertPaneWindowController(QWidget *parent)
    : QDialog(parent)
{
    HVUtility::systemAppearanceIsDarkMode();   // the light look
    setObjectName(QStringLiteral("AlertPanel"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    mIcon = new QLabel(this);
    mIcon->setObjectName(QStringLiteral("icon"));
    mTitle = new QLabel(this);
    mTitle->setObjectName(QStringLiteral("title"));
    QFont bold = mTitle->font();
    bold.setBold(true);
    mTitle->setFont(bold);
    mMessage = new QLabel(this);
    mMessage->setObjectName(QStringLiteral("message"));
    mMessage->setWordWrap(true);
    mMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    mMessage->setTextInteractionFlags(Qt::NoTextInteraction);
    for (int i = 0; i < 3; ++i) {
        auto *b = new QPushButton(this);
        b->setObjectName(QStringLiteral("button%1").arg(i));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, i] { buttonClicked(i); });
        mButtons << b;
    }
    // Closed without a click (Escape, the window's close button, a newer
    // panel): the question answers nothing.
    connect(this, &QDialog::finished, this, [this] {
        if (mAnswered)
            answer(NoAnswer);
    });
    initWithDefaultButton(QString());
}

AlertPaneWindowController::~AlertPaneWindowController() = default;

AlertPaneWindowController *AlertPaneWindowController::current()
{
    return gCurrent.data();
}

void AlertPaneWindowController::initWithDefaultButton(const QString &defaultTitle, const QString &alternateTitle,
                                                      const QString &otherTitle)
{
    prepare(false, {defaultTitle, alternateTitle, otherTitle});
}

void AlertPaneWindowController::initReverseAlert(const QString &firstTitle, const QString &secondTitle)
{
    prepare(true, {firstTitle, secondTitle});
}

void AlertPaneWindowController::prepare(bool reverse, const QStringList &titles)
{
    // Only the newest panel is on screen.
    if (gCurrent && gCurrent != this && gCurrent->isVisible())
        gCurrent->reject();
    gCurrent = this;
    mReverse = reverse;
    const AlertPanelLayout::PanelFrames layout = AlertPanelLayout::layoutFrames();
    QList<AlertPanelLayout::Frame> frames = layout.buttons;
    if (reverse)
        frames.removeLast();
    const QFontMetrics metrics(mButtons.first()->font());
    QStringList shown = titles;
    if (shown.value(0).isEmpty())
        shown[0] = QStringLiteral("OK");
    mButtonFrames = AlertPanelLayout::placeButtons(
        frames, shown, [&](const QString &t) { return double(metrics.horizontalAdvance(t) + kButtonPadding); },
        &mVisible);
    for (int i = 0; i < 3; ++i) {
        QPushButton *b = mButtons.at(i);
        const bool visible = mVisible.value(i);
        b->setVisible(visible);
        b->setText(shown.value(i));
        b->setDefault(false);
    }
    // The highlighted button: the default one, or on the reverse panel the
    // second when it shows.
    QPushButton *highlighted = (reverse && mVisible.value(1)) ? mButtons.at(1) : mButtons.at(0);
    highlighted->setDefault(true);
    highlighted->setFocus();
}

void AlertPaneWindowController::displayMessage(const QString &message, const QString &title, Answered answered)
{
    display(message, title, std::move(answered));
}

void AlertPaneWindowController::displayReverseAlertMessage(const QString &message, const QString &title,
                                                           Answered answered)
{
    display(message, title, std::move(answered));
}

void AlertPaneWindowController::applyFrames(const AlertPanelLayout::PanelFrames &frames, double layoutWindowHeight)
{
    // The layout's views keep their distance from the panel's top while it
    // grows, so every frame is measured from the height it had before.
    setFixedSize(int(std::lround(frames.window.width)), int(std::lround(frames.window.height)));
    mIcon->setGeometry(topDown(frames.icon, layoutWindowHeight));
    mTitle->setGeometry(topDown(frames.title, layoutWindowHeight));
    mMessage->setGeometry(topDown(frames.message, layoutWindowHeight));
    for (int i = 0; i < 3; ++i) {
        if (i >= mButtonFrames.size())
            continue;
        // The button is drawn at its own height in the middle of its frame.
        QRect r = topDown(frames.buttons.value(i), layoutWindowHeight);
        const int h = std::min(r.height(), kButtonHeight);
        mButtons.at(i)->setGeometry(r.x(), r.y() + (r.height() - h) / 2, r.width(), h);
    }
}

void AlertPaneWindowController::display(const QString &message, const QString &title, Answered answered)
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        if (answered)
            answered(NoAnswer);
        return;
    }
    // A question still open is displaced by this one: it answers nothing.
    if (mAnswered)
        answer(NoAnswer);
    if (mIcon->pixmap().isNull()) {
        QIcon icon = QApplication::windowIcon();
        if (icon.isNull())
            icon = style()->standardIcon(QStyle::SP_MessageBoxInformation);
        mIcon->setPixmap(icon.pixmap(48, 48));
    }
    mMessage->setText(message);
    // The reverse panel has no title line; both name what asks in the
    // window's own title.
    mTitle->setText(title);
    mTitle->setVisible(!mReverse);
    setWindowTitle(title);

    AlertPanelLayout::PanelFrames frames = AlertPanelLayout::layoutFrames();
    frames.buttons = mButtonFrames;
    const double layoutHeight = frames.window.height;
    const int lines = AlertPanelLayout::calculateTotalLinesFromText(message);
    applyFrames(AlertPanelLayout::resizedForExtraLines(frames, lines - 1, mReverse), layoutHeight);

    // Over the main window's saved frame; at the screen's origin where none
    // is saved or it is not a whole frame.
    move(AlertPanelLayout::centerOverFrame(AlertPanelLayout::savedMainWindowFrame(), width(), height()).toPoint());
    // Modal to the window the user works in, which stays drawn and whose
    // event loop goes on: the answer comes back through the callback.
    QWidget *over = QApplication::activeWindow();
    if (!over || over == this) {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != this && w->isVisible() && !w->isMinimized() && !qobject_cast<QDialog *>(w)) {
                over = w;
                break;
            }
    }
    winId();
    if (QWindow *own = windowHandle())
        own->setTransientParent(over && over != this ? over->windowHandle() : nullptr);
    mAnswered = answered ? std::move(answered) : Answered([](int) {});
    open();
    raise();
    activateWindow();
}

void AlertPaneWindowController::answer(int code)
{
    Answered answered = std::exchange(mAnswered, Answered());
    if (isVisible())
        done(code == NoAnswer ? QDialog::Rejected : QDialog::Accepted);
    if (answered)
        answered(code);
}

void AlertPaneWindowController::buttonClicked(int index)
{
    if (!mAnswered)
        return;
    if (mReverse)
        answer(index == 0 ? 0 : 1);
    else
        answer(index == 0 ? 1 : index == 1 ? 0 : -1);
}

void AlertPaneWindowController::ask(const QString &message, const QString &title, const QString &defaultButton,
                                    const QString &alternateButton, const QString &otherButton, Answered answered)
{
    if (mAnswered)
        answer(NoAnswer);
    initWithDefaultButton(defaultButton, alternateButton, otherButton);
    displayMessage(message, title, std::move(answered));
}

void AlertPaneWindowController::askReverse(const QString &message, const QString &title, const QString &firstButton,
                                           const QString &secondButton, Answered answered)
{
    if (mAnswered)
        answer(NoAnswer);
    initReverseAlert(firstButton, secondButton);
    displayReverseAlertMessage(message, title, std::move(answered));
}
