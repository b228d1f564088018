// Files a user can write, damaged or made up, read by the real daemon: login
// details with values of the wrong type or naming another account, backup
// sets whose entries are not clean text, and a file-state index that no
// longer opens. Each is refused or recovered from, and said so; none is
// taken for something else.
#include "DaemonEndToEnd.h"

#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <memory>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

// Core backups read the set as the profile's user: a real one.
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kProfileUid = 65534;
const QString kUser = QStringLiteral("bad@example.com");
const QString kServer = QStringLiteral("store1.example");

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A list of property-list values written as they stand, so that a value
// can hold what the property-list writer never writes.
QByteArray rawList(const QList<QByteArray> &values)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n";
    for (const QByteArray &v : values)
        out += "\t" + v + "\n";
    return out + "</array>\n</plist>\n";
}

// A binary property list holding a list of ASCII strings, written byte by
// byte, so that a string can hold a NUL (the binary form keeps its length).
QByteArray binaryList(const QList<QByteArray> &strings)
{
    auto bigEndian = [](quint64 v, int size) {
        QByteArray out;
        for (int i = size - 1; i >= 0; --i)
            out += char((v >> (8 * i)) & 0xff);
        return out;
    };
    QByteArray out = "bplist00";
    QList<quint64> offsets{quint64(out.size())};
    out += char(0xA0 | strings.size());
    for (int i = 0; i < strings.size(); ++i)
        out += char(i + 1);
    for (const QByteArray &s : strings) {
        offsets << quint64(out.size());
        out += char(0x5F);
        out += char(0x11) + bigEndian(quint64(s.size()), 2);
        out += s;
    }
    const quint64 table = quint64(out.size());
    for (quint64 o : offsets)
        out += bigEndian(o, 2);
    out += QByteArray(6, '\0') + char(2) + char(1) + bigEndian(quint64(offsets.size()), 8) + bigEndian(0, 8)
           + bigEndian(table, 8);
    return out;
}

// The trace's lines that tell of a skipped entry.
QByteArray skippedLines(const QByteArray &log)
{
    QByteArray out;
    for (const QByteArray &line : log.split('\n'))
        if (line.contains("skipped"))
            out += line + '\n';
    return out;
}

class BadInputFiles : public DaemonEndToEndFixture {
protected:
    BadInputFiles() : DaemonEndToEndFixture(kProfile, kProfileUid) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
        docs = home + QStringLiteral("/docs");
        solvane = home + QStringLiteral("/.local/share/Solvane");
    }

    // The stand-in account of user with its login details and a set of
    // docs; the account folder.
    QString addAccount(const QString &user)
    {
        const QString accounts = writeStandinAccount(root.path(), kProfile, kServer, user, "secret-pw", &store);
        EXPECT_FALSE(accounts.isEmpty());
        EXPECT_TRUE(PropertyList::writeFile(accounts + QStringLiteral("/Backupset.plist"), QVariantList{docs}));
        return accounts;
    }
    void addFile(const QString &relative, const QByteArray &content = "some content\n")
    {
        const QString path = docs + u'/' + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(writeBytes(path, content));
    }

    void startDaemon()
    {
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon());
    }
    // A new connection of the application, registered as user.
    void connectAs(const QString &user)
    {
        client = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(client->connected);
        send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", user}});
        ASSERT_TRUE(waitFor([&] { return !client->frames.isEmpty(); }, 30000)) << "the daemon never answered the registration";
    }
    void send(const QString &type, const QVariant &data) { client->send(type, data); }
    QList<QVariantMap> completions() const
    {
        QList<QVariantMap> out;
        for (const QVariantMap &f : client->frames)
            if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6)
                out << f.value("operationData").toMap();
        return out;
    }
    // Starts an online backup of user and waits for its completion.
    QVariantMap backUp(const QString &user)
    {
        const qsizetype before = completions().size();
        send("clientCoreOperation", QVariantMap{{"userName", user},
                                                {"profileName", kProfile},
                                                {"operationType", 0},
                                                {"operationDetailedType", 0},
                                                {"operationStartType", 0},
                                                {"actionType", 0},
                                                {"serverType", 0}});
        EXPECT_TRUE(waitFor([&] { return completions().size() > before; }, 90000)) << "no completion";
        return completions().size() > before ? completions().last() : QVariantMap();
    }
    QStringList storedNames() const
    {
        QStringList names;
        for (const QString &path : storedDataFiles(store + QStringLiteral("/files")))
            names << QFileInfo(path).fileName();
        names.removeDuplicates();
        names.sort();
        return names;
    }
    QByteArray trace() const { return contents(root.file("/var/log/solvane/InteractiveTrace.log")); }
    // A backup of a set file of these bytes, beside a folder "target" that
    // a shortened entry would name and a folder "ok" that is backed up;
    // the daemon's trace.
    QByteArray backUpSetFile(const QByteArray &set)
    {
        const QString accounts = addAccount(kUser);
        addFile(QStringLiteral("target/t.txt"));
        addFile(QStringLiteral("ok/o.txt"));
        EXPECT_TRUE(writeBytes(accounts + QStringLiteral("/Backupset.plist"), set));
        startDaemon();
        connectAs(kUser);
        const QVariantMap done = backUp(kUser);
        EXPECT_EQ(done.value("completionStatus").toInt(), 0);
        EXPECT_EQ(storedNames(), QStringList{"o.txt"}) << "an entry was shortened and backed up";
        return trace();
    }
    // The backup runs' own logs, as the application shows them.
    QByteArray runLog() const
    {
        QByteArray text;
        QDirIterator logs(solvane + QStringLiteral("/SessionLogsNew/Backup"), QDir::Files);
        while (logs.hasNext())
            text += contents(logs.next());
        return text;
    }
    // Everything below the profile's own folder, relative to it.
    QStringList ownFiles() const
    {
        QStringList out;
        QDirIterator it(solvane, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next().mid(solvane.size());
        out.sort();
        return out;
    }

    QString docs, solvane, store;
};

