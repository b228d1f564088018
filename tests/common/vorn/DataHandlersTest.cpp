#include "settingskeys/Program.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Every text a record's getters show, in one list.
QStringList texts(const FileTransferData &d)
{
    return {d.offset(),   d.size(),     d.tottrf_sz(),        d.tot_sz(),           d.cum_size(),
            d.per(),      d.rate_trf(), d.remain_time(),      d.trf_type(),         d.fname(),
            d.file_ver(), d.mpc(),      d.enc_name(),         d.folder_id(),        d.mod_time(),
            d.chk(),      d.checksum_changed(), d.initial_checksum(), d.version(), d.complete_seekid()};
}
QStringList texts(const VornFileListHandler &d)
{
    return {d.fileName(), d.fileType(), d.fileSize(), d.fileVersion(), d.modificationTime(), d.thumbnail(),
            d.inTrash(),  d.refId(),    d.restype(),  d.size(),        d.file_ver(),         d.thumb(),
            d.fname(),    d.mod_time(), d.in_trash(), d.ref_id()};
}
QStringList texts(const DedupFileIndexData &d)
{
    return {d.mod_time(),    d.size(),     d.file_ver(), d.in_trash(),           d.thumb(),
            d.restype(),     d.index(),    d.fnameold(), d.attrib_ornt(),        d.attrib_star(),
            d.attrib_desc(), d.share_id(), d.fname(),    d.last_recreate_time(), d.fullpath_seekid()};
}
QStringList texts(const SearchData &d)
{
    return {d.ModifiedTime(), d.FileSize(), d.FileVersion(), d.InTrash(),     d.FilePath(),
            d.Permissions(),  d.resType(),  d.FileIndex(),   d.FilePathOld(), d.FileFoundCount()};
}
QStringList texts(const FolderSizeData &d) { return {d.folderSize(), d.totalFilesCount()}; }
QStringList texts(const PropertiesDataHandler &d)
{
    return {d.createTime(), d.modificationTime(), d.accessTime(), d.fileSize(), d.filesCount()};
}
QStringList texts(const QuotaHandlerData &d) { return {d.usedQuota(), d.totalFilesCount(), d.totalQuota()}; }
QStringList texts(const FileTransferRateData &d) { return {d.FileTransferType(), d.FileTransferRate()}; }
QStringList texts(const RenameHandlerData &d)
{
    return {d.operationStatus(), d.oldName(), d.newName(), d.errDesc()};
}
QStringList texts(const VersionData &d) { return {d.fileName(), d.LMD(), d.size(), d.version()}; }
QStringList texts(const PutBackData &d) { return {d.op(), d.fname(), d.totItemsMoved(), d.opEnd()}; }

bool allNull(const QStringList &list)
{
    return std::all_of(list.begin(), list.end(), [](const QString &s) { return s.isNull(); });
}

// Every key any record knows, and a few that none does.
const QStringList kAllKeys = {
    "offset", "size", "tottrf_sz", "tot_sz", "cum_size", "per", "rate_trf", "remain_time", "trf_type", "fname",
    "file_ver", "mpc", "enc_name", "folder_id", "mod_time", "chk", "checksum_changed", "initial_checksum",
    "version", "complete_seekid", "restype", "thumb", "in_trash", "ref_id", "folder_size", "files_count", "index",
    "fnameold", "fnameOld", "attrib_ornt", "attrib_star", "attrib_desc", "share_id", "last_recreate_time",
    "fullpath_seekid", "perm", "files_found", "create_time", "access_time", "quota_used", "usedquota",
    "filecount", "totalquota", "trf_rate", "op_status", "oldname", "newname", "desc", "ver", "op",
    "tot_items_moved", "op_end"};
const QStringList kForeignKeys = {"description", "class", "init", "Fname", "FNAME", "fileName", "mFname",
                                  "mUsedQuota", "fname ", " size", ""};

void feed(DataHandler &h, const QStringList &keys)
{
    for (const QString &k : keys)
        h.Data("42", k);
}

class DataHandlersTest : public ::testing::Test {
protected:
    void TearDown() override { Program::setKind(ProgramKind::Daemon); }
};

} // namespace

