#include "user/urlEncode.h"

#include "settingskeys/HVLocalizedString.h"

#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class UrlEncode : public ::testing::Test {
protected:
    void SetUp() override { urlEncode::resetElementsForTesting(); }
    void TearDown() override
    {
        SettingsKeyTable::reset();
        urlEncode::resetElementsForTesting();
    }
};

// The header text inside an encoding: the two outer layers undone by hand.
QString headerOf(const QString &encoded)
{
    const auto outer = urlEncode::base64DecodeString(encoded);
    if (!outer)
        return QString();
    const auto inner = urlEncode::base64DecodeString(urlEncode::swapCharsToDec(QString::fromLatin1(*outer)));
    return inner ? QString::fromUtf8(*inner) : QString();
}

// The outer layers put around a hand-made header.
QString wrap(const QString &header)
{
    const QString first = urlEncode::base64EncodeData(header.toUtf8());
    return urlEncode::base64EncodeData(urlEncode::swapCharsToEnc(first).toLatin1());
}

QString randomText(QRandomGenerator &rng, int length)
{
    // ASCII, Latin, CJK, and astral characters (surrogate pairs) mixed, so
    // the group permutation also separates pairs.
    static const char32_t pool[] = {U'a', U'Z', U'7', U' ', U'/', U'=', U'&', U'\u00e9', U'\u2019',
                                    U'\u4e2d', U'\u00df', U'\U0001F600', U'\U00010348', U'\n'};
    QString s;
    while (s.size() < length) {
        const char32_t c = pool[rng.bounded(int(std::size(pool)))];
        s.append(QString::fromUcs4(&c, 1));
    }
    return s;
}

} // namespace

TEST_F(UrlEncode, RandomTextsRoundTripInBothVariants)
{
    QRandomGenerator rng(20240611);
    for (int i = 0; i < 300; ++i) {
        const QString text = randomText(rng, rng.bounded(0, 60));
        const QString enc = urlEncode::encodePerRequirement(text);
        const QString ws = urlEncode::encodePerRequirementForWebSock(text);
        EXPECT_EQ(urlEncode::decodePerRequirement(enc), text) << text.toStdString();
        EXPECT_EQ(urlEncode::decodePerRequirement(ws), text) << text.toStdString();
        if (!text.isEmpty()) {
            EXPECT_NE(enc, text);
        }
    }
    // A lone surrogate (e.g. half of a cut pair) survives too.
    const QString lone = QString(QChar(0xD83D)) + QStringLiteral("abc");
    EXPECT_EQ(urlEncode::decodePerRequirement(urlEncode::encodePerRequirement(lone)), lone);
}

TEST_F(UrlEncode, EmptyAndNoTextEncodeAndDecodeToTheEmptyText)
{
    for (const QString &t : {QString(), QString(QLatin1String(""))}) {
        const QString enc = urlEncode::encodePerRequirement(t);
        EXPECT_TRUE(enc.isEmpty());
        EXPECT_FALSE(enc.isNull());
        EXPECT_TRUE(urlEncode::encodePerRequirementForWebSock(t).isEmpty());
        const QString dec = urlEncode::decodePerRequirement(t);
        EXPECT_TRUE(dec.isEmpty());
        EXPECT_FALSE(dec.isNull());
    }
}

TEST_F(UrlEncode, HeaderCarriesPadCountAndTenDigitLength)
{
    const QChar pad = urlEncode::elements().padCharacter;

    // 4 characters: 4 pad characters (digit 4), none in the WebSocket form.
    const QString four = QStringLiteral("abcd");
    const QString h4 = headerOf(urlEncode::encodePerRequirement(four));
    EXPECT_EQ(h4.left(11), "40000000004");
    EXPECT_EQ(urlEncode::swapCharsToDec(h4.mid(11)), four + QString(4, pad));
    const QString w4 = headerOf(urlEncode::encodePerRequirementForWebSock(four));
    EXPECT_EQ(w4, "00000000004" + urlEncode::swapCharsToEnc(four));

    // 13 characters: 3 pad characters in both forms.
    const QString thirteen = QStringLiteral("Thirteen char");
    ASSERT_EQ(thirteen.size(), 13);
    const QString h13 = headerOf(urlEncode::encodePerRequirement(thirteen));
    EXPECT_EQ(h13.left(11), "30000000013");
    EXPECT_EQ(urlEncode::swapCharsToDec(h13.mid(11)), thirteen + QString(3, pad));
    EXPECT_EQ(headerOf(urlEncode::encodePerRequirementForWebSock(thirteen)), h13);
}

