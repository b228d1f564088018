// The trusted-device check before an online restore, against the
// account-service stand-in over TLS: a trusted computer restores at once;
// an untrusted one gets the code window, a wrong code is refused and the
// mailed code lets the restore go; a failing check sends nothing. The
// stand-in's envelope check proves the fields were sealed with the key.
#include "ProgressRecord.h"
#include "LoginTestSupport.h"
#include "RemoteViewController.h"
#include "SelectionTreeModel.h"
#include "restoretree/ClassicRowActions.h"
#include "ScriptedAlertAsker.h"

#include "user/User.h"
#include "settingskeys/HVLocalizedString.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace {

class TrustedDevice : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        User::sharedUser()->setUserName(QStringLiteral("alice"));
        destination = mRoot->makeDir(QStringLiteral("/home/u/Restored"));
        controller.setDestination(RestoreDestination(mRoot->file(QStringLiteral("/home/u/RestorePath")), destination));
        controller.setRestoreDestinationUI();
        controller.setAsker(&asker);
        controller.setSender([this](const CoreOperationRequest &r) {
            sent << r.toMap();
            return true;
        });
        controller.trustClient()->setAccount(QStringLiteral("alice"), QStringLiteral("s3cret&=+"));
    }
    void TearDown() override
    {
        User::sharedUser()->setUserName(QString());
        LoginFixture::TearDown();
    }

    void start(const QVariantMap &record)
    {
        QVariantMap extra = record;
        extra.insert(QStringLiteral("email"), QStringLiteral("alice@example.com"));
        addAccount(QStringLiteral("alice"), QStringLiteral("s3cret&=+"), extra);
        startService();
        controller.startRestoreOperationWithType(3);
    }

    // The codes the stand-in mailed, oldest first.
    QStringList mailedCodes() const
    {
        QFile f(store() + QStringLiteral("/mail-outbox.jsonl"));
        QStringList codes;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    codes << QJsonDocument::fromJson(line).object().value(QStringLiteral("code")).toString();
        return codes;
    }

    ScriptedAlertAsker asker;
    RemoteViewController controller;
    QList<QVariantMap> sent;
    QString destination;
};

} // namespace

TEST_F(TrustedDevice, ATrustedComputerRestoresAtOnce)
{
    start({});
    ASSERT_TRUE(waitFor([&] { return !sent.isEmpty(); }, 20000)) << trace().toStdString();
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().value("operationDetailedType").toInt(), 2);
    EXPECT_EQ(sent.first().value("operationData").toMap().value("restoreLocation").toString(), destination);
    EXPECT_FALSE(controller.codeWindowShown());
    EXPECT_TRUE(mailedCodes().isEmpty());
    EXPECT_EQ(requests(QStringLiteral("/solvane/login/trusted/check/ip")), 1);
}

