#include "LoginLook.h"

#include <QLabel>
#include <QPushButton>

namespace LoginLook {

void setTitle(QPushButton *button, const QString &text, int length)
{
    button->setText(text.size() > length ? text.left(length) + QStringLiteral("...") : text);
    button->setToolTip(text);
}

QPushButton *primaryButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setMinimumHeight(34);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 4px; padding: 6px 18px; }"
                                         "QPushButton:pressed { background: %2; }"
                                         "QPushButton:disabled { background: %3; }")
                              .arg(kPrimaryBlue.name(), kPressedBlue.name(), kInactiveGrey.name()));
    return button;
}

QPushButton *secondaryButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setMinimumHeight(34);
    button->setStyleSheet(QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %1; "
                                         "border-radius: 4px; padding: 6px 18px; }"
                                         "QPushButton:pressed { background: rgb(169, 214, 244); }")
                              .arg(kPrimaryBlue.name()));
    return button;
}

QLabel *title(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(13);
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

QLabel *errorLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    styleAsError(label);
    return label;
}

void styleAsError(QLabel *label)
{
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QPalette red = label->palette();
    red.setColor(QPalette::WindowText, kErrorRed);
    label->setPalette(red);
}

void whiteBackground(QWidget *widget)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
}

QPushButton *linkButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, kLinkBlue);
    button->setPalette(palette);
    return button;
}

} // namespace LoginLook
