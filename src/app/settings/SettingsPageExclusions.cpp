// The Settings tab's exclusion lists on the page: the excluded paths and the
// name parts shown from the controller, and their buttons' state.
#include "settings/SettingsPage.h"

#include "settings/ArchiveSection.h"
#include "settings/LockImage.h"
#include "settings/SectionHeader.h"
#include "settings/SettingsViewController.h"
#include "settings/VerifySelection.h"
#include "interface/SolvaneStyle.h"
#include "interface/TablesAndCells.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "user/User.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QListWidget>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Gives list exactly count rows, keeping the ones it has: an edit in
// progress survives a refresh.
void resizeList(QListWidget *list, int count)
{
    while (list->count() > count)
        delete list->takeItem(list->count() - 1);
    while (list->count() < count)
        new QListWidgetItem(list);
}

} // namespace

void SettingsPage::refreshExclusions()
{
    const bool was = mRefreshing;
    mRefreshing = true;
    ExcludeViewController *x = mController->exclude();
    mExcludeHidden->setChecked(x->excludeHidden());
    using L = ExcludeViewController::List;
    int total = 0;
    for (L list : {L::System, L::Profile, L::User})
        total += x->rows(list).size();
    resizeList(mPaths, total);
    // Each path shows the desktop's icon of what it is (a folder, a kind of
    // file) at 16 by 16; a name part shows a folder for the local-copy folder's name
    // and a document for every other.
    const QFileIconProvider icons;
    int at = 0;
    for (L list : {L::System, L::Profile, L::User}) {
        const auto &rows = x->rows(list);
        for (int i = 0; i < rows.size(); ++i) {
            QListWidgetItem *item = mPaths->item(at++);
            item->setText(rows[i].name);
            // A path not on this disk (or a pattern) shows a document.
            const QIcon icon = icons.icon(QFileInfo(rows[i].name));
            item->setIcon(icon.isNull() ? icons.icon(QFileIconProvider::File) : icon);
            // A system path's box cannot change while system files stay out.
            const bool fixed = list == L::System && ExcludeViewController::systemPathsFixed();
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | (fixed ? Qt::NoItemFlags : Qt::ItemIsUserCheckable));
            item->setCheckState(rows[i].state ? Qt::Checked : Qt::Unchecked);
            item->setData(Qt::UserRole, int(list));
            item->setData(Qt::UserRole + 1, i);
        }
    }
    const auto &names = x->rows(L::Partial);
    resizeList(mPartial, names.size());
    for (int i = 0; i < names.size(); ++i) {
        QListWidgetItem *item = mPartial->item(i);
        item->setText(names[i].name);
        item->setIcon(icons.icon(names[i].name == ExcludeViewController::defaultPartialNames().constFirst()
                                     ? QFileIconProvider::Folder
                                     : QFileIconProvider::File));
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (!x->partialLocked()) {
            flags |= Qt::ItemIsUserCheckable;
            if (!ExcludeViewController::isDefaultPartialName(names[i].name))
                flags |= Qt::ItemIsEditable;
        }
        item->setFlags(flags);
        item->setCheckState(names[i].state ? Qt::Checked : Qt::Unchecked);
    }
    mAddPartial->setEnabled(!x->partialLocked());
    mAddPartial->setToolTip(x->partialLocked() ? LockImage::lockTip() : QString());
    // The lock's images belong to the names' view.
    mExcludeLock->setVisible(x->lockShown());
    mHeaders[1]->lockImage()->setVisible(x->lockShown());
    refreshExclusionButtons();
    mRefreshing = was;
}

void SettingsPage::refreshExclusionButtons()
{
    ExcludeViewController *x = mController->exclude();
    // Only a path the user added can be removed, and only a name the user
    // added while the names are not locked.
    const QListWidgetItem *path = mPaths->currentItem();
    mRemovePath->setEnabled(path && path->isSelected()
                            && ExcludeViewController::List(path->data(Qt::UserRole).toInt())
                                   == ExcludeViewController::List::User);
    const int row = mPartial->currentRow();
    const auto &names = x->rows(ExcludeViewController::List::Partial);
    mRemovePartial->setEnabled(!x->partialLocked() && row >= 0 && row < names.size()
                               && mPartial->item(row)->isSelected()
                               && !ExcludeViewController::isDefaultPartialName(names[row].name));
}
