// The device check of a deduplicating account: its rules as tables, and
// the check itself against the utility stand-in (device list, creation,
// link) with the program's hooks recorded.
#include "AdoptAnotherComputerWindow.h"
#include "DeviceCheck.h"
#include "LoginViewController.h"
#include "DeviceMenu.h"
#include "LoginTestSupport.h"
#include "RemoteViewController.h"
#include "RestorePage.h"
#include "SelectionTreeModel.h"

#include "EventLoopWait.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QApplication>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>

namespace {

using namespace DeviceRules;

QVariantMap record(const QString &id, const QString &uid)
{
    return {{"device_id", id}, {"uid", uid}, {"nick_name", "n-" + id}, {"server_root", "root-" + id}};
}

TEST(DeviceRules, ListErrorsTakeTheFirstMatchingRowIgnoringCase)
{
    const QList<QPair<QString, ListError>> cases = {
        {"svvorn: connect: Network is unreachable", ListError::Network},
        {"could not connect to the server", ListError::Network},
        {"Connection reset by peer", ListError::Network},
        {"ENCRYPTION VERIFICATION FAILED", ListError::Key},
        {"private encryption key is required", ListError::Key},
        {"Account not yet configured", ListError::NotConfigured},
        {"No devices found. Try later", ListError::NoDevices},
        {"The request timed out; encryption verification failed", ListError::Network},
        {"password mismatch", ListError::Other},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(classifyListError(text), expected) << text.toStdString();
}

TEST(DeviceRules, CreateAndLinkErrorsRespectCase)
{
    struct Case {
        QString error;
        QString created;
        QString linked;
    };
    const QString createOther = "New device could not be added as an error has occurred. Try again.";
    const QString linkOther = "Your computer could not be replaced as an error has occurred. Try again.";
    const QList<Case> cases = {
        {"bucket exists with same nick name", "bucket exists with same nick name", linkOther},
        {"AUTHENTICATION FAILED", "Your computer 'Mac' could not be created due to encryption verification failed. Try again.",
         "Your computer 'Mac' could not be replaced due to encryption verification failed. Try again."},
        {"authentication failed", createOther, linkOther},
        {"svvorn: Network is unreachable", "svvorn: Network is unreachable", "svvorn: Network is unreachable"},
        {"quota exceeded; password mismatch", "password mismatch", "password mismatch"},
        {"the account has been blocked", "account has been blocked", "account has been blocked"},
        {"Quota Exceeded", createOther, linkOther},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(createErrorText(c.error, "Mac"), c.created) << c.error.toStdString();
        EXPECT_EQ(linkErrorText(c.error, "Mac"), c.linked) << c.error.toStdString();
    }
}

TEST(DeviceRules, DeviceListLinesAndReplies)
{
    const DeviceList list = parseDeviceList(
        "connection established\n"
        "<item device_id=\"a1\" nick_name=\"A &amp; &quot;B&quot;\" bucket_type=\"D\" uid=\"m\" os=\"Mac OS X 12\"/>"
        "<item device_id=\"b2\" nick_name=\"Phone\" bucket_type=\"M\"/>\n\n"
        "<item device_id=\"c3\" nick_name=\"C\" bucket_type=\"D\" loc=\"x\"/>\n");
    ASSERT_EQ(list.menuEntries.size(), 3);
    EXPECT_EQ(list.menuEntries.at(0), qMakePair(wrap("a1"), QString("A & \"B\"")));
    EXPECT_EQ(list.menuEntries.at(1).first, "q7sdb2x2lv");
    ASSERT_EQ(list.adoptionRecords.size(), 2);
    EXPECT_FALSE(list.adoptionRecords.at(0).contains("loc"));
    EXPECT_EQ(list.adoptionRecords.at(1).value("loc"), "x");
    EXPECT_TRUE(list.otherKindSeen);
    EXPECT_FALSE(list.noDevices);

    const DeviceList none = parseDeviceList("connection established\nNo Devices Found\n<item device_id=\"z\"/>\n");
    EXPECT_TRUE(none.noDevices);
    EXPECT_TRUE(none.menuEntries.isEmpty());

    EXPECT_TRUE(firstDevice("connection established\n\n").isEmpty());
    EXPECT_TRUE(firstDevice("done\n<item device_id=\"a\"/>").isEmpty());
    EXPECT_EQ(firstDevice("\n<item device_id=\"a\" server_root=\"r\"/>").value("server_root"), "r");
    EXPECT_EQ(strip(wrap("abc")), "abc");
    EXPECT_EQ(strip("short"), "");
}

TEST(DeviceRules, TheMenuNamesThisComputerAndKeepsTheBrowsedDevice)
{
    const QList<QPair<QString, QString>> entries = {{"w1", "Office"}, {"w2", "Home"}, {"w3", "Lab"}};
    struct Case {
        const char *file, *current;
        bool atLogin;
        QStringList titles;
        int chosen;
        const char *own;
    } cases[] = {
        // At sign-in this computer's device wins over the browsed one.
        {"w2", "w3", true, {"Office", "Home (This Computer)", "Lab"}, 1, "Home"},
        // Later the browsed device stays chosen.
        {"w2", "w3", false, {"Office", "Home (This Computer)", "Lab"}, 2, "Home"},
        {"w2", "", false, {"Office", "Home (This Computer)", "Lab"}, 1, "Home"},
        // No device file: nothing is marked; the first entry unless the
        // browsed one is listed.
        {"", "", false, {"Office", "Home", "Lab"}, 0, ""},
        {"", "w3", true, {"Office", "Home", "Lab"}, 2, ""},
        // A browsed device that is gone: this computer's.
        {"w2", "gone", false, {"Office", "Home (This Computer)", "Lab"}, 1, "Home"},
    };
    for (const Case &c : cases) {
        const DeviceRules::DeviceMenuChoice choice = DeviceRules::deviceMenu(entries, c.file, c.current, c.atLogin);
        EXPECT_EQ(choice.titles, c.titles) << c.file << " " << c.current;
        EXPECT_EQ(choice.chosen, c.chosen) << c.file << " " << c.current << " " << c.atLogin;
        EXPECT_EQ(choice.thisComputerNickname, QString::fromLatin1(c.own));
    }
    EXPECT_EQ(DeviceRules::deviceMenu({}, "w2", "w2", true).chosen, -1);
}

TEST(DeviceRules, NamesInTheAdoptTextsAreCutAtTheirThresholds)
{
    struct Case {
        int length, limit;
        bool cut;
    } cases[] = {{40, 41, false}, {41, 41, true}, {15, 16, false}, {16, 16, true}, {24, 25, false}, {25, 25, true}};
    for (const Case &c : cases) {
        QString name;
        for (int i = 0; i < c.length; ++i)
            name += QChar(u'a' + i % 26);
        const QString shown = truncatedName(name, c.limit);
        EXPECT_EQ(shown, c.cut ? name.left(3) + "..." + name.right(3) : name) << c.length << "/" << c.limit;
    }
    EXPECT_TRUE(nicknameExistsText("abcdefghijklmnop").contains("'abc...nop' already exists"));
    EXPECT_TRUE(replaceConfirmationText("Old").endsWith("replacing the existing computer 'Old'."));
    bool key = false;
    EXPECT_TRUE(linkErrorText("encryption verification failed", QString(41, u'x'), &key).contains("'xxx...xxx'"));
    EXPECT_TRUE(key);
    // Only a location of another computer of this kind asks first.
    EXPECT_TRUE(replaceNeedsConfirmation({{"loc", "carol"}, {"os", "Mac OS X 10.15"}}));
    EXPECT_FALSE(replaceNeedsConfirmation({{"loc", "NA"}, {"os", "Mac OS X 10.15"}}));
    EXPECT_FALSE(replaceNeedsConfirmation({{"loc", ""}, {"os", "Mac OS X 10.15"}}));
    EXPECT_FALSE(replaceNeedsConfirmation({{"loc", "carol"}, {"os", "Windows 10"}}));
    EXPECT_FALSE(replaceNeedsConfirmation({{"loc", HVLocalizedString("DeviceNickUpdateLocation")}, {"os", "Mac OS X 1"}}));
}

TEST(DeviceRules, TheFailurePageNamesTheReasonAndKeepsALongNameInTheTooltip)
{
    const QString cut(41, u'x');
    const QString whole = "Your computer '" + cut + "' could not be replaced due to network issues. Try again.";
    struct Case {
        QString message, nickname, shown, toolTip;
    } cases[] = {
        {"Network is unreachable", "Mac", "Your computer 'Mac' could not be replaced due to network issues. Try again.", ""},
        {"Network is unreachable", cut, "Your computer 'xxx...xxx' could not be replaced due to network issues. Try again.",
         whole},
        {QString(40, u'y') + " ACCOUNT HAS BEEN BLOCKED", QString(40, u'n'),
         "Your computer '" + QString(40, u'n') + "' could not be replaced as account has been blocked. Try again.", ""},
        // The first row that matches wins.
        {"password mismatch, quota exceeded", "Mac",
         "Your computer 'Mac' could not be replaced due to password mismatch. Try again.", ""},
        {"Your computer 'Mac' could not be replaced due to encryption verification failed. Try again.", "Mac",
         "Your computer 'Mac' could not be replaced as encryption verification has failed. Try again.", ""},
        // An unknown text as it stands; with a cut-length name, in the tooltip too.
        {"Could not connect to the server", "Mac", "Could not connect to the server", ""},
        {"Could not connect to the server", cut, "Could not connect to the server", "Could not connect to the server"},
    };
    for (const Case &c : cases) {
        const FailureText shown = adoptFailureText(c.message, c.nickname);
        EXPECT_EQ(shown.text, c.shown) << c.message.toStdString();
        EXPECT_EQ(shown.toolTip, c.toolTip) << c.message.toStdString();
    }
    EXPECT_EQ(newDeviceFailureText("Network is unreachable"), "New device could not be added due to network issues. Try again.");
    EXPECT_EQ(newDeviceFailureText("account has been expired"), "New device could not be added as account has expired. Try again.");
    // Phrases without a new-device row fall through to the next match.
    EXPECT_EQ(newDeviceFailureText("device is deleted"), "device is deleted");
    EXPECT_EQ(newDeviceFailureText("New device could not be added as an error has occurred. Try again."),
              "New device could not be added as an error has occurred. Try again.");
}

TEST(DeviceRules, AdoptPromptDecision)
{
    const QList<QVariantMap> records = {record("a1", "this-machine"), record("b2", "other")};
    struct Case {
        const char *name;
        QString fileId;
        QString machine;
        bool prompt;
        bool deleted;
    };
    const Case cases[] = {
        {"no device file", "", "this-machine", true, false},
        {"own device", wrap("a1"), "this-machine", false, false},
        {"another computer's device", wrap("b2"), "this-machine", true, true},
        {"machine id unknown", wrap("b2"), "null", false, false},
        {"device not listed", wrap("zz"), "this-machine", true, false},
    };
    for (const Case &c : cases) {
        bool deleted = !c.deleted;
        EXPECT_EQ(promptNeeded(c.fileId, records, c.machine, &deleted), c.prompt) << c.name;
        EXPECT_EQ(deleted, c.deleted) << c.name;
    }
    bool yes = false;
    EXPECT_TRUE(rootEntryUsable(wrap("a1"), records, "this-machine", &yes));
    EXPECT_TRUE(yes);
    EXPECT_FALSE(rootEntryUsable(wrap("b2"), records, "this-machine", &yes));
    EXPECT_FALSE(yes);
    EXPECT_FALSE(rootEntryUsable(wrap("a1"), records, "null", &yes));
    EXPECT_TRUE(yes);
}

TEST(DeviceRules, PropagationSkipFromOsAndLocation)
{
    EXPECT_FALSE(isPropogationSkip("Mac OS X 12", "alice", false));
    EXPECT_TRUE(isPropogationSkip("Mac OS X 12", "alice", true));
    EXPECT_TRUE(isPropogationSkip("Windows 10", "alice", false));
    EXPECT_TRUE(isPropogationSkip("Mac OS X 12", "NA", false));
    EXPECT_TRUE(osText().startsWith("Mac OS X "));
}

// ---- The check against the utility stand-in ------------------------------------

class DeviceCheckRun : public LoginFixture {
protected:
    // The Restore tab's hooks a view needs that these checks never reach.
    struct TabHooks : RestoreTabHooks {
        void showEncryptionVerificationFailed() override {}
        void logOutOnAccountCancel() override {}
    };
    // The utility stand-in's scripted failures.
    bool writeFaults(const QByteArray &json)
    {
        QFile faults(store() + "/faults.json");
        return faults.open(QIODevice::WriteOnly) && faults.write(json) == json.size();
    }
    void SetUp() override
    {
        LoginFixture::SetUp();
        mHome = mRoot->makeDir("/home/u");
        // A deduplicating account's utility.
        addDedupUtility();
        qputenv("HOME", mHome.toUtf8());
        useStandInAccount("alice", "pw");
        HVUtility::setUserTypeWithDedupState(true);
        // This computer's machine record, as the daemon keeps it.
        mRoot->makeDir("/var/lib/solvane");
        ASSERT_TRUE(PropertyList::writeFile(mRoot->file("/var/lib/solvane/MachineInfo.plist"),
                                            QVariantMap{{"machineId", "this-machine"}}));
        hooks.send = [this](const ChannelRecord &record) {
            sent << qMakePair(clientRecordType(record), clientRecordData(record));
            frames << QString::fromUtf8(QJsonDocument(clientRecordFrame(record)).toJson(QJsonDocument::Compact));
            return true;
        };
        hooks.isAutoLogin = [this] { return autoLogin; };
        hooks.finishSignIn = [this] { ++finished; };
        hooks.signOut = [this](const QString &text) { signedOut << text; };
        hooks.loginFailed = [this](const QString &text) { failures << text; };
        hooks.connectFailed = [this](const QString &text) { connectFailures << text; };
        hooks.askForKey = [this](const QString &text) { keyAsks << text; };
        hooks.rewriteSignInRecords = [this] { ++recordsRewritten; };
        hooks.profileName = "u";
        check.setHooks(hooks);
    }
    void TearDown() override
    {
        HVUtility::setUserTypeWithDedupState(false);
        User::sharedUser()->setUserName(QString());
        User::sharedUser()->setISDefaultKey(false);
        LoginFixture::TearDown();
    }
    void account(const QVariantList &devices)
    {
        addAccount("alice", "pw", {{"dedup", "on"}, {"devices", devices}});
    }
    QVariantList storedDevices() const
    {
        return PropertyList::readDictionary(store() + "/server1/alice/account.plist").value("devices").toList();
    }
    bool runCheck(bool atLogin)
    {
        check.check(atLogin);
        return waitFor([&] { return !check.busy(); }, 30000);
    }
    QString file(const QString &name) const
    {
        return QFileInfo(DeviceCheck::deviceInfoPath("alice")).path() + "/" + name;
    }
    std::string trace() const
    {
        QFile f(mRoot->file("/var/log/solvane/AppInterfaceTrace.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().right(3000).toStdString() : std::string();
    }

    // Another computer's device that a replacement in the window fails to
    // take with the utility's error text; the window then shows its
    // failure page.
    void failReplacement(AdoptAnotherComputerWindow &window, const QByteArray &error)
    {
        account({QVariantMap{{"device_id", "0123456789abcdef"}, {"nick_name", "Old"}, {"bucket_type", "D"},
                             {"server_root", "dev_old"}, {"uid", "another-machine"}, {"loc", "NA"}, {"os", "Mac OS X 11"}}});
        QFile faults(store() + "/faults.json");
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(R"([{"text": ")" + error + R"(", "fail": true, "match": "--link-bucket"}])");
        faults.close();
        ASSERT_TRUE(runCheck(true));
        ASSERT_EQ(check.adoptionRecords().size(), 1) << trace();
        window.showChoice(QString());
        window.show();
        window.replaceButton()->click();
        window.findChild<QPushButton *>(QStringLiteral("adoptContinueButton"))->click();
        ASSERT_TRUE(waitFor([&] { return !check.busy(); }, 30000));
    }

    QString mHome;
    DeviceCheckHooks hooks;
    DeviceCheck check;
    QList<QPair<QString, QVariantMap>> sent;
    // What sent holds, as the channel writes each.
    QStringList frames;
    bool autoLogin = false;
    int finished = 0;
    int recordsRewritten = 0;
    QStringList signedOut, failures, keyAsks, connectFailures;
};

// Keys typed into a field, as the user types them.
void typeInto(QWidget *field, const QString &text, Qt::Key key = Qt::Key_unknown)
{
    const auto press = [field](Qt::Key k, const QString &t) {
        QKeyEvent down(QEvent::KeyPress, k, Qt::NoModifier, t);
        QApplication::sendEvent(field, &down);
        QKeyEvent up(QEvent::KeyRelease, k, Qt::NoModifier, t);
        QApplication::sendEvent(field, &up);
    };
    for (const QChar c : text)
        press(Qt::Key_unknown, QString(c));
    if (key != Qt::Key_unknown)
        press(key, QString());
}

mode_t modeOfPath(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(DeviceCheckRun, AnAccountWithoutDevicesGetsOneAtTheInteractiveSignIn)
{
    account({});
    ASSERT_TRUE(runCheck(true));
    ASSERT_TRUE(waitFor([&] { return !check.busy() && finished == 1; }, 30000)) << trace();
    ASSERT_EQ(storedDevices().size(), 1);
    const QVariantMap device = storedDevices().first().toMap();
    EXPECT_EQ(device.value("uid").toString(), "this-machine");
    EXPECT_EQ(device.value("bucket_type"), "D");
    EXPECT_EQ(device.value("nick_name").toString(), DeviceCheck::storedNickname());
    EXPECT_FALSE(device.value("nick_name").toString().isEmpty());
    const QVariantMap info = PropertyList::readDictionary(file("DeviceInfo.plist"));
    EXPECT_EQ(info.value("device_id").toString(), wrap(device.value("device_id").toString()));
    EXPECT_EQ(info.value("server_root"), device.value("server_root"));
    EXPECT_EQ(modeOfPath(file("DeviceInfo.plist")), mode_t(0600));
    EXPECT_EQ(modeOfPath(QFileInfo(file("DeviceInfo.plist")).path()), mode_t(0700));
    const auto root = std::find_if(sent.begin(), sent.end(), [](const auto &m) { return m.first == "SaveRootDeviceInfo"; });
    ASSERT_NE(root, sent.end());
    EXPECT_EQ(root->second.value("DeviceInfo").toMap().value("alice").toMap(), info);
    EXPECT_EQ(check.restoreDeviceId(), info.value("device_id"));
    // The sign-in writes its own records after this.
    EXPECT_EQ(recordsRewritten, 0);
}

// A device the check makes on its own outside a sign-in ("try later" from
// the server) writes the sign-in's records again; one made at the sign-in
// leaves them to the sign-in.
TEST_F(DeviceCheckRun, ADeviceMadeOutsideTheSignInWritesTheSignInRecordsAgain)
{
    account({});
    QFile faults(store() + "/faults.json");
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"([{"text": "no devices found. try later", "fail": true, "match": "--list-device"}])");
    faults.close();
    ASSERT_TRUE(runCheck(false));
    ASSERT_TRUE(waitFor([&] { return !check.busy(); }, 30000)) << trace();
    ASSERT_EQ(storedDevices().size(), 1) << trace();
    EXPECT_EQ(recordsRewritten, 1);
    EXPECT_EQ(finished, 0);
}

// The Restore tab's tree after a device was made: outside the sign-in it
// is listed anew for the new device (the rows of the device the server no
// longer knows go); at the sign-in the sign-in's own listing follows.
TEST_F(DeviceCheckRun, ADeviceMadeOutsideTheSignInIsTheTreeTheTabShows)
{
    TabHooks tabHooks;
    for (const bool atLogin : {false, true}) {
        SCOPED_TRACE(atLogin ? "at the sign-in" : "later");
        QFile::remove(file("DeviceInfo.plist"));
        account({});
        ASSERT_TRUE(writeFaults(R"([{"text": "no devices found. try later", "fail": true, "match": "--list-device"}])"));
        RemoteViewController view;
        view.setHooks(&tabHooks);
        view.devices()->setHooks(hooks);
        QSignalSpy replaced(&view, &SelectionTreeSource::treeReplaced);
        view.devices()->check(atLogin);
        ASSERT_TRUE(waitFor([&] { return !view.devices()->busy() && storedDevices().size() == 1; }, 30000)) << trace();
        const QString made = wrap(storedDevices().first().toMap().value("device_id").toString());
        EXPECT_EQ(view.mRestoreDeviceId(), made);
        EXPECT_EQ(replaced.count(), atLogin ? 0 : 1);
    }
}

// A creation of its own that fails leaves no device browsed, and a later
// check's tree (not the sign-in's) is listed again: the old device's rows go.
TEST_F(DeviceCheckRun, AFailedCreationOfItsOwnLeavesNoDeviceBrowsed)
{
    TabHooks tabHooks;
    for (const bool atLogin : {false, true}) {
        SCOPED_TRACE(atLogin ? "at the sign-in" : "later");
        QFile::remove(file("DeviceInfo.plist"));
        account({});
        ASSERT_TRUE(writeFaults(R"([{"text": "no devices found. try later", "fail": true, "match": "--list-device"},
                                    {"text": "bucket exists with same nick name", "fail": true, "match": "--create-bucket"}])"));
        RemoteViewController view;
        view.setHooks(&tabHooks);
        view.devices()->setHooks(hooks);
        QSignalSpy failed(view.devices(), &DeviceCheck::automaticCreationFailed);
        QSignalSpy replaced(&view, &SelectionTreeSource::treeReplaced);
        view.devices()->check(atLogin);
        ASSERT_TRUE(waitFor([&] { return failed.count() == 1 && !view.devices()->busy(); }, 30000)) << trace();
        EXPECT_TRUE(storedDevices().isEmpty());
        EXPECT_TRUE(view.mRestoreDeviceId().isEmpty());
        EXPECT_EQ(replaced.count(), atLogin ? 0 : 1);
    }
}

// The same through the tab's Refresh button, with the device's rows shown
// over the web interface: the tree ends empty, without a "Loading..." row,
// and no listing is started for a device that is no more (the host would
// answer it with the account's own top).
TEST_F(DeviceCheckRun, AFailedCreationOfItsOwnEmptiesTheBrowsedDevicesTree)
{
    struct WebTabHooks : TabHooks {
        bool shouldRunRUZCommand() const override { return false; }
    } tabHooks;
    User::sharedUser()->setVornUser(true);
    const auto vorn = qScopeGuard([] {
        User::sharedUser()->setVornUser(false);
        User::sharedUser()->setWebServerAddress(QString());
    });
    account({QVariantMap{{"device_id", "0123456789abcdef"}, {"nick_name", "Office"}, {"bucket_type", "D"},
                         {"server_root", "dev_a"}, {"uid", "this-machine"}}});
    const QString accountFolder = store() + "/server1/alice";
    ASSERT_TRUE(QDir().mkpath(accountFolder + "/devices/0123456789abcdef/files/docs"));
    QFile own(accountFolder + "/files/account-top.txt");
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.close();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file("DeviceInfo.plist")).path()));
    ASSERT_TRUE(PropertyList::writeFile(file("DeviceInfo.plist"),
                                        QVariantMap{{"device_id", wrap("0123456789abcdef")}, {"server_root", "dev_a"}}));
    startService();
    User::sharedUser()->setWebServerAddress(QStringLiteral("127.0.0.1:%1").arg(mService->port()));

    RemoteViewController view;
    view.setHooks(&tabHooks);
    view.devices()->setHooks(hooks);
    RestorePage page(&view);
    page.resize(900, 600);
    page.show();
    SelectionTreeModel *model = page.model();
    const auto topName = [&] { return model->index(0, SelectionTreeModel::FileName).data().toString(); };
    view.devices()->check(false);
    ASSERT_TRUE(waitFor([&] { return !view.devices()->busy(); }, 30000)) << trace();
    ASSERT_EQ(view.mRestoreDeviceId(), wrap("0123456789abcdef"));
    view.refresh();
    // Counted once the view is done listing: the shown tree may still ask
    // for a folder below the top after the top appears.
    ASSERT_TRUE(waitFor([&] { return model->rowCount(QModelIndex()) == 1 && topName() == "docs" && view.listersRunning() == 0; },
                        30000))
        << trace();
    const int listed = requests("/sc/vorn/browseFolder");

    ASSERT_TRUE(writeFaults(R"([{"text": "no devices found. try later", "fail": true, "match": "--list-device"},
                                {"text": "bucket exists with same nick name", "fail": true, "match": "--create-bucket"}])"));
    QSignalSpy failed(view.devices(), &DeviceCheck::automaticCreationFailed);
    QSignalSpy toShow(view.devices(), &DeviceCheck::createFailureToShow);
    auto *refresh = page.findChild<QPushButton *>("mRefreshButton");
    ASSERT_NE(refresh, nullptr);
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return failed.count() == 1 && !view.devices()->busy(); }, 30000)) << trace();
    ASSERT_TRUE(waitFor([&] { return view.listersRunning() == 0 && model->rowCount(QModelIndex()) == 0; }, 30000))
        << view.listersRunning() << " " << topName().toStdString();
    // The view asks for the top again as it lays the empty tree out: still
    // nothing is listed, nor left loading.
    QCoreApplication::processEvents();
    model->fetchMore(QModelIndex());
    EXPECT_EQ(view.listersRunning(), 0);
    EXPECT_EQ(model->rowCount(QModelIndex()), 0);
    EXPECT_FALSE(model->isLoading(QModelIndex()));
    EXPECT_TRUE(view.mRestoreDeviceId().isEmpty());
    EXPECT_TRUE(view.devices()->restoreNickName().isEmpty());
    // At most the Refresh button's own listing of the old device went out.
    EXPECT_LE(requests("/sc/vorn/browseFolder"), listed + 1);
    // No window asked for the creation: the failure is handed on to be shown.
    ASSERT_EQ(toShow.count(), 1);
    EXPECT_TRUE(toShow.first().first().toString().contains("bucket exists with same nick name"));
    page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/restore-failed-device-creation.png"));

    // The server knows the device again: one Refresh finds it and shows its
    // rows (the button's own listing had no device to list).
    ASSERT_TRUE(writeFaults("[]"));
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !view.devices()->busy() && view.listersRunning() == 0 && topName() == "docs"; }, 30000))
        << trace() << view.listersRunning() << " " << topName().toStdString();
    EXPECT_EQ(view.mRestoreDeviceId(), wrap("0123456789abcdef"));
    EXPECT_EQ(model->rowCount(QModelIndex()), 1);
}

