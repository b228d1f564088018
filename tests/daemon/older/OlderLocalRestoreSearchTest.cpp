// How a row of a local drive's catalogue becomes a line of the utility's
// restore list.
#include "older/OlderLocalRestoreSearch.h"

#include <gtest/gtest.h>

namespace {

QVariantMap row(const QString &mpc, const QString &folderId, const QString &enc, qint64 version = 1,
                const QString &name = QStringLiteral("/docs/a.txt"))
{
    return {{"mpcName", mpc}, {"folderID", folderId}, {"encFilename", enc}, {"VersionInfo", version}, {"FileName", name}};
}

TEST(OlderLocalRestoreSearch, RowsBecomeListLinesAndUnsafeRowsAreLeftOut)
{
    struct Case {
        QVariantMap row;
        qint64 folderVersion;
        std::optional<QString> line;
    };
    const Case cases[] = {
        {row("mpc", "f1", "e1"), 0, QStringLiteral("mpc/f1/e1")},
        // Folder versions: the stored file beside the newest, by its step.
        {row("mpc", "f1", "e1", 5), 3, QStringLiteral("/f1/e1_HVVER002")},
        {row("mpc", "f1", "e1", 15), 3, QStringLiteral("/f1/e1_HVVER012")},
        {row("mpc", "f1", "e1", 3), 3, QStringLiteral("/f1/e1")},
        {row("mpc", "f1", "e1", 40), 3, QStringLiteral("/f1/e1")},
        // A folder row, and parts that would lead out of the drive's folder.
        {row("mpc", "f1", "e1", 1, "/docs/sub/"), 0, std::nullopt},
        {row("..", "f1", "e1"), 0, std::nullopt},
        {row("mpc", "a/b", "e1"), 0, std::nullopt},
        {row("mpc", "f1", ".."), 0, std::nullopt},
        {row("mpc", "f1", ""), 0, std::nullopt},
        {row("mpc", "f1", "e\n1"), 0, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OlderLocalRestoreSearch::lineOf(c.row, c.folderVersion), c.line)
            << c.row.value("mpcName").toString().toStdString() << " " << c.row.value("folderID").toString().toStdString()
            << " " << c.row.value("encFilename").toString().toStdString() << " v" << c.folderVersion;
}

} // namespace
