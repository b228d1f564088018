// Size texts: byte counts as the texts the interface, notifications, logs
// and progress messages show.
//
// The rounding decisions are exact: a size is taken from its own decimal
// text (an integer exactly, a double by its shortest round-trip digits) and
// divided by long division over its digits, so that 1,234,561 / 1,000,000
// rounds up to 1.24 and a half always rounds away from zero, with no binary
// floating point in between. Only the outline-view form formats a double
// in printf's fixed notation, as the size columns always have.
#include "utility/HVUtility.h"

#include "settingskeys/Program.h"

#include <QMetaType>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

enum class Rounding { Plain, Up };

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

bool isIntegral(const Decimal &d)
{
    if (d.exponent >= 0)
        return true;
    const size_t frac = size_t(-d.exponent);
    if (frac >= d.digits.size())
        return d.isZero();
    return d.digits.find_first_not_of('0', d.digits.size() - frac) == std::string::npos;
}

Decimal timesSmall(const Decimal &d, unsigned factor)
{
    Decimal r = d;
    std::string out;
    unsigned carry = 0;
    for (auto it = d.digits.rbegin(); it != d.digits.rend(); ++it) {
        const unsigned x = unsigned(*it - '0') * factor + carry;
        out.insert(out.begin(), char('0' + x % 10));
        carry = x / 10;
    }
    while (carry) {
        out.insert(out.begin(), char('0' + carry % 10));
        carry /= 10;
    }
    r.digits = stripLeadingZeros(out);
    if (r.isZero()) {
        r.negative = false;
        r.exponent = 0;
    }
    return r;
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
QString divided(const Decimal &value, quint64 divisor, int decimals, Rounding rounding)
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

    const bool belowNonZero = below.find_first_not_of('0') != std::string::npos;
    bool up = false;
    if (rounding == Rounding::Up) {
        // Toward positive infinity: only a positive value moves up.
        up = !value.negative && (rem != 0 || belowNonZero);
    } else {
        // To nearest, halves away from zero: the rest (rem + f) / divisor,
        // f from the digits below, is at least one half.
        const quint64 twice = rem * 2;
        if (twice >= divisor)
            up = true;
        else if (twice + 1 == divisor)
            up = !below.empty() && below[0] >= '5';
    }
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

// "%d bytes" below one unit, then KB, MB and GB of the unit (1000 or
// 1024), two decimals at most: the general, backup-set and quota forms.
QString unitText(const QVariant &size, quint64 unit, Rounding rounding)
{
    const auto d = decimalOf(size);
    if (!d)
        return QStringLiteral("0.0 bytes");
    const quint64 v = toU64(*d);
    const quint64 kilo = unit, mega = unit * unit, giga = mega * unit;
    if (v < kilo)
        return plainInt(v) + QStringLiteral(" bytes");
    if (v < mega)
        return divided(*d, kilo, 2, rounding) + QStringLiteral(" KB");
    if (v < giga)
        return divided(*d, mega, 2, rounding) + QStringLiteral(" MB");
    return divided(*d, giga, 2, rounding) + QStringLiteral(" GB");
}

} // namespace

QString HVUtility::formatedFileSizeAsString(const QVariant &size)
{
    // The daemon and the monitor round these texts up.
    return unitText(size, 1000, Program::isApplication() ? Rounding::Plain : Rounding::Up);
}

QString HVUtility::newFormatedFileSizeAsString(const QVariant &size)
{
    return unitText(size, 1000, Rounding::Up);
}

QString HVUtility::quotaUsedFormatedSizeAsString(const QVariant &size)
{
    return unitText(size, 1024, Rounding::Plain);
}

