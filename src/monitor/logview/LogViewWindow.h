#pragma once
// The monitor's log window: the period pop-up, the table of operations
// (running ones on top), and the details pane with the session log, its
// summary or a sync run's lists. A thin view of LogViewController.
#include "monitor/logview/LogViewController.h"

#include <QWidget>

class QComboBox;
class QStackedWidget;
class QTabWidget;
class QTableView;
class QTextBrowser;
class QToolButton;
class QUrl;
class AlertAsker;

namespace monitor {

class LogListModel;

class LogViewWindow : public QWidget {
    Q_OBJECT
public:
    LogViewWindow(LogViewController *controller, AlertAsker *asker, QWidget *parent = nullptr);
    ~LogViewWindow() override;

    // Redisplays the chosen period and brings the window up once filled.
    void viewSessionLog();
    QTableView *table() const { return mTable; }
    QTabWidget *tabs() const { return mTabs; }
    QTextBrowser *detailView() const { return mDetailView; }
    QTextBrowser *summaryView() const { return mSummaryView; }
    QComboBox *periodPopup() const { return mPeriod; }
    QToolButton *helpButton() const { return mHelpButton; }
    bool syncPaneShown() const;
    void selectRow(int row);
    QList<int> selectedRows() const;

    // Opens a file with the desktop's default application; replaceable.
    std::function<bool(const QUrl &)> openUrl;
    // Where the export's folder chooser starts; ~/Desktop or the home.
    static QString exportStartFolder();

    // Each asks first; running operations are never deleted.
    void deleteSelected();
    void deleteAllRows();
    void exportSelected();

signals:
    // The user closed the window.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showSelection();
    void linkClicked(const QUrl &url);
    void showLogsWindow();

    LogViewController *mController;
    AlertAsker *mAsker;
    LogListModel *mModel;
    QComboBox *mPeriod;
    QToolButton *mHelpButton;
    QTableView *mTable;
    QStackedWidget *mPanes;
    QTabWidget *mTabs;
    QWidget *mSummaryTab;
    QTextBrowser *mSummaryView;
    QTextBrowser *mDetailView;
    QTabWidget *mSyncTabs;
    QTextBrowser *mSyncViews[4];
    bool mShowRequested = false;
    LogNode mSelected;
};

} // namespace monitor
