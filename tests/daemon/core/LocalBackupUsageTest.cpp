// The local-backup usage report: the 10-day gate, the measurement from a
// real catalogue on a destination drive, the usage file, and the upload to
// the account-service stand-in.
#include "core/LocalBackupUsageReport.h"

#include "core/DaemonComposition.h"
#include "core/DaemonCoreContext.h"
#include "foundation/UserDS.h"

#include "catalogue/LocalSVDatabaseWrapper.h"
#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include "ChannelTestSupport.h"
#include "CredentialProxy.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

CoreOperationsContext services() { return DaemonComposition::processContext().operations(); }

const QString kProfile = QStringLiteral("usageprofile");
const QString kUser = QStringLiteral("usage@example.com");
const QString kPassword = QStringLiteral("p&ss=w+rd");

// Writes the date with the report's own format constant and the C locale, the same pair readDate
// parses with, so a change of format in the report is followed here on both sides.
void writeDate(const TestRoot &root, const QDateTime &when)
{
    root.writeFile("/var/lib/solvane/LocalBackupUsedSpace.txt",
                   QLocale::c().toString(when, QString::fromLatin1(LocalBackupUsageReport::kDateFormat)).toUtf8());
}

// Gives an invalid QDateTime both when the file cannot be opened and when its text does not parse,
// so isValid() on the result tells that a readable date is present.
QDateTime readDate(const TestRoot &root)
{
    QFile f(root.file("/var/lib/solvane/LocalBackupUsedSpace.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QLocale::c().toDateTime(QString::fromUtf8(f.readAll()), QString::fromLatin1(LocalBackupUsageReport::kDateFormat));
}

TEST(LocalBackupUsage, TheGateOpensTenDaysAfterTheReferenceDateWhichStartUpKeeps)
{
    TestRoot root;
    // The time is a whole second, so the equality check after the round trip does not hang on the
    // format carrying milliseconds.
    const QDateTime reference(QDate(2026, 3, 1), QTime(12, 0, 0));
    writeDate(root, reference);
    LocalBackupUsageReport::writeReferenceDateWhenMissing();
    EXPECT_EQ(readDate(root), reference) << "a restart does not reset the gate";
    // The boundary is inclusive: with ten days being 864,000 seconds, the gate is still closed
    // 863,999 seconds after the reference and open at 864,000.
    EXPECT_FALSE(LocalBackupUsageReport::gateOpen(services(), reference.addSecs(LocalBackupUsageReport::kGateSeconds - 1)));
    EXPECT_TRUE(LocalBackupUsageReport::gateOpen(services(), reference.addSecs(LocalBackupUsageReport::kGateSeconds)));

    root.writeFile("/var/lib/solvane/LocalBackupUsedSpace.txt", "not a date");
    LocalBackupUsageReport::writeReferenceDateWhenMissing();
    EXPECT_TRUE(readDate(root).isValid()) << "an unreadable date counts as missing";
}

TEST(LocalBackupUsage, FormValuesAreEncodedOneByOne)
{
    // A bare plus would be decoded as a space, and a bare & or = would split the field, so they
    // become %2B, %26 and %3D inside the values while the separators between fields stay plain. A
    // space goes out as %20, and the size is printed with six decimals, 3000 becoming 3000.000000.
    EXPECT_EQ(LocalBackupUsageReport::uploadForm("a+b@example.com", "p&ss=w rd", "My Mac", 3000),
              "username=a%2Bb%40example.com&password=p%26ss%3Dw%20rd&host_description=My%20Mac&enabled=1"
              "&quota_used=3000.000000");
}

#if defined(ACCOUNTSVC_STANDIN)

// The values must stand in exactly the column order listed below, as nothing but position ties
// them to a column. The last one is built from the file name alone: /Mac/a/1.txt gives enc-1.txt.
QVariantList catalogueRow(const QString &path, const QString &lmd, qint64 size)
{
    // FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD, FILE_OR_FOLDER,
    // BKSET_LMD, SYNC_DATE, VERSION, FOLDER_ID, MPC, ENC_NAME
    return {path, lmd, size, QStringLiteral("NA"), QStringLiteral("NA"), false, QStringLiteral("NA"),
            QStringLiteral("NA"), 1, QStringLiteral("F1"), QStringLiteral("Mac"), QStringLiteral("enc-") + path.section('/', -1)};
}

class UsageReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cases start from the plain, non-deduplicating type; the deduplicating case switches its
        // own account over afterwards.
        HVUtility::setUserTypeWithDedupState(false);
        home = root.makeDir("/home/" + kProfile);
        accounts = root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser);
        const QString drive = root.makeDir("/media/" + kProfile + "/Drive");
        root.writeFile("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser + "/DestinationDrive.txt", drive.toUtf8());
        // Both password keys hold the scrambled form, as the sign-in
        // writes them; the service knows only the account's own password.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                            QVariantMap{{"SolvaneUsername", kUser},
                                                        {"Password", HavrelExtension::encryptedString(kPassword)},
                                                        {"SolvanePassword", HavrelExtension::encryptedString(kPassword)}}));
        // The computer's name is kept per account, and its ampersand would cut the form value
        // short if it were sent unencoded.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/MultiplePCState.plist",
                                            QVariantMap{{kUser, QVariantMap{{"MultipleMacFolderName", "Desk & Mac"}}}}));

        // Three live files of 1,000 bytes and a deleted row.
        const QString folder = drive + "/.SolvaneCatalogue/" + kUser + "/";
        // The catalogue is set up by one wrapper, filled by a second that commits and closes
        // within its own scope, and merged by a third. The merge comes last so that the rows are
        // in place before anything is measured.
        LocalSVDatabaseWrapper init;
        ASSERT_TRUE(init.initializeDatabaseAtPath(folder, kUser, true));
        {
            LocalSVDatabaseWrapper w;
            ASSERT_TRUE(w.initializeDatabaseAtPath(folder, kUser, false));
            for (const char *p : {"/Mac/a/1.txt", "/Mac/a/2.txt", "/Mac/b/3.txt"})
                w.insertRecord(catalogueRow(QString::fromLatin1(p), "2026/01/02 10:00:00", 1000));
            // The stamp stands where the modification date would be and marks the row as deleted.
            // It has the same 1,000 bytes as the others, so counting it by mistake would give 4000
            // instead of 3000.
            w.insertRecord(catalogueRow("/Mac/b/gone.txt", QString::fromLatin1(LocalSVDatabaseWrapper::kAbsentStamp), 1000));
            w.commitTransaction();
            w.unInitializeDatabase();
        }
        LocalSVDatabaseWrapper merge;
        ASSERT_TRUE(merge.cleanupDatabaseAtPath(folder, kUser));

        store = root.makeDir("/standin-store");
        ASSERT_TRUE(QDir().mkpath(store + "/vorn1/" + kUser));
        ASSERT_TRUE(PropertyList::writeFile(store + "/vorn1/" + kUser + "/account.plist", QVariantMap{{"password", kPassword}}));
        ASSERT_TRUE(service.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file("/standin.port")));
        // The built-in table is copied and one key replaced, so the other settings keep their
        // values. The service has to be running by now, because its host goes into the table.
        QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(0)).toMap();
        table.insert(QStringLiteral("AccountScriptHost"), service.host());
        const QString tablePath = root.file("/settings-table.plist");
        ASSERT_TRUE(PropertyList::writeFile(tablePath, table));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(tablePath));
    }
    void TearDown() override { SettingsKeyTable::reset(); }
    // Only the file's presence matters, so it is written empty.
    void markCompletedBackup() { root.writeFile("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser + "/localBackup", ""); }
    QList<QJsonObject> reports() const
    {
        QList<QJsonObject> out;
        QFile f(store + "/local-backup-info.jsonl");
        if (f.open(QIODevice::ReadOnly))
            while (!f.atEnd())
                out << QJsonDocument::fromJson(f.readLine()).object();
        return out;
    }

    // Declared before the service so that it is destroyed after it: members go in reverse order,
    // and the service's store lies inside this root.
    TestRoot root;
    AccountServiceUnderTest service;
    QString home, accounts, store;
};

// The first call passes no account and still measures the right one, found through the profile;
// the second names it. The usage file depends on the measurement alone, the report on the marker
// as well.
TEST_F(UsageReport, ACompletedLocalBackupReportsTheLiveFilesOnce)
{
    // Without the completion marker the usage file is written, nothing sent.
    auto outcome = LocalBackupUsageReport::uploadLocalBackupQuotaForUser(services(), QString(), kProfile);
    ASSERT_TRUE(outcome.measured) << qPrintable(outcome.note);
    EXPECT_EQ(outcome.usedBytes, 3000);
    QFile usage(accounts + "/LocalDriveUsedSpace.plist");
    ASSERT_TRUE(usage.open(QIODevice::ReadOnly));
    // The content is the bare number as text, not a property list, in spite of the file's
    // extension.
    EXPECT_EQ(usage.readAll(), "3000");
    // The mask is in Qt's permission flags, which are hexadecimal digits rather than an octal
    // mode: 0x0070 covers the group and 0x0007 everyone else.
    EXPECT_EQ(usage.permissions() & 0x0077, 0) << "the usage file is the user's alone";
    EXPECT_TRUE(reports().isEmpty());

    markCompletedBackup();
    outcome = LocalBackupUsageReport::uploadLocalBackupQuotaForUser(services(), kUser, kProfile);
    EXPECT_TRUE(outcome.uploaded) << qPrintable(outcome.note);
    const QList<QJsonObject> sent = reports();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value("username").toString(), kUser);
    // The login details hold only the scrambled form, and the password contains &, = and +, so
    // equality here shows that it was both unscrambled and encoded on the way.
    EXPECT_EQ(sent[0].value("password").toString(), kPassword);
    EXPECT_EQ(sent[0].value("host_description").toString(), "Desk & Mac");
    EXPECT_EQ(sent[0].value("enabled").toString(), "1");
    EXPECT_EQ(sent[0].value("quota_used").toString(), "3000.000000");
    // With the marker gone, a further run sends nothing until another local backup completes.
    EXPECT_FALSE(QFileInfo::exists(accounts + "/localBackup"));

    // Another account named for the profile measures nothing.
    EXPECT_FALSE(LocalBackupUsageReport::uploadLocalBackupQuotaForUser(services(), "other@example.com", kProfile).measured);
}

