// The notification bus between the programs: a name alone, a name with its
// information, and information too long for one datagram.
#include "platform/NotificationBus.h"
#include "platform/SocketFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

template <class Pred>
bool turnUntil(Pred done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

TEST(NotificationBus, NamesArriveWithTheirInformation)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/bus");
    NotificationBus::Listener listener(folder);
    ASSERT_TRUE(listener.isListening());
    QList<NotificationBus::Notice> heard;
    QStringList names;
    QObject::connect(&listener, &NotificationBus::Listener::noticeReceived,
                     [&](const NotificationBus::Notice &n) { heard << n; });
    QObject::connect(&listener, &NotificationBus::Listener::notificationReceived,
                     [&](const QString &name, uint) { names << name; });

    EXPECT_EQ(NotificationBus::post(folder, QStringLiteral("ViewLogs")), 1);
    EXPECT_EQ(NotificationBus::post(folder, QStringLiteral("logNotification"),
                                    {{"opType", "Backup"}, {"Status", "Inprogress"}, {"StartTime", "03-03-2026 14:00:00"}}),
              1);
    // Too long for one datagram: not sent at all, never cut.
    EXPECT_EQ(NotificationBus::post(folder, QStringLiteral("logNotification"), {{"logFilePath", QString(5000, u'x')}}), 0);
    ASSERT_TRUE(turnUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(names, QStringList({"ViewLogs", "logNotification"}));
    EXPECT_TRUE(heard.at(0).info.isEmpty());
    EXPECT_EQ(heard.at(1).name, QStringLiteral("logNotification"));
    EXPECT_EQ(heard.at(1).info.value("Status").toString(), QStringLiteral("Inprogress"));
    EXPECT_EQ(heard.at(1).info.value("StartTime").toString(), QStringLiteral("03-03-2026 14:00:00"));
    EXPECT_EQ(heard.at(1).info.size(), 3);
}

// Another user made root's user folder on the bus first (here: the folder
// of uid 0, made by uid 1, with a listener of theirs in it). Root's notices
// never reach that listener; root's post replaces the folder with one of
// the uid it names, and a listener that could not start there keeps trying
// and hears the next notice.
TEST(NotificationBus, AUsersFolderMadeByAnotherIsReplacedAndItsListenerHearsAgain)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make another user's folder";
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/bus");
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 01733), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01733), 0);
    const QString mine = folder + QStringLiteral("/0");
    ASSERT_EQ(::mkdir(QFile::encodeName(mine).constData(), 0700), 0);
    // The other user's listener, bound in the folder they made.
    const QString theirs = mine + QStringLiteral("/1-0.sock");
    const int spy = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Through the folder held open: the temporary folder may be deep.
    const SocketFolder held(mine);
    const QByteArray bound = QFile::encodeName(held.pathFor(QStringLiteral("1-0.sock")));
    ASSERT_FALSE(bound.isEmpty());
    std::strncpy(addr.sun_path, bound.constData(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(spy, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::lchown(QFile::encodeName(theirs).constData(), 1, 1), 0);
    ASSERT_EQ(::chown(QFile::encodeName(mine).constData(), 1, 1), 0);

    NotificationBus::Listener listener(folder);
    EXPECT_FALSE(listener.isListening()) << "listened in a folder another user made";
    QStringList heard;
    QObject::connect(&listener, &NotificationBus::Listener::notificationReceived,
                     [&](const QString &name, uint) { heard << name; });

    EXPECT_EQ(NotificationBus::post(folder, QStringLiteral("First")), 0);
    char buffer[64];
    EXPECT_LT(::recv(spy, buffer, sizeof buffer, MSG_DONTWAIT), 0) << "the other user heard root's notice";
    ::close(spy);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(mine).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(QFileInfo::exists(theirs));

    ASSERT_TRUE(turnUntil([&] { return listener.isListening(); }));
    EXPECT_EQ(NotificationBus::post(folder, QStringLiteral("Second")), 1);
    ASSERT_TRUE(turnUntil([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard, QStringList{"Second"});

    // A link in a user's place is removed as a link, and its target kept.
    const QString target = dir.path() + QStringLiteral("/target");
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/kept")));
    const QString linked = folder + QStringLiteral("/65534");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linked).constData()), 0);
    EXPECT_EQ(NotificationBus::repairUserFolders(folder), 1);
    ASSERT_EQ(::lstat(QFile::encodeName(linked).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/kept")));
    EXPECT_EQ(NotificationBus::repairUserFolders(folder), 0) << "a folder of the uid's own is left as it is";
}

namespace {

// A datagram socket bound at folder/name through the folder held open
// (the temporary folder may be deep), its file handed to uid.
int boundSocket(const QString &folder, const QString &name, uid_t uid)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const SocketFolder held(folder, ::geteuid());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(held.pathFor(name));
    std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
    if (fd < 0 || path.isEmpty() || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::lchown(QFile::encodeName(folder + u'/' + name).constData(), uid, uid) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Root's post reaches only the sockets that are the folder owner's own, in
// the folder it checked: an entry that is a link to somebody else's
// listener gets nothing (nor does that listener), a socket whose listener
// is gone is removed, and the owner's listener hears the notice.
TEST(NotificationBus, RootsPostReachesOnlyTheOwnersOwnSocketsInTheFolderItChecked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to post to another user's folder";
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/bus");
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 01733), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01733), 0);
    constexpr uid_t kUser = 65534, kOther = 1;
    ASSERT_TRUE(NotificationBus::prepareUserFolder(folder, kUser));
    ASSERT_TRUE(NotificationBus::prepareUserFolder(folder, kOther));
    const QString users = folder + QStringLiteral("/65534"), others = folder + QStringLiteral("/1");
    // Built as root, then handed to their users (root may bind anywhere).
    ASSERT_EQ(::chown(QFile::encodeName(users).constData(), 0, 0), 0);
    ASSERT_EQ(::chown(QFile::encodeName(others).constData(), 0, 0), 0);
    const int live = boundSocket(users, QStringLiteral("1-0.sock"), kUser);
    const int gone = boundSocket(users, QStringLiteral("1-1.sock"), kUser);
    const int spy = boundSocket(others, QStringLiteral("2-0.sock"), kOther);
    ASSERT_TRUE(live >= 0 && gone >= 0 && spy >= 0);
    ::close(gone);
    ASSERT_EQ(::symlink(QFile::encodeName(others + QStringLiteral("/2-0.sock")).constData(),
                        QFile::encodeName(users + QStringLiteral("/1-2.sock")).constData()),
              0);
    ASSERT_EQ(::lchown(QFile::encodeName(users + QStringLiteral("/1-2.sock")).constData(), kUser, kUser), 0);
    ASSERT_EQ(::chown(QFile::encodeName(users).constData(), kUser, kUser), 0);
    ASSERT_EQ(::chown(QFile::encodeName(others).constData(), kOther, kOther), 0);

    // Delivered once per listener: the owner's, and the other user's own.
    EXPECT_EQ(NotificationBus::post(folder, QStringLiteral("Hello")), 2);
    char buffer[64];
    EXPECT_EQ(::recv(live, buffer, sizeof buffer, MSG_DONTWAIT), 5);
    EXPECT_EQ(::recv(spy, buffer, sizeof buffer, MSG_DONTWAIT), 5);
    EXPECT_LT(::recv(spy, buffer, sizeof buffer, MSG_DONTWAIT), 0) << "the link reached the other user's listener";
    EXPECT_FALSE(QFileInfo::exists(users + QStringLiteral("/1-1.sock"))) << "a gone listener's socket stayed";
    EXPECT_TRUE(QFileInfo(users + QStringLiteral("/1-2.sock")).isSymLink());
    ::close(live);
    ::close(spy);
}