TEST_F(DeviceCheckRun, ALaterCheckWithoutDevicesSignsOutOnceUntilASignInCreatesOne)
{
    account({});
    ASSERT_TRUE(runCheck(false));
    EXPECT_TRUE(storedDevices().isEmpty());
    EXPECT_EQ(PropertyList::readDictionary(file("MachineAdoptStatus.plist")), (QVariantMap{{"IsMachineAdopted", "NO"}}));
    EXPECT_EQ(signedOut,
              QStringList{"You have been logged out as this computer has been deleted or replaced by another computer."});
    ASSERT_TRUE(runCheck(false));
    EXPECT_EQ(signedOut.size(), 1);

    // An interactive sign-in then gives the computer a device again, and
    // the mark goes: later automatic sign-ins may go on.
    ASSERT_TRUE(runCheck(true));
    ASSERT_TRUE(waitFor([&] { return !check.busy() && finished == 1; }, 30000)) << trace();
    EXPECT_EQ(storedDevices().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(file("MachineAdoptStatus.plist")));
}

TEST_F(DeviceCheckRun, AnotherComputersDeviceIsAskedForAndLinked)
{
    account({QVariantMap{{"device_id", "0123456789abcdef"}, {"nick_name", "Old"}, {"bucket_type", "D"},
                         {"server_root", "dev_old"}, {"uid", "another-machine"}, {"loc", "NA"}, {"os", "Mac OS X 11"}}});
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file("DeviceInfo.plist")).path()));
    ASSERT_TRUE(PropertyList::writeFile(file("DeviceInfo.plist"),
                                        QVariantMap{{"device_id", wrap("0123456789abcdef")}, {"server_root", "dev_old"}}));
    // The automatic sign-in signs out and deletes the file.
    autoLogin = true;
    ASSERT_TRUE(runCheck(true));
    EXPECT_FALSE(QFileInfo::exists(file("DeviceInfo.plist")));
    EXPECT_EQ(signedOut.size(), 1);
    EXPECT_EQ(finished, 0);
    QFile::remove(file("MachineAdoptStatus.plist"));

    // The interactive one asks; linking takes the device over.
    autoLogin = false;
    QSignalSpy asked(&check, &DeviceCheck::adoptWindowRequested);
    ASSERT_TRUE(runCheck(true));
    ASSERT_EQ(asked.size(), 1);
    ASSERT_EQ(check.adoptionRecords().size(), 1);
    // The window: "Replace Existing" is offered, the device is listed and
    // "Continue" links it under this computer's nickname.
    AdoptAnotherComputerWindow window(&check);
    window.showChoice(QString());
    window.show();
    ASSERT_TRUE(window.replaceButton()->isEnabled());
    window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/adopt-window-choice.png"));
    window.reject();
    EXPECT_TRUE(window.isVisible()) << "the first choice cannot be closed";
    window.replaceButton()->click();
    auto *table = window.findChild<QTableView *>();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), "Old");
    table->selectRow(0);
    window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/adopt-window-devices.png"));
    auto *proceed = window.findChild<QPushButton *>(QStringLiteral("adoptContinueButton"));
    ASSERT_NE(proceed, nullptr);
    EXPECT_EQ(proceed->accessibleName(), "Continue");
    ASSERT_TRUE(proceed->isEnabled());
    proceed->click();
    ASSERT_TRUE(waitFor([&] { return !check.busy(); }, 30000));
    window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/adopt-window-linked.png"));
    EXPECT_EQ(finished, 1) << trace();
    const QVariantMap stored = storedDevices().first().toMap();
    EXPECT_EQ(stored.value("uid").toString(), "this-machine");
    EXPECT_EQ(stored.value("nick_name").toString(), DeviceCheck::storedNickname());
    const QVariantMap details = PropertyList::readDictionary(file("RemoteManageAdoptDetails.plist"));
    EXPECT_EQ(details.value("device_id"), "0123456789abcdef");
    EXPECT_EQ(details.value("uid"), "another-machine");
    EXPECT_EQ(details.value("Profile"), "NA");
    EXPECT_TRUE(details.value("isPropogationSkip").toBool());
    EXPECT_FALSE(details.value("dtime").toString().isEmpty());
    EXPECT_EQ(PropertyList::readDictionary(file("DeviceInfo.plist")).value("server_root"), "dev_old");
    // The sign-out, the daemon's root copy and the walk of the adopted set,
    // byte for byte.
    EXPECT_EQ(frames,
              (QStringList{
                  R"({"data":{"Profile":"u","UserName":"alice"},"type":"StopAllChannel"})",
                  R"({"data":{"DeviceInfo":{"alice":{"device_id":"q7sd0123456789abcdefx2lv","server_root":"dev_old"}}},"type":"SaveRootDeviceInfo"})",
                  R"({"data":{"BackupsetType":"Online","NewBucketOrAdoption":true,"Profile":"u","Username":"alice"},"type":"Enumeration"})",
              }));
}

