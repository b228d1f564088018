// synchelper-standin: stands in for the external sync helper. It is not
// the helper and shares no code with it; tests and the demo use it to run
// the monitor's sync channel and the folder's round trip on one machine.
//
//   synchelper-standin serve --details FILE [--details-copy FILE]
//                            [--selection FILE] --store FOLDER
//                            --monitor NAME --helper NAME
//                            [--channel-folder FOLDER] [--log FILE]
//                            [--interval-ms N] [--recent FILE]
//   synchelper-standin send --type N [--text T] --monitor NAME --helper NAME
//                           [--channel-folder FOLDER]
//
// serve listens as the helper; after 510 it keeps the container folder of
// the sync details (FILE, the application's file 38) and the sync
// account's files in the store (<store>/<vornserver>/<sync user>/files) in
// step both ways, leaving out the top folders the selection file marks "0",
// and after a pass that moved files sends 501 "%d files synced::<folder>"
// and 500 "All files are up to date". A 515 from the monitor is its answer
// to a liveness question of ours (`send --type 515`) and is never answered;
// 508 gets the quota written to the details (and their copy) then 508, 517
// gets 516; 513 re-reads the selection; 506 stops the mirroring. Every
// message in or out is one JSON line of the log.
//
// The channel folder is private: every level the stand-in makes is 0700,
// one that another uid owns is refused, and only a peer of our own uid is
// heard or spoken to, as the monitor does.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSet>
#include <QTimer>
#include <QtEndian>

#include "platform/PeerCredentials.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/SocketFolder.h"

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

struct Options {
    QString details, detailsCopy, selection, store, monitor, helper, log, recent;
    // The channel folder and the folder above the levels this program may
    // make for it.
    QString folder, folderBase;
    int intervalMs = 300;
};

// The monitor's folder: the session's runtime folder, else a folder of our
// uid's in the temporary folder.
void defaultChannelFolder(Options *o)
{
    o->folderBase = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString runtime = o->folderBase;
    if (!QDir::isAbsolutePath(runtime) || !QFileInfo(runtime).isDir()) {
        o->folderBase = QDir::tempPath();
        runtime = o->folderBase + QStringLiteral("/solvane-%1").arg(::getuid());
    }
    o->folder = runtime + QStringLiteral("/solvane-sync");
}

bool peerIsUs(qintptr fd)
{
    return PeerCredentials::ownerOfUnixPeer(int(fd)) == std::optional<uid_t>(::getuid());
}

// The channel folder, made private (every level below its base ours and
// 0700); false, said on stderr, when a level is not ours.
bool ownChannelFolder(const Options &o)
{
    QString error;
    if (SafeFs::makeOwnFolders(o.folderBase, o.folder, &error))
        return true;
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return false;
}

QByteArray frameOf(const QJsonArray &array)
{
    const QByteArray body = QJsonDocument(array).toJson(QJsonDocument::Compact);
    QByteArray head(8, '\0');
    qToLittleEndian<quint64>(quint64(body.size()), head.data());
    return head + body;
}

bool deliver(const Options &o, const QJsonValue &message, int type)
{
    // A deep folder's socket is reached through the folder held open.
    const SocketFolder folder(o.folder);
    const QString path = folder.pathFor(o.monitor);
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(3000))
        return false;
    if (!peerIsUs(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    socket.write(frameOf(QJsonArray{message, QString::number(type), o.helper, o.monitor}));
    const bool ok = socket.waitForBytesWritten(3000);
    socket.disconnectFromServer();
    return ok;
}

class Helper : public QObject {
public:
    explicit Helper(const Options &o) : mO(o)
    {
        connect(&mTimer, &QTimer::timeout, this, &Helper::pass);
        mTimer.start(o.intervalMs);
        readSelection();
    }

    bool listen()
    {
        if (!ownChannelFolder(mO))
            return false;
        // Held open while the socket listens: a deep folder's socket is
        // bound through it.
        mFolder = std::make_unique<SocketFolder>(mO.folder);
        const QString path = mFolder->pathFor(mO.helper);
        if (path.isEmpty()) {
            std::fprintf(stderr, "no usable socket path for %s in %s\n", qPrintable(mO.helper), qPrintable(mO.folder));
            return false;
        }
        QLocalServer::removeServer(path);
        mServer.setSocketOptions(QLocalServer::UserAccessOption);
        if (!mServer.listen(path))
            return false;
        connect(&mServer, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *s = mServer.nextPendingConnection()) {
                if (!peerIsUs(s->socketDescriptor())) {
                    s->abort();
                    s->deleteLater();
                    continue;
                }
                connect(s, &QLocalSocket::readyRead, this, [this, s] { read(s); });
                connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
                read(s);
            }
        });
        return true;
    }

