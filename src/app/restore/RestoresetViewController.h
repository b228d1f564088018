#pragma once
// RestoresetViewController: the restore-set table beside the restore
// browser, without its widgets. Rows are the restore set's paths in the
// set's own order; rows are removed (after a panel listing them, or all at
// once after a question), and one row's properties are shown (Get Info
// through the utility's properties command).
//
// Removing every row clears the whole selection of the tree; removing some
// unticks them, saves the set and reloads the browser.
#include "vorn/VornItemControllers.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class AlertAsker;
class RemoteViewController;

class RestoresetViewController : public QObject, public VornGetInfoControllerDelegateProtocol {
    Q_OBJECT
public:
    struct MenuState {
        bool getInfo = false;
        bool remove = false;
        bool removeAll = false;
        // Get Info is left out of the menu while a Wi-Fi drive is the
        // local source.
        bool getInfoShown = true;
    };

    explicit RestoresetViewController(RemoteViewController *owner, QObject *parent = nullptr);
    ~RestoresetViewController() override;

    void setAsker(AlertAsker *asker) { mAsker = asker; }
    // Tests fetch the properties through this (the utility's controller by default).
    void setInfoControllerFactory(std::function<std::unique_ptr<VornGetInfoController>()> make) { mMake = std::move(make); }

    QStringList rows() const;
    // What each row shows: the item's name, with as many of the folders
    // above it as tell it from another row of the same name ("plan.txt"
    // twice becomes "Documents/plan.txt" and "Projects/plan.txt").
    static QStringList shownNames(const QStringList &paths);
    bool placeholderShown() const { return rows().isEmpty(); }
    // The contextual menu: nothing selected leaves only "remove all" (and
    // only with rows); Get Info needs one clicked row and not two selected.
    MenuState menuState(const QList<int> &selected, int clicked) const;

    // ---- Removal ---------------------------------------------------------------
    // The paths of those rows become the panel's list (one a line); empty
    // when no row is chosen (no panel then).
    QString deleteIndexes(const QList<int> &selected);
    QString pendingRemoval() const { return mPending; }
    // The panel's Delete and its cancel.
    void deleteChosenItems();
    void doNotDeleteSelectedItems() { mPending.clear(); }
    // Asks, then clears the whole selection.
    void deleteAllItems();
    // Without the panel (after a put back).
    void removeContentsFromRestoreSetWithDetails(const QStringList &paths);

    // ---- Get Info ----------------------------------------------------------------
    void getInfo(int row);
    bool infoRunning() const { return bool(mInfo); }
    static QString propertiesText(const QVariantMap &properties, const QString &path);

    void didFetchProperties(const QVariantMap &properties, const QString &path) override;
    void unableToFetchPropertiesforFile(const QString &path, const QString &error) override;
    // The local drive's answer (its catalogue's properties).
    void FolderSizeCalculationDidFinishSuccessfully(QObject *controller, const QVariantMap &output) override;
    void FolderSizeCalculationDidFailWithError(const QString &error, QObject *controller) override;

    // The text of the local drive's answer for the item at path.
    static QString localInfoText(const QVariantMap &output, const QString &path);
    // How long a failed local answer's message stays before it is cleared.
    int messageClearMs = 5000;

signals:
    // The busy indicator of the owner with its operation name.
    void busyChanged(bool busy, const QString &operation);
    // A text for the user (the properties, a failure).
    void shown(const QString &text);

private:
    void show(const QString &text);
    void endInfo();

    RemoteViewController *mOwner;
    AlertAsker *mAsker = nullptr;
    std::function<std::unique_ptr<VornGetInfoController>()> mMake;
    std::unique_ptr<VornGetInfoController> mInfo;
    QString mPending;
    QString mLocalInfoPath;
};
