// The sync account's set-up and the Cirrane tab's sequences against the
// account-service stand-in over HTTPS: sign-in, activation, enable, stop,
// the unlink re-login, and the container folder rule.
#include "LoginTestSupport.h"
#include "ScriptedAlertAsker.h"

#include "sync/ScriptController.h"
#include "sync/SyncAccountSetup.h"
#include "sync/SyncFiles.h"
#include "sync/SyncFolderMover.h"
#include "sync/SyncQuota.h"
#include "sync/SyncStateController.h"
#include "sync/SyncTab.h"
#include "sync/SyncViewController.h"

#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/HavrelExtension.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include "signin/LoginFiles.h"
#include "settingskeys/HVLocalizedString.h"

#include <QPointer>

#include <QDir>
#include <QAbstractProxyModel>
#include <QFileSystemModel>
#include <QFileDialog>
#include <QDirIterator>
#include <sys/stat.h>
#include <unistd.h>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QFile>
#include <QTextStream>

namespace {

// Runs the sync set-up, the tab's controller and its page against a local account service, and
// judges them by the property lists, bookmarks and notices they leave behind. The fixture signs in
// one account, builds the set-up object and then the controller that holds a raw pointer to it,
// and gathers the notices of both in one list. Replies arrive through the event loop, so a test
// starts an action, waits on a signal, a flag or the layout, and then reads the files back. The
// plain tests below need no service: they feed tables to the folder, layout and reply rules and
// move real folders.
class SyncSetup : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        addAccount(QStringLiteral("alice"), QStringLiteral("pw1"));
        startService();
        // The port is known once the service runs, so the host setting comes after startService().
        setSetting(QStringLiteral("SyncHost"), QStringLiteral("127.0.0.1:%1").arg(mService->port()));
        User *user = User::sharedUser();
        // The two spellings matter. The files written by sync are keyed by the lower-case "alice"
        // set on the support file manager below, while the password prompt is expected to name
        // "Alice".
        user->setUserName(QStringLiteral("Alice"));
        user->setPassword(QStringLiteral("pw1"));
        user->setISDefaultKey(true);
        user->setVornUser(true);
        SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral("alice"));
        mSetup = std::make_unique<SyncAccountSetup>();
        // The controller takes a raw pointer to the set-up object, so that object has to exist
        // first and outlive it. TearDown() resets the two in the reverse order.
        mState = std::make_unique<SyncStateController>(mSetup.get());
        mState->setAsker(&mAsker);
        // Each notice is kept as its name, a colon and its "Operation" value. One without an
        // operation ends in the bare colon, so a quota request is looked for as
        // "RecalQuotaForSync:" and an enable as "EnableDisableSync:EnableSync".
        const auto record = [this](const QString &key, const QVariantMap &info) {
            mNotices.append(key + u':' + info.value(QStringLiteral("Operation")).toString());
        };
        mState->setPoster(record);
        // The same recorder hears the set-up object and the controller, so mNotices holds the
        // notices of both in the order they were posted, and tests may compare its last entry or
        // the whole list.
        QObject::connect(mSetup.get(), &SyncAccountSetup::notice, record);
    }
    void TearDown() override
    {
        // The controller goes before the set-up object it points to, and both go before the base
        // class takes its part down.
        mState.reset();
        mSetup.reset();
        LoginFixture::TearDown();
    }

    QVariantMap file(AppFileCode code) const { return SyncFiles::read(code); }
    QString cirrane() const { return home(QStringLiteral("Cirrane")); }
    QString bookmarks() const
    {
        QFile f(SyncFiles::bookmarksPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Creates the sync account at the service through a ScriptController of its own, past mSetup
    // and mState, so this computer has no record of it and a test can start from an account set up
    // elsewhere. It returns void because the ASSERT_ macros leave a function with a plain return,
    // which also means a failure here ends this helper and not the calling test.
    void configureSyncAccount()
    {
        ScriptController script;
        // All three callbacks set done, so a connection or parsing failure ends the wait at once.
        // The result then stays empty and the check of "desc" below is what fails.
        struct Delegate : ScriptControllerDelegate {
            QVariant result;
            bool done = false;
            void didScriptControllerFinishedSuccessfully(const QVariant &r, ScriptController *) override { result = r; done = true; }
            void connectionError(const QString &, ScriptController *) override { done = true; }
            void parsingFailedWithError(const QString &, ScriptController *) override { done = true; }
        } delegate;
        script.setDelegate(&delegate);
        script.CreateSolvaneSyncAccount(QStringLiteral("alice"), QStringLiteral("pw1"), QStringLiteral("default"));
        ASSERT_TRUE(waitFor([&] { return delegate.done; }));
        ASSERT_EQ(delegate.result.toMap().value(QStringLiteral("desc")).toString(), QStringLiteral("CONFIGURED SUCCESSFULLY"));
    }

    ScriptedAlertAsker mAsker;
    std::unique_ptr<SyncAccountSetup> mSetup;
    std::unique_ptr<SyncStateController> mState;
    QStringList mNotices;
};

} // namespace

TEST_F(SyncSetup, FirstActivationCreatesTheAccountAndEnablesSync)
{
    // Sign-in of an account without a sync account: nothing is written and
    // the tab offers activation.
    bool answered = false;
    // Connected before the start, so an answer cannot slip past the flag.
    QObject::connect(mSetup.get(), &SyncAccountSetup::syncLoginAnswered, [&] { answered = true; });
    mSetup->startAfterSignIn();
    ASSERT_TRUE(waitFor([&] { return answered; }));
    mState->syncClicked();
    // No enable-state entry exists for alice yet, and that is what brings the tab out in the
    // activate layout.
    EXPECT_EQ(mState->layout().kind, SyncLayout::Kind::Activate);
    EXPECT_FALSE(SyncFiles::exists(AppFileCode::SyncDetailsFilePath));

    // "Enable Sync": account creation, the sync login, the details, enable.
    mState->locateSyncHomeFolder();
    // The flag is already up when the call returns, while the requests are still under way. That
    // is why the end is awaited through the layout.
    EXPECT_TRUE(mState->activating());
    ASSERT_TRUE(waitFor([&] { return mState->layout().kind == SyncLayout::Kind::Enabled; }));
    // Exactly one creation request: a repeat during the same activation would fail here.
    EXPECT_EQ(requests(QStringLiteral("/solvanee/appjsp/SVELiteSyncAccountConfigure.jsp")), 1);

    const QVariantMap details = file(AppFileCode::SyncDetailsFilePath);
    EXPECT_EQ(details.value(QStringLiteral("Solvane username")).toString(), QStringLiteral("alice"));
    EXPECT_EQ(details.value(QStringLiteral("SolvaneSync username")).toString(), QStringLiteral("alice-sync"));
    EXPECT_EQ(details.value(QStringLiteral("vornserver")).toString(), QStringLiteral("sync.store1.example"));
    // Put together from the two values above: the sync user name, "@", the server, then
    // "::havrel".
    EXPECT_EQ(details.value(QStringLiteral("UserAtServer")).toString(), QStringLiteral("alice-sync@sync.store1.example::havrel"));
    EXPECT_EQ(details.value(QStringLiteral("Sync container path")).toString(), cirrane());
    // Secrets are scrambled, never in the clear.
    EXPECT_EQ(HavrelExtension::decryptedString(details.value(QStringLiteral("Solvane password")).toString()), QStringLiteral("pw1"));
    // The stored value is decrypted first so that the trace can be searched for the clear
    // password. Searching for the scrambled form would prove nothing about a leak.
    const QString syncPassword = HavrelExtension::decryptedString(details.value(QStringLiteral("SolvaneSync password")).toString());
    EXPECT_EQ(syncPassword.size(), 16);
    EXPECT_FALSE(trace().contains(syncPassword));
    // Both modes shut out group and others: the details hold passwords, and the folder holds the
    // user's files.
    EXPECT_EQ(modeOf(SyncFiles::path(AppFileCode::SyncDetailsFilePath)), mode_t(0600));
    EXPECT_EQ(modeOf(cirrane()), mode_t(0700));

    EXPECT_EQ(file(AppFileCode::SyncFolderReference).value(QStringLiteral("alice")).toString(), cirrane());
    EXPECT_EQ(file(AppFileCode::SyncEnableStateFilePath).value(QStringLiteral("alice")), QVariant(true));
    // Enabling leaves a second copy of the details, equal key for key. A sign-in that only records
    // the account as disabled does not make it, as SignInOfAConfiguredAccountRecordsItDisabled
    // checks.
    EXPECT_EQ(file(AppFileCode::LastSyncUserLoginDetailsFilePath), details);
    EXPECT_TRUE(bookmarks().startsWith(QUrl::fromLocalFile(cirrane()).toString() + QStringLiteral(" Cirrane\n")));
    EXPECT_TRUE(QFile::exists(cirrane() + QStringLiteral("/ReadMe.txt")));
    EXPECT_TRUE(mNotices.contains(QStringLiteral("EnableDisableSync:EnableSync")));
    EXPECT_TRUE(mNotices.contains(QStringLiteral("RecalQuotaForSync:")));

    // Stop, answered "Yes": the monitor is told, the state is NO, the
    // bookmark stays until the next enable replaces it.
    mAsker.answers = {0};
    mState->setSyncStatus(true);
    ASSERT_EQ(mAsker.asked.size(), 1);
    EXPECT_TRUE(mAsker.asked.first().reverse);
    EXPECT_TRUE(mAsker.asked.first().message.startsWith(QStringLiteral("If you stop sync")));
    // Compared as a QVariant and not through toBool(), because a missing entry would also read as
    // false. The check holds just when false was really recorded for alice.
    EXPECT_EQ(file(AppFileCode::SyncEnableStateFilePath).value(QStringLiteral("alice")), QVariant(false));
    EXPECT_EQ(mNotices.last(), QStringLiteral("EnableDisableSync:DisableSync"));
    EXPECT_EQ(mState->layout().kind, SyncLayout::Kind::Disabled);

    // "No" leaves sync as it is; the switch turns it on again.
    mState->setSyncStatus(true);
    EXPECT_EQ(mState->layout().switchState, 3001);
    EXPECT_EQ(file(AppFileCode::SyncEnableStateFilePath).value(QStringLiteral("alice")), QVariant(true));
}

