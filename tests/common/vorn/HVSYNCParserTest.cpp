#include "settingskeys/Program.h"
#include "vorn/HVSYNCParser.h"

#include <gtest/gtest.h>

#include <QList>
#include <QPair>

namespace {

using Pairs = QList<QPair<QString, QString>>;

// Records what the parser hands over, in order.
class RecordingHandler : public DataHandler {
public:
    void Data(const QString &value, const QString &key) override { pairs.append(qMakePair(key, value)); }
    void ClearData() override
    {
        ++clears;
        pairs.clear();
    }
    Pairs pairs;
    int clears = 0;
};

// "key=value" lines, readable in a failure message.
std::string show(const Pairs &pairs)
{
    QString out;
    for (const auto &p : pairs)
        out += p.first + u'=' + (p.second.isNull() ? QStringLiteral("<null>") : u'"' + p.second + u'"') + u'\n';
    return out.toStdString();
}

enum class Kinds { Application, DaemonAndMonitor, All };

struct LineCase {
    const char *name;
    Kinds kinds;
    int option;
    QString line;
    int result;
    Pairs pairs;
};

const QString kZeroColumn = QStringLiteral("              0"); // 14 blanks and "0"

QList<LineCase> lineCases()
{
    const QString nineColumns = "[0][4096][4096][8192][50][1200][00:00:03][U][/docs/a.txt]";
    const QString thirteenColumns =
        "[0][4096][4096][8192][4096][50][1200][00:00:03][U][17][/Studio][x9f][/docs/a.txt]";
    return {
        {"deletion table: two columns", Kinds::All, 4, "[deleted][/docs/a b.txt]", 0,
         {{"op", "deleted"}, {"fname", "/docs/a b.txt"}}},
        {"columns keep the utility's padding; an empty column is empty", Kinds::All, 5, "[   1048576][]", 0,
         {{"quota_used", "   1048576"}, {"files_count", ""}}},
        {"the last key takes the rest of the line", Kinds::All, 5, "[1][2][3]", 0,
         {{"quota_used", "1"}, {"files_count", "2][3"}}},
        {"a last column with ']' in it comes back whole", Kinds::All, 1,
         "[2024/01/02 10:00:00][  12][3][0][/docs/re]port]v2.txt]", 0,
         {{"mod_time", "2024/01/02 10:00:00"},
          {"size", "  12"},
          {"file_ver", "3"},
          {"in_trash", "0"},
          {"fname", "/docs/re]port]v2.txt"}}},
        {"ten pieces gain a column 0 at position 4 (older transfer line)", Kinds::DaemonAndMonitor, 0, nineColumns,
         0,
         {{"offset", "0"},
          {"size", "4096"},
          {"tottrf_sz", "4096"},
          {"tot_sz", "8192"},
          {"cum_size", kZeroColumn},
          {"per", "50"},
          {"rate_trf", "1200"},
          {"remain_time", "00:00:03"},
          {"trf_type", "U"},
          {"fname", "/docs/a.txt"}}},
        {"ten pieces gain the column whatever the table", Kinds::All, 3, "[t][1][2][3][4][5][6][7][8]", 0,
         {{"mod_time", "t"}, {"size", "1"}, {"ver", "2][3][" + kZeroColumn + "][4][5][6][7][8"}}},
        {"application transfer table has thirteen columns", Kinds::Application, 0, thirteenColumns, 0,
         {{"offset", "0"},
          {"size", "4096"},
          {"tottrf_sz", "4096"},
          {"tot_sz", "8192"},
          {"cum_size", "4096"},
          {"per", "50"},
          {"rate_trf", "1200"},
          {"remain_time", "00:00:03"},
          {"trf_type", "U"},
          {"folder_id", "17"},
          {"mpc", "/Studio"},
          {"enc_name", "x9f"},
          {"fname", "/docs/a.txt"}}},
        {"daemon transfer table has ten: the rest goes to fname", Kinds::DaemonAndMonitor, 0, thirteenColumns, 0,
         {{"offset", "0"},
          {"size", "4096"},
          {"tottrf_sz", "4096"},
          {"tot_sz", "8192"},
          {"cum_size", "4096"},
          {"per", "50"},
          {"rate_trf", "1200"},
          {"remain_time", "00:00:03"},
          {"trf_type", "U"},
          {"fname", "17][/Studio][x9f][/docs/a.txt"}}},
        {"application option 8 is the listing table", Kinds::Application, 8, "[t][1][2][0][/a][5][/old]", 0,
         {{"mod_time", "t"},
          {"size", "1"},
          {"file_ver", "2"},
          {"in_trash", "0"},
          {"fname", "/a"},
          {"index", "5"},
          {"fnameOld", "/old"}}},
        {"daemon option 8 is the older search table", Kinds::DaemonAndMonitor, 8, "[rw][1][t][/a]", 0,
         {{"perm", "rw"}, {"size", "1"}, {"mod_time", "t"}, {"fname", "/a"}}},
        {"application option 9 is the older search table", Kinds::Application, 9, "[rw][1][t][/a]", 0,
         {{"perm", "rw"}, {"size", "1"}, {"mod_time", "t"}, {"fname", "/a"}}},
        {"daemon option 9 has no table", Kinds::DaemonAndMonitor, 9, "[rw][1][t][/a]", -1, {}},
        {"an option without a table", Kinds::All, 10, "[a][b]", -1, {}},
        {"fewer columns than the table: nothing handed over", Kinds::All, 1, "[t][1][2][0]", -1, {}},
        {"an empty line", Kinds::All, 4, "", -1, {}},
        {"a one-character line", Kinds::All, 4, "<", -1, {}},
        {"a quoted blank does not split", Kinds::All, 10, R"(<item fname="/My Docs/a b.txt" restype="F" size="12"/>)",
         0, {{"fname", "/My Docs/a b.txt"}, {"restype", "F"}, {"size", "12"}}},
        {"an element closed with ' />' and an empty value", Kinds::All, 10, R"(<q usedquota="" filecount="3" />)", 0,
         {{"usedquota", ""}, {"filecount", "3"}}},
        {"'/>' inside quotes does not end the attribute", Kinds::All, 10, R"(<item fname="a/>b" size="1"/>)", 0,
         {{"fname", "a/>b"}, {"size", "1"}}},
        {"named, hexadecimal and decimal references; an unknown entity stays", Kinds::All, 10,
         R"(<item fname="R&amp;D &#x41;&#65; &copy;.txt"/>)", 0, {{"fname", "R&D AA &copy;.txt"}}},
        {"references beyond 16 bits decode whole", Kinds::All, 10, R"(<item fname="&#128512;&#x1F600;"/>)", 0,
         {{"fname", QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80")}}},
        {"a '>' alone loses the last attribute", Kinds::All, 10, R"(<item a="1" b="2">)", 0, {{"a", "1"}}},
        {"application: text before the element is not a line", Kinds::Application, 10,
         R"(progress: <item fname="/a" size="1"/>)", -2, {}},
        {"daemon and monitor: text before the element is dropped", Kinds::DaemonAndMonitor, 10,
         R"(progress: <item fname="/a" size="1"/>)", 0, {{"fname", "/a"}, {"size", "1"}}},
        {"neither form", Kinds::All, 5, "connection established", -2, {}},
        {"'<' without '>' is neither form in the daemon", Kinds::DaemonAndMonitor, 10, "a < b", -2, {}},
    };
}

QList<ProgramKind> kindsOf(Kinds k)
{
    switch (k) {
    case Kinds::Application:
        return {ProgramKind::Application};
    case Kinds::DaemonAndMonitor:
        return {ProgramKind::Daemon, ProgramKind::Monitor};
    case Kinds::All:
        break;
    }
    return {ProgramKind::Application, ProgramKind::Daemon, ProgramKind::Monitor};
}

class HVSYNCParserTest : public ::testing::Test {
protected:
    void TearDown() override { Program::setKind(ProgramKind::Daemon); }
};

} // namespace

TEST_F(HVSYNCParserTest, ParsesLinesOfBothForms)
{
    for (const LineCase &c : lineCases()) {
        for (ProgramKind kind : kindsOf(c.kinds)) {
            Program::setKind(kind);
            SCOPED_TRACE(std::string(c.name) + " / kind " + std::to_string(int(kind)));
            RecordingHandler h;
            h.pairs.append(qMakePair(QStringLiteral("stale"), QStringLiteral("value")));
            EXPECT_EQ(HVSYNCParser::ParseLineStr(c.line, h, c.option), c.result);
            EXPECT_EQ(h.clears, 1);
            EXPECT_EQ(show(h.pairs), show(c.pairs));
        }
    }
}

TEST_F(HVSYNCParserTest, DecodesEntities)
{
    const struct {
        const char *in;
        QString out;
    } cases[] = {
        {"&lt;a&gt; &quot;b&quot; &apos;c&apos; &amp;", R"(<a> "b" 'c' &)"},
        {"&#x4a;&#x4A;&#74", "JJJ"},                  // either hex case; ";" is optional
        {"&#65536;&#x10FFFF;", QString::fromUcs4(U"\U00010000\U0010FFFF")},
        {"&#0000065;", "A"},
        // Not characters: stay as written.
        {"&#xD800; &#x110000; &#1114112; &#0; &#99999999999999999999;",
         "&#xD800; &#x110000; &#1114112; &#0; &#99999999999999999999;"},
        {"&#; &#x; &#xZ1; &#X41;", "&#; &#x; &#xZ1; &#X41;"}, // no digits (and only a lower-case x)
        {"&copy; &amp;", "&copy; &"},
        {"AT&T", "AT&T"},                                     // no ";" after the "&"
        {"no references", "no references"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        const QString decoded = HVSYNCParser::stringByDecodingXMLEntities(QString::fromUtf8(c.in));
        EXPECT_EQ(decoded, c.out);
        EXPECT_FALSE(decoded.isNull());
    }
}

TEST_F(HVSYNCParserTest, DocumentLinesSkipTheFrame)
{
    for (const char *frame : {R"(<?xml version="1.0" encoding="UTF-8"?>)", R"(<tree message="ok" desc="">)", "</tree>"}) {
        RecordingHandler h;
        EXPECT_EQ(HVSYNCParser::xmlWebParseStringData(frame, h), -2) << frame;
        EXPECT_TRUE(h.pairs.isEmpty());
    }
    RecordingHandler h;
    EXPECT_EQ(HVSYNCParser::xmlWebParseStringData(R"(<item resname="a &amp; b" ver="2"/>)", h), 0);
    EXPECT_EQ(show(h.pairs), show(Pairs{{"resname", "a & b"}, {"ver", "2"}}));
}

TEST_F(HVSYNCParserTest, LocatesAndSplitsAttributes)
{
    const QString line = R"(<item a="x y" b="2"/>)";
    EXPECT_EQ(HVSYNCParser::LocateNextDataLocation(line, 0), 6);   // after "<item "
    EXPECT_EQ(HVSYNCParser::LocateNextDataLocation(line, 6), 14);  // after 'a="x y" '
    EXPECT_EQ(HVSYNCParser::LocateNextDataLocation(line, 14), 20); // after 'b="2"/'
    EXPECT_EQ(HVSYNCParser::LocateNextDataLocation(line, 20), -1); // ">" is the last character
    EXPECT_EQ(HVSYNCParser::LocateNextDataLocation(R"(<a b="1" />)", 9), 0);
    EXPECT_EQ(HVSYNCParser::LocateNextDataLocation(R"(<a b="1">)", 3), 10); // ran off the end
    EXPECT_EQ(HVSYNCParser::LocateNextDataLocation(line, 99), -1);

    QString key;
    QString value;
    EXPECT_EQ(HVSYNCParser::ExtractData("<item ", key, value), -1);
    EXPECT_EQ(HVSYNCParser::ExtractData(R"(size="12" )", key, value), 0);
    EXPECT_EQ(key, "size");
    EXPECT_EQ(value, "12");
    EXPECT_EQ(HVSYNCParser::ExtractData("k=", key, value), 0);
    EXPECT_EQ(key, "k");
    EXPECT_TRUE(value.isNull()); // too short to hold a quoted value
}

TEST_F(HVSYNCParserTest, TablesDependOnTheProgram)
{
    Program::setKind(ProgramKind::Application);
    EXPECT_EQ(HVSYNCParser::HeadderForType(0)->size(), 13);
    EXPECT_EQ(HVSYNCParser::HeadderForType(9), (QStringList{"perm", "size", "mod_time", "fname"}));
    EXPECT_FALSE(HVSYNCParser::HeadderForType(10).has_value());
    EXPECT_FALSE(HVSYNCParser::HeadderForType(-1).has_value());
    for (ProgramKind k : {ProgramKind::Daemon, ProgramKind::Monitor}) {
        Program::setKind(k);
        EXPECT_EQ(HVSYNCParser::HeadderForType(0), HVSYNCParser::HeadderForType(7));
        EXPECT_EQ(HVSYNCParser::HeadderForType(8), (QStringList{"perm", "size", "mod_time", "fname"}));
        EXPECT_FALSE(HVSYNCParser::HeadderForType(9).has_value());
    }
}