TEST_F(TrustedDevice, TheMailedCodeLetsAnUntrustedComputerRestore)
{
    // The prompt names a masked address until the service says where the
    // code went.
    EXPECT_EQ(controller.twoFAEmail(), RemoteViewController::maskedEmail());
    start({{"trusted", false}});
    ASSERT_TRUE(waitFor([&] { return controller.codeWindowShown() && !mailedCodes().isEmpty(); }, 20000))
        << trace().toStdString();
    ASSERT_TRUE(waitFor([&] { return controller.twoFAEmail() == "alice@example.com"; }, 20000)) << trace().toStdString();
    EXPECT_TRUE(controller.twoFAMessage().endsWith("verification code sent to your registered email address\nalice@example.com"))
        << qPrintable(controller.twoFAMessage());
    EXPECT_EQ(controller.codeSession()->timerLine(), "Your verification code will expire in 05:00 minutes");
    const QString code = mailedCodes().last();
    ASSERT_EQ(code.size(), 6);

    // A wrong code is refused and sends nothing.
    controller.codeSession()->setCode(code == "000000" ? "111111" : "000000");
    controller.trustDevice();
    ASSERT_TRUE(waitFor([&] { return !controller.codeSession()->errorLine().isEmpty(); }, 20000));
    EXPECT_EQ(controller.codeSession()->errorLine(), "Entered verification code is invalid");
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(controller.codeWindowShown());

    // An empty code is not sent to the service.
    controller.codeSession()->setCode(QString());
    controller.trustDevice();
    EXPECT_EQ(controller.codeSession()->errorLine(), "Verification code cannot be empty");

    // Resend: a new code, the old one no longer valid.
    controller.resendCode(false);
    // The user may give up while the new code is on its way.
    EXPECT_FALSE(controller.codeSession()->trustEnabled());
    EXPECT_TRUE(controller.codeSession()->cancelEnabled());
    ASSERT_TRUE(waitFor([&] { return mailedCodes().size() == 2; }, 20000));
    ASSERT_TRUE(waitFor([&] { return !controller.codeSession()->successLine().isEmpty(); }, 20000));
    EXPECT_EQ(controller.codeSession()->successLine(), "Successfully sent verification code");
    const QString second = mailedCodes().last();

    controller.codeSession()->setCode(second);
    controller.trustDevice();
    ASSERT_TRUE(waitFor([&] { return !sent.isEmpty(); }, 20000)) << trace().toStdString();
    EXPECT_EQ(sent.size(), 1);
    EXPECT_TRUE(controller.isTrustDeviceValidated);
    EXPECT_FALSE(controller.codeWindowShown());
    EXPECT_EQ(sent.first().value("actionType").toInt(), 0);
    EXPECT_TRUE(asker.asked.isEmpty());
    // Neither the password nor the code reached the trace.
    EXPECT_FALSE(trace().contains("s3cret"));
}

TEST_F(TrustedDevice, AFailingCheckSendsNothing)
{
    start({{"trusted", "broken"}});
    ASSERT_TRUE(waitFor([&] { return !asker.asked.isEmpty(); }, 20000)) << trace().toStdString();
    EXPECT_EQ(asker.asked.first().message, "Failed to continue with restore. Try again.");
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_FALSE(controller.codeWindowShown());
    EXPECT_TRUE(controller.restoreEnabled());
}

namespace {
struct UtilityListingHooks : RestoreTabHooks {
    bool isVornUser() const override { return true; }
    bool isDedupServer() const override { return false; }
    bool shouldRunRUZCommand() const override { return true; }
    bool showHiddenFiles() const override { return false; }
    void logOutOnAccountCancel() override {}
    void showEncryptionVerificationFailed() override {}
};
} // namespace

