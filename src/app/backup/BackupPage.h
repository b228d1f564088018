#pragma once
// The Backup tab: the selection tree, Backup Now, and the progress panel in
// place of the tree while a backup runs, with the summary when it ends.
// BackupTab owns the controllers (headless) and the thin page over them.
#include "ArchiveCleanupFlow.h"
#include "BackupViewController.h"
#include "FileSystemController.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class ArchiveCleanupWindows;
class ProgressPanel;
class QDialog;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTextEdit;
class QTreeView;
class SelectionTreeModel;

class BackupPage : public QWidget {
    Q_OBJECT
public:
    BackupPage(FileSystemController *tree, BackupViewController *pane, QWidget *parent = nullptr,
               ArchiveCleanupFlow *cleanup = nullptr);

    QTreeView *treeView() const { return mTree; }
    SelectionTreeModel *model() const { return mModel; }
    QPushButton *backupNowButton() const { return mBackupNow; }
    ProgressPanel *progressPanel() const { return mPanel; }
    QDialog *summaryPanel() const { return mSummary; }
    QTextEdit *summaryText() const { return mSummaryText; }
    QLabel *circularProgress() const { return mCircular; }
    // "Archive Cleanup" and its windows (null without a cleanup flow).
    QPushButton *archiveCleanupButton() const { return mArchiveCleanup; }
    ArchiveCleanupWindows *archiveCleanupWindows() const { return mCleanupWindows; }

    // Saves the ticks as the backup set, then starts the backup; a set that
    // cannot be saved starts nothing.
    void backupNow();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void showSummary();

    FileSystemController *mFs;
    BackupViewController *mPane;
    SelectionTreeModel *mModel;
    QTreeView *mTree;
    QStackedWidget *mStack;
    ProgressPanel *mPanel;
    QPushButton *mBackupNow;
    QPushButton *mArchiveCleanup = nullptr;
    ArchiveCleanupWindows *mCleanupWindows = nullptr;
    QLabel *mCircular;
    QLabel *mComputer;
    QDialog *mSummary;
    QTextEdit *mSummaryText;
    bool mLoaded = false;
};

class BackupTab : public QObject {
    // The page is deleted with the tab unless a window took it over.
    Q_OBJECT
public:
    explicit BackupTab(QObject *parent = nullptr);
    ~BackupTab() override;

    FileSystemController *tree() { return &mFs; }
    BackupViewController *pane() { return &mPane; }
    ArchiveCleanupFlow *cleanup() { return &mCleanup; }
    // The page, created on first use; the main window takes ownership.
    BackupPage *page();

private:
    FileSystemController mFs;
    BackupViewController mPane;
    ArchiveCleanupFlow mCleanup;
    QPointer<BackupPage> mPage;
};
