// The widget parts of the interface helpers.
#include "utility/HVUtility.h"

#include "interface/SolvaneStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

bool HVUtility::systemAppearanceIsDarkMode()
{
    // The windows are drawn for the light look only, whatever the desktop's
    // theme: the application takes the light standard palette.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        static bool applied = false;
        if (!applied) {
            // The program's own style already draws over Fusion; replacing
            // it would drop its button kinds and text placements.
            if (!qobject_cast<SolvaneStyle *>(QApplication::style()))
                if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
                    QApplication::setStyle(fusion);
            QApplication::setPalette(QApplication::style()->standardPalette());
            applied = true;
        }
    }
    return false;
}

void HVUtility::setSwitchButtonState(bool on, QAbstractButton *button)
{
    if (!button)
        return;
    systemAppearanceIsDarkMode();
    const QString image = on ? QStringLiteral("Switch_button_on") : QStringLiteral("Switch_button_off");
    const QString alternate = on ? QStringLiteral("Switch_alternate_button_on") : QStringLiteral("Switch_alternate_button_off");
    // The images are resources of the program that draws the switch.
    QIcon icon(QStringLiteral(":/images/%1.png").arg(image));
    icon.addFile(QStringLiteral(":/images/%1.png").arg(alternate), QSize(), QIcon::Active);
    button->setIcon(icon);
    button->setProperty("image", image);
    button->setProperty("alternateImage", alternate);
    button->setCheckable(true);
    button->setChecked(on);
}

void HVUtility::setButton(QAbstractButton *button, const QString &title, quint32 argbColor, const QString &fontName,
                          double size, Qt::Alignment alignment, int length)
{
    if (!button)
        return;
    if (qobject_cast<QPushButton *>(button))
        button->setToolTip(buttonToolTip(title));
    button->setText(buttonTitle(title, length));
    QFont font(fontName);
    if (size > 0)
        font.setPointSizeF(size);
    button->setFont(font);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, QColor::fromRgba(argbColor));
    button->setPalette(palette);
    const char *align = (alignment & Qt::AlignLeft) ? "left" : (alignment & Qt::AlignRight) ? "right" : "center";
    button->setStyleSheet(QStringLiteral("text-align: %1;").arg(QLatin1String(align)));
}

bool HVUtility::isFrontWindow(const QWidget *window)
{
    if (!window)
        return false;
    if (const QWidget *active = QApplication::activeWindow())
        return active == window->window();
    // Without an active window, the first shown top-level one counts.
    for (const QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            return w == window->window();
    return false;
}

QIcon HVUtility::lockIcon(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(80, 94, 104);
    // The shackle: an arch over the upper half.
    QPen pen(ink, qMax(1.5, side / 9.0));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF arch(side * 0.28, side * 0.08, side * 0.44, side * 0.56);
    painter.drawArc(arch, 0, 180 * 16);
    painter.drawLine(QPointF(arch.left(), arch.center().y()), QPointF(arch.left(), side * 0.46));
    painter.drawLine(QPointF(arch.right(), arch.center().y()), QPointF(arch.right(), side * 0.46));
    // The body.
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawRoundedRect(QRectF(side * 0.16, side * 0.44, side * 0.68, side * 0.5), side * 0.08, side * 0.08);
    painter.end();
    return QIcon(pixmap);
}