// The account listed by the utility stand-in: the top folder, then a
// folder's rows with the saved set's ticks; a saved path the server no
// longer holds leaves the set files.
TEST_F(TrustedDevice, TheUtilityListsTheAccountIntoTheTree)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("s3cret&=+"));
    const QString files = store() + QStringLiteral("/server1/alice/files");
    for (const char *name : {"/docs/a.txt", "/docs/sub/b.txt", "/docs/.hidden"}) {
        const QString path = files + QString::fromLatin1(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("content");
    }
    User *user = User::sharedUser();
    user->setPassword(QStringLiteral("s3cret&=+"));
    user->setEncodedPwd(QStringLiteral("s3cret&=+"));
    user->setPort(QStringLiteral("--port=443"));
    user->setVornServerIP(QStringLiteral("server1"));
    UtilityListingHooks hooks;
    controller.setHooks(&hooks);
    const RestoreSetSource source = controller.currentSource();
    QDir().mkpath(QFileInfo(source.setFile).path());
    ASSERT_TRUE(PropertyList::writeFile(source.setFile, QVariantMap{{"docs/sub/b.txt", true}, {"docs/gone.txt", true}}));
    ASSERT_TRUE(PropertyList::writeFile(source.sizeFile,
                                        QVariantList{QVariantMap{{"FileName", "docs/sub/b.txt"}, {"FileType", "File"}, {"fileSize", "7"}},
                                                     QVariantMap{{"FileName", "docs/gone.txt"}, {"FileType", "File"}, {"fileSize", "3"}}}));
    controller.initializers();
    // The model announces exactly the rows it shows, a folder listed
    // again included (the tester stops the test at the first mismatch).
    SelectionTreeModel model(&controller);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    controller.fetchchildrenForItem(controller.mController()->mRootItem());
    TreeViewController *tree = controller.mController();
    ASSERT_TRUE(waitFor([&] { return tree->nodeForPath("docs"); }, 20000)) << trace().toStdString();
    EXPECT_EQ(tree->nodeForPath("docs")->mCheckState, -1);
    controller.fetchchildrenForItem(tree->nodeForPath("docs"));
    ASSERT_TRUE(waitFor([&] { return tree->nodeForPath("docs/sub"); }, 20000)) << trace().toStdString();
    EXPECT_TRUE(tree->nodeForPath("docs/a.txt"));
    EXPECT_FALSE(tree->nodeForPath("docs/.hidden"));
    EXPECT_EQ(tree->nodeForPath("docs/sub")->mCheckState, -1);
    EXPECT_EQ(tree->nodeForPath("docs/a.txt")->mCheckState, 0);
    EXPECT_EQ(tree->nodeForPath("docs/a.txt")->mSize, 7);
    // Listed again while its rows are shown: the same rows, once.
    const QPersistentModelIndex shownRow = model.indexForPath("docs/a.txt");
    ASSERT_TRUE(shownRow.isValid());
    TreeViewNode *docs = tree->nodeForPath("docs");
    controller.fetchchildrenForItem(docs);
    ASSERT_TRUE(waitFor([&] { return tree->nodeForPath("docs/a.txt") && tree->nodeForPath("docs/a.txt") != shownRow.internalPointer(); }, 20000))
        << trace().toStdString();
    EXPECT_EQ(model.rowCount(model.indexForPath("docs")), 2);
    // The vanished path is gone from the saved set; the pending one stays.
    EXPECT_EQ(PropertyList::readFile(source.setFile).toMap(), (QVariantMap{{"docs/sub/b.txt", true}}));
    EXPECT_EQ(PropertyList::readFile(source.sizeFile).toList(),
              (QVariantList{QVariantMap{{"FileName", "docs/sub/b.txt"}, {"FileType", "File"}, {"fileSize", "7"}}}));
    controller.setHooks(nullptr);
}

namespace {
struct OnlineAccountHooks : RestoreTabHooks {
    bool isVornUser() const override { return true; }
    bool isDedupServer() const override { return false; }
    bool isDisconnected() const override { return false; }
    void logOutOnAccountCancel() override {}
    void showEncryptionVerificationFailed() override {}
};
} // namespace