TEST_F(DataHandlersTest, FileTransferDataFormsDiffer)
{
    const QString line = "[0][4096][4096][8192][4096][50][1200][00:00:03][U][17][/Studio][x9f][/docs/a.txt]";

    Program::setKind(ProgramKind::Application);
    FileTransferData app;
    ASSERT_EQ(HVSYNCParser::ParseLineStr(line, app, 0), 0);
    EXPECT_EQ(app.folder_id(), "17");
    EXPECT_EQ(app.mpc(), "/Studio");
    EXPECT_EQ(app.enc_name(), "x9f");
    EXPECT_EQ(app.fname(), "/docs/a.txt");
    EXPECT_EQ(app.description(), "mModTime (null) \nmEncFile x9f \nmMPCName /Studio \nmFolderID 17");
    app.Data("1700000000", "mod_time");
    app.Data("abc", "chk");
    app.Data("1", "complete_seekid");
    EXPECT_EQ(app.mod_time(), "1700000000");
    EXPECT_TRUE(app.chk().isNull());
    EXPECT_TRUE(app.complete_seekid().isNull());

    Program::setKind(ProgramKind::Daemon);
    FileTransferData daemon;
    daemon.Data("abc", "chk");
    daemon.Data("1", "complete_seekid");
    daemon.Data("7", "version");
    EXPECT_EQ(daemon.chk(), "abc");
    EXPECT_EQ(daemon.complete_seekid(), "1");
    EXPECT_EQ(daemon.version(), "7");
}

TEST_F(DataHandlersTest, RecordsIgnoreKeysThatAreNotTheirFields)
{
    for (ProgramKind kind : {ProgramKind::Application, ProgramKind::Daemon}) {
        Program::setKind(kind);
        FileTransferData a;
        VornFileListHandler b;
        DedupFileIndexData c;
        SearchData d;
        QuotaHandlerData e;
        PutBackData f;
        for (DataHandler *h : std::initializer_list<DataHandler *>{&a, &b, &c, &d, &e, &f})
            feed(*h, kForeignKeys);
        EXPECT_TRUE(allNull(texts(a)));
        EXPECT_TRUE(allNull(texts(b)));
        EXPECT_TRUE(allNull(texts(c)));
        EXPECT_TRUE(allNull(texts(d)));
        EXPECT_TRUE(allNull(texts(e)));
        EXPECT_TRUE(allNull(texts(f)));
    }
}

TEST_F(DataHandlersTest, FileListEntryFillsBothAccessorSets)
{
    VornFileListHandler h;
    ASSERT_EQ(HVSYNCParser::ParseLineStr(R"(<item fname="/Docs/a &amp; b.jpg" restype="F" size="12" )"
                                         R"(file_ver="3" mod_time="2024/01/02 10:00:00" thumb="1" in_trash="0" )"
                                         R"(ref_id="r9" fileName="/other"/>)",
                                         h, 10),
              0);
    EXPECT_EQ(h.fileName(), "/Docs/a & b.jpg");
    EXPECT_EQ(h.fname(), "/Docs/a & b.jpg");
    EXPECT_EQ(h.fileType(), "F");
    EXPECT_EQ(h.restype(), "F");
    EXPECT_EQ(h.fileSize(), "12");
    EXPECT_EQ(h.fileVersion(), "3");
    EXPECT_EQ(h.modificationTime(), "2024/01/02 10:00:00");
    EXPECT_EQ(h.thumbnail(), "1");
    EXPECT_EQ(h.inTrash(), "0");
    EXPECT_EQ(h.refId(), "r9");
    EXPECT_EQ(h.ref_id(), "r9");
}

