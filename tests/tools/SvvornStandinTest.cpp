// The storage-service utility stand-in, run as a real process with the
// command lines the system builds, its output read with the system's own
// output-line parser.
#include "TestRoot.h"

#include "platform/PropertyList.h"
#include "settingskeys/Program.h"
#include "vorn/HVSYNCParser.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <array>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Fields = QMap<QString, QString>;

// Gathers the fields of one output line for the helpers below. The parser passes the value first
// and the key second.
class FieldsHandler : public DataHandler {
public:
    void Data(const QString &value, const QString &key) override { fields.insert(key, value); }
    void ClearData() override { fields.clear(); }
    Fields fields;
};

// The records of an output text as the application's parser (the strictest
// of the three programs) reads them: lines of 75 characters or fewer carry
// no record.
QList<Fields> records(const QByteArray &output, int option)
{
    // The kind is global, so it is switched for the parsing alone and put back before returning.
    const ProgramKind previous = Program::kind();
    Program::setKind(ProgramKind::Application);
    QList<Fields> result;
    for (const QString &line : QString::fromUtf8(output).split('\n')) {
        // The length is counted in characters after decoding, not in bytes, so a name with accents
        // does not make a line count as longer.
        if (line.size() <= 75)
            continue;
        FieldsHandler handler;
        // Lines without an "fname", such as totals, are dropped, so the result holds one entry for
        // each record that names an item.
        if (HVSYNCParser::ParseLineStr(line, handler, option) == 0 && handler.fields.contains("fname"))
            result.append(handler.fields);
    }
    Program::setKind(previous);
    return result;
}

// Keeps the records that reached 100 percent and drops the progress records before them. The order
// is unchanged, so entry i can be compared with line i of a list.
QList<Fields> finished(const QList<Fields> &all)
{
    QList<Fields> done;
    for (const Fields &f : all) {
        if (f.value("per") == "100")
            done.append(f);
    }
    return done;
}

// A file that cannot be opened reads as empty. That lets a test poll an output file before the
// process has created it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The rename swaps the file in one step: a process polling it sees the old content or the new, not
// an empty or half-written file.
void writeWhole(const QString &path, const QByteArray &bytes)
{
    // Written aside and renamed, as the callers replace their exchange files.
    QFile file(path + ".new");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
}

// The outcome of one run. finished is false when the process did not end in time, and the exit
// code means nothing then.
struct RunResult {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Server and user are both the operand's parts and the two folder names of the account in the
// store.
const char kServer[] = "store1.example";
const char kUser[] = "alice";
const char kPassword[] = "enc:Rk73-alice-pw";

// Gives each test a fresh store with one account and its password file, and builds the command
// lines. Most tests go through run(), which waits for the end; those that must act on a live
// process use start().
class SvvornStandinTest : public ::testing::Test {
protected:
    // mSecrets has to be set before secretFile() is called, since that method builds its paths
    // from it. The account and the file get the same password.
    void SetUp() override
    {
        mSecrets = mRoot.makeDir("/run/secrets");
        ::chmod(QFile::encodeName(mSecrets).constData(), 0700);
        addAccount(kServer, kUser, kPassword);
        mPasswordFile = secretFile("pw", kPassword);
    }

    // The stand-in's default store under the test's SOLVANE_ROOT.
    QString store() const { return mRoot.file("/var/lib/solvane-standin/store"); }
    // The layout is store/server/user, the same in which addAccount() creates an account.
    QString accountFolder() const { return store() + "/" + kServer + "/" + kUser; }
    // Takes a path without a leading slash: a file backed up to "/Mac" is found at "Mac" followed
    // by its absolute source path.
    QString stored(const QString &path) const { return accountFolder() + "/files/" + path; }

    // A null pvtKey leaves the key out of the record. The test is for null, not for empty, so an
    // empty but non-null string would be stored as a key.
    void addAccount(const QString &server, const QString &user, const QString &password,
                    const QString &pvtKey = QString())
    {
        const QString folder = store() + "/" + server + "/" + user;
        ASSERT_TRUE(QDir().mkpath(folder));
        QVariantMap settings{{"password", password}};
        if (!pvtKey.isNull())
            settings.insert("pvtkey", pvtKey);
        ASSERT_TRUE(PropertyList::writeFile(folder + "/account.plist", settings));
    }

    // The mode is set by chmod after the writing, so the umask of the test run has no say in it. A
    // case can pass a wider mode to have the file refused.
    QString secretFile(const QString &name, const QByteArray &content, mode_t mode = 0600)
    {
        const QString path = mSecrets + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }

    // A list file: one entry a line, LF-joined, no final LF.
    QString listFile(const QString &name, const QStringList &lines)
    {
        return mRoot.writeFile("/work/" + name, lines.join('\n').toUtf8());
    }

    // Creates the folder but not the file, and so can name an output file that the process is to
    // write.
    QString work(const QString &name) { return mRoot.makeDir("/work") + "/" + name; }

    static QString remote(const QString &path, const QString &server = kServer, const QString &user = kUser)
    {
        return QStringLiteral("%1@%2::home%3").arg(user, server, path);
    }

    // The common prefix of the application's argument sets.
    QStringList credentials() const { return {"--encode", "--password-file=" + mPasswordFile, "--xml-output"}; }

    // Lists one folder of the account. The options have to stand before the operand, which comes
    // last.
    QStringList listing(const QString &path) const
    {
        return credentials() + QStringList{"--timeout=900", "--auth-list2", "--port=4433", remote(path)};
    }

