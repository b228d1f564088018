#pragma once
// The login views' shared look: the light colours, the title and text
// fonts, primary and secondary buttons, and cut titles that keep their
// full text as tooltip.
#include <QColor>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace LoginLook {

inline const QColor kLinkBlue{39, 108, 186};
inline const QColor kPrimaryBlue{0, 113, 188};
inline const QColor kPressedBlue{0, 73, 122};
inline const QColor kTextGrey{70, 70, 70};
inline const QColor kResendRed{206, 74, 74};
inline const QColor kInactiveGrey{190, 190, 190};
inline const QColor kErrorRed{200, 30, 30};
inline const QColor kBoxGrey{234, 240, 244};

// The text cut to length characters with "..." (the full text as tooltip).
void setTitle(QPushButton *button, const QString &text, int length);
QPushButton *primaryButton(const QString &text, QWidget *parent);
QPushButton *secondaryButton(const QString &text, QWidget *parent);
// A flat button in the link colour, with the pointing hand.
QPushButton *linkButton(const QString &text, QWidget *parent);
QLabel *title(const QString &text, QWidget *parent);
QLabel *errorLabel(QWidget *parent);
// Gives a label the error texts' look (red, centred, wrapped).
void styleAsError(QLabel *label);
void whiteBackground(QWidget *widget);

} // namespace LoginLook