TEST_F(DeviceCheckRun, AReplyWithoutADeviceLineIsAFailure)
{
    account({});
    QFile faults(store() + "/faults.json");
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    // The creation "succeeds" with nothing but the connection line.
    faults.write(R"([{"text": "connection established", "stream": "output", "fail": true, "exit": 0, "match": "--create-bucket"}])");
    faults.close();
    QSignalSpy failed(&check, &DeviceCheck::createFailed);
    ASSERT_TRUE(runCheck(true));
    ASSERT_TRUE(waitFor([&] { return !check.busy() && failed.size() == 1; }, 30000));
    EXPECT_EQ(failed.first().first().toString(), "New device could not be added as an error has occurred. Try again.");
    EXPECT_FALSE(QFileInfo::exists(file("DeviceInfo.plist")));
    EXPECT_EQ(finished, 0);
}

// A sign-in whose device list cannot reach the server fails through the
// hook that offers the proxy settings (the text says to look there); a
// list that fails another way at sign-in does the same, a plain failure
// hook is not used for either.
TEST_F(DeviceCheckRun, AnUnreachableServerAtSignInOffersTheProxySettings)
{
    for (const char *error : {"Could not connect to the server", "some other listing error"}) {
        SCOPED_TRACE(error);
        connectFailures.clear();
        failures.clear();
        account({});
        QFile faults(store() + "/faults.json");
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QByteArray(R"([{"text": ")") + error + R"(", "fail": true, "match": "--list-device"}])");
        faults.close();
        ASSERT_TRUE(runCheck(true));
        ASSERT_TRUE(waitFor([&] { return !check.busy() && !connectFailures.isEmpty(); }, 30000)) << trace();
        EXPECT_EQ(connectFailures.size(), 1);
        EXPECT_TRUE(connectFailures.first().contains(QStringLiteral("click here to set the relevant proxy server")));
        EXPECT_TRUE(failures.isEmpty());
        EXPECT_EQ(finished, 0);
    }
}