// Login details whose account cannot be known: a name of the wrong type
// (the folder's own name as a number), or a name other than the folder's.
// Each start ends at once with a completion that says why, and nothing is
// made for any account.
TEST_F(BadInputFiles, LoginDetailsOfTheWrongTypeOrAnotherAccountAreUnreadableAndSaidSo)
{
    struct Case {
        const char *name;
        QString folder;  // the account folder and the request's account
        QVariant named;  // what the login details hold under "Username"
    };
    const QList<Case> cases{
        {"a number for the name", QStringLiteral("12345"), QVariant(qint64(12345))},
        {"another account's name", kUser, QVariant(QStringLiteral("12345"))},
    };
    for (const Case &c : cases) {
        const QString accounts = addAccount(c.folder);
        QVariantMap details = PropertyList::readDictionary(accounts + QStringLiteral("/LoginDetails.plist"));
        details.insert(QStringLiteral("Username"), c.named);
        ASSERT_TRUE(PropertyList::writeFile(accounts + QStringLiteral("/LoginDetails.plist"), details)) << c.name;
    }
    addFile(QStringLiteral("a.txt"));
    startDaemon();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        connectAs(c.folder);
        const QStringList before = ownFiles();
        const QVariantMap done = backUp(c.folder);
        EXPECT_EQ(done.value("completionStatus").toInt(), 1);
        EXPECT_TRUE(done.value("statsData").toMap().value("errorString").toString().contains(
            QStringLiteral("Could not read the login details of %1").arg(c.folder)))
            << done.value("statsData").toMap().value("errorString").toString().toStdString();
        EXPECT_EQ(ownFiles(), before) << "something was made for an account that cannot be known";
        EXPECT_FALSE(QFileInfo::exists(solvane + QStringLiteral("/Accounts/12345/LDB/12345.hv")));
    }
    EXPECT_TRUE(storedNames().isEmpty());
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// Backup-set entries that are not clean text are refused whole and
// reported as skipped entries: a NUL inside an entry (the part before it
// would be backed up), bytes that are not UTF-8, a value that is not text.
// The clean entry beside them is backed up.
TEST_F(BadInputFiles, BackupSetEntriesThatAreNotCleanTextAreSkippedNeverShortened)
{
    const QByteArray base = docs.toUtf8();
    const QByteArray log = backUpSetFile(rawList({"<string>" + base + QByteArray("/target\0/../../../../etc", 24) + "</string>",
                                                  "<string>" + base + "/caf\xff\xfe</string>", "<integer>5</integer>",
                                                  "<string>" + base + "/ok</string>"}));
    for (const QByteArray &line :
         {QByteArray("Backup set entry [") + base + "/target\\0", QByteArray("skipped: the entry holds a NUL byte"),
          QByteArray("skipped: the entry is not valid UTF-8 text"), QByteArray("skipped: the entry is not text")})
        EXPECT_TRUE(log.contains(line)) << line.constData() << "\nin\n" << skippedLines(log).constData();
    // The run's log names each as a skipped entry.
    EXPECT_TRUE(waitFor([&] { return runLog().count("Reason: skipped, the entry") == 3; }, 30000))
        << skippedLines(runLog()).constData();
}

