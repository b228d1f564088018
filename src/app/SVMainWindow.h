#pragma once
// The main window, built in code: the sidebar (name, tab list, search
// field) beside a stack of the login container and the tab items. It only
// shows what the tab controller chooses and saves its frame whenever it
// moves or is resized (the alert panel centres itself over it).
#include <QHash>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QVBoxLayout;
class SidebarAccountLine;
class SidebarSelectionDelegate;
class SVTabViewController;
class TabStrip;

class SVMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit SVMainWindow(SVTabViewController *tabs, QWidget *parent = nullptr);

    // The login view (or the log viewer) in the container, the tab bar's
    // controls hidden and the list disabled; or the tabs after sign-in.
    void showLoginContainer(QWidget *page);
    void showTabs();
    bool isShowingLoginContainer() const;

    QListView *sidebar() const { return mSidebar; }
    // Draws the selected row's bar only while an account is signed in.
    SidebarSelectionDelegate *sidebarDelegate() const { return mSidebarDelegate; }
    QLineEdit *searchField() const { return mSearch; }
    // The account line at the sidebar's foot.
    SidebarAccountLine *accountLine() const { return mAccountLine; }
    QStackedWidget *tabItems() const { return mItems; }
    QWidget *loginContainer() const { return mLoginContainer; }
    // A view's page in place of a tab item's placeholder; it stays when the
    // tab items are rebuilt for another account kind.
    void setPage(int item, QWidget *page);
    // The sidebar's list, search field and scheduler line on or off.
    void setControlsStatus(bool enabled);
    // The line above the content that says why the daemon cannot be
    // reached; an empty text hides it.
    void setDaemonStatus(const QString &text);
    QString daemonStatus() const;

    // Decides each close of the window: the guard answers later through
    // its callback (true closes). Without a guard the window just closes.
    using CloseGuard = std::function<void(std::function<void(bool)>)>;
    void setCloseGuard(CloseGuard guard) { mCloseGuard = std::move(guard); }

    // Called, in the order added, for every left or right mouse press
    // anywhere in this window before the press is delivered: the shell's
    // transient pop-ups close on any click in the main window.
    using PressHook = std::function<void(const QMouseEvent &)>;
    void addPressHook(PressHook hook) { mPressHooks.push_back(std::move(hook)); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildHelpMenu();
    QWidget *buildSidebar(QWidget *central);
    QVBoxLayout *buildContent(QWidget *central);
    void followTabs();
    void saveFrame();
    void keepOnScreen();
    void rebuildItems();
    bool isInstalledPage(QWidget *w) const;

    SVTabViewController *mTabs;
    bool mCentreWhenShown = false;
    QListView *mSidebar = nullptr;
    SidebarSelectionDelegate *mSidebarDelegate = nullptr;
    QLineEdit *mSearch = nullptr;
    QLabel *mName = nullptr;
    SidebarAccountLine *mAccountLine = nullptr;
    QStackedWidget *mContent = nullptr;
    QStackedWidget *mItems = nullptr;
    TabStrip *mTabView = nullptr;
    QWidget *mLoginContainer = nullptr;
    QLabel *mDaemonStatus = nullptr;
    QHash<int, QPointer<QWidget>> mPages;
    CloseGuard mCloseGuard;
    bool mCloseDecided = false;
    std::vector<PressHook> mPressHooks;
    quint64 mLastPressTime = 0;
    QPointF mLastPressAt;
};