// A deduplicating sign-in whose utility is not installed: the sign-in
// fails with a text that names the missing utility and says to reinstall,
// not with the wrong-password text.
TEST_F(DeviceCheckRun, AMissingUtilityIsNamedNotTakenForAWrongPassword)
{
    account({});
    const QString dedup = mRoot->file(QStringLiteral("/usr/lib/solvane/svvorn-dedup"));
    ASSERT_TRUE(QFile::remove(dedup));
    QSignalSpy created(&check, &DeviceCheck::deviceCreated);
    ASSERT_TRUE(runCheck(true));
    ASSERT_TRUE(waitFor([&] { return !failures.isEmpty(); }, 30000)) << trace();
    EXPECT_EQ(failures, QStringList{DeviceRules::utilityMissingText(dedup)});
    EXPECT_TRUE(failures.first().contains(dedup));
    EXPECT_TRUE(failures.first().contains(QStringLiteral("Reinstall Solvane")));
    EXPECT_FALSE(failures.first().contains(QStringLiteral("password is incorrect")));
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(created.size(), 0);
    EXPECT_TRUE(storedDevices().isEmpty());
}

TEST_F(DeviceCheckRun, TheEleventhKeyFailureWaitsTenMinutes)
{
    account({});
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    QFile faults(store() + "/faults.json");
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"([{"text": "encryption verification failed", "fail": true, "count": 11, "match": "--list-device"}])");
    faults.close();
    // The utility's run keeps time too: the fake clock moves while it runs.
    for (int i = 0; i < 11; ++i) {
        check.check(true);
        ASSERT_TRUE(waitFor([&] {
            clock.advance(10);
            return !check.busy();
        }, 30000));
    }
    ASSERT_EQ(keyAsks.size(), 11);
    EXPECT_EQ(keyAsks.at(9), "Enter a valid encryption key");
    EXPECT_EQ(keyAsks.at(10), "Too many attempts. Please try later");
    EXPECT_EQ(check.attemptsForPrivateKey(), 11);
    clock.advance(590 * 1000);
    EXPECT_EQ(check.attemptsForPrivateKey(), 11);
    clock.advance(20 * 1000);
    EXPECT_EQ(check.attemptsForPrivateKey(), 0);
}

} // namespace