// The storage utility reads the account's record as the account's user, so
// the record may belong to that user: setting up sync rewrites it with its
// owner, group and mode kept.
TEST_F(SyncSetup, SettingUpSyncKeepsTheAccountRecordsOwnerAndMode)
{
    // Giving a file to another user takes root, so without it the test is skipped and not failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "another owner needs root";
    const uid_t nobody = 65534;
    // The record lies in the service's store and not in the user's home. It is the file the
    // account creation adds "sync_user" to.
    const QByteArray record = QFile::encodeName(store() + QStringLiteral("/server1/alice/account.plist"));
    ASSERT_EQ(::chown(record.constData(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(record.constData(), 0600), 0);
    configureSyncAccount();
    // Checked before the owner: it proves the record was rewritten, as an untouched file would
    // keep its owner and mode without any care taken.
    EXPECT_EQ(PropertyList::readDictionary(QFile::decodeName(record)).value(QStringLiteral("sync_user")).toString(),
              QStringLiteral("alice-sync"));
    struct stat st {};
    // lstat() looks at the entry itself, so a symbolic link left in the record's place would not
    // pass for the file behind it.
    ASSERT_EQ(::lstat(record.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_gid, nobody);
    // The mask drops the file type bits from st_mode and keeps the permission bits together with
    // set-uid, set-gid and sticky.
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
}

TEST_F(SyncSetup, SignInOfAConfiguredAccountRecordsItDisabled)
{
    // The account exists at the service but not in the local files, so the sign-in has to fetch
    // the details and write them itself.
    configureSyncAccount();
    bool written = false;
    QObject::connect(mSetup.get(), &SyncAccountSetup::syncDetailsWritten, [&] { written = true; });
    mSetup->startAfterSignIn();
    ASSERT_TRUE(waitFor([&] { return written; }));
    // The whole dictionary is compared, so an entry for another user or under another spelling of
    // the name would fail too.
    EXPECT_EQ(file(AppFileCode::SyncEnableStateFilePath), (QVariantMap{{QStringLiteral("alice"), false}}));
    EXPECT_EQ(file(AppFileCode::SyncFolderReference).value(QStringLiteral("alice")).toString(), cirrane());
    EXPECT_TRUE(file(AppFileCode::SyncDetailsFilePath).contains(QStringLiteral("SolvaneSync password")));
    EXPECT_FALSE(SyncFiles::exists(AppFileCode::LastSyncUserLoginDetailsFilePath));
    // The helper's own keys of file 38 survive the next sign-in.
    LoginFiles::updatePrivatePlist(SyncFiles::path(AppFileCode::SyncDetailsFilePath), [](QVariantMap &m) {
        m.insert(QStringLiteral("USEDQUOTASIZE"), QStringLiteral("5368709120"));
        return true;
    });
    // The flag is still true from the first sign-in and would end the next wait before anything
    // had happened. The notices are emptied as well, so the check below judges the second sign-in
    // alone.
    written = false;
    mNotices.clear();
    mSetup->startAfterSignIn();
    ASSERT_TRUE(waitFor([&] { return written; }));
    EXPECT_EQ(file(AppFileCode::SyncDetailsFilePath).value(QStringLiteral("USEDQUOTASIZE")).toString(), QStringLiteral("5368709120"));
    // With the used figure already in the details, this sign-in asks the monitor for no quota,
    // unlike the first activation above, where the request is expected.
    EXPECT_FALSE(mNotices.contains(QStringLiteral("RecalQuotaForSync:")));
    mState->syncClicked();
    EXPECT_EQ(mState->layout().kind, SyncLayout::Kind::Disabled);
}

// The account's sign-in (its password given again) lifts an unlink made
// on this computer before it, and the sync login runs.
TEST_F(SyncSetup, ASignInLiftsAnEarlierUnlink)
{
    configureSyncAccount();
    ASSERT_TRUE(SyncFiles::write(AppFileCode::SyncUnlinkFilePath, {{QStringLiteral("alice"), true}}));
    mSetup->startAfterSignIn();
    // Read straight after the call, with no wait: the unlink mark has to be cleared inside
    // startAfterSignIn(), before any reply. The entry stays in the file with the value false and
    // is not removed.
    EXPECT_EQ(file(AppFileCode::SyncUnlinkFilePath).value(QStringLiteral("alice")), QVariant(false));
    // The request shows that the login went on after the mark was lifted. Its number is left open,
    // as one is enough for that.
    EXPECT_TRUE(waitFor([&] { return requests(QStringLiteral("/cgi-bin/v1/user-details.cgi")) > 0; }));
}

// Unlinked while signed in: enabling asks for the password first.
TEST_F(SyncSetup, AnUnlinkedComputerAsksForThePasswordBeforeEnabling)
{
    configureSyncAccount();
    ASSERT_TRUE(SyncFiles::write(AppFileCode::SyncUnlinkFilePath, {{QStringLiteral("alice"), true}}));

    QString asked;
    QStringList errors;
    bool closed = false;
    // The prompt is driven through three signals: one asks for it with the user's name, one
    // reports a refused password, and one closes it.
    QObject::connect(mState.get(), &SyncStateController::reloginRequested, [&](const QString &u) { asked = u; });
    QObject::connect(mState.get(), &SyncStateController::reloginError, [&](const QString &t) { errors.append(t); });
    QObject::connect(mState.get(), &SyncStateController::reloginClosed, [&] { closed = true; });
    // The call stops at the prompt: it emits the request and returns with no enable-state file
    // written, so giving up the prompt would leave sync as it was.
    mState->enableSync();
    EXPECT_EQ(asked, QStringLiteral("Alice"));
    EXPECT_FALSE(SyncFiles::exists(AppFileCode::SyncEnableStateFilePath));

    // A refused password reports its error and leaves the prompt open, so the next attempt can
    // follow on the same prompt without another enableSync().
    mState->validateSyncUser(QStringLiteral("wrong"));
    ASSERT_TRUE(waitFor([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors.first(), QStringLiteral("Invalid password"));
    EXPECT_FALSE(closed);

    mState->validateSyncUser(QStringLiteral("pw1"));
    // One wait covers everything below it. By the time the prompt is closed the unlink mark has to
    // be lifted, the state recorded and the monitor told, as the enable held back by the prompt is
    // taken up again by validateSyncUser().
    ASSERT_TRUE(waitFor([&] { return closed; }));
    EXPECT_EQ(file(AppFileCode::SyncUnlinkFilePath).value(QStringLiteral("alice")), QVariant(false));
    EXPECT_EQ(file(AppFileCode::SyncEnableStateFilePath).value(QStringLiteral("alice")), QVariant(true));
    EXPECT_EQ(mNotices.last(), QStringLiteral("EnableDisableSync:EnableSync"));
}

TEST_F(SyncSetup, FailedActivationSaysSoAndOffersActivationAgain)
{
    // Only this computer's copy changes. The service still holds "pw1", so the activation is
    // turned down there.
    User::sharedUser()->setPassword(QStringLiteral("changed-elsewhere"));
    mState->syncClicked();
    // Set before the action, because the alert is raised while the wait runs and takes its answer
    // from this list.
    mAsker.answers = {1};
    mState->locateSyncHomeFolder();
    ASSERT_TRUE(waitFor([&] { return !mAsker.asked.isEmpty(); }));
    // The activation failed, and says so; the cause is in the trace.
    EXPECT_EQ(mAsker.asked.first().message, QStringLiteral("Failed to enable sync. Try again."));
    // The activating mark has to go on failure as well, and the layout has to return to Activate,
    // so that the button can start another attempt.
    EXPECT_FALSE(mState->activating());
    EXPECT_EQ(mState->layout().kind, SyncLayout::Kind::Activate);
    EXPECT_FALSE(SyncFiles::exists(AppFileCode::SyncEnableStateFilePath));
}

// A sync server that cannot be reached: the activation fails and says so.
TEST_F(SyncSetup, AnUnreachableSyncServerIsNamedInTheAlert)
{
    // Listening on port 0 lets the system pick a free port, and closing the server leaves a number
    // nobody listens on. A connection to it is refused and does not reach a service by chance.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    // The set-up object was built while the setting still named the running service. The test
    // therefore also needs the host to be read when a request is made: a value kept from
    // construction would reach that service and let the activation succeed.
    setSetting(QStringLiteral("SyncHost"), QStringLiteral("127.0.0.1:%1").arg(port));
    mState->syncClicked();
    mAsker.answers = {1};
    mState->locateSyncHomeFolder();
    // The longer limit leaves room for a connection attempt to fail by its own time-out where it
    // is not refused at once.
    ASSERT_TRUE(waitFor([&] { return !mAsker.asked.isEmpty(); }, 60000));
    EXPECT_EQ(mAsker.asked.first().message, QStringLiteral("Failed to enable sync. Try again."));
    // The client reports its one connection failure text; the cause stays
    // in the daemon trace.
    EXPECT_EQ(ScriptController::connectionFailureText(),
              QStringLiteral("Failed to login. Ensure that you do not have an intermittent internet connection."));
    EXPECT_FALSE(mState->activating());
    EXPECT_EQ(mState->layout().kind, SyncLayout::Kind::Activate);
}

TEST_F(SyncSetup, TabPageShowsEachLayout)
{
    // The page is given a raw pointer to the controller. As a local of the test it is destroyed
    // before TearDown() resets that controller.
    SyncViewController page(mState.get());
    page.resize(640, 360);
    const QString folder = QStringLiteral(SOLVANE_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    // These are the names SyncLayout::forState() takes. The page follows the controller by itself,
    // so the test gives it no layout directly.
    for (const char *state : {"Activate", "Enable", "Disable"}) {
        mState->updateSyncViewWithState(QLatin1String(state));
        page.show();
        // Lets the pending layout and paint events run, so the page is settled before it is
        // grabbed.
        QCoreApplication::processEvents();
        auto *button = page.findChild<QPushButton *>(QStringLiteral("locateSyncFolder"));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), mState->layout().folderButtonTitle);
        EXPECT_TRUE(page.grab().save(folder + QStringLiteral("/sync-tab-%1.png").arg(QString::fromLatin1(state).toLower())));
    }
}

// The tab's Change opens the folder panel with the places the folder may
// not go greyed out; such a folder typed in is not taken either.
TEST_F(SyncSetup, TheFolderPanelGreysOutTheTrashAndTakesOnlyWhatItOffers)
{
    const QString trash = home(QStringLiteral(".local/share/Trash"));
    const QString documents = home(QStringLiteral("Documents"));
    // Both folders have to exist on disk, as the panel's model lists real entries. The trash must
    // be refused for its place and not for being absent.
    ASSERT_TRUE(QDir().mkpath(trash) && QDir().mkpath(documents));
    SyncViewController page(mState.get());
    page.resize(640, 360);
    mState->updateSyncViewWithState(QStringLiteral("Enable"));
    page.show();
    auto *change = page.findChild<QPushButton *>(QStringLiteral("modifyButton"));
    ASSERT_TRUE(change);
    // Queued before the click, since the question comes before the panel opens. Here 1 is "Yes",
    // while in the stop question "Yes" is 0, so an index cannot be carried over from one question
    // to another.
    mAsker.answers = {1};   // Yes to moving the content
    change->click();
    QFileDialog *panel = nullptr;
    // The panel is looked up among the page's children in a loop, because it is opened without
    // blocking and may not exist yet when click() returns.
    ASSERT_TRUE(waitFor([&] {
        panel = page.findChild<QFileDialog *>();
        return panel && panel->isVisible();
    }, 10000));
    panel->setDirectory(home(QStringLiteral(".local/share")));
    // The greying is done in a proxy over the file model. Flags have to be read through the proxy,
    // as the source model alone would report the trash as enabled.
    auto *proxy = qobject_cast<QAbstractProxyModel *>(panel->proxyModel());
    ASSERT_TRUE(proxy);
    auto *files = qobject_cast<QFileSystemModel *>(proxy->sourceModel());
    ASSERT_TRUE(files);
    const auto enabled = [&](const QString &path) {
        return proxy->mapFromSource(files->index(path)).flags().testFlag(Qt::ItemIsEnabled);
    };
    // QFileSystemModel fills itself from another thread, so an entry may not be there at once.
    // Asking the flags of an invalid index would report "not enabled" and let the trash check pass
    // for nothing.
    ASSERT_TRUE(waitFor([&] { return files->index(trash).isValid() && files->index(documents).isValid(); }, 10000));
    EXPECT_FALSE(enabled(trash));
    EXPECT_TRUE(enabled(documents));
    panel->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/sync-folder-panel.png"));
    // Stands for a typed path, which greying cannot stop. accept() is not public in QFileDialog,
    // so it is called by name, and a panel that is still visible afterwards means the choice was
    // refused.
    panel->selectFile(trash);
    QMetaObject::invokeMethod(panel, "accept");
    EXPECT_TRUE(panel->isVisible()) << "the trash was taken";
    panel->reject();
}

// The quota row of the enabled tab: the help button and its tooltip go
// with the level bar; the label of the hidden row keeps its own text.
TEST_F(SyncSetup, QuotaRowShowsTheHelpButtonWithTheLevel)
{
    // The first pair is 5 and 10 times 1024 to the third power, hence "5 GB out of 10 GB". A
    // sub-account shows its used bytes without the total and without the help button. With both
    // figures zero the text is hidden, and the label falls back to its own wording.
    struct Case {
        const char *used, *total;
        bool sub;
        bool help;
        const char *text;
        const char *label;
    } cases[] = {
        {"5368709120", "10737418240", false, true, "5 GB out of 10 GB", "Cirrane space utilized:"},
        {"1", "3", true, false, "1 bytes", "Space used:"},
        {"0", "0", false, false, "", "VOraz space utilized:"},
    };
    SyncViewController page(mState.get());
    page.resize(640, 360);
    page.show();
    auto *help = page.findChild<QToolButton *>(QStringLiteral("syncQuotaHelpButton"));
    auto *text = page.findChild<QLabel *>(QStringLiteral("syncQuotaDisplayField"));
    auto *label = page.findChild<QLabel *>(QStringLiteral("usedSpaceLabel"));
    ASSERT_TRUE(help && text && label);
    for (const Case &c : cases) {
        // The figures come from this file because no LastSyncUserLoginDetails copy exists in this
        // test. SyncQuota::read() would take that copy first.
        ASSERT_TRUE(SyncFiles::write(AppFileCode::SyncDetailsFilePath,
                                     {{QStringLiteral("USEDQUOTASIZE"), QLatin1String(c.used)},
                                      {QStringLiteral("TOTALQUOTASIZE"), QLatin1String(c.total)}}));
        // The flag has to be set before the layout call below, which is what redraws the quota
        // row.
        User::sharedUser()->setMIsSubAccount(c.sub);
        mState->updateSyncViewWithState(QStringLiteral("Enable"));
        QCoreApplication::processEvents();
        EXPECT_EQ(help->isVisible(), c.help) << c.used;
        // The tooltip is expected to be emptied when the button is hidden, so a text left over
        // from the first case would fail in the next.
        EXPECT_EQ(help->toolTip(), c.help ? SyncQuota::helpToolTip() : QString()) << c.used;
        EXPECT_EQ(text->isVisible(), *c.text != 0) << c.used;
        if (*c.text)
            EXPECT_EQ(text->text(), QLatin1String(c.text)) << c.used;
        EXPECT_EQ(label->text(), QLatin1String(c.label)) << c.used;
        if (c.help) {
            QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
            EXPECT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/sync-tab-quota.png")));
        }
    }
    EXPECT_TRUE(SyncQuota::helpToolTip().startsWith(
        QStringLiteral("Solvane offers you sync storage space - equivalent to your Solvane plan, ")));
    // The user object is shared by the whole process, so the flag is put back and does not stay
    // behind from the last case.
    User::sharedUser()->setMIsSubAccount(false);
}

// The monitor's notices on the bus, heard by the tab as the program holds
// it: each one's layout, the Change button given back, and the selective
// window dropped when sync is enabled again.
TEST_F(SyncSetup, TheMonitorsNoticesLayOutTheTab)
{
    // The bus is a folder whose name comes from the string table. It is made before the tab is
    // built, and the notices are posted to the same standardized path.
    const QString bus = HVLocalizedString(QStringLiteral("NotificationBusFolder"));
    QDir().mkpath(Paths::standardize(bus));
    // The tab comes with a controller and a page of its own. The fixture's mState, mAsker and
    // mNotices take no part here, so the state is read through tab.controller().
    SyncTab tab;
    SyncViewController *page = tab.page();
    page->resize(640, 360);
    page->show();
    auto *change = page->findChild<QPushButton *>(QStringLiteral("modifyButton"));
    auto *state = page->findChild<QLabel *>(QStringLiteral("statusLabel"));
    ASSERT_TRUE(change);
    // Posts a notice and waits for its effect. At least one receiver has to be reported, so a
    // notice that reaches nobody is told apart from one that is heard but has the wrong effect.
    // The ASSERT_ inside leaves the lambda and not the test.
    const auto hear = [&](const char *notice, const std::function<bool()> &done) {
        ASSERT_GE(NotificationBus::post(Paths::standardize(bus), QLatin1String(notice)), 1) << notice;
        EXPECT_TRUE(waitFor(done)) << notice;
    };
    tab.controller()->updateSyncViewWithState(QStringLiteral("Enable"));
    // Both effects are awaited together: the layout turns to Disabled and the Change button greys
    // out.
    hear("disablingSyncFromMonitor", [&] { return !change->isEnabled() && tab.controller()->layout().kind == SyncLayout::Kind::Disabled; });
    // Gives the button back by itself. The check after it makes sure that the layout stays
    // Disabled, although a Disabled layout normally has Change greyed out.
    hear("EnableModifyButtonToChooseThePath", [&] { return change->isEnabled(); });
    EXPECT_EQ(tab.controller()->layout().kind, SyncLayout::Kind::Disabled);

    page->findChild<QPushButton *>(QStringLiteral("mSelectiveSyncButton"))->click();
    // A QPointer turns null when its object is destroyed. The wait below can thus see the window
    // really deleted and not merely hidden, without touching a dangling pointer.
    QPointer<SelectiveSyncWindow> window = page->selectiveSyncWindow();
    ASSERT_TRUE(window);
    hear("syncFolderDeleted", [&] { return window.isNull() && tab.controller()->layout().kind == SyncLayout::Kind::Enabled; });
    EXPECT_EQ(page->selectiveSyncWindow(), nullptr);
    // The label is optional here: its text is compared if the page has it, and its absence is no
    // failure.
    if (state)
        EXPECT_EQ(state->text(), QStringLiteral("ON"));
}

TEST_F(SyncSetup, TheMessageHidesOnActivationAndStaysAsItWasWhenEnabled)
{
    SyncViewController page(mState.get());
    page.show();
    auto *message = page.findChild<QLabel *>(QStringLiteral("enableSyncMessage"));
    ASSERT_TRUE(message);
    mState->updateSyncViewWithState(QStringLiteral("Disable"));
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), SyncLayout::disabledMessage());
    // The activate layout's button reads "Enable Sync": no message that
    // names another button is shown beside it.
    mState->updateSyncViewWithState(QStringLiteral("Activate"));
    EXPECT_FALSE(message->isVisible());
    // Taken while the message is hidden, so the comparison holds whatever text the activate layout
    // left in it.
    const QString before = message->text();
    // The enabled layout shows the message without rewriting it.
    mState->updateSyncViewWithState(QStringLiteral("Enable"));
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), before);
    // Passing through Disable first gives the message a known text. Enable then has to show that
    // same text, which proves it changes the visibility and nothing else.
    mState->updateSyncViewWithState(QStringLiteral("Disable"));
    mState->updateSyncViewWithState(QStringLiteral("Enable"));
    EXPECT_EQ(message->text(), SyncLayout::disabledMessage());
}

