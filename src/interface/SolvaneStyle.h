#pragma once
// The application's style over the platform's: the named colours of the
// light look, the vertical placement of text in its fields, and two
// button kinds chosen by a widget property "buttonKind":
//
//   "kbutton"      no bezel until pressed; pressed, a white rounded bezel
//                  with a grey rim.
//   "centerTitle"  a disabled button keeps its full-strength title.
//
// An item view whose property "fixedChecks" is "greyed" draws the check box
// of an item the user cannot tick (a check state, not user-checkable) as a
// disabled one, while the item's text stays as it is.
//
// A line edit asks for one of the text placements with the property
// "textPlacement" ("verticalSecure", "customSecure", "centered",
// "myTextField"; TextPlacement::ask sets it): the style moves its text
// line there, held inside the field so the text is never cut off; a
// "myTextField" also starts its text 6 points in, in slate.
//
// The style changes nothing for widgets that do not ask for it, so the
// windows built before it look as they did.
#include <QColor>
#include <QProxyStyle>
#include <QRect>
#include <QRectF>

#include <optional>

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
// Where a field at `field` (its whole rectangle) draws its text line of
// the height when the platform's contents rectangle is `base`: the
// placement's y, held inside `base`.
QRect contentsRect(Kind kind, const QRect &field, const QRect &base, int textHeight);
// Asks the style for the placement on a field.
void ask(QWidget *field, Kind kind);
// The placement a widget asked for, if any.
std::optional<Kind> askedBy(const QWidget *widget);
// The text colour of a "myTextField".
QColor myTextFieldColor();
} // namespace TextPlacement

class SolvaneStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Over Fusion, the light look both programs draw with.
    SolvaneStyle();
    explicit SolvaneStyle(QStyle *base) : QProxyStyle(base) {}
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const override;
    void polish(QWidget *widget) override;
    using QProxyStyle::polish;
};