TEST_F(DeviceCheckRun, PickingAnotherDeviceEmptiesTheRestoreSetAndLaterChecksKeepIt)
{
    QVariantMap own = record("a1", "this-machine");
    own.insert("nick_name", "Desk");
    own.insert("bucket_type", "D");
    QVariantMap office = record("b2", "other");
    office.insert("nick_name", "Office");
    office.insert("bucket_type", "D");
    account({office, own});
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file("DeviceInfo.plist")).path()));
    ASSERT_TRUE(PropertyList::writeFile(file("DeviceInfo.plist"), QVariantMap{{"device_id", wrap("a1")}, {"server_root", "r"}}));
    DeviceMenu menu(&check);
    QList<bool> picks;
    QObject::connect(&menu, &DeviceMenu::deviceChosen, [&](bool other) { picks << other; });
    ASSERT_TRUE(runCheck(true));
    ASSERT_EQ(finished, 1) << trace();
    QStringList shown;
    for (int i = 0; i < menu.count(); ++i)
        shown << menu.itemText(i);
    ASSERT_EQ(menu.count(), 2) << shown.join(u'|').toStdString();
    EXPECT_EQ(menu.itemText(0), "Office");
    EXPECT_EQ(menu.itemText(1), "Desk (This Computer)");
    // A device kept sends the daemon no root copy: only one made or taken
    // over does (and the program's first sign-in, on its own).
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const auto &m) { return m.first == "SaveRootDeviceInfo"; }));
    // The sign-in shows this computer's device, not the first.
    EXPECT_EQ(menu.currentIndex(), 1);
    EXPECT_EQ(check.restoreDeviceId(), wrap("a1"));

    // The device shown again: the restore set stays; another: it empties.
    emit menu.activated(1);
    emit menu.activated(0);
    EXPECT_EQ(picks, (QList<bool>{false, true}));
    EXPECT_EQ(check.restoreDeviceId(), wrap("b2"));
    // A later check keeps the device being browsed.
    ASSERT_TRUE(runCheck(false));
    EXPECT_EQ(menu.currentIndex(), 0);
    EXPECT_EQ(check.restoreDeviceId(), wrap("b2"));
    emit menu.activated(0);
    EXPECT_EQ(picks.last(), false);
}