    // Starts the process without waiting for its end. Default arguments are evaluated at each
    // call, so the child gets the environment as it is at that moment. The ASSERT leaves this
    // method only; the calling test goes on.
    void start(QProcess &process, const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(SVVORN_STANDIN), arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    // Both streams are read after the process has ended or 30 seconds have passed. A process still
    // running then is killed when the local QProcess goes out of scope.
    RunResult run(const QStringList &arguments,
                  const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        start(process, arguments, environment);
        RunResult result;
        result.finished = process.waitForFinished(30000);
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // An online backup of the list, as the engines start one.
    RunResult upload(const QString &list, const QString &destination, const QStringList &extra = {})
    {
        // The "/" is the local base of the listed absolute paths; extra options go in front of it,
        // since the operands come last.
        return run(QStringList{"--relative", "--add-progress", "--xml-output", "--encode", "--timeout=900",
                               "--port=4433", "--password-file=" + mPasswordFile, "--files-from=" + list}
                   + extra + QStringList{"/", remote(destination)});
    }

    // Calling this again with the same name replaces the content, which is how the tests make a
    // file change between two backups.
    QString source(const QString &name, const QByteArray &content)
    {
        return mRoot.writeFile("/home/alice/docs/" + name, content);
    }

    TestRoot mRoot;
    QString mSecrets;
    QString mPasswordFile;
};

TEST_F(SvvornStandinTest, UploadedTreeComesBackByteIdentical)
{
    QByteArray binary(300 * 1024, '\0');
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    QRandomGenerator generator(7);
    for (char &c : binary)
        c = char(generator.bounded(256));
    // A plain file, a binary one with all kinds of bytes, a name with characters that XML escapes
    // and others outside ASCII, and an empty file.
    const QStringList files = {
        source("a.txt", "alpha\n"),
        source("sub/b.bin", binary),
        source("sub/deeper/\u00fc & \"q\" <x>.txt", "z\u00f6lf \u20ac"),
        source("empty.txt", ""),
    };
    const QString out = work("OutData_0.txt");
    const QString err = work("ErrorData_0.txt");
    const QString throttle = mRoot.writeFile("/work/HVThrottle", "100");
    // The value "1" lets the run go on; CancelStopsALongUploadPartWay shows that "3" stops it.
    const QString cancel = mRoot.writeFile("/work/intCancel", "1");

    // The engine's first start of an online backup, in its order.
    const RunResult backup = run({"--o=" + out, "--e=" + err, "--bw-file=" + throttle, "--relative", "--add-progress",
                                  "--xml-output", "--encode", "--timeout=900", "--temp=" + work("Backup"), "--port=4433",
                                  "--pvt-key=" + secretFile("key", "default"), "--password-file=" + mPasswordFile,
                                  "--chk-cancel=" + cancel, "--files-from=" + listFile("File_0", files), "/",
                                  remote("/Mac")});
    ASSERT_TRUE(backup.finished);
    EXPECT_EQ(backup.exitCode, 0) << backup.err.constData();
    EXPECT_EQ(readAll(err), QByteArray());
    EXPECT_TRUE(backup.out.isEmpty()) << "records go to the --o file";

    const QByteArray output = readAll(out);
    // records() skips lines of 75 characters or fewer without a word, so a record that is too
    // short would be lost to the parser. That is why the length is checked on the raw output
    // first.
    for (const QByteArray &line : output.split('\n')) {
        if (!line.isEmpty()) {
            EXPECT_GE(QString::fromUtf8(line).size(), 76) << line.constData();
        }
    }
    const QList<Fields> done = finished(records(output, 0));
    // Fatal, because the loop below reads done at every index of files.
    ASSERT_EQ(done.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const Fields &f = done.at(i);
        // The backup gives the name without its leading slash. The restore further down gives it
        // with one, which is why the two loops compare differently.
        EXPECT_EQ("/" + f.value("fname"), files.at(i)) << "the name has no leading /";
        EXPECT_EQ(f.value("trf_type"), "FULL");
        EXPECT_EQ(f.value("file_ver"), "1");
        EXPECT_EQ(f.value("size"), QString::number(QFileInfo(files.at(i)).size()));
        EXPECT_EQ(f.value("offset"), f.value("size")) << "bytes stored, read as quota";
        EXPECT_EQ(readAll(stored("Mac" + files.at(i))), readAll(files.at(i)));
    }
    // The last record carries the running total: 6 bytes of "alpha", 307200 binary ones, 9 for the
    // text in UTF-8 and 0 for the empty file, 307215 together.
    EXPECT_EQ(done.last().value("tottrf_sz").toLongLong(), 6 + binary.size() + QByteArray("z\u00f6lf \u20ac").size());

    // An online restore of the same entries (the root line already taken off).
    const QString target = mRoot.makeDir("/restore");
    // The list can be reused as it is, since the entries are looked up below the remote "/Mac",
    // where the backup stored them by absolute path.
    const QString restoreList = listFile("SourceA", files);
    const QStringList restoreArgs = {"--o=" + out, "--e=" + err, "--relative", "--type", "--add-progress",
                                     "--xml-output", "--encode", "--temp=" + work("Restore"), "--port=4433",
                                     "--timeout=900", "--password-file=" + mPasswordFile, "--chk-cancel=" + cancel,
                                     "--files-from=" + restoreList, remote("/Mac"), target};
    // Removed so that the records read next can only be those of the restore and not of the
    // backup.
    QFile::remove(out);
    const RunResult restore = run(restoreArgs);
    ASSERT_TRUE(restore.finished);
    EXPECT_EQ(restore.exitCode, 0) << readAll(err).constData();
    const QList<Fields> restored = finished(records(readAll(out), 7));
    ASSERT_EQ(restored.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        EXPECT_EQ(restored.at(i).value("fname"), files.at(i));
        EXPECT_EQ(restored.at(i).value("trf_type"), "FULL");
        // With "--relative" the whole source path is rebuilt under the target.
        const QString copy = target + files.at(i);
        EXPECT_EQ(readAll(copy), readAll(files.at(i))) << copy.toStdString();
        // The content alone is not enough: the time has to come back too. Whole seconds are
        // compared, leaving fractions out.
        EXPECT_EQ(QFileInfo(copy).lastModified().toSecsSinceEpoch(),
                  QFileInfo(files.at(i)).lastModified().toSecsSinceEpoch());
    }

    // The same restore again finds everything in place.
    QFile::remove(out);
    // Nothing changed since the first restore, so no file may be transferred a second time.
    ASSERT_EQ(run(restoreArgs).exitCode, 0);
    for (const Fields &f : records(readAll(out), 7))
        EXPECT_EQ(f.value("trf_type"), "FILE IN SYNC") << f.value("fname").toStdString();

    // "--no-relative" writes each file by its name alone.
    const QString flat = mRoot.makeDir("/flat");
    // The entry still has its full path, yet the copy must lie directly in the target as "b.bin",
    // without "sub".
    const RunResult byName = run({"--no-relative", "--xml-output", "--encode", "--password-file=" + mPasswordFile,
                                  "--files-from=" + listFile("single", {files.at(1)}), remote("/Mac"), flat});
    EXPECT_EQ(byName.exitCode, 0) << byName.err.constData();
    EXPECT_EQ(readAll(flat + "/b.bin"), binary);
}

// A restore gives the folders it makes the bits they had when backed up
// (a private folder comes back private), after their files are in, and
// leaves a folder that was there before as it is.
TEST_F(SvvornStandinTest, RestoredFoldersGetTheirBackedUpBits)
{
    // The files are written before the modes are set, because a folder of mode 0555 would not let
    // an ordinary user create one in it.
    const QString secret = source("private/deep/note.txt", "secret\n");
    const QString shared = source("readonly/list.txt", "list\n");
    const QString docs = mRoot.file("/home/alice/docs");
    // The ASSERT in here leaves the lambda only, not the test, although it does mark the test as
    // failed.
    const auto setMode = [](const QString &path, mode_t mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    };
    setMode(docs + "/private", 0700);
    // Includes the set-group-id bit, so the comparison covers more than the nine permission bits.
    setMode(docs + "/private/deep", 02750);
    setMode(docs + "/readonly", 0555);
    const RunResult backup = upload(listFile("File_0", {secret, shared}), "/Mac");
    ASSERT_EQ(backup.exitCode, 0) << backup.err.constData();
    // The stored folders keep bits that let later runs store into them.
    EXPECT_TRUE(QFileInfo(stored("Mac" + docs + "/readonly")).isWritable());

    const QString target = mRoot.makeDir("/restore");
    // A folder the restore finds in place keeps its own bits.
    const QString home = mRoot.file("/home/alice");
    // Created before the restore with a mode of its own, 0711, which the restore must not replace.
    ASSERT_TRUE(QDir().mkpath(target + home));
    setMode(target + home, 0711);
    const QString out = work("OutData_r.txt");
    const RunResult restore = run({"--o=" + out, "--relative", "--type", "--xml-output", "--encode", "--timeout=900",
                                   "--password-file=" + mPasswordFile,
                                   "--files-from=" + listFile("SourceR", {secret, shared}), remote("/Mac"), target});
    ASSERT_EQ(restore.exitCode, 0) << restore.err.constData();
    EXPECT_EQ(readAll(target + secret), "secret\n");
    // The folder's 0555 has to be set after its file is written; the other order would block an
    // ordinary user's restore.
    EXPECT_EQ(readAll(target + shared), "list\n") << "a folder stored without write access still took its file";
    // The mask 07777 keeps the set-id and sticky bits beside the permissions. A missing folder
    // gives -1, which no expected mode can equal.
    const auto modeOf = [](const QString &path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    // The first entry is the folder that was already there; the other three were made by the
    // restore and must show the bits of their sources.
    const struct {
        QString folder;
        int mode;
    } cases[] = {
        {home, 0711},
        {docs + "/private", 0700},
        {docs + "/private/deep", 02750},
        {docs + "/readonly", 0555},
    };
    for (const auto &c : cases)
        EXPECT_EQ(modeOf(target + c.folder), c.mode) << c.folder.toStdString();
    // An ordinary user cannot remove files from a folder without write access, so both copies get
    // it back at the end.
    setMode(target + docs + "/readonly", 0755);
    setMode(docs + "/readonly", 0755);
}

TEST_F(SvvornStandinTest, ChangedFilesGetVersionsThatListingAndRestoreShow)
{
    const QString a = source("a.txt", "one");
    const QString c = source("sub/c.txt", "sea");
    // The list names paths, so it serves the later uploads too, whatever the files then contain.
    const QString list = listFile("File_0", {a, c});
    ASSERT_EQ(upload(list, "/Mac").exitCode, 0);

    // Only a.txt changes, from 3 to 4 bytes; c.txt stays and serves as the counterpart.
    source("a.txt", "two!");
    const RunResult second = upload(list, "/Mac");
    ASSERT_EQ(second.exitCode, 0) << second.err.constData();
    const QList<Fields> done = finished(records(second.out, 0));
    ASSERT_EQ(done.size(), 2);
    // The changed file counts as incremental and moves to version 2. The unchanged one stays at
    // version 1, and its cumulative size is the 3 bytes of "sea".
    EXPECT_EQ(done.at(0).value("trf_type"), "INCREMENTAL");
    EXPECT_EQ(done.at(0).value("file_ver"), "2");
    EXPECT_EQ(done.at(1).value("trf_type"), "FILE IN SYNC");
    EXPECT_EQ(done.at(1).value("file_ver"), "1");
    EXPECT_EQ(done.at(1).value("cum_size"), "3");

    // The folder listing of argument set 10, read as the listing controller reads it.
    const QString folder = "/Mac" + QFileInfo(a).path();
    const RunResult listed = run(listing(folder));
    ASSERT_EQ(listed.exitCode, 0) << listed.err.constData();
    const QList<Fields> entries = records(listed.out, 10);
    ASSERT_EQ(entries.size(), 2);
    // The file comes first and the folder "sub" second; the two lookups by position rely on that
    // order.
    const Fields file = entries.at(0);
    EXPECT_EQ(file.value("fname"), "a.txt");
    EXPECT_EQ(file.value("restype"), "F");
    EXPECT_EQ(file.value("size"), "4");
    EXPECT_EQ(file.value("file_ver"), "2");
    // Formatted with the C locale, so the machine's language settings cannot alter the digits.
    EXPECT_EQ(file.value("mod_time"), QLocale::c().toString(QFileInfo(a).lastModified(), "yyyy/MM/dd HH:mm:ss"));
    EXPECT_EQ(file.value("thumb"), "0");
    EXPECT_EQ(file.value("in_trash"), "0");
    EXPECT_FALSE(file.value("ref_id").isEmpty());
    // A folder has no size and no version and shows "-" for both, but it does have a time.
    const Fields sub = entries.at(1);
    EXPECT_EQ(sub.value("fname"), "sub");
    EXPECT_EQ(sub.value("restype"), "D");
    EXPECT_EQ(sub.value("size"), "-");
    EXPECT_EQ(sub.value("file_ver"), "-");
    EXPECT_TRUE(QRegularExpression("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(sub.value("mod_time")).hasMatch());

    // Version restores name the version in the entry (version 1 is "_HVVER001").
    const QString target = mRoot.makeDir("/restore");
    // Both restores write the same a.txt in the target: the second has to replace "one" with
    // "two!". The file gets its plain name, while the record repeats the entry with its suffix.
    for (const auto &[entry, content] : QList<QPair<QString, QByteArray>>{{a + "_HVVER001", "one"}, {a + "_HVVER002", "two!"}}) {
        const RunResult restore = run({"--no-relative", "--add-progress", "--xml-output", "--encode", "--port=4433",
                                       "--timeout=900", "--password-file=" + mPasswordFile,
                                       "--files-from=" + listFile("version", {entry}), remote("/Mac"), target});
        EXPECT_EQ(restore.exitCode, 0) << restore.err.constData();
        EXPECT_EQ(readAll(target + "/a.txt"), content) << entry.toStdString();
        const QList<Fields> restored = finished(records(restore.out, 7));
        ASSERT_EQ(restored.size(), 1);
        EXPECT_EQ(restored.at(0).value("fname"), entry);
        // The last digit of the suffix is the version number, so "_HVVER002" expects "2".
        EXPECT_EQ(restored.at(0).value("file_ver"), entry.right(1));
    }

    // "--no-versions" replaces the content and keeps the version count.
    source("a.txt", "three");
    // The third content is uploaded while version 2 is current. The record, the stored file and
    // the listing must agree that it took the place of version 2 and added none.
    const QList<Fields> replaced = finished(records(upload(list, "/Mac", {"--no-versions"}).out, 0));
    ASSERT_FALSE(replaced.isEmpty());
    EXPECT_EQ(replaced.at(0).value("file_ver"), "2");
    EXPECT_EQ(readAll(stored("Mac" + a)), "three");
    EXPECT_EQ(records(run(listing(folder)).out, 10).at(0).value("file_ver"), "2");
}

TEST_F(SvvornStandinTest, CredentialsAreCheckedAndNeverPrinted)
{
    // A second account that needs its own private key as well, for the cases about keys.
    addAccount(kServer, "keyed", "keyed-pw", "my-own-key");
    // The file ends in a newline but the account's password does not, so the reader has to drop it
    // for the right-password case to pass.
    const QString rightKeyedPassword = secretFile("keyed-pw", "keyed-pw\n");
    // A user, a server and the secret options to try, with the error text and exit code expected
    // of them.
    struct Case {
        const char *name;
        QString user;
        QString server;
        QStringList secrets;
        const char *text; // nullptr: the listing succeeds
        int exitCode;
    };
    // An unknown account answers exactly like a wrong password, so the reply does not tell which
    // names exist. An unknown server fails earlier, with the lookup's code 10. The secret files
    // are created while this list is built and need different names, or a later one would
    // overwrite an earlier one.
    const QList<Case> cases = {
        {"right password", kUser, kServer, {"--password-file=" + mPasswordFile}, nullptr, 0},
        {"wrong password", kUser, kServer, {"--password-file=" + secretFile("bad", "enc:wrong")}, "password mismatch", 5},
        {"no password file", kUser, kServer, {}, "password mismatch", 5},
        {"password file others may read", kUser, kServer,
         {"--password-file=" + secretFile("open", kPassword, 0640)}, "must not be accessible by group or others", 5},
        {"unknown account", "bob", kServer, {"--password-file=" + mPasswordFile}, "password mismatch", 5},
        {"unknown server", kUser, "nowhere.example", {"--password-file=" + mPasswordFile},
         "svvorn: getaddrinfo", 10},
        {"own private key", "keyed", kServer,
         {"--password-file=" + rightKeyedPassword, "--pvt-key=" + secretFile("k1", "my-own-key")}, nullptr, 0},
        {"wrong private key", "keyed", kServer,
         {"--password-file=" + rightKeyedPassword, "--pvt-key=" + secretFile("k2", "not-my-key")},
         "encryption verification failed", 5},
        {"missing private key", "keyed", kServer, {"--password-file=" + rightKeyedPassword},
         "encryption verification failed", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // credentials() is not used here because it would add a valid password file to the cases
        // that must go without one.
        const RunResult result =
            run(QStringList{"--encode", "--xml-output"} + c.secrets
                + QStringList{"--auth-list2", "--port=4433", remote("/", c.server, c.user)});
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, c.exitCode);
        if (c.text) {
            EXPECT_TRUE(result.err.contains(c.text)) << result.err.constData();
        } else {
            EXPECT_TRUE(result.err.isEmpty()) << result.err.constData();
        }
        // Both streams are searched in the successful cases too, for the secrets the two accounts
        // really have.
        for (const QByteArray &secret : {QByteArray(kPassword), QByteArray("keyed-pw"), QByteArray("my-own-key")}) {
            EXPECT_FALSE(result.out.contains(secret));
            EXPECT_FALSE(result.err.contains(secret));
        }
    }
    // The log must first be shown to have content, or the search for the password would pass on an
    // empty file.
    const QByteArray log = readAll(store() + "/runs.jsonl");
    EXPECT_FALSE(log.isEmpty());
    EXPECT_FALSE(log.contains(kPassword));
}

TEST_F(SvvornStandinTest, CancelStopsALongUploadPartWay)
{
    // 200 MB without the disk space: a sparse file.
    const QString big = mRoot.makeDir("/home/alice") + "/big.img";
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Growing an empty file by resize writes no data; it reads as zeros.
        ASSERT_TRUE(file.resize(200LL * 1024 * 1024));
    }
    struct Case {
        const char *name;
        QByteArray throttle;
    };
    // The first value lets the transfer crawl and the second stops it altogether. A cancel has to
    // be noticed in both states, not just between two blocks of a moving transfer.
    for (const Case &c : {Case{"throttled to 1 %", "1"}, Case{"held", "-1"}}) {
        SCOPED_TRACE(c.name);
        const QString out = work("OutData_1.txt");
        // Both cases use the same name, so records of the first must be gone before the second is
        // read.
        QFile::remove(out);
        const QString throttle = mRoot.writeFile("/work/HVThrottle", c.throttle);
        // Set back to "1" for each case, since the one before leaves "3" in the file and the new
        // run would stop at once.
        const QString cancel = mRoot.writeFile("/work/intCancel", "1");
        QProcess process;
        // Started without waiting, because the checks below and the cancel need the process to be
        // alive.
        start(process, {"--o=" + out, "--e=" + work("ErrorData_1.txt"), "--bw-file=" + throttle, "--relative",
                        "--add-progress", "--xml-output", "--encode", "--port=4433",
                        "--password-file=" + mPasswordFile, "--chk-cancel=" + cancel,
                        "--files-from=" + listFile("File_1", {big}), "/", remote("/Mac")});

        if (c.throttle == "1") {
            // Wait for a progress record, which echoes the throttle.
            QElapsedTimer waited;
            waited.start();
            // Looks every 50 ms for up to 10 seconds. The output file may not exist at first,
            // which readAll() treats as empty.
            while (records(readAll(out), 0).isEmpty() && waited.elapsed() < 10000)
                QThread::msleep(50);
            const QList<Fields> progress = records(readAll(out), 0);
            ASSERT_FALSE(progress.isEmpty());
            // Below 100 percent means the transfer was still under way, so the cancel comes in the
            // middle of it.
            EXPECT_LT(progress.first().value("per").toInt(), 100);
            EXPECT_EQ(progress.first().value("bw_per"), "1");
        } else {
            // Held: the run neither moves nor ends.
            EXPECT_FALSE(process.waitForFinished(1500));
        }
        // In both cases the run must still be alive here; otherwise the exit below would say
        // nothing about the cancel flag.
        EXPECT_EQ(process.state(), QProcess::Running);

        // Swapped in by rename, so the polling process cannot read an empty flag.
        writeWhole(cancel, "3");
        ASSERT_TRUE(process.waitForFinished(10000)) << "the cancel flag stops the run";
        EXPECT_NE(process.exitCode(), 0);
        EXPECT_TRUE(finished(records(readAll(out), 0)).isEmpty()) << "the file was not completed";
        // The stored name must not appear before the content is complete.
        EXPECT_FALSE(QFileInfo::exists(stored("Mac" + big)));
        // Hidden entries are included, so a partial file with a leading dot would be noticed too.
        EXPECT_TRUE(QDir(accountFolder() + "/tmp").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            << "the partial transfer is not left behind";
    }
}

TEST_F(SvvornStandinTest, InjectedFaultsFireOnceThenAreGone)
{
    const QString a = source("a.txt", "one");
    const QString b = source("b.txt", "two");
    // The first fault hits a listing and ends it. The second ends a run after one file. The third
    // adds a line to the output without failing, is good for two runs, and matches "--auth-list2"
    // too because that option contains its text.
    const QJsonArray faults = {
        QJsonObject{{"text", "svvorn: getaddrinfo: Name or service not known"}, {"fail", true}, {"match", "--auth-list2"}},
        QJsonObject{{"text", "io timeout after 900 seconds -- exiting"}, {"fail", true}, {"after_files", 1}},
        QJsonObject{{"text", "Invalid device id"}, {"stream", "output"}, {"count", 2}, {"match", "--auth-list"}},
    };
    mRoot.writeFile("/var/lib/solvane-standin/store/faults.json", QJsonDocument(faults).toJson());

    // The lookup failure ends the first listing, and only the first.
    const RunResult first = run(listing("/"));
    // The failing fault ended the run before anything was printed, so the output fault was not
    // used up and still has its two turns.
    EXPECT_EQ(first.exitCode, 10);
    EXPECT_EQ(first.err.count("svvorn: getaddrinfo"), 1);
    EXPECT_TRUE(first.out.isEmpty());
    const RunResult retried = run(listing("/"));
    // The first fault is spent, and the third now fires for the first time.
    EXPECT_EQ(retried.exitCode, 0);
    EXPECT_FALSE(retried.err.contains("getaddrinfo"));
    EXPECT_TRUE(retried.out.contains("Invalid device id")) << "an output fault that does not end the run";

    // A network fault after the first file: that file is stored, the next is not.
    const QString list = listFile("File_0", {a, b});
    // The upload has no "--auth-list" among its arguments, so the third fault does not take part
    // and its count stays at one.
    const RunResult cut = upload(list, "/Mac");
    EXPECT_EQ(cut.exitCode, 10);
    EXPECT_TRUE(cut.err.contains("io timeout after")) << cut.err.constData();
    // One finished record and one stored file have to agree: what was reported as done before the
    // cut is really there.
    EXPECT_EQ(finished(records(cut.out, 0)).size(), 1);
    EXPECT_TRUE(QFileInfo::exists(stored("Mac" + a)));
    EXPECT_FALSE(QFileInfo::exists(stored("Mac" + b)));

    // The rerun goes through; the counted output fault fires its second time.
    const RunResult rerun = upload(list, "/Mac");
    // The second fault was spent in the run before, so the same command now completes.
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err.constData();
    EXPECT_TRUE(rerun.err.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(stored("Mac" + b)));
    // This is the third fault's second and last turn, after which no entry is left.
    EXPECT_TRUE(run(listing("/")).out.contains("Invalid device id"));
    EXPECT_FALSE(QFileInfo::exists(store() + "/faults.json")) << "the last entry took the file with it";
    // One more listing shows that a spent fault does not come back.
    EXPECT_FALSE(run(listing("/")).out.contains("Invalid device id"));
}

TEST_F(SvvornStandinTest, ArgumentFileFormsRunAndAreLoggedMasked)
{
    // Made directly in the store, so that the listing has exactly one entry to return.
    QDir().mkpath(stored("Docs"));
    // The proxy option carries a user and a password, to show below which part the log hides.
    const QStringList arguments = credentials()
                                  + QStringList{"--proxy=puser:proxysecret@proxy.local:3128", "--timeout=900",
                                                "--auth-list2", "--port=4437", remote("/")};
    // One argument a line, with no quoting; the two runs below read the same file.
    const QString argFile = mRoot.writeFile("/work/ArgData.txt", arguments.join('\n').toUtf8());

    // The executor hands the launch path itself before the argument; the
    // process runner the argument alone.
    for (const QStringList &form : {QStringList{QStringLiteral(SVVORN_STANDIN), "--utf8-cmd=" + argFile},
                                    QStringList{"--utf8-cmd=" + argFile}}) {
        // Both forms must lead to the same listing, whether or not the program's own path comes
        // first.
        const RunResult result = run(form);
        EXPECT_EQ(result.exitCode, 0) << result.err.constData();
        const QList<Fields> entries = records(result.out, 10);
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries.at(0).value("fname"), "Docs");
        EXPECT_EQ(entries.at(0).value("restype"), "D");
    }

    // Two runs make two lines. Trimming removes the final newline, which would otherwise count as
    // a third.
    const QList<QByteArray> lines = readAll(store() + "/runs.jsonl").trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject last = QJsonDocument::fromJson(lines.last()).object();
    // The log keeps the command line as received, here the argument file alone, apart from the
    // arguments read out of that file.
    EXPECT_EQ(last.value("argv").toArray(), QJsonArray{"--utf8-cmd=" + argFile});
    const QJsonArray logged = last.value("arguments").toArray();
    EXPECT_TRUE(logged.contains("--port=4437"));
    EXPECT_TRUE(logged.contains("--password-file=" + mPasswordFile)) << "a path is not a secret";
    // Only the password is replaced; user, host and port stay readable.
    EXPECT_TRUE(logged.contains("--proxy=puser:***@proxy.local:3128"));
    const QJsonArray environment = last.value("env").toArray();
    // SOLVANE_ROOT must be present, which also shows that the child runs against the test's own
    // root.
    EXPECT_TRUE(environment.contains("SOLVANE_ROOT"));
    for (const QJsonValue &name : environment)
        EXPECT_FALSE(name.toString().contains('=')) << "variables are logged by name only";
    // Searches the text of the whole log, so the password would be found in any field of either
    // run.
    EXPECT_FALSE(readAll(store() + "/runs.jsonl").contains("proxysecret"));
}

TEST_F(SvvornStandinTest, BadCommandLinesAreUsageErrors)
{
    // A name for the trace and the arguments added to otherwise valid credentials.
    struct Case {
        const char *name;
        QStringList arguments;
    };
    // Each case breaks one rule. In the argument-file case the named file does not exist, but
    // standing beside other arguments is already the error expected.
    const QList<Case> cases = {
        {"unknown option", {"--frob", "--auth-list2", remote("/")}},
        {"a flag given a value", {"--relative=yes", "--auth-list2", remote("/")}},
        {"a valued option without its value", {"--port", "--auth-list2", remote("/")}},
        {"an argument file beside other arguments", {"--utf8-cmd=" + work("none"), "--auth-list2"}},
        {"no remote operand", {"--auth-list2"}},
        {"a transfer without its list", {"/", remote("/Mac")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString err = work("usage.txt");
        // Removed for each case, so that the message found afterwards was written by this run.
        QFile::remove(err);
        // The "--e" option stands last, behind the mistake, and the message must still reach its
        // file.
        const RunResult result = run(credentials() + c.arguments + QStringList{"--e=" + err});
        ASSERT_TRUE(result.finished);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(readAll(err).contains(": syntax or usage error")) << readAll(err).constData();
        // A wrong command line must not yield records that a caller could take for a result.
        EXPECT_TRUE(result.out.isEmpty());
    }
}

TEST_F(SvvornStandinTest, FileProblemsAreErrorLinesAndTheRunGoesOn)
{
    const QString good = source("good.txt", "fine");
    // file() only gives the path, so nothing exists there.
    const QString missing = mRoot.file("/home/alice/docs/gone.txt");
    const QString fifo = mRoot.file("/home/alice/docs/pipe");
    // A named pipe would block whoever opens it for reading until a writer comes, so the upload
    // has to recognise it before opening.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // The good file stands last: it can be stored only if the run got past both problems.
    const RunResult result = upload(listFile("File_0", {missing, fifo, good}), "/Mac");
    EXPECT_EQ(result.exitCode, 0) << "per-file errors do not fail the run";
    EXPECT_TRUE(result.err.contains(("IOERROR: [" + missing + "], :Reason: No such file or directory").toUtf8()))
        << result.err.constData();
    // The skipped pipe is a notice in the output, while the missing file is an error line.
    EXPECT_TRUE(result.out.contains(("skipping non-regular file \"" + fifo + "\"").toUtf8()));
    const QList<Fields> done = finished(records(result.out, 0));
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ("/" + done.at(0).value("fname"), good);

    // A restore of an entry the account does not hold, and one whose way
    // into the target passes a symbolic link: error lines, nothing written
    // outside the target.
    const QString target = mRoot.makeDir("/restore");
    const QString elsewhere = mRoot.makeDir("/elsewhere");
    // The link takes the name of the first folder in the file's path, so a restore that followed
    // it would write into "elsewhere".
    ASSERT_TRUE(QFile::link(elsewhere, target + "/" + good.section('/', 1, 1)));
    const RunResult restore = run({"--relative", "--xml-output", "--encode", "--password-file=" + mPasswordFile,
                                   "--files-from=" + listFile("SourceA", {"/not/there.txt", good}), remote("/Mac"),
                                   target});
    EXPECT_EQ(restore.exitCode, 0);
    // An entry missing from the account is an SFERROR, while a problem in the local target is an
    // IOERROR.
    EXPECT_TRUE(restore.err.contains("SFERROR: [/not/there.txt], :Reason: No such file or directory"))
        << restore.err.constData();
    EXPECT_TRUE(restore.err.contains(("IOERROR: [" + good + "]").toUtf8()));
    // An error line alone would not prove it; the empty folder shows that nothing was written
    // through the link.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(SvvornStandinTest, SplitWritesCutACharacterBetweenTwoWrites)
{
    // The folder name has two characters that take two bytes each in UTF-8, which gives the split
    // a place to cut.
    QDir().mkpath(stored("\u00e9t\u00e9"));
    // The same listing without a split is the reference for the joined pieces.
    const QByteArray whole = run(listing("/")).out;
    ASSERT_FALSE(whole.isEmpty());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With these two variables the program cuts its output inside a character and waits 400 ms,
    // long enough for the pieces to arrive as separate reads.
    environment.insert("SVVORN_SPLIT_WRITES", "1");
    environment.insert("SVVORN_SPLIT_PAUSE_MS", "400");
    QProcess process;
    start(process, listing("/"), environment);
    QList<QByteArray> chunks;
    // Ends when the process has closed its output or when nothing came for 5 seconds.
    while (process.waitForReadyRead(5000))
        chunks.append(process.readAllStandardOutput());
    // waitForFinished() returns false for a process that has already ended, so the state is asked
    // first.
    ASSERT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 0);
    // Picks up output that arrived after the last successful wait.
    if (process.bytesAvailable() > 0)
        chunks.append(process.readAllStandardOutput());
    ASSERT_GE(chunks.size(), 2);
    // The top two bits are 11 in a lead byte and 10 in a continuation byte. The character é is C3
    // A9: C3 & C0 gives C0, as wanted, while A9 & C0 gives 80.
    EXPECT_EQ((uchar(chunks.first().back()) & 0xC0), 0xC0) << "the first write ends on a lead byte";
    // However the output was cut, no byte may be lost or doubled.
    EXPECT_EQ(chunks.join(), whole);
}

} // namespace

namespace {

TEST_F(SvvornStandinTest, SearchListsEveryItemBelowAFolderWithItsWholePath)
{
    const QString a = source("a.txt", "one");
    const QString c = source("sub/c.txt", "sea");
    ASSERT_EQ(upload(listFile("File_0", {a, c}), "/Mac").exitCode, 0);
    // Another content for a.txt alone, so the search has to show version 2 there beside the
    // untouched c.txt.
    source("a.txt", "two!");
    ASSERT_EQ(upload(listFile("File_0", {a}), "/Mac").exitCode, 0);
    const QString folder = "/Mac" + QFileInfo(a).path();

    // The process runner's form: everything in the argument file.
    const QString out = work("OutData.txt");
    // The operand has to stay the last entry, because the missing-folder search below replaces it
    // through last().
    const QStringList search = {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--proxy=",
                                "--password-file=" + mPasswordFile, "--file", "--o=" + out, "--port=4433",
                                remote(folder + "/")};
    const QString argFile = mRoot.writeFile("/work/ArgData.txt", search.join('\n').toUtf8());
    const RunResult files = run({"--utf8-cmd=" + argFile});
    ASSERT_EQ(files.exitCode, 0) << files.err.constData();
    const QList<Fields> found = records(readAll(out), 1);
    ASSERT_EQ(found.size(), 2);
    // The search gives the whole path from the account's top, where the listing gives the bare
    // name.
    EXPECT_EQ(found.at(0).value("fname"), folder + "/a.txt");
    EXPECT_EQ(found.at(0).value("file_ver"), "2");
    EXPECT_EQ(found.at(0).value("size"), "4");
    EXPECT_EQ(found.at(1).value("fname"), folder + "/sub/c.txt");
    EXPECT_EQ(found.at(1).value("restype"), "F");

    // Without "--file" the folders come too, ending with "/".
    QStringList withFolders = search;
    // Without "--o" the records go to standard output, which is why the next line reads them from
    // the run's result.
    withFolders.removeAll("--file");
    withFolders.removeAll("--o=" + out);
    const QList<Fields> all = records(run(withFolders).out, 1);
    // The two files and the folder "sub", which stands between them, ahead of its own content.
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all.at(1).value("fname"), folder + "/sub/");
    EXPECT_EQ(all.at(1).value("restype"), "D");

    // A folder the account does not hold.
    QStringList missing = withFolders;
    // Replaces the operand and keeps the other search options.
    missing.last() = remote("/Mac/nowhere/");
    const RunResult none = run(missing);
    // A missing folder counts as an empty result with an error line, not as a failed run.
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(records(none.out, 1).isEmpty());
    EXPECT_TRUE(none.err.contains("Path not Found")) << none.err.constData();
}

} // namespace

namespace {

TEST_F(SvvornStandinTest, PagedTrashSearchGivesPagesAfterARowAndMatchesItsKey)
{
    // The files are given out of sorted order on purpose, with sub/c.txt before sub/bb.dat, so the
    // pages show which order the search uses.
    QStringList files;
    for (const char *name : {"a.txt", "b.txt", "sub/c.txt", "sub/bb.dat", "z.txt"})
        files << source(QString::fromLatin1(name), name);
    ASSERT_EQ(upload(listFile("File_0", files), "/Mac").exitCode, 0);
    const QString folder = "/Mac" + QFileInfo(files.first()).path();
    QStringList items;
    // Turns a source path into a delete entry. Cutting the docs path leaves "/sub/c.txt", the
    // remote folder goes in front, and mid(1) drops the first slash, because entries are relative
    // to the account's top.
    for (const QString &f : files)
        items << (folder + f.mid(QFileInfo(files.first()).path().size())).mid(1);
    const RunResult moved = run(credentials() + QStringList{"--delete-items", "--no-relative", "--timeout=900",
                                                            "--files-from=" + listFile("Delete", items), "--port=4433",
                                                            remote("/")});
    ASSERT_EQ(moved.exitCode, 0) << moved.err.constData();

    // Fetches the trash rows after the given row id, up to the limit, and returns the names below
    // the folder together with their row ids. The text after "home" is a folder followed by the
    // search key.
    const auto page = [&](qint64 after, int limit, const QString &rootAndKey) {
        QStringList names, refs;
        const RunResult r = run(credentials() + QStringList{"--timeout=900", "--file", "--search", "--trash",
                                                            QStringLiteral("--rowid=%1").arg(after),
                                                            QStringLiteral("--limit=%1").arg(limit), "--port=4433",
                                                            remote(rootAndKey)});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        for (const Fields &f : records(r.out, 1)) {
            names << f.value("fname").mid(folder.size() + 1);
            refs << f.value("ref_id");
            // The flag tells trash items from live ones in the record itself.
            EXPECT_EQ(f.value("in_trash"), "1");
        }
        return std::make_pair(names, refs);
    };
    // Everything, two rows a page, each page after the last row id seen.
    EXPECT_EQ(page(0, 2, "/*"), std::make_pair(QStringList{"a.txt", "b.txt"}, QStringList{"1", "2"}));
    // Row ids follow the sorted paths and not the upload order: bb.dat is 3 and c.txt is 4. The
    // last id of one page is the start of the next, so no row is given twice.
    EXPECT_EQ(page(2, 2, "/*"), std::make_pair(QStringList{"sub/bb.dat", "sub/c.txt"}, QStringList{"3", "4"}));
    // Five rows at two a page leave one for the third; asking after row 5 then gives an empty
    // page, by which a caller knows the end.
    EXPECT_EQ(page(4, 2, "/*").first, QStringList{"z.txt"});
    EXPECT_TRUE(page(5, 2, "/*").first.isEmpty());
    // A key: part of the name, or a pattern; a blank below a folder.
    EXPECT_EQ(page(0, 1000, "/b").first, (QStringList{"b.txt", "sub/bb.dat"}));
    // In the check above, "b" finds b.txt and bb.dat but not sub/c.txt, so the folder's name does
    // not count. Here the star makes the key a pattern for the name, whatever folder the file is
    // in.
    EXPECT_EQ(page(0, 1000, "/*.txt").first, (QStringList{"a.txt", "b.txt", "sub/c.txt", "z.txt"}));
    EXPECT_EQ(page(0, 1000, folder + "/sub/ ").first, (QStringList{"sub/bb.dat", "sub/c.txt"}));
    // The live side holds none of them.
    const RunResult live = run(credentials() + QStringList{"--file", "--search", "--rowid=0", "--limit=1000",
                                                           "--port=4433", remote("/*")});
    // The same search without "--trash" finds nothing, so the delete moved the files and did not
    // copy them.
    EXPECT_TRUE(records(live.out, 1).isEmpty());
}

} // namespace

namespace {

// The trash commands that name a device act on that device's items only:
// a put back reports each item from the account's top with the device's
// folder on the server in front, and a "/" line of an empty trash stands
// for the device's whole trash.
TEST_F(SvvornStandinTest, TrashCommandsWithADeviceActOnItsItemsOnly)
{
    // Written straight into the store, each in a top folder of its own, so that whole folders can
    // be put in the trash by name.
    for (const char *path : {"Documents/a.txt", "Music/b.mp3", "Pictures/c.jpg", "Notes/d.txt"}) {
        QDir().mkpath(QFileInfo(stored(path)).path());
        QFile f(stored(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(path);
    }
    QVariantMap record = PropertyList::readDictionary(accountFolder() + "/account.plist");
    // Only the first device is recorded, with its folder on the server. That name is expected in
    // front of the path when its items are put back.
    record.insert("devices", QVariantList{QVariantMap{{"device_id", "DEVA0000"}, {"server_root", "dev_DEVA0000"}}});
    ASSERT_TRUE(PropertyList::writeFile(accountFolder() + "/account.plist", record));
    // The ids are passed wrapped, with four characters on either side of the plain id.
    const QString mine = "wrapDEVA0000wrap", other = "wrapDEVB0000wrap";
    // Runs one trash command on the given lines. An empty device leaves the option out altogether
    // instead of passing it empty.
    const auto trashCommand = [&](const QString &option, const QString &device, const QStringList &lines) {
        QStringList args = credentials() + QStringList{option, "--timeout=900"};
        if (!device.isEmpty())
            args << "--device-id=" + device;
        return run(args + QStringList{"--files-from=" + listFile("Items", lines), "--port=4433", remote("/")});
    };
    // Three folders go to the trash for the first device and one for the second, so later commands
    // have something of their own and something foreign to meet.
    ASSERT_EQ(trashCommand("--delete-items", mine, {"Documents", "Music", "Notes"}).exitCode, 0);
    ASSERT_EQ(trashCommand("--delete-items", other, {"Pictures"}).exitCode, 0);

    // Another device's item is not this device's to put back.
    const RunResult put = trashCommand("--moveto-original", mine, {"Documents", "Pictures"});
    ASSERT_EQ(put.exitCode, 0) << put.err.constData();
    const QList<Fields> moved = records(put.out, 1);
    // Fatal, because first() is called on the list next.
    ASSERT_FALSE(moved.isEmpty());
    EXPECT_EQ(moved.first().value("fname"), "/dev_DEVA0000/Documents");
    // The foreign item is an error of its own, while the device's own item in the same list is
    // still put back.
    EXPECT_TRUE(put.err.contains("IOERROR: [Pictures]")) << put.err.constData();
    EXPECT_TRUE(QFileInfo::exists(stored("Documents/a.txt")));
    EXPECT_FALSE(QFileInfo::exists(stored("Pictures/c.jpg")));
    // Without a device the item is reported from the top.
    const RunResult back = trashCommand("--moveto-original", QString(), {"Notes"});
    // "Notes" was put in the trash under the first device and comes back without naming one, so
    // leaving the device out does not limit the command.
    ASSERT_FALSE(records(back.out, 1).isEmpty());
    EXPECT_EQ(records(back.out, 1).first().value("fname"), "/Notes");

    // "/" empties this device's trash and leaves the other's.
    const RunResult emptied = trashCommand("--empty-trash", mine, {"/"});
    // By now "Music" of the first device and "Pictures" of the second are left in the trash.
    ASSERT_EQ(emptied.exitCode, 0) << emptied.err.constData();
    EXPECT_TRUE(emptied.err.isEmpty()) << emptied.err.constData();
    const QString trashFiles = accountFolder() + "/trash/files/";
    EXPECT_FALSE(QFileInfo::exists(trashFiles + "Music"));
    EXPECT_TRUE(QFileInfo::exists(trashFiles + "Pictures/c.jpg"));
    // The record names the folder that was removed, not the "/" that was asked for.
    EXPECT_EQ(records(emptied.out, 1).first().value("fname"), "Music");
}

} // namespace

namespace {

// The same number serves as user id and group id.
constexpr uid_t kAccountUser = 65534;

// The stand-in run as the account's user, as the application runs it.
RunResult runAsAccountUser(const QStringList &arguments)
{
    QProcess process;
    // Runs in the child between fork and exec, so the test process itself stays root.
    process.setChildProcessModifier([] {
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. If a step fails, _exit ends the child at once, so the program is not run as root
        // by mistake and the parent's exit handlers are not run in the child.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kAccountUser) != 0 || ::setuid(kAccountUser) != 0)
            ::_exit(126);
    });
    process.start(QStringLiteral(SVVORN_STANDIN), arguments);
    RunResult result;
    // If the process did not start, the long wait is left out and finished stays false.
    result.finished = process.waitForStarted(5000) && process.waitForFinished(30000);
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The account user's own password file, in a folder only that user can
// open; empty when it could not be handed over.
QString accountUserPasswordFile(TestRoot &root)
{
    // A second folder is needed because "/run/secrets" is closed to everyone but the user running
    // the tests.
    const QByteArray secrets = QFile::encodeName(root.makeDir("/run/usersecrets"));
    const QString password = root.writeFile("/run/usersecrets/pw", kPassword);
    const QByteArray file = QFile::encodeName(password);
    // The chain stops at the first call that fails. Folder and file both change owner, since the
    // account's user has to enter the one and read the other.
    const bool handed = ::chown(secrets.constData(), kAccountUser, kAccountUser) == 0
                        && ::chmod(secrets.constData(), 0700) == 0
                        && ::chown(file.constData(), kAccountUser, kAccountUser) == 0
                        && ::chmod(file.constData(), 0600) == 0;
    return handed ? password : QString();
}

} // namespace

// The account's store belongs to its folder's owner: what a root run (the
// daemon's backup) stored there, whatever its umask, the owner's own run
// can move to the trash. An item that cannot be moved is that item's
// failure, never "deleted", and the others go on.
TEST_F(SvvornStandinTest, TheAccountsUserDeletesWhatRootStoredAndAnItemThatStaysIsItsFailure)
{
    // Only root can hand files over and change the user of a process, so an ordinary test run
    // leaves the test out.
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to the account's user needs root";
    // The account's user has to pass through the test's root folder to reach the store and the
    // lists.
    ASSERT_EQ(::chmod(QFile::encodeName(mRoot.path()).constData(), 0755), 0);
    // Done before the backup. Only the folder itself is handed over; what root stores in it
    // afterwards has to follow that owner by the program's own doing.
    ASSERT_EQ(::chown(QFile::encodeName(accountFolder()).constData(), kAccountUser, kAccountUser), 0);
    QStringList files;
    for (const char *name : {"a.txt", "held/b.txt"})
        files << source(QString::fromLatin1(name), name);
    const QString list = listFile("File_0", files);
    // The daemon's runs as root, with a umask that keeps everyone else out.
    const mode_t previous = ::umask(077);
    // The child inherits the narrow umask. The list was written before the change, and the old
    // value is back before the next ASSERT, so a failure cannot leave the umask changed for later
    // tests.
    const RunResult backedUp = upload(list, "/Mac");
    ::umask(previous);
    ASSERT_EQ(backedUp.exitCode, 0) << backedUp.err.constData();
    const QString folder = "/Mac" + QFileInfo(files.first()).path();
    // The same form for two uses, without a leading slash: as entries of the delete list and as
    // arguments of stored().
    const QString a = (folder + "/a.txt").mid(1), b = (folder + "/held/b.txt").mid(1);
    ASSERT_TRUE(QFileInfo::exists(stored(a)));
    // The folder holding b.txt cannot be changed, even by its owner.
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(stored(b)).path()).constData(), 0555), 0);

    // The other password file is closed to this user, so the run gets one of its own.
    const QString password = accountUserPasswordFile(mRoot);
    ASSERT_FALSE(password.isEmpty());
    // The item that can be moved and the one that cannot are in one list, to show that the second
    // does not undo or stop the first.
    const RunResult deleted = runAsAccountUser({"--delete-items", "--encode", "--xml-output", "--password-file=" + password,
                                                "--files-from=" + listFile("Delete", {a, b}), "--port=4433", remote("/")});
    ::chmod(QFile::encodeName(QFileInfo(stored(b)).path()).constData(), 0755);
    ASSERT_TRUE(deleted.finished);
    EXPECT_EQ(deleted.exitCode, 0) << deleted.err.constData();

    // Gone from the files and present in the trash: moved, not lost.
    EXPECT_FALSE(QFileInfo::exists(stored(a))) << deleted.err.constData();
    EXPECT_TRUE(QFileInfo::exists(accountFolder() + "/trash/files/" + a)) << deleted.err.constData();
    EXPECT_TRUE(QFileInfo::exists(stored(b)));
    // Collects the lines that report a deleted item. The closing total also contains the word
    // "deleted" but no "fname", so the second condition keeps it out.
    QStringList reported;
    for (const QString &line : QString::fromUtf8(deleted.out).split('\n'))
        if (line.contains("deleted") && line.contains("fname"))
            reported << line;
    ASSERT_EQ(reported.size(), 1) << deleted.out.constData();
    EXPECT_TRUE(reported.first().contains(a));
    EXPECT_TRUE(deleted.out.contains("tot_items_deleted")) << deleted.out.constData();
    // The failed item must be named in an error line with the system's reason, beside its absence
    // from the deleted ones.
    EXPECT_TRUE(deleted.err.contains(("IOERROR: [" + b + "]").toUtf8())) << deleted.err.constData();
    EXPECT_TRUE(deleted.err.contains("Permission denied")) << deleted.err.constData();
}

// Two engines of the account's user store into one account at once, each
// keeping the store's lock files open for its run: the uploads still take
// turns at the commit and the journal. A root run made the lock files
// first, as the daemon's runs as root do. Every file is stored once and the
// journal numbers its entries 1..n without a gap or a repeat.
TEST_F(SvvornStandinTest, TwoRunsOfTheAccountsUserAtOnceKeepOneJournalWithEveryFileOnce)
{
    // The test changes owners and starts processes under another user id, which takes root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to the account's user needs root";
    ASSERT_EQ(::chmod(QFile::encodeName(mRoot.path()).constData(), 0755), 0);
    // This first file is entry 1 of the journal; the two runs at once have to continue from there.
    const QString first = source("first.txt", "made by root");
    ASSERT_EQ(upload(listFile("Root", {first}), "/Mac").exitCode, 0);
    // Makes sure the lock file really exists before the change of owner, since two runs sharing a
    // file that root made are the point.
    ASSERT_TRUE(QFileInfo::exists(accountFolder() + "/journal.jsonl.lock"));
    // arg() replaces both markers with the same number, giving "65534:65534".
    const QString owner = QStringLiteral("%1:%1").arg(kAccountUser);
    ASSERT_EQ(QProcess::execute("chown", {"-R", owner, accountFolder(), mRoot.path() + "/home/alice"}), 0);

    const QString password = accountUserPasswordFile(mRoot);
    ASSERT_FALSE(password.isEmpty());

    // With 150 files a run there are many commits that can meet; together with the first file the
    // journal must end at 301 entries.
    constexpr int kPerRun = 150;
    std::array<QStringList, 2> lists;
    // Collects every source path for the final comparison, starting with the file root stored.
    QStringList all{first};
    for (int run = 0; run < 2; ++run)
        for (int i = 0; i < kPerRun; ++i) {
            const QString name = QStringLiteral("run%1/f%2.txt").arg(run).arg(i);
            // Names differ between the two runs, and each file holds its own name, so no two
            // uploads are of the same file.
            lists[size_t(run)] << mRoot.writeFile("/home/alice/docs/" + name, name.toUtf8());
        }
    // Needed a second time, because the files just written belong to root again.
    ASSERT_EQ(QProcess::execute("chown", {"-R", owner, mRoot.path() + "/home/alice"}), 0);
    std::array<QProcess, 2> runs;
    // Both are started before either is waited for, which is what makes them overlap.
    // runAsAccountUser() could not be used, because it waits for the end.
    for (int run = 0; run < 2; ++run) {
        runs[size_t(run)].setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kAccountUser) != 0 || ::setuid(kAccountUser) != 0)
                ::_exit(126);
        });
        runs[size_t(run)].start(QStringLiteral(SVVORN_STANDIN),
                                {"--relative", "--xml-output", "--encode", "--timeout=900", "--port=4433",
                                 "--password-file=" + password,
                                 "--files-from=" + listFile(QStringLiteral("User_%1").arg(run), lists[size_t(run)]), "/",
                                 remote("/Mac")});
    }
    for (QProcess &run : runs) {
        ASSERT_TRUE(run.waitForFinished(60000));
        EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().constData();
        // The element's distance from the start of the array is its index, and so selects the list
        // that belongs to this run.
        all += lists[size_t(&run - runs.data())];
    }

