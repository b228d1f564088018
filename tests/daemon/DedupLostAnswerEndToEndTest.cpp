// A file the service stored but whose answer lacked the place or the
// version it was stored under: the account database cannot say where that
// content is, so no row for it goes in (a later copy would link to nowhere)
// and the trace names the file; the rest of the backup is unaffected.
#include "DedupBackupFixture.h"

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

class DedupLostAnswerEndToEnd : public DedupBackupEndToEnd {};

TEST_F(DedupLostAnswerEndToEnd, AStoredFileWhoseAnswerLacksItsPlaceOrVersionGetsNoAccountRow)
{
    const struct {
        const char *name;
        const char *missing;
    } cases[] = {{"lost/no-seek.txt", "complete_seekid"}, {"lost/no-version.txt", "version"}, {"lost/neither.txt", "complete_seekid,version"}};
    QFile answers(store.section('/', 0, -3) + "/unanswered-keys.txt");
    ASSERT_TRUE(answers.open(QIODevice::WriteOnly));
    for (const auto &c : cases) {
        write(c.name, QByteArray("a content of its own: ") + c.name);
        answers.write(QByteArray(c.name) + '\t' + c.missing + '\n');
    }
    answers.close();

    qsizetype mark = 0;
    const QVariantMap done = backup();
    EXPECT_EQ(done.value("completionStatus").toInt(), 0);
    auto [uploaded, linked] = transfers(&mark);
    const QMap<QString, QString> held = accountDatabase();
    EXPECT_EQ(held.size(), 80);
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray text = trace.readAll();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = docs + u'/' + QLatin1String(c.name);
        // It went up, and only the account database lacks it.
        EXPECT_TRUE(uploaded.contains(path));
        EXPECT_FALSE(held.contains(path));
        EXPECT_TRUE(text.contains("LINK-FLOW:backup success info not having complete seekid or checksum or version details "
                                  "for updating server db or to proceed the link {filename = "
                                  + path.toUtf8() + ";"))
            << text.right(4000).toStdString();
    }
}

#endif

} // namespace
