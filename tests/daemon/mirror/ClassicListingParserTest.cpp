// The classic listing file's parse: headers, entry lines and blocks and
// characters that span the chunks the file is read in.
#include "mirror/ClassicListingParser.h"

#include <gtest/gtest.h>

namespace {

TEST(ClassicListingParser, HeadersGiveTheAccountFolder)
{
    const QList<std::pair<QString, QString>> cases{
        {"/data/u1/u1/home/Mac/docs:", "/Mac/docs"},
        {"/data/u1/u1/home/Mac:", "/Mac"},
        {"/data/u1/u1/home:", "/"},
        {"/data:", "/"},
    };
    for (const auto &[line, folder] : cases)
        EXPECT_EQ(ClassicListingParser::folderOfHeader(line), folder) << line.toStdString();
}

TEST(ClassicListingParser, EntryLines)
{
    struct Case {
        QString line;
        bool taken;
        QString path;
        qint64 size;
    };
    const QList<Case> cases{
        {"-rw-r--r-- 1 u g 1234 2026-01-02 10:00 +0000 notes.txt", true, "\\\\Mac\\notes.txt", 1234},
        {"-rw-r--r--  1  u  g   7  2026-01-02  10:00  +0000  two  inner  spaces", true, "\\\\Mac\\two  inner  spaces", 7},
        {"-rw-r--r-- 1 u g 5 2026-01-02 10:00 +0000glued name", true, "\\\\Mac\\glued name", 5},
        {"-rw-r--r-- 1 u g 5 2026-01-02 10:00 +0000 it's", true, "\\\\Mac\\it''s", 5},
        {"-rw-r--r-- 1 u g 5 2026-01-02 10:00 +0000", false, "", 0},     // no name
        {"-rw-r--r-- 1 u g x 2026-01-02 10:00 +0000 bad size", false, "", 0},
        {"drwxr-xr-x 2 u g 4096 2026-01-02 10:00 +0000 folder", false, "", 0},
        {"lrwxrwxrwx 1 u g 4 2026-01-02 10:00 +0000 link", false, "", 0},
        {"total 12", false, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        MirrorListing::Row row;
        ASSERT_EQ(ClassicListingParser::parseEntry("/Mac", c.line, &row), c.taken);
        if (c.taken) {
            EXPECT_EQ(row.path, c.path);
            EXPECT_EQ(row.size, c.size);
            EXPECT_EQ(row.date, "2026-01-02");
        }
    }
}

TEST(ClassicListingParser, BlocksAndCharactersAcrossChunks)
{
    const QByteArray file = QByteArray("/data/u1/u1/home/Mac/docs:\n"
                                       "total 2\n"
                                       "-rw-r--r-- 1 u g 3 2026-01-02 10:00 +0000 caf\xc3\xa9.txt\n"
                                       "-rw-r--r-- 1 u g 4 2026-01-02 10:00 +0000 b.txt\n"
                                       "\n"
                                       "/data/u1/u1/home/backup_restore_logs_do_not_delete:\n"
                                       "-rw-r--r-- 1 u g 9 2026-01-02 10:00 +0000 session.log\n"
                                       "\n"
                                       "/data/u1/u1/home:\n"
                                       "-rw-r--r-- 1 u g 5 2026-01-02 10:00 +0000 top.txt\n");
    const QList<QString> expected{"\\\\Mac\\docs\\caf\u00e9.txt", "\\\\Mac\\docs\\b.txt", "\\\\top.txt"};
    // Every split point: inside the multi-byte character, the blank line
    // between blocks and the last line.
    for (qsizetype cut = 1; cut < file.size(); ++cut) {
        ClassicListingParser parser;
        parser.feed(file.left(cut));
        parser.feed(file.mid(cut));
        parser.finish();
        QList<QString> paths;
        for (const MirrorListing::Row &row : parser.takeRows())
            paths << row.path;
        ASSERT_EQ(paths, expected) << "cut at " << cut;
    }
    ClassicListingParser empty;
    empty.finish();
    EXPECT_TRUE(empty.takeRows().isEmpty());
}

} // namespace
