#include "RestoreButtonRow.h"

#include <algorithm>

RestoreButtonRow::Layout RestoreButtonRow::layoutFor(bool localSource, bool dedup)
{
    if (localSource)
        return dedup ? Layout::LocalDedup : Layout::LocalAccount;
    return dedup ? Layout::OnlineDedup : Layout::OnlineAccount;
}

RestoreButtonRow RestoreButtonRow::forLayout(Layout layout)
{
    RestoreButtonRow row;
    switch (layout) {
    case Layout::OnlineAccount:
        // All four at the right end, the trash last.
        row.trailing = {Button::Refresh, Button::Share, Button::Delete, Button::Trash};
        row.guideOffset = -158;
        break;
    case Layout::OnlineDedup:
        // Refresh, Share and Delete follow the device menu; the snapshot
        // button stays beside the trash at the right end.
        row.leading = {Button::Refresh, Button::Share, Button::Delete};
        row.trailing = {Button::Snapshots, Button::Trash};
        row.guideAnchor = GuideAnchor::DeviceMenu;
        row.guideOffset = 45;
        break;
    case Layout::LocalAccount:
    case Layout::LocalDedup:
        // A drive has no trash and shares nothing: Refresh and Delete
        // take the right end.
        row.trailing = {Button::Refresh, Button::Delete};
        row.guideOffset = -158;
        break;
    }
    return row;
}

int RestoreButtonRow::guideX(int anchorX, int guideWidth, int pageWidth) const
{
    return std::clamp(anchorX + guideOffset, 0, std::max(0, pageWidth - guideWidth));
}
