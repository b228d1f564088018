// The direct update of a destination's catalogue: a batch of stored files
// (or stored paths to delete) goes in one exclusive transaction, names with
// LIKE wildcards, backslashes and apostrophes match only themselves, and an
// entry the catalogue refuses is passed over without taking the others.
#include "TestRoot.h"

#include "catalogue/LocalSVDatabaseWrapper.h"
#include "utility/HVUtility.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

CatalogueEntry entry(const QString &path, qint64 version = 1, const QString &checksum = QString(), qint64 size = 10)
{
    return {path, checksum, QStringLiteral("01/02/2026 10:00:00"), size, version, QStringLiteral("F1"),
            QStringLiteral("Mac"), QStringLiteral("enc-") + path.section(u'/', -1)};
}

class CatalogueMasterUpdateTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        HVUtility::setUserTypeWithDedupState(false);
        folder = root.makeDir(QStringLiteral("/media/alice/Drive")) + QStringLiteral("/.SolvaneCatalogue/alice/");
        LocalSVDatabaseWrapper init;
        init.setIsDedupServer(GetParam());
        ASSERT_TRUE(init.initializeDatabaseAtPath(folder, QStringLiteral("alice"), true));
    }
    bool insert(const QList<CatalogueEntry> &entries, QString *error = nullptr)
    {
        LocalSVDatabaseWrapper w;
        w.setIsDedupServer(GetParam());
        return w.insertIntoMaster(folder, QStringLiteral("alice"), entries, error);
    }
    bool remove(const QStringList &paths)
    {
        LocalSVDatabaseWrapper w;
        w.setIsDedupServer(GetParam());
        return w.deleteFromMaster(folder, QStringLiteral("alice"), paths);
    }
    QStringList column(const QString &sql)
    {
        Database db(folder + QStringLiteral("alice.hvenc"));
        EXPECT_TRUE(db.open());
        QStringList out;
        ResultSet rows = db.executeQuery(sql);
        while (rows.next())
            out << rows.stringForColumnIndex(0);
        return out;
    }
    // Every stored file as "<folder><name>".
    QStringList files()
    {
        return column(QStringLiteral("SELECT d.NAME || f.NAME FROM hvfile f JOIN hvfolder d USING (DIRID) ORDER BY 1"));
    }
    QString hashColumn() const { return GetParam() ? QStringLiteral("CHECKSUM") : QStringLiteral("HASH_VALUE"); }

    TestRoot root;
    QString folder;
};

const QStringList kOddNames{
    QStringLiteral("/Mac/a/1.txt"),      QStringLiteral("/Mac/a_b/2.txt"),    QStringLiteral("/Mac/aXb/3.txt"),
    QStringLiteral("/Mac/a%/4.txt"),     QStringLiteral("/Mac/a\\b/5.txt"),   QStringLiteral("/Mac/it's/6.txt"),
    QStringLiteral("/Mac/a_b/deep/7.txt"), QStringLiteral("/Mac/A/8.txt"),    QStringLiteral("/Mac/x/1_0%.txt"),
    QStringLiteral("/Mac/x/1X0Y.txt"),   QStringLiteral("/Mac/x/it's.txt"),   QStringLiteral("/top.txt"),
};

} // namespace

TEST_P(CatalogueMasterUpdateTest, OddNamesGoInOnceAndDeletesTakeOnlyThemselves)
{
    QList<CatalogueEntry> entries;
    for (const QString &p : kOddNames)
        entries << entry(p, 1, QStringLiteral("sum-") + p.section(u'/', -1));
    ASSERT_TRUE(insert(entries));
    EXPECT_EQ(files().size(), kOddNames.size());
    // Every missing folder once, with its placeholder size and empty date.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM hvfolder WHERE NAME = '''/Mac/a_b/deep/''' AND FILE_SIZE = 1024 "
                                    "AND FILE_LMD = ''")),
              QStringList{QStringLiteral("1")});
    EXPECT_EQ(column(QStringLiteral("SELECT NAME FROM hvfolder WHERE NAME LIKE '%it''s%'")),
              QStringList{QStringLiteral("'/Mac/it's/'")});   // an apostrophe stored once
    EXPECT_EQ(column(QStringLiteral("SELECT NAME FROM hvfile WHERE DIRID = (SELECT DIRID FROM hvfolder WHERE NAME = '''/''')")),
              QStringList{QStringLiteral("'top.txt'")});
    // A deduplicating account keeps the checksum the backup reported.
    EXPECT_EQ(column(QStringLiteral("SELECT %1 FROM hvfile WHERE NAME = '''2.txt'''").arg(hashColumn())),
              QStringList{GetParam() ? QStringLiteral("sum-2.txt") : QString::number(LocalSVDatabaseWrapper::kHashPlaceholder)});

    // Folder deletes by folder boundary: "a_b" never takes "aXb", "a%"
    // never "a", "a\b" only itself; file deletes by exact name.
    ASSERT_TRUE(remove({QStringLiteral("/Mac/a_b/"), QStringLiteral("/Mac/a%/"), QStringLiteral("/Mac/a\\b/"),
                        QStringLiteral("/Mac/x/1_0%.txt"), QStringLiteral("/Mac/x/it's.txt"), QStringLiteral("/top.txt")}));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("'/Mac/A/''8.txt'"), QStringLiteral("'/Mac/a/''1.txt'"),
                                    QStringLiteral("'/Mac/aXb/''3.txt'"), QStringLiteral("'/Mac/it's/''6.txt'"),
                                    QStringLiteral("'/Mac/x/''1X0Y.txt'")}));
    const QStringList folders = column(QStringLiteral("SELECT NAME FROM hvfolder"));
    EXPECT_FALSE(folders.contains(QStringLiteral("'/Mac/a_b/deep/'")));
    EXPECT_FALSE(folders.contains(QStringLiteral("'/Mac/a\\b/'")));
    EXPECT_TRUE(folders.contains(QStringLiteral("'/Mac/aXb/'")));
    EXPECT_TRUE(folders.contains(QStringLiteral("'/'")));
}