TEST_F(UsageReport, AFailingServerCountsAsAFailedUploadAndRenewsTheDate)
{
    const QDateTime old(QDate(2025, 1, 1), QTime(8, 0, 0));
    writeDate(root, old);
    root.writeFile("/standin-store/local-backup-info.status", "500");
    markCompletedBackup();
    const auto outcome = LocalBackupUsageReport::uploadLocalBackupQuotaForUser(services(), QString(), kProfile);
    EXPECT_TRUE(outcome.uploadFailed);
    EXPECT_FALSE(outcome.uploaded);
    EXPECT_EQ(reports().size(), 1);
    // The old date plus a year is 1 January 2026, so the date left untouched by the failed run
    // could not pass.
    EXPECT_GT(readDate(root), old.addYears(1)) << "the gate holds back for another ten days";
    EXPECT_FALSE(QFileInfo::exists(accounts + "/localBackup")) << "the marker is used up either way";
}

// A deduplicating account with a device information file is measured
// from the catalogue in its computer's folder on the drive (where its
// local backups keep their index), not from the account's plain one.
TEST_F(UsageReport, ADeduplicatingAccountIsMeasuredFromItsComputersCatalogue)
{
    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, kUser, kProfile);
    // The server_root value names the folder below LDBNEW that is measured, here LDBNEW/disk1. The
    // account's plain catalogue from the fixture is still on the drive, so the two totals, 2 x
    // 1000 and 3 x 1000, tell which one was read.
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist", QVariantMap{{"server_root", "disk1"}}));
    const QString folder = root.file("/media/" + kProfile + "/Drive/.SolvaneCatalogue/LDBNEW/disk1/");
    LocalSVDatabaseWrapper init;
    // Each of the three wrappers in this case is told about deduplication before it opens or
    // merges the folder.
    init.setIsDedupServer(true);
    ASSERT_TRUE(init.initializeDatabaseAtPath(folder, kUser, true));
    {
        LocalSVDatabaseWrapper w;
        w.setIsDedupServer(true);
        ASSERT_TRUE(w.initializeDatabaseAtPath(folder, kUser, false));
        for (const char *p : {"/disk1/a/1.txt", "/disk1/a/2.txt"})
            w.insertRecord(catalogueRow(QString::fromLatin1(p), "2026/01/02 10:00:00", 1000));
        w.commitTransaction();
        w.unInitializeDatabase();
        // A deduplicating run hands its batch over by this rename.
        w.renameHvtProgressToHvt();
    }
    LocalSVDatabaseWrapper merge;
    merge.setIsDedupServer(true);
    ASSERT_TRUE(merge.cleanupDatabaseAtPath(folder, kUser));
    const auto outcome = LocalBackupUsageReport::uploadLocalBackupQuotaForUser(services(), kUser, kProfile);
    // Put back before the assertion below, since a failed ASSERT leaves the case at once and the
    // user type is kept in an object shared by the whole process.
    UserDS::userDsObject()->setUserType(UserAccountType::Storage, kUser, kProfile);
    ASSERT_TRUE(outcome.measured) << qPrintable(outcome.note);
    EXPECT_EQ(outcome.usedBytes, 2000) << "the plain catalogue holds 3000";
}

