#pragma once
// The application's style over the platform's: the named colours of the
// light look, the vertical placement of text in its fields, and two
// button kinds chosen by a widget property "buttonKind":
//
//   "kbutton"      no bezel until pressed; pressed, a white rounded bezel
//                  with a grey rim.
//   "centerTitle"  a disabled button keeps its full-strength title.
//
// The style changes nothing for widgets that do not ask for it, so the
// windows built before it look as they did.
#include <QColor>
#include <QProxyStyle>
#include <QRectF>

namespace NamedColors {
// "SideBarColor", "WindowBackgroundColor", "PrimaryButtonsColor",
// "GradientColor", "BoxGradientTopColor", "BoxGradientBottomColor",
// "TwoStepRedBoxColor": their fixed light values; an unknown name gives an
// invalid colour.
QColor color(const QString &name);
} // namespace NamedColors

namespace TextPlacement {
enum class Kind { VerticalSecure, CustomSecure, Centered, MyTextField };
// The y of the title rectangle within bounds b for a text of the height.
qreal titleY(Kind kind, const QRectF &b, qreal textHeight);
// The y of a centred button title whose base rectangle is t in bounds b:
// mirrored inside b and raised by 2 points.
qreal centeredButtonTitleY(const QRectF &b, const QRectF &t);
} // namespace TextPlacement

class SolvaneStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};
