// The widget parts of the interface helpers.
#include "utility/HVUtility.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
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
