#include "HttpStandInTest.h"

#include "user/User.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"
#include "utility/HavrelExtension.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const char *const kProxyVariables[] = {"https_proxy", "http_proxy", "all_proxy", "no_proxy"};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// ---- StandIn ----------------------------------------------------------------

std::unique_ptr<StandIn> StandIn::start(const QString &folder, const QString &mode, const QStringList &arguments)
{
    static int serial = 0;
    const QString program = QStringLiteral(ACCOUNTSVC_STANDIN);
    if (program.isEmpty()) {
        ADD_FAILURE() << "the stand-in was not built";
        return nullptr;
    }
    std::unique_ptr<StandIn> s(new StandIn);
    const QString base = QStringLiteral("%1/standin-%2-%3").arg(folder, mode).arg(++serial);
    const QString portFile = base + QStringLiteral(".port");
    s->mLogPath = base + QStringLiteral(".log");
    s->mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    s->mProcess.setProgram(program);
    s->mProcess.setArguments(QStringList{mode, QStringLiteral("--port-file"), portFile, QStringLiteral("--log"), s->mLogPath}
                             + arguments);
    // The service ends with the test program however that ends (it keeps
    // its credentials, so the parent-death signal holds); the parent's end
    // is checked once more in case it came first.
    s->mProcess.setChildProcessModifier([parent = ::getpid()] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
    s->mProcess.start();
    if (!s->mProcess.waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start " << program.toStdString();
        return nullptr;
    }
    const qint64 deadline = Timing::monotonicMs() + 10000;
    while (Timing::monotonicMs() < deadline) {
        const QByteArray text = readFile(portFile).trimmed();
        if (!text.isEmpty()) {
            s->mPort = quint16(text.toUInt());
            return s;
        }
        if (s->mProcess.state() == QProcess::NotRunning)
            break;
        Timing::sleepMs(10);
    }
    ADD_FAILURE() << "the stand-in did not start listening (" << mode.toStdString() << ")";
    return nullptr;
}

StandIn::~StandIn()
{
    stop();
}

void StandIn::stop()
{
    if (mProcess.state() == QProcess::NotRunning)
        return;
    mProcess.terminate();
    if (!mProcess.waitForFinished(5000)) {
        mProcess.kill();
        mProcess.waitForFinished(5000);
    }
}

QStringList StandIn::log() const
{
    return QString::fromUtf8(readFile(mLogPath)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int StandIn::count(const QString &line) const
{
    return int(log().count(line));
}

// ---- HttpFixture --------------------------------------------------------------

void HttpFixture::SetUp()
{
    for (int i = 0; i < 4; ++i) {
        mSavedProxyEnv[i] = qgetenv(kProxyVariables[i]);
        qunsetenv(kProxyVariables[i]);
    }
    Program::setKind(ProgramKind::Daemon);
    mRoot = std::make_unique<TestRoot>();
    mRoot->makeDir(QStringLiteral("/var/log/solvane"));
    mRoot->makeDir(QStringLiteral("/etc/solvane"));
    QFile::copy(testCaFile(QStringLiteral("ca.pem")), mRoot->file(QStringLiteral("/etc/solvane/ServiceCA.pem")));
    mTable = PropertyList::readFile(SettingsKeyTable::builtInPath(0)).toMap();
    mTable.insert(QStringLiteral("AppInterfaceTraceFilePath"), QStringLiteral("/var/log/solvane/AppInterfaceTrace.log"));
    mTable.insert(QStringLiteral("ProxySetting"), QStringLiteral("/etc/solvane/ProxySettings.plist"));
    mTable.insert(QStringLiteral("WhitelistedProxySetting"), QStringLiteral("/etc/solvane/WhitelistedProxySettings.plist"));
    mTable.insert(QStringLiteral("BuiltInCACertificateFile"), QStringLiteral("/etc/solvane/ServiceCA.pem"));
    setSetting(QStringLiteral("PingEndpointHost"), QStringLiteral("127.0.0.1:1"));
    User::SaveCertificateIdentityData();
}

void HttpFixture::TearDown()
{
    SettingsKeyTable::reset();
    User::SaveCertificateIdentityData();
    for (int i = 0; i < 4; ++i)
        if (!mSavedProxyEnv[i].isNull())
            qputenv(kProxyVariables[i], mSavedProxyEnv[i]);
    mRoot.reset();
}

void HttpFixture::setSetting(const QString &key, const QString &value)
{
    mTable.insert(key, value);
    const QString path = mRoot->file(QStringLiteral("/settings-table.plist"));
    ASSERT_TRUE(PropertyList::writeFile(path, mTable));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(path));
}

void HttpFixture::writeProxyList(int enable, int authEnable, quint16 port, const QString &user, const QString &password)
{
    QVariantMap list{{QStringLiteral("ProxyEnable"), enable},
                     {QStringLiteral("ProxyAuthEnable"), authEnable},
                     {QStringLiteral("ProxyAddress"), QStringLiteral("127.0.0.1")},
                     {QStringLiteral("ProxyPort"), QString::number(port)}};
    if (!user.isNull())
        list.insert(QStringLiteral("ProxyUserName"), user);
    if (!password.isNull())
        list.insert(QStringLiteral("ProxyPassword"), HavrelExtension::encryptedString(password));
    ASSERT_TRUE(PropertyList::writeFile(proxyListPath(), list));
}

QString HttpFixture::trace() const
{
    return QString::fromUtf8(readFile(mRoot->file(QStringLiteral("/var/log/solvane/AppInterfaceTrace.log"))));
}

int HttpFixture::traceCount(const QString &text) const
{
    return int(trace().count(text));
}

std::unique_ptr<StandIn> HttpFixture::startService(bool requireIdentity, const QStringList &extra)
{
    QStringList args = extra;
    if (requireIdentity)
        args << QStringLiteral("--client-ca") << identityCertificateFile();
    return StandIn::start(folder(), QStringLiteral("serve"), args);
}

std::unique_ptr<StandIn> HttpFixture::startProxy(const QString &credentials, const QStringList &extra)
{
    QStringList args = extra;
    if (!credentials.isEmpty()) {
        const QString file = folder() + QStringLiteral("/proxy-credentials.txt");
        QFile f(file);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(credentials.toUtf8());
        f.close();
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        args << QStringLiteral("--auth-file") << file;
    }
    return StandIn::start(folder(), QStringLiteral("proxy"), args);
}

QString HttpFixture::url(const StandIn &service, const QString &path)
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(service.port()).arg(path);
}

QString HttpFixture::proxyListPath() const
{
    return mRoot->file(QStringLiteral("/etc/solvane/ProxySettings.plist"));
}

QString HttpFixture::whiteListPath() const
{
    return mRoot->file(QStringLiteral("/etc/solvane/WhitelistedProxySettings.plist"));
}

QString HttpFixture::identityCertificateFile() const
{
    const QString path = mRoot->file(QStringLiteral("/identity-certificate.pem"));
    if (!QFile::exists(path)) {
        const CertificateIdentity id = User::identityFromMap(User::getIdentityForCertificate());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(id.certificate.toPem());
    }
    return path;
}

QString HttpFixture::testCaFile(const QString &name)
{
    return sourceDir() + QStringLiteral("/resources/testca/") + name;
}

// ---- The stand-in itself --------------------------------------------------------

// The proxy is never an open relay: a tunnel beyond this machine is refused,
// and anything but CONNECT is not served.
TEST_F(HttpFixture, StandInProxyTunnelsOnlyToThisMachine)
{
    auto proxy = startProxy();
    ASSERT_TRUE(proxy);
    const QList<QPair<QByteArray, QByteArray>> cases = {
        {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", "HTTP/1.1 403"},
        {"GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 405"},
    };
    for (const auto &c : cases) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), proxy->port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(c.first);
        QByteArray answer;
        while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        EXPECT_TRUE(answer.startsWith(c.second)) << answer.toStdString();
    }
}
