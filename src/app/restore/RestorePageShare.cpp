// The Restore tab's share link: the Share button takes the fully ticked
// rows, a row's menu entry takes that row; both open the account's web
// page of the items once the host hands out a token.
#include "RestorePage.h"

#include "shared/ShareLinkRequest.h"
#include "shared/TreeViewController.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "user/User.h"

#include <QPushButton>

namespace {

// The host names the account's items from its top, with a "/" first.
QString serverPath(const QString &path)
{
    return path.startsWith(u'/') ? path : u'/' + path;
}

} // namespace

void RestorePage::buildShareButton()
{
    mShare = new QPushButton(QStringLiteral("Share"), this);
    mShare->setObjectName(QStringLiteral("mShareButton"));
    mShare->setToolTip(QStringLiteral("Share the selected files and folders through a web link"));
    connect(mShare, &QPushButton::clicked, this, [this] {
        mRefreshGuide->hide();
        if (mController->localSource())
            return;
        // Only the rows ticked whole: a partly ticked folder shares nothing.
        QList<ShareItem> items;
        for (const TreeViewNode *node : mController->mController()->getAllSelectedNode())
            items.append(ShareItem{node->fullPath(), node->isAFile});
        shareItems(items, false);
    });
}

void RestorePage::shareItems(const QList<ShareItem> &items, bool fromMenu)
{
    AlertAsker *asker = AlertAsker::installed();
    const QString title = HVLocalizedString(QStringLiteral("ApplicationFullName"));
    if (!User::sharedUser()->isDefaultKey()) {
        // The menu's wording has a blank before the line break.
        if (asker)
            asker->ask(fromMenu ? QStringLiteral("Your account has been configured with a private encryption key. \n"
                                                 "File/folder sharing is allowed only for a default key account.")
                                : QStringLiteral("Your account has been configured with a private encryption key.\n"
                                                 "File/folder sharing is allowed only for a default key account."),
                       title, QStringLiteral("OK"));
        return;
    }
    if (items.isEmpty()) {
        if (asker)
            asker->ask(QStringLiteral("Select file(s)/folder(s) to share."), title, QStringLiteral("OK"));
        return;
    }
    QList<ShareItem> asked = items;
    for (ShareItem &item : asked)
        item.path = serverPath(item.path);
    if (!mShareRequest) {
        mShareRequest = new ShareLinkRequest(this);
        // A deduplicating account's items are on the device the tab shows.
        RemoteViewController *c = mController;
        mShareRequest->setDeviceField([c] {
            if (!HVUtility::isDedupServer())
                return QString();
            return ShareLinkRequest::deviceField(c->devices()->restoreNickName(), c->devices()->restoreDeviceId());
        });
    }
    mShareRequest->share(asked, fromMenu);
}
