/*
 * Builds the account, trash and view that the trash tests start from, using real files under the
 * fixture's root and real runs of the utility. Setup signs the account in, points the hooks at the
 * utility and wires the view. A test then lays live files, trashes them for a device and waits for
 * the view's listing before it reads rows. The hooks object is shared state: tests set its flags
 * to steer the view and read back what the view reported.
 */
#pragma once
// The deduplicating accounts' trash tree over the real utility stand-in:
// an account "alice" of a deduplicating service, its live files laid out
// by hand, items moved into its trash as a device's run would, and the
// view listing the trash of device "dev-A".
#include "EventLoopWait.h"
#include "LoginTestSupport.h"
#include "TrashDeduplicationViewController.h"
#include "platform/PropertyList.h"
#include "utility/HVUtility.h"
#include "user/User.h"

#include <QDir>
#include <QProcess>

#include <sys/stat.h>

#include <gtest/gtest.h>

class DedupTrashTestHooks : public DedupTrashHooks {
public:
    bool showHiddenFiles() const override { return showHidden; }
    bool isVornUser() const override { return vorn; }
    bool vorn = true;
    bool isDedupServer() const override { return true; }
    QString executorPath() const override { return utility; }
    QString machineName() const override { return QStringLiteral("Desk"); }
    // Latches: once the guide was asked for, a later false does not clear it.
    void setDisplayGuide(bool on) override { guide = guide || on; }
    void setRestoreMenusEnabled(bool destination, bool nickname) override { menus = {destination, nickname}; }
    void trace(const QString &line) override { traces << line; }
    bool showHidden = false;
    bool guide = false;
    QPair<bool, bool> menus;
    QString utility;
    QStringList traces;
    // Of the operations.
    bool isNewDBVornUser() const override { return newDatabase; }
    void sendLogReport(const QVariantMap &report) override { reports << report; }
    void performLogoutOnComputerDelete() override { calls << QStringLiteral("logout computer deleted"); }
    void logoutOnMachineAdopt() override { calls << QStringLiteral("logout adopt"); }
    bool reIndexInProgress() const override { return reIndexing; }
    void showEncryptionVerificationAlert() override { calls << QStringLiteral("encryption alert"); }
    void setTrashTreeRestoreProgress(bool on) override { trashTreeProgress = on; }
    bool newDatabase = false;
    bool reIndexing = false;
    bool trashTreeProgress = false;
    QList<QVariantMap> reports;
    // One list for the logouts and the encryption alert, so their relative order can be checked
    // too.
    QStringList calls;
};

class DedupTrash : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        addAccount(QStringLiteral("alice"), QStringLiteral("pw"));
        useStandInAccount("alice", "pw");
        User::sharedUser()->setVornUser(true);
        // Static state that outlives the fixture, so TearDown has to switch it back.
        HVUtility::setUserTypeWithDedupState(true);
        hooks.utility = mRoot->file(QStringLiteral("/usr/lib/solvane/svvorn"));
        view.setHooks(&hooks);
        view.setSelectionSource({mRoot->file("/sel/set.plist"), mRoot->file("/sel/sizes.plist")});
        QDir().mkpath(mRoot->file("/sel"));
        view.setMRestoreDeviceId(QStringLiteral("dev-A"));
        // Comes last, once hooks, selection files and device id are all in place.
        view.initializers();
    }
    void TearDown() override
    {
        HVUtility::setUserTypeWithDedupState(false);
        User::sharedUser()->resetToDefaults();
        LoginFixture::TearDown();
    }

    // "Music/song.mp3" becomes store() + "/server1/alice/files/Music/song.mp3".
    QString live(const QString &path) const { return store() + "/server1/alice/files/" + path; }
    void lay(const QString &path, const QByteArray &bytes)
    {
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(live(path)).path()));
        QFile f(live(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Moves items of the account into its trash as that device's run would.
    void trash(const QString &device, const QStringList &paths)
    {
        const QString pw = mRoot->writeFile("/work/pw", "pw");
        ::chmod(QFile::encodeName(pw).constData(), 0600);
        // One path a line: {"Documents", "Music"} is written as "Documents\nMusic", so a name
        // holding a line break would be split in two.
        const QString items = mRoot->writeFile("/work/items", paths.join('\n').toUtf8());
        QProcess utility;
        utility.start(hooks.utility, {"--delete-items", "--encode", "--xml-output", "--password-file=" + pw,
                                      "--device-id=" + device, "--files-from=" + items, "--port=443",
                                      "alice@server1::home/"});
        ASSERT_TRUE(utility.waitForFinished(30000));
        ASSERT_EQ(utility.exitCode(), 0) << utility.readAllStandardError().constData();
    }
    // The children of a loaded folder: name and tick.
    QStringList rows(const QString &folder)
    {
        // An empty folder name stands for the root.
        TreeViewNode *node = folder.isEmpty() ? view.treeViewController()->mRootItem()
                                              : view.treeViewController()->nodeForPath(folder);
        QStringList out;
        // An unknown folder gives an empty list, just as a folder without children does.
        if (node)
            for (const TreeNodePtr &child : node->childList())
                out << QStringLiteral("%1 %2").arg(child->relativePath).arg(child->mCheckState);
        return out;
    }
    bool listed(const QString &folder)
    {
        // False after a timeout as well as for an empty folder, so it cannot prove that a listing
        // came back empty.
        return waitFor([&] { return view.listingsInFlight() == 0; }, 60000) && !rows(folder).isEmpty();
    }
    // Read from the file at each call, so it shows what was really saved, not what the view holds.
    QVariantMap savedSet() const { return PropertyList::readDictionary(view.selectionSource().setFile); }

    // Declared before the view, which is given its address: members are destroyed in reverse
    // order, so the hooks outlive the view.
    DedupTrashTestHooks hooks;
    TrashDeduplicationViewController view;
};

