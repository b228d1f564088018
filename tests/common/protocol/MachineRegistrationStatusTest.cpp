// This machine's row of the store's registration table as the store's read
// answers it: what counts as a row, and how the flags the store writes as
// numbers or texts are read.
#include "protocol/MachineRegistrationStatus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Takes an array as an array value and everything else as an object. Text that does not parse
// becomes an empty object without a failure, so a typo in a JSON literal looks like an answer that
// is no list.
QJsonValue content(const char *json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

TEST(MachineRegistrationStatus, OnlyAListWithARowFirstIsAStatus)
{
    // A lone object is refused even with a flag in it, and in "[1, {...}]" the row behind the
    // number is not searched for.
    for (const char *none : {"[]", "{\"dk\": 1}", "[1, {\"dk\": 1}]", "[\"row\"]"})
        EXPECT_FALSE(MachineRegistrationStatus::fromContent(content(none))) << none;
    // A default QJsonValue is null, which stands for an answer with no content.
    EXPECT_FALSE(MachineRegistrationStatus::fromContent(QJsonValue()));

    // The second row says "dk" is "0", so a true disabled flag shows that the first row was read.
    // The blanks in " 2 " do not keep it from counting as deleted.
    const auto status = MachineRegistrationStatus::fromContent(
        content(R"([{"dk": "1", "AddField4": " 2 ", "aname": "boss", "cname": "sub", "hname": "host", "mid": 7,
                     "pname": "alice"}, {"dk": "0"}])"));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->disabled);
    EXPECT_TRUE(status->deletedFromDashboard());
    // The record holds texts: "mid" was sent as the number 7 and comes out as "7". The two flags
    // are not part of it.
    EXPECT_EQ(status->deletionRecord(), (QVariantMap{{"aname", "boss"}, {"cname", "sub"}, {"hname", "host"},
                                                     {"mid", "7"}, {"pname", "alice"}}));
    EXPECT_TRUE(status->text.startsWith("{")) << status->text.toStdString();
}

TEST(MachineRegistrationStatus, FlagsReadAsTheStoreWritesThem)
{
    struct Case {
        const char *row;
        bool disabled, deleted;
    } cases[] = {{R"({})", false, false},
                 {R"({"dk": 0, "AddField4": 0})", false, false},
                 {R"({"dk": 1, "AddField4": 1})", true, true},
                 {R"({"dk": "0", "AddField4": "0"})", false, false},
                 {R"({"dk": true, "AddField4": "x"})", true, false},
                 {R"({"dk": "false", "AddField4": ""})", false, false}};
    // A text is read for its meaning, not for being there: "false" leaves the machine enabled, and
    // "x" is no deletion.
    for (const Case &c : cases) {
        const auto status = MachineRegistrationStatus::fromRow(QJsonDocument::fromJson(c.row).object());
        ASSERT_TRUE(status) << c.row;
        EXPECT_EQ(status->disabled, c.disabled) << c.row;
        EXPECT_EQ(status->deletedFromDashboard(), c.deleted) << c.row;
    }
}

} // namespace
