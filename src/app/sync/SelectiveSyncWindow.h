#pragma once
// "Selective Sync Down": the sync account's folders as a tree with check
// boxes, listed as they are opened ("Loading..." meanwhile). "Save" asks
// before folders leave this computer, writes the selection file and tells
// the monitor ("selectiveSyncPlistDidChange") once the file is written;
// "Cancel" and closing restore the saved states; "No" at the question
// closes without writing and keeps the edits for the next opening. A
// failed listing says "Unable to retrieve the contents. Try again.". The
// tab keeps the window
// (and its tree) between openings: the monitor's "updateSelectiveSyncUI"
// (the account's folders changed elsewhere) makes the next opening list
// the top folder again, and a failed listing makes it rebuild everything.
// A row's context menu
// views the folder on the web, opens its local copy (inside the sync
// folder only) or lists it again.
#include "SelectiveSyncSelection.h"
#include "SyncTreeViewController.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QUrl>

#include <functional>

class AlertAsker;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class ShareLinkRequest;
class SyncRESTListingController;

class SelectiveSyncWindow : public QDialog {
    Q_OBJECT
public:
    SelectiveSyncWindow(AlertAsker *asker, std::function<void(const QString &)> post, QWidget *parent = nullptr);

    // Loads the selection and lists the top folder.
    void initializers();
    // A listing of the folder (or of the top, "/") is under way.
    bool isListing(const QString &path) const;
    // "updateSelectiveSyncUI" was heard: the next opening lists the top
    // folder again (the tab reads and clears the mark).
    void updateSelectiveSyncUI() { mShouldRefresh = true; }
    bool shouldRefreshSWindow() const { return mShouldRefresh; }
    void setRefreshSWindow(bool on) { mShouldRefresh = on; }
    // Lists the top folder again, the listings under way dropped; the
    // selection keeps its entries.
    void CheckForChangesInTree();
    // At each opening: after a failed listing, everything is read and
    // listed anew.
    void checkForRefresh();
    bool listingFailed() const { return mListingFailed; }
    const SelectiveSyncSelection &selection() const { return mSelection; }
    const SyncTreeViewController &model() const { return mController; }
    QTreeWidget *tree() const { return mTree; }
    QString message() const;

    void okBtnAction();
    void cancel();
    // Every way of closing the window but "Save" and "No" at its question
    // (its close button, Escape, a failed listing) restores the saved
    // states: the window is kept for the next opening.
    void reject() override;

    // The context menu of a row (none: the empty area): "View on web",
    // "Open folder" (when the local copy exists) and "Refresh".
    QMenu *contextMenuFor(QTreeWidgetItem *item);
    void viewOnWeb(QTreeWidgetItem *item);
    bool openFolder(QTreeWidgetItem *item);
    void refreshNode(QTreeWidgetItem *item);
    // Browser and file manager (default: the desktop's opener).
    void setUrlOpener(std::function<void(const QUrl &)> opener);
    ShareLinkRequest *webRequest() const { return mWeb; }
    QPushButton *saveButton() const { return mSave; }
    // Shown when the account's top folder holds no folders.
    QLabel *emptyLabel() const { return mEmpty; }

    // The row's "Date Modified" and "Version" texts from the listing's
    // "FileModificationDate" and "VersionInfo".
    static QString dateText(const QString &modified);
    static QString versionText(const QString &version);
    static QString failureText() { return QStringLiteral("Unable to retrieve the contents. Try again."); }
    static QString saveQuestion();
    static QString saveFailedText(const QString &why)
    {
        return QStringLiteral("Your selective sync choices could not be saved: %1").arg(why);
    }

signals:
    void listingFinished(const QString &path, bool ok);

private:
    void list(const QString &path);
    // Drops the listings under way; their answers no longer land.
    void cancelListings();
    QTreeWidgetItem *rowOf(const QString &path) const;
    void refreshChecks();
    void forget(const QString &path);
    void saveChanges();
    QTreeWidgetItem *placeholder(QTreeWidgetItem *parent);

    AlertAsker *mAsker;
    std::function<void(const QString &)> mPost;
    SelectiveSyncSelection mSelection;
    // The rows' states and the click rules; the widget only shows them.
    SyncTreeViewController mController;
    QTreeWidget *mTree;
    QLabel *mMessage;
    QLabel *mEmpty;
    QPushButton *mSave;
    QHash<QString, QTreeWidgetItem *> mItems;
    std::function<void(const QUrl &)> mOpener;
    ShareLinkRequest *mWeb;
    bool mRefreshing = false;
    QList<QPointer<SyncRESTListingController>> mInFlight;
    bool mListingFailed = false;
    // The tree listed from the top again; readSelection: the selection
    // file is read again too (a Refresh keeps the clicks not saved yet).
    void reloadTree(bool readSelection);
    bool mShouldRefresh = false;
};
