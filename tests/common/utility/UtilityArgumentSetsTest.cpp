// The application's argument sets of the storage-service utility, the
// request record, and the secret files their password, key and proxy
// password go through.
#include "registries/SVSupportFileManager.h"

#include "utility/HavrelExtension.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "registries/SecretFiles.h"

#include "RegistryGolden.h"
#include "TestRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kPassword = QStringLiteral("enc:pw-Z9q!s3cret");
const QString kKey = QStringLiteral("enc:key-K7w#private");
const QString kUser = QStringLiteral("Alice");
const QString kServer = QStringLiteral("store1.example");

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeText(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// The value of the first argument starting with option; null without one.
QString valueOf(const QStringList &arguments, const QString &option)
{
    for (const QString &a : arguments)
        if (a.startsWith(option))
            return a.mid(option.size());
    return QString();
}

// A request with every key set to a value that shows where it lands.
UtilityArgumentRequest fullRequest()
{
    UtilityArgumentRequest r;
    r.proxyargument = QStringLiteral("--proxy=:@proxy.example:3128");
    r.deviceid = QStringLiteral("DEV42");
    r.filepath = QStringLiteral("/Documents/report.txt");
    r.filesfrom = QStringLiteral("/lists/items.txt");
    r.enddate = QStringLiteral("1700000000");
    r.nickname = QStringLiteral("Office PC");
    r.version = QStringLiteral("12.4");
    r.location = QStringLiteral("alice");
    r.ruzPath = QStringLiteral("/usr/lib/solvane/svvorn");
    r.poratbleDest = QStringLiteral("/media/alice/Drive");
    r.output = QStringLiteral("/ops/reindexOutput.txt");
    r.error = QStringLiteral("/ops/reindexError.txt");
    r.serverRoot = QStringLiteral("ROOT7");
    r.root = QStringLiteral("/Documents");
    r.serachkey = QStringLiteral("*.txt");
    r.folderVersion = QStringLiteral("3");
    r.rowid = QStringLiteral("1000");
    r.flrowid = QStringLiteral("20");
    return r;
}

class UtilityArgumentSets : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        SettingsKeyTable::reset();
        SVSupportFileManager::svFileManager()->resetForTesting();
        SVSupportFileManager::svFileManager()->setSolvaneUserName(kUser);
        HVUtility::setUserTypeWithDedupState(false);
        User *user = User::sharedUser();
        user->resetToDefaults();
        user->setUserName(kUser);
        user->setVornServerIP(kServer);
        user->setPort(QStringLiteral("--port=443"));
        user->setEncodedPwd(kPassword);
        user->setEncodedPvtKey(kKey);
        user->setISDefaultKey(true);
        const QString machineInfo = HVLocalizedString(QStringLiteral("RootMachineInfoPath"));
        QDir().mkpath(QFileInfo(machineInfo).absolutePath());
        ASSERT_TRUE(PropertyList::writeFile(machineInfo,
                                            QVariantMap{{QStringLiteral("machineId"), QStringLiteral("MID-1234")}}));
    }
    void TearDown() override
    {
        User::sharedUser()->resetToDefaults();
        HVUtility::setUserTypeWithDedupState(false);
        SVSupportFileManager::svFileManager()->resetForTesting();
        SettingsKeyTable::reset();
        Program::setKind(ProgramKind::Daemon);
    }

    static UtilityArgumentList build(int set, const UtilityArgumentRequest &request = fullRequest(), bool key = true)
    {
        return SVSupportFileManager::svFileManager()->getArgumentsForOperationType(set, false, request, key);
    }

    // The key-file and user checksums as the key set-up leaves them, and the
    // temporary ones of this run: they validate.
    void writeMatchingChecksums()
    {
        const SVSupportFileManager *reg = SVSupportFileManager::svFileManager();
        const QString keyFile = reg->pathForApplicationFile(AppFileCode::EncKeyPath) + QStringLiteral("ENCL");
        const QString userFolder = reg->pathForApplicationFile(AppFileCode::RootUserFolder);
        writeText(keyFile, "key file bytes");
        writeText(keyFile + QStringLiteral(".chk"), HVUtility::md5HashOfFilePath(keyFile).toUtf8());
        writeText(userFolder + u'/' + kUser + QStringLiteral(".chk"), HVUtility::md5HashOfString(kUser).toUtf8());
        HVUtility::createTempCheckSums(kUser);
        ASSERT_TRUE(HVUtility::validateCheckSums(kUser));
    }
    void spoilKeyChecksum()
    {
        const QString keyFile =
            SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::EncKeyPath) + QStringLiteral("ENCL");
        writeText(keyFile + QStringLiteral("TEMP.chk"), "0123456789abcdef0123456789abcdef");
        ASSERT_FALSE(HVUtility::validateCheckSums(kUser));
    }

    // One golden line: the list with its secret folder as "<secrets>".
    static QString line(const QString &label, const UtilityArgumentList &list)
    {
        QStringList quoted;
        for (QString a : list.arguments) {
            if (!list.secrets->folder().isEmpty())
                a.replace(list.secrets->folder(), QStringLiteral("<secrets>"));
            quoted << u'"' + a + u'"';
        }
        return label + QStringLiteral(": ") + quoted.join(u' ');
    }

    // What every list must keep: no secret text in any argument, and each
    // secret option naming a private file that holds the secret.
    static void expectNoSecretInArguments(const UtilityArgumentList &list, const QString &label)
    {
        for (const QString &a : list.arguments) {
            EXPECT_FALSE(a.contains(kPassword)) << label.toStdString() << ": " << a.toStdString();
            EXPECT_FALSE(a.contains(kKey)) << label.toStdString() << ": " << a.toStdString();
        }
        const QString passwordFile = valueOf(list.arguments, QStringLiteral("--password-file="));
        ASSERT_FALSE(passwordFile.isEmpty()) << label.toStdString();
        EXPECT_EQ(contentOf(passwordFile), kPassword.toUtf8()) << label.toStdString();
        EXPECT_EQ(modeOf(passwordFile), 0600u);
        const QString keyFile = valueOf(list.arguments, QStringLiteral("--pvt-key="));
        if (!keyFile.isNull()) {
            EXPECT_EQ(contentOf(keyFile), kKey.toUtf8()) << label.toStdString();
        }
    }

    TestRoot root;
};

} // namespace

