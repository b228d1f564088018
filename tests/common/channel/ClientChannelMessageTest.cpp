// The channel's frame bodies: the direct writer gives QJsonDocument's bytes.
#include "channel/ClientChannelMessage.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>
#include <QUrl>
#include <QVariantHash>

#include <cmath>
#include <limits>

namespace {

// Gives the 128 characters from 0 to 0x7f in one string. QString keeps its own length, so the NUL
// at the front does not cut it short.
QString allControlAndAsciiCharacters()
{
    QString s;
    for (char16_t c = 0; c < 0x80; ++c)
        s += QChar(c);
    return s;
}

// QVariantMap keeps its keys sorted, so "data" comes before "type" whatever the order here.
QVariantMap wrap(const QVariant &data)
{
    return QVariantMap{{QStringLiteral("type"), QStringLiteral("T")}, {QStringLiteral("data"), data}};
}

// A value of random shape: what the programs put in frames, nested.
QVariant randomValue(QRandomGenerator &random, int depth)
{
    // Kinds 0 to 5 hold no nested random values, kind 6 is a map, and 7 and 8 both fall to the
    // list. From depth 4 on only the first six can be drawn, which ends the recursion.
    const int kind = int(random.bounded(depth > 3 ? 6 : 9));
    auto text = [&] {
        // The pool mixes characters that JSON must escape with ones that take one, two or three
        // bytes in UTF-8, and the two halves of a surrogate pair.
        static const char16_t pool[] = {u'a', u'"', u'\\', u'\n', u'\t', 0x01, 0x7f, u'é', 0x20ac, 0xd83d, 0xde00, u'/'};
        QString s;
        const int n = int(random.bounded(8));
        for (int i = 0; i < n; ++i) {
            const char16_t c = pool[random.bounded(int(std::size(pool)))];
            // Drawing the high half adds the whole pair and drawing the low half adds nothing, so
            // random strings never hold a lone surrogate; the fixed cases below cover those. Seven
            // draws can thus give from 0 to 14 code units.
            if (c == 0xd83d) {
                s += QChar(0xd83d);
                s += QChar(0xde00);
            } else if (c != 0xde00) {
                s += QChar(c);
            }
        }
        return s;
    };
    switch (kind) {
    case 0: return text();
    case 1: return bool(random.bounded(2));
    case 2: return int(random.generate()) - int(random.bounded(1 << 30));
    // The random shift of 0 to 63 bits spreads the values over all magnitudes, where plain 64-bit
    // numbers would nearly all be huge. Only a shift of 0 can leave the top bit set and give a
    // negative number.
    case 3: return qint64(random.generate64() >> random.bounded(64));
    // Dividing by 1 gives whole doubles and dividing by 8 gives eighths, which binary holds
    // exactly: 5 becomes 5.0 or 0.625.
    case 4: return double(random.bounded(2000000)) / (random.bounded(2) ? 1.0 : 8.0);
    case 5: return QStringList{text(), text()};
    case 6: {
        // Two equal keys, such as two empty strings, leave one entry, so the map can end up with
        // fewer than n.
        QVariantMap m;
        const int n = int(random.bounded(5));
        for (int i = 0; i < n; ++i)
            m.insert(text(), randomValue(random, depth + 1));
        return m;
    }
    default: {
        QVariantList l;
        const int n = int(random.bounded(5));
        for (int i = 0; i < n; ++i)
            l << randomValue(random, depth + 1);
        return l;
    }
    }
}

} // namespace

// Each message goes through both writers and the bytes must be equal, so the long way through the
// JSON object sets the expected result and no output is spelled out here.
TEST(ClientChannelMessageBody, TheDirectWriterGivesTheBytesOfQJsonDocument)
{
    const QString ascii = allControlAndAsciiCharacters();
    // The fixed cases hold edges that random values seldom or never reach: the integer limits,
    // negative zero, doubles on both sides of 2^53 (9007199254740991 and 9007199254740992), NaN
    // and infinity, for which JSON has no number, and lone surrogates.
    const struct {
        const char *what;
        QVariantMap message;
    } cases[] = {
        {"the monitor notice", wrap(QStringLiteral(""))},
        {"a profile map", wrap(QVariantMap{{QStringLiteral("ann"), QStringLiteral("ann@example.com")}})},
        {"an empty map and list", wrap(QVariantMap{{QStringLiteral("m"), QVariantMap()}, {QStringLiteral("l"), QVariantList()}})},
        {"every ASCII character, as key and value", wrap(QVariantMap{{ascii, ascii}})},
        {"two-, three- and four-byte characters", wrap(QStringLiteral("é€\u2028\U0001F600\uFFFF"))},
        {"a lone high surrogate", wrap(QString(QChar(0xd800)) + QStringLiteral("x"))},
        {"a lone low surrogate at the end", wrap(QStringLiteral("x") + QChar(0xdc00))},
        {"booleans and integers",
         wrap(QVariantList{true, false, 0, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                           std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), 4294967295u})},
        {"doubles", wrap(QVariantList{0.0, -0.0, 5.0, -5.0, 0.1, 1.5, 1e6, 1234567.0, 1e15, 9007199254740991.0,
                                      9007199254740992.0, 1e20, 1e300, 5e-324, std::nan(""),
                                      std::numeric_limits<double>::infinity()})},
        {"a string list", wrap(QStringList{QStringLiteral("a"), QString(), QStringLiteral("\"q\"")})},
        {"older keys beside type and data",
         QVariantMap{{QStringLiteral("type"), QStringLiteral("Progress")}, {QStringLiteral("operation"), QStringLiteral("Backup")},
                     {QStringLiteral("State"), QStringLiteral("Start")}, {QStringLiteral("UserName"), QStringLiteral("u")},
                     {QStringLiteral("data"), QStringLiteral("")}}},
        {"a null and an invalid value", wrap(QVariantList{QVariant(), QVariant::fromValue(nullptr)})},
        {"values the writer leaves to the long way",
         wrap(QVariantMap{{QStringLiteral("bytes"), QByteArray("\x01\xff")},
                          {QStringLiteral("hash"), QVariantHash{{QStringLiteral("b"), 1}, {QStringLiteral("a"), 2}}},
                          {QStringLiteral("date"), QDateTime::fromSecsSinceEpoch(0, Qt::UTC)},
                          {QStringLiteral("url"), QUrl(QStringLiteral("https://example.com/a b"))},
                          {QStringLiteral("u64"), quint64(18446744073709551615ull)},
                          {QStringLiteral("float"), 0.25f},
                          {QStringLiteral("char"), QChar(u'x')}})},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the label tells which one failed.
    for (const auto &c : cases)
        EXPECT_EQ(ClientChannelMessage::bodyForMessage(c.message),
                  ClientChannelMessage::bodyForMessageThroughJsonObject(c.message))
            << c.what;

    // The fixed seed gives the same sequence on each run, so the number in a failure message leads
    // back to the same value.
    QRandomGenerator random(96);
    for (int i = 0; i < 2000; ++i) {
        const QVariantMap message = wrap(randomValue(random, 0));
        // ASSERT stops at the first mismatch, which keeps one fault from filling the log with up
        // to 2000 reports.
        ASSERT_EQ(ClientChannelMessage::bodyForMessage(message),
                  ClientChannelMessage::bodyForMessageThroughJsonObject(message))
            << "random message " << i;
    }
}