// Each page's close goes back to where it was opened from; the device
// list offers a new device too; the name field keeps the server's form of
// what is typed and refills when emptied.
TEST_F(DeviceCheckRun, TheAdoptPagesGoBackWhereTheyCameFromAndTheNameKeepsItsServerForm)
{
    account({QVariantMap{{"device_id", "0123456789abcdef"}, {"nick_name", "Old"}, {"bucket_type", "D"},
                         {"server_root", "dev_old"}, {"uid", "another-machine"}, {"loc", "bob"}, {"os", "Mac OS X 11"}}});
    ASSERT_TRUE(runCheck(true));
    ASSERT_EQ(check.adoptionRecords().size(), 1) << trace();
    AdoptAnotherComputerWindow window(&check);
    window.showChoice(QString());
    window.show();
    auto *pages = window.findChild<QStackedWidget *>();
    ASSERT_NE(pages, nullptr);
    window.replaceButton()->click();
    ASSERT_EQ(pages->currentIndex(), 1);
    window.findChild<QPushButton *>(QStringLiteral("adoptListAddButton"))->click();
    ASSERT_EQ(pages->currentIndex(), 2);
    auto *name = window.findChild<QLineEdit *>();
    EXPECT_EQ(name->text(), DeviceCheck::storedNickname());
    name->selectAll();
    typeInto(name, "My PC!");
    EXPECT_EQ(name->text(), "MyPC");
    name->selectAll();
    typeInto(name, QString(), Qt::Key_Backspace);
    EXPECT_EQ(name->text(), DeviceCheck::storedNickname());
    window.reject();
    EXPECT_EQ(pages->currentIndex(), 1) << "the name asked from the list goes back to the list";
    window.findChild<QPushButton *>(QStringLiteral("adoptContinueButton"))->click();
    ASSERT_EQ(pages->currentIndex(), 4) << "another computer's settings: asked first";
    window.reject();
    EXPECT_EQ(pages->currentIndex(), 1) << "the question goes back to the list";
    window.reject();
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_TRUE(window.replaceButton()->isEnabled());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(storedDevices().first().toMap().value("uid") == "another-machine") << "nothing was linked";
}

