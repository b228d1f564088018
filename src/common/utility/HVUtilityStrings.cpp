// String and file-type predicates: substring and wildcard tests, the
// backward comparison, character search, e-mail checks and the image and
// video extension tests. All are pure functions of their arguments.
#include "utility/ThumbnailNames.h"
#include "utility/HVUtility.h"

#include <QChar>

#include <vector>

namespace {

// Names arriving from macOS volumes or servers may be decomposed (NFD)
// while ours are composed; comparing the composed forms makes canonically
// equivalent texts match.
QString composed(const QString &text) { return text.normalized(QString::NormalizationForm_C); }

bool containsKey(const QString &text, const QString &key, Qt::CaseSensitivity cs)
{
    if (text.isEmpty() || key.isEmpty())
        return false;
    return composed(text).contains(composed(key), cs);
}

// ---- Shell wildcard matching -------------------------------------------
// Semantics of fnmatch(3) with FNM_CASEFOLD and neither FNM_PATHNAME nor
// FNM_PERIOD: "*" matches any run of characters including "/" and a leading
// ".", "?" any one character, "[...]" a bracket class ("!" or "^" negates,
// ranges, [:name:] classes, "]" first is literal), "\" quotes the next
// character. An unterminated "[" is an ordinary character. The matcher works
// on code points, so "?" matches one character whatever its encoding size,
// and it does not depend on the process's C locale.

enum class NamedClass { Alpha, Digit, Alnum, Upper, Lower, Space, Blank, Punct, XDigit, Cntrl, Print, Graph, Unknown };

struct BracketClass {
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    std::vector<NamedClass> named;
};

struct Token {
    enum Kind { Literal, AnyOne, Star, Bracket } kind;
    char32_t ch = 0;
    int bracket = -1;
};

char32_t fold(char32_t c) { return QChar::toCaseFolded(c); }

bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }

bool inNamedClass(NamedClass n, char32_t c)
{
    switch (n) {
    case NamedClass::Alpha: return QChar::isLetter(c);
    case NamedClass::Digit: return isAsciiDigit(c);
    case NamedClass::Alnum: return QChar::isLetterOrNumber(c);
    case NamedClass::Upper: return QChar::isUpper(c);
    case NamedClass::Lower: return QChar::isLower(c);
    case NamedClass::Space: return QChar::isSpace(c);
    case NamedClass::Blank: return c == ' ' || c == '\t';
    case NamedClass::Punct: return QChar::isPunct(c) || QChar::isSymbol(c);
    case NamedClass::XDigit:
        return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case NamedClass::Cntrl: return QChar::category(c) == QChar::Other_Control;
    case NamedClass::Print: return QChar::isPrint(c);
    case NamedClass::Graph: return QChar::isPrint(c) && !QChar::isSpace(c);
    case NamedClass::Unknown: return false;
    }
    return false;
}

NamedClass namedClass(const std::u32string &name)
{
    static const std::pair<const char32_t *, NamedClass> table[] = {
        {U"alpha", NamedClass::Alpha}, {U"digit", NamedClass::Digit}, {U"alnum", NamedClass::Alnum},
        {U"upper", NamedClass::Upper}, {U"lower", NamedClass::Lower}, {U"space", NamedClass::Space},
        {U"blank", NamedClass::Blank}, {U"punct", NamedClass::Punct}, {U"xdigit", NamedClass::XDigit},
        {U"cntrl", NamedClass::Cntrl}, {U"print", NamedClass::Print}, {U"graph", NamedClass::Graph},
    };
    for (const auto &[n, c] : table) {
        if (name == n)
            return c;
    }
    return NamedClass::Unknown;
}

bool matchesBracket(const BracketClass &b, char32_t c)
{
    const char32_t fc = fold(c);
    bool hit = false;
    for (const auto &[lo, hi] : b.ranges) {
        if ((lo <= c && c <= hi) || (fold(lo) <= fc && fc <= fold(hi))) {
            hit = true;
            break;
        }
    }
    if (!hit) {
        for (NamedClass n : b.named) {
            // Ignoring case, [:upper:] and [:lower:] accept either case.
            if (inNamedClass(n, c) || inNamedClass(n, fc) || inNamedClass(n, QChar::toUpper(c))) {
                hit = true;
                break;
            }
        }
    }
    return hit != b.negated;
}

// Parses a bracket expression starting just after "[". Returns the index
// after the closing "]", or 0 when the bracket is not terminated.
size_t parseBracket(const std::u32string &p, size_t i, BracketClass &out)
{
    if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
        out.negated = true;
        ++i;
    }
    bool first = true;
    while (i < p.size()) {
        char32_t c = p[i];
        if (c == ']' && !first)
            return i + 1;
        first = false;
        if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            const size_t end = p.find(U":]", i + 2);
            if (end != std::u32string::npos) {
                out.named.push_back(namedClass(p.substr(i + 2, end - i - 2)));
                i = end + 2;
                continue;
            }
        }
        if (c == '\\' && i + 1 < p.size())
            c = p[++i];
        ++i;
        char32_t hi = c;
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            hi = p[i + 1];
            i += 2;
            if (hi == '\\' && i < p.size())
                hi = p[i++];
        }
        out.ranges.emplace_back(c, hi);
    }
    return 0;
}