// Every set, on both account kinds, with every request key filled, plus the
// variants the sets branch on. The golden file shows each whole list.
TEST_F(UtilityArgumentSets, EverySetMatchesTheGoldenLists)
{
    writeMatchingChecksums();
    QStringList lines;
    for (const bool dedup : {false, true}) {
        HVUtility::setUserTypeWithDedupState(dedup);
        const QString kind = dedup ? QStringLiteral("dedup") : QStringLiteral("plain");
        for (int set = -1; set <= 29; ++set) {
            const UtilityArgumentList list = build(set);
            const QString label = QStringLiteral("%1 %2").arg(set).arg(kind);
            expectNoSecretInArguments(list, label);
            lines << line(label, list);
        }
    }
    HVUtility::setUserTypeWithDedupState(false);

    UtilityArgumentRequest noDevice = fullRequest();
    noDevice.deviceid = QString();
    lines << line(QStringLiteral("8 plain without deviceid"), build(8, noDevice));
    UtilityArgumentRequest noRoot = fullRequest();
    noRoot.root = QString();
    lines << line(QStringLiteral("18 plain without root"), build(18, noRoot));
    // Without the key flag and without a proxy argument.
    UtilityArgumentRequest bare;
    lines << line(QStringLiteral("13 plain bare"), build(13, bare, false));
    lines << line(QStringLiteral("-1 plain bare"), build(-1, bare, false));
    User::sharedUser()->setIsNewDBVornUser(true);
    lines << line(QStringLiteral("22 plain new-db account"), build(22));
    User::sharedUser()->setIsNewDBVornUser(false);
    User::sharedUser()->setISDefaultKey(false);
    lines << line(QStringLiteral("28 plain own key"), build(28));
    User::sharedUser()->setISDefaultKey(true);
    spoilKeyChecksum();
    lines << line(QStringLiteral("28 plain bad checksums"), build(28));
    HVUtility::setUserTypeWithDedupState(true);
    lines << line(QStringLiteral("28 dedup bad checksums"), build(28));

    const QString diff = compareWithGolden(QStringLiteral("common/fixtures/utility_argument_sets.txt"), lines);
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
}