TEST_P(CatalogueMasterUpdateTest, SecondCopyUpdatesAndKeepsItsChecksum)
{
    ASSERT_TRUE(insert({entry(QStringLiteral("/Mac/a/c.txt"), 2, QStringLiteral("first"))}));
    CatalogueEntry again = entry(QStringLiteral("/Mac/a/c.txt"), 1, QStringLiteral("second"), 30);
    again.encName = QStringLiteral("enc-new");
    ASSERT_TRUE(insert({again}));
    // Version 1 keeps the stored version; size and encoded name are new.
    EXPECT_EQ(column(QStringLiteral("SELECT FILE_OR_FOLDER || ' ' || FILE_SIZE || ' ' || ENC_NAME || ' ' || %1 FROM hvfile")
                         .arg(hashColumn())),
              QStringList{QStringLiteral("2 30 enc-new ")
                          + (GetParam() ? QStringLiteral("first") : QString::number(LocalSVDatabaseWrapper::kHashPlaceholder))});
    ASSERT_TRUE(insert({entry(QStringLiteral("/Mac/a/c.txt"), 3)}));
    EXPECT_EQ(column(QStringLiteral("SELECT FILE_OR_FOLDER FROM hvfile")), QStringList{QStringLiteral("3")});
    // An entry without its encoded name is left out, the rest goes in.
    CatalogueEntry nameless = entry(QStringLiteral("/Mac/a/d.txt"));
    nameless.encName.clear();
    ASSERT_TRUE(insert({nameless, entry(QStringLiteral("/Mac/a/e.txt"))}));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("'/Mac/a/''c.txt'"), QStringLiteral("'/Mac/a/''e.txt'")}));
}

// One entry the catalogue refuses is passed over; the files before and
// after it in the batch stay in the drive's catalogue.
TEST_P(CatalogueMasterUpdateTest, ARefusedEntryIsPassedOverAndTheRestIsKept)
{
    ASSERT_TRUE(insert({entry(QStringLiteral("/Mac/keep/old.txt"))}));
    {
        // The catalogue refuses to change one name (an update) and to take
        // one new name (an insert that fails other than as a duplicate).
        Database db(folder + QStringLiteral("alice.hvenc"));
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeUpdate(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE UPDATE ON hvfile WHEN OLD.NAME = '''old.txt''' BEGIN SELECT RAISE(ABORT, 'no'); END")));
        ASSERT_TRUE(db.executeUpdate(QStringLiteral(
            "CREATE TRIGGER refuseNew BEFORE INSERT ON hvfile WHEN NEW.NAME = '''bad.txt''' BEGIN SELECT RAISE(FAIL, 'no'); END")));
    }
    EXPECT_TRUE(insert({entry(QStringLiteral("/Mac/new/a_b.txt")), entry(QStringLiteral("/Mac/new/bad.txt")),
                        entry(QStringLiteral("/Mac/new/aXb.txt")), entry(QStringLiteral("/Mac/keep/old.txt"), 2),
                        entry(QStringLiteral("/Mac/new/last.txt"))}));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("'/Mac/keep/''old.txt'"), QStringLiteral("'/Mac/new/''aXb.txt'"),
                                    QStringLiteral("'/Mac/new/''a_b.txt'"), QStringLiteral("'/Mac/new/''last.txt'")}));
    EXPECT_EQ(column(QStringLiteral("SELECT FILE_OR_FOLDER FROM hvfile WHERE NAME = '''old.txt'''")), QStringList{QStringLiteral("1")})
        << "the refused update left the stored row as it was";

    // A delete the catalogue refuses is passed over too.
    {
        Database db(folder + QStringLiteral("alice.hvenc"));
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeUpdate(QStringLiteral(
            "CREATE TRIGGER keepIt BEFORE DELETE ON hvfile WHEN OLD.NAME = '''aXb.txt''' BEGIN SELECT RAISE(ABORT, 'no'); END")));
    }
    EXPECT_TRUE(remove({QStringLiteral("/Mac/new/a_b.txt"), QStringLiteral("/Mac/new/aXb.txt"), QStringLiteral("/Mac/new/last.txt")}));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("'/Mac/keep/''old.txt'"), QStringLiteral("'/Mac/new/''aXb.txt'")}));
    // The catalogue is not left locked: the next batch goes in.
    ASSERT_TRUE(insert({entry(QStringLiteral("/Mac/new/a_b.txt"))}));
    EXPECT_EQ(files().size(), 3);
}

TEST_P(CatalogueMasterUpdateTest, BusyCatalogueChangesNothing)
{
    Database holder(folder + QStringLiteral("alice.hvenc"));
    ASSERT_TRUE(holder.open());
    ASSERT_TRUE(holder.beginTransaction());
    {
        LocalSVDatabaseWrapper w;
        w.setIsDedupServer(GetParam());
        w.setBusyRetrySeconds(0.1);
        EXPECT_FALSE(w.insertIntoMaster(folder, QStringLiteral("alice"), {entry(QStringLiteral("/Mac/a.txt"))}));
    }
    holder.rollback();
    holder.close();
    EXPECT_TRUE(files().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(AccountKinds, CatalogueMasterUpdateTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Dedup" : "Classic"; });
