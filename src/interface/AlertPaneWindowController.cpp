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

#include <cmath>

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

int AlertPaneWindowController::displayMessage(const QString &message, const QString &title, bool modal)
{
    return display(message, title, modal);
}

int AlertPaneWindowController::displayReverseAlertMessage(const QString &message, const QString &title, bool modal)
{
    return display(message, title, modal);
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

int AlertPaneWindowController::display(const QString &message, const QString &title, bool modal)
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        return NoAnswer;
    mIsModal = modal;
    mButtonClicked = NoAnswer;
    if (mIcon->pixmap().isNull()) {
        QIcon icon = QApplication::windowIcon();
        if (icon.isNull())
            icon = style()->standardIcon(QStyle::SP_MessageBoxInformation);
        mIcon->setPixmap(icon.pixmap(48, 48));
    }
    mMessage->setText(message);
    mTitle->setText(title);
    mTitle->setVisible(!mReverse);
    setWindowTitle(title);

    AlertPanelLayout::PanelFrames frames = AlertPanelLayout::layoutFrames();
    frames.buttons = mButtonFrames;
    const double layoutHeight = frames.window.height;
    const int lines = AlertPanelLayout::calculateTotalLinesFromText(message);
    applyFrames(AlertPanelLayout::resizedForExtraLines(frames, lines - 1, mReverse), layoutHeight);

    // Over the main window's saved frame; where none is saved, the
    // platform's usual place.
    const QString saved = AlertPanelLayout::savedMainWindowFrame();
    if (!saved.isEmpty()) {
        const QPointF at = AlertPanelLayout::centerOverFrame(saved, width(), height());
        move(at.toPoint());
    }
    if (!modal) {
        setModal(false);
        show();
        raise();
        activateWindow();
        return -1;
    }
    setModal(true);
    exec();
    hide();
    return mButtonClicked;
}

void AlertPaneWindowController::buttonClicked(int index)
{
    if (mReverse)
        mButtonClicked = index == 0 ? 0 : 1;
    else
        mButtonClicked = index == 0 ? 1 : index == 1 ? 0 : -1;
    if (mIsModal) {
        accept();
        return;
    }
    hide();
    if (onClick)
        onClick(mButtonClicked);
}

int AlertPaneWindowController::ask(const QString &message, const QString &title, const QString &defaultButton,
                                   const QString &alternateButton, const QString &otherButton)
{
    initWithDefaultButton(defaultButton, alternateButton, otherButton);
    return displayMessage(message, title, true);
}

int AlertPaneWindowController::askReverse(const QString &message, const QString &title, const QString &firstButton,
                                          const QString &secondButton)
{
    initReverseAlert(firstButton, secondButton);
    return displayReverseAlertMessage(message, title, true);
}
