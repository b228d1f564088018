// Selective sync: the selection's write-through and save decisions, and
// the window over the sync account's folder listing from the stand-in.
#include "LoginTestSupport.h"
#include "ScriptedAlertAsker.h"

#include "sync/SelectiveSyncSelection.h"
#include "sync/SelectiveSyncWindow.h"
#include "sync/SyncAccountSetup.h"
#include "sync/SyncFiles.h"
#include "sync/SyncRESTListingController.h"

#include "platform/PropertyList.h"
#include "shared/LoginFiles.h"
#include "utility/SVSupportFileManager.h"
#include "utility/User.h"

#include <QDir>
#include <QTreeWidget>

namespace {

class SelectiveSync : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        addAccount(QStringLiteral("alice"), QStringLiteral("pw1"));
        startService();
        setSetting(QStringLiteral("SyncHost"), QStringLiteral("127.0.0.1:%1").arg(mService->port()));
        User *user = User::sharedUser();
        user->setUserName(QStringLiteral("alice"));
        user->setPassword(QStringLiteral("pw1"));
        user->setISDefaultKey(true);
        SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral("alice"));
        setPort(mService->port());
    }
    void setPort(int port)
    {
        ASSERT_TRUE(LoginFiles::writePrivatePlist(SyncFiles::path(AppFileCode::LoginDetailsFilePath),
                                            QVariantMap{{QStringLiteral("vornwebsrvrport"), QString::number(port)}}));
    }
    // The sync account made and signed in, with folders in its store.
    void syncAccountWithFolders(const QStringList &folders)
    {
        SyncAccountSetup setup;
        struct Delegate : ScriptControllerDelegate {
            bool done = false;
            void didScriptControllerFinishedSuccessfully(const QVariant &, ScriptController *) override { done = true; }
            void connectionError(const QString &, ScriptController *) override { done = true; }
            void parsingFailedWithError(const QString &, ScriptController *) override { done = true; }
        } delegate;
        ScriptController create;
        create.setDelegate(&delegate);
        create.CreateSolvaneSyncAccount(QStringLiteral("alice"), QStringLiteral("pw1"), QStringLiteral("default"));
        ASSERT_TRUE(waitFor([&] { return delegate.done; }));
        bool written = false;
        QObject::connect(&setup, &SyncAccountSetup::syncDetailsWritten, [&] { written = true; });
        setup.startAfterSignIn();
        ASSERT_TRUE(waitFor([&] { return written; }));
        for (const QString &f : folders)
            ASSERT_TRUE(QDir().mkpath(store() + QStringLiteral("/sync.store1.example/alice-sync/files/") + f));
    }
};

QVariantMap states(std::initializer_list<std::pair<const char *, const char *>> list)
{
    QVariantMap map;
    for (const auto &[path, state] : list)
        map.insert(QLatin1String(path), QLatin1String(state));
    return map;
}

} // namespace

TEST_F(SelectiveSync, WindowListsSavesAndTellsTheMonitor)
{
    syncAccountWithFolders({QStringLiteral("Photos/2020"), QStringLiteral("Photos Old"), QStringLiteral("Docs")});
    ScriptedAlertAsker asker;
    QStringList posted;
    SelectiveSyncWindow window(&asker, [&](const QString &key) { posted.append(key); });
    QStringList finished;
    QObject::connect(&window, &SelectiveSyncWindow::listingFinished,
                     [&](const QString &path, bool ok) { finished.append(path + (ok ? "+" : "-")); });
    window.initializers();
    window.show();
    EXPECT_EQ(window.tree()->topLevelItem(0)->text(0), QStringLiteral("Loading..."));
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    ASSERT_EQ(finished.first(), QStringLiteral("/+"));
    ASSERT_EQ(window.tree()->topLevelItemCount(), 3);
    EXPECT_EQ(window.tree()->topLevelItem(0)->text(0), QStringLiteral("Docs"));
    EXPECT_EQ(window.tree()->topLevelItem(2)->text(0), QStringLiteral("Photos Old"));
    // Opening a folder lists it.
    window.tree()->topLevelItem(1)->setExpanded(true);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 2; }));
    EXPECT_EQ(window.tree()->topLevelItem(1)->child(0)->text(0), QStringLiteral("2020"));
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/selective-sync.png")));

    // Unticking "Photos" unticks its subfolder, not "Photos Old".
    window.tree()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(window.selection().stateOf(QStringLiteral("/Photos/2020")), QStringLiteral("0"));
    EXPECT_EQ(window.selection().stateOf(QStringLiteral("/Photos Old")), QStringLiteral("1"));

    asker.answers = {1};
    window.okBtnAction();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, SelectiveSyncWindow::saveQuestion());
    EXPECT_EQ(SyncFiles::read(AppFileCode::SelectiveSyncFilePath),
              states({{"/Docs", "1"}, {"/Photos", "0"}, {"/Photos/2020", "0"}, {"/Photos Old", "1"}}));
    EXPECT_EQ(posted, QStringList{QStringLiteral("selectiveSyncPlistDidChange")});

    // Cancel restores the file's states.
    window.initializers();
    ASSERT_TRUE(waitFor([&] { return finished.size() == 3; }));
    window.tree()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    window.cancel();
    EXPECT_EQ(window.selection().stateOf(QStringLiteral("/Docs")), QStringLiteral("1"));
    EXPECT_EQ(posted.size(), 1);
}