// The same entry in a binary set file: the binary form's own length is
// read, not the text up to its first NUL.
TEST_F(BadInputFiles, ABinarySetEntryHoldingANulIsSkippedNeverShortened)
{
    const QByteArray base = docs.toUtf8();
    const QByteArray set = binaryList({base + QByteArray("/target\0/../../../../etc", 24), base + "/ok"});
    ASSERT_EQ(PropertyList::fromData(set).toList().size(), 2) << "the fixture is no property list";
    const QByteArray log = backUpSetFile(set);
    EXPECT_TRUE(log.contains(QByteArray("Backup set entry [") + base + "/target\\0/../../../../etc] skipped: the entry holds a NUL byte"))
        << skippedLines(log).constData();
    EXPECT_TRUE(waitFor([&] { return runLog().count("Reason: skipped, the entry") == 1; }, 30000))
        << skippedLines(runLog()).constData();
}

// A file-state index that no longer opens (junk) or is cut in half is set
// aside, kept for a look (0600), and the next backup builds a new one and
// succeeds; each file set aside is said once.
TEST_F(BadInputFiles, ADamagedFileIndexIsSetAsideAndTheNextBackupBuildsANewOne)
{
    const QString accounts = addAccount(kUser);
    addFile(QStringLiteral("a.txt"));
    addFile(QStringLiteral("sub/b.txt"));
    startDaemon();
    connectAs(kUser);
    ASSERT_EQ(backUp(kUser).value("completionStatus").toInt(), 0);
    daemon.stop();

    // Every index file of the account: the first cut in half, the others junk.
    QStringList indexes;
    QDirIterator it(accounts, {QStringLiteral("*.hv")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        indexes << it.next();
    indexes.sort();
    ASSERT_FALSE(indexes.isEmpty()) << "the first backup left no file index";
    for (qsizetype i = 0; i < indexes.size(); ++i) {
        const QByteArray whole = contents(indexes.at(i));
        ASSERT_TRUE(writeBytes(indexes.at(i), i == 0 ? whole.left(whole.size() / 2)
                                                    : QByteArray("this is no database at all ").repeated(200)));
    }

    QFile::remove(daemon.portFile);
    startDaemon();
    connectAs(kUser);
    addFile(QStringLiteral("c.txt"));
    const QVariantMap done = backUp(kUser);
    EXPECT_EQ(done.value("completionStatus").toInt(), 0)
        << done.value("statsData").toMap().value("errorString").toString().toStdString();
    EXPECT_EQ(storedNames(), (QStringList{"a.txt", "b.txt", "c.txt"}));

    const QByteArray log = trace();
    for (const QString &index : indexes) {
        SCOPED_TRACE(index.toStdString());
        const QStringList aside = QDir(QFileInfo(index).path())
                                      .entryList({QFileInfo(index).fileName() + QStringLiteral(".damaged-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << "not set aside, or set aside more than once";
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(index).path() + u'/' + aside.first()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(log.count(("The file index " + index + " was damaged").toUtf8()), 1);
    }
    // The run's own log says it, once a file, as information.
    EXPECT_TRUE(waitFor([&] { return runLog().contains("was damaged"); }, 30000)) << "the run's log does not say it";
    const QByteArray said = runLog();
    for (const QString &index : indexes)
        EXPECT_EQ(said.count(("The file index " + index + " was damaged").toUtf8()), 1) << index.toStdString();
    EXPECT_TRUE(said.contains("Info: [")) << said.constData();
}

#endif

} // namespace