bool wildcardMatch(const QString &text, const QString &pattern)
{
    const std::u32string p = pattern.toStdU32String();
    const std::u32string t = text.toStdU32String();

    std::vector<Token> tokens;
    std::vector<BracketClass> brackets;
    for (size_t i = 0; i < p.size();) {
        const char32_t c = p[i];
        if (c == '*') {
            if (tokens.empty() || tokens.back().kind != Token::Star)
                tokens.push_back({Token::Star});
            ++i;
        } else if (c == '?') {
            tokens.push_back({Token::AnyOne});
            ++i;
        } else if (c == '[') {
            BracketClass b;
            const size_t next = parseBracket(p, i + 1, b);
            if (next == 0) {
                tokens.push_back({Token::Literal, c});
                ++i;
            } else {
                brackets.push_back(std::move(b));
                tokens.push_back({Token::Bracket, 0, int(brackets.size() - 1)});
                i = next;
            }
        } else if (c == '\\' && i + 1 < p.size()) {
            tokens.push_back({Token::Literal, p[i + 1]});
            i += 2;
        } else {
            tokens.push_back({Token::Literal, c});
            ++i;
        }
    }

    auto one = [&](const Token &tok, char32_t c) {
        switch (tok.kind) {
        case Token::Literal: return fold(tok.ch) == fold(c);
        case Token::AnyOne: return true;
        case Token::Bracket: return matchesBracket(brackets[size_t(tok.bracket)], c);
        case Token::Star: return false;
        }
        return false;
    };

    // Every token but "*" matches exactly one character, so backtracking to
    // the last star alone is enough.
    size_t ti = 0, pi = 0, starP = std::string::npos, starT = 0;
    while (ti < t.size()) {
        if (pi < tokens.size() && tokens[pi].kind == Token::Star) {
            starP = pi++;
            starT = ti;
        } else if (pi < tokens.size() && one(tokens[pi], t[ti])) {
            ++pi;
            ++ti;
        } else if (starP != std::string::npos) {
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    while (pi < tokens.size() && tokens[pi].kind == Token::Star)
        ++pi;
    return pi == tokens.size();
}

// The extension of a path's last component, lower-cased ("" when none).
QString lowerExtension(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const QString name = p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

bool extensionIn(const QString &path, std::initializer_list<const char *> types)
{
    const QString ext = lowerExtension(path);
    if (ext.isEmpty())
        return false;
    for (const char *t : types) {
        if (ext == QLatin1String(t))
            return true;
    }
    return false;
}

} // namespace

bool HVUtility::isString(const QString &text, const QString &key)
{
    return containsKey(text, key, Qt::CaseSensitive);
}

bool HVUtility::isStringContainsKeyStringCaseInsesitive(const QString &text, const QString &key)
{
    return containsKey(text, key, Qt::CaseInsensitive);
}

bool HVUtility::isStringMatchesPattern(const QString &text, const QString &pattern)
{
    if (text.isNull() || pattern.isNull())
        return false;
    return wildcardMatch(text, pattern);
}

bool HVUtility::CompareString(const QString &a, const QString &b, bool caseSensitive)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = a.size() - 1; i >= 0; --i) {
        const int x = a.at(i).unicode();
        const int y = b.at(i).unicode();
        if (x == y)
            continue;
        if (caseSensitive || (x - y != 32 && y - x != 32))
            return false;
    }
    return true;
}

qsizetype HVUtility::LocateCharecter(const QString &text, QChar character)
{
    return text.indexOf(character);
}

bool HVUtility::isEmailID(const QString &text)
{
    if (text.isNull())
        return false;
    const QStringList atParts = text.split(QLatin1Char('@'));
    if (atParts.size() != 2)
        return false;
    const QStringList domainParts = atParts.at(1).split(QLatin1Char('.'));
    return domainParts.size() >= 2 && !domainParts.first().isEmpty();
}

bool HVUtility::isValidEmailID(const QString &text)
{
    if (!isEmailID(text))
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '@' ||
                             u == '_' || u == '-' || u == '.';
        if (!allowed)
            return false;
    }
    return true;
}

bool HVUtility::isSupportedImageFile(const QString &path, const QStringList &extensions)
{
    const QString ext = lowerExtension(path);
    return !extensions.isEmpty() && extensions.contains(ext);
}

bool HVUtility::isSupportedImageFile(const QString &path, bool isVideoFile)
{
    if (isVideoFile)
        return extensionIn(path, {"wmv", "avi", "mov", "mpeg", "mpg", "flv", "3gp", "3gpp", "mp4", "m4v"});
    return extensionIn(path, {"tif", "tiff", "bmp", "dib", "rle", "gif", "jpg", "jpeg", "jpe", "jfif", "png"});
}

bool HVUtility::isSupportedImage(const QString &path)
{
    return ThumbnailNames::isThumbnailImage(path);
}
