/*
 * Works out the geometry of an alert panel as plain values. A caller takes the fixed frames, has
 * the button row placed from its titles, then grows the whole for the message's line count and
 * centres it over a saved window frame. Each step returns a new value and leaves its input as it
 * was; the saved frame text is kept through HVUtility.
 */
#include "interface/AlertPanelLayout.h"

#include "utility/HVUtility.h"

#include <cmath>

namespace AlertPanelLayout {

PanelFrames layoutFrames()
{
    PanelFrames f;
    f.window = {0, 0, 600, 160};
    f.icon = {24, 64.5, 48, 48};
    f.title = {96, 120, 480, 20};
    f.message = {96, kLayoutMessageY, 480, kOneLineHeight};
    f.buttons = {{480, 16, 96, 30}, {376, 16, 96, 30}, {96, 16, 96, 30}};
    return f;
}

int calculateTotalLinesFromText(const QString &text)
{
    int lines = 0;
    // Rounded up: 70 characters give 139 / 70 = 1 line, 71 give 140 / 70 = 2. An empty text splits
    // into one empty piece, so the result is at least 1.
    for (const QString &piece : text.split(QLatin1Char('\n')))
        lines += piece.isEmpty() ? 1 : int((piece.size() + kCharactersPerLine - 1) / kCharactersPerLine);
    return lines;
}

PanelFrames resizedForExtraLines(const PanelFrames &frames, int n, bool reversePanel)
{
    PanelFrames out = frames;
    const Frame &m = frames.message;
    const Frame &icon = frames.icon;
    if (n >= 1) {
        const double d = kLineHeight * n;
        const double height = m.height + d;
        // Two extra lines: d = 36, height 53, y = 44; 53 exceeds the icon's 48, so the field rises
        // by trunc(112.5 - 97) = 15 to 59. One extra line has height 35 and is centred at 64.5 +
        // 13 / 2 = 71.
        double y = m.y - d;
        if (icon.height < height)
            y = y + std::trunc((icon.y + icon.height) - (y + height));   // tops aligned
        else
            y = icon.y + (icon.height - height) / 2;                      // centred on the icon
        out.message = {m.x, y, m.width, height};
        // Lowering by 1.5 d while growing by d moves a frame's middle down by exactly d, as far as
        // the window's lower edge.
        for (Frame &b : out.buttons)
            b = {b.x, b.y - 1.5 * d, b.width, b.height + d};
        out.window = {frames.window.x, frames.window.y - d, frames.window.width, frames.window.height + d};
        return out;
    }
    if (reversePanel || m.y == kLayoutMessageY)
        return out;
    out.message = {m.x, icon.y + (icon.height - kOneLineHeight) / 2, m.width, kOneLineHeight};
    return out;
}

QList<Frame> placeButtons(const QList<Frame> &layout, const QStringList &titles,
                          const std::function<double(const QString &)> &fittedWidth, QList<bool> *visible)
{
    QList<Frame> out = layout;
    QList<bool> shown;
    double shift = 0;
    for (qsizetype i = 0; i < layout.size(); ++i) {
        const QString title = titles.value(i);
        if (title.isEmpty()) {
            shown << (i == 0);
            continue;
        }
        shown << true;
        Frame &b = out[i];
        const Frame &old = layout.at(i);
        const bool third = i == 2;
        if (third) {
            const double width = fittedWidth(title);
            b.width = width;
            b.x = old.x - (shift + width - old.width);
            continue;
        }
        if (title.size() >= 6) {
            const double width = fittedWidth(title);
            // A first title fitted to 120 gives shift 24 and x = 456, right edge still 576; a
            // short second title then moves from 376 to 352, keeping the gap of 8.
            shift += width - old.width;
            b.width = width;
        }
        b.x = old.x - shift;
    }
    if (visible)
        *visible = shown;
    return out;
}

QPointF centerOverFrame(const QString &savedFrame, double panelWidth, double panelHeight)
{
    const QStringList parts = savedFrame.split(QLatin1Char(' '));
    if (parts.size() < 4)
        return {0, 0};
    const double x = parts.at(0).toDouble();
    const double y = parts.at(1).toDouble();
    const double width = parts.at(2).toDouble();
    const double height = parts.at(3).toDouble();
    return {x + width / 2 - panelWidth / 2, y + height / 2 - panelHeight / 2};
}

QString savedMainWindowFrame()
{
    return HVUtility::savedMainWindowFrame();
}

std::optional<Frame> frameOf(const QString &savedFrame)
{
    const QStringList parts = savedFrame.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return std::nullopt;
    Frame f;
    double *values[] = {&f.x, &f.y, &f.width, &f.height};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        *values[i] = parts.at(i).toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (f.width <= 0 || f.height <= 0)
        return std::nullopt;
    return f;
}

bool saveMainWindowFrame(double x, double y, double width, double height)
{
    // Single blanks matter: centerOverFrame keeps empty parts when it splits.
    return HVUtility::saveMainWindowFrame(QStringLiteral("%1 %2 %3 %4").arg(x).arg(y).arg(width).arg(height));
}

} // namespace AlertPanelLayout
