// The sign-in end to end: the program Solvane runs as "nobody" with the
// real daemon and both stand-ins; a test driver loaded into it types into
// its login view (tests/app/driver). The daemon's trace, the files the
// sign-in leaves, a remembered user's automatic sign-in at start-up and a
// backup with the signed-in records are checked here.
#include "AppProgramEndToEnd.h"

#include <QDirIterator>

#include "db/Database.h"
#include "utility/HavrelExtension.h"

using SignInEndToEnd = SolvaneProgramFixture;

TEST_F(SignInEndToEnd, TypedSignInReachesTheDaemonAndARememberedUserSignsInAgain)
{
    // The login view has the focus in its name field; name, Tab, password
    // and Return sign in, and the window shows the tabs.
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    const QStringList seen = driverLines();
    EXPECT_EQ(seen.value(0), QStringLiteral("focus userName"));
    EXPECT_TRUE(seen.contains(QStringLiteral("after tab password"))) << seen.join(u'\n').toStdString();
    keepScreenshot(QStringLiteral("login.png"), QStringLiteral("main-window.png"));
    keepScreenshot(QStringLiteral("signed-in.png"), QStringLiteral("main-window-signed-in.png"));

    // The daemon heard the registration once on the program's connection,
    // then the login, and wrote both lines while it still runs.
    const QString registered = QStringLiteral("PingMessage Received Registering Client For User : alice Profile : nobody");
    EXPECT_TRUE(waitFor([&] {
        return daemonTrace().contains(QStringLiteral("NormalLogin Received User : alice Profile : nobody"));
    }, 10000)) << daemonTrace().right(3000).toStdString();
    EXPECT_EQ(daemonTrace().count(registered), 1) << daemonTrace().right(3000).toStdString();
    EXPECT_LT(daemonTrace().indexOf(registered),
              daemonTrace().indexOf(QStringLiteral("NormalLogin Received User : alice Profile : nobody")));
    EXPECT_FALSE(programTrace().contains(QStringLiteral("pa55")));
    EXPECT_FALSE(daemonTrace().contains(QStringLiteral("pa55")));
    stopProgram();

    const QString solvane = mHome + QStringLiteral("/.local/share/Solvane");
    const QString last = solvane + QStringLiteral("/LastUserLoginDetails.plist");
    const QString own = solvane + QStringLiteral("/Accounts/alice/LoginDetails.plist");
    for (const QString &file : {last, own}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(modeOf(file), mode_t(0600));
        EXPECT_EQ(ownerOf(file), kNobody);
        EXPECT_EQ(modeOf(QFileInfo(file).path()), mode_t(0700));
        EXPECT_EQ(ownerOf(QFileInfo(file).path()), kNobody);
    }
    const QVariantMap details = PropertyList::readDictionary(own);
    for (const char *key : {"SolvaneUsername", "Username", "SolvanePassword", "Password", "EPassword", "serverName",
                            "serverIP", "UserAtServer", "isVorn", "RememberDetails", "EncType", "SolvaneQuotaUsed"})
        EXPECT_TRUE(details.contains(QLatin1String(key))) << key;
    EXPECT_EQ(HavrelExtension::decryptedString(details.value("EPassword").toString()), QStringLiteral("pa55 w&rd"));
    EXPECT_EQ(details.value("RememberDetails").toInt(), 0);
    // The daemon's name for a storage-service account, which its remote
    // management and account record read.
    EXPECT_TRUE(details.value("isZOZ").toBool());
    EXPECT_EQ(PropertyList::readDictionary(last), details);

    // Remembered: the next start signs the user in without typing.
    QVariantMap remembered = details;
    remembered.insert(QStringLiteral("RememberDetails"), 1);
    ASSERT_TRUE(PropertyList::writeFile(last, remembered));
    ASSERT_TRUE(chownTree(last, kNobody, mGid));
    startProgram();
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    EXPECT_FALSE(driverLines().contains(QStringLiteral("typed")));
    keepScreenshot(QStringLiteral("signed-in.png"), QStringLiteral("main-window-auto-sign-in.png"));
    EXPECT_TRUE(waitFor([&] {
        return daemonTrace().contains(QStringLiteral("AutoLogin Received User : alice Profile : nobody"));
    }, 10000)) << daemonTrace().right(3000).toStdString();
    EXPECT_EQ(daemonTrace().count(registered), 2);
    // Each sign-in's own details call and its sync login's credentials call.
    EXPECT_TRUE(waitFor([&] { return requests(QStringLiteral("/cgi-bin/v1/user-details.cgi")) == 4; }, 20000))
        << requests(QStringLiteral("/cgi-bin/v1/user-details.cgi"));

    // A backup of the signed-in account, started over the channel, runs
    // with the records the sign-in left and completes.
    const QString docs = mHome + QStringLiteral("/docs");
    ASSERT_TRUE(QDir().mkpath(docs));
    for (int i = 0; i < 3; ++i) {
        QFile f(docs + QStringLiteral("/file%1.txt").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("content " + QByteArray::number(i) + '\n');
    }
    const QString backupSet = solvane + QStringLiteral("/Accounts/alice/Backupset.plist");
    ASSERT_TRUE(PropertyList::writeFile(backupSet, QVariantList{docs}));
    ASSERT_TRUE(chownTree(backupSet, kNobody, mGid));
    Channel channel(daemonPort());
    ASSERT_TRUE(channel.connected());
    channel.send(QStringLiteral("PingMessage"), {{"profileName", "nobody"}, {"solvaneUserName", "alice"}});
    channel.send(QStringLiteral("clientCoreOperation"),
                 {{"userName", "alice"}, {"profileName", "nobody"}, {"operationType", 0}, {"operationDetailedType", 0},
                  {"operationStartType", 0}, {"actionType", 0}, {"serverType", 0}});
    QJsonObject done;
    ASSERT_TRUE(waitFor([&] { return !(done = channel.completion()).isEmpty(); }, 120000)) << "no completion";
    EXPECT_EQ(done.value("completionStatus").toInt(), 0);
    EXPECT_FALSE(QDir(store() + QStringLiteral("/server1/alice/files")).isEmpty());
}

// The daemon's login lines reach its trace at once, not with a later line:
// a daemon that stops right after a login has still recorded it. (A login
// that names its account kind makes the daemon write nothing else for a
// while, so nothing else would flush the line.)
// An account signed in once without "remember me" is named at the next
// start, its name not editable, and "Sign in as a different user" offered.
TEST_F(SignInEndToEnd, ANotRememberedUserIsNamedAtStartWithADifferentUserOffered)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
    stopProgram();
    const QString last = mHome + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist");
    ASSERT_EQ(PropertyList::readDictionary(last).value("RememberDetails").toInt(), 0);

    QFile atLogin(mShots + QStringLiteral("/commands-at-login"));
    ASSERT_TRUE(atLogin.open(QIODevice::WriteOnly));
    atLogin.close();
    startProgram();
    ASSERT_FALSE(waitForLine(QStringLiteral("saved login.png"), 90000).isEmpty()) << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("text userName"));
    EXPECT_EQ(waitForLine(QStringLiteral("text userName"), 20000), QStringLiteral("text userName alice (disabled)"))
        << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("shown mLoginAsDiffUserButton"));
    EXPECT_EQ(waitForLine(QStringLiteral("shown mLoginAsDiffUserButton"), 20000),
              QStringLiteral("shown mLoginAsDiffUserButton yes"))
        << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("shot login-not-remembered.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved login-not-remembered.png"), 20000).isEmpty());
    keepScreenshot(QStringLiteral("login-not-remembered.png"), QStringLiteral("login-not-remembered.png"));
}