// A window made only to show a failed creation no window asked for: a
// name the account has asks for another name, any other error shows the
// failure page.
TEST_F(DeviceCheckRun, AWindowMadeForAFailedCreationShowsItsFailure)
{
    {
        account({});
        ASSERT_TRUE(writeFaults(R"([{"text": "bucket exists with same nick name", "fail": true, "match": "--create-bucket"}])"));
        QSignalSpy failed(&check, &DeviceCheck::createFailed);
        check.createDevice(QString(), false);
        ASSERT_TRUE(waitFor([&] { return failed.count() == 1 && !check.busy(); }, 30000)) << trace();
        AdoptAnotherComputerWindow window(&check);
        window.showCreateFailure(failed.first().first().toString());
        auto *pages = window.findChild<QStackedWidget *>();
        ASSERT_NE(pages, nullptr);
        EXPECT_EQ(pages->currentIndex(), 2);
        EXPECT_EQ(window.findChild<QLineEdit *>()->text(), DeviceCheck::storedNickname());
        bool asked = false;
        for (const QLabel *label : window.findChildren<QLabel *>())
            asked = asked || label->text() == DeviceRules::nicknameExistsText(DeviceCheck::storedNickname());
        EXPECT_TRUE(asked);
    }
    AdoptAnotherComputerWindow window(&check);
    window.showCreateFailure("svvorn error: something else");
    auto *pages = window.findChild<QStackedWidget *>();
    EXPECT_NE(pages->currentIndex(), 2);
    EXPECT_NE(pages->currentIndex(), 0);
}