QString HVUtility::formatedFileSizeAsStringWithDecimalTruncated(const QVariant &size)
{
    const auto d = decimalOf(size);
    if (!d)
        return QStringLiteral("0.0 bytes");
    const quint64 v = toU64(*d);

    if (Program::isApplication()) {
        if (v <= 1023)
            return plainInt(v) + QStringLiteral("B");
        // A whole number of binary megabytes is shown in binary units;
        // anything else in the mixed units the storage service uses.
        const bool exact = isIntegral(*d) && v % 1048576 == 0;
        if (v <= 1048575)
            return divided(*d, 1024, 0, Rounding::Plain) + QStringLiteral("KB");
        if (v <= 1073741823)
            return divided(*d, exact ? 1048576 : 1024000, 0, Rounding::Plain) + QStringLiteral("MB");
        if (v <= 1073741823999ULL)
            return divided(*d, exact ? 1073741824ULL : 1048576000ULL, 0, Rounding::Plain) + QStringLiteral("GB");
        return divided(*d, exact ? 1073741824000ULL : 1048576000000ULL, 0, Rounding::Plain) + QStringLiteral("TB");
    }

    // The daemon's notification texts: one decimal, units with a blank, and
    // mixed units only for a whole thousand of binary megabytes.
    if (v <= 1023)
        return plainInt(v) + QStringLiteral(" B");
    if (v <= 1048575)
        return divided(*d, 1024, 1, Rounding::Plain) + QStringLiteral(" KB");
    const bool thousands = (v / 1048576) % 1000 == 0;
    if (v <= 1073741823)
        return divided(*d, thousands ? 1024000 : 1048576, 1, Rounding::Plain) + QStringLiteral(" MB");
    if (v <= 1073741823999ULL)
        return divided(*d, thousands ? 1048576000ULL : 1073741824ULL, 1, Rounding::Plain) + QStringLiteral(" GB");
    return divided(*d, thousands ? 1048576000000ULL : 1073741824000ULL, 1, Rounding::Plain) + QStringLiteral(" TB");
}

QString HVUtility::formatedFileSizeInBits(const QVariant &bytes)
{
    const bool application = Program::isApplication();
    const auto d = decimalOf(bytes);
    if (!d)
        return application ? QStringLiteral("1 B") : QStringLiteral("1 bytes");
    Decimal bits = timesSmall(*d, 8);
    // A zero rate shows as 50 Kb rather than 0.
    if (bits.isZero())
        bits = *parseDecimal(QStringLiteral("51200"));
    const quint64 b = toU64(bits);
    if (b < 1024)
        return plainInt(b) + (application ? QStringLiteral(" B") : QStringLiteral(" bytes"));
    if (b <= 1048575)
        return divided(bits, 1024, 2, Rounding::Plain) + QStringLiteral(" Kb");
    if (b <= 1073741823)
        return divided(bits, 1048576, 2, Rounding::Plain) + QStringLiteral(" Mb");
    return divided(bits, 1073741824, 2, Rounding::Plain) + QStringLiteral(" Gb");
}

QString HVUtility::formatedFileSizeForOutlineView(const QVariant &size)
{
    bool ok = false;
    const int type = size.metaType().id();
    if (!size.isValid() || size.isNull() || type == QMetaType::QString || type == QMetaType::QByteArray)
        return QString(""); // not a number
    const double v = size.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return QString("");
    // "%.0lf" / "%.2lf" as printf writes them (exact binary value, ties to
    // even), but always with a "." whatever the process's C locale says.
    auto fixed = [](double x, int decimals) {
        char buf[400];
        const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
        return QString::fromLatin1(buf, res.ec == std::errc() ? res.ptr - buf : 0);
    };
    if (v < 1000)
        return fixed(v, 0) + QStringLiteral(" bytes");
    if (v < 1000000)
        return fixed(v / 1000, 2) + QStringLiteral(" KB");
    if (v < 1000000000)
        return fixed(v / 1000000, 2) + QStringLiteral(" MB");
    return fixed(v / 1000000000, 2) + QStringLiteral(" GB");
}

quint64 HVUtility::formatedFileSize(const QVariant &size)
{
    const auto d = decimalOf(size);
    return d ? toU64(*d) : 0;
}
