#include "LoginTestSupport.h"

#include <QDirIterator>
#include <unistd.h>

#include "LoginViewController.h"

#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

void LoginFixture::SetUp()
{
    for (const char *name : {"https_proxy", "http_proxy", "all_proxy", "no_proxy"})
        qunsetenv(name);
    Program::setKind(ProgramKind::Application);
    mRoot = std::make_unique<TestRoot>();
    mRoot->makeDir(QStringLiteral("/var/log/solvane"));
    mRoot->makeDir(QStringLiteral("/etc/solvane"));
    QDir().mkpath(store());
    QFile::copy(sourceDir() + QStringLiteral("/resources/testca/ca.pem"),
                mRoot->file(QStringLiteral("/etc/solvane/ServiceCA.pem")));
    mTable = PropertyList::readFile(SettingsKeyTable::builtInPath(int(ProgramKind::Application))).toMap();
    mTable.insert(QStringLiteral("AppInterfaceTraceFilePath"), QStringLiteral("/var/log/solvane/AppInterfaceTrace.log"));
    mTable.insert(QStringLiteral("ProxySetting"), QStringLiteral("/etc/solvane/ProxySettings.plist"));
    mTable.insert(QStringLiteral("WhitelistedProxySetting"), QStringLiteral("/etc/solvane/WhitelistedProxySettings.plist"));
    mTable.insert(QStringLiteral("BuiltInCACertificateFile"), QStringLiteral("/etc/solvane/ServiceCA.pem"));
    // The utility stand-in where the built-in setting looks for it.
    const QString utility = mRoot->file(QStringLiteral("/usr/lib/solvane/svvorn"));
    QDir().mkpath(QFileInfo(utility).path());
    QFile::copy(QStringLiteral(SVVORN_STANDIN), utility);
    QFile(utility).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeGroup | QFileDevice::ReadGroup | QFileDevice::ExeOther
                                  | QFileDevice::ReadOther);
    mTable.insert(QStringLiteral("PingEndpointHost"), QStringLiteral("127.0.0.1:1"));
    // Nothing listens on port 1 until a service is started.
    mTable.insert(QStringLiteral("AccountScriptHost"), QStringLiteral("127.0.0.1:1"));
    mTable.insert(QStringLiteral("ApplicationHost"), QStringLiteral("127.0.0.1:1"));
    mTable.insert(QStringLiteral("MonitorExecPath"), QStringLiteral("/usr/bin/SolvaneMonitor"));
    setSetting(QStringLiteral("LoginRequestTimeoutMs"), QStringLiteral("10000"));
    qputenv("SOLVANE_VORN_STORE", store().toUtf8());
    User::SaveCertificateIdentityData();
    SVSupportFileManager::svFileManager()->setSolvaneUserName(QString());
}

void LoginFixture::TearDown()
{
    mService.reset();
    SettingsKeyTable::reset();
    qunsetenv("SOLVANE_VORN_STORE");
    SVSupportFileManager::svFileManager()->setSolvaneUserName(QString());
    Program::setKind(ProgramKind::Daemon);
    mRoot.reset();
}

void LoginFixture::setSetting(const QString &key, const QString &value)
{
    mTable.insert(key, value);
    const QString path = mRoot->file(QStringLiteral("/settings-table.plist"));
    ASSERT_TRUE(PropertyList::writeFile(path, mTable));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(path));
}

void LoginFixture::addAccount(const QString &user, const QString &password, const QVariantMap &extra)
{
    const QString folder = store() + QStringLiteral("/server1/") + user.toLower();
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/files")));
    QVariantMap record{{QStringLiteral("password"), password}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());
    ASSERT_TRUE(PropertyList::writeFile(folder + QStringLiteral("/account.plist"), record));
    if (mStoreOwner) {
        const auto own = [this](const QString &path) {
            ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), mStoreOwner->first, mStoreOwner->second), 0) << path.toStdString();
        };
        for (const QString &path : {store(), store() + QStringLiteral("/server1"), folder})
            own(path);
        for (QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            own(it.next());
    }
}

void LoginFixture::useStandInAccount(const QString &name, const QString &password)
{
    User *user = User::sharedUser();
    user->setUserName(name);
    user->setEncodedPwd(password);
    user->setPassword(password);
    user->setServerIP(QStringLiteral("server1"));
    user->setVornServerIP(QStringLiteral("server1"));
    user->setServer1Name(QStringLiteral("server1"));
    user->setPort(QStringLiteral("--port=443"));
}

void LoginFixture::addDedupUtility()
{
    const QString utility = mRoot->file(QStringLiteral("/usr/lib/solvane/svvorn"));
    const QString dedup = mRoot->file(QStringLiteral("/usr/lib/solvane/svvorn-dedup"));
    ASSERT_TRUE(QFile::copy(utility, dedup));
    ASSERT_TRUE(QFile(dedup).setPermissions(QFile(utility).permissions()));
}

void LoginFixture::startService()
{
    mService = StandIn::start(mRoot->path(), QStringLiteral("serve"), {QStringLiteral("--store"), store()});
    ASSERT_TRUE(mService);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(mService->port());
    mTable.insert(QStringLiteral("AccountScriptHost"), host);
    setSetting(QStringLiteral("ApplicationHost"), host);
}

int LoginFixture::requests(const QString &path) const
{
    return mService ? mService->count(QStringLiteral("POST ") + path) : 0;
}

QString LoginFixture::trace() const
{
    QFile f(mRoot->file(QStringLiteral("/var/log/solvane/AppInterfaceTrace.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString LoginFixture::home(const QString &relative) const
{
    return Paths::homeFolder(Paths::currentUserName()) + u'/' + relative;
}

bool LoginFixture::signIn(LoginViewController &controller, const QString &name, const QString &password,
                          QString *failure)
{
    bool signedIn = false;
    bool failed = false;
    auto a = QObject::connect(&controller, &LoginViewController::signedIn, [&] { signedIn = true; });
    auto b = QObject::connect(&controller, &LoginViewController::failed, [&](const QString &text) {
        failed = true;
        if (failure)
            *failure = text;
    });
    controller.setUserName(name, password);
    controller.performLogin();
    waitFor([&] { return signedIn || failed || !controller.isSigningIn(); });
    QObject::disconnect(a);
    QObject::disconnect(b);
    return signedIn;
}