TEST_F(UrlEncode, InvalidEncodingsDecodeToTheEmptyText)
{
    const QString body8 = urlEncode::swapCharsToEnc(QStringLiteral("abcdefgh"));
    const QStringList bad = {
        QStringLiteral("%%%%"),                            // not Base64
        QStringLiteral("QUJD"),                            // Base64 of "ABC": inner layer is not
        QStringLiteral("Z"),                               // a lone final character
        wrap(QStringLiteral("4000000000")),                // header too short
        wrap(QStringLiteral("5") + "0000000003" + body8),  // pad count out of range
        wrap(QStringLiteral("1") + "00000x0007" + body8),  // length not digits
        wrap(QStringLiteral("1") + "0000000007" + body8.left(7)),   // body too short
        wrap(QStringLiteral("1") + "0000000007" + body8 + "abcd"),  // body too long
        wrap(QStringLiteral("2") + "0000000007" + body8.left(9)),   // k + n not whole groups
        wrap(QStringLiteral("4") + "9999999999" + body8),           // length beyond the text
        QStringLiteral("w6k="),                                     // bytes that are not ASCII
    };
    for (const QString &b : bad) {
        const QString d = urlEncode::decodePerRequirement(b);
        EXPECT_TRUE(d.isEmpty()) << b.toStdString();
        EXPECT_FALSE(d.isNull());
    }
    // The hand-made wrapping itself is right: a valid header decodes.
    EXPECT_EQ(urlEncode::decodePerRequirement(wrap(QStringLiteral("1") + "0000000007" + body8)), "abcdefg");
}

TEST_F(UrlEncode, GroupSwapPermutesWholeGroupsAndLeavesTheTail)
{
    // The shipped order 2031: output i takes input order[i].
    EXPECT_EQ(urlEncode::swapCharsToEnc("abcdefghij"), "cadbgehfij");
    EXPECT_EQ(urlEncode::swapCharsToDec("cadbgehfij"), "abcdefghij");
    EXPECT_EQ(urlEncode::swapCharsToEnc("abc"), "abc");
}