// Before the sign-in no account's file is written through a path without
// the account; once signed in the Backup tab's two kinds carry their titles.
TEST_F(SignInEndToEnd, NoAccountFileBeforeTheSignInAndTheBackupKindsTitles)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
    const QString accounts = mHome + QStringLiteral("/.local/share/Solvane/Accounts");
    EXPECT_FALSE(QFileInfo::exists(accounts + QStringLiteral("/ExpandCollapse.plist")))
        << qPrintable(QDir(accounts).entryList(QDir::Files).join(u','));
    EXPECT_TRUE(QDir(accounts).entryList(QDir::Files).isEmpty()) << qPrintable(QDir(accounts).entryList(QDir::Files).join(u','));
    command(QStringLiteral("text backupTypeOnline"));
    EXPECT_EQ(waitForLine(QStringLiteral("text backupTypeOnline"), 20000),
              QStringLiteral("text backupTypeOnline Backup files to my Solvane account"));
    command(QStringLiteral("text backupTypeLocal"));
    EXPECT_EQ(waitForLine(QStringLiteral("text backupTypeLocal"), 20000),
              QStringLiteral("text backupTypeLocal Backup files to Local, Wi-Fi or Tarvex device"));
    command(QStringLiteral("shot backup-kinds.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved backup-kinds.png"), 20000).isEmpty());
    keepScreenshot(QStringLiteral("backup-kinds.png"), QStringLiteral("backup-kinds.png"));
}