private:
    void log(const char *direction, const QJsonValue &message, int type)
    {
        if (mO.log.isEmpty())
            return;
        QFile f(mO.log);
        if (f.open(QIODevice::Append))
            f.write(QJsonDocument(QJsonObject{{QStringLiteral("dir"), QLatin1String(direction)},
                                              {QStringLiteral("type"), type},
                                              {QStringLiteral("message"), message}})
                        .toJson(QJsonDocument::Compact)
                    + '\n');
    }

    void send(const QJsonValue &message, int type)
    {
        log("out", message, type);
        deliver(mO, message, type);
    }

    void read(QLocalSocket *s)
    {
        while (s->bytesAvailable() >= 8) {
            const quint64 length = qFromLittleEndian<quint64>(s->peek(8).constData());
            if (length > (1u << 20)) {
                s->abort();
                return;
            }
            if (s->bytesAvailable() < qint64(8 + length))
                return;
            s->read(8);
            const QJsonArray a = QJsonDocument::fromJson(s->read(qint64(length))).array();
            if (a.size() == 4)
                received(a.at(0), a.at(1).toString().toInt());
        }
    }

    void received(const QJsonValue &message, int type)
    {
        log("in", message, type);
        switch (type) {
        case 510:
            mRunning = true;
            pass();
            break;
        case 506:
            mRunning = false;
            break;
        case 515:
            // The monitor only answers; an answer is never answered.
            break;
        case 508:
            writeQuota();
            send(QString(), 508);
            break;
        case 517:
            send(QString(), 516);
            break;
        case 513:
            readSelection();
            pass();
            break;
        default:
            break;
        }
    }

    void readSelection()
    {
        mLeftOut.clear();
        if (mO.selection.isEmpty())
            return;
        const QVariantMap map = PropertyList::readDictionary(mO.selection);
        for (auto it = map.begin(); it != map.end(); ++it)
            if (it.value().toString() == QLatin1String("0"))
                mLeftOut.insert(it.key().section(u'/', 1, 1));
    }

    QVariantMap details() const { return PropertyList::readDictionary(mO.details); }

    QString remoteRoot() const
    {
        const QVariantMap d = details();
        const QString server = d.value(QStringLiteral("vornserver")).toString();
        const QString user = d.value(QStringLiteral("SolvaneSync username")).toString();
        if (server.isEmpty() || user.isEmpty() || server.contains(u'/') || user.contains(u'/'))
            return QString();
        return mO.store + u'/' + server + u'/' + user + QStringLiteral("/files");
    }

    void writeQuota()
    {
        const QString remote = remoteRoot();
        qint64 used = 0;
        QDirIterator it(remote, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            used += QFileInfo(it.next()).size();
        for (const QString &file : {mO.details, mO.detailsCopy}) {
            if (file.isEmpty() || !QFileInfo::exists(file))
                continue;
            QVariantMap d = PropertyList::readDictionary(file);
            d.insert(QStringLiteral("USEDQUOTASIZE"), QString::number(used));
            d.insert(QStringLiteral("TOTALQUOTASIZE"), QStringLiteral("10737418240"));
            PropertyList::writeFile(file, d);
        }
    }

    static QMap<QString, qint64> filesOf(const QString &root, const QSet<QString> &leftOut)
    {
        QMap<QString, qint64> files;
        QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(root).relativeFilePath(path);
            if (leftOut.contains(relative.section(u'/', 0, 0)) && relative.contains(u'/'))
                continue;
            if (relative == QLatin1String("ReadMe.txt"))
                continue;
            files.insert(relative, QFileInfo(path).lastModified().toMSecsSinceEpoch());
        }
        return files;
    }

    static bool copy(const QString &from, const QString &to)
    {
        QDir().mkpath(QFileInfo(to).path());
        const QString part = to + QStringLiteral(".part");
        QFile::remove(part);
        if (!QFile::copy(from, part))
            return false;
        QFile::remove(to);
        return QFile::rename(part, to);
    }

    void pass()
    {
        if (!mRunning)
            return;
        const QString local = details().value(QStringLiteral("Sync container path")).toString();
        const QString remote = remoteRoot();
        if (local.isEmpty() || remote.isEmpty() || !QFileInfo(local).isDir())
            return;
        QDir().mkpath(remote);
        const QMap<QString, qint64> here = filesOf(local, mLeftOut);
        const QMap<QString, qint64> there = filesOf(remote, mLeftOut);
        // What this pass changes, in the helper's words for the monitor's
        // recently-modified list.
        QList<QPair<QString, QString>> changes;
        for (auto it = here.begin(); it != here.end(); ++it) {
            const bool known = mKnown.contains(it.key());
            if (!there.contains(it.key()))
                changes.append({it.key(), known ? QStringLiteral(" Deleted") : QStringLiteral(" Added")});
            else if (it.value() > there.value(it.key()) + 1000 && known)
                changes.append({it.key(), QStringLiteral(" Modified")});
        }
        for (auto it = there.begin(); it != there.end(); ++it)
            if (!here.contains(it.key()))
                changes.append({it.key(), mKnown.contains(it.key()) ? QStringLiteral(" Deleted") : QStringLiteral(" Added")});
        if (!changes.isEmpty())
            send(QStringLiteral("Syncing %1 file(s)").arg(changes.size()), 500);
        int moved = 0;
        QList<QPair<QString, QString>> done;
        for (const auto &[key, operation] : changes) {
            bool ok = false;
            if (here.contains(key) && !there.contains(key))
                ok = mKnown.contains(key) ? QFile::remove(local + u'/' + key)      // deleted in the store
                                          : copy(local + u'/' + key, remote + u'/' + key);
            else if (here.contains(key))
                ok = copy(local + u'/' + key, remote + u'/' + key);
            else
                ok = mKnown.contains(key) ? QFile::remove(remote + u'/' + key)     // deleted here
                                          : copy(remote + u'/' + key, local + u'/' + key);
            moved += ok;
            if (ok)
                done.append({key, operation});
        }
        recordRecent(done);
        // Folders left out are removed here (their files stay in the store).
        for (const QString &top : mLeftOut)
            if (!top.isEmpty() && QFileInfo(local + u'/' + top).isDir())
                moved += QDir(local + u'/' + top).removeRecursively();
        // Known: what is on both sides now. A file whose copy failed is
        // not known, so the next pass copies it again instead of taking
        // it for a deletion on the other side.
        mKnown.clear();
        const QMap<QString, qint64> remoteNow = filesOf(remote, mLeftOut);
        for (const QString &key : filesOf(local, mLeftOut).keys())
            if (remoteNow.contains(key))
                mKnown.insert(key);
        if (moved > 0) {
            send(QStringLiteral("%1 files synced::%2").arg(moved).arg(local), 501);
            send(QStringLiteral("All files are up to date"), 500);
        }
    }

    // Newest first, ten at most: {"filename": "/<path in the folder>",
    // "operation": text the menu appends to the name}.
    void recordRecent(const QList<QPair<QString, QString>> &done)
    {
        if (mO.recent.isEmpty() || done.isEmpty())
            return;
        QVariantList list = PropertyList::readFile(mO.recent).toList();
        for (const auto &[key, operation] : done)
            list.prepend(QVariantMap{{QStringLiteral("filename"), QString(u'/' + key)},
                                     {QStringLiteral("operation"), operation}});
        while (list.size() > 10)
            list.removeLast();
        QDir().mkpath(QFileInfo(mO.recent).path());
        PropertyList::writeFile(mO.recent, list);
    }

    Options mO;
    // Before the server: its socket is removed through the folder.
    std::unique_ptr<SocketFolder> mFolder;
    QLocalServer mServer;
    QTimer mTimer;
    bool mRunning = false;
    QSet<QString> mKnown;
    QSet<QString> mLeftOut;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("serve or send"));
    for (const char *name : {"details", "details-copy", "selection", "store", "monitor", "helper", "channel-folder", "log",
                             "interval-ms", "type", "text", "recent"})
        parser.addOption(QCommandLineOption(QLatin1String(name), QLatin1String(name), QStringLiteral("value")));
    parser.process(app);
    Options o;
    o.details = parser.value(QStringLiteral("details"));
    o.detailsCopy = parser.value(QStringLiteral("details-copy"));
    o.selection = parser.value(QStringLiteral("selection"));
    o.store = parser.value(QStringLiteral("store"));
    o.monitor = parser.value(QStringLiteral("monitor"));
    o.helper = parser.value(QStringLiteral("helper"));
    if (parser.isSet(QStringLiteral("channel-folder"))) {
        o.folder = QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(QStringLiteral("channel-folder"))));
        o.folderBase = QFileInfo(o.folder).path();
    } else {
        defaultChannelFolder(&o);
    }
    o.log = parser.value(QStringLiteral("log"));
    o.recent = parser.value(QStringLiteral("recent"));
    if (parser.isSet(QStringLiteral("interval-ms")))
        o.intervalMs = qMax(50, parser.value(QStringLiteral("interval-ms")).toInt());
    if (o.monitor.isEmpty() || o.helper.isEmpty() || o.monitor.contains(u'/') || o.helper.contains(u'/')) {
        std::fprintf(stderr, "--monitor and --helper name the two sockets\n");
        return 2;
    }
    const QString mode = parser.positionalArguments().value(0);
    if (mode == QLatin1String("send"))
        return deliver(o, parser.value(QStringLiteral("text")), parser.value(QStringLiteral("type")).toInt()) ? 0 : 1;
    if (mode != QLatin1String("serve") || o.details.isEmpty() || o.store.isEmpty()) {
        std::fprintf(stderr, "usage: synchelper-standin serve --details FILE --store FOLDER --monitor N --helper N\n");
        return 2;
    }
    Helper helper(o);
    if (!helper.listen()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::fprintf(stdout, "listening\n");
    std::fflush(stdout);
    return app.exec();
}