// The secret files live in a fresh private folder under the runtime folder
// and go when the last copy of the list goes.
TEST_F(UtilityArgumentSets, SecretFilesLastAsLongAsTheList)
{
    UtilityArgumentRequest request;
    request.proxyargument = QStringLiteral("--proxy=bob:pr0xy@pw@proxy.example:3128");
    std::optional<UtilityArgumentList> copy;
    QString folder;
    QStringList files;
    {
        const UtilityArgumentList list = build(13, request);
        folder = list.secrets->folder();
        files = list.secrets->paths();
        ASSERT_EQ(files.size(), 3);
        const QString base = SecretFiles::baseFolder();
        EXPECT_EQ(base, Paths::homeFolder(Paths::currentUserName()) + QStringLiteral("/.local/share/Solvane/Secrets"));
        EXPECT_EQ(QFileInfo(folder).absolutePath(), base);
        EXPECT_EQ(modeOf(base), 0700u);
        EXPECT_EQ(modeOf(folder), 0700u);
        for (const QString &f : files) {
            EXPECT_EQ(QFileInfo(f).absolutePath(), folder);
            EXPECT_EQ(modeOf(f), 0600u) << f.toStdString();
        }
        copy = list;
    }
    for (const QString &f : files)
        EXPECT_TRUE(QFileInfo::exists(f)) << "a copy still holds " << f.toStdString();
    copy.reset();
    for (const QString &f : files)
        EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));

    // Empty secrets write nothing and leave the options empty.
    User::sharedUser()->setEncodedPwd(QString());
    User::sharedUser()->setEncodedPvtKey(QStringLiteral(""));
    const UtilityArgumentList empty = build(13, UtilityArgumentRequest());
    EXPECT_EQ(empty.arguments.mid(0, 4), (QStringList{"--encode", "--password-file=", "--xml-output", "--pvt-key="}));
    EXPECT_TRUE(empty.secrets->paths().isEmpty());
}

// A proxy password leaves the proxy argument for a file of its own; other
// proxy arguments pass unchanged.
TEST_F(UtilityArgumentSets, ProxyPasswordGoesToAFile)
{
    struct Case {
        QString argument;
        QStringList expected;  // "<file>" stands for the password file's path
        QByteArray password;   // the file's content, when there is one
    };
    const Case cases[] = {
        {"--proxy=", {"--proxy="}, {}},
        {"--proxy=:@proxy.example:3128", {"--proxy=:@proxy.example:3128"}, {}},
        {"--proxy=bob:@proxy.example:3128", {"--proxy=bob:@proxy.example:3128"}, {}},
        {"--proxy=bob:s3cr@t:x@proxy.example:3128",
         {"--proxy=bob:@proxy.example:3128", "--proxy-password-file=<file>"},
         "s3cr@t:x"},
        {QString::fromUtf8("--proxy=bob:p\xc3\xa4ss@10.0.0.5:8080"),
         {"--proxy=bob:@10.0.0.5:8080", "--proxy-password-file=<file>"},
         "p\xc3\xa4ss"},
    };
    for (const Case &c : cases) {
        UtilityArgumentRequest request;
        request.proxyargument = c.argument;
        const UtilityArgumentList list = build(4, request, false);
        const QString file = valueOf(list.arguments, QStringLiteral("--proxy-password-file="));
        QStringList proxyPart = list.arguments.mid(3, c.expected.size());
        proxyPart.replaceInStrings(file.isEmpty() ? QStringLiteral("\x01") : file, QStringLiteral("<file>"));
        EXPECT_EQ(proxyPart, c.expected) << c.argument.toStdString();
        EXPECT_EQ(list.arguments.at(3 + c.expected.size()), QStringLiteral("--get-quota")) << c.argument.toStdString();
        if (c.password.isEmpty()) {
            EXPECT_TRUE(file.isNull());
            continue;
        }
        EXPECT_EQ(contentOf(file), c.password);
        EXPECT_EQ(modeOf(file), 0600u);
        for (const QString &a : list.arguments)
            EXPECT_FALSE(a.contains(QString::fromUtf8(c.password))) << a.toStdString();
    }
}

