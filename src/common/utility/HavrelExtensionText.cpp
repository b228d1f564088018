// Escaping, text surgery, the stored-secret scramble and text files.
#include "utility/HavrelExtension.h"

#include "platform/AtomicFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace HavrelExtension {

namespace {

// The numeric value at the start of a text, as a number reader that stops
// at the first character that cannot continue it; 0 when there is none.
double leadingNumber(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*([+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const double v = m.captured(1).toDouble(&ok);   // QString::toDouble is C-locale
    return ok ? v : 0;
}

quint16 rotateLeft(quint16 u)
{
    return quint16(((u << 1) | (u >> 15)) & 0xFFFF);
}

quint16 rotateRight(quint16 u)
{
    return quint16(((u >> 1) | (u << 15)) & 0xFFFF);
}

// UTF-8 has no form for half a surrogate pair: such units become U+FFFD.
QString withoutLoneSurrogates(const QString &text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

// ---- Escaping ---------------------------------------------------------------

QString escapeDoubleQuotes(const QString &receiver)
{
    QString out = receiver;
    return out.replace(QLatin1Char('"'), QLatin1String("\"\""));
}

QString posixPathForString(const QString &text)
{
    static const char kSpecial[] = "`~!#&*()[]?';<>";
    QString out = text;
    for (const char *c = kSpecial; *c; ++c)
        out.replace(QLatin1Char(*c), QString(QLatin1Char('\\')) + QLatin1Char(*c));
    return out;
}

QString stringByAddingRFC3875PercentEscapesUsingEncodingForKey(const QString &receiver)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(receiver, QByteArray(), QByteArrayLiteral("~")));
}

QString stringByAddingRFC3875PercentEscapesUsingEncoding(const QString &receiver)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(receiver, QByteArrayLiteral("/!'()*")));
}

QString stringByAddingRFC3875PercentEscapesUsingEncodingForShare(const QString &receiver)
{
    return QString::fromLatin1(
        QUrl::toPercentEncoding(receiver, QByteArrayLiteral("/!'()*"), QByteArrayLiteral("_")));
}

// ---- Text surgery -----------------------------------------------------------

QString subStringFromString(const QString &receiver, const QString &start, const QString &end,
                            bool backward)
{
    const QString empty(QLatin1String(""));
    if (start.isEmpty() || end.isEmpty())
        return empty;
    const qsizetype s = backward ? receiver.lastIndexOf(start) : receiver.indexOf(start);
    const qsizetype e = backward ? receiver.lastIndexOf(end) : receiver.indexOf(end);
    if (s < 0 || e < 0)
        return empty;
    const qsizetype from = s + start.size();
    if (e < from)
        return empty;
    return receiver.mid(from, e - from);
}

QString reverseString(const QString &receiver)
{
    QString out = receiver;
    std::reverse(out.begin(), out.end());
    return out;
}

QString numberFormat(const QString &receiver)
{
    const double v = leadingNumber(receiver);
    if (!(v > 0) || !std::isfinite(v))
        return QStringLiteral("0");
    const QString digits = QString::number(std::nearbyint(v), 'f', 0);   // ties to even
    if (digits.size() <= 3)
        return digits;
    QString out = digits.right(3);
    qsizetype rest = digits.size() - 3;
    while (rest > 0) {
        const qsizetype n = qMin<qsizetype>(2, rest);
        out.prepend(digits.mid(rest - n, n) + QLatin1Char(','));
        rest -= n;
    }
    return out;
}

QString trimCharactersAtFirstandLast(const QString &receiver, const QString &)
{
    return receiver.trimmed();
}

QString removeTrailingCharacter(const QString &receiver)
{
    return receiver.isEmpty() ? receiver : receiver.left(receiver.size() - 1);
}

QString removeLeadingCharacter(const QString &receiver)
{
    return receiver.isEmpty() ? receiver : receiver.mid(1);
}

QString trimFirstLastCharacters(const QString &receiver)
{
    if (receiver.size() < 2)
        return QString(QLatin1String(""));
    return receiver.mid(1, receiver.size() - 2);
}

QString removeFirstPathComponent(const QString &receiver)
{
    const bool absolute = receiver.startsWith(QLatin1Char('/'));
    const QString rest = absolute ? receiver.mid(1) : receiver;
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString(QLatin1String(""));
    const QString tail = rest.mid(slash + 1);
    return absolute ? QLatin1Char('/') + tail : tail;
}

int compareSort(const QString &receiver, const QString &other)
{
    const int c = QString::compare(receiver, other);
    return c < 0 ? 1 : (c > 0 ? -1 : 0);
}

