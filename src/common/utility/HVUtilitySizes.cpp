// Size texts: byte counts as every figure of the three programs shows
// them, through one rule: decimal units (1 KB = 1,000 bytes, 1 MB =
// 1,000,000, 1 GB = 1,000,000,000), two decimals at most, rounded to the
// nearest with halves away from zero, the same in the application, the
// monitor and the daemon. A progress line, a summary, a quota line and a
// size column that show the same bytes show the same text.
//
// The rounding decisions are exact: a size is taken from its own decimal
// text (an integer exactly, a double by its shortest round-trip digits) and
// divided by long division over its digits, so that a half always rounds
// away from zero, with no binary floating point in between.
#include "utility/HVUtility.h"

#include <QMetaType>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

namespace {

// value = digits x 10^exponent, digits an unsigned integer in decimal.
struct Decimal {
    bool negative = false;
    std::string digits; // no leading zeros; "0" for zero
    int exponent = 0;

    bool isZero() const { return digits == "0"; }
};

std::string stripLeadingZeros(std::string s)
{
    const size_t nz = s.find_first_not_of('0');
    return nz == std::string::npos ? std::string("0") : s.substr(nz);
}

// Reads "[-+]ddd[.ddd][e[-+]ddd]"; nullopt for anything else.
std::optional<Decimal> parseDecimal(const QString &text)
{
    const std::string s = text.trimmed().toStdString();
    size_t i = 0;
    Decimal d;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        d.negative = s[i++] == '-';
    std::string digits;
    int fraction = 0;
    bool any = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        digits += s[i++];
        any = true;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            digits += s[i++];
            ++fraction;
            any = true;
        }
    }
    if (!any)
        return std::nullopt;
    long exp = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negExp = false;
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            negExp = s[i++] == '-';
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i])))
            return std::nullopt;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            exp = exp * 10 + (s[i++] - '0');
            if (exp > 4000)
                return std::nullopt; // no size is written like that
        }
        if (negExp)
            exp = -exp;
    }
    if (i != s.size())
        return std::nullopt;
    d.digits = stripLeadingZeros(digits);
    d.exponent = int(exp) - fraction;
    if (d.isZero()) {
        d.negative = false;
        d.exponent = 0;
    }
    return d;
}

// The number a variant holds, as a decimal; nullopt when it holds none.
std::optional<Decimal> decimalOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return parseDecimal(value.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
    case QMetaType::Char:
        return parseDecimal(QString::number(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        return parseDecimal(QString::number(value.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double v = value.toDouble();
        if (!std::isfinite(v))
            return std::nullopt;
        return parseDecimal(QString::number(v, 'g', QLocale::FloatingPointShortest));
    }
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return parseDecimal(value.toString());
    default:
        return std::nullopt;
    }
}

// The integer part, read as an unsigned 64-bit integer: negative values
// wrap as a C cast of an integer would, values too large saturate.
quint64 toU64(const Decimal &d)
{
    quint64 v = 0;
    const qsizetype intLen = qsizetype(d.digits.size()) + d.exponent;
    if (intLen <= 0)
        return 0;
    if (intLen > 20)
        return d.negative ? 0 : std::numeric_limits<quint64>::max();
    for (qsizetype i = 0; i < intLen; ++i) {
        const int digit = i < qsizetype(d.digits.size()) ? d.digits[size_t(i)] - '0' : 0;
        if (v > (std::numeric_limits<quint64>::max() - quint64(digit)) / 10)
            return d.negative ? 0 : std::numeric_limits<quint64>::max();
        v = v * 10 + quint64(digit);
    }
    return d.negative ? quint64(0) - v : v;
}

std::string incremented(std::string s)
{
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return s;
        }
        *it = '0';
    }
    return "1" + s;
}

// value / divisor rounded to `decimals` places, printed in its shortest
// form: "1.5", "2", "1.23".
QString divided(const Decimal &value, quint64 divisor, int decimals)
{
    // Work on value x 10^decimals, split into an integer part (long-divided)
    // and the digits below it (which only decide the rounding).
    const long shift = long(value.exponent) + decimals;
    std::string intPart;
    std::string below;
    if (shift >= 0) {
        intPart = value.digits + std::string(size_t(shift), '0');
    } else {
        const size_t cut = size_t(-shift);
        if (cut >= value.digits.size()) {
            intPart = "0";
            below = std::string(cut - value.digits.size(), '0') + value.digits;
        } else {
            intPart = value.digits.substr(0, value.digits.size() - cut);
            below = value.digits.substr(value.digits.size() - cut);
        }
    }

    std::string quotient;
    quint64 rem = 0; // rem < divisor < 2^41, so rem * 10 + 9 always fits
    for (char c : intPart) {
        rem = rem * 10 + unsigned(c - '0');
        quotient += char('0' + int(rem / divisor));
        rem %= divisor;
    }
    quotient = stripLeadingZeros(quotient);

    // To nearest, halves away from zero: the rest (rem + f) / divisor, f
    // from the digits below, is at least one half.
    bool up = false;
    const quint64 twice = rem * 2;
    if (twice >= divisor)
        up = true;
    else if (twice + 1 == divisor)
        up = !below.empty() && below[0] >= '5';
    if (up)
        quotient = incremented(quotient);

    if (quotient.size() <= size_t(decimals))
        quotient = std::string(size_t(decimals) + 1 - quotient.size(), '0') + quotient;
    std::string whole = quotient.substr(0, quotient.size() - size_t(decimals));
    std::string frac = quotient.substr(quotient.size() - size_t(decimals));
    const size_t last = frac.find_last_not_of('0');
    frac = last == std::string::npos ? std::string() : frac.substr(0, last + 1);
    std::string text = frac.empty() ? whole : whole + "." + frac;
    if (value.negative && text != "0")
        text = "-" + text;
    return QString::fromStdString(text);
}

QString plainInt(quint64 v) { return QString::number(v); }

} // namespace

QString HVUtility::formatedFileSizeAsString(const QVariant &size)
{
    const auto d = decimalOf(size);
    if (!d)
        return QStringLiteral("0.0 bytes");
    const quint64 v = toU64(*d);
    if (v <= 999)
        return plainInt(v) + QStringLiteral(" bytes");
    if (v <= 999999)
        return divided(*d, 1000, 2) + QStringLiteral(" KB");
    if (v <= 999999999)
        return divided(*d, 1000000, 2) + QStringLiteral(" MB");
    return divided(*d, 1000000000, 2) + QStringLiteral(" GB");
}

quint64 HVUtility::formatedFileSize(const QVariant &size)
{
    const auto d = decimalOf(size);
    return d ? toU64(*d) : 0;
}