// The proxy argument from the proxy settings list, as the controllers hand
// it on.
TEST_F(UtilityArgumentSets, ProxyArgumentFromTheSettingsList)
{
    const QString listPath = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::ProxySetting);
    QDir().mkpath(QFileInfo(listPath).absolutePath());
    EXPECT_EQ(UtilityArgumentRequest::proxyArgumentFromSettings(), QStringLiteral("--proxy=")) << "no list";

    const QString stored = HavrelExtension::encryptedString(QStringLiteral("pw:1@x"));
    const QVariantMap full{{"ProxyEnable", 1},          {"ProxyAuthEnable", 1},
                           {"ProxyAddress", "10.0.0.5"}, {"ProxyPort", "8080"},
                           {"ProxyUserName", "bob"},     {"ProxyPassword", stored}};
    struct Case {
        QVariantMap changes;
        QString expected;
    };
    const Case cases[] = {
        {{}, "--proxy=bob:pw:1@x@10.0.0.5:8080"},
        {{{"ProxyEnable", "1"}}, "--proxy=bob:pw:1@x@10.0.0.5:8080"},
        {{{"ProxyAuthEnable", 0}}, "--proxy=:@10.0.0.5:8080"},
        {{{"ProxyUserName", ""}}, "--proxy=:@10.0.0.5:8080"},
        {{{"ProxyEnable", 0}}, "--proxy="},
        {{{"ProxyEnable", 2}}, "--proxy=bob:pw:1@x@10.0.0.5:8080"},
    };
    for (const Case &c : cases) {
        QVariantMap list = full;
        for (auto it = c.changes.cbegin(); it != c.changes.cend(); ++it)
            list.insert(it.key(), it.value());
        ASSERT_TRUE(PropertyList::writeFile(listPath, list));
        EXPECT_EQ(UtilityArgumentRequest::proxyArgumentFromSettings(), c.expected)
            << QJsonDocument(QJsonObject::fromVariantMap(c.changes)).toJson(QJsonDocument::Compact).toStdString();
    }

    // All the way through a set: the password reaches only its file.
    ASSERT_TRUE(PropertyList::writeFile(listPath, full));
    UtilityArgumentRequest request;
    request.proxyargument = UtilityArgumentRequest::proxyArgumentFromSettings();
    const UtilityArgumentList list = build(4, request);
    EXPECT_TRUE(list.arguments.contains(QStringLiteral("--proxy=bob:@10.0.0.5:8080")));
    for (const QString &a : list.arguments)
        EXPECT_FALSE(a.contains(QStringLiteral("pw:1@x"))) << a.toStdString();
    EXPECT_EQ(contentOf(valueOf(list.arguments, QStringLiteral("--proxy-password-file="))), QByteArray("pw:1@x"));
}

