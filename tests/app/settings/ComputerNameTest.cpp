// The computer name: cleaning per account kind, and for deduplicating
// accounts the rename through the storage-service utility (the stand-in,
// run for real) that stores the name only when the server named the device.
#include "SettingsTestSupport.h"

#include "logging/LogFile.h"

#include <QProcess>
#include <QSignalSpy>

class ComputerName : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        mStore = root.path() + QStringLiteral("/store");
        const QString folder = mStore + QStringLiteral("/server1/") + QString::fromLatin1(kAccount);
        QDir().mkpath(folder + QStringLiteral("/files"));
        // The device dev42 is the one to be renamed; dev7 is there to show that a rename leaves
        // the account's other devices alone. The folder server1 and the account name match the
        // address that runStandIn passes.
        ASSERT_TRUE(PropertyList::writeFile(
            folder + QStringLiteral("/account.plist"),
            QVariantMap{{"password", "pw"},
                        {"devices", QVariantList{QVariantMap{{"device_id", "dev42"}, {"nick_name", "Old"},
                                                             {"bucket_type", "D"}, {"server_root", "/Old"}},
                                                 QVariantMap{{"device_id", "dev7"}, {"nick_name", "Other"}}}}}));
        mPassword = root.writeFile(QStringLiteral("/work/pw"), "pw");
        ::chmod(QFile::encodeName(mPassword).constData(), 0600);
    }
    QVariantList devices() const
    {
        return PropertyList::readDictionary(mStore + "/server1/" + kAccount + "/account.plist").value("devices").toList();
    }
    // The stand-in, run as the program runs the utility for a rename.
    QPair<QString, QString> runStandIn(const QString &name, const QString &device)
    {
        QProcess utility;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable is added to a copy of the environment, so it reaches the child process
        // without changing the test's own.
        env.insert("SOLVANE_VORN_STORE", mStore);
        utility.setProcessEnvironment(env);
        utility.start(QStringLiteral(SVVORN_STANDIN),
                      {"--nick-update", "--nick-name=" + name, "--device-id=" + device, "--os=Mac OS X 6.1.0",
                       "--location=Home", "--encode", "--xml-output", "--password-file=" + mPassword, "--port=4433",
                       QStringLiteral("%1@server1::home").arg(kAccount)});
        // Blocks for at most 30 seconds; a process that could not start leaves both returned
        // strings empty.
        utility.waitForFinished(30000);
        ++runs;
        // Standard output comes first and standard error second, the order in which the hook's
        // caller takes them; the time-out test puts its message in the second place.
        return {QString::fromUtf8(utility.readAllStandardOutput()), QString::fromUtf8(utility.readAllStandardError())};
    }
    // Writes the id exactly as given, so callers pass it already wrapped. Calling it again
    // replaces the device, which lets a test switch to another one between two saves.
    void writeDevice(const QString &id)
    {
        const QString device = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::DeviceInfoPath);
        QDir().mkpath(QFileInfo(device).absolutePath());
        ASSERT_TRUE(PropertyList::writeFile(device, QVariantMap{{"device_id", id}}));
    }
    // An account or key that is absent reads as an empty string, so a name that was never stored
    // differs from one that was kept.
    QString stored() const
    {
        return PropertyList::readDictionary(SettingsViewController::multipleMacPath())
            .value(kAccount)
            .toMap()
            .value("MultipleMacFolderName")
            .toString();
    }
    // Renames nothing itself: it installs the hooks that a later save will use. The send hook
    // records each message in sent and answers true, so a test can also check that a save told the
    // daemon nothing.
    void rename(std::function<QPair<QString, QString>(const QString &, const QString &)> run)
    {
        SettingsViewController::Hooks hooks;
        hooks.send = [this](const ChannelRecord &record) {
            sent.append({clientRecordType(record), clientRecordData(record)});
            return true;
        };
        hooks.runNickUpdate = std::move(run);
        controller.setHooks(hooks);
    }

    // A file that cannot be opened reads as empty bytes, so callers can compare the contents
    // before and after a save without a separate check.
    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString mStore, mPassword;
    // Counts the rename attempts. runStandIn raises it, and a test with a canned answer has to
    // raise it in its own hook.
    int runs = 0;
};

TEST_F(ComputerName, CleaningPerAccountKind)
{
    controller.loadPrefrences();
    controller.edit([](SettingsControls &c) { c.computerName = "Studio Mac (2)"; });
    controller.saveSettings(true);
    // The spaces, the parentheses and the digit all go for this account kind; the deduplicating
    // account below turns the same input into "StudioMac2", keeping the digit.
    EXPECT_EQ(stored(), "StudioMac");
    EXPECT_EQ(PropertyList::readDictionary(SettingsViewController::multipleMacPath()).value(kAccount).toMap().value("EnableMultipleMacBackupKey"), "1");
}

