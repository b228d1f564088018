// The machine-details report end to end: the program Solvane as "nobody"
// with the real daemon and the account-service stand-in. The first sign-in
// here reports the computer, the next one does not; the marker file, or a
// sign-in 30 days later (the program's clock started ahead), reports again
// and the marker goes. 10 s after a sign-in the daemon hears the five
// change kinds.
#include "AppProgramEndToEnd.h"

#include <QJsonDocument>

class MachineReportEndToEnd : public SolvaneProgramFixture {
protected:
    QList<QJsonObject> reports() const
    {
        QList<QJsonObject> out;
        QFile f(store() + QStringLiteral("/device-info.jsonl"));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    out << QJsonDocument::fromJson(line).object();
        return out;
    }
    QString solvane() const { return mHome + QStringLiteral("/.local/share/Solvane"); }
    // The n-th sign-in: typed the first time, the remembered user's
    // automatic one after that; done once the daemon heard it.
    void signIn(int n)
    {
        if (n == 1) {
            startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        } else {
            const QString last = solvane() + QStringLiteral("/LastUserLoginDetails.plist");
            QVariantMap remembered = PropertyList::readDictionary(last);
            remembered.insert(QStringLiteral("RememberDetails"), 1);
            ASSERT_TRUE(PropertyList::writeFile(last, remembered));
            ASSERT_TRUE(chownTree(last, kNobody, mGid));
            startProgram();
        }
        ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
        ASSERT_TRUE(waitFor([&] { return daemonTrace().count(QStringLiteral("Login Received User : alice")) >= n; },
                            30000))
            << daemonTrace().right(2000).toStdString();
    }
};

TEST_F(MachineReportEndToEnd, FirstSignInMarkerAndThirtyDaysReportTheMachine)
{
    signIn(1);
    ASSERT_TRUE(waitFor([&] { return reports().size() == 1; }, 30000)) << programTrace().right(3000).toStdString();
    keepScreenshot(QStringLiteral("signed-in.png"), QStringLiteral("machine-report-signed-in.png"));
    const QJsonObject first = reports().first();
    EXPECT_EQ(first.value("username").toString(), QStringLiteral("alice"));
    EXPECT_FALSE(first.value("device_name").toString().isEmpty());
    EXPECT_FALSE(first.value("device_id").toString().isEmpty());
    EXPECT_EQ(first.value("enabled").toString(), QStringLiteral("1"));
    EXPECT_TRUE(first.value("os").toString().startsWith(QStringLiteral("Mac OS "))) << first.value("os").toString().toStdString();
    EXPECT_GT(first.value("os").toString().size(), 7);
    EXPECT_FALSE(first.value("version").toString().isEmpty());
    EXPECT_FALSE(first.contains("password"));
    const QString installed = solvane() + QStringLiteral("/InstalledTime.plist");
    EXPECT_EQ(modeOf(installed), mode_t(0600));
    EXPECT_EQ(ownerOf(installed), kNobody);
    const QDateTime firstDate = PropertyList::readDictionary(installed).value("AppInstalledTime").toDateTime();
    EXPECT_TRUE(firstDate.isValid());
    // 10 s after the sign-in the daemon hears the five change kinds.
    EXPECT_TRUE(waitFor([&] {
        return programTrace().contains(
            "Change kinds sent to the daemon: OnlineBackupSet, LocalBackupSet, Settings, Scheduler, archivecleanup");
    }, 60000)) << programTrace().right(2000).toStdString();
    stopProgram();

    // Signed in here before, within 30 days: no report.
    signIn(2);
    stopProgram();
    EXPECT_EQ(reports().size(), 1);
    EXPECT_EQ(programTrace().count(QStringLiteral("updating User Machine Details")), 1);

    // The marker asks for one; it goes once the report started.
    const QString marker = solvane() + QStringLiteral("/UpdateMachineDetails");
    {
        QFile m(marker);
        ASSERT_TRUE(m.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(chownTree(marker, kNobody, mGid));
    // The computer's folder was renamed in the settings: the report names
    // the folder the account's backups go to.
    const QString computers = solvane() + QStringLiteral("/MultiplePCState.plist");
    QVariantMap states = PropertyList::readDictionary(computers);
    QVariantMap mine = states.value(QStringLiteral("alice")).toMap();
    mine.insert(QStringLiteral("MultipleMacFolderName"), QStringLiteral("Studio Mac"));
    states.insert(QStringLiteral("alice"), mine);
    ASSERT_TRUE(PropertyList::writeFile(computers, states));
    ASSERT_TRUE(chownTree(computers, kNobody, mGid));
    signIn(3);
    ASSERT_TRUE(waitFor([&] { return reports().size() == 2; }, 30000)) << programTrace().right(3000).toStdString();
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_EQ(reports().at(1).value("device_name").toString(), QStringLiteral("/Studio Mac"));
    stopProgram();

    // 30 days after the stored date: one more, and the date moves on.
    const QDateTime later = QDateTime::currentDateTime().addDays(30);
    qputenv("SOLVANE_CLOCK_START", later.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8());
    signIn(4);
    qunsetenv("SOLVANE_CLOCK_START");
    ASSERT_TRUE(waitFor([&] { return reports().size() == 3; }, 30000)) << programTrace().right(3000).toStdString();
    EXPECT_GE(firstDate.daysTo(PropertyList::readDictionary(installed).value("AppInstalledTime").toDateTime()), 30);
}
