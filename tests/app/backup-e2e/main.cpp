// The Backup tab end to end, as the application does it, for the test of
// the same name: run as root, it drops to the user "nobody", signs in
// through the login view, connects the real channel client, opens the
// Backup tab offscreen, ticks the given folders in the tree and presses
// Backup Now, then follows the daemon's frames in the pane until the
// summary. With --control it presses Pause, Resume and Stop instead, each
// once the daemon has answered the one before.
//
// Prints one JSON line: the summary text, whether a percentage and the file
// line were shown, the actions sent, and the last completion frame.
// Exit 0 when done, 1 on a failed sign-in, 2 on a time-out.
//
// backup-e2e-app <user> <password> <screenshot folder> <folder>... [--control]
#include "BackupPage.h"
#include "LoginHandOver.h"
#include "LoginView.h"
#include "LoginViewController.h"
#include "PostLoginStart.h"
#include "SelectionTreeModel.h"

#include "CoreOperationRouter.h"
#include "channel/DaemonChannelClient.h"
#include "interface/ProgressPanel.h"
#include "platform/Paths.h"
#include "utility/Program.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {
bool dropToNobody()
{
    if (::geteuid() != 0)
        return true;
    const passwd *pw = ::getpwuid(65534);
    return pw && ::setgroups(0, nullptr) == 0 && ::setgid(pw->pw_gid) == 0 && ::setuid(pw->pw_uid) == 0;
}