// ---- The container folder rule --------------------------------------------

TEST(SyncContainerRule, Cases)
{
    QTemporaryDir dir;
    const QString home = dir.path() + QStringLiteral("/home");
    const QString volume = dir.path() + QStringLiteral("/volume");
    QDir().mkpath(home);
    QDir().mkpath(volume);
    // An own entry wins unless it lies outside the location asked for: home/Cirrane gives way to
    // volume/Cirrane when the volume is named. A plain "Cirrane" goes to the user as long as it is
    // free. In the last case carol's entry points to the home, so it is the folder found on the
    // volume that leads to "Cirrane_bob".
    struct Case {
        const char *name;
        QStringList existing;     // below the temporary folder
        QVariantMap references;
        QString location;
        QString expected;
    } cases[] = {
        {"nothing yet", {}, {}, QString(), home + QStringLiteral("/Cirrane")},
        {"an older own folder", {QStringLiteral("home/Cirrane_bob")}, {}, QString(), home + QStringLiteral("/Cirrane_bob")},
        {"another user holds Cirrane", {QStringLiteral("home/Cirrane")},
         {{QStringLiteral("carol"), home + QStringLiteral("/Cirrane")}}, QString(), home + QStringLiteral("/Cirrane_bob")},
        {"own entry wins", {}, {{QStringLiteral("bob"), volume + QStringLiteral("/Mine")}}, QString(), volume + QStringLiteral("/Mine")},
        {"own entry in the location", {}, {{QStringLiteral("bob"), volume + QStringLiteral("/Cirrane")}}, volume,
         volume + QStringLiteral("/Cirrane")},
        {"own entry elsewhere than the location", {}, {{QStringLiteral("bob"), home + QStringLiteral("/Cirrane")}}, volume,
         volume + QStringLiteral("/Cirrane")},
        {"location's Cirrane taken on disk", {QStringLiteral("volume/Cirrane")},
         {{QStringLiteral("carol"), home + QStringLiteral("/Cirrane")}}, volume, volume + QStringLiteral("/Cirrane_bob")},
    };
    // Each case's folders are removed again, since a "Cirrane" left on disk would change the
    // answer of a later case. EXPECT_ lets the clean-up run after a mismatch as well.
    for (const Case &c : cases) {
        for (const QString &path : c.existing)
            QDir().mkpath(dir.path() + u'/' + path);
        EXPECT_EQ(SyncAccountSetup::syncContainerPathForUser(QStringLiteral("Bob"), c.location, c.references, home), c.expected)
            << c.name;
        for (const QString &path : c.existing)
            QDir(dir.path() + u'/' + path).removeRecursively();
    }
}