TEST_F(ComputerName, ADeduplicatingRenameStoresTheNameOnlyWhenTheServerNamedTheDevice)
{
    HVUtility::setUserTypeWithDedupState(true);
    // Without its four characters at each end the id is "dev42", which matches the first device in
    // the store.
    writeDevice("wrapdev42wrap");   // as stored: wrapped in 4 + 4 characters
    rename([this](const QString &n, const QString &d) { return runStandIn(n, d); });
    controller.loadPrefrences();
    controller.edit([](SettingsControls &c) { c.computerName = "Studio Mac (2)"; });
    // The spy exists before the save, so the signal cannot be missed however quickly the rename
    // ends.
    QSignalSpy finished(&controller, &SettingsViewController::renameFinished);
    controller.saveSettings(true);
    // The save returns while the rename is still under way; the result arrives through the event
    // loop that wait() runs.
    EXPECT_TRUE(controller.isMPCNameUpdateInProgress());
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(finished.first().first(), true);
    EXPECT_EQ(stored(), "StudioMac2");
    EXPECT_EQ(devices().at(0).toMap().value("nick_name"), "StudioMac2");
    EXPECT_EQ(devices().at(1).toMap().value("nick_name"), "Other");

    // A device the server does not know: nothing stored.
    writeDevice("wrapnonewrap");
    controller.edit([](SettingsControls &c) { c.computerName = "Elsewhere"; });
    controller.saveSettings(true);
    ASSERT_TRUE(finished.wait(30000));
    // The same spy holds both results, so the second rename is the last entry and not the first.
    EXPECT_EQ(finished.last().first(), false);
    EXPECT_EQ(stored(), "StudioMac2");
}

TEST_F(ComputerName, ATimeOutPutsTheStoredNameBackAndNoDeviceRunsNothing)
{
    // The trace's folder is prepared before any rename, because the refusal is read back from that
    // file at the end.
    LogFile::prepareFolderForKey("InteractiveTraceFilePath");
    HVUtility::setUserTypeWithDedupState(true);
    rename([this](const QString &, const QString &) {
        ++runs;
        return QPair<QString, QString>{QString(), "The request timed out."};
    });
    controller.loadPrefrences();
    controller.edit([](SettingsControls &c) { c.computerName = "NoDevice"; });
    controller.saveSettings(true);
    // No device file has been written yet, so the save starts no rename and there is no signal to
    // wait for.
    EXPECT_FALSE(controller.isMPCNameUpdateInProgress());
    EXPECT_EQ(runs, 0) << "without a device id nothing runs";

    writeDevice("wrapdev42wrap");
    // "Before" is stored and then loaded, so the file and the field agree until "After" is typed,
    // and the later checks can tell a restored name from an untouched one.
    ASSERT_TRUE(SettingsFiles::updateAccountEntry(SettingsViewController::multipleMacPath(), kAccount, [](QVariantMap &e, QVariantMap &) {
        e.insert("MultipleMacFolderName", "Before");
        return true;
    }));
    controller.loadPrefrences();
    controller.edit([](SettingsControls &c) { c.computerName = "After"; });
    QSignalSpy finished(&controller, &SettingsViewController::renameFinished);
    controller.saveSettings(true);
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(stored(), "Before");
    EXPECT_EQ(controller.controls().computerName, "Before") << "the stored name is back in the field";
    // The refusal is in the program's interactive trace.
    QFile trace(LogFile::pathForKey("InteractiveTraceFilePath"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly)) << trace.fileName().toStdString();
    EXPECT_TRUE(trace.readAll().contains("update mpc name error :===The request timed out."));
}

