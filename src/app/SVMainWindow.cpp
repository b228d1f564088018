#include "SVMainWindow.h"

#include <QCloseEvent>
#include <QResizeEvent>

#include "SVTabViewController.h"
#include "SidebarAccountLine.h"
#include "interface/AlertPanelLayout.h"
#include "interface/DataTransferRateController.h"
#include "interface/Panels.h"
#include "interface/SendErrorReportController.h"
#include "logging/HVBackupProgressLogger.h"
#include "interface/SidebarDrawing.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>

#include "SidebarRules.h"
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

namespace {
// The page of a tab whose view later work provides.
QWidget *placeholderPage(const QString &title)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *label = new QLabel(title, page);
    QFont font = label->font();
    font.setPointSize(16);
    font.setBold(true);
    label->setFont(font);
    layout->addWidget(label);
    layout->addStretch();
    return page;
}
} // namespace

SVMainWindow::SVMainWindow(SVTabViewController *tabs, QWidget *parent)
    : QMainWindow(parent)
    , mTabs(tabs)
{
    HVUtility::systemAppearanceIsDarkMode();   // the light look
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(HVLocalizedString(QStringLiteral("ApplicationFullName")));
    // The frame the window had when it last moved or was resized; without
    // one it opens centred on the screen, and that frame is saved.
    if (const std::optional<AlertPanelLayout::Frame> saved = AlertPanelLayout::frameOf(AlertPanelLayout::savedMainWindowFrame())) {
        resize(qRound(saved->width), qRound(saved->height));
        move(qRound(saved->x), qRound(saved->y));
    } else {
        // Centred when first shown: only then do the pages give the window
        // its real size (its minimum width is wider than this start size).
        resize(900, 600);
        mCentreWhenShown = true;
        HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(QStringLiteral("Reset User dict"), true);
    }
    // A press on any widget of the window goes to that widget, not to the
    // window: the application-wide filter sees every one first.
    qApp->installEventFilter(this);

    buildHelpMenu();
    // The blue sidebar band and the rule are the window's background.
    auto *central = new MainWindowBackground(this);
    auto *row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSidebar(central));
    row->addLayout(buildContent(central), 1);
    setCentralWidget(central);
    followTabs();
}

// Help: the error-report form and the bandwidth tests.
void SVMainWindow::buildHelpMenu()
{
    QMenu *help = menuBar()->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction *report = help->addAction(QStringLiteral("Send Error Report\u2026"));
    report->setObjectName(QStringLiteral("sendErrorReportAction"));
    connect(report, &QAction::triggered, this, [] { SendErrorReportController::current()->showErrorReportWindow(); });
    // The selected tab's visual help, as the sidebar's toggle gives it.
    QAction *visual = help->addAction(QStringLiteral("Visual Help"));
    visual->setObjectName(QStringLiteral("visualHelpAction"));
    visual->setCheckable(true);
    connect(help, &QMenu::aboutToShow, this, [this, visual] {
        visual->setEnabled(mTabs->isVisualHelpAvailable());
        visual->setChecked(mTabs->isDisplayingVisualHelp());
    });
    connect(visual, &QAction::triggered, this, [this](bool on) { mTabs->displayVisualHelp(on); });
    help->addSeparator();
    QAction *upload = help->addAction(QStringLiteral("Upload Speed"));
    upload->setObjectName(QStringLiteral("uploadSpeedAction"));
    connect(upload, &QAction::triggered, this,
            [] { DataTransferRateController::sharedController()->getUploadTransferRate(); });
    QAction *download = help->addAction(QStringLiteral("Download Speed"));
    download->setObjectName(QStringLiteral("downloadSpeedAction"));
    connect(download, &QAction::triggered, this,
            [] { DataTransferRateController::sharedController()->getDownloadTransferRate(); });
}