// A folder as it was some versions ago, from a tree whose ticked row is
// another file: the question names the version's place; "No" leaves the
// restore set alone; "Yes" sends the folder version restore with the tag
// while the restore-set files hold the folder, and the ticked rows are the
// set again once the run ends or the code window is closed. Files are
// not offered, and a running restore refuses before asking.
TEST_F(TrustedDevice, AFolderVersionIsRestoredByItsTag)
{
    OnlineAccountHooks hooks;
    controller.setHooks(&hooks);
    TreeViewController *tree = controller.mController();
    tree->setRootNodeWithPath(QString());
    TreeNodePtr docs = tree->createNode("docs", tree->mRootItem(), 0, true, "-", "-", QString());
    docs->mSize = 4096;
    TreeNodePtr notes = tree->createNode("notes.txt", tree->mRootItem(), 1, false, "5 bytes", "2", QString());
    notes->mSize = 5;
    tree->mRootItem()->children() = {docs, notes};
    controller.saveDataToDisk();
    const RestoreSetSource source = controller.currentSource();
    const QVariantMap ticked{{"notes.txt", true}};
    ASSERT_EQ(PropertyList::readFile(source.setFile).toMap(), ticked);
    EXPECT_FALSE(controller.offersFolderVersions("notes.txt"));
    EXPECT_TRUE(controller.offersFolderVersions("docs"));

    const auto completion = [](int status) {
        return QJsonObject{{"progressType", 6},
                           {"operationType", 2},
                           {"operationDetailedType", 6},
                           {"profileName", "nobody"},
                           {"operationData", QJsonObject{{"completionStatus", status}, {"versionRestoreType", 0}}}};
    };
    struct Case {
        int tag;
        const char *place;
        QVariantMap record;  // the stand-in's account record
        int answer;          // to the question
        bool sent;
    } cases[] = {
        {1, "2nd Most Recent", {}, 0, false},
        {0, "Most Recent", {}, 1, true},
        {3, "4th Most Recent", {}, 1, true},
        {20, "21th Most Recent", {{"trusted", false}}, 1, false},  // the code window is closed
    };
    bool serviceStarted = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        QVariantMap record = c.record;
        record.insert("email", "alice@example.com");
        addAccount(QStringLiteral("alice"), QStringLiteral("s3cret&=+"), record);
        if (!serviceStarted)
            startService();
        serviceStarted = true;
        sent.clear();
        asker.asked.clear();
        asker.answers = {c.answer};
        controller.restoreFolderVersion("docs", c.tag);
        // The three most recent are confirmed; an older one is taken as
        // chosen from the list.
        if (c.tag < 3) {
            ASSERT_EQ(asker.asked.size(), 1);
            EXPECT_EQ(asker.asked.first().message,
                      QString("You have chosen '%1' version to restore. \n\n Would you like to continue?").arg(c.place));
        } else {
            EXPECT_TRUE(asker.asked.isEmpty()) << qPrintable(asker.asked.value(0).message);
        }
        if (c.answer != 1) {
            EXPECT_FALSE(controller.isFolderVersionRestore);
            EXPECT_EQ(PropertyList::readFile(source.setFile).toMap(), ticked);
            continue;
        }
        EXPECT_TRUE(controller.isFolderVersionRestore);
        EXPECT_EQ(PropertyList::readFile(source.setFile).toMap(), (QVariantMap{{"docs", false}}));
        EXPECT_EQ(PropertyList::readFile(source.sizeFile).toList(),
                  (QVariantList{QVariantMap{{"FileName", "docs"}, {"FileType", "Folder"}, {"fileSize", "4096"}}}));
        if (!c.sent) {
            ASSERT_TRUE(waitFor([&] { return controller.codeWindowShown(); }, 20000)) << trace().toStdString();
            controller.twoFACancel();
            EXPECT_TRUE(sent.isEmpty());
        } else {
            ASSERT_TRUE(waitFor([&] { return !sent.isEmpty(); }, 20000)) << trace().toStdString();
            ASSERT_EQ(sent.size(), 1);
            EXPECT_EQ(sent.first().value("operationType").toInt(), 2);
            EXPECT_EQ(sent.first().value("operationDetailedType").toInt(), 6);
            const QVariantMap data = sent.first().value("operationData").toMap();
            EXPECT_EQ(data.value("versionRestoreType").toInt(), 0);
            EXPECT_EQ(data.value("versionForRestore").toInt(), c.tag);
            EXPECT_EQ(data.value("restoreLocation").toString(), destination);
            controller.didReceiveOperationProgress(progressRecord(completion(0)));
        }
        EXPECT_FALSE(controller.isFolderVersionRestore);
        EXPECT_EQ(PropertyList::readFile(source.setFile).toMap(), ticked);
    }

    // While a restore runs nothing is asked.
    asker.asked.clear();
    controller.setIsRestoreRunning(true);
    controller.restoreFolderVersion("docs", 2);
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, "Unable to proceed as another instance of the restore operation is underway.");
    EXPECT_EQ(asker.asked.first().title, "Restore in progress");
    controller.setIsRestoreRunning(false);
    controller.setHooks(nullptr);
}