// ---- Reply reading ---------------------------------------------------------

TEST(SyncScriptReplies, ReadOnceWithValuesWhole)
{
    QString error;
    // The flag says whether the reply is JSON, so false reads XML. The attributes of the login
    // element become the map, and the value ending in "==" has to survive whole, which splitting
    // the text at equal signs would not give.
    const QVariant xml = ScriptController::readReply(
        "<root><login message=\"SUCCESS\" username_sync=\"a-sync\" password_sync=\"YWJj==\"/></root>", false, &error);
    EXPECT_EQ(xml.toMap(), (QVariantMap{{QStringLiteral("message"), QStringLiteral("SUCCESS")},
                                        {QStringLiteral("username_sync"), QStringLiteral("a-sync")},
                                        {QStringLiteral("password_sync"), QStringLiteral("YWJj==")}}));
    EXPECT_EQ(ScriptController::readReply("[1,2]", true, &error).toList().size(), 2);
    EXPECT_EQ(ScriptController::readReply("{\"message\":\"SUCCESS\"}", true, &error).toMap().value(QStringLiteral("message")),
              QVariant(QStringLiteral("SUCCESS")));
    // Broken input gives an invalid QVariant together with an error text. Callers can tell that
    // from a valid reply that is merely empty.
    EXPECT_FALSE(ScriptController::readReply("<root><login", false, &error).isValid());
    EXPECT_FALSE(error.isEmpty());
    // A bare word with a tail is no JSON document, so it is refused and not passed on as a string.
    EXPECT_FALSE(ScriptController::readReply("SUCCESS:abc", true, &error).isValid());
    // For this input the value ends at the closing bracket, and the markup after it is dropped.
    EXPECT_EQ(SyncAccountSetup::cut(QStringLiteral("value><tail")), QStringLiteral("value"));
}