// The band on the left: the logo, the search field, the tab list and the
// account line.
QWidget *SVMainWindow::buildSidebar(QWidget *central)
{
    auto *side = new QFrame(central);
    side->setObjectName(QStringLiteral("sidebar"));
    side->setFixedWidth(int(SidebarGeometry::kBandWidth));
    side->setStyleSheet(QStringLiteral("#sidebar { background: transparent; } #sidebar QLabel { color: white; }"));
    // Text on the band is white (the search field keeps its own colours).
    QPalette band = side->palette();
    band.setColor(QPalette::WindowText, Qt::white);
    side->setPalette(band);
    auto *sideLayout = new QVBoxLayout(side);
    // The tab list runs to the band's right edge, so that the selected row's
    // notch opens onto the page; the other parts keep the usual margins.
    const QMargins sideMargins = sideLayout->contentsMargins();
    sideLayout->setContentsMargins(sideMargins.left(), sideMargins.top(), 0, sideMargins.bottom());
    const auto addInset = [&](QWidget *widget, int right, int stretch) {
        auto *inset = new QHBoxLayout;
        inset->setContentsMargins(0, 0, right, 0);
        inset->addWidget(widget);
        sideLayout->addLayout(inset, stretch);
    };
    mName = new QLabel(HVLocalizedString(QStringLiteral("ApplicationFullName")), side);
    QFont nameFont = mName->font();
    nameFont.setPointSize(18);
    nameFont.setBold(true);
    mName->setFont(nameFont);
    // The logo opens the reseller's page in the browser.
    if (const QUrl logo = SidebarRules::logoAddress(); logo.isValid()) {
        mName->setText(QStringLiteral("<a href=\"%1\" style=\"color: white; text-decoration: none;\">%2</a>")
                           .arg(logo.toString(QUrl::FullyEncoded).toHtmlEscaped(), mName->text().toHtmlEscaped()));
        mName->setTextFormat(Qt::RichText);
        mName->setOpenExternalLinks(true);
        mName->setToolTip(logo.toString());
    }
    mName->setObjectName(QStringLiteral("mainLogo"));
    // The logo sits on its own shaded band at the top of the sidebar.
    auto *logoBand = new LogoBand(side);
    logoBand->setObjectName(QStringLiteral("logoBand"));
    auto *logoRow = new QHBoxLayout(logoBand);
    logoRow->setContentsMargins(8, 10, 8, 10);
    logoRow->addWidget(mName);
    addInset(logoBand, sideMargins.right(), 0);
    mSearch = new QLineEdit(side);
    mSearch->setObjectName(QStringLiteral("searchField"));
    mSearch->setPlaceholderText(mTabs->placeholder());
    addInset(mSearch, sideMargins.right(), 0);
    mSidebar = new QListView(side);
    mSidebar->setObjectName(QStringLiteral("tabList"));
    mSidebar->setModel(mTabs->model());
    mSidebar->setFrameShape(QFrame::NoFrame);
    mSidebar->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    mSidebar->viewport()->setAutoFillBackground(false);
    mSidebarDelegate = new SidebarSelectionDelegate(mSidebar);
    mSidebar->setItemDelegate(mSidebarDelegate);
    addInset(mSidebar, 0, 1);
    mAccountLine = new SidebarAccountLine(mTabs, side);
    addInset(mAccountLine, sideMargins.right(), 0);
    return side;
}

// The page column: the line that says the daemon cannot be reached above the
// sign-in page or the tabs' pages.
QVBoxLayout *SVMainWindow::buildContent(QWidget *central)
{
    mContent = new QStackedWidget(central);
    mLoginContainer = new QWidget(mContent);
    mLoginContainer->setObjectName(QStringLiteral("loginContainer"));
    mLoginContainer->setAutoFillBackground(true);
    QPalette white = mLoginContainer->palette();
    white.setColor(QPalette::Window, Qt::white);
    mLoginContainer->setPalette(white);
    new QVBoxLayout(mLoginContainer);
    // The tab stack sits on the tab view's white ground with its strip.
    mTabView = new TabStrip(mContent);
    mTabView->setObjectName(QStringLiteral("tabView"));
    auto *tabLayout = new QVBoxLayout(mTabView);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    // The pages lie on a white panel inside the tab view.
    auto *pagePanel = new WhitePanel(mTabView);
    pagePanel->setObjectName(QStringLiteral("pagePanel"));
    auto *panelLayout = new QVBoxLayout(pagePanel);
    panelLayout->setContentsMargins(1, 4, 1, 4);
    mItems = new QStackedWidget(pagePanel);
    panelLayout->addWidget(mItems);
    tabLayout->addWidget(pagePanel);
    mContent->addWidget(mLoginContainer);
    mContent->addWidget(mTabView);
    // Above whatever the window shows: the line that says the daemon cannot
    // be reached, hidden while the channel is up.
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    mDaemonStatus = new QLabel(central);
    mDaemonStatus->setObjectName(QStringLiteral("daemonStatus"));
    mDaemonStatus->setWordWrap(true);
    mDaemonStatus->setStyleSheet(QStringLiteral("#daemonStatus { background: #fdecea; color: #8a1c1c; padding: 8px; }"));
    mDaemonStatus->hide();
    column->addWidget(mDaemonStatus);
    column->addWidget(mContent, 1);
    return column;
}