TEST_F(DataHandlersTest, SearchDataFormsDiffer)
{
    const QString listing = "[2024/01/02 10:00:00][  12][3][0][/a/new][  5][/a/old]";

    Program::setKind(ProgramKind::Application);
    SearchData app;
    ASSERT_EQ(HVSYNCParser::ParseLineStr(listing, app, 8), 0);
    EXPECT_EQ(app.FilePath(), "/a/new");
    EXPECT_EQ(app.FileIndex(), "  5");
    EXPECT_EQ(app.FilePathOld(), "/a/old"); // the listing table's "fnameOld"
    ASSERT_EQ(HVSYNCParser::ParseLineStr(R"(<r fnameold="/b/old" files_found="9" perm="rw" restype="D"/>)", app, 10), 0);
    EXPECT_EQ(app.FilePathOld(), "/b/old");
    EXPECT_EQ(app.FileFoundCount(), "9");
    EXPECT_EQ(app.Permissions(), "rw");
    EXPECT_EQ(app.resType(), "D");

    Program::setKind(ProgramKind::Daemon);
    SearchData daemon;
    ASSERT_EQ(HVSYNCParser::ParseLineStr(R"(<r fname="/a" size="1" file_ver="2" in_trash="0" mod_time="t" )"
                                         R"(perm="rw" restype="F" index="5" fnameold="/o" fnameOld="/o" files_found="9"/>)",
                                         daemon, 10),
              0);
    EXPECT_EQ(daemon.FilePath(), "/a");
    EXPECT_EQ(daemon.FileSize(), "1");
    EXPECT_EQ(daemon.FileVersion(), "2");
    EXPECT_EQ(daemon.InTrash(), "0");
    EXPECT_EQ(daemon.ModifiedTime(), "t");
    EXPECT_EQ(daemon.Permissions(), "rw");
    EXPECT_EQ(daemon.resType(), "F");
    EXPECT_TRUE(daemon.FileIndex().isNull());
    EXPECT_TRUE(daemon.FilePathOld().isNull());
    EXPECT_TRUE(daemon.FileFoundCount().isNull());
}

TEST_F(DataHandlersTest, QuotaSpellingsFillTheSameFields)
{
    Program::setKind(ProgramKind::Application);
    QuotaHandlerData utility;
    QuotaHandlerData web;
    QuotaHandlerData bracketed;
    ASSERT_EQ(HVSYNCParser::ParseLineStr(R"(<quota quota_used="1048576" files_count="12"/>)", utility, 10), 0);
    ASSERT_EQ(HVSYNCParser::ParseLineStr(R"(<quota usedquota="1048576" filecount="12" totalquota="5368709120"/>)",
                                         web, 10),
              0);
    ASSERT_EQ(HVSYNCParser::ParseLineStr("[1048576][12]", bracketed, 5), 0);
    for (const QuotaHandlerData *q : {&utility, &web, &bracketed}) {
        EXPECT_EQ(q->usedQuota(), "1048576");
        EXPECT_EQ(q->totalFilesCount(), "12");
    }
    EXPECT_EQ(web.totalQuota(), "5368709120");
    EXPECT_TRUE(utility.totalQuota().isNull());
}

TEST_F(DataHandlersTest, VersionSizeIsANumber)
{
    Program::setKind(ProgramKind::Application);
    VersionData v;
    v.setSize("keep me");
    v.Data("   5368709120", "size");
    EXPECT_EQ(v.SizeinBytes(), 5368709120.0);
    EXPECT_EQ(v.size(), "keep me");

    ASSERT_EQ(HVSYNCParser::ParseLineStr("[2024/01/02 10:00:00][  1234][2]", v, 3), 0);
    EXPECT_EQ(v.LMD(), "2024/01/02 10:00:00");
    EXPECT_EQ(v.version(), "2");
    EXPECT_EQ(v.SizeinBytes(), 1234.0);
    EXPECT_TRUE(v.size().isNull()); // cleared by the parser, not filled by it

    const struct {
        const char *text;
        double value;
    } numbers[] = {{"12.5e2 bytes", 1250}, {"-3", -3}, {".5", 0.5}, {"7.", 7},  {"1e", 1},
                   {"\t 42", 42},          {"abc", 0}, {"", 0},     {"+", 0},   {"1,5", 1}};
    for (const auto &n : numbers)
        EXPECT_EQ(VersionData::leadingDecimalNumber(QString::fromUtf8(n.text)), n.value) << n.text;
}

