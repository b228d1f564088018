// Checksum lookups in the repository database of a deduplicating account:
// its own rows with their repository number, and the rows whose full-path
// seek id the account database holds too (the attached account file).
#include "filestate/SVServerDatabaseController.h"

#include "TestRoot.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

QVariantMap record(const QString &path, const QString &checksum, const QString &seek, const QString &repo, int version = 1,
                   const QString &softLink = QString())
{
    QVariantMap r{{"FILE_PATH", path}, {"CHECKSUM", checksum}, {"VERSION", version}, {"FULLPATH_SEEKID", seek},
                  {"REPO_NUMBER", repo}};
    if (!softLink.isNull())
        r.insert("SOFT_LINK", softLink);
    return r;
}

class RepositoryLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.makeDir("/home/nobody");
        repository = std::make_shared<SVServerDatabaseController>(kUser, "nobody", SVServerDatabaseController::RepositoryDatabase);
        ASSERT_TRUE(repository->initializeRepoServerDatabase(true));
        // A checksum holding quotes and a bracket: bound, never spliced.
        ASSERT_TRUE(repository->addFilesToServerDBWithFilePathDetails(
            {record("/d/a.txt", "c1", "s1", "r7"), record("/d/it's.txt", "x') OR ('1'='1", "s2", "r8", 3),
             record("/d/l.txt", "c3", "s3", "r7", 1, "1"), record("/e/b.txt", "c4", "s4", "r9", 2),
             record("/e/b2.txt", "c4", "s5", "r9", 5)},
            "nobody", "Online", SVServerDatabaseController::RepositoryDatabase));
    }

    TestRoot root;
    // An account of its own for each test (the registry keeps controllers
    // by account name).
    const QString kUser = QStringLiteral("repolook-%1@example.com")
                              .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()).toLower());
    std::shared_ptr<SVServerDatabaseController> repository;
};

TEST_F(RepositoryLookup, OwnRowsAnswerWithTheirRepositoryNumberAndBoundChecksums)
{
    const QVariantMap found = repository->fetchRecordsFromRepoDBForChecksums(
        {"c1", "x') OR ('1'='1", "c3", "c4", "missing", "'"}, "nobody", "Online");
    // Links are never targets; a miss and a lone quote find nothing.
    EXPECT_EQ(found.keys(), (QStringList{"c1", "c4", "x') OR ('1'='1"}));
    EXPECT_EQ(found.value("c1").toMap(),
              (QVariantMap{{"FILE_PATH", "/d/a.txt"}, {"CHECKSUM_VALUE", "c1"}, {"VERSION", 1}, {"REPO_NUMBER", "r7"}}));
    EXPECT_EQ(found.value("x') OR ('1'='1").toMap().value("FILE_PATH").toString(), "/d/it's.txt");
    // Of two rows with one content the later answers.
    EXPECT_EQ(found.value("c4").toMap().value("FILE_PATH").toString(), "/e/b2.txt");
    EXPECT_EQ(found.value("c4").toMap().value("VERSION").toLongLong(), 5);

    // More checksums than one IN list binds.
    QStringList many{"c1"};
    for (int i = 0; i < 1400; ++i)
        many << QStringLiteral("n%1").arg(i);
    many << "c4";
    EXPECT_EQ(repository->fetchRecordsFromRepoDBForChecksums(many, "nobody", "Online").keys(), (QStringList{"c1", "c4"}));

    // An account controller is no repository.
    auto account = SVServerDatabaseController::controllerForUser(kUser, "nobody");
    ASSERT_TRUE(account);
    EXPECT_TRUE(account->fetchRecordsFromRepoDBForChecksums({"c1"}, "nobody", "Online").isEmpty());
}

TEST_F(RepositoryLookup, JoinedLookupKeepsOnlyRowsTheAccountKnowsBySeekId)
{
    // No account database yet: nothing matches.
    EXPECT_TRUE(repository->fetchMatchedRecordsFromAccountDBAndRepoDBForChecksums({"c1", "c4"}, "nobody", "Online").isEmpty());

    auto account = SVServerDatabaseController::controllerForUser(kUser, "nobody");
    ASSERT_TRUE(account);
    ASSERT_TRUE(account->addFilesToServerDBWithFilePathDetails(
        {QVariantMap{{"FILE_PATH", "/mine/a.txt"}, {"CHECKSUM", "c1"}, {"VERSION", 1}, {"FULLPATH_SEEKID", "s1"}},
         QVariantMap{{"FILE_PATH", "/mine/q.txt"}, {"CHECKSUM", "other"}, {"VERSION", 1}, {"FULLPATH_SEEKID", "s2"}},
         QVariantMap{{"FILE_PATH", "/mine/l.txt"}, {"CHECKSUM", "c3"}, {"VERSION", 1}, {"FULLPATH_SEEKID", "s3"}}},
        "nobody", "Online", SVServerDatabaseController::AccountDatabase));

    const QVariantMap found = repository->fetchMatchedRecordsFromAccountDBAndRepoDBForChecksums(
        {"c1", "c3", "c4", "x') OR ('1'='1"}, "nobody", "Online");
    // c4's seek ids are not the account's; c3's row is a link.
    EXPECT_EQ(found.keys(), (QStringList{"c1", "x') OR ('1'='1"}));
    EXPECT_EQ(found.value("c1").toMap(),
              (QVariantMap{{"FILE_PATH", "/d/a.txt"}, {"CHECKSUM_VALUE", "c1"}, {"VERSION", 1}, {"REPO_NUMBER", "r7"}}));
    // The account database is detached again: the next lookup attaches anew.
    EXPECT_EQ(repository->fetchMatchedRecordsFromAccountDBAndRepoDBForChecksums({"c1"}, "nobody", "Online").size(), 1);

    // A link in place of the account file is never followed.
    const QString path = account->accountDBPath();
    account.reset();
    ASSERT_TRUE(QFile::rename(path, path + ".real"));
    ASSERT_TRUE(QFile::link(path + ".real", path));
    EXPECT_TRUE(repository->fetchMatchedRecordsFromAccountDBAndRepoDBForChecksums({"c1"}, "nobody", "Online").isEmpty());
}

} // namespace
