// The decoding of utility output shared by the runners: UTF-8 with a cut-off
// character held for the next read, Mac OS Roman for bytes that are not
// UTF-8, and the cutting into complete lines.
#include "processes/OutputDecoder.h"

#include <QStringList>

#include <gtest/gtest.h>

using OutputDecoding::Utf8State;

TEST(MacRoman, TableSpotChecks)
{
    struct Case {
        unsigned char byte;
        char32_t code;
    };
    const Case cases[] = {
        {0x41, U'A'},      {0x7F, 0x7F},   {0x80, 0x00C4}, {0x8E, 0x00E9}, {0xA5, 0x2022}, {0xCA, 0x00A0},
        {0xD2, 0x201C},    {0xDB, 0x20AC}, {0xDE, 0xFB01}, {0xF0, 0xF8FF}, {0xF5, 0x0131}, {0xFF, 0x02C7},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OutputDecoding::macRomanToUnicode(c.byte), c.code) << std::hex << int(c.byte);
    // Every byte maps to exactly one character of the BMP.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    EXPECT_EQ(OutputDecoding::fromMacRoman(all).size(), 256);
}

TEST(Utf8Check, ValidCutAndInvalidForms)
{
    struct Case {
        QByteArray bytes;
        Utf8State state;
        qsizetype valid; // for Valid and IncompleteTail
    };
    const Case cases[] = {
        {"", Utf8State::Valid, 0},
        {"plain", Utf8State::Valid, 5},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", Utf8State::Valid, 9},
        {"a\xC3", Utf8State::IncompleteTail, 1},
        {"ab\xE2\x82", Utf8State::IncompleteTail, 2},
        {"\xF0\x9F\x98", Utf8State::IncompleteTail, 0},
        {"\xA5", Utf8State::Invalid, -1},              // a continuation byte first
        {"\xC0\xAF", Utf8State::Invalid, -1},          // overlong
        {"\xE0\x80\xAF", Utf8State::Invalid, -1},      // overlong
        {"\xED\xA0\x80", Utf8State::Invalid, -1},      // surrogate
        {"\xF4\x90\x80\x80", Utf8State::Invalid, -1},  // past U+10FFFF
        {"\xC3(", Utf8State::Invalid, -1},             // broken sequence
        {"caf\xE9 ok", Utf8State::Invalid, -1},        // a Mac OS Roman byte
    };
    for (const Case &c : cases) {
        qsizetype valid = -1;
        EXPECT_EQ(OutputDecoding::checkUtf8(c.bytes, &valid), c.state) << c.bytes.toHex().constData();
        if (c.state != Utf8State::Invalid) {
            EXPECT_EQ(valid, c.valid) << c.bytes.toHex().constData();
        }
    }
}

TEST(OutputDecoder, CharacterCutBetweenReadsArrivesOnceWhole)
{
    OutputDecoder d;
    const QByteArray euro = "\xE2\x82\xAC";
    EXPECT_EQ(d.decode("price " + euro.left(1)), QStringLiteral("price "));
    EXPECT_TRUE(d.hasPending());
    EXPECT_EQ(d.decode(euro.mid(1, 1)), QStringLiteral(""));
    EXPECT_EQ(d.decode(euro.mid(2) + " 5\n"), QString::fromUtf8(euro + " 5\n"));
    EXPECT_FALSE(d.hasPending());
    EXPECT_EQ(d.finish(), QStringLiteral(""));
}

TEST(OutputDecoder, BytesThatAreNotUtf8FallBackToMacRoman)
{
    OutputDecoder d;
    // A whole read in Mac OS Roman: "café • €" as an older store writes it.
    EXPECT_EQ(d.decode("caf\x8E \xA5 \xDB\n"), QString::fromUtf8("café • €\n"));
    EXPECT_FALSE(d.hasPending());
    // Held bytes that the next read does not complete are not UTF-8 either:
    // the two reads are read together as Mac OS Roman.
    EXPECT_EQ(d.decode("x\xC3"), QStringLiteral("x"));
    EXPECT_EQ(d.decode("("), QString::fromUtf8("√("));
    // A character never completed is not lost at the end of the stream.
    EXPECT_EQ(d.decode("\xF0"), QStringLiteral(""));
    EXPECT_EQ(d.finish(), QString(QChar(0xF8FF)));
    EXPECT_FALSE(d.hasPending());
}

TEST(LineCarry, OnlyCompleteLinesLeaveAndTheRestWaits)
{
    LineCarry c;
    EXPECT_EQ(c.append(QStringLiteral("a\nb")), QStringLiteral("a\n"));
    EXPECT_EQ(c.rest(), QStringLiteral("b"));
    EXPECT_TRUE(c.append(QStringLiteral("c")).isNull());
    EXPECT_EQ(c.append(QStringLiteral("\n\nd\ne")), QStringLiteral("bc\n\nd\n"));
    EXPECT_EQ(c.takeRest(), QStringLiteral("e"));
    EXPECT_TRUE(c.rest().isEmpty());
}

// A line is held only up to the cap, whether it comes whole or in pieces:
// past it the carry gives out the lines before it and nothing after.
TEST(LineCarry, ALinePastTheCapOverflowsTheCarry)
{
    const qsizetype cap = LineCarry::kMaxLineLength;
    const QString atCap(cap, u'x');
    const QString pastCap(cap + 1, u'x');
    struct Case {
        const char *name;
        QStringList pieces;
        QString delivered; // everything the appends gave out
        bool overflowed;
    };
    const Case cases[] = {
        {"a line at the cap, whole", {atCap + u'\n'}, atCap + u'\n', false},
        {"a line at the cap, in pieces", {atCap.left(10), atCap.mid(10), QStringLiteral("\nnext")}, atCap + u'\n', false},
        {"held past the cap", {QStringLiteral("a\n") + pastCap}, QStringLiteral("a\n"), true},
        {"grown past the cap", {QStringLiteral("a\n") + atCap, QStringLiteral("y"), QStringLiteral("\nb\n")}, QStringLiteral("a\n"), true},
        {"a complete line past the cap", {QStringLiteral("a\n") + pastCap + QStringLiteral("\nb\n")}, QStringLiteral("a\n"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LineCarry carry;
        QString delivered;
        for (const QString &piece : c.pieces)
            delivered += carry.append(piece);
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(carry.overflowed(), c.overflowed);
        if (c.overflowed) {
            EXPECT_TRUE(carry.rest().isEmpty()) << "the long line is still held";
            EXPECT_TRUE(carry.append(QStringLiteral("later\n")).isNull());
            carry.clear();
            EXPECT_EQ(carry.append(QStringLiteral("again\n")), QStringLiteral("again\n"));
        }
    }
}