void SVMainWindow::followTabs()
{
    rebuildItems();
    connect(mTabs->model(), &QAbstractItemModel::modelReset, this, &SVMainWindow::rebuildItems);
    connect(mTabs, &SVTabViewController::tabItemSelected, this, [this](int item) {
        if (item >= 0 && item < mItems->count())
            mItems->setCurrentIndex(item);
    });
    connect(mTabs, &SVTabViewController::rowSelected, this, [this](int row) {
        mSidebar->setCurrentIndex(mTabs->model()->index(row));
    });
    connect(mTabs, &SVTabViewController::placeholderChanged, mSearch, &QLineEdit::setPlaceholderText);
    connect(mSidebar, &QListView::clicked, this, [this](const QModelIndex &index) { mTabs->selectRow(index.row()); });
    // The arrow keys move the list's current row: the page follows it. A
    // press of the mouse moves it too, and its click selects the row (once).
    connect(mSidebar->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &index) {
        if (index.isValid() && index.row() != mTabs->selectedRow() && QApplication::mouseButtons() == Qt::NoButton)
            mTabs->selectRow(index.row());
    });
    connect(mSearch, &QLineEdit::returnPressed, this, [this] { mTabs->search(mSearch->text()); });
    connect(mTabs, &SVTabViewController::controlsStatusChanged, this, &SVMainWindow::setControlsStatus);
}

void SVMainWindow::setControlsStatus(bool enabled)
{
    mSidebar->setEnabled(enabled);
    mSearch->setEnabled(enabled);
    // The scheduler line (placed by the Scheduler tab): its texts hidden
    // and its button off while the sidebar is disabled.
    if (QWidget *line = findChild<QWidget *>(QStringLiteral("schedulerLine"))) {
        line->setEnabled(enabled);
        for (const char *name : {"schedulerMiniHeading", "nextScheduleString"})
            if (QWidget *text = line->findChild<QWidget *>(QString::fromLatin1(name)))
                text->setVisible(enabled);
    }
}

void SVMainWindow::setDaemonStatus(const QString &text)
{
    mDaemonStatus->setText(text);
    mDaemonStatus->setVisible(!text.isEmpty());
}

QString SVMainWindow::daemonStatus() const
{
    return mDaemonStatus->isVisible() ? mDaemonStatus->text() : QString();
}

// A page a view installed (the placeholders are the window's own).
bool SVMainWindow::isInstalledPage(QWidget *w) const
{
    for (const QPointer<QWidget> &page : std::as_const(mPages))
        if (page == w)
            return true;
    return false;
}

void SVMainWindow::rebuildItems()
{
    while (mItems->count() > 0) {
        QWidget *w = mItems->widget(0);
        mItems->removeWidget(w);
        if (!isInstalledPage(w))
            w->deleteLater();
    }
    const SVTabTable &table = mTabs->table();
    for (int i = 0; i < table.itemCount; ++i) {
        QString title;
        if (i < table.titles.size())
            title = table.titles.at(i);
        else if (i == table.searchItem)
            title = QStringLiteral("Search");
        else if (i == table.trashItem)
            title = QStringLiteral("Trash");
        else if (i == table.localBackupItem)
            title = QStringLiteral("Local Backup");
        QWidget *page = mPages.value(i);
        mItems->addWidget(page ? page : placeholderPage(title));
    }
}

void SVMainWindow::setPage(int item, QWidget *page)
{
    mPages.insert(item, page);
    if (item < 0 || item >= mItems->count()) {
        rebuildItems();
        return;
    }
    QWidget *old = mItems->widget(item);
    if (old == page)
        return;
    // Replaced in place: rebuilding the stack would make every other page
    // current on the way, and a page that is shown starts its work (the
    // Restore tab lists the account) before its tab was ever chosen.
    const int current = mItems->currentIndex();
    mItems->insertWidget(item + 1, page);
    mItems->removeWidget(old);
    if (!isInstalledPage(old))
        old->deleteLater();
    mItems->setCurrentIndex(current);
}

