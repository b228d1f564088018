// "LocalReIndexing" through the real daemon: after the application rebuilt
// an account's local catalogue, the daemon's connection to that file is
// made anew; a path that is not a plain absolute path of the account's own
// catalogue file is refused. Either way nothing is created on disk (the
// next use opens the file, on its drive only).
#include "DaemonEndToEnd.h"

#include "TestRoot.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY)

QByteArray daemonTrace(const TestRoot &root)
{
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
}

class LocalReIndexingEndToEnd : public DaemonEndToEndFixture {
protected:
    LocalReIndexingEndToEnd() : DaemonEndToEndFixture(QStringLiteral("bob")) {}
};

TEST_F(LocalReIndexingEndToEnd, TheAccountsRebuiltCatalogueIsOpenedAnewAndOtherPathsAreRefused)
{
    ASSERT_TRUE(startDaemon());
    // The channel's actions are in place once start-up has ended.
    ASSERT_TRUE(waitFor([&] { return daemonTrace(root).contains("End of awakeFromNib : Daemon"); }, 30000));
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);

    const QString user = QStringLiteral("u@example.com");
    const QString catalogue = root.file("/media/bob/Drive/SolvaneLocal/u@example.com/LDBNEW/u@example.com.hvenc");
    struct Case {
        const char *name;
        QString path;
        const char *traced;
    };
    const Case cases[] = {
        {"the account's catalogue", catalogue, "is made anew"},
        {"a path with ..", root.file("/media/bob/Drive/../../../etc/u@example.com.hvenc"), "refused"},
        {"another file", root.file("/etc/passwd"), "refused"},
        {"another account's catalogue", root.file("/media/bob/Drive/v@example.com.hvenc"), "refused"},
        {"a relative path", QStringLiteral("Drive/u@example.com.hvenc"), "refused"},
    };
    int refusals = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        app.send(QStringLiteral("LocalReIndexing"), QVariantMap{{"DBPath", c.path},
                                                              {"UserName", user},
                                                              {"Profile", "bob"},
                                                              {"mpcName", "computer/Nick"}});
        if (c.traced == QByteArray("refused")) {
            // Each refusal names the path it refused.
            ++refusals;
            EXPECT_TRUE(waitFor([&] { return daemonTrace(root).count("LocalReIndexing refused: ") == refusals; }, 15000));
            const QByteArray trace = daemonTrace(root);
            const QByteArray last = trace.mid(trace.lastIndexOf("LocalReIndexing refused: "));
            EXPECT_TRUE(last.left(last.indexOf('\n')).contains(c.path.toUtf8())) << last.constData();
        } else {
            const QByteArray line =
                QStringLiteral("LocalReIndexing: the connection to the local catalogue %1 is made anew").arg(c.path).toUtf8();
            EXPECT_TRUE(waitFor([&] { return daemonTrace(root).contains(line); }, 15000))
                << daemonTrace(root).right(2000).constData();
        }
    }
    EXPECT_EQ(daemonTrace(root).count("LocalReIndexing refused: "), 4);
    EXPECT_FALSE(daemonTrace(root).contains("LocalReIndexing (43) is not served"));
    EXPECT_FALSE(QFileInfo::exists(root.file("/media/bob/Drive"))) << "nothing is created";
}

#endif

} // namespace