// Opens the tree down to a stored path, waiting for each folder to load.
bool openTo(BackupPage &page, FileSystemController &fs, const QString &stored)
{
    SelectionTreeModel *model = page.model();
    const QString target = fs.volumeNames().toDisplay(stored);
    QString path = fs.volumeNames().startupPath();
    const QStringList parts = stored.mid(1).split(QLatin1Char('/'));
    for (int i = 0; i < parts.size(); ++i) {
        const QModelIndex index = model->indexForPath(path);
        if (!index.isValid())
            return false;
        page.treeView()->expand(index);
        if (model->canFetchMore(index))
            model->fetchMore(index);
        QElapsedTimer timer;
        timer.start();
        while (model->rowCount(index) == 0 && timer.elapsed() < 20000)
            QTest::qWait(20);
        path += QLatin1Char('/') + parts.at(i);
    }
    return path == target && model->indexForPath(target).isValid();
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 5 || !dropToNobody())
        return 3;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());
    QApplication app(argc, argv);
    Program::setKind(ProgramKind::Application);
    const QString user = QString::fromUtf8(argv[1]);
    const QString password = QString::fromUtf8(argv[2]);
    const QString shots = QString::fromUtf8(argv[3]);
    QStringList folders;
    bool control = false;
    for (int i = 4; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--control")
            control = true;
        else
            folders << QString::fromUtf8(argv[i]);
    }

    DaemonChannelClient channel;
    PostLoginStart start(&channel);
    LoginView view;
    LoginHandOver handOver(view.controller(), &start, Paths::currentUserName());
    view.resize(460, 480);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return 4;

    BackupTab tab;
    BackupViewController *pane = tab.pane();
    CoreOperationRouter router(&channel, ShellViews{.backup = pane}, Paths::currentUserName());
    QJsonArray actions;
    pane->setSender([&](const QVariantMap &request) {
        actions.append(request.value(QStringLiteral("actionType")).toInt());
        return router.sendDataToDaemonForCoreOperationWithDetails(request);
    });
    QJsonObject completion;
    QJsonArray progressTypes;
    QJsonObject lastProgress;
    QObject::connect(&channel, &DaemonChannel::frameReceived, &app, [&](const QJsonObject &frame) {
        if (frame.value(QStringLiteral("type")).toString() != QLatin1String("operationProgress"))
            return;
        progressTypes.append(frame.value(QStringLiteral("progressType")).toInt());
        if (frame.value(QStringLiteral("progressType")).toInt() == 1)
            lastProgress = frame;
        if (frame.value(QStringLiteral("progressType")).toInt() == 6)
            completion = frame;
        router.didReceiveIPCMessageOperationForProgress(frame);
    });

    int result = 2;
    bool shownPercentage = false, shownFileLine = false, midShot = false;
    QString summary;
    BackupPage *page = tab.page();
    page->resize(820, 560);
    const auto finish = [&](int code) {
        const QJsonObject out{{"summary", summary},     {"percentage", shownPercentage}, {"fileLine", shownFileLine},
                              {"actions", actions},     {"completion", completion},      {"idle", !pane->progressShown() && pane->backupNowEnabled()},
                              {"progressTypes", progressTypes}, {"lastProgress", lastProgress}};
        std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        result = code;
        app.exit(code);
    };
    QObject::connect(pane, &BackupViewController::changed, &app, [&] {
        if (!pane->progress()->percentageText().isEmpty())
            shownPercentage = true;
        const QString line = pane->progress()->filePath();
        const bool hasLine = line.contains(QLatin1String("  (")) && line.endsWith(QLatin1Char(')'));
        shownFileLine = shownFileLine || hasLine;
        // The mid-run picture shows both at once.
        if (hasLine && !pane->progress()->percentageText().isEmpty() && !midShot && pane->progressShown()) {
            midShot = true;
            page->grab().save(shots + QStringLiteral("/backup-e2e-progress.png"));
        }
    });
    QObject::connect(pane, &BackupViewController::summaryShown, &app, [&] {
        summary = pane->summaryText();
        QTimer::singleShot(200, &app, [&] {
            page->grab().save(shots + QStringLiteral("/backup-e2e-idle.png"));
            page->summaryPanel()->grab().save(shots + QStringLiteral("/backup-e2e-summary.png"));
            if (!control)
                finish(0);
        });
    });

    // Pause on the first progress, Resume once the daemon says paused,
    // Stop once it says resumed; the cancellation ends the run.
    int step = 0;
    QObject::connect(&channel, &DaemonChannel::frameReceived, &app, [&](const QJsonObject &frame) {
        if (!control || frame.value(QStringLiteral("type")).toString() != QLatin1String("operationProgress"))
            return;
        const int type = frame.value(QStringLiteral("progressType")).toInt();
        QPushButton *pause = page->progressPanel()->pauseButton();
        if (step == 0 && type == 1) {
            step = 1;
            QTimer::singleShot(0, &app, [pause] { pause->click(); });
        } else if (step == 1 && type == 4) {
            step = 2;
            page->grab().save(shots + QStringLiteral("/backup-e2e-paused.png"));
            QTimer::singleShot(0, &app, [pause] { pause->click(); });
        } else if (step == 2 && type == 5) {
            step = 3;
            QTimer::singleShot(0, &app, [page] { page->progressPanel()->stopButton()->click(); });
        } else if (type == 6) {
            // Done, stopped or not: the caller checks which actions went out.
            QTimer::singleShot(300, &app, [&] { finish(0); });
        }
    });

    QObject::connect(&view, &LoginView::failed, &app, [&](const QString &text) {
        std::fprintf(stderr, "sign-in failed: %s\n", qPrintable(text));
        app.exit(1);
        result = 1;
    });
    QObject::connect(&channel, &DaemonChannel::connected, &app, [&] {
        static bool once = false;
        if (once)
            return;
        once = true;
        QTimer::singleShot(500, &app, [&] {
            view.hide();
            page->show();
            if (!QTest::qWaitForWindowExposed(page)) {
                finish(4);
                return;
            }
            for (const QString &folder : folders) {
                if (!openTo(*page, *tab.tree(), folder)) {
                    std::fprintf(stderr, "cannot open the tree to %s\n", qPrintable(folder));
                    finish(5);
                    return;
                }
                const QModelIndex index = page->model()->indexForPath(tab.tree()->volumeNames().toDisplay(folder));
                page->model()->setData(index, Qt::Checked, Qt::CheckStateRole);
            }
            page->treeView()->scrollTo(page->model()->indexForPath(tab.tree()->volumeNames().toDisplay(folders.first())));
            page->grab().save(shots + QStringLiteral("/backup-e2e-ticked.png"));
            QTest::mouseClick(page->backupNowButton(), Qt::LeftButton);
        });
    });
    QTimer::singleShot(150000, &app, [&] { finish(2); });
    if (!view.userNameField()->hasFocus())
        view.userNameField()->setFocus();
    QTest::keyClicks(view.userNameField(), user);
    QTest::keyClick(view.userNameField(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), password);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    app.exec();
    return result;
}