void SVMainWindow::showLoginContainer(QWidget *page)
{
    QLayout *layout = mLoginContainer->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (item->widget() && item->widget() != page)
            item->widget()->hide();
        delete item;
    }
    if (page) {
        page->setParent(mLoginContainer);
        layout->addWidget(page);
        page->show();
    }
    mContent->setCurrentWidget(mLoginContainer);
    mSearch->setVisible(false);
    mSidebar->setEnabled(false);
    mSidebarDelegate->setIsLoggedIn(false);
    mSidebar->viewport()->update();
    mTabs->setAccountLineShown(false);
}

void SVMainWindow::showTabs()
{
    mContent->setCurrentWidget(mTabView);
    mSearch->setVisible(true);
    mSidebar->setEnabled(true);
    mSidebarDelegate->setIsLoggedIn(true);
    mSidebar->viewport()->update();
    mTabs->setAccountLineShown(true);
}

bool SVMainWindow::isShowingLoginContainer() const
{
    return mContent->currentWidget() == mLoginContainer;
}

void SVMainWindow::showEvent(QShowEvent *event)
{
    // Sent before the window is mapped, with its layout's size in force.
    if (std::exchange(mCentreWhenShown, false)) {
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    keepOnScreen();
    AlertPanelLayout::saveMainWindowFrame(x(), y(), width(), height());
    QMainWindow::showEvent(event);
}

void SVMainWindow::keepOnScreen()
{
    // The signed-in pages are wider than the sign-in page: a window that
    // grows to their width, or a frame saved on a larger screen, is moved
    // back so that none of it lies beyond the screen's edges.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = isVisible() ? frameGeometry() : QRect(pos(), size());
    int left = std::min(frame.left(), area.right() + 1 - frame.width());
    int top = std::min(frame.top(), area.bottom() + 1 - frame.height());
    left = std::max(left, area.left());
    top = std::max(top, area.top());
    if (left != frame.left() || top != frame.top())
        move(left, top);
}

void SVMainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    saveFrame();
}

void SVMainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (isVisible() && (event->size().width() > event->oldSize().width() || event->size().height() > event->oldSize().height()))
        keepOnScreen();
    saveFrame();
}

void SVMainWindow::saveFrame()
{
    if (!isVisible())
        return;
    // The outer frame's place and the window's own size: the size a
    // restore gives back, so that the window does not grow by its frame at
    // every start.
    const QRect f = frameGeometry();
    AlertPanelLayout::saveMainWindowFrame(f.x(), f.y(), width(), height());
}

bool SVMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && !mPressHooks.empty() && watched->isWidgetType()) {
        auto *press = static_cast<QMouseEvent *>(event);
        if ((press->button() == Qt::LeftButton || press->button() == Qt::RightButton)
            && static_cast<QWidget *>(watched)->window() == this
            // A press no widget takes is offered to each parent in turn, as
            // a copy with the same time and place: it counts once.
            && !(press->timestamp() == mLastPressTime && press->globalPosition() == mLastPressAt)) {
            mLastPressTime = press->timestamp();
            mLastPressAt = press->globalPosition();
            // Hooks may add hooks; walk a copy.
            const std::vector<PressHook> hooks = mPressHooks;
            for (const PressHook &hook : hooks)
                hook(*press);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void SVMainWindow::closeEvent(QCloseEvent *event)
{
    if (!mCloseGuard || mCloseDecided) {
        QMainWindow::closeEvent(event);
        return;
    }
    // The rules may ask first: the window stays until they answer. An
    // answer given at once is this close's own: closing again from inside
    // this close would do nothing, and the window would stay open.
    auto answeredNow = std::make_shared<int>(-1);
    auto deciding = std::make_shared<bool>(true);
    mCloseGuard([self = QPointer<SVMainWindow>(this), answeredNow, deciding](bool close) {
        if (*deciding) {
            *answeredNow = close ? 1 : 0;
            return;
        }
        if (!self || !close)
            return;
        self->mCloseDecided = true;
        self->close();
    });
    *deciding = false;
    if (*answeredNow == 1) {
        mCloseDecided = true;
        QMainWindow::closeEvent(event);
        event->accept();
        return;
    }
    event->ignore();
}