TEST_F(UtilityArgumentSets, RequestRecordKeys)
{
    const QVariantMap map{{"proxyargument", "--proxy="}, {"deviceid", "D1"},      {"filepath", "/a"},
                          {"filesfrom", "/l"},           {"enddate", "17"},       {"nickname", "N"},
                          {"version", "12"},             {"location", "L"},       {"ruzPath", "/u"},
                          {"poratbleDest", "/p"},        {"output", "/o"},        {"error", "/e"},
                          {"server-root", "SR"},         {"root", "/r"},          {"serachkey", "k"},
                          {"folderVersion", 4},          {"rowid", 1000},         {"flrowid", ""}};
    const UtilityArgumentRequest request = UtilityArgumentRequest::fromMap(map);
    EXPECT_EQ(request.serverRoot, QStringLiteral("SR"));
    EXPECT_EQ(request.poratbleDest, QStringLiteral("/p"));
    EXPECT_EQ(request.serachkey, QStringLiteral("k"));
    EXPECT_EQ(request.folderVersion, QStringLiteral("4"));
    EXPECT_EQ(request.rowid, QStringLiteral("1000"));
    EXPECT_FALSE(request.flrowid.isNull());
    EXPECT_TRUE(request.flrowid.isEmpty());

    QVariantMap asText = map;
    asText["folderVersion"] = "4";
    asText["rowid"] = "1000";
    EXPECT_EQ(request.toMap(), asText);
    EXPECT_EQ(UtilityArgumentRequest::fromMap(request.toMap()), request);

    const UtilityArgumentRequest sparse = UtilityArgumentRequest::fromMap({{"root", "/r"}, {"unknown", "x"}});
    EXPECT_TRUE(sparse.deviceid.isNull());
    EXPECT_EQ(sparse.toMap(), (QVariantMap{{"root", "/r"}}));
}

// Keys a caller leaves out, and numbers read from texts.
TEST_F(UtilityArgumentSets, MissingKeysAndNumberTexts)
{
    const UtilityArgumentList listing = build(7, UtilityArgumentRequest(), false);
    EXPECT_EQ(listing.arguments.mid(3), (QStringList{"--auth-list", "--device-id=", "--port=443",
                                                     "alice@store1.example::home/"}));

    struct Case {
        QString text;
        QString rowid;
        QString versions;
    };
    const Case cases[] = {
        {"", "0", "0"},
        {"12abc", "12", "12"},
        {"  -3", "-3", "-3"},
        {"x9", "0", "0"},
        {"99999999999", "2147483647", "99999999999"},
        {"-99999999999", "-2147483648", "-99999999999"},
    };
    for (const Case &c : cases) {
        UtilityArgumentRequest r;
        r.rowid = c.text;
        r.folderVersion = c.text;
        EXPECT_EQ(valueOf(build(17, r, false).arguments, "--rowid="), c.rowid) << c.text.toStdString();
        EXPECT_EQ(valueOf(build(15, r, false).arguments, "--prv-versions="), c.versions) << c.text.toStdString();
    }
}

TEST_F(UtilityArgumentSets, SecretFolderRefusals)
{
    const QString base = SecretFiles::baseFolder();

    // A runtime folder that is a link elsewhere is refused.
    const QString elsewhere = root.makeDir(QStringLiteral("/elsewhere"));
    QDir().mkpath(QFileInfo(base).absolutePath());
    ASSERT_TRUE(QFile::link(elsewhere, base));
    {
        SecretFiles files;
        EXPECT_TRUE(files.write(QStringLiteral("password"), "x").isNull());
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
    }
    ASSERT_TRUE(QFile::remove(base));

    // A runtime folder that others may write is refused and left as it is.
    ASSERT_TRUE(QDir().mkpath(base));
    ::chmod(QFile::encodeName(base).constData(), 0777);
    {
        SecretFiles files;
        EXPECT_TRUE(files.write(QStringLiteral("password"), "x").isNull());
        EXPECT_EQ(modeOf(base), 0777u);
        EXPECT_TRUE(QDir(base).isEmpty());
    }
    // Its mode is set once, by the program's start: a mode that lets anyone
    // list or write it is refused; a base others may pass through keeps
    // that mode while secrets come and go in their own folders.
    EXPECT_FALSE(SecretFiles::prepareBaseFolder(QStringLiteral("UtilitySecretsFolder"), 0755));
    EXPECT_EQ(modeOf(base), 0777u);
    ::chmod(QFile::encodeName(base).constData(), 0700);
    ASSERT_TRUE(SecretFiles::prepareBaseFolder(QStringLiteral("UtilitySecretsFolder"), 0711));
    EXPECT_EQ(modeOf(base), 0711u);
    {
        SecretFiles files;
        const QString path = files.write(QStringLiteral("password"), "x");
        EXPECT_FALSE(path.isNull());
        EXPECT_EQ(modeOf(base), 0711u);
        EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700u);
        // A name that is not a plain file name is refused.
        EXPECT_TRUE(files.write(QStringLiteral("../escape"), "x").isNull());
        EXPECT_TRUE(files.write(QStringLiteral(".."), "x").isNull());
        // Writing a name again replaces its content; remove() clears early.
        EXPECT_EQ(files.write(QStringLiteral("password"), "y"), path);
        EXPECT_EQ(contentOf(path), QByteArray("y"));
        SecretFiles other;
        const QString otherPath = other.write(QStringLiteral("password"), "z");
        EXPECT_NE(QFileInfo(otherPath).absolutePath(), QFileInfo(path).absolutePath());
        files.remove();
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(QFileInfo::exists(otherPath));
    }
    EXPECT_TRUE(QDir(base).isEmpty());

    // A key that names no absolute folder writes nothing.
    SecretFiles unnamed(QStringLiteral("NoSuchSecretsFolderKey"));
    EXPECT_TRUE(unnamed.write(QStringLiteral("password"), "x").isNull());
}