namespace {
struct ClassicAccountHooks : RestoreTabHooks {
    bool isVornUser() const override { return false; }
    bool isDedupServer() const override { return false; }
    bool showHiddenFiles() const override { return false; }
    void logOutOnAccountCancel() override {}
    void showEncryptionVerificationFailed() override {}
};
} // namespace

// A classic account's restore browser against the account-service stand-in:
// its module's folders listed through the listing script, the row actions'
// folder size and delete, and the snapshot switch.
TEST_F(TrustedDevice, AClassicAccountsBrowserListsDeletesSizesAndSwitchesSnapshots)
{
    const QString module = store() + QStringLiteral("/../modules/carol");
    for (const char *name : {"/docs/a.txt", "/photos/b.jpg"}) {
        QDir().mkpath(QFileInfo(module + QString::fromLatin1(name)).path());
        QFile f(module + QString::fromLatin1(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("content");
    }
    addAccount(QStringLiteral("carol"), QStringLiteral("c&l=1"), {{"rsync_module_path", QDir::cleanPath(module)}});
    startService();
    User *user = User::sharedUser();
    user->setLoggedUserName(QStringLiteral("carol"));
    user->setLoggedPassword(QStringLiteral("c&l=1"));
    user->setPassword(QStringLiteral("c&l=1"));
    user->setWebServerIP(QStringLiteral("127.0.0.1:%1").arg(mService->port()));
    ClassicAccountHooks hooks;
    controller.setHooks(&hooks);
    controller.initializers();
    controller.fetchchildrenForItem(controller.mController()->mRootItem());
    // The sign-in's listing completes the sign-in and starts a new tree,
    // whose top is asked for again (as the tab's view does).
    ASSERT_TRUE(waitFor([&] { return !controller.shouldCallSuccessfulLogin(); }, 20000)) << trace().toStdString();
    controller.fetchchildrenForItem(controller.mController()->mRootItem());
    TreeViewController *tree = controller.mController();
    ASSERT_TRUE(waitFor([&] { return tree->nodeForPath("docs") && tree->nodeForPath("photos"); }, 20000))
        << trace().toStdString();
    EXPECT_FALSE(tree->nodeForPath("docs")->isAFile);
    controller.setHooks(nullptr);

    // The row actions: the folder's size, then its delete once confirmed.
    ClassicRowActions actions;
    actions.setAsker(&asker);
    QString size;
    QObject::connect(&actions, &ClassicRowActions::sizeEnded, [&](const QString &text) { size = text; });
    actions.folderSize("/docs");
    ASSERT_TRUE(waitFor([&] { return !size.isEmpty(); }, 20000));
    EXPECT_EQ(size, ClassicRowActions::sizeText("docs", "7"));
    int ended = 0;
    bool deleted = false;
    QObject::connect(&actions, &ClassicRowActions::deleteEnded, [&](bool d, const QString &) {
        ++ended;
        deleted = d;
    });
    asker.asked.clear();
    asker.answers = {0, 1};
    actions.deleteItems({"docs"});
    EXPECT_EQ(ended, 0) << "a declined delete sends nothing";
    EXPECT_TRUE(QFileInfo::exists(module + "/docs/a.txt"));
    actions.deleteItems({"docs"});
    ASSERT_TRUE(waitFor([&] { return ended > 0; }, 20000));
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(QFileInfo::exists(module + "/docs"));
    ASSERT_GE(asker.asked.size(), 2);
    EXPECT_EQ(asker.asked.first().message, ClassicRowActions::deleteQuestion(1));

    // The toolbar's snapshot switch follows the script called.
    std::optional<bool> status;
    QObject::connect(&actions, &ClassicRowActions::snapshotsEnded, [&](bool on, const QString &) { status = on; });
    QDir().mkpath(QFileInfo(Paths::standardize(HVLocalizedString("snapShotStatusDetails"))).path());
    actions.switchSnapshots(true);
    ASSERT_TRUE(waitFor([&] { return status.has_value(); }, 20000));
    EXPECT_TRUE(*status);
    EXPECT_TRUE(ClassicRowActions::snapshotsOn());
}
