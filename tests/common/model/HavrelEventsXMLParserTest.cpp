/*
 * Feeds XML replies to HavrelEventsXMLParser and checks what reaches its delegate: attribute maps,
 * listing records and errors. The Recorder delegate stores the callbacks in order of arrival, so a
 * test can compare whole sequences after the parse. The last test needs no delegate and uses
 * readReply(), which returns what was gathered from one reply as a HavrelEventsXMLReply.
 */
#include "model/HavrelEventsXMLParser.h"

#include <gtest/gtest.h>

namespace {

// Keeps each kind of callback in a list of its own. setDelegate receives a plain pointer, so a
// Recorder has to stay alive while a parser delivers to it. The listing flag is the answer to
// takesListingOutput(), and the bytes that come with an error are ignored.
struct Recorder : HavrelEventsXMLParserDelegate {
    bool listing = true;
    QList<QVariantMap> data;
    QList<QVariantList> lists;
    QStringList errors;
    void parsedData(const QVariantMap &d) override { data.append(d); }
    bool takesListingOutput() const override { return listing; }
    void parsedListingOutput(const QVariantList &records) override { lists.append(records); }
    void parseError(const QString &error, const QByteArray &) override { errors.append(error); }
};

QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    QVariantMap m;
    for (const auto &e : entries)
        m.insert(e.first, e.second);
    return m;
}

} // namespace

TEST(HavrelEventsXMLParserTest, ElementsDeliverTheirShapes)
{
    // lists holds one entry for each finished listing, and that entry holds its records. An item
    // gives one record for its attributes and then another for its text under the element's name:
    // x=1 with the text "one" gives {x: 1} and {item: one}. Text of nothing but white space gives
    // no record.
    struct Case {
        const char *name;
        QByteArray xml;
        QList<QVariantMap> data;
        QList<QVariantList> lists;
    } cases[] = {
        {"root attributes once", R"(<root a="1" b="2"/>)", {map({{"a", "1"}, {"b", "2"}})}, {}},
        {"tree with items and text",
         "<tree n=\"t\"><item x=\"1\">one</item>\n  <item x=\"2\"/></tree>",
         {map({{"n", "t"}})},
         {{map({{"x", "1"}}), map({{"item", "one"}}), map({{"x", "2"}})}}},
        {"notification messages",
         "<notification><message1 id=\"a\">Hi</message1><message1 id=\"b\">\n</message1></notification>",
         {},
         {{map({{"id", "a"}}), map({{"message1", "Hi"}}), map({{"id", "b"}})}}},
        {"account configure", R"(<accountconfigure status="ok"/>)", {map({{"status", "ok"}})}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        HavrelEventsXMLParser parser;
        parser.setDelegate(&recorder);
        parser.parseXMLFile(c.xml);
        EXPECT_EQ(recorder.data, c.data);
        EXPECT_EQ(recorder.lists, c.lists);
        EXPECT_TRUE(recorder.errors.isEmpty());
    }
}

TEST(HavrelEventsXMLParserTest, EachParseStartsFromAnEmptyListAndFaultsAreReported)
{
    Recorder recorder;
    HavrelEventsXMLParser parser;
    parser.setDelegate(&recorder);
    const QByteArray reply = R"(<tree><item x="1"/><item x="2"/></tree>)";
    parser.parseXMLFile(reply);
    parser.parseXMLFile(reply);
    ASSERT_EQ(recorder.lists.size(), 2);
    EXPECT_EQ(recorder.lists.at(1).size(), 2);   // not the first reply's records again

    // A delegate that does not take lists gets none; a broken reply ends
    // with an error after what ended before it.
    Recorder quiet;
    quiet.listing = false;
    // The delegate can be exchanged between two parses. The root element is complete, so its map
    // arrives; a second top element after it already breaks the XML rule of a single root, and one
    // error follows.
    parser.setDelegate(&quiet);
    parser.parseXMLFile(R"(<root a="1"></root><tree><item x="1"></tree>)");
    EXPECT_EQ(quiet.data.size(), 1);
    EXPECT_TRUE(quiet.lists.isEmpty());
    EXPECT_EQ(quiet.errors.size(), 1);
}

// One reply read whole, as the callers in the programs take it: the top
// element's attributes, whether a listing ended, every record, the fault.
TEST(HavrelEventsXMLParserTest, AReplyReadWhole)
{
    const HavrelEventsXMLReply tree =
        HavrelEventsXMLParser::readReply(R"(<tree message="SUCCESS"><item resname="a" restype="0"/>text</tree>)");
    EXPECT_EQ(tree.data, map({{"message", "SUCCESS"}}));
    EXPECT_TRUE(tree.listingEnded);
    // The text after the closed item stands directly inside tree, yet its record is named item.
    EXPECT_EQ(tree.records, (QVariantList{map({{"resname", "a"}, {"restype", "0"}}), map({{"item", "text"}})}));
    EXPECT_TRUE(tree.error.isEmpty());

    // The reply breaks off inside a start tag. Without the end of tree the listing does not count
    // as ended, and the caller can tell this from a complete but empty listing.
    const HavrelEventsXMLReply cut = HavrelEventsXMLParser::readReply(R"(<tree message="ERROR" desc="no"><item)");
    EXPECT_EQ(cut.data.value("desc"), "no");   // known from the element's start
    EXPECT_FALSE(cut.listingEnded);
    EXPECT_FALSE(cut.error.isEmpty());

    const HavrelEventsXMLReply root = HavrelEventsXMLParser::readReply("<root><TITLE>Hello</TITLE></root>");
    // This reply is complete, yet listingEnded stays false for a root element, while its text
    // record is still kept.
    EXPECT_FALSE(root.listingEnded);
    EXPECT_EQ(root.records, (QVariantList{map({{"TITLE", "Hello"}})}));
    EXPECT_TRUE(root.firstAttributes().isEmpty());

    // A "<root>" reply whose answer sits on an inner element: every
    // element's attributes in document order, the bare top one left out.
    const HavrelEventsXMLReply login = HavrelEventsXMLParser::readReply(
        R"(<root><login message="SUCCESS" username_sync="a"/><extra k="v"/></root>)");
    EXPECT_TRUE(login.data.isEmpty());
    EXPECT_EQ(login.elementAttributes,
              (QList<QVariantMap>{map({{"message", "SUCCESS"}, {"username_sync", "a"}}), map({{"k", "v"}})}));
    EXPECT_EQ(login.firstAttributes(), map({{"message", "SUCCESS"}, {"username_sync", "a"}}));
}