TEST(SyncLayouts, Table)
{
    // Switch state 3001 is on and 3002 is off. It is 0 where the switch is hidden. A name that is
    // not known gets the Disable row, so a wrong state shows sync as off. In the Activate row the
    // folder button stays enabled, because it is the one that starts the activation and carries
    // the title "Enable Sync".
    struct Row {
        const char *state;
        SyncLayout::Kind kind;
        int switchState;
        bool switchShown, folderEnabled, changeEnabled, selective;
        const char *folderTitle;
    } rows[] = {
        {"Enable", SyncLayout::Kind::Enabled, 3001, true, true, true, true, "Go to My Cirrane folder"},
        {"Disable", SyncLayout::Kind::Disabled, 3002, true, false, false, false, "Go to My Cirrane folder"},
        {"anything", SyncLayout::Kind::Disabled, 3002, true, false, false, false, "Go to My Cirrane folder"},
        {"Activate", SyncLayout::Kind::Activate, 0, false, true, false, false, "Enable Sync"},
    };
    for (const Row &r : rows) {
        const SyncLayout l = SyncLayout::forState(QLatin1String(r.state));
        EXPECT_EQ(l.kind, r.kind) << r.state;
        EXPECT_EQ(l.switchState, r.switchState) << r.state;
        EXPECT_EQ(l.switchShown, r.switchShown) << r.state;
        EXPECT_EQ(l.folderButtonEnabled, r.folderEnabled) << r.state;
        EXPECT_EQ(l.changeEnabled, r.changeEnabled) << r.state;
        EXPECT_EQ(l.selectiveSyncShown, r.selective) << r.state;
        EXPECT_EQ(l.folderButtonTitle, QLatin1String(r.folderTitle)) << r.state;
    }
}

TEST_F(SyncSetup, QuotaFiguresAndTheNotificationsOption)
{
    // The level is a whole per cent: 1 of 3 gives 33, and 5 GB of 10 GB gives 50. A sub-account
    // has no level even with both figures there, so its per cent stays 0.
    struct Case {
        const char *used, *total;
        bool sub;
        bool level;
        int percent;
        const char *label;
    } cases[] = {
        {"5368709120", "10737418240", false, true, 50, "Cirrane space utilized:"},
        {"1", "3", false, true, 33, "Cirrane space utilized:"},
        {"1", "3", true, false, 0, "Space used:"},
        {nullptr, nullptr, false, false, 0, "VOraz space utilized:"},
    };
    for (const Case &c : cases) {
        // Null figures leave the dictionary empty, so the last case tests missing keys, unlike the
        // "0" values of the page test above.
        QVariantMap details;
        if (c.used)
            details = {{QStringLiteral("USEDQUOTASIZE"), QLatin1String(c.used)}, {QStringLiteral("TOTALQUOTASIZE"), QLatin1String(c.total)}};
        ASSERT_TRUE(SyncFiles::write(AppFileCode::SyncDetailsFilePath, details));
        const SyncQuota q = SyncQuota::read(c.sub);
        EXPECT_EQ(q.showLevel, c.level) << c.used;
        EXPECT_EQ(q.level, c.percent) << c.used;
        EXPECT_EQ(q.label, QLatin1String(c.label)) << c.used;
    }
    // The copy kept while enabled is read first.
    ASSERT_TRUE(SyncFiles::write(AppFileCode::LastSyncUserLoginDetailsFilePath,
                                 {{QStringLiteral("USEDQUOTASIZE"), 1}, {QStringLiteral("TOTALQUOTASIZE"), 4}}));
    EXPECT_EQ(SyncQuota::read(false).level, 25);

    // A refresh asks the monitor once until its answer.
    mState->calculateSyncQuota();
    mState->calculateSyncQuota();
    EXPECT_EQ(mNotices.count(QStringLiteral("RecalQuotaForSync:")), 1);
    // Plays the monitor's answer. Until it comes the controller counts as busy and swallows
    // further requests, which is why the second call above posted nothing.
    mState->recalQuotaForSyncDone();
    EXPECT_FALSE(mState->quotaBusy());

    EXPECT_FALSE(SyncFiles::exists(AppFileCode::InProcessState));
    // Reading the option has a side effect: with no file there it answers "on" and writes "1", so
    // the file exists from the first read.
    EXPECT_TRUE(SyncQuota::notificationsOn());
    EXPECT_EQ(SyncFiles::read(AppFileCode::InProcessState).value(QStringLiteral("Notify")).toString(), QStringLiteral("1"));
    SyncQuota::setNotifications(false);
    EXPECT_FALSE(SyncQuota::notificationsOn());
}

