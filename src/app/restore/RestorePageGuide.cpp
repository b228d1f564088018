// The Restore tab's guide: three pictures pointing at the tree, the restore
// row and the button row, placed again whenever the page or the guide's
// state changes.
#include "RestorePage.h"

#include "RestoreGuidePicture.h"
#include "user/User.h"

#include <QPushButton>
#include <QResizeEvent>
#include <QTreeView>

// The guide's pictures: in the tree, at the restore row, at the button row.
void RestorePage::buildGuide()
{
    mGuide = new RestoreGuide(this);
    using Arrow = RestoreGuidePicture::Arrow;
    mGuideTree = new RestoreGuidePicture(QStringLiteral("mImgView1"), QStringLiteral("Tick the files and folders you want back."),
                                         Arrow::Up, this);
    mGuideRestoreRow = new RestoreGuidePicture(
        QStringLiteral("mImgView2"), QStringLiteral("Choose where they go, then click Restore."), Arrow::Down, this);
    mGuideButtonRow = new RestoreGuidePicture(
        QStringLiteral("mImgView3"), QStringLiteral("Refresh the list, delete ticked items or open the trash."), Arrow::Up, this);
    connect(mGuide, &RestoreGuide::changed, this, &RestorePage::placeGuide);
}

void RestorePage::displayGuide(bool show)
{
    RemoteViewController *c = mController;
    if (show && !mGuide->remoteGuideCalledOnce())
        c->displayRefreshGuide(false);
    mGuide->displayGuide(show, c->localSource() || c->mIsLocalDiskRestore, !User::sharedUser()->isVornUser());
}

void RestorePage::placeGuide()
{
    // Each picture's arrow tip at the point given; the bubble kept on the
    // page.
    const auto place = [this](RestoreGuidePicture *picture, bool shown, QPoint tip) {
        picture->setVisible(shown);
        if (!shown)
            return;
        picture->resize(picture->sizeHint());
        QPoint at(tip.x() - RestoreGuidePicture::defaultArrowX(), tip.y());
        at.setX(qBound(0, at.x(), qMax(0, width() - picture->width())));
        at.setY(qBound(0, at.y(), qMax(0, height() - picture->height())));
        picture->move(at);
        picture->setArrowX(tip.x() - at.x());
        picture->raise();
    };
    // In the tree, 20 points in from its top left.
    const QPoint tree = mTree->mapTo(this, QPoint(20 + RestoreGuidePicture::defaultArrowX(), 20));
    place(mGuideTree, mGuide->treePictureShown() && mTree->isVisible(), tree);
    // Above the Restore button, pointing at its middle.
    const QPoint restore = mRestore->mapTo(this, QPoint(mRestore->width() / 2, 0));
    place(mGuideRestoreRow, mGuide->restoreRowPictureShown(),
          QPoint(restore.x(), restore.y() - mGuideRestoreRow->sizeHint().height() - 2));
    // Beside the row of buttons, pointing at its first button from the
    // left: below the row it would cover the tree's column headers. Below
    // it only where the row leaves no room at its left.
    QPushButton *first = nullptr;
    for (RestoreButtonRow::Button b : mShownRow.leading + mShownRow.trailing)
        if (QPushButton *button = buttonFor(b); button && button->isVisible() && !first)
            first = button;
    const bool rowShown = mGuide->buttonRowPictureShown() && first;
    mGuideButtonRow->setArrow(RestoreGuidePicture::Arrow::Right);
    const QPoint left = first ? first->mapTo(this, QPoint(-2, first->height() / 2)) : QPoint();
    if (rowShown && left.x() - mGuideButtonRow->width() >= 0) {
        mGuideButtonRow->setVisible(true);
        mGuideButtonRow->move(left.x() - mGuideButtonRow->width(), left.y() - mGuideButtonRow->height() / 2);
        mGuideButtonRow->raise();
        return;
    }
    mGuideButtonRow->setArrow(RestoreGuidePicture::Arrow::Up);
    const QPoint row = first ? first->mapTo(this, QPoint(first->width() / 2, first->height())) : QPoint();
    place(mGuideButtonRow, rowShown, QPoint(row.x(), row.y() + 2));
}

void RestorePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeGuide();
}