TEST_F(UrlEncode, Base64FollowsTheStandardAndTheTolerantDecodingRules)
{
    EXPECT_EQ(urlEncode::base64EncodeData("f"), "Zg==");
    EXPECT_EQ(urlEncode::base64EncodeData("fo"), "Zm8=");
    EXPECT_EQ(urlEncode::base64EncodeData("foobar"), "Zm9vYmFy");
    EXPECT_EQ(urlEncode::base64EncodeData(QByteArray(100, '\xff')).size(), 136);   // no line breaks
    EXPECT_TRUE(urlEncode::base64EncodeData(QByteArray()).isEmpty());

    struct Case { QString in; std::optional<QByteArray> out; };
    const std::vector<Case> cases = {
        {QStringLiteral("Zm9v\n"), QByteArray("foo")},       // trailing line feed ignored
        {QStringLiteral("Zg"), QByteArray("f")},             // final group of two
        {QStringLiteral("Zm8"), QByteArray("fo")},           // final group of three
        {QStringLiteral("Z=m=9 v\tYm\r\nFy=="), QByteArray("foobar")},  // "=" and blanks anywhere
        {QStringLiteral(""), QByteArray("")},
        {QStringLiteral("Zm9vY"), std::nullopt},             // final group of one
        {QStringLiteral("Zm-v"), std::nullopt},              // outside the alphabet
        {QStringLiteral("Zm9v\u00e9"), std::nullopt},        // not ASCII
        {QString(), std::nullopt},                           // no text at all
    };
    for (const Case &c : cases) {
        const auto got = urlEncode::base64DecodeString(c.in);
        EXPECT_EQ(got.has_value(), c.out.has_value()) << c.in.toStdString();
        if (got && c.out) {
            EXPECT_EQ(*got, *c.out) << c.in.toStdString();
        }
    }
    QRandomGenerator rng(7);
    for (int len = 0; len < 40; ++len) {
        QByteArray bytes(len, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(rng.bounded(256));
        EXPECT_EQ(urlEncode::base64DecodeString(urlEncode::base64EncodeData(bytes)), bytes);
    }
}

TEST_F(UrlEncode, ServerTimeTokenDropsTheFractionAndDecodesToTheSeconds)
{
    const QString token = urlEncode::encryptServerTime(QStringLiteral("1700000000.987"));
    EXPECT_EQ(token.size(), 16);
    EXPECT_EQ(token, urlEncode::encryptServerTime(QStringLiteral("1700000000")));
    // The shipped elements: suffix "k7Q2xZ", order 1032.
    EXPECT_EQ(token, "71000000007k2QZx");
    EXPECT_EQ(urlEncode::decrtyptServerTime(token), "1700000000");
    EXPECT_EQ(urlEncode::decrtyptServerTime(urlEncode::encryptServerTime("1700000010")).left(10), "1700000010");

    for (const QString &bad : {QString(), QStringLiteral("abc"), QStringLiteral("71000000007k"),
                               QStringLiteral("7100000000000000")}) {
        const QString d = urlEncode::decrtyptServerTime(bad);
        EXPECT_TRUE(d.isEmpty()) << bad.toStdString();
        EXPECT_FALSE(d.isNull());
    }
}

TEST_F(UrlEncode, ElementsComeFromTheSettingsAndBadValuesFallBack)
{
    TestRoot root;
    const QString table = root.file("/table.plist");

    ASSERT_TRUE(PropertyList::writeFile(table, QVariantMap{{"ParamEncodingPadCharacter", "#"},
                                                           {"ParamEncodingGroupOrder", "3210"},
                                                           {"ServerTimeSuffix", "ZZZZZZ"},
                                                           {"ServerTimeGroupOrder", "2301"}}));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(table));
    urlEncode::resetElementsForTesting();
    urlEncode::Elements e = urlEncode::elements();
    EXPECT_EQ(e.padCharacter, QLatin1Char('#'));
    EXPECT_EQ(e.groupOrder, (std::array<int, 4>{3, 2, 1, 0}));
    EXPECT_EQ(e.timeSuffix, "ZZZZZZ");
    EXPECT_EQ(e.timeOrder, (std::array<int, 4>{2, 3, 0, 1}));
    EXPECT_EQ(urlEncode::swapCharsToEnc("abcd"), "dcba");
    EXPECT_EQ(headerOf(urlEncode::encodePerRequirement("ab")), "20000000002##ba");
    EXPECT_EQ(urlEncode::decrtyptServerTime(urlEncode::encryptServerTime("1700000000")), "1700000000");

    // Each malformed element falls back to its own default: two pad
    // characters, a repeated position, a short suffix, and an order that is
    // not its own inverse.
    ASSERT_TRUE(PropertyList::writeFile(table, QVariantMap{{"ParamEncodingPadCharacter", "##"},
                                                           {"ParamEncodingGroupOrder", "2231"},
                                                           {"ServerTimeSuffix", "abc"},
                                                           {"ServerTimeGroupOrder", "2031"}}));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(table));
    urlEncode::resetElementsForTesting();
    const urlEncode::Elements d = urlEncode::defaultElements();
    e = urlEncode::elements();
    EXPECT_EQ(e.padCharacter, d.padCharacter);
    EXPECT_EQ(e.groupOrder, d.groupOrder);
    EXPECT_EQ(e.timeSuffix, d.timeSuffix);
    EXPECT_EQ(e.timeOrder, d.timeOrder);
    const QString text = QStringLiteral("still works \u00e9");
    EXPECT_EQ(urlEncode::decodePerRequirement(urlEncode::encodePerRequirement(text)), text);

    // The shipped table holds the compiled defaults, so programs and
    // stand-ins that read either agree.
    SettingsKeyTable::reset();
    const urlEncode::Elements shipped = urlEncode::elementsFromSettings();
    EXPECT_EQ(shipped.padCharacter, d.padCharacter);
    EXPECT_EQ(shipped.groupOrder, d.groupOrder);
    EXPECT_EQ(shipped.timeSuffix, d.timeSuffix);
    EXPECT_EQ(shipped.timeOrder, d.timeOrder);
}

TEST_F(UrlEncode, ConcurrentFirstUsesAgree)
{
    const QString text = QStringLiteral("channel/name?x=1&y=\u4e2d");
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                ok[size_t(t)] += urlEncode::decodePerRequirement(urlEncode::encodePerRequirement(text)) == text;
        });
    for (auto &th : threads)
        th.join();
    for (int n : ok)
        EXPECT_EQ(n, 200);
}
