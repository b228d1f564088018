// Escaping, text surgery, the stored-secret scramble and text files.
#include "model/HavrelExtension.h"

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

template <typename F>
QString mapUnits(const QString &text, F f)
{
    QString out = text;   // keeps a null text null
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = QChar(f(out.at(i).unicode()));
    return out;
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

QString encryptedString(const QString &receiver)
{
    // A rotation rather than a shift: units below 0x8000 come out exactly
    // as the stored form always was, and no unit loses its top bit.
    return mapUnits(receiver, rotateLeft);
}

QString decryptedString(const QString &receiver)
{
    return mapUnits(receiver, rotateRight);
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