namespace {

QString standinPath()
{
#ifdef SVVORN_STANDIN
    return QStringLiteral(SVVORN_STANDIN);
#else
    const QFileInfo built(QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/svvorn/svvorn-standin"));
    return built.isExecutable() ? built.canonicalFilePath() : QString();
#endif
}

} // namespace

// A listing and a quota through the utility's stand-in: it reads the
// password and the key from the files, and its command line never held
// either.
TEST_F(UtilityArgumentSets, StandinReadsTheSecretFiles)
{
    const QString standin = standinPath();
    if (standin.isEmpty())
        GTEST_SKIP() << "the svvorn stand-in is not built";
    const QString store = root.file(QStringLiteral("/var/lib/solvane-standin/store"));
    const QString account = store + u'/' + kServer + QStringLiteral("/alice");
    ASSERT_TRUE(QDir().mkpath(account + QStringLiteral("/files/Documents")));
    ASSERT_TRUE(PropertyList::writeFile(account + QStringLiteral("/account.plist"),
                                        QVariantMap{{"password", kPassword}, {"pvtkey", kKey}}));
    writeText(account + QStringLiteral("/files/Documents/report.txt"), "report\n");

    UtilityArgumentRequest request;
    request.proxyargument = QStringLiteral("--proxy=:@127.0.0.1:3128");
    request.deviceid = QStringLiteral("DEV42");
    request.filepath = QStringLiteral("Documents");
    for (const int set : {7, 4}) {
        const UtilityArgumentList list = build(set, request);
        QProcess utility;
        utility.start(standin, list.arguments);
        ASSERT_TRUE(utility.waitForFinished(30000));
        const QString out = QString::fromUtf8(utility.readAllStandardOutput());
        const QString err = QString::fromUtf8(utility.readAllStandardError());
        EXPECT_EQ(utility.exitCode(), 0) << set << ": " << err.toStdString();
        if (set == 7)
            EXPECT_TRUE(out.contains(QStringLiteral("fname=\"report.txt\""))) << out.toStdString();
        else
            EXPECT_TRUE(out.contains(QStringLiteral("quota_used="))) << out.toStdString();
    }

    QFile log(store + QStringLiteral("/runs.jsonl"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> runs = log.readAll().split('\n');
    int seen = 0;
    for (const QByteArray &run : runs) {
        if (run.isEmpty())
            continue;
        ++seen;
        for (const QJsonValue &v : QJsonDocument::fromJson(run).object().value("argv").toArray()) {
            EXPECT_FALSE(v.toString().contains(kPassword)) << v.toString().toStdString();
            EXPECT_FALSE(v.toString().contains(kKey)) << v.toString().toStdString();
        }
    }
    EXPECT_EQ(seen, 2);
}
