// The restore tree browser's running folder listings: each one's controller
// and its hold on the controls, shared by the browser's source files that
// start, end and stop them.
#pragma once

#include "RemoteViewController.h"
#include "vorn/VornListingController.h"
#include "vorn/VornRESTListingController.h"

#include <QPointer>

#include <memory>
#include <utility>

// One running listing's hold on the source, device and (the Refresh
// button's) Refresh controls: taken when the listing starts, given back
// when it goes, by whichever way it goes.
class RemoteViewController::ListingHold {
public:
    ListingHold(RemoteViewController *owner, bool byRefreshButton)
        : mOwner(owner), mByRefreshButton(byRefreshButton)
    {
        ++owner->mListingHolds;
        if (byRefreshButton)
            ++owner->mRefreshHolds;
        owner->holdsChanged();
    }
    ~ListingHold() { release(); }
    ListingHold(const ListingHold &) = delete;
    ListingHold &operator=(const ListingHold &) = delete;
    bool byRefreshButton() const { return mByRefreshButton; }
    void release()
    {
        RemoteViewController *owner = std::exchange(mOwner, nullptr);
        if (!owner)
            return;
        --owner->mListingHolds;
        if (mByRefreshButton)
            --owner->mRefreshHolds;
        owner->holdsChanged();
    }

private:
    QPointer<RemoteViewController> mOwner;
    bool mByRefreshButton;
};

struct RemoteViewController::Lister {
    std::unique_ptr<VornListingController> utility;
    std::unique_ptr<VornRESTListingController> web;
    std::unique_ptr<ListingHold> hold;
    bool byRefreshButton() const { return hold && hold->byRefreshButton(); }
    QObject *object() const { return utility ? static_cast<QObject *>(utility.get()) : web.get(); }
    QString rootPath() const { return utility ? utility->rootPath() : web->rootPath(); }
    QList<ListingEntry> fileList() const { return utility ? utility->fileList() : web->fileList(); }
};
