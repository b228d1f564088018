#include "user/urlEncode.h"

#include "settingskeys/HVLocalizedString.h"

#include <limits>
#include <mutex>

namespace {

std::mutex gElementsMutex;
std::optional<urlEncode::Elements> gElements;

// A group order given as four distinct digits 0-3 ("2031").
std::optional<std::array<int, 4>> parseOrder(const QString &text)
{
    if (text.size() != 4)
        return std::nullopt;
    std::array<int, 4> order{};
    bool seen[4] = {false, false, false, false};
    for (int i = 0; i < 4; ++i) {
        const int d = text.at(i).unicode() - '0';
        if (d < 0 || d > 3 || seen[d])
            return std::nullopt;
        seen[d] = true;
        order[size_t(i)] = d;
    }
    return order;
}

bool isSelfInverse(const std::array<int, 4> &order)
{
    for (int i = 0; i < 4; ++i)
        if (order[size_t(order[size_t(i)])] != i)
            return false;
    return true;
}

// Each complete group of 4 reordered: out[i] = in[order[i]] (forward) or
// out[order[i]] = in[i] (inverse).
QString permuteGroups(const QString &text, const std::array<int, 4> &order, bool inverse, bool dropTail)
{
    const qsizetype whole = text.size() / 4 * 4;
    QString out = dropTail ? text.left(whole) : text;
    for (qsizetype g = 0; g < whole; g += 4) {
        for (int i = 0; i < 4; ++i) {
            const qsizetype from = g + (inverse ? i : order[size_t(i)]);
            const qsizetype to = g + (inverse ? order[size_t(i)] : i);
            out[to] = text.at(from);
        }
    }
    return out;
}

// UTF-8 that also carries a lone surrogate (as its own 3-byte sequence).
// The group permutation works on UTF-16 code units, so it can separate the
// two halves of a surrogate pair; plain UTF-8 conversion would replace each
// half and the text would not decode to what was encoded. Well-formed text
// gives exactly its UTF-8 bytes.
QByteArray toLooseUtf8(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() * 3);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            c = QChar::surrogateToUcs4(char16_t(c), text.at(i + 1).unicode());
            ++i;
        }
        if (c < 0x80) {
            out.append(char(c));
        } else if (c < 0x800) {
            out.append(char(0xC0 | (c >> 6)));
            out.append(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.append(char(0xE0 | (c >> 12)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        } else {
            out.append(char(0xF0 | (c >> 18)));
            out.append(char(0x80 | ((c >> 12) & 0x3F)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The inverse of toLooseUtf8; nullopt for bytes that are not such UTF-8
// (overlong forms, stray continuation bytes, values past U+10FFFF).
std::optional<QString> fromLooseUtf8(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar b = uchar(bytes.at(i));
        int extra = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1; c = b & 0x1F; min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2; c = b & 0x0F; min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3; c = b & 0x07; min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + extra >= n && extra > 0)
            return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const uchar cb = uchar(bytes.at(i + k));
            if ((cb & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (cb & 0x3F);
        }
        if (c < min || c > 0x10FFFF)
            return std::nullopt;
        if (c >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            out.append(QChar(char16_t(c)));
        }
        i += extra + 1;
    }
    return out;
}

QString encodeWithPad(const QString &text, bool webSockVariant)
{
    if (text.isEmpty())
        return QString(QLatin1String(""));
    const urlEncode::Elements e = urlEncode::elements();
    const qsizetype n = text.size();
    const int rem = int(n % 4);
    const int k = webSockVariant ? (rem == 0 ? 0 : 4 - rem) : 4 - rem;
    const QString padded = text + QString(k, e.padCharacter);
    const QString header = QString::number(k) + QStringLiteral("%1").arg(qlonglong(n), 10, 10, QLatin1Char('0'))
                           + permuteGroups(padded, e.groupOrder, false, false);
    const QString first = urlEncode::base64EncodeData(toLooseUtf8(header));
    const QString swapped = permuteGroups(first, e.groupOrder, false, false);
    return urlEncode::base64EncodeData(swapped.toLatin1());
}

QString asciiText(const QByteArray &bytes)
{
    for (char c : bytes)
        if (uchar(c) >= 0x80)
            return QString();
    return QString::fromLatin1(bytes);
}

} // namespace

urlEncode::Elements urlEncode::defaultElements()
{
    return Elements{QLatin1Char('*'), {2, 0, 3, 1}, QStringLiteral("k7Q2xZ"), {1, 0, 3, 2}};
}

urlEncode::Elements urlEncode::elementsFromSettings()
{
    Elements e = defaultElements();

    const QString pad = HVLocalizedString(QStringLiteral("ParamEncodingPadCharacter"));
    if (pad.size() == 1 && !pad.at(0).isSurrogate())
        e.padCharacter = pad.at(0);

    if (const auto order = parseOrder(HVLocalizedString(QStringLiteral("ParamEncodingGroupOrder"))))
        e.groupOrder = *order;

    // The suffix travels in URLs and is told apart from the digits before
    // it, so it is six ASCII letters or digits.
    const QString suffix = HVLocalizedString(QStringLiteral("ServerTimeSuffix"));
    bool suffixOk = suffix.size() == 6;
    for (const QChar c : suffix)
        suffixOk = suffixOk && c.unicode() < 0x80 && c.isLetterOrNumber();
    if (suffixOk)
        e.timeSuffix = suffix;

    if (const auto order = parseOrder(HVLocalizedString(QStringLiteral("ServerTimeGroupOrder")));
        order && isSelfInverse(*order))
        e.timeOrder = *order;
    return e;
}

urlEncode::Elements urlEncode::elements()
{
    std::lock_guard<std::mutex> lock(gElementsMutex);
    if (!gElements)
        gElements = elementsFromSettings();
    return *gElements;
}

void urlEncode::resetElementsForTesting()
{
    std::lock_guard<std::mutex> lock(gElementsMutex);
    gElements.reset();
}

QString urlEncode::encodePerRequirement(const QString &text)
{
    return encodeWithPad(text, false);
}

QString urlEncode::encodePerRequirementForWebSock(const QString &text)
{
    return encodeWithPad(text, true);
}

QString urlEncode::decodePerRequirement(const QString &text)
{
    const QString empty(QLatin1String(""));
    if (text.isEmpty())
        return empty;
    const Elements e = elements();

    const auto outer = base64DecodeString(text);
    if (!outer)
        return empty;
    const QString swapped = asciiText(*outer);
    if (swapped.isNull())
        return empty;
    const auto inner = base64DecodeString(permuteGroups(swapped, e.groupOrder, true, false));
    if (!inner)
        return empty;
    const auto headerText = fromLooseUtf8(*inner);
    if (!headerText || headerText->size() < 11)
        return empty;
    const QString &header = *headerText;

    const int k = header.at(0).unicode() - '0';
    if (k < 0 || k > 4)
        return empty;
    qint64 n = 0;
    for (int i = 1; i <= 10; ++i) {
        const int d = header.at(i).unicode() - '0';
        if (d < 0 || d > 9)
            return empty;
        n = n * 10 + d;
    }
    const QString body = header.mid(11);
    // The body must be exactly the padded text, a whole number of groups.
    if (qint64(body.size()) != n + k || (n + k) % 4 != 0)
        return empty;
    return permuteGroups(body, e.groupOrder, true, false).left(qsizetype(n));
}

QString urlEncode::swapCharsToEnc(const QString &text)
{
    return permuteGroups(text, elements().groupOrder, false, false);
}

QString urlEncode::swapCharsToDec(const QString &text)
{
    return permuteGroups(text, elements().groupOrder, true, false);
}

QString urlEncode::base64EncodeData(const QByteArray &data)
{
    if (data.isEmpty())
        return QString(QLatin1String(""));
    return QString::fromLatin1(data.toBase64());
}

std::optional<QByteArray> urlEncode::base64DecodeString(const QString &text)
{
    if (text.isNull())
        return std::nullopt;
    // A fixed table: nothing is built at run time, so concurrent first
    // uses are harmless.
    static constexpr auto table = [] {
        std::array<signed char, 128> t{};
        for (auto &v : t)
            v = -1;
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[size_t(alphabet[i])] = static_cast<signed char>(i);
        return t;
    }();

    QByteArray out;
    out.reserve(text.size() * 3 / 4);
    quint32 acc = 0;
    int count = 0;
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c >= 0x80)
            return std::nullopt;
        if (c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
            continue;
        const int v = table[c];
        if (v < 0)
            return std::nullopt;
        acc = (acc << 6) | quint32(v);
        if (++count == 4) {
            out.append(char((acc >> 16) & 0xFF));
            out.append(char((acc >> 8) & 0xFF));
            out.append(char(acc & 0xFF));
            acc = 0;
            count = 0;
        }
    }
    if (count == 1)
        return std::nullopt;
    if (count == 2) {
        out.append(char((acc >> 4) & 0xFF));
    } else if (count == 3) {
        out.append(char((acc >> 10) & 0xFF));
        out.append(char((acc >> 2) & 0xFF));
    }
    return out;
}

QString urlEncode::encryptServerTime(const QString &seconds)
{
    // The leading integer, as a number reader would take it: blanks, an
    // optional sign, then digits up to the first other character.
    qsizetype i = 0;
    while (i < seconds.size() && seconds.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < seconds.size() && (seconds.at(i) == QLatin1Char('-') || seconds.at(i) == QLatin1Char('+'))) {
        negative = seconds.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    bool clamped = false;
    for (; i < seconds.size(); ++i) {
        const int d = seconds.at(i).unicode() - '0';
        if (d < 0 || d > 9)
            break;
        if (!clamped && value > (std::numeric_limits<qint64>::max() - d) / 10) {
            value = std::numeric_limits<qint64>::max();
            clamped = true;
        }
        if (!clamped)
            value = value * 10 + d;
    }
    const Elements e = elements();
    const QString plain = QString::number(negative ? -value : value) + e.timeSuffix;
    return permuteGroups(plain, e.timeOrder, false, true);
}

QString urlEncode::decrtyptServerTime(const QString &token)
{
    const QString empty(QLatin1String(""));
    const Elements e = elements();
    const QString plain = permuteGroups(token, e.timeOrder, false, true);
    if (plain.size() <= e.timeSuffix.size() || !plain.endsWith(e.timeSuffix))
        return empty;
    return plain.left(plain.size() - e.timeSuffix.size());
}

int urlEncode::hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}
