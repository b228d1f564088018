// The device-trust record: a password-protected zip per account user.
#include "TestRoot.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/ZipArchive.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "user/urlEncode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class DeviceTrustTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        setMachine(QStringLiteral("C02XK1ABJGH5"));
    }
    void TearDown() override { Program::setKind(ProgramKind::Daemon); }

    void setMachine(const QString &id)
    {
        mRoot.makeDir(QStringLiteral("/var/lib/solvane"));
        ASSERT_TRUE(PropertyList::writeFile(mRoot.file(QStringLiteral("/var/lib/solvane/MachineInfo.plist")),
                                            QVariantMap{{QStringLiteral("machineId"), id}}));
    }
    QString file(const QString &user, const QString &suffix) const
    {
        QString path = HVLocalizedString(QStringLiteral("macInfoPath"));
        path.replace(path.indexOf(QStringLiteral("%@")), 2, user);
        path.replace(path.indexOf(QStringLiteral("%@")), 2, user + suffix);
        return Paths::standardize(path);
    }
    QString folderOf(const QString &user) const { return QFileInfo(file(user, QString())).absolutePath(); }

    TestRoot mRoot;
};

TEST_F(DeviceTrustTest, OpensOnlyForTheRightUserAndMachineAndLeavesNoTemporaryFolder)
{
    HVUtility::updateTrustInfoForUser(QStringLiteral("alice"), QVariantMap{{QStringLiteral("twofaType"), 3}});
    const QString archive = file(QStringLiteral("alice"), QStringLiteral("_sec"));
    ASSERT_TRUE(QFileInfo::exists(archive));
    EXPECT_EQ(QFile(archive).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // Only the archive is left in the folder: the plain entry went into it.
    EXPECT_EQ(QDir(folderOf(QStringLiteral("alice"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("alice_sec")});
    // Not readable without the password.
    EXPECT_FALSE(ZipArchive::extract(archive, mRoot.file(QStringLiteral("/tmp/nopw"))));
    EXPECT_EQ(HVUtility::readTrustInfoForUser(QStringLiteral("alice")), 3);
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("alice"), QStringLiteral("_secTemp"))));

    // Another user's name gives another password: the same archive under
    // bob's name does not open.
    QDir().mkpath(folderOf(QStringLiteral("bob")));
    ASSERT_TRUE(QFile::copy(archive, file(QStringLiteral("bob"), QStringLiteral("_sec"))));
    EXPECT_EQ(HVUtility::readTrustInfoForUser(QStringLiteral("bob")), 0);
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("bob"), QStringLiteral("_secTemp"))));

    // Another machine finds no entry of its own.
    setMachine(QStringLiteral("OTHERMACHINE9"));
    EXPECT_EQ(HVUtility::readTrustInfoForUser(QStringLiteral("alice")), 0);
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("alice"), QStringLiteral("_secTemp"))));

    EXPECT_EQ(HVUtility::readTrustInfoForUser(QStringLiteral("nobody")), 0);
    EXPECT_EQ(HVUtility::readTrustInfoForUser(QStringLiteral("../alice")), 0);
}

TEST_F(DeviceTrustTest, OlderIntegerFormAndBothForms)
{
    // The daemon writes the older form; it reads as yes there and 1 in the
    // application.
    Program::setKind(ProgramKind::Daemon);
    HVUtility::updateTrustInfoForUser(QStringLiteral("alice"), 1);
    EXPECT_EQ(HVUtility::readTrustInfoForUser(QStringLiteral("alice")), 1);
    Program::setKind(ProgramKind::Application);
    EXPECT_EQ(HVUtility::readTrustInfoForUser(QStringLiteral("alice")), 1);

    // An archive holding both forms: the current one wins in the
    // application; the daemon reads the older one only.
    const QString stem = urlEncode::encodePerRequirement(HVUtility::machineID()).replace(u'/', u'_');
    const QString both = mRoot.makeDir(QStringLiteral("/tmp/both"));
    QFile txt(both + u'/' + stem + QStringLiteral(".txt"));
    ASSERT_TRUE(txt.open(QIODevice::WriteOnly));
    txt.write(urlEncode::encodePerRequirement(QStringLiteral("1")).toUtf8());
    txt.close();
    QFile plist(both + u'/' + stem + QStringLiteral(".plist"));
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write(urlEncode::encodePerRequirement(QStringLiteral("{\n    \"twofaType\": 2\n}\n")).toUtf8());
    plist.close();
    const QByteArray password =
        (urlEncode::encodePerRequirement(QStringLiteral("alice")) + HVLocalizedString(QStringLiteral("DeviceTrustPasswordSuffix"))).toUtf8();
    ASSERT_TRUE(ZipArchive::compress(both, file(QStringLiteral("alice"), QStringLiteral("_sec")), password));
    EXPECT_EQ(HVUtility::readTrustInfoForUser(QStringLiteral("alice")), 2);
    Program::setKind(ProgramKind::Daemon);
    EXPECT_EQ(HVUtility::readTrustInfoForUser(QStringLiteral("alice")), 1);
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("alice"), QStringLiteral("_secTemp"))));
}

} // namespace

// Account names are e-mail addresses, and "%" may come right before the "@":
// the record still lies in the account's own folder.
TEST_F(DeviceTrustTest, AnAccountNameHoldingAPlaceholderStillNamesItsOwnFolder)
{
    const QString user = QStringLiteral("o'neil+a%@example.com");
    const QStringList parts = HVLocalizedString(QStringLiteral("macInfoPath")).split(QStringLiteral("%@"));
    ASSERT_EQ(parts.size(), 3);
    const QString archive = Paths::standardize(parts[0] + user + parts[1] + user + QStringLiteral("_sec") + parts[2]);
    HVUtility::updateTrustInfoForUser(user, QVariantMap{{QStringLiteral("twofaType"), 3}});
    EXPECT_TRUE(QFileInfo::exists(archive)) << archive.toStdString();
    EXPECT_EQ(HVUtility::readTrustInfoForUser(user), 3);
}
