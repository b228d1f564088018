/*
 * Checks how HVXMLParserController turns an XML reply into two results: iTemArray(), with one
 * attribute map for each element that has attributes, and ssidIP(), which maps network names to
 * addresses. A test constructs a parser with a document, calls parseXML() and then reads the
 * results. What is collected depends on the process-wide program kind, so the XMLParser fixture
 * selects the application form before each test and the daemon form after it. Further cases cover
 * broken documents, entities and repeated parses.
 */
#include "model/HVXMLParserController.h"

#include "TestRoot.h"
#include "settingskeys/Program.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace {

class XMLParser : public ::testing::Test {
protected:
    void SetUp() override { Program::setKind(ProgramKind::Application); }
    // The program kind outlives the test, so without this step tests that run later in the same
    // process would inherit the kind set here.
    void TearDown() override { Program::setKind(ProgramKind::Daemon); }
};

using Networks = QMap<QString, QString>;

// Parses a document under the current program kind and returns the network map by value, since the
// parser is destroyed when this function ends.
Networks networksOf(const QByteArray &document)
{
    HVXMLParserController parser(document);
    parser.parseXML();
    return parser.ssidIP();
}

// The note element and the first ap have no attributes and therefore add no map. The %20 in the
// first SSID is percent-decoded to a blank, so the key becomes "Home Net".
const QByteArray kDeviceReply = R"(<?xml version="1.0" encoding="UTF-8"?>
<reply status="ok" count="2">
  <ap>
    <SSID>Home%20Net</SSID>
    <ip>192.168.1.10</ip>
  </ap>
  <ap band="5G"><SSID>Office</SSID><ip>10.0.0.2</ip></ap>
  <note/>
  <item name="a" size="1"></item>
</reply>)";

} // namespace

TEST_F(XMLParser, AttributeMapsInDocumentOrder)
{
    HVXMLParserController parser(kDeviceReply);
    parser.parseXML();
    const QList<QVariantMap> expected{
        {{"status", "ok"}, {"count", "2"}},
        {{"band", "5G"}},
        {{"name", "a"}, {"size", "1"}},
    };
    EXPECT_EQ(parser.iTemArray(), expected);
    EXPECT_EQ(parser.ssidIP(), (Networks{{"Home Net", "192.168.1.10"}, {"Office", "10.0.0.2"}}));

    // Attributes on the network elements themselves count too; escaped
    // values come back plain; names are taken as written: a prefix nobody
    // declared is no error, and namespace declarations are attributes.
    HVXMLParserController attributed(
        R"(<r><ap id="1"><SSID enc="pct">N</SSID><ip v="4">1.2.3.4</ip></ap><x:q y:z="a &amp; b"/>)"
        R"(<s xmlns="urn:s" xmlns:t="urn:t" t:u="1"/></r>)");
    attributed.parseXML();
    EXPECT_EQ(attributed.iTemArray(),
              (QList<QVariantMap>{{{"id", "1"}},
                                  {{"enc", "pct"}},
                                  {{"v", "4"}},
                                  {{"y:z", "a & b"}},
                                  {{"xmlns", "urn:s"}, {"xmlns:t", "urn:t"}, {"t:u", "1"}}}));
    EXPECT_EQ(attributed.ssidIP(), (Networks{{"N", "1.2.3.4"}}));
}

