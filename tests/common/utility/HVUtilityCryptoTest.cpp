#include "utility/HVUtility.h"

#include "TestRoot.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <sys/stat.h>

namespace {

const QString kEmptyMd5 = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QByteArray hex(const std::optional<QByteArray> &bytes)
{
    return bytes ? bytes->toHex() : QByteArray("<absent>");
}

} // namespace

TEST(HVUtilityDigest, Md5OfTextsAndFiles)
{
    TestRoot root;
    EXPECT_EQ(HVUtility::md5HashOfString(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(HVUtility::md5HashOfString(QString()), kEmptyMd5);
    EXPECT_EQ(HVUtility::md5HashOfString(QString::fromUtf8("\xc3\xa9")), QStringLiteral("66ddcd97cfdeabb2f6fb8a999b4bc76f"));
    // Only the bytes before a first zero count.
    EXPECT_EQ(HVUtility::md5HashOfString(QStringLiteral("ab") + QChar(0) + QStringLiteral("zz")),
              HVUtility::md5HashOfString(QStringLiteral("ab")));

    const QString hello = root.writeFile(QStringLiteral("/f/hello"), "hello");
    const QString empty = root.writeFile(QStringLiteral("/f/empty"), "");
    // Larger than one read buffer, so the digest must span several reads.
    const QString big = root.writeFile(QStringLiteral("/f/big"), QByteArray(200 * 1024, 'a'));
    EXPECT_EQ(HVUtility::md5HashOfFilePath(hello), QStringLiteral("5d41402abc4b2a76b9719d911017c592"));
    EXPECT_EQ(HVUtility::md5HashOfFilePath(empty), kEmptyMd5);
    EXPECT_EQ(HVUtility::md5HashOfFilePath(big), HVUtility::md5HashOfString(QString(200 * 1024, QLatin1Char('a'))));
    EXPECT_EQ(HVUtility::md5HashOfFilePath(root.file(QStringLiteral("/f"))), kEmptyMd5);

    const QString missing = HVUtility::md5HashOfFilePath(root.file(QStringLiteral("/f/missing")));
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_FALSE(missing.isNull());
}

// Key file K, root user folder R, account user U, as the key set-up leaves
// them in a home H: the stored checksums of K and of U.
class KeyFileChecksums : public ::testing::Test {
protected:
    TestRoot root;
    QString home = root.makeDir(QStringLiteral("/home/bob"));
    QString key = home + QStringLiteral("/keys/EncKeyENCL");
    QString folder = root.makeDir(QStringLiteral("/home/bob/root/alice"));
    QString user = QStringLiteral("alice");

    void SetUp() override
    {
        writeFile(key, "private key bytes");
        writeFile(key + QStringLiteral(".chk"), HVUtility::md5HashOfFilePath(key).toUtf8());
        writeFile(folder + QStringLiteral("/alice.chk"), HVUtility::md5HashOfString(user).toUtf8());
    }
    bool runCheck()
    {
        HVUtility::createTempCheckSumsAt(key, folder, user, home);
        return HVUtility::validateCheckSumsAt(key, folder, user, home);
    }
};

TEST_F(KeyFileChecksums, UnchangedKeyValidatesAndTempFilesArePrivate)
{
    EXPECT_TRUE(runCheck());
    const QString keyTemp = key + QStringLiteral("TEMP.chk");
    const QString userTemp = folder + QStringLiteral("/alicetemp.chk");
    EXPECT_EQ(QFile(keyTemp).size(), 32);
    EXPECT_EQ(modeOf(keyTemp), mode_t(0600));
    EXPECT_EQ(modeOf(userTemp), mode_t(0600));
    // No temporary files of the atomic writes are left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
}

TEST_F(KeyFileChecksums, AnyChangeOrMissingChecksumFails)
{
    ASSERT_TRUE(runCheck());

    writeFile(key, "private key bytez");   // one byte changed
    EXPECT_FALSE(runCheck());
    writeFile(key, "private key bytes");
    EXPECT_TRUE(runCheck());

    QFile::remove(folder + QStringLiteral("/alice.chk"));
    EXPECT_FALSE(runCheck());
    writeFile(folder + QStringLiteral("/alice.chk"), HVUtility::md5HashOfString(user).toUtf8());
    ASSERT_TRUE(runCheck());

    // The key file gone: its temporary checksum is empty and matches nothing.
    QFile::remove(key);
    EXPECT_FALSE(runCheck());
}

TEST_F(KeyFileChecksums, EmptyChecksumsNeverMatchEachOther)
{
    // A key file missing at set-up and at the run: both checksums empty.
    QFile::remove(key);
    writeFile(key + QStringLiteral(".chk"), "");
    EXPECT_FALSE(runCheck());
}

TEST_F(KeyFileChecksums, UnsafeUserNameWritesNothing)
{
    const QString evil = QStringLiteral("../alice");
    HVUtility::createTempCheckSumsAt(key, folder, evil, home);
    EXPECT_FALSE(HVUtility::validateCheckSumsAt(key, folder, evil, home));
    EXPECT_FALSE(QFile::exists(home + QStringLiteral("/root/alicetemp.chk")));
    EXPECT_FALSE(QFile::exists(key + QStringLiteral("TEMP.chk")));
}

// A link the user plants at a checksum file, at the key file or at a folder
// on the way: root neither writes nor reads through it, its target stays as
// it was, and the check fails even where the target would have matched.
TEST_F(KeyFileChecksums, LinksBelowTheHomeAreNeverFollowed)
{
    ASSERT_TRUE(runCheck());
    const QString keyTemp = key + QStringLiteral("TEMP.chk");
    const QString userTemp = folder + QStringLiteral("/alicetemp.chk");
    const QString keyFolder = QFileInfo(key).path();

    struct Case {
        const char *name;
        QString link;                                        // where the link is planted
        std::function<void(const QString &outside)> plant;   // outside: a folder of root's
        QString seenOutside;                                 // a file that must not appear there
    };
    const std::vector<Case> cases{
        // The key file points at a file of root's whose checksum the
        // stored one was made to match.
        {"key file", key,
         [&](const QString &outside) {
             writeFile(outside + QStringLiteral("/secret"), "root's secret");
             QFile::remove(key);
             ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret"), key));
             writeFile(key + QStringLiteral(".chk"), HVUtility::md5HashOfString(QStringLiteral("root's secret")).toUtf8());
         },
         QString()},
        {"key's temporary checksum", keyTemp,
         [&](const QString &outside) {
             writeFile(outside + QStringLiteral("/target"), HVUtility::md5HashOfFilePath(key).toUtf8());
             QFile::remove(keyTemp);
             ASSERT_TRUE(QFile::link(outside + QStringLiteral("/target"), keyTemp));
         },
         QString()},
        {"user's temporary checksum", userTemp,
         [&](const QString &outside) {
             writeFile(outside + QStringLiteral("/target"), HVUtility::md5HashOfString(user).toUtf8());
             QFile::remove(userTemp);
             ASSERT_TRUE(QFile::link(outside + QStringLiteral("/target"), userTemp));
         },
         QString()},
        {"key's stored checksum", key + QStringLiteral(".chk"),
         [&](const QString &outside) {
             writeFile(outside + QStringLiteral("/target"), HVUtility::md5HashOfFilePath(key).toUtf8());
             QFile::remove(key + QStringLiteral(".chk"));
             ASSERT_TRUE(QFile::link(outside + QStringLiteral("/target"), key + QStringLiteral(".chk")));
         },
         QString()},
        // A folder on the way, moved to root's folder and replaced by a
        // link to it, with everything in it still matching.
        {"key folder", keyFolder,
         [&](const QString &outside) {
             ASSERT_TRUE(QDir().rmdir(outside));
             ASSERT_TRUE(QDir().rename(keyFolder, outside));
             QFile::remove(outside + QStringLiteral("/EncKeyENCLTEMP.chk"));
             ASSERT_TRUE(QFile::link(outside, keyFolder));
         },
         QStringLiteral("EncKeyENCLTEMP.chk")},
        {"root user folder", folder,
         [&](const QString &outside) {
             ASSERT_TRUE(QDir().rmdir(outside));
             ASSERT_TRUE(QDir().rename(folder, outside));
             QFile::remove(outside + QStringLiteral("/alicetemp.chk"));
             ASSERT_TRUE(QFile::link(outside, folder));
         },
         QStringLiteral("alicetemp.chk")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from files that validate.
        QDir(home).removeRecursively();
        QDir(root.file(QStringLiteral("/rootonly"))).removeRecursively();
        SetUp();
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(runCheck());
        const QString outside = root.makeDir(QStringLiteral("/rootonly/") + QString::fromLatin1(c.name));
        c.plant(outside);

        QMap<QString, QByteArray> before;
        for (const QString &name : QDir(outside).entryList(QDir::Files))
            before.insert(name, readAll(outside + u'/' + name));

        EXPECT_FALSE(runCheck());
        QMap<QString, QByteArray> after;
        for (const QString &name : QDir(outside).entryList(QDir::Files))
            after.insert(name, readAll(outside + u'/' + name));
        EXPECT_EQ(after, before);
        if (!c.seenOutside.isEmpty()) {
            EXPECT_FALSE(QFile::exists(outside + u'/' + c.seenOutside));
        }
        // The link is still there: refused, not replaced.
        EXPECT_TRUE(QFileInfo(c.link).isSymLink());
    }
}

TEST(HVUtilityChecksumRegistry, WrappersUseTheRegistryPaths)
{
    TestRoot root;
    Program::setKind(ProgramKind::Application);
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    files->resetForTesting();
    files->setSolvaneUserName(QStringLiteral("alice"));
    const QString key = files->pathForApplicationFile(AppFileCode::EncKeyPath) + QStringLiteral("ENCL");
    const QString folder = files->pathForApplicationFile(AppFileCode::RootUserFolder);
    ASSERT_TRUE(key.startsWith(root.path())) << key.toStdString();
    ASSERT_TRUE(folder.startsWith(root.path())) << folder.toStdString();
    writeFile(key, "key");
    writeFile(key + QStringLiteral(".chk"), HVUtility::md5HashOfFilePath(key).toUtf8());
    writeFile(folder + QStringLiteral("/alice.chk"), HVUtility::md5HashOfString(QStringLiteral("alice")).toUtf8());

    HVUtility::createTempCheckSums(QStringLiteral("alice"));
    EXPECT_TRUE(QFile::exists(key + QStringLiteral("TEMP.chk")));
    EXPECT_TRUE(HVUtility::validateCheckSums(QStringLiteral("alice")));
    files->resetForTesting();
}

TEST(HVUtilityEncoding, Base64AndRandomBytes)
{
    EXPECT_EQ(HVUtility::getBase64EncodedStringFromString(QStringLiteral("hello")), QStringLiteral("aGVsbG8="));
    EXPECT_EQ(HVUtility::getBase64EncodedStringFromString(QString::fromUtf8("\xc3\xa9")), QStringLiteral("w6k="));
    // Long input: one line, no breaks every 76 characters.
    const QString encoded = HVUtility::getBase64EncodedStringFromString(QString(100, QLatin1Char('a')));
    EXPECT_EQ(encoded.size(), 136);
    EXPECT_FALSE(encoded.contains(QLatin1Char('\n')));

    const auto a = HVUtility::randomDataOfLength(32);
    const auto b = HVUtility::randomDataOfLength(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32);
    EXPECT_NE(*a, *b);
    ASSERT_TRUE(HVUtility::randomDataOfLength(0));
    EXPECT_TRUE(HVUtility::randomDataOfLength(0)->isEmpty());
    EXPECT_FALSE(HVUtility::randomDataOfLength(-1));
}

TEST(HVUtilityAES, KnownVectorsAndKeyBlocks)
{
    const QString key = QStringLiteral("0123456789abcdef");
    // openssl enc -aes-128-cbc with the key's bytes and a zero IV.
    EXPECT_EQ(hex(HVUtility::AES128Operation(0, "Solvane", key)), QByteArray("b8cdbbdc11220f707d9ac4ff734ef41e"));
    // Short key and IV texts are zero-padded.
    EXPECT_EQ(hex(HVUtility::AES128Operation(0, "Solvane", QStringLiteral("abc"), QStringLiteral("iv"))),
              QByteArray("d0569c8cb4e6df28bfbfed63fef93178"));

    const QByteArray block(16, 'x');
    const auto absentIv = HVUtility::AES128Operation(0, block, key);
    ASSERT_TRUE(absentIv);
    EXPECT_EQ(absentIv->size(), 32);   // a full padding block
    EXPECT_EQ(hex(absentIv), hex(HVUtility::AES128Operation(0, block, key, QString(16, QChar(0)))));
    EXPECT_EQ(hex(absentIv), hex(HVUtility::AES128Operation(0, block, key, QLatin1String(""))));
    EXPECT_NE(hex(absentIv), hex(HVUtility::AES128Operation(0, block, key, QStringLiteral("other iv"))));
    // A key longer than 16 bytes is cut at 16.
    EXPECT_EQ(hex(absentIv), hex(HVUtility::AES128Operation(0, block, key + QStringLiteral("tail"))));

    const auto back = HVUtility::AES128Operation(1, *absentIv, key);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, block);
    EXPECT_EQ(HVUtility::AES128Operation(0, QByteArray(), key)->size(), 16);
}

TEST(HVUtilityAES, FailuresAreAbsent)
{
    const QString key = QStringLiteral("0123456789abcdef");
    const QByteArray cipher = *HVUtility::AES128Operation(0, "some secret text", key);
    // Wrong key: the padding does not check out.
    EXPECT_FALSE(HVUtility::AES128Operation(1, cipher, QStringLiteral("fedcba9876543210")));
    // Not a whole number of blocks, and nothing at all.
    EXPECT_FALSE(HVUtility::AES128Operation(1, cipher.left(20), key));
    EXPECT_FALSE(HVUtility::AES128Operation(1, QByteArray(), key));
    // Neither encryption nor decryption.
    EXPECT_FALSE(HVUtility::AES128Operation(2, "data", key));
}