TEST_F(SignInEndToEnd, LoginLinesAreWrittenAtOnce)
{
    Channel channel(daemonPort());
    ASSERT_TRUE(channel.connected());
    auto send = [&](const QString &type, const QJsonObject &data) { channel.send(type, data); };
    const QJsonObject names{{"profileName", "nobody"}, {"solvaneUserName", "alice"}};
    send(QStringLiteral("PingMessage"), names);
    ASSERT_TRUE(waitFor([&] { return daemonTrace().contains(QStringLiteral("PingMessage Received")); }, 10000));
    QJsonObject login = names;
    login.insert(QStringLiteral("userType"), 0);
    for (const char *type : {"NormalLogin", "AutoLogin"}) {
        send(QString::fromLatin1(type), login);
        EXPECT_TRUE(waitFor([&] {
            return daemonTrace().contains(QStringLiteral("%1 Received User : alice Profile : nobody").arg(QLatin1String(type)));
        }, 5000)) << type;
    }
}

// The listing mirror of a real profile: the sign-in leaves the listing
// details (nobody else writes them), so after an older-path online backup
// the daemon's 30-second poll (on a clock ten times faster) lists the
// account and its mirror holds every stored file.
class SignInListingMirror : public SolvaneProgramFixture {
protected:
    static constexpr int kTimeScale = 10;
    void SetUp() override
    {
        mDaemonTimeScale = kTimeScale;
        SolvaneProgramFixture::SetUp();
    }
    static int mirrorRowCount(const QString &path)
    {
        Database db(path);
        if (!QFileInfo::exists(path) || !db.openWithOutKey())
            return -1;
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM FILE_TABLE"));
        return rows.next() ? int(rows.longLongIntForColumnIndex(0)) : -1;
    }
};

TEST_F(SignInListingMirror, TheSignInsListingDetailsLetABackupFillTheMirror)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    const QString accounts = mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice");
    const QString details = accounts + QStringLiteral("/LDB/Details.plist");
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(details); }, 10000)) << programTrace().right(3000).toStdString();
    EXPECT_EQ(modeOf(details), mode_t(0600));
    EXPECT_EQ(ownerOf(details), kNobody);
    EXPECT_EQ(modeOf(QFileInfo(details).path()), mode_t(0700));
    EXPECT_EQ(ownerOf(QFileInfo(details).path()), kNobody);
    const QVariantMap written = PropertyList::readDictionary(details);
    EXPECT_EQ(written.value("User Name").toString(), QStringLiteral("alice"));
    EXPECT_EQ(HavrelExtension::decryptedString(written.value("Password").toString()), QStringLiteral("pa55 w&rd"));
    EXPECT_TRUE(written.value("Account Type").toBool());
    EXPECT_FALSE(written.value("Server Address").toString().isEmpty());
    EXPECT_FALSE(programTrace().contains(QStringLiteral("pa55")));
    stopProgram();

    const QString docs = mHome + QStringLiteral("/docs");
    constexpr int kFiles = 24;
    ASSERT_TRUE(writeNumberedFiles(docs, kFiles, 300));
    const QString backupSet = accounts + QStringLiteral("/Backupset.plist");
    ASSERT_TRUE(PropertyList::writeFile(backupSet, QVariantList{docs}));
    chownAll(mHome, kNobody, mGid);
    Channel channel(daemonPort());
    ASSERT_TRUE(channel.connected());
    channel.send(QStringLiteral("PingMessage"), {{"profileName", "nobody"}, {"solvaneUserName", "alice"}});
    channel.send(QStringLiteral("BackupRestore"),
                 {{"JobType", "IntBackup"}, {"State", "Start"}, {"UserName", "alice"}, {"Profile", "nobody"}});
    QString state;
    ASSERT_TRUE(waitFor([&] {
        for (const QJsonObject &f : channel.frames)
            if (f.value("type").toString() == QLatin1String("Progress")
                && QStringList{"Success", "FailWithError", "Cancel", "FailWithOverQuota"}.contains(f.value("State").toString()))
                state = f.value("State").toString();
        return !state.isEmpty();
    }, 120000)) << "no final frame";
    ASSERT_EQ(state, QStringLiteral("Success")) << daemonTrace().right(3000).toStdString();

    // Within 60 s of the daemon's clock the mirror holds one row per file
    // and the update cycle has ended.
    const QString mirror = accounts + QStringLiteral("/LDB/alice.hv");
    const QString requests = mHome + QStringLiteral("/.local/share/Solvane/BG.plist");
    auto cycleEnded = [&] {
        const QVariantMap d = PropertyList::readDictionary(details);
        return PropertyList::readDictionary(requests).value("Users").toStringList().isEmpty() && d.contains("Login Date")
               && !d.value("isLDBOperationInProgress").toBool() && !d.contains("BKPTimestamp");
    };
    EXPECT_TRUE(waitFor([&] { return mirrorRowCount(mirror) == kFiles && cycleEnded(); }, 60000 / kTimeScale + 20000))
        << mirrorRowCount(mirror) << "\n" << daemonTrace().right(3000).toStdString();
    EXPECT_EQ(ownerOf(mirror), kNobody);
}

