// The post-login start's smaller steps over a recording channel: the
// device record handed to the daemon's copy at the program's first sign-in
// of a storage-service account, and the views' reset step.
#include "LoginTestSupport.h"

#include "PostLoginStart.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

PostLoginStart::SignIn signInOf(const QString &user, bool storage)
{
    PostLoginStart::SignIn signIn;
    signIn.userDetails = {{"SolvaneUsername", user}};
    signIn.accountDetails = {{"IsVorn", storage}};
    signIn.profileName = QStringLiteral("prof");
    return signIn;
}

// A storage-service account whose server offers deduplication.
PostLoginStart::SignIn dedupEnabledSignInOf(const QString &user)
{
    PostLoginStart::SignIn signIn = signInOf(user, true);
    signIn.userDetails.insert("dedup_enabled", true);
    return signIn;
}

void writeDeviceRecord(const QString &user, const QVariantMap &record)
{
    SVSupportFileManager::svFileManager()->setSolvaneUserName(user);
    const QString path = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::DeviceInfoPath);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(PropertyList::writeFile(path, record));
}

} // namespace

TEST_F(LoginFixture, TheFirstSignInOfTheRunHandsTheDeviceRecordToTheDaemonsCopy)
{
    const QVariantMap record{{"device_id", "D-42"}, {"server_root", "/vm"}};
    writeDeviceRecord(QStringLiteral("Dan"), record);
    writeDeviceRecord(QStringLiteral("carl"), record);
    struct Case {
        const char *what;
        QString user;
        bool storage;
        bool firstOfRun;
        bool sent;
    } cases[] = {
        {"storage account, first sign-in of the run", QStringLiteral("Dan"), true, true, true},
        {"the same account signing in again", QStringLiteral("Dan"), true, false, false},
        {"classic account", QStringLiteral("carl"), false, true, false},
        {"no device record yet", QStringLiteral("erin"), true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingChannel channel;
        PostLoginStart start(&channel);
        QStringList steps;
        QObject::connect(&start, &PostLoginStart::hookReached, [&](const QString &h) { steps << h; });
        if (!c.firstOfRun) {
            start.onSuccessfulLogin(signInOf(c.user, c.storage));
            start.signOut();
            channel.frames.clear();
        }
        start.onSuccessfulLogin(signInOf(c.user, c.storage));
        const QStringList types = channel.types();
        ASSERT_EQ(types.contains("SaveRootDeviceInfo"), c.sent) << types.join(u',').toStdString();
        // Every sign-in starts the views idle for its account; only a
        // deduplicating one separates network-drive paths.
        EXPECT_TRUE(steps.contains("resetView"));
        EXPECT_FALSE(steps.contains("seprateNetworkDriveData"));
        if (!c.sent)
            continue;
        // Before the login's announcement, under the lower-case name.
        EXPECT_LT(types.indexOf("SaveRootDeviceInfo"), types.indexOf("NormalLogin"));
        const QJsonObject data = channel.frames.at(types.indexOf("SaveRootDeviceInfo")).value("data").toObject();
        EXPECT_EQ(data.value("DeviceInfo").toObject().toVariantMap(), (QVariantMap{{"dan", record}}));
        start.signOut();
    }
}

TEST_F(LoginFixture, ADeduplicatingSignInSeparatesNetworkDrivePathsBeforeTheViewsStart)
{
    RecordingChannel channel;
    PostLoginStart start(&channel);
    QStringList steps;
    QObject::connect(&start, &PostLoginStart::hookReached, [&](const QString &h) { steps << h; });
    PostLoginStart::SignIn signIn = signInOf(QStringLiteral("dan"), true);
    signIn.userDetails.insert("dedup", "on");
    start.onSuccessfulLogin(signIn);
    ASSERT_TRUE(steps.contains("seprateNetworkDriveData")) << steps.join(u',').toStdString();
    EXPECT_LT(steps.indexOf("setTabViewControllerItems"), steps.indexOf("seprateNetworkDriveData"));
    EXPECT_LT(steps.indexOf("seprateNetworkDriveData"), steps.indexOf("initialiseAllObjects"));
}

// The dedup state at sign-in of an account without a device record of its
// own takes the device of the daemon's copy, which holds one entry per
// profile and account: this profile's entry for the account, never another
// profile's nor an older daemon's entry under the account alone.
TEST_F(LoginFixture, TheDedupStateAtSignInTakesTheProfilesEntryOfTheDaemonsCopy)
{
    const QString copy = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::RootDeviceInfoPath);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
    struct Case {
        const char *what;
        QString user;
        QVariantMap entries;
        QString device; // "" for no message
    } cases[] = {
        {"this profile's entry among others", QStringLiteral("Erin"),
         {{"prof/erin", QVariantMap{{"device_id", "D-mine"}}}, {"other/erin", QVariantMap{{"device_id", "D-other"}}}},
         QStringLiteral("D-mine")},
        {"only another profile's entry", QStringLiteral("fay"), {{"other/fay", QVariantMap{{"device_id", "D-other"}}}}, QString()},
        {"an older daemon's entry under the account", QStringLiteral("gus"),
         {{"gus", QVariantMap{{"device_id", "D-old"}}}}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(PropertyList::writeFile(copy, c.entries));
        RecordingChannel channel;
        PostLoginStart start(&channel);
        start.onSuccessfulLogin(dedupEnabledSignInOf(c.user));
        const QStringList types = channel.types();
        ASSERT_EQ(types.contains("DeduplicationState"), !c.device.isEmpty()) << types.join(u',').toStdString();
        if (c.device.isEmpty())
            continue;
        const QJsonObject data = channel.frames.at(types.indexOf("DeduplicationState")).value("data").toObject();
        EXPECT_EQ(data.value("DeviceId").toString(), c.device);
        EXPECT_EQ(data.value("Profile").toString(), QStringLiteral("prof"));
        start.signOut();
    }
}

// The interactive sign-in of a dedup-enabled account tells the daemon the
// account's own deduplication choice (its settings file), not merely that
// the server offers deduplication; without a readable file, on unless
// sparing the processor is this computer's default.
TEST_F(LoginFixture, ADedupEnabledSignInAnnouncesTheAccountsStoredChoice)
{
    struct Case {
        const char *what;
        QString user;
        QByteArray file; // empty: no settings file
        bool announced;
    } cases[] = {
        {"deduplication turned off by the user", QStringLiteral("hal"),
         PropertyList::toData(QVariantMap{{"deduplicationEnabled", false}, {"OptimizeCpu", true}}), false},
        {"deduplication kept on", QStringLiteral("ida"),
         PropertyList::toData(QVariantMap{{"deduplicationEnabled", true}, {"OptimizeCpu", false}}), true},
        {"no settings file yet", QStringLiteral("jo"), QByteArray(), !HVUtility::optimizeCpuDefaultValue()},
        {"a file that is no property list", QStringLiteral("kim"), QByteArray("not a list"),
         !HVUtility::optimizeCpuDefaultValue()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString settings = Paths::standardize(
            HVLocalizedString(QStringLiteral("DeduplicationSettingFilePath")).replace(QLatin1String("%@"), c.user));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
        QFile::remove(settings);
        if (!c.file.isEmpty()) {
            QFile f(settings);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.file);
        }
        RecordingChannel channel;
        PostLoginStart start(&channel);
        start.onSuccessfulLogin(dedupEnabledSignInOf(c.user));
        const QStringList types = channel.types();
        ASSERT_TRUE(types.contains("NormalLogin")) << types.join(u',').toStdString();
        const QJsonObject data = channel.frames.at(types.indexOf("NormalLogin")).value("data").toObject();
        EXPECT_EQ(data.value("userType").toInt(), 1);
        ASSERT_TRUE(data.value("dedup_enabled").isBool());
        EXPECT_EQ(data.value("dedup_enabled").toBool(), c.announced);
        start.signOut();
    }
}
