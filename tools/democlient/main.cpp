// solvane-democlient: the application's side of the demo.
//
//   solvane-democlient signin --service-port-file F --user U --password P --profile NAME [--remember]
//   solvane-democlient backup --user U --profile NAME --source FOLDER [--timeout S] [--dedup]
//                       (--dedup: the account deduplicates; its set is kept in order)
//   solvane-democlient restore --user U --profile NAME --server-folder F --target FOLDER [--timeout S]
//
// "signin" asks the account service (the stand-in, over HTTPS with the
// built-in CA) for the account's details and writes what the window's
// sign-in writes, with the window's own code: the user-info file, the
// last-login file and the account's login details (--remember: the window
// then signs the account in by itself at its start). Run by root, it
// writes them as the profile's user.
// "backup" registers with the daemon as the application, starts a manual
// backup and prints every progress frame until the completion frame; the
// exit status is 0 only when the backup completed with status 0. "restore"
// does the same for a restore of one account folder into a local folder.
#include "DemoClientFrames.h"
#include "channel/ClientChannelMessage.h"
#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "LoginFiles.h"
#include "LoginRecords.h"
#include "LoginValidator.h"
#include "UserInfoFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

QTextStream out(stdout);
QTextStream err(stderr);

QString option(const QStringList &args, const QString &name, const QString &fallback = QString())
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}

QString accountsFolder(const QString &profile, const QString &user)
{
    return Paths::homeFolder(profile) + QStringLiteral("/.local/share/Solvane/Accounts/") + user;
}

// A root caller signs in for the profile as the profile's user: the files
// are that user's own, as the window (which runs as the user) leaves them.
bool becomeProfile(const QString &profile)
{
    if (::geteuid() != 0 || profile == QLatin1String("root"))
        return true;
    const passwd *pw = ::getpwnam(profile.toLocal8Bit().constData());
    if (!pw) {
        err << "signin: " << profile << " is no user of this machine\n";
        return false;
    }
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    if (::initgroups(pw->pw_name, gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        err << "signin: cannot become " << profile << '\n';
        return false;
    }
    return true;
}

int signIn(const QStringList &args)
{
    Program::setKind(ProgramKind::Application);
    SettingsKeyTable::reset();
    const QString user = option(args, "--user"), password = option(args, "--password"), profile = option(args, "--profile");
    QFile portFile(option(args, "--service-port-file"));
    const int port = portFile.open(QIODevice::ReadOnly) ? portFile.readAll().trimmed().toInt() : 0;
    if (user.isEmpty() || profile.isEmpty() || port <= 0) {
        err << "signin: --user, --profile and a --service-port-file with a port are needed\n";
        return 2;
    }

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(QStringLiteral(":/testca/ca.pem")));
    QNetworkRequest request(QUrl(QStringLiteral("https://localhost:%1/cgi-bin/v1/user-details.cgi").arg(port)));
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("username"), QString::fromLatin1(QUrl::toPercentEncoding(user)));
    form.addQueryItem(QStringLiteral("password"), QString::fromLatin1(QUrl::toPercentEncoding(password)));

    QNetworkAccessManager network;
    QNetworkReply *reply = network.post(request, form.query(QUrl::FullyEncoded).toUtf8());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError) {
        err << "signin: the account service did not answer: " << reply->errorString() << '\n';
        return 1;
    }
    const QVariantMap login = LoginValidator::detailsOfReply(reply->readAll());
    if (login.value(QStringLiteral("message")).toString() != QLatin1String("SUCCESS")) {
        err << "signin: refused: " << login.value(QStringLiteral("desc")).toString() << '\n';
        return 1;
    }

    // What the window's sign-in leaves, by the window's own code: the
    // validator's reading of the reply, the user-info file of a storage
    // account, the records and the login-details files, as the profile's
    // user (a root caller drops to it first).
    if (!becomeProfile(profile))
        return 1;
    QVariantMap details = login;
    details.insert(QStringLiteral("Username"), user);
    details.insert(QStringLiteral("Password"), password);
    details.insert(QStringLiteral("OfflineLogin"), false);
    SVSupportFileManager::svFileManager()->setSolvaneUserName(user);
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    if (!LoginFiles::makePrivateFolder(files->pathForApplicationFile(AppFileCode::UserFolder))) {
        err << "signin: cannot create the account's folder\n";
        return 1;
    }
    if (details.value(QStringLiteral("acctype")).toString() == QLatin1String("HVSYNC"))
        UserInfoFile::write(details);
    LoginRecords::Choices choices;
    choices.rememberMe = args.contains(QStringLiteral("--remember"));
    QVariantMap userDetails, accountDetails;
    LoginRecords::build(details, choices, &userDetails, &accountDetails);
    if (!LoginRecords::writeLoginDetails(userDetails)) {
        err << "signin: cannot write the login details\n";
        return 1;
    }
    out << "signed in as " << user << " on " << login.value(QStringLiteral("vornsrvr")).toString() << " (quota used "
        << login.value(QStringLiteral("quota_used")).toString() << " of " << login.value(QStringLiteral("quota")).toString()
        << " bytes)\n";
    return 0;
}

