#pragma once
// The arithmetic of the alert panel, kept apart from its widgets so that it
// is tested without a display. Frames are (x, y, width, height) with y
// growing upwards from the bottom of the panel, as the panel's layout is
// drawn; the widget turns them into Qt's top-down geometry.
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace AlertPanelLayout {

struct Frame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Frame &other) const = default;
};

// The panel's frames at their layout positions: the message field sits at
// y = 80 with the one-line height 17.
struct PanelFrames {
    Frame window;
    Frame title;
    Frame message;
    Frame icon;
    // Default, alternate and other button (main panel), or first and second
    // (reverse panel, the third unused).
    QList<Frame> buttons;
};
PanelFrames layoutFrames();
inline constexpr double kLayoutMessageY = 80;
inline constexpr double kOneLineHeight = 17;
inline constexpr double kLineHeight = 18;
inline constexpr int kCharactersPerLine = 70;

// Lines a message takes: each piece between "\n" counts ceil(length / 70)
// lines, an empty piece one.
int calculateTotalLinesFromText(const QString &text);

// Grows the panel for n lines beyond the first (resizeWindowFromTextLength).
// The main panel's rule for n <= 0 puts a field that left its layout place
// back at one line centred on the icon; the reverse panel does nothing then.
PanelFrames resizedForExtraLines(const PanelFrames &frames, int extraLines, bool reversePanel = false);

// Places a row of buttons whose titles were set: a title of 6 or more
// characters is sized to fit (fittedWidth) and the buttons keep their right
// edges by moving left by the running growth; the other (third) button is
// always sized. An empty title hides its button (the first keeps the
// layout's title and frame). visible receives which buttons show.
QList<Frame> placeButtons(const QList<Frame> &layout, const QStringList &titles,
                          const std::function<double(const QString &)> &fittedWidth, QList<bool> *visible);

// Where a panel of the given size goes: centred over the main window frame
// saved as "x y width height" (the first four numbers of the text); (0, 0)
// when the text has fewer than four parts.
QPointF centerOverFrame(const QString &savedFrame, double panelWidth, double panelHeight);

// The saved main-window frame text (HVUtility::savedMainWindowFrame: the
// application's preference file, the one the monitor's windows centre on);
// an empty text when there is none.
QString savedMainWindowFrame();
// The frame in a saved text ("x y width height ..."): none when the text
// has fewer than four numbers or no area.
std::optional<Frame> frameOf(const QString &savedFrame);
// Writes the main window's frame there (the application does so whenever
// its window moves or is resized).
bool saveMainWindowFrame(double x, double y, double width, double height);

} // namespace AlertPanelLayout