TEST_F(XMLParser, NetworkListCases)
{
    struct Case {
        const char *what;
        QByteArray document;
        Networks expected;
    };
    // An entry needs a non-empty SSID and an ip within the same ap. Text is gathered across
    // entities and CDATA and then percent-decoded: %C3%A9 is one letter in two UTF-8 bytes,
    // whereas %FF cannot occur in UTF-8, so the whole text "x%FFy" stays as it is.
    const Case cases[] = {
        {"an ap without ip adds nothing", "<l><ap><SSID>A</SSID></ap><ap><SSID>B</SSID><ip>2.2.2.2</ip></ap></l>",
         {{"B", "2.2.2.2"}}},
        {"an empty SSID adds nothing", "<l><ap><SSID></SSID><ip>1.1.1.1</ip></ap></l>", {}},
        {"the second ap of an SSID wins",
         "<l><ap><SSID>A</SSID><ip>1.1.1.1</ip></ap><ap><SSID>A</SSID><ip>3.3.3.3</ip></ap></l>",
         {{"A", "3.3.3.3"}}},
        {"names are compared with case", "<l><AP><ssid>A</ssid><IP>1.1.1.1</IP></AP></l>", {}},
        {"UTF-8 escapes", "<l><ap><SSID>Caf%C3%A9%20%E2%82%AC</SSID><ip>%31.1.1.1</ip></ap></l>",
         {{QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac"), "1.1.1.1"}}},
        {"plus is no blank", "<l><ap><SSID>a+b</SSID><ip>1.1.1.1</ip></ap></l>", {{"a+b", "1.1.1.1"}}},
        {"the whole text counts, entities and CDATA included",
         "<l><ap><SSID>Tom&amp;Jerry<![CDATA[ <5G>]]></SSID><ip>1.1.1.1</ip></ap></l>",
         {{"Tom&Jerry <5G>", "1.1.1.1"}}},
        {"a bare % is kept as written", "<l><ap><SSID>100%</SSID><ip>1.1.1.1</ip></ap></l>",
         {{"100%", "1.1.1.1"}}},
        {"escapes that are not UTF-8 are kept as written", "<l><ap><SSID>x%FFy</SSID><ip>1.1.1.1</ip></ap></l>",
         {{"x%FFy", "1.1.1.1"}}},
        {"text outside the elements is not taken",
         "<l><ap>noise<SSID>A</SSID>more<ip>1.1.1.1</ip>tail</ap></l>", {{"A", "1.1.1.1"}}},
        {"the texts are cleared after each ap",
         "<l><ap><SSID>A</SSID><ip>1.1.1.1</ip></ap><ap><SSID>B</SSID></ap></l>", {{"A", "1.1.1.1"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(networksOf(c.document), c.expected) << c.what;
}

TEST_F(XMLParser, MalformedDocumentKeepsWhatCameBefore)
{
    // The end tag of i arrives while an ap is still open, which makes the document ill-formed.
    // Network A and k=1 were complete by then and stay. The ap of B never ended, and k=2 lies
    // behind the fault.
    HVXMLParserController parser("<l><ap><SSID>A</SSID><ip>1.1.1.1</ip></ap><i k=\"1\"/><ap><SSID>B</SSID></i>"
                                 "<i k=\"2\"/></l>");
    parser.parseXML();
    EXPECT_EQ(parser.iTemArray(), (QList<QVariantMap>{{{"k", "1"}}}));
    EXPECT_EQ(parser.ssidIP(), (Networks{{"A", "1.1.1.1"}}));

    HVXMLParserController empty(QByteArray{});
    empty.parseXML();
    EXPECT_TRUE(empty.iTemArray().isEmpty());
}

// Nothing outside the document is ever read, and internal entities cannot
// blow it up.
TEST_F(XMLParser, NoExternalEntities)
{
    // The document refers to a real local file twice, through the general entity ext and through
    // the parameter entity pe, which is used inside the DTD itself. The marker text must not turn
    // up in a key, an address or an attribute value; what the parser delivers instead is left
    // open.
    TestRoot root;
    const QString secret = root.writeFile(QStringLiteral("/etc/secret.txt"), "TOPSECRET");
    const QByteArray url = QUrl::fromLocalFile(secret).toEncoded();
    const QByteArray document = "<?xml version=\"1.0\"?>\n<!DOCTYPE l [\n<!ENTITY ext SYSTEM \"" + url
                                + "\">\n<!ENTITY % pe SYSTEM \"" + url + "\">\n%pe;\n]>\n"
                                  "<l><ap><SSID>&ext;N</SSID><ip>1.1.1.1</ip></ap><i v=\"ok\"/></l>";
    HVXMLParserController parser(document);
    parser.parseXML();
    for (auto it = parser.ssidIP().cbegin(); it != parser.ssidIP().cend(); ++it)
        EXPECT_FALSE(it.key().contains(QStringLiteral("TOPSECRET")) || it.value().contains(QStringLiteral("TOPSECRET")));
    for (const QVariantMap &m : parser.iTemArray())
        for (const QVariant &v : m)
            EXPECT_FALSE(v.toString().contains(QStringLiteral("TOPSECRET")));

    // Entity a holds ten letters and each of b to j refers ten times to the one before, so j would
    // expand to 10^10 characters. The test accepts a stopped parse as well as a shortened name,
    // and requires just that a key stays below 1 << 20 = 1048576 characters.
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE l [\n<!ENTITY a \"aaaaaaaaaa\">\n";
    for (char c = 'b'; c <= 'j'; ++c) {
        laughs += "<!ENTITY " + QByteArray(1, c) + " \"";
        for (int i = 0; i < 10; ++i)
            laughs += "&" + QByteArray(1, char(c - 1)) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<l><ap><SSID>&j;</SSID><ip>1.1.1.1</ip></ap></l>";
    HVXMLParserController bomb(laughs);
    bomb.parseXML();
    for (auto it = bomb.ssidIP().cbegin(); it != bomb.ssidIP().cend(); ++it)
        EXPECT_LT(it.key().size(), 1 << 20);
}

TEST_F(XMLParser, ProgramForms)
{
    const QByteArray one = "<l><ap><SSID>A</SSID><ip>1.1.1.1</ip></ap><i k=\"1\"/></l>";

    // The application keeps the document: each parse adds its results again
    // until resetItems(), which leaves the SSID map alone.
    HVXMLParserController app(one);
    app.parseXML();
    app.parseXML();
    // Two parses of the single i element give two equal maps, while the network map still has one
    // entry because the second parse writes the same key A.
    EXPECT_EQ(app.iTemArray().size(), 2);
    app.resetItems();
    EXPECT_TRUE(app.iTemArray().isEmpty());
    EXPECT_EQ(app.ssidIP(), (Networks{{"A", "1.1.1.1"}}));
    // New data replaces the document but not the results collected so far, so B joins A.
    app.setXmlData("<l><ap><SSID>B</SSID><ip>2.2.2.2</ip></ap></l>");
    app.parseXML();
    EXPECT_EQ(app.ssidIP(), (Networks{{"A", "1.1.1.1"}, {"B", "2.2.2.2"}}));
    EXPECT_EQ(app.xmlData(), QByteArray("<l><ap><SSID>B</SSID><ip>2.2.2.2</ip></ap></l>"));

    // The monitor's parser runs once and the document is not kept.
    Program::setKind(ProgramKind::Monitor);
    HVXMLParserController monitor(one);
    monitor.parseXML();
    // The second call finds no document any more and must add nothing, so both counts below stay
    // at 1.
    monitor.parseXML();
    EXPECT_EQ(monitor.iTemArray().size(), 1);
    EXPECT_EQ(monitor.ssidIP().size(), 1);
    EXPECT_TRUE(monitor.xmlData().isEmpty());

    // The daemon collects only the attribute maps.
    Program::setKind(ProgramKind::Daemon);
    HVXMLParserController daemon(one);
    daemon.parseXML();
    EXPECT_EQ(daemon.iTemArray(), (QList<QVariantMap>{{{"k", "1"}}}));
    EXPECT_TRUE(daemon.ssidIP().isEmpty());
    daemon.setMItemArray({{{"x", "y"}}});
    EXPECT_EQ(daemon.iTemArray(), (QList<QVariantMap>{{{"x", "y"}}}));
}