TEST_F(DeviceCheckRun, ANicknameTheAccountHasIsAskedForAgain)
{
    QVariantMap desk = record("a1", "other");
    desk.insert("nick_name", "Desk");
    desk.insert("bucket_type", "D");
    account({desk});
    AdoptAnotherComputerWindow window(&check);
    window.showChoice(QString());
    window.findChild<QPushButton *>(QStringLiteral("adoptAddButton"))->click();
    auto *name = window.findChild<QLineEdit *>();
    ASSERT_NE(name, nullptr);
    name->setText("Desk");
    window.findChild<QPushButton *>(QStringLiteral("adoptProceedButton"))->click();
    ASSERT_TRUE(waitFor([&] { return !check.busy(); }, 30000));
    auto *status = window.findChild<QLabel *>(QStringLiteral("adoptNicknameStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "A computer with the name 'Desk' already exists. Provide a different name to continue.")
        << trace();
    EXPECT_TRUE(name->isVisibleTo(&window));
    EXPECT_EQ(storedDevices().size(), 1);

    // Another name is taken: the success page names it, no replacement lines.
    name->setText("Attic");
    window.findChild<QPushButton *>(QStringLiteral("adoptProceedButton"))->click();
    ASSERT_TRUE(waitFor([&] { return !check.busy(); }, 30000));
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("adoptResultText"))->text(),
              " Your computer 'Attic' is successfully added for backup.")
        << trace();
    EXPECT_FALSE(window.findChild<QLabel *>(QStringLiteral("adoptNoteText"))->isVisibleTo(&window));
    EXPECT_EQ(window.findChild<QPushButton *>(QStringLiteral("adoptResultButton"))->text(), "Finish");
    // The quota-exceeded question closes the created note, as its Finish.
    window.show();
    window.closeCreatedNote();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), QDialog::Accepted);
}

TEST_F(DeviceCheckRun, AnAcknowledgedFailureClosesTheWindowAndSignsOut)
{
    // A computer name long enough to be cut on the failure page.
    const QString nickname = "Workstation-in-the-second-floor-meeting-room";
    const QString mpc = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::MultiplePCStateFilePath);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(mpc).path()));
    ASSERT_TRUE(PropertyList::writeFile(mpc, QVariantMap{{"alice", QVariantMap{{"MultipleMacFolderName", nickname}}}}));
    ASSERT_EQ(DeviceCheck::storedNickname(), nickname);
    AdoptAnotherComputerWindow window(&check);
    failReplacement(window, "This account has been blocked");
    if (HasFatalFailure())
        return;
    auto *ok = window.findChild<QPushButton *>(QStringLiteral("adoptResultButton"));
    ASSERT_TRUE(ok->isVisible());
    EXPECT_EQ(ok->text(), "OK");
    auto *shown = window.findChild<QLabel *>(QStringLiteral("adoptResultText"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), "Your computer 'Wor...oom' could not be replaced as account has been blocked. Try again.");
    EXPECT_EQ(shown->toolTip(), "Your computer '" + nickname + "' could not be replaced as account has been blocked. Try again.");
    window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/adopt-window-failed.png"));
    EXPECT_TRUE(signedOut.isEmpty());
    // Only a created device's note gives way to the quota question.
    window.closeCreatedNote();
    ASSERT_TRUE(ok->isVisible());
    ok->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(signedOut, QStringList{QString()});
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(keyAsks.isEmpty());
}

TEST_F(DeviceCheckRun, AnAcknowledgedKeyFailureKeepsTheKeyQuestion)
{
    AdoptAnotherComputerWindow window(&check);
    failReplacement(window, "encryption verification failed");
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(window.findChild<QLabel *>(QStringLiteral("adoptResultText"))
                    ->text()
                    .endsWith("could not be replaced as encryption verification has failed. Try again."));
    EXPECT_EQ(keyAsks, QStringList{"Enter a valid encryption key"});
    window.findChild<QPushButton *>(QStringLiteral("adoptResultButton"))->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(signedOut.isEmpty()) << "the key question stands";
    EXPECT_EQ(keyAsks, QStringList{"Enter a valid encryption key"}) << "acknowledging adds nothing";
    EXPECT_EQ(finished, 0);
}

// A default key cannot be typed again: the failure is not answered with the
// key view, and acknowledging it only closes the window.
TEST_F(DeviceCheckRun, ADefaultKeyFailureIsOnlyClosedOnceAcknowledged)
{
    User::sharedUser()->setISDefaultKey(true);
    LoginViewController login;
    hooks.signOut = [&](const QString &text) {
        signedOut << text;
        login.signOut();
    };
    hooks.resetLoginFields = [&] { login.resetUserNameAndPasswordField(); };
    check.setHooks(hooks);
    login.setUserName("alice", "pw");
    const QString lastLogin =
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath);
    QFile::remove(lastLogin);

    AdoptAnotherComputerWindow window(&check);
    failReplacement(window, "encryption verification failed");
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(keyAsks.isEmpty()) << "no key to type for a default-key account";
    EXPECT_TRUE(signedOut.isEmpty());
    window.findChild<QPushButton *>(QStringLiteral("adoptResultButton"))->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(signedOut.isEmpty()) << "nothing after an acknowledged key failure";
    EXPECT_EQ(login.userName(), "alice");

    // The device check's own failure action for a key failure signs out,
    // to blank fields when no sign-in is remembered here.
    check.postActionOnAdoptOrLinkCreateFailure(EngineFailure::read("encryption verification failed"));
    EXPECT_EQ(signedOut, QStringList{QString()});
    EXPECT_EQ(login.userName(), "");
    EXPECT_EQ(login.password(), "");
    EXPECT_TRUE(login.userNameEditable());
    EXPECT_TRUE(login.controlsEnabled());
    EXPECT_TRUE(keyAsks.isEmpty());

    // Remembered: the fields keep what the sign-out left there.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lastLogin).path()));
    ASSERT_TRUE(PropertyList::writeFile(lastLogin, QVariantMap{{"Username", "alice"}}));
    login.setUserName("alice", "pw");
    check.postActionOnAdoptOrLinkCreateFailure(
        EngineFailure::read("Your computer 'vm' could not be replaced due to encryption verification failed. Try again."));
    EXPECT_EQ(signedOut.size(), 2);
    EXPECT_EQ(login.userName(), "alice");
    EXPECT_EQ(login.password(), "pw");

    // Any other failure signs out and leaves the fields alone, also with
    // no sign-in remembered.
    QFile::remove(lastLogin);
    check.postActionOnAdoptOrLinkCreateFailure(EngineFailure::read("Your computer could not be replaced as an error has occurred. Try again."));
    EXPECT_EQ(signedOut.size(), 3);
    EXPECT_EQ(login.userName(), "alice");
    EXPECT_TRUE(keyAsks.isEmpty());
}
