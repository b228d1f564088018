#pragma once
// The Restore tab's button row for the source shown, without widgets:
// which of Refresh, Share, Delete, Trash and the snapshot button show, in
// what order, which keep to the left (after a deduplicating account's
// device menu) and which to the right, and where the refresh guide's
// left edge goes. The page lays its buttons out from it.
//
// Storage-service accounts only: a classic account keeps its own row.
#include <QList>

class RestoreButtonRow {
public:
    enum class Layout { OnlineAccount, OnlineDedup, LocalAccount, LocalDedup };
    enum class Button { Refresh, Share, Delete, Trash, Snapshots };
    // Where the refresh guide's left edge is measured from.
    enum class GuideAnchor { Refresh, DeviceMenu };

    static Layout layoutFor(bool localSource, bool dedup);

    // Left to right after the device menu, then left to right at the
    // right end; a button in neither list is hidden.
    QList<Button> leading;
    QList<Button> trailing;
    GuideAnchor guideAnchor = GuideAnchor::Refresh;
    int guideOffset = 0;
    // Points between neighbouring buttons.
    static constexpr int kSpacing = 8;

    static RestoreButtonRow forLayout(Layout layout);
    bool shows(Button button) const { return leading.contains(button) || trailing.contains(button); }
    // The guide's left edge for the anchor's x, kept on a page of that
    // width (the guide's own width given).
    int guideX(int anchorX, int guideWidth, int pageWidth) const;
};
