// Where a manager puts its operation folder.
#include "operations/SolvaneCoreOperationManager.h"
#include "operations/CoreRunFolder.h"
#include "CoreOperationsTestContext.h"

#include "platform/Paths.h"
#include "platform/Processes.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class FolderManager : public SolvaneCoreOperationManager {
public:
    // The test drives the manager itself: nothing starts or stops a run.
    void startOperationExecutionWithDetails(const CoreOperationRequest &) override {}
    void cancelOperation() override {}
    void enginesControllerDidCompleteAllEnginesProcessing() override {}
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return false; }
    void localBackupDestinationEjectedDuringRestore() override {}
    void restoreDestinationEjectedDuringRestore() override {}
};

} // namespace

// A backup's and a restore's folder are run folders of the daemon's own,
// per profile, account and kind (root's, passable but not listable by
// others, with an engine folder of the profile's user), never in the
// account's folder the user can write. For whatever characters the e-mail
// address holds.
TEST(OperationFolder, BackupsAndRestoresRunInTheDaemonsFolderForEveryEMailAddress)
{
    TestRoot root;
    const QString profile = QStringLiteral("nobody");
    const std::optional<Processes::Identity> user = Processes::identityOfUser(profile);
    if (!user || ::geteuid() != 0)
        GTEST_SKIP() << "needs root and the local user nobody";
    root.makeDir("/home/" + profile);
    for (const QString account : {QStringLiteral("bob@example.com"), QStringLiteral("o'neil+x@example.com"),
                                  QStringLiteral("a%@example.com")}) {
        SCOPED_TRACE(account.toStdString());
        for (const int type : {1, 2}) {
            auto data = std::make_shared<SolvaneOperationDataModel>();
            data->setOperationType(type);
            FolderManager manager;
            manager.setContext(processOperationsContext());
            manager.setProfile(profile);
            manager.setOperationData(data);
            SolvaneUserData record;
            record.setUserName(account);
            manager.setUserObject(record);
            manager.setOperationDataWithDetails(CoreOperationRequest::fromMap(QVariantMap{{"profileName", profile}}));
            const QString accountFolder = root.file("/home/" + profile + "/.local/share/Solvane/Accounts/" + account);
            const QString kind = type == 2 ? QStringLiteral("Restore") : QStringLiteral("Backup");
            const QString run = root.file("/var/lib/solvane/core-runs/" + profile + u'/' + account + u'/' + kind);
            EXPECT_EQ(manager.pathForOperationFolder().toStdString(), (run + u'/').toStdString());
            EXPECT_EQ(manager.engineOutputFolder().toStdString(), (run + "/engine/").toStdString());
            EXPECT_FALSE(QDir(accountFolder + "/Operation/" + kind).exists());
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(run).constData(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0711u);
            ASSERT_EQ(::lstat(QFile::encodeName(run + "/engine").constData(), &st), 0);
            EXPECT_EQ(st.st_uid, user->uid);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            ASSERT_EQ(::lstat(QFile::encodeName(run + "/intCancel").constData(), &st), 0);
            EXPECT_EQ(st.st_uid, user->uid) << "the engine's user reads the cancel file";
            EXPECT_EQ(st.st_mode & 077, 0u);
        }
    }
}

// A file root wrote for a utility that runs as the user (an attribute
// list, an input list) becomes the user's alone, 0600: no other member of
// the user's group reads it. Only a regular file of root's, with no other
// name, in a folder of root's nobody else can write is handed over.
TEST(OperationFolder, AListIsHandedToItsUserAloneAndOnlyFromRootsOwnFolder)
{
    TestRoot root;
    const std::optional<Processes::Identity> user = Processes::identityOfUser(QStringLiteral("nobody"));
    if (!user || ::geteuid() != 0)
        GTEST_SKIP() << "needs root and the local user nobody";
    const QString folder = root.makeDir("/run/lists");
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
    const QString list = root.writeFile("/run/lists/.__Mac.idxlist", "list");
    ASSERT_EQ(::chmod(QFile::encodeName(list).constData(), 0644), 0);
    QString error;
    ASSERT_TRUE(CoreRunFolder::handToUser(list, *user, &error)) << error.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(list).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, user->uid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // What is refused, and left as it was.
    const QString open = root.makeDir("/run/open");
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    const QString inOpen = root.writeFile("/run/open/list", "x");
    const QString linked = root.writeFile("/run/lists/linked", "x");
    ASSERT_EQ(::link(QFile::encodeName(linked).constData(), QFile::encodeName(folder + "/second").constData()), 0);
    const QString target = root.writeFile("/run/target", "x");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder + "/symlink").constData()), 0);
    for (const QString &refused : {inOpen, linked, folder + "/symlink", folder + "/absent"}) {
        SCOPED_TRACE(refused.toStdString());
        error.clear();
        EXPECT_FALSE(CoreRunFolder::handToUser(refused, *user, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    for (const QString &kept : {inOpen, linked, target}) {
        ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << kept.toStdString();
    }
}
