#include "interface/SolvaneStyle.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QLineEdit>
#include <QWidget>

#include <algorithm>

#include <cmath>

namespace NamedColors {

QColor color(const QString &name)
{
    static const QHash<QString, QColor> colors{
        {QStringLiteral("SideBarColor"), QColor(0, 113, 188)},
        {QStringLiteral("WindowBackgroundColor"), QColor(Qt::white)},
        {QStringLiteral("PrimaryButtonsColor"), QColor(0, 113, 188)},
        {QStringLiteral("GradientColor"), QColor(0, 94, 156)},
        {QStringLiteral("BoxGradientTopColor"), QColor(234, 240, 244)},
        {QStringLiteral("BoxGradientBottomColor"), QColor(Qt::white)},
        {QStringLiteral("TwoStepRedBoxColor"), QColor(206, 74, 74)},
    };
    return colors.value(name);
}

} // namespace NamedColors

namespace TextPlacement {

qreal titleY(Kind kind, const QRectF &b, qreal textHeight)
{
    switch (kind) {
    case Kind::VerticalSecure:
    case Kind::CustomSecure:
        return b.height() / 2 - textHeight / 2 - 5;
    case Kind::Centered:
        return std::ceil(b.height() / 2 - textHeight / 2 - 5);
    case Kind::MyTextField:
        return (b.y() - 0.5) + (b.height() - textHeight) / 5;
    }
    return b.y();
}

qreal centeredButtonTitleY(const QRectF &b, const QRectF &t)
{
    return std::ceil((b.y() + b.height()) - ((t.y() - b.y()) + t.height()) - 2);
}

namespace {
const char *const kPlacementNames[] = {"verticalSecure", "customSecure", "centered", "myTextField"};
} // namespace

QRect contentsRect(Kind kind, const QRect &field, const QRect &base, int textHeight)
{
    const qreal wanted = field.y() + titleY(kind, QRectF(0, 0, field.width(), field.height()), textHeight);
    const int lowest = std::max(base.top(), base.bottom() + 1 - textHeight);
    const int y = std::clamp(int(std::lround(wanted)), base.top(), lowest);
    QRect line(base.x(), y, base.width(), textHeight);
    if (kind == Kind::MyTextField)
        line.adjust(6, 0, 0, 0);
    return line;
}

void ask(QWidget *field, Kind kind)
{
    field->setProperty("textPlacement", QString::fromLatin1(kPlacementNames[int(kind)]));
}

std::optional<Kind> askedBy(const QWidget *widget)
{
    if (!widget)
        return std::nullopt;
    const QString name = widget->property("textPlacement").toString();
    for (int i = 0; i < 4; ++i)
        if (name == QLatin1String(kPlacementNames[i]))
            return Kind(i);
    return std::nullopt;
}

QColor myTextFieldColor()
{
    return QColor::fromRgbF(0.2f, 0.3f, 0.35f);
}

} // namespace TextPlacement

namespace {

QString kindOf(const QWidget *widget)
{
    return widget ? widget->property("buttonKind").toString() : QString();
}

} // namespace

void SolvaneStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                 const QWidget *widget) const
{
    if (element == PE_PanelButtonCommand && kindOf(widget) == QLatin1String("kbutton")) {
        if (!(option->state & (State_Sunken | State_On)))
            return;   // no bezel until pressed
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath bezel;
        bezel.addRoundedRect(QRectF(option->rect).adjusted(0.75, 0.75, -0.75, -0.75), 5.5, 4.5);
        painter->fillPath(bezel, Qt::white);
        painter->setPen(QPen(Qt::gray, 1.5));
        painter->drawPath(bezel);
        painter->restore();
        return;
    }
    if (element == PE_IndicatorItemViewItemCheck && widget
        && widget->property("fixedChecks").toString() == QLatin1String("greyed")) {
        const auto *item = qstyleoption_cast<const QStyleOptionViewItem *>(option);
        if (item && item->index.isValid() && !(item->index.flags() & Qt::ItemIsUserCheckable)) {
            QStyleOptionViewItem fixed = *item;
            fixed.state &= ~State_Enabled;
            fixed.palette.setCurrentColorGroup(QPalette::Disabled);
            QProxyStyle::drawPrimitive(element, &fixed, painter, widget);
            return;
        }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void SolvaneStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    if (element == CE_PushButtonLabel && kindOf(widget) == QLatin1String("centerTitle")) {
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            QStyleOptionButton label = *button;
            if (!(option->state & State_Enabled)) {
                // A disabled button keeps its full-strength title.
                label.state |= State_Enabled;
                label.palette.setCurrentColorGroup(QPalette::Active);
                label.palette.setColor(QPalette::Disabled, QPalette::ButtonText,
                                       button->palette.color(QPalette::Active, QPalette::ButtonText));
            }
            // The title line mirrored in the button (the room above it goes
            // below) and raised 2 points.
            const QRectF bounds = widget ? QRectF(widget->rect()) : QRectF(button->rect);
            const int textHeight = button->fontMetrics.height();
            const QRectF title(button->rect.x(), button->rect.y() + (button->rect.height() - textHeight) / 2.0,
                               button->rect.width(), textHeight);
            label.rect = QRect(button->rect.x(), int(TextPlacement::centeredButtonTitleY(bounds, title)),
                               button->rect.width(), textHeight);
            QProxyStyle::drawControl(element, &label, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

SolvaneStyle::SolvaneStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QRect SolvaneStyle::subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const
{
    const QRect base = QProxyStyle::subElementRect(element, option, widget);
    if (element != SE_LineEditContents)
        return base;
    const std::optional<TextPlacement::Kind> kind = TextPlacement::askedBy(widget);
    if (!kind)
        return base;
    return TextPlacement::contentsRect(*kind, option->rect, base, option->fontMetrics.height());
}

void SolvaneStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    if (qobject_cast<QLineEdit *>(widget) && TextPlacement::askedBy(widget) == TextPlacement::Kind::MyTextField) {
        QPalette slate = widget->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            slate.setColor(group, QPalette::Text, TextPlacement::myTextFieldColor());
        widget->setPalette(slate);
    }
}