// A private-key account ("cnfgstat" SET, "enctype" PRIVATE) signs in only
// with its key: without a key on this computer the private-key view asks
// for it; a short key is refused there, and so is a key the utility finds
// is not the account's (the view stays with the reason, the daemon hears
// no login); the right key signs in and the records hold it scrambled.
// With the key in the key-preference list the sign-in completes without
// asking.
TEST_F(SignInEndToEnd, APrivateKeyAccountSignsInOnlyWithItsKey)
{
    addAccount(QStringLiteral("kate"), QStringLiteral("pw"),
               {{QStringLiteral("cnfgstat"), QStringLiteral("SET")}, {QStringLiteral("pvtkey"), QStringLiteral("k3y&x")}});
    // The store as the service keeps it for the account: the user's own
    // utility runs read it.
    chownAll(store(), kNobody, mGid);
    for (QString folder = QFileInfo(store()).path(); folder.startsWith(mRoot->path()) && folder != mRoot->path();
         folder = QFileInfo(folder).path())
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    const QString solvane = mHome + QStringLiteral("/.local/share/Solvane");
    const QString own = solvane + QStringLiteral("/Accounts/kate/LoginDetails.plist");
    const QString encType = solvane + QStringLiteral("/Accounts/kate/Keys/DefaultKey.txt");

    startProgram(QStringLiteral("kate"), QStringLiteral("pw"));
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Login:set encryption view")); }, 90000))
        << driverLines().join(u'\n').toStdString() << "\n" << programTrace().right(3000).toStdString();
    EXPECT_FALSE(driverLines().contains(QStringLiteral("signed-in")));
    EXPECT_EQ(PropertyList::readDictionary(encType).value("kate").toString(), QStringLiteral("PRIVATE"));
    command(QStringLiteral("type privateKeyField k3y"));
    ASSERT_FALSE(waitForLine(QStringLiteral("typed privateKeyField"), 20000).isEmpty())
        << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("text privateKeyError"));
    EXPECT_EQ(waitForLine(QStringLiteral("text privateKeyError"), 20000),
              QStringLiteral("text privateKeyError Encryption key must contain 4 or more characters"));
    command(QStringLiteral("shot private-key.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved private-key.png"), 20000).isEmpty());
    keepScreenshot(QStringLiteral("private-key.png"), QStringLiteral("login-private-key.png"));

    command(QStringLiteral("type privateKeyField not-the-key"));
    ASSERT_FALSE(waitForLine(QStringLiteral("typed privateKeyField"), 20000, 2).isEmpty())
        << driverLines().join(u'\n').toStdString();
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("failed its verification")); }, 60000))
        << driverLines().join(u'\n').toStdString() << "\n" << programTrace().right(3000).toStdString();
    command(QStringLiteral("text privateKeyError"));
    EXPECT_EQ(waitForLine(QStringLiteral("text privateKeyError"), 20000, 2),
              QStringLiteral("text privateKeyError Enter a valid encryption key"));
    command(QStringLiteral("shot private-key-refused.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved private-key-refused.png"), 20000).isEmpty());
    keepScreenshot(QStringLiteral("private-key-refused.png"), QStringLiteral("login-private-key-refused.png"));
    // Still on the key view, a while after the refusal.
    EXPECT_FALSE(waitFor([&] { return driverLines().contains(QStringLiteral("signed-in")); }, 3000))
        << driverLines().join(u'\n').toStdString();
    EXPECT_FALSE(daemonTrace().contains(QStringLiteral("NormalLogin Received User : kate"))) << daemonTrace().right(3000).toStdString();

    command(QStringLiteral("type privateKeyField k3y&x"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    EXPECT_TRUE(waitFor([&] {
        return daemonTrace().contains(QStringLiteral("NormalLogin Received User : kate Profile : nobody"));
    }, 10000)) << daemonTrace().right(3000).toStdString();
    // A backup with the typed key stores every file.
    const QString docs = mHome + QStringLiteral("/keydocs");
    ASSERT_TRUE(QDir().mkpath(docs));
    for (int i = 0; i < 3; ++i) {
        QFile f(docs + QStringLiteral("/file%1.txt").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("content " + QByteArray::number(i) + '\n');
    }
    chownAll(docs, kNobody, mGid);
    ASSERT_TRUE(waitForDefaultSet()) << programTrace().right(3000).toStdString();
    const QString backupSet = solvane + QStringLiteral("/Accounts/kate/Backupset.plist");
    ASSERT_TRUE(PropertyList::writeFile(backupSet, QVariantList{docs}));
    ASSERT_TRUE(chownTree(backupSet, kNobody, mGid));
    {
        Channel channel(daemonPort());
        ASSERT_TRUE(channel.connected());
        channel.send(QStringLiteral("PingMessage"), {{"profileName", "nobody"}, {"solvaneUserName", "kate"}});
        channel.send(QStringLiteral("clientCoreOperation"),
                     {{"userName", "kate"}, {"profileName", "nobody"}, {"operationType", 0}, {"operationDetailedType", 0},
                      {"operationStartType", 0}, {"actionType", 0}, {"serverType", 0}});
        QJsonObject done;
        ASSERT_TRUE(waitFor([&] { return !(done = channel.completion()).isEmpty(); }, 120000)) << "no completion";
        EXPECT_EQ(done.value("completionStatus").toInt(), 0) << daemonTrace().right(3000).toStdString();
        int stored = 0;
        for (QDirIterator it(store() + QStringLiteral("/server1/kate/files"), QDir::Files, QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            ++stored;
        EXPECT_EQ(stored, 3);
    }
    stopProgram();
    EXPECT_EQ(HavrelExtension::decryptedString(PropertyList::readDictionary(own).value("pvtkey").toString()),
              QStringLiteral("k3y&x"));
    EXPECT_FALSE(programTrace().contains(QStringLiteral("k3y")));
    EXPECT_FALSE(programTrace().contains(QStringLiteral("not-the-key")));
    // The next start types its name and password again, as a new user.
    QFile::remove(own);
    QFile::remove(solvane + QStringLiteral("/LastUserLoginDetails.plist"));
    QFile::remove(mShots + QStringLiteral("/commands.txt"));

    // The key in the key-preference list: it is copied to the key file and
    // the sign-in completes with it.
    const QString preferences = solvane + QStringLiteral("/EncPreferences.plist");
    ASSERT_TRUE(PropertyList::writeFile(preferences, QVariantMap{{"kate", HavrelExtension::encryptedString("k3y&x")}}));
    // Another account was signed in here before: the program hands its
    // jobs and schedules to the hooks it installs.
    const QString lastAccount = solvane + QStringLiteral("/LastAccountName.txt");
    {
        QFile f(lastAccount);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("alice");
    }
    chownAll(mHome, kNobody, mGid);
    startProgram(QStringLiteral("kate"), QStringLiteral("pw"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    EXPECT_TRUE(waitFor([&] {
        return daemonTrace().contains(QStringLiteral("NormalLogin Received User : kate Profile : nobody"));
    }, 10000)) << daemonTrace().right(3000).toStdString();
    stopProgram();
    const QVariantMap details = PropertyList::readDictionary(own);
    EXPECT_EQ(details.value("EncType").toString(), QStringLiteral("PRIVATE"));
    EXPECT_EQ(HavrelExtension::decryptedString(details.value("pvtkey").toString()), QStringLiteral("k3y&x"));
    // The stand-in's encoding of a secret is the secret.
    EXPECT_EQ(HavrelExtension::decryptedString(details.value("encpvtkey").toString()), QStringLiteral("k3y&x"));
    const QString keyFile = solvane + QStringLiteral("/Accounts/kate/Keys/EncKey");
    for (const QString &file : {keyFile, keyFile + QStringLiteral("ENCL"),
                                solvane + QStringLiteral("/Root/kate/jspserver")}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(modeOf(file), mode_t(0600));
        EXPECT_EQ(ownerOf(file), kNobody);
    }
    EXPECT_FALSE(programTrace().contains(QStringLiteral("k3y")));
    EXPECT_FALSE(programTrace().contains(QStringLiteral("no hook installed"))) << programTrace().right(3000).toStdString();
    QFile last(lastAccount);
    ASSERT_TRUE(last.open(QIODevice::ReadOnly));
    EXPECT_EQ(last.readAll(), QByteArray("kate"));
}

// A sign-in that fails leaves no folder for the name that was typed: the
// Backup tab refreshes its size table every 5 s, for whichever account the
// per-account paths name. 255 characters, the longest name the view sends,
// is also the longest folder name the disk takes. A classic account whose
// details name no storage user is refused: signed in, it would have no
// name for its files or its daemon requests. A first sign-in here keeps
// its name editable; a name signed in before stays fixed, with "Sign in as
// a different user" offered.
TEST_F(SignInEndToEnd, AFailedSignInLeavesNoFolderForTheTypedName)
{
    addAccount(QStringLiteral("carl"), QStringLiteral("pw"),
               {{"acctype", "SOLVANE"}, {"mappedpassword", "pw"}, {"server2", "127.0.0.1"}});
    struct Case {
        QString name;
        QString password;
        QString shown;       // part of the error label's text
        bool signedInBefore;
    };
    const QList<Case> cases = {
        {QString(255, u'q'), QStringLiteral("wrong"), QStringLiteral("username/email address or password is incorrect"), false},
        {QStringLiteral("carl"), QStringLiteral("pw"), QStringLiteral("Unable to connect to server"), false},
        {QStringLiteral("alice"), QStringLiteral("wrong"), QStringLiteral("Invalid username or password"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.left(8).toStdString());
        if (c.signedInBefore) {
            startProgram(c.name, QStringLiteral("pa55 w&rd"));
            ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
            stopProgram();
            QFile::remove(mHome + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist"));
        }
        const qsizetype logins = daemonTrace().count(QStringLiteral("NormalLogin Received"));
        startProgram(c.name, c.password);
        const QString error = waitForLine(QStringLiteral("login error "), 90000);
        EXPECT_TRUE(error.contains(c.shown)) << error.toStdString() << "\n" << programTrace().right(3000).toStdString();
        command(QStringLiteral("text userName"));
        EXPECT_EQ(waitForLine(QStringLiteral("text userName"), 20000),
                  QStringLiteral("text userName ") + c.name + (c.signedInBefore ? QStringLiteral(" (disabled)") : QString()))
            << driverLines().join(u'\n').toStdString();
        command(QStringLiteral("shown mLoginAsDiffUserButton"));
        EXPECT_EQ(waitForLine(QStringLiteral("shown mLoginAsDiffUserButton"), 20000),
                  QStringLiteral("shown mLoginAsDiffUserButton ") + (c.signedInBefore ? "yes" : "no"));
        if (!c.signedInBefore) {
            const QString folder = mHome + QStringLiteral("/.local/share/Solvane/Accounts/") + c.name;
            // Three of the tab's refreshes after the failure, the folder has not come.
            EXPECT_FALSE(waitFor([&] { return QFileInfo::exists(folder); }, 15000))
                << qPrintable(QDir(QFileInfo(folder).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u','));
        }
        EXPECT_FALSE(driverLines().contains(QStringLiteral("signed-in")));
        EXPECT_EQ(daemonTrace().count(QStringLiteral("NormalLogin Received")), logins) << daemonTrace().right(3000).toStdString();
        stopProgram();
    }
}

// An address of two accounts: its sign-in offers both, the first chosen
// and named in the name field; one click on the second names that one,
// and its password with Return signs that account in, not the address.
TEST_F(SignInEndToEnd, AnAccountChosenFromTheEmailListSignsIn)
{
    const QVariantMap mail{{QStringLiteral("email"), QStringLiteral("pat@example.com")}};
    addAccount(QStringLiteral("pat1"), QStringLiteral("first pw"), mail);
    addAccount(QStringLiteral("pat2"), QStringLiteral("second pw"), mail);
    startProgram(QStringLiteral("pat@example.com"), QStringLiteral("first pw"));
    const QString offered = waitForLine(QStringLiteral("login error "), 90000);
    EXPECT_TRUE(offered.contains(QStringLiteral("There are multiple accounts associated with this email address")))
        << offered.toStdString() << "\n" << programTrace().right(3000).toStdString();
    keepScreenshot(QStringLiteral("login-error.png"), QStringLiteral("login-email-accounts.png"));
    command(QStringLiteral("text mEmailListBox"));
    EXPECT_EQ(waitForLine(QStringLiteral("text mEmailListBox"), 20000), QStringLiteral("text mEmailListBox pat1 | pat2"))
        << driverLines().join(u'\n').toStdString();
    // While the list is offered the name field names its choice and takes
    // no typing.
    command(QStringLiteral("text userName"));
    EXPECT_EQ(waitForLine(QStringLiteral("text userName"), 20000), QStringLiteral("text userName pat1 (disabled)"));

    command(QStringLiteral("row mEmailListBox 1"));
    EXPECT_EQ(waitForLine(QStringLiteral("clicked row "), 20000), QStringLiteral("clicked row mEmailListBox pat2"))
        << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("text userName"));
    EXPECT_EQ(waitForLine(QStringLiteral("text userName"), 20000, 2), QStringLiteral("text userName pat2 (disabled)"))
        << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("shot login-email-account-chosen.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved login-email-account-chosen.png"), 20000).isEmpty());
    keepScreenshot(QStringLiteral("login-email-account-chosen.png"), QStringLiteral("login-email-account-chosen.png"));

    command(QStringLiteral("type password second pw"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    keepScreenshot(QStringLiteral("signed-in.png"), QStringLiteral("main-window-email-account.png"));
    const QVariantMap last =
        PropertyList::readDictionary(mHome + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist"));
    EXPECT_EQ(last.value(QStringLiteral("SolvaneUsername")).toString(), QStringLiteral("pat2"));
    EXPECT_TRUE(waitFor([&] {
        return daemonTrace().contains(QStringLiteral("NormalLogin Received User : pat2 Profile : nobody"));
    }, 10000)) << daemonTrace().right(3000).toStdString();
}

// A window left on its sign-in screen keeps its link to the running
// daemon past the deadline for links that never register, and never says
// the service is not running.
TEST_F(SignInEndToEnd, AWindowWaitingForItsSignInKeepsItsLinkAndNeverSaysTheServiceIsDown)
{
    QFile atLogin(mShots + QStringLiteral("/commands-at-login"));
    ASSERT_TRUE(atLogin.open(QIODevice::WriteOnly));
    atLogin.close();
    startProgram();
    ASSERT_FALSE(waitForLine(QStringLiteral("saved login.png"), 90000).isEmpty()) << driverLines().join(u'\n').toStdString();
    ASSERT_TRUE(waitFor([&] { return daemonTrace().contains(QStringLiteral("waits for its user's sign-in")); }, 90000))
        << daemonTrace().right(3000).toStdString();
    // Past the daemon's deadline for links that do not register (15 s),
    // with room for a loaded machine: the link stays, nothing is said.
    const auto notRunningLines = [&] {
        return driverLines().filter(QStringLiteral("daemon status The Solvane service is not running.")).size();
    };
    const qsizetype before = notRunningLines();
    EXPECT_FALSE(waitFor([&] {
        return daemonTrace().contains(QStringLiteral("did not register")) || notRunningLines() > before;
    }, 25000)) << daemonTrace().right(3000).toStdString() << "\n" << driverLines().join(u'\n').toStdString();
    EXPECT_EQ(notRunningLines(), 0) << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("shot login-kept.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved login-kept.png"), 60000).isEmpty());
    keepScreenshot(QStringLiteral("login-kept.png"), QStringLiteral("login-kept-link.png"));
}