QString ReverseString(const QString &receiver)
{
    if (receiver.isEmpty())
        return receiver;
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, receiver);
    qsizetype from = 0;
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        clusters.prepend(receiver.mid(from, at - from));
        from = at;
    }
    return clusters.join(QString());
}

// ---- Stored secrets ---------------------------------------------------------
//
// Each unit is rotated left by one bit within 16 bits. Rotation is a
// bijection on units, so the only rotations that are not writable text are
// the surrogates D800-DFFF: they come from U+6C00-6FFF and U+EC00-EFFF,
// whose stored units would be lone surrogates and read back from a property
// list or a UTF-8 file as "?" (U+6C34, "water", is one of them). Those units
// take a two-unit escape; every other unit keeps the single rotated unit it
// always had, so stored forms written before still read back.
//
// Why the escape cannot clash with an old stored form. Every unit value is
// the rotation of exactly one unit, and every unit except a lone surrogate
// may occur in text, so no single stored unit is impossible on its own; the
// impossible patterns are about surrogates. A stored form of text without
// lone surrogates holds a rotated high surrogate (an odd unit in B001-B7FF)
// only directly before a rotated low surrogate (an odd unit in B801-BFFF).
// The introducer is B001, the rotation of U+D800, followed by a unit that
// is not a rotated low surrogate: that pair never occurs in such a form.
// The second unit is the escaped unit's rotation with its top bit flipped:
// 5800-5FFF for the units above. A lone U+D800 in the input is escaped the
// same way (second unit 3001), so that an introducer is never its plain
// rotation; other lone surrogates keep their plain rotation, which the
// reader cannot mistake. Neither escape unit is a surrogate, so the stored
// form is writable text for every input and decryptedString(encryptedString(x))
// gives back x exactly. (Only an old stored form of invalid text, a lone
// U+D800 right before a unit rotating to 5800-5FFF or 3001, reads otherwise.)

namespace {

constexpr char16_t kEscapeIntroducer = 0xB001;   // rotateLeft(0xD800)
constexpr char16_t kEscapeFlip = 0x8000;

bool isSurrogateUnit(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }
bool isLowSurrogateUnit(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A unit that is stored as introducer + escape unit, wherever it stands
// (a U+D800 before a low surrogate is the start of a pair and is not).
bool isEscapedUnit(char16_t u) { return isSurrogateUnit(rotateLeft(u)) || u == 0xD800; }

} // namespace

QString encryptedString(const QString &receiver)
{
    if (receiver.isNull())
        return QString();
    QString out(QLatin1String(""));
    out.reserve(receiver.size());
    for (qsizetype i = 0; i < receiver.size(); ++i) {
        const char16_t u = receiver.at(i).unicode();
        const bool pairStart = u == 0xD800 && i + 1 < receiver.size()
                               && isLowSurrogateUnit(receiver.at(i + 1).unicode());
        if (isEscapedUnit(u) && !pairStart) {
            out.append(QChar(kEscapeIntroducer));
            out.append(QChar(char16_t(rotateLeft(u) ^ kEscapeFlip)));
        } else {
            out.append(QChar(char16_t(rotateLeft(u))));
        }
    }
    return out;
}

QString decryptedString(const QString &receiver)
{
    if (receiver.isNull())
        return QString();
    QString out(QLatin1String(""));
    out.reserve(receiver.size());
    for (qsizetype i = 0; i < receiver.size(); ++i) {
        const char16_t s = receiver.at(i).unicode();
        if (s == kEscapeIntroducer && i + 1 < receiver.size()) {
            const char16_t next = receiver.at(i + 1).unicode();
            const char16_t escaped = rotateRight(char16_t(next ^ kEscapeFlip));
            if (!isLowSurrogateUnit(rotateRight(next)) && isEscapedUnit(escaped)) {
                out.append(QChar(escaped));
                ++i;
                continue;
            }
        }
        out.append(QChar(char16_t(rotateRight(s))));
    }
    return out;
}

// ---- Text files -------------------------------------------------------------

bool saveToFile(const QString &receiver, const QString &path, QString *error, mode_t mode)
{
    if (path.isEmpty()) {
        setError(error, QStringLiteral("No file path"));
        return false;
    }
    AtomicFile::Options options;
    options.mode = mode;
    return AtomicFile::write(path, withoutLoneSurrogates(receiver).toUtf8(), options, error);
}

QString loadStringFromFile(const QString &path, QString *error)
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        setError(error, path.isEmpty() ? QStringLiteral("No file path") : f.errorString());
        return QString();
    }
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        setError(error, f.errorString());
        return QString();
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(data);
    if (decoder.hasError()) {
        setError(error, QStringLiteral("%1 is not UTF-8 text").arg(path));
        return QString();
    }
    if (text.isNull())
        text = QString(QLatin1String(""));
    return text;
}

} // namespace HavrelExtension