class DaemonSession {
public:
    bool connect()
    {
        const int port = PropertyList::readDictionary(Paths::rooted(QStringLiteral("/run/solvane/daemon-port.plist")))
                             .value("port")
                             .toInt();
        if (port <= 0)
            return false;
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { decoder.feed(socket.readAll()); });
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        return socket.waitForConnected(5000);
    }
    void send(const QVariantMap &frame)
    {
        socket.write(*ClientChannelMessage::encode(frame));
        socket.flush();
    }
    // The next frame, or nothing after timeoutMs or when the daemon hangs up.
    std::optional<QVariantMap> next(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            QVariantMap frame;
            const auto r = decoder.next(&frame);
            if (r == ClientChannelMessage::Decoder::Result::Frame)
                return frame;
            if (r == ClientChannelMessage::Decoder::Result::Error || socket.state() != QAbstractSocket::ConnectedState
                || clock.elapsed() > timeoutMs)
                return std::nullopt;
            socket.waitForReadyRead(200);
        }
    }

private:
    QTcpSocket socket;
    ClientChannelMessage::Decoder decoder;
};

// Prints every progress frame of the operation until its completion frame;
// 0 when it completed with status 0.
int followOperation(DaemonSession &daemon, int timeoutMs, const char *what)
{
    static const char *const kProgressNames[] = {"started", "progress", "file done", "stopped", "paused", "resumed", "completed"};
    for (;;) {
        const auto frame = daemon.next(timeoutMs);
        if (!frame) {
            err << what << ": no completion within the time allowed\n";
            return 1;
        }
        if (frame->value("type").toString() != QLatin1String("operationProgress"))
            continue;
        const int type = frame->value("progressType").toInt();
        const QVariantMap data = frame->value("operationData").toMap();
        out << "  [" << (type >= 0 && type <= 6 ? kProgressNames[type] : "?") << "]";
        const QVariantMap progress = data.value("progressData").toMap();
        for (const char *key : {"filename", "percentage", "transferSpeed", "estimatedTime"})
            if (!progress.value(key).toString().isEmpty())
                out << ' ' << key << '=' << progress.value(key).toString();
        out << '\n';
        out.flush();
        if (type == 6) {
            const QVariantMap stats = data.value("statsData").toMap();
            const int status = data.value("completionStatus").toInt();
            out << what << " finished: completionStatus " << status << ", files considered "
                << stats.value("fileCountConsideredForEngine").toString() << ", done "
                << stats.value("fileCountSuccessForEngine").toString() << '\n';
            if (!stats.value("errorString").toString().isEmpty())
                out << "  " << stats.value("errorString").toString() << '\n';
            return status == 0 ? 0 : 1;
        }
    }
}

int backup(const QStringList &args)
{
    const QString user = option(args, "--user"), profile = option(args, "--profile"), source = option(args, "--source");
    const int timeoutMs = option(args, "--timeout", "600").toInt() * 1000;
    if (user.isEmpty() || profile.isEmpty() || source.isEmpty()) {
        err << "backup: --user, --profile and --source are needed\n";
        return 2;
    }
    if (!PropertyList::writeFile(accountsFolder(profile, user) + QStringLiteral("/Backupset.plist"), QVariantList{source})) {
        err << "backup: cannot write the backup set (sign in first)\n";
        return 1;
    }
    // A deduplicating account keeps its set in order, as the application
    // writes it for such an account.
    const bool dedup = args.contains(QStringLiteral("--dedup"));
    if (dedup && !PropertyList::writeFile(accountsFolder(profile, user) + QStringLiteral("/DedupBackupsetOrder.plist"),
                                          QVariantMap{{QStringLiteral("0"), source}})) {
        err << "backup: cannot write the backup set (sign in first)\n";
        return 1;
    }

    DaemonSession daemon;
    if (!daemon.connect()) {
        err << "backup: the daemon's channel is not open\n";
        return 1;
    }
    daemon.send(demoClientPingFrame(profile, user));
    daemon.send(demoClientBackupFrame(profile, user, dedup));
    out << "backup of " << source << " started\n";
    out.flush();
    return followOperation(daemon, timeoutMs, "backup");
}

int restore(const QStringList &args)
{
    const QString user = option(args, "--user"), profile = option(args, "--profile");
    const QString folder = option(args, "--server-folder"), target = option(args, "--target");
    const int timeoutMs = option(args, "--timeout", "600").toInt() * 1000;
    if (user.isEmpty() || profile.isEmpty() || folder.isEmpty() || target.isEmpty()) {
        err << "restore: --user, --profile, --server-folder and --target are needed\n";
        return 2;
    }
    DaemonSession daemon;
    if (!daemon.connect()) {
        err << "restore: the daemon's channel is not open\n";
        return 1;
    }
    daemon.send(demoClientPingFrame(profile, user));
    daemon.send(demoClientRestoreFrame(profile, user, folder, target));
    out << "restore of " << folder << " to " << target << " started\n";
    out.flush();
    return followOperation(daemon, timeoutMs, "restore");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    int rc = 2;
    if (command == QLatin1String("signin"))
        rc = signIn(args);
    else if (command == QLatin1String("backup"))
        rc = backup(args);
    else if (command == QLatin1String("restore"))
        rc = restore(args);
    else
        err << "usage: solvane-democlient signin|backup|restore ... (see the source's header)\n";
    out.flush();
    err.flush();
    return rc;
}