// On the page: the quota spinner shows from the Refresh click until the
// monitor's answer, and a click meanwhile asks nothing more; the
// notifications option is read once per load of the tab, the activate
// layout's load included, and the first read makes the file with "1".
TEST_F(SyncSetup, TheQuotaSpinnerAndTheNotificationsOptionOnTheTab)
{
    SyncViewController page(mState.get());
    page.resize(640, 360);
    page.show();
    auto *spinner = page.findChild<QWidget *>(QStringLiteral("mSyncQuotaProgressIndicator"));
    auto *refresh = page.findChild<QPushButton *>(QStringLiteral("syncQuotaCalculateBtn"));
    auto *notify = page.findChild<QCheckBox *>(QStringLiteral("mShowNotificationButton"));
    ASSERT_TRUE(spinner && refresh && notify);
    // Reads the file anew on each call, so it shows what is stored and not what the checkbox
    // displays.
    const auto notifyValue = [] { return SyncFiles::read(AppFileCode::InProcessState).value(QStringLiteral("Notify")).toString(); };

    // No enable-state entry: the activate layout, checkbox hidden, and
    // still the file is made.
    ASSERT_FALSE(SyncFiles::exists(AppFileCode::InProcessState));
    // syncClicked() stands for a visit to the tab. It reads the option once, while
    // updateSyncViewWithState() merely redisplays.
    mState->syncClicked();
    ASSERT_EQ(mState->layout().kind, SyncLayout::Kind::Activate);
    EXPECT_FALSE(notify->isVisible());
    EXPECT_EQ(notifyValue(), QStringLiteral("1"));

    // The monitor's "0" is not read again by a redisplay, only by the next
    // load of the tab.
    ASSERT_TRUE(SyncFiles::write(AppFileCode::InProcessState, {{QStringLiteral("Notify"), QStringLiteral("0")}}));
    ASSERT_TRUE(SyncFiles::write(AppFileCode::SyncDetailsFilePath,
                                 {{QStringLiteral("USEDQUOTASIZE"), QStringLiteral("1")}, {QStringLiteral("TOTALQUOTASIZE"), QStringLiteral("4")}}));
    mState->updateSyncViewWithState(QStringLiteral("Enable"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(notify->isVisible());
    // Still checked although the file says "0": the page shows the value read by the last load.
    EXPECT_TRUE(notify->isChecked());
    // The entry, the folder and the reference to it are all put in place, so that the next load
    // comes out in the Enabled layout without any sign-in.
    ASSERT_TRUE(SyncFiles::write(AppFileCode::SyncEnableStateFilePath, {{QStringLiteral("alice"), true}}));
    QDir().mkpath(cirrane());
    ASSERT_TRUE(SyncFiles::write(AppFileCode::SyncFolderReference, {{QStringLiteral("alice"), cirrane()}}));
    mState->syncClicked();
    QCoreApplication::processEvents();
    ASSERT_EQ(mState->layout().kind, SyncLayout::Kind::Enabled);
    EXPECT_FALSE(notify->isChecked());
    // The load took the "0" over and did not write it back as "1". The default is written when the
    // file is missing.
    EXPECT_EQ(notifyValue(), QStringLiteral("0"));
    notify->click();
    EXPECT_EQ(notifyValue(), QStringLiteral("1"));
    EXPECT_TRUE(notify->isChecked());

    // The spinner.
    EXPECT_FALSE(spinner->isVisible());
    refresh->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(spinner->isVisible());
    // The button is not greyed while a request is open. The second click therefore does reach the
    // controller, which has to drop it, and the count below stays at 1.
    EXPECT_TRUE(refresh->isEnabled());
    refresh->click();
    // The count covers the whole test so far, so it also shows that neither the loads nor the
    // redisplay above asked for the quota.
    EXPECT_EQ(mNotices.count(QStringLiteral("RecalQuotaForSync:")), 1);
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/sync-tab-quota-spinner.png")));
    mState->recalQuotaForSyncDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(spinner->isVisible());
    // After the answer a click asks again, so the count goes to 2. This request gets no answer,
    // which leaves the spinner running for the last check.
    refresh->click();
    EXPECT_EQ(mNotices.count(QStringLiteral("RecalQuotaForSync:")), 2);
    EXPECT_TRUE(spinner->isVisible());
    // Sync enabled again (the folder made anew): the spinner stops.
    mState->updateSyncViewWithState(QStringLiteral("Enable"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(spinner->isVisible());
}

TEST(SyncFolderMove, ChoicesRefusedAndAccepted)
{
    const QString old = QStringLiteral("/home/u/Cirrane");
    const QVariantMap refs{{QStringLiteral("u"), old}, {QStringLiteral("other"), QStringLiteral("/data/Shared")}};
    // refusal() gives an empty text for a folder it accepts and a reason otherwise. The parent is
    // refused because the moved folder keeps its name: choosing /home/u would give
    // /home/u/Cirrane, where it already lies. "Cirrane2" begins with the old path as text but is
    // no folder inside it, so paths have to be compared by whole components.
    struct Case {
        const char *chosen;
        bool accepted;
    } cases[] = {
        {"/home/u/Cirrane2", true},      // beside it, not inside
        {"/media/disk", true},
        {"/home/u", false},              // its parent
        {"/home/u/Cirrane", false},
        {"/home/u/Cirrane/sub", false},  // inside
        {"/data/Shared", false},         // another user's folder
    };
    for (const Case &c : cases)
        EXPECT_EQ(SyncFolderMover::refusal(QLatin1String(c.chosen), old, refs).isEmpty(), c.accepted) << c.chosen;
}

// The folder panel's filter: network mounts and the home's trash never;
// under a volume root only the local volumes; anywhere else, yes.
TEST(SyncFolderMove, ThePanelOffersNoNetworkMountNoTrashAndOnlyLocalVolumes)
{
    // The places are the home, the volume roots, the mounted local volumes and a test for network
    // mounts. The test is a plain function here, so no real mount is needed.
    SyncFolderMover::PanelPlaces places{QStringLiteral("/home/u"), {QStringLiteral("/media/%@"), QStringLiteral("/mnt")},
                                        {QStringLiteral("/media/u/Disk"), QStringLiteral("/mnt/usb")},
                                        [](const QString &path) {
                                            return path == QLatin1String("/home/u/nfs") || path.startsWith("/home/u/nfs/")
                                                   || path.startsWith("/media/u/Share");
                                        }};
    // "Trashy" and "Disk2" are there to catch a comparison by bare prefix. /media is offered
    // because it lies above the roots, while /media/u matches the root "/media/%@" and is refused
    // itself. Below a root a path has to be one of the local volumes or lie inside one, as
    // /mnt/usb/x does.
    struct Case {
        const char *path;
        bool offered;
    } cases[] = {
        {"/home/u/Documents", true},
        {"/data", true},
        {"/media", true},                       // above the roots
        {"/home/u/nfs", false},                 // a network mount outside the roots
        {"/home/u/nfs/deep", false},
        {"/home/u/.local/share/Trash", false},
        {"/home/u/.local/share/Trash/files", false},
        {"/home/u/.Trash", false},
        {"/home/u/.local/share/Trashy", true},
        {"/media/u", false},                    // a volume root itself
        {"/mnt", false},
        {"/media/u/Disk", true},
        {"/media/u/Disk/backup", true},
        {"/media/u/Disk2", false},              // not a local volume
        {"/media/u/Share", false},              // a network share under a root
        {"/mnt/usb/x", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SyncFolderMover::panelOffers(QLatin1String(c.path), places), c.offered) << c.path;
}

TEST(SyncFolderMove, AcrossFileSystemsCopiesThenRemovesAndAFailedCopyKeepsAll)
{
    QTemporaryDir disk;
    // /dev/shm is usually kept in memory, apart from the disk, and a rename between two file
    // systems fails. That forces moveFolder() to copy and then remove.
    QTemporaryDir memory(QStringLiteral("/dev/shm/sync-move-XXXXXX"));
    ASSERT_TRUE(memory.isValid());
    struct stat a {}, b {};
    ::stat(QFile::encodeName(disk.path()).constData(), &a);
    ::stat(QFile::encodeName(memory.path()).constData(), &b);
    // On one file system a plain rename would succeed and the copy would go untested, so the test
    // is skipped.
    if (a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm is not another file system here";
    const QString source = disk.path() + QStringLiteral("/Cirrane");
    QDir().mkpath(source + QStringLiteral("/docs"));
    QFile f(source + QStringLiteral("/docs/a.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("abc");
    f.close();
    QString error;
    const QString target = memory.path() + QStringLiteral("/Cirrane");
    ASSERT_TRUE(SyncFolderMover::moveFolder(source, target, &error)) << error.toStdString();
    // The original may go only after the copy is complete, so the two checks belong together: the
    // source is gone and the nested file has arrived.
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/docs/a.txt")));

    // A copy that fails part way leaves no partial copy and the whole original.
    ASSERT_EQ(::mkfifo(QFile::encodeName(target + QStringLiteral("/docs/pipe")).constData(), 0600), 0);
    const QString back = disk.path() + QStringLiteral("/Back");
    EXPECT_FALSE(SyncFolderMover::moveFolder(target, back, &error));
    EXPECT_FALSE(error.isEmpty());
    // A half-made target has to be cleared away, or it could later be taken for the complete
    // folder. The source has to keep both entries.
    EXPECT_FALSE(QFileInfo::exists(back));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/docs/a.txt")));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/docs/pipe")));

    // A rename refused for another reason says which, by its number.
    int errorNumber = -1;
    EXPECT_FALSE(SyncFolderMover::moveFolder(disk.path() + QStringLiteral("/Gone"), disk.path() + QStringLiteral("/Elsewhere"),
                                             &error, &errorNumber));
    EXPECT_EQ(errorNumber, ENOENT);
}

TEST_F(SyncSetup, ChangeMovesTheFolderAndTellsTheMonitorAroundIt)
{
    QTemporaryDir memory(QStringLiteral("/dev/shm/sync-move-XXXXXX"));
    ASSERT_TRUE(memory.isValid());
    QDir().mkpath(cirrane() + QStringLiteral("/docs"));
    // The three files describe a set-up with sync already on: the folder reference, the enable
    // state and the details with the container path. The move has to rewrite the path wherever it
    // is kept.
    ASSERT_TRUE(SyncFiles::write(AppFileCode::SyncFolderReference, {{QStringLiteral("alice"), cirrane()}}));
    ASSERT_TRUE(SyncFiles::write(AppFileCode::SyncEnableStateFilePath, {{QStringLiteral("alice"), true}}));
    ASSERT_TRUE(SyncFiles::write(AppFileCode::SyncDetailsFilePath, {{QStringLiteral("Sync container path"), cirrane()}}));
    SyncFolderMover mover(mState.get(), mSetup.get());
    QList<bool> progress;
    mover.showProgress = [&](bool on) { progress.append(on); };
    // Takes the panel's place and answers at once with the other folder. The mover works through
    // this hook and showProgress, so the test needs no page.
    mover.chooseFolder = [&](const QString &, std::function<void(const QString &)> answer) { answer(memory.path()); };
    bool done = false, moved = false;
    QObject::connect(&mover, &SyncFolderMover::finished, [&](bool ok, const QString &) { done = true; moved = ok; });
    // Both answers are queued before the start. The first goes to the question about moving the
    // content, where 1 is "Yes".
    mAsker.answers = {1, 1};
    mover.browseSyncHomeLocation();
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(moved);
    // The chosen folder is the new parent: the moved folder keeps the name "Cirrane" below it.
    const QString target = memory.path() + QStringLiteral("/Cirrane");
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/docs")).isDir());
    EXPECT_FALSE(QFileInfo::exists(cirrane()));
    EXPECT_EQ(file(AppFileCode::SyncFolderReference).value(QStringLiteral("alice")).toString(), target);
    EXPECT_EQ(file(AppFileCode::SyncDetailsFilePath).value(QStringLiteral("Sync container path")).toString(), target);
    // The copy of the details has to name the new place as well. It is the one read first for the
    // quota, and a stale path in it would disagree with the other two files.
    EXPECT_EQ(file(AppFileCode::LastSyncUserLoginDetailsFilePath).value(QStringLiteral("Sync container path")).toString(), target);
    // Exactly one start and one end, so the progress display cannot stay up after the move.
    EXPECT_EQ(progress, (QList<bool>{true, false}));
    // The whole list is compared, so the order counts: the monitor is stopped before the files
    // move and started after. Were it still running, it could take the vanishing files for
    // deletions.
    EXPECT_EQ(mNotices, (QStringList{QStringLiteral("EnableDisableSync:DisableSync"), QStringLiteral("EnableDisableSync:EnableSync")}));
    EXPECT_EQ(mState->containerPath(), target);
}

// The sidebar keeps one entry of the sync folder: the old ones, a moved
// folder's and every favourite shown as "SolvaneSync" (by its label or by
// its folder's name), go; the user's other favourites stay as they were.
TEST_F(SyncSetup, TheSidebarEntryReplacesTheOldSyncFavourites)
{
    QDir().mkpath(cirrane());
    // No reference is written yet, so the path comes from the folder rule and falls on Cirrane in
    // the home.
    ASSERT_EQ(mState->containerPath(), cirrane());
    const auto url = [this](const char *name) { return QUrl::fromLocalFile(home(QString::fromUtf8(name))).toString(); };
    const QString docs = url("Documents") + QStringLiteral(" Docs");
    const QString photos = url("SolvaneSync 2") + QStringLiteral(" Photos");
    // Five entries, of which three go: one whose folder is named SolvaneSync and has no label, one
    // labelled SolvaneSync, and an old Cirrane on another disk. "SolvaneSync 2" with the label
    // Photos stays, since neither its name nor its label matches as a whole.
    const QString before = docs + QStringLiteral("\n") + url("SolvaneSync") + QStringLiteral("\n")
                           + QStringLiteral("file:///media/usb/Sync%20Old SolvaneSync\n")
                           + QStringLiteral("file:///media/usb/Cirrane Cirrane\n") + photos + QStringLiteral("\n");
    QDir().mkpath(QFileInfo(SyncFiles::bookmarksPath()).path());
    QFile f(SyncFiles::bookmarksPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(before.toUtf8());
    f.close();
    mState->displayFolderOnSidebar();
    // The new entry comes first, and the two kept ones follow in their old order.
    EXPECT_EQ(bookmarks(), QUrl::fromLocalFile(cirrane()).toString() + QStringLiteral(" Cirrane\n") + docs
                               + QStringLiteral("\n") + photos + QStringLiteral("\n"));
    // A folder named after the application's own sync folder gets it too.
    const QString own = home(QStringLiteral("Solvane-Sync"));
    QDir().mkpath(own);
    ASSERT_TRUE(SyncFiles::write(AppFileCode::SyncFolderReference, {{QStringLiteral("alice"), own}}));
    // The path follows the file just written, so containerPath() does not hold on to the earlier
    // answer.
    ASSERT_EQ(mState->containerPath(), own);
    mState->displayFolderOnSidebar();
    // The space after the address makes sure that the whole path was written and not a longer one
    // that merely begins the same way.
    EXPECT_TRUE(bookmarks().startsWith(QUrl::fromLocalFile(own).toString() + QLatin1Char(' '))) << bookmarks().toStdString();
}

// A failed sync login closes the selective sync window whatever state the
// tab comes out in.
TEST_F(SyncSetup, AFailedSyncLoginClosesTheSelectiveSyncWindow)
{
    int closed = 0;
    QObject::connect(mState.get(), &SyncStateController::selectiveSyncCloseRequested, [&] { ++closed; });
    // Both values of the argument have to send the close request, once each. The signal comes
    // inside the call, as the count is read without a wait.
    mState->disableSyncInCaseOfLoginFail(false);
    EXPECT_EQ(closed, 1);
    QDir().mkpath(cirrane());
    mState->disableSyncInCaseOfLoginFail(true);
    EXPECT_EQ(closed, 2);
}

// ---- The older sync button and the two web pages ----------------------------

TEST_F(SyncSetup, OlderSyncButtonActsByItsTitle)
{
    // Read from the file on each use, as the test follows the recorded state through several
    // changes.
    const auto state = [this] { return file(AppFileCode::SyncEnableStateFilePath).value(QStringLiteral("alice")); };
    bool answered = false;
    QObject::connect(mSetup.get(), &SyncAccountSetup::syncLoginAnswered, [&] { answered = true; });
    mSetup->startAfterSignIn();
    ASSERT_TRUE(waitFor([&] { return answered; }));
    mState->syncClicked();
    ASSERT_EQ(mState->layout().olderButtonTitle, QStringLiteral("Activate Sync"));
    EXPECT_EQ(mState->olderButtonToolTip(), QStringLiteral("Link this computer and keep files in sync"));

    // "Activate Sync": the account is created and sync enabled.
    mState->enableDisableActivateSync(mState->layout().olderButtonTitle);
    ASSERT_TRUE(waitFor([&] { return mState->layout().kind == SyncLayout::Kind::Enabled; }));
    EXPECT_EQ(requests(QStringLiteral("/solvanee/appjsp/SVELiteSyncAccountConfigure.jsp")), 1);
    EXPECT_EQ(state(), QVariant(true));
    ASSERT_EQ(mState->layout().olderButtonTitle, QStringLiteral("Disable Sync"));

    // A title it does not know does nothing.
    const QStringList before = mNotices;
    mState->enableDisableActivateSync(QStringLiteral("Sync"));
    EXPECT_EQ(mNotices, before);
    EXPECT_EQ(mState->layout().kind, SyncLayout::Kind::Enabled);

    // No user in the login details: stopped at once, no question, no alert.
    ASSERT_TRUE(SyncFiles::write(AppFileCode::LastUserLoginDetailsFilePath, {}));
    bool closed = false;
    QObject::connect(mState.get(), &SyncStateController::selectiveSyncCloseRequested, [&] { closed = true; });
    mState->enableDisableActivateSync(QStringLiteral("Disable Sync"));
    EXPECT_TRUE(mAsker.asked.isEmpty());
    EXPECT_EQ(mNotices.last(), QStringLiteral("EnableDisableSync:DisableSync"));
    EXPECT_EQ(mState->layout().kind, SyncLayout::Kind::Disabled);
    EXPECT_TRUE(closed);
    // Recorded off, so the next visit of the tab shows sync off.
    EXPECT_EQ(state(), QVariant(false));
    mState->syncClicked();
    EXPECT_EQ(mState->layout().kind, SyncLayout::Kind::Disabled);
    EXPECT_EQ(mState->olderButtonToolTip(), QStringLiteral("Cirrane - All your files at one place"));

    // "Enable Sync" runs the enable sequence.
    mState->enableDisableActivateSync(mState->layout().olderButtonTitle);
    EXPECT_EQ(mNotices.last(), QStringLiteral("EnableDisableSync:EnableSync"));
    EXPECT_EQ(state(), QVariant(true));
    EXPECT_EQ(mState->layout().kind, SyncLayout::Kind::Enabled);

    // A signed-in user is asked first, "No" the default; "No" keeps sync on.
    ASSERT_TRUE(SyncFiles::write(AppFileCode::LastUserLoginDetailsFilePath, {{QStringLiteral("SolvaneUsername"), QStringLiteral("alice")}}));
    // Kept so that "No" can be shown to post nothing: the number must be the same after the call.
    const int notices = mNotices.size();
    mAsker.answers = {1};
    mState->enableDisableActivateSync(QStringLiteral("Disable Sync"));
    ASSERT_EQ(mAsker.asked.size(), 1);
    EXPECT_TRUE(mAsker.asked.first().reverse);
    EXPECT_EQ(mAsker.asked.first().buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
    EXPECT_TRUE(mAsker.asked.first().message.endsWith(QStringLiteral("Do you wish to proceed?")));
    EXPECT_EQ(mNotices.size(), notices);
    EXPECT_EQ(state(), QVariant(true));
    // "Yes" stops, then says so.
    mAsker.answers = {0, 1};
    mState->enableDisableActivateSync(QStringLiteral("Disable Sync"));
    // Three in all: the question answered "No" above, the question answered "Yes", and the closing
    // message.
    ASSERT_EQ(mAsker.asked.size(), 3);
    EXPECT_EQ(mAsker.asked.last().message, QStringLiteral("The Sync feature has been stopped"));
    EXPECT_EQ(mNotices.last(), QStringLiteral("EnableDisableSync:DisableSync"));
    EXPECT_EQ(state(), QVariant(false));
    EXPECT_EQ(mState->layout().kind, SyncLayout::Kind::Disabled);
}

TEST_F(SyncSetup, HelpAndTourOpenOnlyWebPages)
{
    QList<QUrl> opened;
    QObject::connect(mState.get(), &SyncStateController::openUrlRequested, [&](const QUrl &url) { opened.append(url); });
    // The shipped addresses.
    mState->onlineHelp();
    mState->onlineTourAction();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.at(0).scheme(), QStringLiteral("https"));
    EXPECT_NE(opened.at(0), opened.at(1));
    EXPECT_TRUE(mAsker.asked.isEmpty());

    // The address comes from a setting and is checked by its scheme: http and https open. A file
    // address, a script or a bare path is refused, so the setting cannot start a program or open a
    // local file.
    struct Case {
        const char *address;
        bool opens;
    } cases[] = {
        {"https://help.example/sync", true},
        {"http://help.example/sync", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"", false},
    };
    for (const Case &c : cases) {
        setSetting(QStringLiteral("SyncTourURL"), QLatin1String(c.address));
        // Both records are emptied for each case, so the counts below belong to this address
        // alone.
        opened.clear();
        mAsker.asked.clear();
        mState->onlineTourAction();
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.address;
        if (c.opens)
            EXPECT_EQ(opened.first(), QUrl(QLatin1String(c.address)));
        // Nothing opened is said, not only traced.
        EXPECT_EQ(mAsker.asked.size(), c.opens ? 0 : 1) << c.address;
    }
}