// Behind the profile's proxy that asks for a login, the report goes
// through it with the profile's proxy user and unscrambled password; with
// a login the proxy refuses, the report fails as any failed upload does.
TEST_F(UsageReport, TheReportGoesThroughTheProfilesProxyWithItsLogin)
{
    // The colon, the at sign and the space are characters that would break a login pasted
    // unescaped into a proxy URL.
    const QString proxyUser = QStringLiteral("carol"), proxyPassword = QStringLiteral("pr0xy:p@ss w0rd");
    CredentialProxy proxy(proxyUser, proxyPassword);
    ASSERT_TRUE(proxy.start(root.makeDir("/proxy")));
    // Called once per login, so the second upload shows that the proxy settings are read again for
    // each report rather than kept from the first.
    auto writeProxy = [&](const QString &password) {
        return PropertyList::writeFile(home + "/.local/share/Solvane/ProxySettings.plist",
                                       QVariantMap{{"ProxyEnable", 1},
                                                   {"ProxyAuthEnable", 1},
                                                   {"ProxyAddress", "127.0.0.1"},
                                                   {"ProxyPort", QString::number(proxy.port)},
                                                   {"ProxyUserName", proxyUser},
                                                   {"ProxyPassword", HavrelExtension::encryptedString(password)}});
    };
    ASSERT_TRUE(writeProxy(proxyPassword));
    markCompletedBackup();
    auto outcome = LocalBackupUsageReport::uploadLocalBackupQuotaForUser(services(), kUser, kProfile);
    EXPECT_TRUE(outcome.uploaded) << qPrintable(outcome.note);
    EXPECT_EQ(reports().size(), 1);
    // Kept so that the second half can skip these entries; otherwise the first run's auth=ok would
    // be found there too.
    const QStringList firstTunnels = proxy.log();
    EXPECT_TRUE(firstTunnels.contains(QStringLiteral("CONNECT %1 auth=ok").arg(service.host()))) << firstTunnels.join('\n').toStdString();

    ASSERT_TRUE(writeProxy(QStringLiteral("not the proxy's")));
    // The successful upload used up the first marker, and without a new one the second call would
    // not try to send at all.
    markCompletedBackup();
    outcome = LocalBackupUsageReport::uploadLocalBackupQuotaForUser(services(), kUser, kProfile);
    EXPECT_TRUE(outcome.uploadFailed);
    EXPECT_EQ(reports().size(), 1) << "a report the proxy did not let through reached the service";
    const QStringList laterTunnels = proxy.log().mid(firstTunnels.size());
    EXPECT_TRUE(laterTunnels.contains(QStringLiteral("CONNECT %1 auth=bad").arg(service.host())));
    EXPECT_FALSE(laterTunnels.join('\n').contains("auth=ok")) << laterTunnels.join('\n').toStdString();
}

#endif

} // namespace