TEST_F(SelectiveSync, FailedListingSaysSo)
{
    syncAccountWithFolders({QStringLiteral("Docs")});
    setPort(1);
    SelectiveSyncWindow window(nullptr, {});
    bool done = false;
    QObject::connect(&window, &SelectiveSyncWindow::listingFinished, [&](const QString &, bool) { done = true; });
    window.initializers();
    ASSERT_TRUE(waitFor([&] { return done; }, 60000));
    EXPECT_EQ(window.message(), SelectiveSyncWindow::failureText());
}

TEST(SyncListingReplies, Cases)
{
    struct Case {
        const char *name;
        QByteArray reply;
        bool ok;
        QStringList folders;
    } cases[] = {
        {"folders only, named by resname",
         "<tree message=\"SUCCESS\"><item resname=\"A\" restype=\"0\" ver=\"-\" size=\"-\"/>"
         "<item resname=\"f.txt\" restype=\"1\" ver=\"1\" size=\"3\"/></tree>",
         true, {QStringLiteral("/Top/A")}},
        {"empty folder", "<tree message=\"SUCCESS\" desc=\"\"/>", true, {}},
        {"refusal", "<tree message=\"ERROR\" desc=\"PATH NOT FOUND\"/>", false, {}},
        {"no tree", "<root><login message=\"SUCCESS\"/></root>", false, {}},
        {"not XML", "SUCCESS", false, {}},
        {"a name that leaves the folder", "<tree><item resname=\"..\" restype=\"0\"/></tree>", true, {}},
    };
    for (const Case &c : cases) {
        QString error;
        const QVariantList list = SyncRESTListingController::readReply(c.reply, QStringLiteral("/Top"), &error);
        EXPECT_EQ(error.isEmpty(), c.ok) << c.name;
        QStringList names;
        for (const QVariant &v : list)
            names.append(v.toMap().value(QStringLiteral("FileName")).toString());
        EXPECT_EQ(names, c.folders) << c.name;
    }
}

TEST_F(SelectiveSync, SelectionWriteThroughAndSaveDecisions)
{
    SelectiveSyncSelection s;
    s.load();
    for (const char *p : {"/A", "/B", "/Photos", "/Photos Old"})
        s.listed(QLatin1String(p), QString());
    s.listed(QStringLiteral("/A/x"), QStringLiteral("1"));
    s.listed(QStringLiteral("/A/x/deep"), QStringLiteral("1"));
    s.listed(QStringLiteral("/A/y"), QStringLiteral("1"));
    // A new folder under an unselected one starts unselected.
    EXPECT_TRUE(s.shouldPromptSaveAlert());   // folders listed since the last save
    ASSERT_TRUE(s.save());
    EXPECT_FALSE(s.shouldPromptSaveAlert());
    EXPECT_FALSE(s.didStatusChanged());

    struct Step {
        const char *path;
        const char *state;
        QVariantMap expected;   // the paths that matter after the click
    } steps[] = {
        // U1: unticking one subfolder leaves its parent partly selected.
        {"/A/x", "0", states({{"/A", "-1"}, {"/A/x", "0"}, {"/A/x/deep", "0"}, {"/A/y", "1"}})},
        // C1: ticking it again with every sibling ticked ticks the parent.
        {"/A/x", "1", states({{"/A", "1"}, {"/A/x", "1"}, {"/A/x/deep", "1"}, {"/A/y", "1"}})},
        // C2/U2 by folder boundary: "/Photos Old" is not below "/Photos".
        {"/Photos", "0", states({{"/Photos", "0"}, {"/Photos Old", "1"}})},
        {"/A", "0", states({{"/A", "0"}, {"/A/x", "0"}, {"/A/x/deep", "0"}, {"/A/y", "0"}})},
    };
    for (const Step &step : steps) {
        s.toggle(QLatin1String(step.path), QLatin1String(step.state));
        for (auto it = step.expected.begin(); it != step.expected.end(); ++it)
            EXPECT_EQ(s.stateOf(it.key()), it.value().toString()) << step.path << " " << step.state << " " << it.key().toStdString();
    }
    EXPECT_TRUE(s.shouldPromptSaveAlert());   // "1" in the file, "0" now
    s.listed(QStringLiteral("/A/z"), s.stateOf(QStringLiteral("/A")));
    EXPECT_EQ(s.stateOf(QStringLiteral("/A/z")), QStringLiteral("0"));
    s.resetChanges();
    EXPECT_EQ(s.stateOf(QStringLiteral("/A")), QStringLiteral("1"));
    EXPECT_EQ(s.stateOf(QStringLiteral("/Photos")), QStringLiteral("1"));
    // Listed after the last save: its nearest saved folder decides.
    EXPECT_EQ(s.stateOf(QStringLiteral("/A/z")), QStringLiteral("1"));
    // Clicking twice changes nothing to save.
    SelectiveSyncSelection t;
    t.load();
    t.toggle(QStringLiteral("/B"), QStringLiteral("0"));
    t.toggle(QStringLiteral("/B"), QStringLiteral("1"));
    EXPECT_FALSE(t.didStatusChanged());
    EXPECT_FALSE(t.shouldPromptSaveAlert());
}

TEST(SelectiveSyncOrder, SiblingsNumericCaseInsensitiveThenBinary)
{
    QStringList names{QStringLiteral("/b10"), QStringLiteral("/B2"), QStringLiteral("/a"), QStringLiteral("/A"),
                      QStringLiteral("/Photos Old"), QStringLiteral("/Photos")};
    SelectiveSyncSelection::sortSiblings(names);
    EXPECT_EQ(names, (QStringList{QStringLiteral("/A"), QStringLiteral("/a"), QStringLiteral("/B2"), QStringLiteral("/b10"),
                                  QStringLiteral("/Photos"), QStringLiteral("/Photos Old")}));
}