TEST_F(DataHandlersTest, NamedKeyRecordsMapTheirKeys)
{
    Program::setKind(ProgramKind::Application);
    FolderSizeData size;
    ASSERT_EQ(HVSYNCParser::ParseLineStr("[  4096][  3]", size, 6), 0);
    EXPECT_EQ(size.folderSize(), "  4096");
    EXPECT_EQ(size.totalFilesCount(), "  3");

    PropertiesDataHandler props;
    ASSERT_EQ(HVSYNCParser::ParseLineStr(R"(<p create_time="c" mod_time="m" access_time="a" size="1" files_count="2"/>)",
                                         props, 10),
              0);
    EXPECT_EQ(texts(props), (QStringList{"c", "m", "a", "1", "2"}));

    FileTransferRateData rate;
    ASSERT_EQ(HVSYNCParser::ParseLineStr(R"(<r trf_type="U" trf_rate="812"/>)", rate, 10), 0);
    EXPECT_EQ(texts(rate), (QStringList{"U", "812"}));

    RenameHandlerData rename;
    ASSERT_EQ(HVSYNCParser::ParseLineStr(R"(<r op_status="failed" oldname="/a b" newname="/c" desc="exists"/>)",
                                         rename, 10),
              0);
    EXPECT_EQ(texts(rename), (QStringList{"failed", "/a b", "/c", "exists"}));

    PutBackData putBack;
    ASSERT_EQ(HVSYNCParser::ParseLineStr(R"(<m op="moved" fname="/a" tot_items_moved="4" op_end="1"/>)", putBack, 10),
              0);
    EXPECT_EQ(texts(putBack), (QStringList{"moved", "/a", "4", "1"}));

    DedupFileIndexData dedup;
    ASSERT_EQ(HVSYNCParser::ParseLineStr(R"(<i fname="/a" share_id="s" fullpath_seekid="77" attrib_star="1"/>)",
                                         dedup, 10),
              0);
    EXPECT_EQ(dedup.fname(), "/a");
    EXPECT_EQ(dedup.share_id(), "s");
    EXPECT_EQ(dedup.fullpath_seekid(), "77");
    EXPECT_EQ(dedup.attrib_star(), "1");
}

TEST_F(DataHandlersTest, DictionaryRecordKeepsValuesOnlyAfterItsFirstClear)
{
    HVSYNCParserDictionaryData d;
    d.Data("x", "before");
    EXPECT_FALSE(d.dataDictionary().has_value());

    ASSERT_EQ(HVSYNCParser::ParseLineStr(R"(<db type="sqlite" ver="2"/>)", d, 10), 0);
    EXPECT_EQ(d.dataDictionary(), (QVariantMap{{"type", "sqlite"}, {"ver", "2"}}));
    d.Data(QString(), "ver");
    EXPECT_EQ(d.dataDictionary(), (QVariantMap{{"type", "sqlite"}}));
    d.Data("", "empty");
    EXPECT_TRUE(d.dataDictionary()->contains("empty"));

    d.ClearData();
    EXPECT_EQ(d.dataDictionary(), QVariantMap());
    d.setDataDictionary(std::nullopt);
    d.Data("x", "after");
    EXPECT_FALSE(d.dataDictionary().has_value());
}

TEST_F(DataHandlersTest, ClearDataEmptiesEveryField)
{
    for (ProgramKind kind : {ProgramKind::Application, ProgramKind::Daemon}) {
        Program::setKind(kind);
        FileTransferData a;
        VornFileListHandler b;
        DedupFileIndexData c;
        SearchData d;
        FolderSizeData e;
        PropertiesDataHandler f;
        QuotaHandlerData g;
        FileTransferRateData h;
        RenameHandlerData i;
        VersionData j;
        PutBackData k;
        j.setFileName("f");
        j.setSize("s");
        j.setVersionID(3);
        const std::initializer_list<DataHandler *> all = {&a, &b, &c, &d, &e, &f, &g, &h, &i, &j, &k};
        for (DataHandler *r : all)
            feed(*r, kAllKeys);
        EXPECT_FALSE(allNull(texts(a)));
        EXPECT_FALSE(allNull(texts(k)));
        EXPECT_EQ(j.SizeinBytes(), 42.0);

        for (DataHandler *r : all)
            r->ClearData();
        EXPECT_TRUE(allNull(texts(a)));
        EXPECT_TRUE(allNull(texts(b)));
        EXPECT_TRUE(allNull(texts(c)));
        EXPECT_TRUE(allNull(texts(d)));
        EXPECT_TRUE(allNull(texts(e)));
        EXPECT_TRUE(allNull(texts(f)));
        EXPECT_TRUE(allNull(texts(g)));
        EXPECT_TRUE(allNull(texts(h)));
        EXPECT_TRUE(allNull(texts(i)));
        EXPECT_TRUE(allNull(texts(j)));
        EXPECT_TRUE(allNull(texts(k)));
        EXPECT_EQ(j.SizeinBytes(), 0.0);
        EXPECT_FALSE(j.versionID().has_value());
    }
}
