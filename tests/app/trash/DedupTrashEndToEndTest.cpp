// The trash of a deduplicating account end to end in the program Solvane,
// run as "nobody" with the real daemon and both stand-ins: after the
// sign-in created this computer's device, items this device and another
// one deleted lie in the account's trash; the Restore tab's "View Trash"
// opens the tree of this device's trash alone.
#include "ProgramTestSupport.h"

class DedupTrashEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        SolvaneProgramFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"), {{"dedup", "on"}});
        const QString utility = mRoot->file(QStringLiteral("/usr/lib/solvane/svvorn"));
        const QString dedup = mRoot->file(QStringLiteral("/usr/lib/solvane/svvorn-dedup"));
        ASSERT_TRUE(QFile::copy(utility, dedup));
        ASSERT_TRUE(QFile(dedup).setPermissions(QFile(utility).permissions()));
        chownAll(accountFolder(), kNobody, mGid);
    }
    QString accountFolder() const { return store() + QStringLiteral("/server1/alice"); }
    void lay(const QString &path, const QByteArray &bytes)
    {
        const QString file = accountFolder() + "/files/" + path;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Moves the items into the trash as that device's run would.
    void trash(const QString &device, const QStringList &paths)
    {
        const QString work = mRoot->makeDir("/trash-work");
        ::chmod(QFile::encodeName(work).constData(), 0700);
        const QString password = mRoot->writeFile("/trash-work/pw", "pa55 w&rd");
        ::chmod(QFile::encodeName(password).constData(), 0600);
        const QString list = mRoot->writeFile("/trash-work/Delete.txt", paths.join('\n').toUtf8());
        QProcess utility;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SOLVANE_ROOT", mRoot->path());
        utility.setProcessEnvironment(env);
        utility.start(QStringLiteral(SVVORN_STANDIN),
                      {"--delete-items", "--encode", "--xml-output", "--password-file=" + password,
                       "--device-id=" + device, "--files-from=" + list, "--port=4433", "alice@server1::home/"});
        ASSERT_TRUE(utility.waitForFinished(30000));
        ASSERT_EQ(utility.exitCode(), 0) << utility.readAllStandardError().constData();
        chownAll(store(), kNobody, mGid);
    }
    QString seen() const { return driverLines().join(u'\n'); }
};

TEST_F(DedupTrashEndToEnd, ViewTrashShowsTheTreeOfThisComputersTrash)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(6000).toStdString();
    QVariantList devices;
    ASSERT_TRUE(waitFor([&] {
        devices = PropertyList::readDictionary(accountFolder() + "/account.plist").value("devices").toList();
        return devices.size() == 1;
    }, 30000)) << programTrace().right(3000).toStdString();
    const QString wrapped = "q7sd" + devices.first().toMap().value("device_id").toString() + "x2lv";

    lay("Documents/report.txt", "quarterly");
    lay("Documents/notes/n1.txt", "n1");
    lay("Pictures/cat.jpg", "another computer's");
    trash(wrapped, {"Documents"});
    trash("q7sdOTHERDEVICE0000x2lv", {"Pictures"});

    command(QStringLiteral("select 1"));
    ASSERT_FALSE(waitForLine(QStringLiteral("selected 1"), 10000).isEmpty()) << qPrintable(seen());
    command(QStringLiteral("click mTrashButton"));
    ASSERT_FALSE(waitForLine(QStringLiteral("clicked mTrashButton"), 10000).isEmpty()) << qPrintable(seen());
    const QString listed = QStringLiteral("Trash of device %1 listed at \"\": 1 items shown").arg(wrapped);
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(listed); }, 60000))
        << programTrace().right(4000).toStdString();
    command(QStringLiteral("text mTitle"));
    EXPECT_FALSE(waitForLine(QStringLiteral("text mTitle [My Solvane: "), 10000).isEmpty()) << qPrintable(seen());
    command(QStringLiteral("shot dedup-trash-in-program.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved dedup-trash-in-program.png"), 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot(QStringLiteral("dedup-trash-in-program.png"), QStringLiteral("dedup-trash-in-program.png"));
}

TEST_F(DedupTrashEndToEnd, AWrongKeyWhileListingShowsTheKeyAlert)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(6000).toStdString();
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(accountFolder() + "/account.plist").value("devices").toList().size() == 1;
    }, 30000)) << programTrace().right(3000).toStdString();
    // The utility refuses the key at the trash listing.
    QFile faults(store() + QStringLiteral("/faults.json"));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"([{"text": "encryption verification failed", "fail": true, "match": "--trash"}])");
    faults.close();
    chownAll(store(), kNobody, mGid);

    command(QStringLiteral("select 1"));
    ASSERT_FALSE(waitForLine(QStringLiteral("selected 1"), 10000).isEmpty()) << qPrintable(seen());
    command(QStringLiteral("click mTrashButton"));
    ASSERT_FALSE(waitForLine(QStringLiteral("clicked mTrashButton"), 10000).isEmpty()) << qPrintable(seen());
    const QString alert =
        QStringLiteral("alert Unable to continue the operation as the private encryption key verification has failed.");
    EXPECT_FALSE(waitForLine(alert, 60000).isEmpty()) << qPrintable(seen()) << programTrace().right(4000).toStdString();
    EXPECT_FALSE(QFile::exists(store() + QStringLiteral("/faults.json"))) << "the listing never ran";
    EXPECT_TRUE(programTrace().contains(QStringLiteral("Incorrect Encryption Message Received")));
    EXPECT_EQ(driverLines().filter(alert).size(), 1) << qPrintable(seen());
}