    QFile journal(accountFolder() + "/journal.jsonl");
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    // Kept in the order of the journal's lines, so that the numbers can be checked against the
    // position.
    QList<qint64> seqs;
    QStringList names;
    for (const QByteArray &line : journal.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        seqs << entry.value("seq").toInteger();
        // Rejoins the path without empty parts, which removes a leading slash and gives the form
        // of the expected names.
        names << entry.value("fname").toString().section(u'/', 0, -1, QString::SectionSkipEmpty);
    }
    // Compared before the positions: a lost entry or one too many shows here, and the loop below
    // then finds a repeat or a gap.
    ASSERT_EQ(seqs.size(), all.size());
    for (qsizetype i = 0; i < seqs.size(); ++i)
        EXPECT_EQ(seqs.at(i), i + 1);
    QStringList expected;
    for (const QString &file : all) {
        // Source paths begin with a slash, so "/Mac" can go straight in front; dropping the first
        // character gives the path inside the account's files.
        expected << ("/Mac" + file).mid(1);
        EXPECT_TRUE(QFileInfo::exists(stored(expected.last()))) << file.toStdString();
    }
    // Which run commits first is left to chance, so the names are compared sorted. Repeats stay in
    // a sorted list, and a file entered twice would still make it differ.
    names.sort();
    expected.sort();
    EXPECT_EQ(names, expected);
}
