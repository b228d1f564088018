#include "monitor/account/DesktopNoteWindow.h"

#include "interface/Gauges.h"
#include "settingskeys/HVLocalizedString.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace monitor {

namespace {

QString text(const QVariantMap &note, const char *key)
{
    return note.value(QLatin1String(key)).toString();
}

QImage picture(const QVariantMap &note, const char *key)
{
    const QVariant v = note.value(QLatin1String(key));
    return v.typeId() == QMetaType::QImage ? v.value<QImage>() : QImage();
}

} // namespace

DesktopNoteWindow::DesktopNoteWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("desktopNoteWindow"));
    setWindowTitle(HVLocalizedString(QStringLiteral("ApplicationFullName")));
    setFixedWidth(kWidth);
    mUser = new QLabel(this);
    mUser->setObjectName(QStringLiteral("desktopNoteUser"));
    mQuota = new QLabel(this);
    mQuota->setObjectName(QStringLiteral("desktopNoteQuota"));
    // The same quota bar as the application's sidebar: its "N %" text,
    // the sliver at 0 and red from 99.
    mLevel = new LevelBar(this);
    mLevel->setObjectName(QStringLiteral("quotaInd"));
    mLevel->setFixedHeight(mLevel->sizeHint().height());
    mTitle = new QLabel(this);
    mTitle->setObjectName(QStringLiteral("desktopNoteTitle"));
    mTitle->setWordWrap(true);
    QFont bold = mTitle->font();
    bold.setBold(true);
    mTitle->setFont(bold);
    mDesc = new QLabel(this);
    mDesc->setObjectName(QStringLiteral("desktopNoteText"));
    mDesc->setWordWrap(true);
    mDesc->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    mLeft = new QLabel(this);
    mLeft->setFixedWidth(120);
    mLeft->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    mUpgrade = new QPushButton(this);
    mUpgrade->setObjectName(QStringLiteral("desktopNoteUpgrade"));
    mPromo = new QPushButton(this);
    mPromo->setObjectName(QStringLiteral("desktopNotePromo"));
    mPromo->setFlat(true);
    mPromo->hide();
    connect(mUpgrade, &QPushButton::clicked, this, &DesktopNoteWindow::upgradeClicked);
    connect(mPromo, &QPushButton::clicked, this, [this] {
        if (mLink.isValid())
            emit linkRequested(mLink);
    });

    auto *header = new QVBoxLayout;
    header->addWidget(mUser);
    header->addWidget(mQuota);
    header->addWidget(mLevel);
    auto *text = new QVBoxLayout;
    text->addWidget(mTitle);
    text->addWidget(mDesc, 1);
    auto *body = new QHBoxLayout;
    body->addWidget(mLeft);
    body->addLayout(text, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addLayout(body, 1);
    layout->addWidget(mPromo, 0, Qt::AlignHCenter);
    layout->addWidget(mUpgrade, 0, Qt::AlignRight);
    resetUpgradeButton();
}

void DesktopNoteWindow::resetUpgradeButton()
{
    mUpgrade->setIcon(QIcon());
    mUpgrade->setText(HVLocalizedString(QStringLiteral("Upgrade Now")));
    mUpgrade->setFixedSize(153, 48);
    mUpgradeOpensLink = false;
}

void DesktopNoteWindow::upgradeClicked()
{
    if (mUpgradeOpensLink) {
        if (mLink.isValid())
            emit linkRequested(mLink);
        return;
    }
    emit upgradeRequested(mUser->text());
}

void DesktopNoteWindow::displayNote(const QVariantMap &note)
{
    mQuota->setText(QStringLiteral("%1 of %2 used").arg(text(note, "UsedQuota"), text(note, "TotalQuota")));
    mLevel->setPercentage(text(note, "PercentageQuota").toInt());
    mUser->setText(text(note, "Username"));
    if (note.contains(QStringLiteral("TITLE")))
        mTitle->setText(text(note, "TITLE"));
    if (note.contains(QStringLiteral("desc")))
        mDesc->setText(text(note, "desc"));
    if (const QImage left = picture(note, "LHS_IMG"); !left.isNull())
        mLeft->setPixmap(QPixmap::fromImage(left));
    // The note's button picture goes on its own button, and on the upgrade
    // button unless that one still reads "Upgrade Now".
    if (const QImage button = picture(note, "Button_IMG"); !button.isNull()) {
        const QPixmap pixmap = QPixmap::fromImage(button);
        mUpgrade->setIcon(QIcon());
        if (mUpgrade->text() != HVLocalizedString(QStringLiteral("Upgrade Now"))) {
            mUpgrade->setIcon(QIcon(pixmap));
            mUpgrade->setIconSize(pixmap.size());
        }
        mPromo->setIcon(QIcon(pixmap));
        mPromo->setIconSize(pixmap.size());
        mPromo->setFixedSize(pixmap.size());
        mPromo->show();
    }
    if (note.contains(QStringLiteral("Button_LINK")))
        mLink = QUrl(text(note, "Button_LINK"));
    // Both buttons open the note's link now.
    mUpgradeOpensLink = true;
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.right() + 1 - width() - 8, area.top() + 28);
    }
    show();
    raise();
}

} // namespace monitor
