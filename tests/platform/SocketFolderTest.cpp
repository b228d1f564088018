// Sockets in a folder deeper than a socket address holds: bound and reached
// through the folder held open, where every peer looks for them; a folder
// that is a link or open to others is not used.
#include "platform/NotificationBus.h"
#include "platform/SocketFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A private folder whose path is well past the 108 bytes of an address.
QString deepFolder(const QTemporaryDir &dir)
{
    const QString deep = dir.path() + u'/' + QString(60, u'd') + u'/' + QString(60, u'e');
    QDir().mkpath(deep);
    ::chmod(QFile::encodeName(deep).constData(), 0700);
    return deep;
}

} // namespace

TEST(SocketFolder, ADeepFoldersSocketIsBoundAndReachedWhereItIs)
{
    QTemporaryDir dir;
    const QString deep = deepFolder(dir);
    ASSERT_FALSE(SocketFolder::fits(deep + QStringLiteral("/s")));
    const SocketFolder held(deep);
    ASSERT_TRUE(held.isOpen());
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(server.listen(held.pathFor(QStringLiteral("chan")))) << server.errorString().toStdString();
    // The socket is in the folder itself, under its own name.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(deep + QStringLiteral("/chan")).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Another holder of the same folder (another process would be) reaches it.
    const SocketFolder other(deep);
    QLocalSocket socket;
    socket.connectToServer(other.pathFor(QStringLiteral("chan")));
    EXPECT_TRUE(socket.waitForConnected(5000)) << socket.errorString().toStdString();
    // A folder's path that fits is given as it is.
    if (SocketFolder::fits(dir.path() + QStringLiteral("/x")))
        EXPECT_EQ(SocketFolder(dir.path()).pathFor(QStringLiteral("x")), dir.path() + QStringLiteral("/x"));
}

TEST(SocketFolder, NoPathThroughALinkAFolderOpenToOthersOrAnEntryThatIsNotOne)
{
    QTemporaryDir dir;
    const QString deep = deepFolder(dir);
    const QString link = dir.path() + QStringLiteral("/link");
    ASSERT_EQ(::symlink(QFile::encodeName(deep).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_FALSE(SocketFolder(link).isOpen());
    EXPECT_TRUE(SocketFolder(link).pathFor(QStringLiteral("chan")).isEmpty());
    const QString open = dir.path() + QStringLiteral("/open");
    QDir().mkpath(open);
    ::chmod(QFile::encodeName(open).constData(), 0770);
    EXPECT_FALSE(SocketFolder(open).isOpen());
    EXPECT_FALSE(SocketFolder(dir.path() + QStringLiteral("/missing")).isOpen());
    const SocketFolder held(deep);
    for (const QString &name : {QString(), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral(".")})
        EXPECT_TRUE(held.pathFor(name).isEmpty()) << name.toStdString();
}

// The notification bus in a deep folder (a long temporary folder) still
// carries its notices.
TEST(SocketFolder, TheNotificationBusWorksInADeepFolder)
{
    QTemporaryDir dir;
    const QString bus = deepFolder(dir) + QStringLiteral("/bus");
    NotificationBus::Listener listener(bus);
    ASSERT_TRUE(listener.isListening());
    QStringList names;
    QObject::connect(&listener, &NotificationBus::Listener::notificationReceived,
                     [&](const QString &name, uint) { names << name; });
    EXPECT_EQ(NotificationBus::post(bus, QStringLiteral("ViewLogs")), 1);
    QElapsedTimer t;
    t.start();
    while (names.isEmpty() && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(names, QStringList{QStringLiteral("ViewLogs")});
}
