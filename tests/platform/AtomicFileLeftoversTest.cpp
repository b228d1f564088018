// What an atomic write cut short leaves: its temporary file, told from
// other files and removed, and a program that holds the writes at its exit
// leaves none.
#include "platform/AtomicFile.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

QStringList entriesOf(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// A killed write's temporary files below a folder of one's own go; other
// files, and whatever lies behind a link, stay.
TEST(AtomicFileLeftovers, TemporaryFilesBelowAFolderGoWithoutEnteringLinks)
{
    TestRoot root;
    const QString own = root.makeDir(QStringLiteral("/var/lib/own"));
    const QString outside = root.makeDir(QStringLiteral("/outside"));
    root.writeFile(QStringLiteral("/var/lib/own/.a.plist.x1.tmp"), "");
    root.writeFile(QStringLiteral("/var/lib/own/a.plist"), "");
    root.writeFile(QStringLiteral("/var/lib/own/sub/.b.plist.y2.tmp"), "");
    root.writeFile(QStringLiteral("/outside/.c.plist.z3.tmp"), "");
    ASSERT_TRUE(QFile::link(outside, own + QStringLiteral("/linked")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/.c.plist.z3.tmp"), own + QStringLiteral("/.d.plist.w4.tmp")));

    EXPECT_EQ(AtomicFile::removeTemporaryFiles(own), 2);
    EXPECT_EQ(entriesOf(own), (QStringList{".d.plist.w4.tmp", "a.plist", "linked", "sub"}));
    EXPECT_EQ(entriesOf(own + QStringLiteral("/sub")), QStringList());
    EXPECT_EQ(entriesOf(outside), QStringList{".c.plist.z3.tmp"});
}

TEST(AtomicFileLeftovers, OnlyTheWritersTemporaryNamesAreTemporary)
{
    struct Case {
        const char *name;
        bool temporary;
    };
    const Case cases[] = {
        {".CurrentJobs.plist.3w5e11264sgsf.tmp", true},
        {".a.0.tmp", true},
        {".name.with.dots.k2.tmp", true},
        {"CurrentJobs.plist", false},
        {"CurrentJobs.plist.3w5e.tmp", false},
        {".x.tmp", false},
        {"..k2.tmp", false},
        {".a.K2.tmp", false},
        {".a.k-2.tmp", false},
        {".a.3w5e11264sgsf0.tmp", false},
        {".a.k2.tmp~", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AtomicFile::isTemporaryName(c.name), c.temporary) << c.name;
}

// A program that holds the writes and exits while another thread writes
// without pause never leaves a temporary file.
TEST(AtomicFileLeftovers, HoldingWritesForTheExitLeavesNoTemporaryFile)
{
    TestRoot root;
    const QString folder = root.makeDir(QStringLiteral("/w"));
    const QString path = folder + QStringLiteral("/state.plist");
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::thread writer([&] {
                for (;;)
                    AtomicFile::write(path, QByteArray(4096, 'x'), AtomicFile::Options());
            });
            writer.detach();
            ::usleep(useconds_t(2000 + 1000 * round));
            AtomicFile::holdWritesForExit();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (const QString &name : entriesOf(folder))
            ASSERT_FALSE(AtomicFile::isTemporaryName(QFile::encodeName(name))) << "round " << round << ": " << name.toStdString();
    }
}

} // namespace
