// The sign-in end to end, as the application does it, for the test of the
// same name: run as root, it drops to the user "nobody" first, then shows the
// login view offscreen, types the name, Tab, the password and Return (or,
// with --auto, signs the remembered user in), hands the signed-in account to
// the post-login start over a real channel to the daemon, and exits 0 once
// the announcement went out (1 on a failed sign-in, 2 on a time-out).
//
// The channel here is a minimal stand-in for the application's own client:
// the daemon's port file, 127.0.0.1, 8-byte little-endian length and JSON.
//
// login-e2e-app <user> <password> <screenshot.png> [--auto]
#include "LoginHandOver.h"
#include "LoginView.h"
#include "LoginViewController.h"
#include "PostLoginStart.h"

#include "channel/DaemonChannel.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/HVLocalizedString.h"
#include "utility/Program.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLineEdit>
#include <QLocale>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

class SocketChannel : public DaemonChannel {
public:
    using DaemonChannel::DaemonChannel;
    void start() override
    {
        const int port =
            PropertyList::readDictionary(Paths::rooted(QStringLiteral("/run/solvane/daemon-port.plist"))).value("port").toInt();
        QObject::connect(&mSocket, &QTcpSocket::connected, this, &DaemonChannel::connected);
        mSocket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    }
    void stop() override { mSocket.close(); }
    bool isConnected() const override { return mSocket.state() == QAbstractSocket::ConnectedState; }
    bool send(const QJsonObject &frame) override
    {
        if (!isConnected())
            return false;
        const QByteArray body = QJsonDocument(frame).toJson(QJsonDocument::Compact);
        QByteArray header(8, '\0');
        qToLittleEndian<quint64>(quint64(body.size()), header.data());
        mSocket.write(header + body);
        ++sent;
        return true;
    }
    int sent = 0;

private:
    QTcpSocket mSocket;
};

bool dropToNobody()
{
    if (::geteuid() != 0)
        return true;
    const passwd *pw = ::getpwuid(65534);
    return pw && ::setgroups(0, nullptr) == 0 && ::setgid(pw->pw_gid) == 0 && ::setuid(pw->pw_uid) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || !dropToNobody())
        return 3;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());
    QApplication app(argc, argv);
    Program::setKind(ProgramKind::Application);
    const QString user = QString::fromUtf8(argv[1]);
    const QString password = QString::fromUtf8(argv[2]);
    const QString screenshot = QString::fromUtf8(argv[3]);
    const bool automatic = argc > 4 && QByteArray(argv[4]) == "--auto";

    SocketChannel channel;
    PostLoginStart start(&channel);
    LoginView view;
    LoginHandOver handOver(view.controller(), &start, Paths::currentUserName());
    view.resize(460, 480);
    view.show();
    view.activateWindow();
    if (!QTest::qWaitForWindowExposed(&view))
        return 4;

    int result = 2;
    QObject::connect(&view, &LoginView::failed, &app, [&](const QString &text) {
        fprintf(stderr, "sign-in failed: %s\n", qPrintable(text));
        result = 1;
        view.grab().save(screenshot);
        app.exit(1);
    });
    // Once the announcement is out, give the daemon a moment to read it.
    QObject::connect(&channel, &DaemonChannel::connected, &app, [&] {
        QTimer::singleShot(1500, &app, [&] {
            view.grab().save(screenshot);
            result = channel.sent >= 2 ? 0 : 2;
            app.exit(result);
        });
    });
    QTimer::singleShot(60000, &app, [&] { app.exit(2); });
    if (automatic) {
        view.controller()->autoLogin();
    } else {
        if (!view.userNameField()->hasFocus())
            return 5;
        QTest::keyClicks(view.userNameField(), user);
        QTest::keyClick(view.userNameField(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), password);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    app.exec();
    return result;
}