// A name whose folder the server cannot hold ("/" would nest folders, ":"
// and "*" used to vanish without a word) is refused with its characters
// named; nothing is stored, so the daemon's server folder stays the old one.
TEST_F(ComputerName, ANameTheServerFolderCannotHoldIsRefusedNamingItsCharacters)
{
    struct Case {
        const char *name;
        bool dedup;
        QStringList named;
    };
    // The dedup flag selects the account kind, and named holds the characters quoted as the
    // message must show them. The tab appears as its code point, U+0009, since it would be
    // invisible between quotes.
    const QList<Case> cases{
        {"bad/name", false, {"\"/\""}},
        {"a:b*c:", false, {"\":\"", "\"*\""}},
        {"desk\\pc|1", true, {"\"\\\"", "\"|\""}},
        {"tab\there", false, {"\"U+0009\""}},
    };
    for (const Case &c : cases) {
        HVUtility::setUserTypeWithDedupState(c.dedup);
        writeDevice("wrapdev42wrap");
        rename([this](const QString &n, const QString &d) { return runStandIn(n, d); });
        ASSERT_TRUE(SettingsFiles::updateAccountEntry(SettingsViewController::multipleMacPath(), kAccount,
                                                      [](QVariantMap &e, QVariantMap &) {
                                                          e.insert("MultipleMacFolderName", "Before");
                                                          return true;
                                                      }));
        // Comparing the whole file's bytes also catches a change to other keys, which stored()
        // would not show.
        const QByteArray before = contents(SettingsViewController::multipleMacPath());
        controller.loadPrefrences();
        // Cleared after the load, so that what is counted below comes from the edit and the save
        // alone.
        asker.asked.clear();
        sent.clear();
        runs = 0;
        controller.edit([&](SettingsControls &s) { s.computerName = QString::fromUtf8(c.name); });
        controller.saveSettings(true);

        // This has to stop the test on failure, because the next line takes the first entry of the
        // list.
        ASSERT_EQ(asker.asked.size(), 1) << c.name;
        const QString message = asker.asked.first().message;
        EXPECT_TRUE(message.contains(QStringLiteral("\"%1\"").arg(QString::fromUtf8(c.name)))) << message.toStdString();
        for (const QString &named : c.named)
            EXPECT_TRUE(message.contains(named)) << c.name << " / " << named.toStdString() << ": " << message.toStdString();
        EXPECT_EQ(stored(), "Before") << c.name;
        EXPECT_EQ(contents(SettingsViewController::multipleMacPath()), before) << c.name;
        EXPECT_TRUE(sent.isEmpty()) << c.name << ": " << sentTypes().join(' ').toStdString();
        EXPECT_EQ(runs, 0) << c.name << ": no rename reaches the server";
        EXPECT_TRUE(controller.isDirtyWindow()) << c.name;
        EXPECT_EQ(controller.controls().computerName, QString::fromUtf8(c.name)) << "the field keeps the typed name";
    }

    // A name the folder can hold saves; a stored name the user left as it
    // was does not block the program's own saves.
    HVUtility::setUserTypeWithDedupState(false);
    asker.asked.clear();
    // Spaces and parentheses are not refused like the characters above: they are dropped without a
    // question and "StudioMac" is stored.
    controller.edit([](SettingsControls &s) { s.computerName = "Studio Mac (2)"; });
    controller.saveSettings(true);
    EXPECT_TRUE(asker.asked.isEmpty());
    EXPECT_EQ(stored(), "StudioMac");
    // The colon would be refused in a typed name, so this one is written straight into the file,
    // as a name left from before.
    ASSERT_TRUE(SettingsFiles::updateAccountEntry(SettingsViewController::multipleMacPath(), kAccount,
                                                  [](QVariantMap &e, QVariantMap &) {
                                                      e.insert("MultipleMacFolderName", "old:name");
                                                      return true;
                                                  }));
    controller.reloadPreferences();
    EXPECT_TRUE(asker.asked.isEmpty());
    EXPECT_EQ(stored(), "old:name");
}

// While a backup runs the field is disabled; a name that still reaches the
// save (typed before the run began) is not stored, the other settings are.
TEST_F(ComputerName, ANameChangeIsRefusedWhileABackupRuns)
{
    controller.loadPrefrences();
    controller.edit([](SettingsControls &c) { c.computerName = "Before"; });
    controller.saveSettings(true);
    ASSERT_EQ(stored(), "Before");
    controller.loadPrefrences();
    // The name is typed first and the field disabled after it, so the edit is already waiting when
    // the save finds the field disabled.
    controller.edit([](SettingsControls &c) { c.computerName = "During"; });
    controller.setComputerNameEnabled(false);
    EXPECT_FALSE(controller.computerNameEnabled());
    controller.saveSettings(true);
    EXPECT_EQ(stored(), "Before");
    // Unlike a name with refused characters, which stays in the field for correction, this one is
    // replaced by the stored name.
    EXPECT_EQ(controller.controls().computerName, "Before") << "the field shows the stored name again";
    // Enabling the field again is enough for the next name to be stored; the refused save leaves
    // no block behind.
    controller.setComputerNameEnabled(true);
    controller.edit([](SettingsControls &c) { c.computerName = "After"; });
    controller.saveSettings(true);
    EXPECT_EQ(stored(), "After");
}
